// The module's logging macro: the shapes of its messages, the level mask of the code's package,
// and that nothing is evaluated for a message that is not written.
#include <string>

#include "core/manager_core_fixture.h"
#include "core/pmcore_log.h"

namespace {

// Runs the logging macros, mostly under a LogCapture that collects the lines written, and compares
// their fields. The masks are global state: the capture is given the one for the module, while
// that of the string package is changed directly and put back in TearDown. counted() serves as a
// message argument, so that g_evaluations shows whether an argument was evaluated.
class LogTest : public pmtest::ManagerCoreTest {
 protected:
  void TearDown() override {
    pmlib_manager_logging_set_levels(0x05, saved_string_levels_);
    pmtest::ManagerCoreTest::TearDown();
  }
  // Read when the fixture is constructed, before a test body can change the mask.
  uint32_t saved_string_levels_ = pmlib_manager_log_levels[0x05];
};

int g_evaluations = 0;
int counted(int value) {
  ++g_evaluations;
  return value;
}

TEST_F(LogTest, ShapesOfTheModulesMessages) {
  pmtest::LogCapture capture(0xf, 0x3);
  // The expected number is that of the next source line, so the macro call must stay directly
  // below.
  const uint32_t warning_line = __LINE__ + 1;
  PMCORE_LOG_WARNING("%d items skipped", 3);
  PMCORE_LOG_TRACE("pmlib_playlist_collection_create");
  PMCORE_LOG_CALL_ERROR("pmlib_playlist_collection_create", 0x90890001u);
  const uint32_t error_line = __LINE__ + 1;
  PMCORE_LOG_ERROR(0x90890002u);
  PMCORE_LOG_INFO("Playlist %s", "Shutdown");

  struct Expected {
    uint32_t line;
    const char* source;  // nullptr: none
    uint32_t level;
    pmlib_error_t code;
    const char* message;  // nullptr: none
  };
  // The entries follow the order of the calls. Levels 1, 2, 4 and 8 are single bits, which the 0xf
  // given to the capture covers together.
  const Expected expected[] = {
      {warning_line, "log_test.cpp", 2, 0x890000u, "3 items skipped"},
      {0, "[api_trace]", 8, 0x890000u, "pmlib_playlist_collection_create"},
      {0, "pmlib_playlist_collection_create", 1, 0x90890001u, nullptr},
      {error_line, "log_test.cpp", 1, 0x90890002u, nullptr},
      {0, nullptr, 4, 0x890000u, "Playlist Shutdown"},
  };
  std::vector<pmtest::LogLine> lines = capture.lines();
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const pmtest::LogLine& line = lines[i];
    EXPECT_EQ(line.line, expected[i].line);
    EXPECT_EQ(line.has_source, expected[i].source != nullptr);
    if (expected[i].source != nullptr) {
      // The file name, with or without the directories before it.
      const std::string suffix = expected[i].source;
      // Without this check a shorter source would make the subtraction below wrap around.
      ASSERT_GE(line.source.size(), suffix.size());
      EXPECT_EQ(line.source.substr(line.source.size() - suffix.size()), suffix);
    }
    EXPECT_EQ(line.level, expected[i].level);
    EXPECT_EQ(line.code, expected[i].code);
    EXPECT_EQ(line.has_message, expected[i].message != nullptr);
    if (expected[i].message != nullptr) {
      EXPECT_EQ(line.message, expected[i].message);
    }
  }
}

// The mask consulted is that of the package in the code's bits 16 to 23; a message the mask does
// not allow costs no argument evaluation.
TEST_F(LogTest, TheCodesPackageMaskDecides) {
  pmtest::LogCapture capture(PMCORE_LOG_LEVEL_ERROR, 0x3);
  // Code 0x90050001 carries 05 in bits 16 to 23, so emptying this mask silences it although its
  // level is error.
  pmlib_manager_logging_set_levels(0x05, 0);
  g_evaluations = 0;
  struct Case {
    const char* name;
    uint32_t level;
    pmlib_error_t code;
    bool written;
  };
  const Case cases[] = {
      {"error of the module", PMCORE_LOG_LEVEL_ERROR, 0x90890001u, true},
      {"trace not in the module's mask", PMCORE_LOG_LEVEL_TRACE, 0x890000u, false},
      {"information not in the module's mask", PMCORE_LOG_LEVEL_INFO, 0x890000u, false},
      {"error of the string package, whose mask is empty", PMCORE_LOG_LEVEL_ERROR, 0x90050001u,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    // The counter runs on across the cases, so the check below uses the difference from this
    // value.
    int before = g_evaluations;
    PMCORE_LOG(0u, "source", c.level, c.code, "value %d", counted(1));
    EXPECT_EQ(capture.lines().size(), c.written ? 1u : 0u);
    EXPECT_EQ(g_evaluations - before, c.written ? 1 : 0);
  }
  // Opening the same mask lets an error of that package through, which shows that the mask had
  // held it back.
  pmlib_manager_logging_set_levels(0x05, PMCORE_LOG_LEVEL_ERROR);
  capture.clear();
  PMCORE_LOG_ERROR_AT("pmcore_datatypes", 0x90050002u);
  std::vector<pmtest::LogLine> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, "pmcore_datatypes");
  EXPECT_EQ(lines[0].code, 0x90050002u);
}

TEST_F(LogTest, NothingWithoutAHostCallback) {
  // The test rests on there being no callback, so it makes no LogCapture and checks this first.
  ASSERT_EQ(pmlib_manager_log_callback, nullptr);
  g_evaluations = 0;
  PMCORE_LOG_INFO("%d", counted(2));
  PMCORE_LOG_WARNING("%d", counted(3));
  EXPECT_EQ(g_evaluations, 0);
}

}  // namespace
