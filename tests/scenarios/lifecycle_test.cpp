// The module's life through the public API: counted initialise and shutdown, the checks of the
// manager handle, the manager's shutdown callback, a failed start-up, and what reaches the error
// information and the host's log on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"
#include "support/host_support.h"
#include "support/module_fixture.h"

namespace {

using pmtest::expect_error_info;
using pmtest::LogCapture;
using pmtest::LogLine;

// These names are compared with the source of log lines and with the error information, so they
// must match the public function names letter for letter.
constexpr char kInitialize[] = "pmlib_playlist_initialize";
constexpr char kShutdown[] = "pmlib_playlist_shutdown";
constexpr char kStartupMessage[] =
    "Playlist Initialize: Version 3.05.4.1615  Built 2014-01-16 22:43-0800";

// The error lines that name a call, i.e. the failures the call answered.
std::vector<LogLine> call_errors(const LogCapture& log, const char* call) {
  // Keeps only error lines whose source is the given call, in the order they were logged, so tests
  // can count the failures of one call without lines from other sources getting in.
  std::vector<LogLine> out;
  for (const LogLine& l : log.at_level(PMLIB_LOG_LEVEL_ERROR)) {
    if (l.source == call) out.push_back(l);
  }
  return out;
}

// The manager up over a counting allocator; the module is left to each test. Whatever the test
// left initialised, the manager's last shutdown tears down, and nothing may remain allocated.
class LifecycleTest : public pmtest::HostManagerTest {};

TEST_F(LifecycleTest, InitialiseIsCountedAndTheLastShutdownTearsDown) {
  LogCapture log;
  // The count goes 1, 2 and then 1, 0 with the two shutdowns. The start message belongs to the
  // step from 0 to 1 and the stop message to the step from 1 to 0, so each appears once; a third
  // shutdown finds 0 and is refused.
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  EXPECT_EQ(log.with_message(PMLIB_LOG_LEVEL_INFO, kStartupMessage).size(), 1u)
      << "the second initialise only counts";

  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
  EXPECT_TRUE(log.with_message(PMLIB_LOG_LEVEL_INFO, "Playlist Shutdown").empty())
      << "the module must stay up after the first of two shutdowns";
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
  EXPECT_EQ(log.with_message(PMLIB_LOG_LEVEL_INFO, "Playlist Shutdown").size(), 1u);
  EXPECT_EQ(pmlib_playlist_shutdown(), PMLIB_PLAYLIST_E_NOT_INITIALIZED);
}

TEST_F(LifecycleTest, ShutdownWithoutInitialiseIsRefusedWithoutErrorInfo) {
  LogCapture log;
  // A known marker is put in the error information first. If it is still there afterwards, the
  // refused shutdown wrote nothing, which a comparison with a zeroed record could not tell apart
  // from a recorded success.
  pmtest::set_error_info_sentinel();
  EXPECT_EQ(pmlib_playlist_shutdown(), PMLIB_PLAYLIST_E_NOT_INITIALIZED);
  EXPECT_TRUE(pmtest::error_info_is_sentinel());
  const std::vector<LogLine> errors = call_errors(log, kShutdown);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].line, 0u);
  EXPECT_EQ(errors[0].code, PMLIB_PLAYLIST_E_NOT_INITIALIZED);
  EXPECT_FALSE(errors[0].has_message);
}

