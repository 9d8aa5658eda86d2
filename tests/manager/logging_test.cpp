// Routing of log messages: the exported callback variable, the host's callback and the level masks.
#include <string>
#include <vector>

#include "manager_fixture.h"

namespace {

// Checks which log messages reach a host's callback and in what form. record copies each message
// into a vector of Received, so a test can examine them after the call. Tests either call the
// exported callback variable directly, with a format and its arguments, or make the manager raise
// a warning of its own during shutdown. The level masks and the callback outlive a manager
// session, so LoggingTest resets both. The last two tests end the fixture's session, run one of
// their own and start another for TearDown to shut down.
struct Received {
  void* user_data;
  uint32_t line;
  // Source and message are kept as copies, so they stay readable after the callback has returned.
  std::string source;
  uint32_t level;
  pmlib_error_t code;
  // Tells a null message from an empty one, since message is empty in both cases.
  bool has_message;
  std::string message;
};

// user_data must be the vector given when the callback was set, as the cast is not checked. Null
// texts are replaced by empty ones because a std::string cannot be built from a null pointer.
void record(void* user_data, uint32_t line, const char* source, uint32_t level, pmlib_error_t code,
            const char* message) {
  static_cast<std::vector<Received>*>(user_data)->push_back(
      Received{user_data, line, source != nullptr ? source : "", level, code, message != nullptr,
               message != nullptr ? message : ""});
}

// Leaves the process-wide logging state as a host that never touched it would find it.
class LoggingTest : public pmtest::ManagerTest {
 protected:
  // The callback goes first because it writes into received_, which ends with the test object. The
  // manager is shut down last, so a warning from that shutdown cannot reach record.
  void TearDown() override {
    pmlib_manager_logging_set_callback(nullptr, nullptr);
    pmlib_manager_logging_set_levels(PMLIB_LOG_PACKAGE_ALL,
                                     PMLIB_LOG_LEVEL_ERROR | PMLIB_LOG_LEVEL_WARNING);
    pmtest::ManagerTest::TearDown();
  }
  std::vector<Received> received_;
};

TEST_F(LoggingTest, CallbackVariableIsNullWhileTheHostSetNone) {
  EXPECT_EQ(pmlib_manager_log_callback, nullptr);
  ASSERT_EQ(pmlib_manager_logging_set_callback(record, &received_), 0u);
  // The variable does not hold record itself: what it points to takes a format with arguments and
  // no user_data.
  EXPECT_NE(pmlib_manager_log_callback, nullptr);
  ASSERT_EQ(pmlib_manager_logging_set_callback(nullptr, nullptr), 0u);
  EXPECT_EQ(pmlib_manager_log_callback, nullptr);
}

TEST_F(LoggingTest, ModuleMessagesAreFormattedForTheHost) {
  ASSERT_EQ(pmlib_manager_logging_set_callback(record, &received_), 0u);
  // With the two angle brackets the formatted text has 2002 characters and must arrive uncut.
  const std::string long_argument(2000, 'q');
  pmlib_manager_log_callback(412, "playlist_impl_attr_tempo.cpp", PMLIB_LOG_LEVEL_WARNING,
                             0x908901a4u, "Failed to find a list element for Tempo. (criteria: %d)",
                             300);
  pmlib_manager_log_callback(0, "[api_trace]", PMLIB_LOG_LEVEL_TRACE, 0x890000u, nullptr);
  pmlib_manager_log_callback(1, "f", PMLIB_LOG_LEVEL_INFO, 0, "<%s>", long_argument.c_str());
  // The trace and info messages arrive although the masks that TearDown restores contain just
  // error and warning, so a direct call through the variable is not filtered by level.
  ASSERT_EQ(received_.size(), 3u);

  EXPECT_EQ(received_[0].user_data, &received_);
  EXPECT_EQ(received_[0].line, 412u);
  EXPECT_EQ(received_[0].source, "playlist_impl_attr_tempo.cpp");
  EXPECT_EQ(received_[0].level, PMLIB_LOG_LEVEL_WARNING);
  EXPECT_EQ(received_[0].code, 0x908901a4u);
  EXPECT_EQ(received_[0].message, "Failed to find a list element for Tempo. (criteria: 300)");
  EXPECT_FALSE(received_[1].has_message) << "no format, no message";
  EXPECT_EQ(received_[1].source, "[api_trace]");
  EXPECT_EQ(received_[2].message, "<" + long_argument + ">");
}

TEST_F(LoggingTest, LevelMasksAreSetPerPackageOrForAll) {
  struct Case {
    uint32_t package;
    uint32_t mask;
    pmlib_error_t answer;
    uint32_t expect_0x89;
    uint32_t expect_0x31;
  };
  // The rows run in order on shared state, and each expects what the rows before it left. Package
  // 0x89 gets 0x9 in the second row and still has it in the third, which sets 0x31 to 0x4.
  // Reordering the rows would break the expectations.
  const Case cases[] = {
      {PMLIB_LOG_PACKAGE_ALL, 0, 0, 0, 0},
      {0x89, PMLIB_LOG_LEVEL_ERROR | PMLIB_LOG_LEVEL_TRACE, 0, 0x9, 0},
      {0x31, PMLIB_LOG_LEVEL_INFO, 0, 0x9, 0x4},
      {PMLIB_LOG_PACKAGE_ALL, 0xFFFFFFFFu, 0, 0xF, 0xF},  // bits beyond the levels are dropped
      {256, 0x1, PMLIB_MANAGER_E_ARGUMENT, 0xF, 0xF},     // no such package: nothing changes
      {0x89, 0, 0, 0, 0xF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.package << " " << c.mask);
    EXPECT_EQ(pmlib_manager_logging_set_levels(c.package, c.mask), c.answer);
    EXPECT_EQ(pmlib_manager_log_levels[0x89], c.expect_0x89);
    EXPECT_EQ(pmlib_manager_log_levels[0x31], c.expect_0x31);
  }
  // The last row changed 0x89 alone, so the first and last entries still hold 0xF from the row for
  // all packages.
  EXPECT_EQ(pmlib_manager_log_levels[0], 0xFu);
  EXPECT_EQ(pmlib_manager_log_levels[255], 0xFu);
}

// Serves as a client's shutdown callback. Its value must turn up unchanged as the code of the
// warning.
pmlib_error_t failing_shutdown() { return 0x90890005u; }
// A module the host already shut down answers the package pattern's plain 7, "not started".
pmlib_error_t stopped_shutdown() { return 7u; }

TEST_F(LoggingTest, ManagerWarningsPassTheMaskOfTheCodesPackage) {
  // A client whose shutdown fails is reported as a warning with the client's code.
  for (uint32_t mask : {uint32_t{PMLIB_LOG_LEVEL_WARNING}, uint32_t{PMLIB_LOG_LEVEL_ERROR}}) {
    SCOPED_TRACE(mask);
    received_.clear();
    pmlib_manager_handle_t manager = nullptr;
    ASSERT_EQ(pmlib_manager_shutdown(manager_), 0u);  // ends the fixture's session
    // Cleared so that TearDown skips its shutdown if an assertion below ends the test early.
    manager_ = nullptr;
    ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
    pmlib_client_t client = 0;
    ASSERT_EQ(manager->register_client(0x89, "PMLIB Playlst", failing_shutdown, &client), 0u);
    // All packages are muted first, so the warning can get through on the mask of 0x89 alone.
    ASSERT_EQ(pmlib_manager_logging_set_levels(PMLIB_LOG_PACKAGE_ALL, 0), 0u);
    ASSERT_EQ(pmlib_manager_logging_set_levels(0x89, mask), 0u);
    ASSERT_EQ(pmlib_manager_logging_set_callback(record, &received_), 0u);
    EXPECT_EQ(pmlib_manager_shutdown(manager), 0u) << "shutdown completes anyway";
    if (mask == PMLIB_LOG_LEVEL_WARNING) {
      ASSERT_EQ(received_.size(), 1u);
      EXPECT_EQ(received_[0].level, PMLIB_LOG_LEVEL_WARNING);
      EXPECT_EQ(received_[0].code, 0x90890005u);
      EXPECT_EQ(received_[0].message, "client \"PMLIB Playlst\" failed to shut down");
    } else {
      EXPECT_TRUE(received_.empty());
    }
    // The next round, or TearDown, expects a running session in manager_.
    ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager_), 0u);
  }
}

TEST_F(LoggingTest, AClientAlreadyShutDownIsNoFailure) {
  // The usual order of a host: the module's own shutdown, then the manager's, whose callback
  // then finds the module down. That is nothing to warn about.
  pmlib_manager_handle_t manager = nullptr;
  ASSERT_EQ(pmlib_manager_shutdown(manager_), 0u);
  manager_ = nullptr;
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  pmlib_client_t client = 0;
  ASSERT_EQ(manager->register_client(0x89, "PMLIB Playlst", stopped_shutdown, &client), 0u);
  // Warnings are switched on for all packages, so an empty received_ means that none was raised,
  // not that one was filtered out.
  ASSERT_EQ(pmlib_manager_logging_set_levels(PMLIB_LOG_PACKAGE_ALL, PMLIB_LOG_LEVEL_WARNING), 0u);
  ASSERT_EQ(pmlib_manager_logging_set_callback(record, &received_), 0u);
  EXPECT_EQ(pmlib_manager_shutdown(manager), 0u);
  EXPECT_TRUE(received_.empty());
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager_), 0u);
}

}  // namespace
