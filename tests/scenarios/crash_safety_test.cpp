// The store survives a writer killed at any moment: a child process stores new versions of a few
// collections in a loop and is killed (SIGKILL) after a random number of stores and a random
// pause; afterwards the store validates as sound, and every collection in it loads as one whole
// version of what was being written (its idents, their values and its texts all of one version),
// never a mixture of two.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/versioned_collection.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCollections = 3;
constexpr int kKills = 16;

// Child: stores version after version of every collection, writing one byte to `out` after each
// store; it only stops when killed. Any failure writes 'E' and exits.
[[noreturn]] void write_forever(const fs::path& dir, uint32_t first_version, int out) {
  auto fail = [out] {
    (void)!write(out, "E", 1);
    _exit(1);
  };
  pmlib_manager_handle_t manager = nullptr;
  if (pmlib_manager_initialize(nullptr, &manager) != 0) fail();
  if (pmlib_playlist_initialize(manager) != 0) fail();
  if (pmlib_playlist_storage_location_set(dir.c_str()) != 0) fail();
  for (uint32_t version = first_version;; ++version) {
    for (int c = 0; c < kCollections; ++c) {
      if (versioned::store_version("Collection " + std::to_string(c), version) != 0) fail();
      if (write(out, "S", 1) != 1) fail();
    }
  }
}

// Brings the library up over the store, checks it, and takes the library down again (so that
// the next child is forked from a process without it). versions[c]: the version of
// "Collection c" in the store, 0 when it holds none.
void expect_store_sound(const fs::path& dir, uint32_t (&versions)[kCollections]) {
  for (uint32_t& version : versions) version = 0;
  pmlib_manager_handle_t manager = nullptr;
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  ASSERT_EQ(pmlib_playlist_initialize(manager), 0u);
  ASSERT_EQ(pmlib_playlist_storage_location_set(dir.c_str()), 0u);
  pmlib_playlist_storage_report_t report{};
  EXPECT_EQ(pmlib_playlist_storage_validate(&report), 0u);
  EXPECT_EQ(report.values[0], 1u) << "the store file is not sound";
  EXPECT_EQ(report.values[5], 0u) << "problems found in the store file";
  uint32_t stored = 0;
  EXPECT_EQ(pmlib_playlist_storage_count_collections(&stored), 0u);
  EXPECT_LE(stored, static_cast<uint32_t>(kCollections));
  for (uint32_t i = 0; i < stored; ++i) {
    char name[64];
    ASSERT_EQ(pmlib_playlist_storage_enum_collections(i, name, sizeof name), 0u);
    SCOPED_TRACE(name);
    pmlib_playlist_collection_handle_t collection = nullptr;
    ASSERT_EQ(pmlib_playlist_storage_load_collection(name, &collection), 0u);
    const char* loaded_name = nullptr;
    EXPECT_EQ(pmlib_playlist_collection_get_name(collection, &loaded_name), 0u);
    EXPECT_STREQ(loaded_name, name);
    int c = -1;
    EXPECT_EQ(std::sscanf(name, "Collection %d", &c), 1);
    std::string problem;
    if (c >= 0 && c < kCollections) versions[c] = versioned::whole_version(collection, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(pmlib_playlist_collection_release(collection), 0u);
  }
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
  EXPECT_EQ(pmlib_manager_shutdown(manager), 0u);
}

TEST(CrashSafety, AWriterKilledAtAnyMomentLeavesWholeVersions) {
  const fs::path dir =
      fs::temp_directory_path() / ("pmlib_crash_safety_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::mt19937 random(20140116);
  uint32_t before[kCollections] = {};  // versions in the store before this writer
  uint32_t first_version = 1;
  int landed_old = 0;  // kills whose store in flight had not committed, and had
  int landed_new = 0;
  for (int kill_round = 0; kill_round < kKills && !HasFailure(); ++kill_round) {
    SCOPED_TRACE("kill " + std::to_string(kill_round + 1));
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      close(pipe_ends[0]);
      write_forever(dir, first_version, pipe_ends[1]);
    }
    close(pipe_ends[1]);
    // Let it finish a random number of stores, then kill it somewhere inside a later one.
    const int wanted = std::uniform_int_distribution<int>(1, 3 * kCollections)(random);
    uint32_t stores = 0;
    char byte = 0;
    while (stores < static_cast<uint32_t>(wanted) && read(pipe_ends[0], &byte, 1) == 1 &&
           byte == 'S') {
      ++stores;
    }
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 4000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Stores it reported after the ones waited for.
    while (read(pipe_ends[0], &byte, 1) == 1 && byte == 'S') ++stores;
    close(pipe_ends[0]);
    ASSERT_NE(byte, 'E') << "the writer failed before it was killed";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";

    // Store j of this writer was version first + j / kCollections of collection j % kCollections.
    // Stores 0 .. stores-1 completed; store `stores` may or may not have when the kill came.
    uint32_t versions[kCollections];
    expect_store_sound(dir, versions);
    for (int c = 0; c < kCollections; ++c) {
      SCOPED_TRACE("Collection " + std::to_string(c));
      uint32_t done = before[c];
      for (uint32_t j = static_cast<uint32_t>(c); j < stores; j += kCollections) {
        done = first_version + j / kCollections;
      }
      const uint32_t in_flight = stores % kCollections == static_cast<uint32_t>(c)
                                     ? first_version + stores / kCollections
                                     : done;
      EXPECT_TRUE(versions[c] == done || versions[c] == in_flight)
          << "holds version " << versions[c] << ", not the old " << done << " or the new "
          << in_flight;
      if (in_flight != done) (versions[c] == in_flight ? landed_new : landed_old) += 1;
      before[c] = versions[c];
    }
    first_version += stores / kCollections + 1;
  }
  std::printf("[ crash    ] %d kills: the store in flight was found old %d times, new %d times\n",
              kKills, landed_old, landed_new);
  fs::remove_all(dir);
}

}  // namespace
