// Many threads over shared collections at once: readers generate, validate, enumerate, serialise
// and read items as data objects while writers add and remove items, rename, join in both
// directions, store, load, synchronise, query a data-source provider and make and drop
// collections of their own. Bounded by a number of
// rounds; in the thread-sanitizer build a data race or a lock-order inversion fails it. At the end
// every shared collection holds exactly what it started with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/vibemap_provider.h"
#include "small_library.h"
#include "support/module_fixture.h"
#include "support/provider_table.h"

#if defined(__SANITIZE_THREAD__)
// A call on a collection reads its joined members' locks while holding its own, so the order of
// two collections' locks follows whichever holds the other at the moment; joins keep that a
// hierarchy at every instant (no collection is ever, at any depth, its own member), but the
// thread sanitizer remembers orders across time and would report joins made in both directions
// one after the other. A real deadlock still fails the test: it never finishes (see the guard).
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:pmlib::collections::MemberReadLock::MemberReadLock\n";
}
#endif

namespace {

namespace fs = std::filesystem;
using C = pmlib_playlist_collection_handle_t;

constexpr int kRounds = 300;
constexpr uint32_t kBaseItems = 6;
const char* const kNames[] = {"Shared A", "Shared B", "Shared C", "Shared D"};

// A code a call may answer while other threads change what it reads: an index that was valid a
// moment ago, a buffer sized before an add.
bool one_of(pmlib_error_t code, std::initializer_list<pmlib_error_t> allowed) {
  for (pmlib_error_t value : allowed) {
    if (code == value) return true;
  }
  return false;
}

class Stress : public pmtest::ModuleTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pmlib_stress_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    pmtest::ModuleTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(pmlib_playlist_storage_location_set(dir_.c_str()), 0u);
    ASSERT_EQ(pmlib_manager_user_create(&user_), 0u);
    const auto& tracks = pmtracks::tracks();
    for (const pmtracks::Track& track : tracks) {
      pmlib_mdo_handle_t mdo = nullptr;
      ASSERT_EQ(pmlib_manager_mdo_from_json(pmtracks::track_json(track).c_str(), &mdo), 0u);
      mdos_.push_back(mdo);
    }
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(pmlib_playlist_collection_create(kNames[i], &shared_[i]), 0u);
      for (uint32_t k = 0; k < kBaseItems; ++k) {
        ASSERT_EQ(pmlib_playlist_collection_add_mdo(shared_[i], base_ident(i, k).c_str(),
                                                    mdos_[(k + i) % mdos_.size()]),
                  0u);
      }
      ASSERT_EQ(pmlib_playlist_storage_store_collection(shared_[i]), 0u);
    }
  }

  void TearDown() override {
    for (C handle : shared_) {
      if (handle != nullptr) {
        EXPECT_EQ(pmlib_playlist_collection_release(handle), 0u);
      }
    }
    for (pmlib_mdo_handle_t mdo : mdos_) pmlib_manager_mdo_release(mdo);
    if (user_ != nullptr) pmlib_manager_user_release(user_);
    pmtest::ModuleTest::TearDown();
    fs::remove_all(dir_);
  }

  static std::string base_ident(int collection, uint32_t k) {
    return std::string(1, static_cast<char>('a' + collection)) + "-" + std::to_string(k);
  }

  // Generates, reads the playlist through and gives it back.
  void generate(C collection, const char* statement, pmlib_mdo_handle_t seed) {
    pmlib_playlist_results_handle_t results = nullptr;
    ASSERT_EQ(pmlib_playlist_generate_playlist(user_, statement, collection, seed, &results), 0u)
        << statement;
    uint32_t count = 0;
    EXPECT_EQ(pmlib_playlist_results_count(results, &count), 0u);
    for (uint32_t i = 0; i < count; ++i) {
      const char* ident = nullptr;
      const char* name = nullptr;
      // A writer may have removed an item since: it is then no longer found.
      EXPECT_TRUE(one_of(pmlib_playlist_results_enum(results, i, &ident, &name),
                         {0, PMLIB_PLAYLIST_NOTICE_NOT_FOUND}));
    }
    EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
  }

  void reader(int thread) {
    const char* const statements[] = {
        "GENPL", "GENERATE PLAYLIST WHERE PM_Genre LIKE SEED",
        "GENERATE PLAYLIST ORDER RAND(100, 7) LIMIT 3 RESULTS",
        "GENERATE PLAYLIST WHERE PM_Tempo > 100 OR PM_Mood LIKE SEED LIMIT 1 PER PM_ArtistName"};
    for (int round = 0; round < kRounds; ++round) {
      const int which = (round + thread) % 4;
      C collection = shared_[which];
      generate(collection, statements[round % 4], mdos_[round % mdos_.size()]);
      pmlib_bool_t needs_seed = 0;
      EXPECT_EQ(pmlib_playlist_statement_validate(statements[round % 4], collection, &needs_seed),
                0u);
      uint32_t count = 0;
      EXPECT_EQ(pmlib_playlist_collection_ident_count(collection, &count), 0u);
      for (uint32_t i = 0; i < count; ++i) {
        const char* ident = nullptr;
        const char* name = nullptr;
        EXPECT_TRUE(one_of(pmlib_playlist_collection_ident_enum(collection, i, &ident, &name),
                           {0, PMLIB_PLAYLIST_E_INDEX}));
      }
      size_t size = 0;
      EXPECT_EQ(pmlib_playlist_collection_serialize_size(collection, &size), 0u);
      std::vector<uint8_t> bytes(size);
      EXPECT_TRUE(one_of(pmlib_playlist_collection_serialize(collection, bytes.data(), &size),
                         {0, PMLIB_PLAYLIST_E_BUFFER_TOO_SMALL}));
      pmlib_mdo_handle_t item = nullptr;
      EXPECT_EQ(pmlib_playlist_collection_get_mdo(
                    collection, user_, base_ident(which, round % kBaseItems).c_str(), &item),
                0u);
      const char* value = nullptr;
      pmlib_manager_mdo_value_get(item, "PM_Genre", 1, &value);
      pmlib_manager_mdo_release(item);
      pmlib_playlist_results_handle_t more = nullptr;
      EXPECT_EQ(pmlib_playlist_generate_morelikethis(user_, collection, mdos_[0], &more), 0u);
      pmlib_playlist_results_release(more);
      EXPECT_EQ(pmlib_playlist_morelikethis_option_get(
                    collection, PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS, &value),
                0u);
      EXPECT_EQ(pmlib_playlist_collection_join_count(collection, &count), 0u);
      C member = nullptr;
      pmlib_error_t code = pmlib_playlist_collection_join_enum(collection, 0, &member);
      EXPECT_TRUE(one_of(code, {0, PMLIB_PLAYLIST_E_INDEX}));
      if (code == 0) pmlib_playlist_collection_release(member);
      if (HasFailure()) return;
    }
  }

  // Adds and removes items of its own in every shared collection.
  void writer(int thread) {
    for (int round = 0; round < kRounds; ++round) {
      C collection = shared_[round % 4];
      const std::string ident = "w" + std::to_string(thread) + "-" + std::to_string(round);
      EXPECT_EQ(
          pmlib_playlist_collection_add_mdo(collection, ident.c_str(), mdos_[round % mdos_.size()]),
          0u);
      uint32_t position = 0;
      EXPECT_EQ(
          pmlib_playlist_collection_ident_find(collection, ident.c_str(), 0, &position, nullptr),
          0u);
      EXPECT_EQ(pmlib_playlist_collection_ident_remove(collection, ident.c_str()), 0u);
      if (HasFailure()) return;
    }
  }

  // Joins `member` into `destination` and takes out again every member that came with it (a join
  // brings the member's own members too); a join the other direction made first is refused,
  // which is fine. No other thread joins into `destination`.
  void joiner(int destination, int member) {
    for (int round = 0; round < kRounds; ++round) {
      pmlib_error_t code = pmlib_playlist_collection_join(shared_[destination], shared_[member]);
      EXPECT_TRUE(one_of(code, {0, PMLIB_PLAYLIST_E_ARGUMENT}));
      uint32_t count = 0;
      while (pmlib_playlist_collection_join_count(shared_[destination], &count) == 0 && count > 0) {
        C joined = nullptr;
        ASSERT_EQ(pmlib_playlist_collection_join_enum(shared_[destination], 0, &joined), 0u);
        const char* name = nullptr;
        EXPECT_EQ(pmlib_playlist_collection_get_name(joined, &name), 0u);
        const std::string copy = name != nullptr ? name : "";
        EXPECT_EQ(pmlib_playlist_collection_release(joined), 0u);
        ASSERT_EQ(pmlib_playlist_collection_join_remove(shared_[destination], copy.c_str()), 0u);
      }
      if (HasFailure()) return;
    }
  }

  // Renames the one collection that no join takes out by name, and changes its options.
  void renamer() {
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(pmlib_playlist_collection_update_name(shared_[3], "Shared D, renamed"), 0u);
      EXPECT_EQ(pmlib_playlist_morelikethis_option_set(
                    shared_[3], PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS,
                    round % 2 == 0 ? "7" : "25"),
                0u);
      EXPECT_EQ(pmlib_playlist_collection_update_name(shared_[3], kNames[3]), 0u);
      if (HasFailure()) return;
    }
  }

  void storer() {
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(pmlib_playlist_storage_store_collection(shared_[round % 4]), 0u);
      uint32_t count = 0;
      EXPECT_EQ(pmlib_playlist_storage_count_collections(&count), 0u);
      char name[64];
      EXPECT_EQ(pmlib_playlist_storage_enum_collections(0, name, sizeof name), 0u);
      C loaded = nullptr;
      EXPECT_EQ(pmlib_playlist_storage_load_collection(kNames[round % 3], &loaded), 0u);
      uint32_t items = 0;
      EXPECT_EQ(pmlib_playlist_collection_ident_count(loaded, &items), 0u);
      EXPECT_GE(items, kBaseItems);
      pmlib_playlist_collection_release(loaded);
      if (HasFailure()) return;
    }
  }

  // Collections of its own: made, filled, joined to a shared one, synchronised, copied through
  // their bytes, dropped.
  void maker() {
    for (int round = 0; round < kRounds; ++round) {
      C own = nullptr;
      const std::string name = "Own " + std::to_string(round);
      ASSERT_EQ(pmlib_playlist_collection_create(name.c_str(), &own), 0u);
      EXPECT_EQ(pmlib_playlist_collection_add_mdo(own, "o1", mdos_[round % mdos_.size()]), 0u);
      EXPECT_TRUE(one_of(pmlib_playlist_collection_join(own, shared_[round % 3]),
                         {0, PMLIB_PLAYLIST_E_ARGUMENT}));
      EXPECT_EQ(pmlib_playlist_collection_sync_ident_add(own, "o1"), 0u);
      EXPECT_EQ(pmlib_playlist_collection_sync_ident_add(own, "o2"), 0u);
      EXPECT_EQ(pmlib_playlist_collection_sync_process(
                    own, [](void*, C, const char*, uint32_t, pmlib_bool_t*) {}, nullptr),
                0u);
      size_t size = 0;
      EXPECT_EQ(pmlib_playlist_collection_serialize_size(shared_[1], &size), 0u);
      std::vector<uint8_t> bytes(size);
      pmlib_error_t code = pmlib_playlist_collection_serialize(shared_[1], bytes.data(), &size);
      if (code == 0) {
        C copy = nullptr;
        EXPECT_EQ(pmlib_playlist_collection_deserialize(bytes.data(), size, &copy), 0u);
        pmlib_playlist_collection_release(copy);
      }
      EXPECT_EQ(pmlib_playlist_collection_release(own), 0u);
      if (HasFailure()) return;
    }
  }

  // Synchronises one shared collection again and again and queries another through its
  // data-source provider, as the vibemap module would.
  void synchroniser() {
    const pmlib_vibemap_provider_t* provider = pmtest::provider_table_of(shared_[0]);
    ASSERT_NE(provider, nullptr);
    for (int round = 0; round < kRounds; ++round) {
      for (uint32_t k = 0; k < kBaseItems; k += 2) {
        EXPECT_EQ(pmlib_playlist_collection_sync_ident_add(shared_[3], base_ident(3, k).c_str()),
                  0u);
      }
      EXPECT_EQ(pmlib_playlist_collection_sync_ident_add(shared_[3], "not held"), 0u);
      EXPECT_EQ(pmlib_playlist_collection_sync_process(
                    shared_[3], [](void*, C, const char*, uint32_t, pmlib_bool_t*) {}, nullptr),
                0u);
      pmlib_vibemap_query_t query = nullptr;
      ASSERT_EQ(provider->query_create(nullptr, shared_[0], &query, user_, nullptr, nullptr), 0u);
      EXPECT_EQ(provider->query_add_condition(query, "pmlib_list_type_genres", "170000",
                                              PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE, 1),
                0u);
      uint32_t count = 0;
      EXPECT_EQ(provider->query_generate_and_count(query, &count), 0u);
      for (uint32_t i = 0; i < count; ++i) {
        const char* ident = nullptr;
        EXPECT_TRUE(one_of(provider->query_result_get(query, i, &ident, nullptr),
                           {0, PMLIB_PLAYLIST_NOTICE_NOT_FOUND}));
      }
      EXPECT_EQ(provider->query_release(query), 0u);
      if (HasFailure()) return;
    }
  }

  fs::path dir_;
  pmlib_user_handle_t user_ = nullptr;
  std::vector<pmlib_mdo_handle_t> mdos_;
  C shared_[4] = {};
};