TEST_F(LifecycleTest, ForeignManagerHandlesAreRefusedAndChangeNothing) {
  struct HandleCase {
    const char* label;
    bool null_handle;
    uint32_t magic;
    const char* version;
    pmlib_error_t answer;
    const char* message;
  };
  const HandleCase kCases[] = {
      {"no handle", true, 0, nullptr, PMLIB_PLAYLIST_E_ARGUMENT, "given manager handle was null"},
      {"other magic", false, 0x1eeeeee2u, "3.05.4", PMLIB_PLAYLIST_E_BAD_MANAGER, nullptr},
      {"newer version", false, PMLIB_MANAGER_MAGIC, "3.05.5", PMLIB_PLAYLIST_E_MANAGER_VERSION,
       "given manager handle was from a different version SDK"},
      {"longer version", false, PMLIB_MANAGER_MAGIC, "3.05.4.1", PMLIB_PLAYLIST_E_MANAGER_VERSION,
       "given manager handle was from a different version SDK"},
      {"shorter version", false, PMLIB_MANAGER_MAGIC, "3.05", PMLIB_PLAYLIST_E_MANAGER_VERSION,
       "given manager handle was from a different version SDK"},
      {"empty version", false, PMLIB_MANAGER_MAGIC, "", PMLIB_PLAYLIST_E_MANAGER_VERSION,
       "given manager handle was from a different version SDK"},
      {"no version", false, PMLIB_MANAGER_MAGIC, nullptr, PMLIB_PLAYLIST_E_MANAGER_VERSION,
       "given manager handle was from a different version SDK"},
  };
  for (const HandleCase& c : kCases) {
    SCOPED_TRACE(c.label);
    // A copy of the running manager's record with only two fields replaced, so a refusal can come
    // only from the magic or the version. The null case does not use the copy.
    pmlib_manager_s forged = *manager();
    forged.magic = c.magic;
    forged.version = c.version;
    LogCapture log;
    EXPECT_EQ(pmlib_playlist_initialize(c.null_handle ? nullptr : &forged), c.answer);
    expect_error_info(c.answer, c.answer, kInitialize, c.message);
    const std::vector<LogLine> errors = call_errors(log, kInitialize);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.answer);
    EXPECT_EQ(pmlib_playlist_shutdown(), PMLIB_PLAYLIST_E_NOT_INITIALIZED)
        << "a refused initialise must not count";
  }
}

TEST_F(LifecycleTest, ForeignHandleWhileUpLeavesTheCountAlone) {
  // The count is 1 before the foreign handle and must be 1 after it. Had the refused call counted,
  // the first shutdown would leave 1 and the second would answer 0 instead of the refusal.
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  pmlib_manager_s forged = *manager();
  forged.version = "2.0";
  EXPECT_EQ(pmlib_playlist_initialize(&forged), PMLIB_PLAYLIST_E_MANAGER_VERSION);
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
  EXPECT_EQ(pmlib_playlist_shutdown(), PMLIB_PLAYLIST_E_NOT_INITIALIZED);
}

TEST_F(LifecycleTest, SuccessfulInitialiseRecordsSuccess) {
  // Without the marker a success could not be seen being recorded, since the error information
  // might already hold zeros.
  pmtest::set_error_info_sentinel();
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  expect_error_info(0, 0, kInitialize, nullptr);
  // Later initialise calls record their success too.
  pmtest::set_error_info_sentinel();
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  expect_error_info(0, 0, kInitialize, nullptr);
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
}

// The start-up and shutdown messages go to the module's package, and to the manager's when its
// mask asks for information.
TEST_F(LifecycleTest, StartAndStopMessagesFollowBothMasks) {
  // The expected codes are listed in the order the lines arrive: the module's package 0x890000
  // first, then the manager's 0x310000. An empty list means that neither mask lets the message
  // through.
  struct MaskCase {
    uint32_t module_levels;
    uint32_t manager_levels;
    std::vector<pmlib_error_t> codes;
  };
  const MaskCase kCases[] = {
      {PMLIB_LOG_LEVEL_INFO, PMLIB_LOG_LEVEL_INFO, {0x890000u, 0x310000u}},
      {PMLIB_LOG_LEVEL_INFO, PMLIB_LOG_LEVEL_ERROR, {0x890000u}},
      {PMLIB_LOG_LEVEL_ERROR, PMLIB_LOG_LEVEL_INFO, {0x310000u}},
      {PMLIB_LOG_LEVEL_TRACE, 0, {}},
  };
  for (const MaskCase& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "masks 0x" << std::hex << c.module_levels << ", 0x" << c.manager_levels);
    // A new capture for each case applies that pair of masks and starts with no lines, and a full
    // initialise and shutdown inside it produces both messages again.
    LogCapture log(c.module_levels, c.manager_levels);
    ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
    ASSERT_EQ(pmlib_playlist_shutdown(), 0u);
    for (const char* text : {kStartupMessage, "Playlist Shutdown"}) {
      SCOPED_TRACE(text);
      const std::vector<LogLine> lines = log.with_message(PMLIB_LOG_LEVEL_INFO, text);
      // This has to be fatal, as the loop below indexes the expected codes by the number of lines
      // found.
      ASSERT_EQ(lines.size(), c.codes.size());
      for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].code, c.codes[i]);
        EXPECT_EQ(lines[i].line, 0u);
        EXPECT_FALSE(lines[i].has_source);
      }
    }
  }
}

