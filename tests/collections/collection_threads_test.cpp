// Many threads on one collection at once: writers add and remove items while readers walk the
// ident sequence (over a joined member that is being renamed), enumerate attributes and read
// items as data objects. Meant for the thread-sanitizer build as much as for the result.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "collection_test_util.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace colltest {
namespace {

constexpr int kWriters = 4;
constexpr int kReaders = 4;
constexpr int kItemsPerWriter = 150;

std::string writer_ident(int writer, int item) {
  return "w" + std::to_string(writer) + "-" + std::to_string(item);
}

TEST_F(CollectionTest, ConcurrentAddsRemovesAndReadsStayConsistent) {
  pmlib_playlist_collection_handle_t shared = create("shared");
  pmlib_playlist_collection_handle_t member = create("member");
  add(member, "m1", R"({"context": "pmlib_ctx_track",
      "values": {"_sdkmgr_val_list_genre_id": "10100"}})");
  add(shared, "seed", R"({"context": "pmlib_ctx_album", "values": {"_sdkmgr_val_list_genre_id":
      "10300"}, "children": [{"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "S"}}]})");
  ASSERT_EQ(pmlib_playlist_collection_join(shared, member), 0u);
  pmlib_user_handle_t user = nullptr;
  ASSERT_EQ(pmlib_manager_user_create(&user), 0u);

  // One data object per writer, read by its thread while the others read theirs.
  std::vector<pmlib_mdo_handle_t> objects;
  for (int w = 0; w < kWriters; ++w) {
    objects.push_back(mdo(R"({"context": "pmlib_ctx_album", "values":
        {"_sdkmgr_val_list_genre_id": "1)" +
                          std::to_string(w) + R"(000"}, "children": [
        {"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "Album )" +
                          std::to_string(w) + R"("}}]})"));
  }

  std::atomic<int> writers_left{kWriters};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kItemsPerWriter; ++i) {
        std::string ident = writer_ident(w, i);
        if (pmlib_playlist_collection_add_mdo(shared, ident.c_str(), objects[w]) != 0) ++failures;
        // Every third item goes again, so removals interleave with the readers' walks.
        if (i % 3 == 2 && pmlib_playlist_collection_ident_remove(shared, ident.c_str()) != 0) {
          ++failures;
        }
      }
      --writers_left;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      int round = 0;
      while (writers_left.load() > 0 || round < 20) {
        ++round;
        uint32_t count = 0;
        if (pmlib_playlist_collection_ident_count(shared, &count) != 0 || count < 2) ++failures;
        const char* ident = nullptr;
        const char* name = nullptr;
        pmlib_error_t enumerated =
            pmlib_playlist_collection_ident_enum(shared, (count / 2u), &ident, &name);
        // The sequence may have shrunk since the count; past its end is the only other answer.
        if (enumerated != 0 && enumerated != 0x90890361u) ++failures;
        uint32_t position = 0;
        if (pmlib_playlist_collection_ident_find(shared, "m1", 0, &position, &name) != 0) {
          ++failures;
        }
        const char* attribute = nullptr;
        if (pmlib_playlist_collection_attributes_enum(shared, 4, &attribute) != 0) ++failures;
        pmlib_mdo_handle_t item = nullptr;
        if (pmlib_playlist_collection_get_mdo(shared, user, "seed", &item) != 0) {
          ++failures;
          continue;
        }
        const char* value = nullptr;
        if (pmlib_manager_mdo_value_get(item, "PM_AlbumName", 1, &value) != 0) ++failures;
        pmlib_manager_mdo_release(item);
        if (r == 0) {
          // Renaming the member takes its write lock while the others read it.
          std::string renamed = "member-" + std::to_string(round % 2);
          if (pmlib_playlist_collection_update_name(member, renamed.c_str()) != 0) ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  pmlib_manager_user_release(user);

  EXPECT_EQ(failures.load(), 0);
  uint32_t count = 0;
  ASSERT_EQ(pmlib_playlist_collection_ident_count(shared, &count), 0u);
  const uint32_t kept = kWriters * (kItemsPerWriter - kItemsPerWriter / 3);
  EXPECT_EQ(count, 2u + kept);  // "seed", the member's "m1" and the items not removed
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kItemsPerWriter; ++i) {
      std::string ident = writer_ident(w, i);
      uint32_t position = 0;
      pmlib_error_t found =
          pmlib_playlist_collection_ident_find(shared, ident.c_str(), 0, &position, nullptr);
      EXPECT_EQ(found, i % 3 == 2 ? 0x90890003u : 0u) << ident;
    }
  }
  EXPECT_EQ(item_values(shared, "PM_Genre", writer_ident(1, 0).c_str()),
            std::vector<std::string>{"11000"});
}

}  // namespace
}  // namespace colltest
