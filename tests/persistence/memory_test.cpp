// Serialisation and the store when memory runs out: every allocation point of a serialise, a
// deserialise, a store and a load in turn refused. Each answers the memory code (or, for a read
// failing at the very end of the bytes, the cut code), hands nothing out and leaves nothing
// behind; with enough memory each succeeds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "persistence/persistence_fixture.h"
#include "support/track_library.h"

namespace perstest {
namespace {

constexpr pmlib_error_t kMemory = 0x90890002u;

class MemorySweep : public PersistenceTest {
 protected:
  void SetUp() override {
    location_ = std::filesystem::temp_directory_path() /
                ("pmlib_persistence_memory_" + std::to_string(getpid()));
    std::filesystem::remove_all(location_);
    std::filesystem::create_directories(location_);
    PersistenceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(pmlib_playlist_storage_location_set(location_.c_str()), 0u);
    collection_ = create("Swept");
    for (const pmtest::LibraryTrack& track : pmtest::make_track_library(2, 5)) {
      add(collection_, track.ident, pmtest::track_json(track));
    }
    ASSERT_EQ(pmlib_playlist_collection_ident_remove(collection_, "track-2"), 0u);
  }
  void TearDown() override {
    PersistenceTest::TearDown();
    std::filesystem::remove_all(location_);
  }

  // Runs call with the budget of successful allocations raised by one each time, until it
  // succeeds. Every failure must be one of `allowed`, and memory must have been refused in it.
  void sweep(const char* what, const std::function<pmlib_error_t()>& call,
             std::vector<pmlib_error_t> allowed) {
    SCOPED_TRACE(what);
    for (int64_t budget = 0;; ++budget) {
      memory().fail_after(budget);
      const pmlib_error_t code = call();
      const bool refused = memory().refused();
      memory().fail_after(-1);
      if (code == 0) {
        EXPECT_FALSE(refused) << "success after a refusal at budget " << budget;
        return;
      }
      EXPECT_TRUE(refused) << "failed without a refusal at budget " << budget;
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), code), allowed.end())
          << std::hex << code << " at budget " << std::dec << budget;
      ASSERT_LT(budget, 100000) << "never succeeded";
    }
  }

  std::filesystem::path location_;
  pmlib_playlist_collection_handle_t collection_ = nullptr;
};

TEST_F(MemorySweep, SerializeAndDeserialize) {
  const Bytes bytes = serialize(collection_);
  Bytes buffer(bytes.size() * 2);
  sweep("serialize",
        [&] {
          size_t size = buffer.size();
          return pmlib_playlist_collection_serialize(collection_, buffer.data(), &size);
        },
        {kMemory});
  sweep("deserialize",
        [&] {
          pmlib_playlist_collection_handle_t copy = nullptr;
          return deserialize(bytes, &copy);
        },
        // The last column is made when its last entry has been read: a failure there lies within
        // five bytes of the end.
        {kMemory, kTruncated});
}

TEST_F(MemorySweep, StoreAndLoad) {
  sweep("store", [&] { return pmlib_playlist_storage_store_collection(collection_); }, {kMemory});
  sweep("load",
        [&] {
          pmlib_playlist_collection_handle_t loaded = nullptr;
          const pmlib_error_t code = pmlib_playlist_storage_load_collection("Swept", &loaded);
          return adopt(code, loaded);
        },
        {kMemory, kTruncated});
  uint32_t count = 0;
  EXPECT_EQ(pmlib_playlist_storage_count_collections(&count), 0u);
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace perstest