TEST_F(LifecycleTest, LifecycleCallsWriteTheirTrace) {
  LogCapture log(PMLIB_LOG_LEVEL_TRACE, 0);
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  ASSERT_EQ(pmlib_playlist_shutdown(), 0u);
  // The module is already down at this point, yet both calls must return their texts and still
  // write their trace lines, which is why they close the expected list.
  EXPECT_STREQ(pmlib_playlist_get_version(), "3.05.4.1615");
  EXPECT_STREQ(pmlib_playlist_get_build_date(), "2014-01-16 22:43-0800");
  std::vector<std::string> traced;
  for (const LogLine& l : log.at_level(PMLIB_LOG_LEVEL_TRACE)) {
    EXPECT_EQ(l.line, 0u);
    EXPECT_EQ(l.source, "[api_trace]");
    EXPECT_EQ(l.code, 0x890000u);
    traced.push_back(l.message);
  }
  const std::vector<std::string> expected = {kInitialize, kShutdown, "pmlib_playlist_get_version",
                                             "pmlib_playlist_get_build_date"};
  EXPECT_EQ(traced, expected);
}

// A plain TEST without the fixture, so this test starts neither a manager nor the module before
// asking for the texts.
TEST(LifecycleTexts, VersionAndBuildDateNeedNoInitialise) {
  EXPECT_STREQ(pmlib_playlist_get_version(), "3.05.4.1615");
  EXPECT_STREQ(pmlib_playlist_get_build_date(), "2014-01-16 22:43-0800");
}

TEST_F(LifecycleTest, ManagerShutdownRunsTheModulesCallback) {
  // The count is raised to 2 on purpose: the manager's shutdown must take the module down at once,
  // with a single stop message, whatever the count. The module's own shutdown is then refused
  // because nothing is left to undo.
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  {
    LogCapture log;
    shutdown_manager();
    EXPECT_EQ(log.with_message(PMLIB_LOG_LEVEL_INFO, "Playlist Shutdown").size(), 1u);
  }
  EXPECT_EQ(pmlib_playlist_shutdown(), PMLIB_PLAYLIST_E_NOT_INITIALIZED);

  // Both come up again from scratch.
  start_manager();
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
}

TEST_F(LifecycleTest, ShutdownWithALiveCollectionIsRefusedAndChangesNothing) {
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  pmlib_playlist_collection_handle_t collection = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_create("Live", &collection), 0u);

  // The module's mask must let information through as well as errors, or the later check that no
  // "Playlist Shutdown" line appeared would prove nothing. The manager's mask takes errors, so the
  // failure line is expected twice, once for each package.
  LogCapture log(0xf, PMLIB_LOG_LEVEL_ERROR);
  const pmlib_error_t refused = pmlib_playlist_shutdown();
  // The exact code is left open. Only the top bit, which marks an error, and the package bits are
  // checked: 0x9089000a, for example, passes both, as it has the top bit set and masks to
  // 0x00890000.
  EXPECT_NE(refused & 0x80000000u, 0u);
  EXPECT_EQ(refused & 0x00ff0000u, 0x00890000u);
  EXPECT_NE(refused, PMLIB_PLAYLIST_E_NOT_INITIALIZED);
  const std::vector<LogLine> failed =
      log.with_message(PMLIB_LOG_LEVEL_ERROR, "Playlist Shutdown Failed: services still in use");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].code, 0x890000u);
  EXPECT_EQ(failed[1].code, 0x310000u);
  EXPECT_TRUE(log.with_message(PMLIB_LOG_LEVEL_INFO, "Playlist Shutdown").empty());

  // Still up, the collection still usable, and the count still 1.
  const char* name = nullptr;
  EXPECT_EQ(pmlib_playlist_collection_get_name(collection, &name), 0u);
  EXPECT_STREQ(name, "Live");
  EXPECT_EQ(pmlib_playlist_collection_release(collection), 0u);
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
  EXPECT_EQ(pmlib_playlist_shutdown(), PMLIB_PLAYLIST_E_NOT_INITIALIZED);
}