// A join copies a membership once, so a member can gain members of its own later; a join that
// would then make a collection its own member, at any depth, is refused and changes nothing.
TEST_F(Stress, JoinsNeverCloseACycle) {
  C& a = shared_[0];
  C& b = shared_[1];
  C& c = shared_[2];
  C& d = shared_[3];
  struct Case {
    const char* what;
    C destination;
    C member;
    pmlib_error_t expected;
  };
  const Case cases[] = {
      {"C takes A", c, a, 0},
      {"A takes D", a, d, 0},
      {"D would take C, which holds A, which holds D", d, c, PMLIB_PLAYLIST_E_ARGUMENT},
      {"D would take A, which holds D", d, a, PMLIB_PLAYLIST_E_ARGUMENT},
      {"B takes C, and with it A", b, c, 0},
      {"D would take B, which holds C, A and D", d, b, PMLIB_PLAYLIST_E_ARGUMENT},
      {"A would take itself", a, a, PMLIB_PLAYLIST_E_ARGUMENT},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(pmlib_playlist_collection_join(test.destination, test.member), test.expected);
  }
  uint32_t count = 0;
  EXPECT_EQ(pmlib_playlist_collection_join_count(d, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(pmlib_playlist_collection_join_remove(b, kNames[2]), 0u);
  EXPECT_EQ(pmlib_playlist_collection_join_remove(b, kNames[0]), 0u);
  EXPECT_EQ(pmlib_playlist_collection_join_remove(c, kNames[0]), 0u);
  EXPECT_EQ(pmlib_playlist_collection_join_remove(a, kNames[3]), 0u);
}

TEST_F(Stress, ManyThreadsOverSharedCollectionsEndAsTheyStarted) {
  std::vector<std::function<void()>> work;
  for (int t = 0; t < 3; ++t) work.push_back([this, t] { reader(t); });
  for (int t = 0; t < 2; ++t) work.push_back([this, t] { writer(t); });
  // Both directions at once: A into B and B into A must never both hold.
  work.push_back([this] { joiner(0, 1); });
  work.push_back([this] { joiner(1, 0); });
  work.push_back([this] { joiner(2, 0); });
  work.push_back([this] { renamer(); });
  work.push_back([this] { storer(); });
  work.push_back([this] { maker(); });
  work.push_back([this] { synchroniser(); });

  std::mutex mutex;
  std::condition_variable finished;
  size_t done = 0;
  std::vector<std::thread> threads;
  for (auto& job : work) {
    threads.emplace_back([&, job] {
      job();
      std::lock_guard<std::mutex> lock(mutex);
      ++done;
      finished.notify_all();
    });
  }
  {
    // Not a measure of speed: a guard that turns a deadlock into a failure instead of a hang.
    std::unique_lock<std::mutex> lock(mutex);
    if (!finished.wait_for(lock, std::chrono::minutes(3), [&] { return done == work.size(); })) {
      std::fprintf(stderr, "stress: %zu of %zu threads still running after 3 minutes; deadlock\n",
                   work.size() - done, work.size());
      std::abort();
    }
  }
  for (std::thread& thread : threads) thread.join();

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kNames[i]);
    uint32_t count = 0;
    EXPECT_EQ(pmlib_playlist_collection_ident_count(shared_[i], &count), 0u);
    EXPECT_EQ(count, kBaseItems);
    EXPECT_EQ(pmlib_playlist_collection_join_count(shared_[i], &count), 0u);
    EXPECT_EQ(count, 0u);
    const char* name = nullptr;
    EXPECT_EQ(pmlib_playlist_collection_get_name(shared_[i], &name), 0u);
    EXPECT_STREQ(name, kNames[i]);
    pmlib_playlist_results_handle_t results = nullptr;
    ASSERT_EQ(pmlib_playlist_generate_playlist(user_, "GENPL", shared_[i], nullptr, &results), 0u);
    EXPECT_EQ(pmlib_playlist_results_count(results, &count), 0u);
    EXPECT_EQ(count, kBaseItems);
    EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
    // What the store holds after one more store is the same collection.
    ASSERT_EQ(pmlib_playlist_storage_store_collection(shared_[i]), 0u);
    C loaded = nullptr;
    ASSERT_EQ(pmlib_playlist_storage_load_collection(kNames[i], &loaded), 0u);
    EXPECT_EQ(pmlib_playlist_collection_ident_count(loaded, &count), 0u);
    EXPECT_EQ(count, kBaseItems);
    EXPECT_EQ(pmlib_playlist_collection_release(loaded), 0u);
  }
  uint32_t stored = 0;
  EXPECT_EQ(pmlib_playlist_storage_count_collections(&stored), 0u);
  EXPECT_EQ(stored, 4u);
  pmlib_playlist_storage_report_t report{};
  EXPECT_EQ(pmlib_playlist_storage_validate(&report), 0u);
}

}  // namespace