// Initialise and shutdown serialise on the module's init lock: however they interleave (the module
// going down and coming up again on the way), every pair succeeds and the module ends down.
TEST_F(LifecycleTest, ConcurrentInitialiseAndShutdownBalance) {
  // Eight threads run 20 pairs each, 160 in all. A thread shuts down only after its own
  // initialise, so the count is at least 1 at that moment and no shutdown should be refused.
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        // Failures are only counted in the threads and are checked after the join, which keeps the
        // assertions on the main thread.
        if (pmlib_playlist_initialize(manager()) != 0) ++failures;
        if (pmlib_playlist_shutdown() != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pmlib_playlist_shutdown(), PMLIB_PLAYLIST_E_NOT_INITIALIZED);
}

class WithoutStorageLifecycleTest : public LifecycleTest {
 protected:
  // Turns storage off in the manager's configuration, so the test below shows that the module
  // treats the store as optional when it starts.
  void configure(pmlib_manager_config_t& config) override { config.without_storage = 1; }
};

TEST_F(WithoutStorageLifecycleTest, InitialiseSucceedsWithoutTheStore) {
  pmtest::set_error_info_sentinel();
  EXPECT_EQ(pmlib_playlist_initialize(manager()), 0u);
  expect_error_info(0, 0, kInitialize, nullptr);
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
}

// Memory runs out at every allocation of the start-up in turn: each failed initialise answers
// 0x9089000a, leaves no block behind and no count, and the next attempt starts from scratch.
TEST_F(LifecycleTest, FailedStartUpLeavesNothingBehind) {
  int failures = 0;
  // The budget is the number of allocations allowed before one fails. If the start-up made three,
  // budgets 0, 1 and 2 would fail and 3 would succeed and end the loop. The upper bound only keeps
  // a start-up that never succeeds from looping on.
  for (int64_t budget = 0; budget < 100000; ++budget) {
    SCOPED_TRACE(testing::Message() << "allocation " << budget << " fails");
    const int64_t live_before = memory().live();
    LogCapture log(PMLIB_LOG_LEVEL_ERROR, 0);
    memory().fail_after(budget);
    const pmlib_error_t answer = pmlib_playlist_initialize(manager());
    // The refusal is read before the limit is lifted, and the limit is lifted before anything else
    // runs, so that the shutdown and the checks below can allocate normally.
    const bool refused = memory().refused();
    memory().fail_after(-1);
    if (answer == 0) {
      EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
      // The successful round is held to the same rule as the failed ones: after its shutdown the
      // number of live blocks is back where it was before the initialise.
      EXPECT_EQ(memory().live(), live_before);
      break;
    }
    ++failures;
    ASSERT_TRUE(refused) << "initialise failed without running out of memory";
    EXPECT_EQ(answer, PMLIB_PLAYLIST_E_STARTUP);
    const pmlib_error_info_t* info = pmlib_manager_error_info();
    EXPECT_EQ(info->error_code, PMLIB_PLAYLIST_E_STARTUP);
    // The answer is one general start-up code, while the underlying cause is kept in the source
    // code, which therefore must not be 0.
    EXPECT_NE(info->source_error_code, 0u);
    EXPECT_EQ(call_errors(log, kInitialize).size(), 1u);
    EXPECT_EQ(memory().live(), live_before);
    // Fatal, because a failed start-up that had counted would let the next initialise merely raise
    // the count and succeed without allocating, ending the loop before the remaining allocations
    // were tried.
    ASSERT_EQ(pmlib_playlist_shutdown(), PMLIB_PLAYLIST_E_NOT_INITIALIZED);
  }
  EXPECT_GT(failures, 0) << "the start-up allocates, so some budget must make it fail";
}

}  // namespace
