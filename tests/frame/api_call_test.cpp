// The call-convention helper: which check answers what, what reaches the error information and
// the log, and that the body runs only when every check passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "collections/playlist_collection.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_module_state.h"
#include "pdl/playlist_pdl_results.h"
#include "pmlib/playlist.h"
#include "support/host_support.h"
#include "support/module_fixture.h"

namespace {

using pmlib::frame::ApiCall;
using pmtest::expect_error_info;
using pmtest::LogCapture;
using pmtest::LogLine;

// Drives ApiCall through the steps of an exported call: construct it with the call's name, check
// that the module is up, check arguments and handles, then end with run or finish. A failed check
// stores its answer, and the later checks and the ending give way to it. The tests plant a
// sentinel in the error information beforehand, so a record left alone can be told from one that
// was written. Plain TEST cases run with the module down, while the fixtures bring it up and, for
// handle checks, register an object with the handle service.
constexpr char kCall[] = "pmlib_playlist_test_call";

// The error lines of the log: exactly one, an error of the call with this code.
void expect_one_call_error(const LogCapture& log, pmlib_error_t code) {
  const std::vector<LogLine> errors = log.at_level(PMLIB_LOG_LEVEL_ERROR);
  // The size is asserted because the lines below index errors[0]. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].line, 0u);
  EXPECT_EQ(errors[0].source, kCall);
  EXPECT_EQ(errors[0].code, code);
  EXPECT_FALSE(errors[0].has_message);
}

// No fixture is used, so the module is down. The refusal is logged but leaves the error
// information alone, because error_info_when_uninitialized was not called.
TEST(ApiCallNotInitialized, AnswersNotInitializedWithoutRunningTheBody) {
  LogCapture log;
  pmtest::set_error_info_sentinel();
  bool ran = false;
  ApiCall call(kCall);
  EXPECT_FALSE(call.require_initialized());
  // The body would return 0, so the expected code can only come from the stored refusal.
  EXPECT_EQ(call.run([&] {
    ran = true;
    return pmlib_error_t{0};
  }),
            PMLIB_PLAYLIST_E_NOT_INITIALIZED);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(pmtest::error_info_is_sentinel());

  // A refused call is still traced: one line with the call's name as message and a code made of
  // the module's package 0x89 and low bits 0.
  const std::vector<LogLine> traces = log.at_level(PMLIB_LOG_LEVEL_TRACE);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].line, 0u);
  EXPECT_EQ(traces[0].source, "[api_trace]");
  EXPECT_EQ(traces[0].code, 0x890000u);
  EXPECT_EQ(traces[0].message, kCall);
  expect_one_call_error(log, PMLIB_PLAYLIST_E_NOT_INITIALIZED);
}

TEST(ApiCallNotInitialized, CanRecordTheAnswerThroughTheFallback) {
  pmtest::set_error_info_sentinel();
  ApiCall call(kCall);
  // Set before require_initialized, the check whose refusal it concerns. Both recorded codes are
  // equal because the refusal is the module's own and needs no mapping.
  call.error_info_when_uninitialized();
  EXPECT_FALSE(call.require_initialized());
  EXPECT_EQ(call.finish(0), PMLIB_PLAYLIST_E_NOT_INITIALIZED);
  expect_error_info(PMLIB_PLAYLIST_E_NOT_INITIALIZED, PMLIB_PLAYLIST_E_NOT_INITIALIZED, kCall,
                    nullptr);
}

// Runs with the module initialised, so require_initialized passes and the checks after it can be
// reached.
class ApiCallTest : public pmtest::ModuleTest {};

// Each refused row already fails at its first character: 0x80 cannot start one, 0xc3 and 0xe2 need
// a continuation byte after them, and the four-byte form is refused although it is valid UTF-8.
// All of them get the caller's message, even when the text is not literally empty.
TEST_F(ApiCallTest, EmptyTextsAreRefusedWithTheMessage) {
  struct TextCase {
    const char* label;
    const char* text;
    bool accepted;
  };
  // A hex escape in a literal runs on as long as hex digits follow. The letters x and t end it,
  // but a letter such as 'a' directly after \x80 would be taken into the number.
  const TextCase kCases[] = {
      {"missing", nullptr, false},
      {"no characters", "", false},
      {"continuation byte first", "\x80x", false},
      {"truncated two-byte character", "\xc3", false},
      {"four-byte character (beyond what the module reads)", "\xf0\x9f\x98\x80", false},
      {"lead byte followed by ASCII", "\xe2x\x82", false},
      {"one ASCII character", "a", true},
      {"two-byte character first", "\xc3\xa9t\xc3\xa9", true},
      {"three-byte character first", "\xe2\x82\xac", true},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.label);
    // Capture and sentinel are renewed for each row, since a refused row leaves both an error line
    // and a written record behind.
    LogCapture log;
    pmtest::set_error_info_sentinel();
    ApiCall call(kCall);
    ASSERT_TRUE(call.require_initialized());
    EXPECT_EQ(call.require_text(c.text, "'ident' is empty"), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(call.ok());
      EXPECT_TRUE(pmtest::error_info_is_sentinel());
      EXPECT_TRUE(log.at_level(PMLIB_LOG_LEVEL_ERROR).empty());
    } else {
      // No ending has been called at this point: the answer, the record and the log line are all
      // in place as soon as the check fails.
      EXPECT_EQ(call.result(), PMLIB_PLAYLIST_E_ARGUMENT);
      expect_error_info(PMLIB_PLAYLIST_E_ARGUMENT, PMLIB_PLAYLIST_E_ARGUMENT, kCall,
                        "'ident' is empty");
      expect_one_call_error(log, PMLIB_PLAYLIST_E_ARGUMENT);
    }
  }
}

// A null message is allowed and leaves the record without one. In the present rows the message
// must not surface at all, which the surviving sentinel shows.
TEST_F(ApiCallTest, MissingOutAndArgumentsCarryTheirMessageOrNone) {
  struct ArgCase {
    const char* label;
    bool use_out;  // require_out, else require_argument
    bool present;
    const char* message;
  };
  // Only its address matters, as a non-null out pointer.
  int target = 0;
  const ArgCase kCases[] = {
      {"missing out with message", true, false, "'p_count' cannot be null"},
      {"missing out without message", true, false, nullptr},
      {"present out", true, true, "unused"},
      {"missing callback", false, false, "callback is null"},
      {"present argument", false, true, nullptr},
  };
  for (const ArgCase& c : kCases) {
    SCOPED_TRACE(c.label);
    pmtest::set_error_info_sentinel();
    ApiCall call(kCall);
    call.require_initialized();
    const bool passed = c.use_out ? call.require_out(c.present ? &target : nullptr, c.message)
                                  : call.require_argument(c.present, c.message);
    EXPECT_EQ(passed, c.present);
    if (c.present) {
      EXPECT_TRUE(pmtest::error_info_is_sentinel());
    } else {
      EXPECT_EQ(call.result(), PMLIB_PLAYLIST_E_ARGUMENT);
      expect_error_info(PMLIB_PLAYLIST_E_ARGUMENT, PMLIB_PLAYLIST_E_ARGUMENT, kCall, c.message);
    }
  }
}

TEST_F(ApiCallTest, ArgumentsCanBeRefusedWithoutErrorInfo) {
  LogCapture log;
  pmtest::set_error_info_sentinel();
  ApiCall call(kCall);
  // Has to precede the check, because a failed argument check writes its record at once. The
  // switch affects the record only, and the log line is still expected.
  call.no_error_info_for_arguments();
  call.require_initialized();
  EXPECT_FALSE(call.require_out(nullptr, "'p_results' is null"));
  EXPECT_EQ(call.finish(0), PMLIB_PLAYLIST_E_ARGUMENT);
  EXPECT_TRUE(pmtest::error_info_is_sentinel());
  // The check and finish together leave one line, so the ending does not log a stored refusal
  // again.
  expect_one_call_error(log, PMLIB_PLAYLIST_E_ARGUMENT);
}

// Unlike require_out, these two checks leave the error information alone without any switch being
// set, and they log the place of the check instead of the call's name.
TEST_F(ApiCallTest, MissingHandleIsLoggedInsideTheModuleWithoutErrorInfo) {
  for (const bool collection : {true, false}) {
    SCOPED_TRACE(collection ? "collection" : "other handle");
    LogCapture log;
    pmtest::set_error_info_sentinel();
    ApiCall call(kCall);
    call.require_initialized();
    bool passed;
    uint32_t line;
    if (collection) {
      // The check must stay on the line directly below, here and in the other branch. Anything put
      // between them makes the expected line number wrong.
      line = __LINE__ + 1;
      passed = call.require_collection_present(nullptr);
    } else {
      line = __LINE__ + 1;
      passed = call.require_handle_present(nullptr);
    }
    EXPECT_FALSE(passed);
    EXPECT_EQ(call.result(), PMLIB_PLAYLIST_E_ARGUMENT);
    EXPECT_TRUE(pmtest::error_info_is_sentinel());
    const std::vector<LogLine> errors = log.at_level(PMLIB_LOG_LEVEL_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, line);
    // The source is the bare file name, without its directories.
    EXPECT_EQ(errors[0].source, "api_call_test.cpp");
    EXPECT_EQ(errors[0].code, PMLIB_PLAYLIST_E_ARGUMENT);
  }
}

// A stand-in object registered with the handle service the way the module registers its own.
class ApiCallHandleTest : public ApiCallTest {
 protected:
  void SetUp() override {
    // The base comes first: the service table and the client used below exist only once the module
    // is initialised.
    ApiCallTest::SetUp();
    handles_ = pmlib::frame::services().handles;
    ASSERT_NE(handles_, nullptr);
    ASSERT_EQ(handles_->add(pmlib::frame::client(), &object_, pmlib::collections::kCollectionMagic,
                            nullptr),
              0u);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the pointer can still be
    // null here.
    if (handles_ != nullptr) {
      // Release before the base teardown, because the module refuses to shut down while one of its
      // handles is live.
      EXPECT_EQ(handles_->release_handle(&object_), 0u);
    }
    ApiCallTest::TearDown();
  }

  const pmlib_handle_service_t* handles_ = nullptr;
  // The tests use only the addresses of these two integers: this one is registered as a handle,
  // the other is readable memory the service was never told about.
  int object_ = 0;
  int unregistered_ = 0;
};

// The answer takes the module's upper half and the refusal's low 16 bits, so a refusal of
// 0x90310320 would give 0x90890320. The record keeps both codes, the answer and the raw refusal.
TEST_F(ApiCallHandleTest, RefusalKeepsItsLowBitsUnderTheModule) {
  struct HandleCase {
    const char* label;
    const void* handle;
    uint32_t magic;
    bool accepted;
  };
  const HandleCase kCases[] = {
      {"live collection", &object_, pmlib::collections::kCollectionMagic, true},
      {"live object under another magic", &object_, pmlib::pdl::kResultsMagic, false},
      {"never registered", &unregistered_, pmlib::collections::kCollectionMagic, false},
  };
  for (const HandleCase& c : kCases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    pmtest::set_error_info_sentinel();
    // The service is asked directly first, so the expected answer is built from its real refusal
    // and not from a fixed number.
    const pmlib_error_t refusal = handles_->validate(c.handle, c.magic);
    ApiCall call(kCall);
    call.require_initialized();
    const uint32_t line = __LINE__ + 1;
    EXPECT_EQ(call.validate(c.handle, c.magic), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(call.ok());
      EXPECT_TRUE(pmtest::error_info_is_sentinel());
      continue;
    }
    ASSERT_NE(refusal, 0u);
    const pmlib_error_t expected = 0x90890000u | (refusal & 0xffffu);
    EXPECT_EQ(call.result(), expected);
    expect_error_info(expected, refusal, kCall, nullptr);
    const std::vector<LogLine> errors = log.at_level(PMLIB_LOG_LEVEL_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, line);
    EXPECT_EQ(errors[0].source, "api_call_test.cpp");
    EXPECT_EQ(errors[0].code, expected);
  }
}

TEST_F(ApiCallHandleTest, ManagerObjectsAreValidatedByTheirKind) {
  pmlib_mdo_handle_t mdo = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &mdo), 0u);
  pmlib_user_handle_t user = nullptr;
  ASSERT_EQ(pmlib_manager_user_create(&user), 0u);

  struct KindCase {
    const char* label;
    // Default arguments are not available through a pointer to member, so the loop passes line and
    // file itself.
    bool (ApiCall::*check)(const void*, uint32_t, const char*);
    const void* handle;
    bool accepted;
  };
  // The refused rows cover a live object of the wrong kind as well as an address that was never
  // registered.
  const KindCase kCases[] = {
      {"data object", &ApiCall::validate_mdo, mdo, true},
      {"user as data object", &ApiCall::validate_mdo, user, false},
      {"forged data object", &ApiCall::validate_mdo, &unregistered_, false},
      {"user", &ApiCall::validate_user, user, true},
      {"data object as user", &ApiCall::validate_user, mdo, false},
      {"collection as list element", &ApiCall::validate_list_element, &object_, false},
  };
  for (const KindCase& c : kCases) {
    SCOPED_TRACE(c.label);
    ApiCall call(kCall);
    call.require_initialized();
    EXPECT_EQ((call.*c.check)(c.handle, __LINE__, __FILE__), c.accepted);
    if (!c.accepted) {
      // The upper half must be that of a module failure, and the low bits must not be zero, or the
      // reason for the refusal would be lost.
      EXPECT_EQ(call.result() & 0xffff0000u, 0x90890000u);
      EXPECT_NE(call.result(), 0x90890000u);
    }
  }
  EXPECT_EQ(pmlib_manager_user_release(user), 0u);
  EXPECT_EQ(pmlib_manager_mdo_release(mdo), 0u);
}

// After the first refusal, later checks return false without logging or replacing the record, so
// the message stays "first" and the log holds one error.
TEST_F(ApiCallHandleTest, FirstFailedCheckIsTheAnswer) {
  LogCapture log;
  pmtest::set_error_info_sentinel();
  bool ran = false;
  ApiCall call(kCall);
  call.require_initialized();
  EXPECT_FALSE(call.require_out(nullptr, "first"));
  EXPECT_FALSE(call.require_text("", "second"));
  EXPECT_FALSE(call.require_collection_present(nullptr));
  EXPECT_FALSE(call.validate(&unregistered_, pmlib::collections::kCollectionMagic));
  // This handle is live under this magic and would pass on a fresh call. It fails here only
  // because an earlier check did.
  EXPECT_FALSE(call.validate(&object_, pmlib::collections::kCollectionMagic));
  EXPECT_EQ(call.run([&] {
    ran = true;
    return pmlib_error_t{0};
  }),
            PMLIB_PLAYLIST_E_ARGUMENT);
  EXPECT_FALSE(ran);
  expect_error_info(PMLIB_PLAYLIST_E_ARGUMENT, PMLIB_PLAYLIST_E_ARGUMENT, kCall, "first");
  expect_one_call_error(log, PMLIB_PLAYLIST_E_ARGUMENT);
}

// Logging follows the mapped answer, not the raw code: 0x00000007 has no failure bit but becomes
// 0x90890007 and is logged, while the notice 0x100d0003 becomes 0x10890003 and is not.
TEST_F(ApiCallTest, EndingMapsRecordsAndLogs) {
  struct EndCase {
    pmlib_error_t raw;
    pmlib_error_t answer;
    bool logged;
  };
  const EndCase kCases[] = {
      {0u, 0u, false},
      {0x10890003u, 0x10890003u, false},  // the notice is not a failure
      {0x100d0003u, 0x10890003u, false},
      {0x90310002u, 0x90890002u, true},
      {0x00000007u, 0x90890007u, true},
      {0x90890361u, 0x90890361u, true},
  };
  for (const EndCase& c : kCases) {
    char label[32];
    std::snprintf(label, sizeof label, "raw 0x%08x", c.raw);
    SCOPED_TRACE(label);
    LogCapture log;
    pmtest::set_error_info_sentinel();
    bool ran = false;
    ApiCall call(kCall);
    call.require_initialized();
    EXPECT_EQ(call.run([&] {
      ran = true;
      return c.raw;
    }),
              c.answer);
    EXPECT_TRUE(ran);
    EXPECT_EQ(call.result(), c.answer);
    // Success is recorded too, replacing the sentinel with zeros. The raw code is kept beside the
    // answer, so 0x90310002 stays visible behind 0x90890002.
    expect_error_info(c.answer, c.raw, kCall, nullptr);
    if (c.logged) {
      expect_one_call_error(log, c.answer);
    } else {
      EXPECT_TRUE(log.at_level(PMLIB_LOG_LEVEL_ERROR).empty());
    }
  }
}

// The first switch silences only a result of 0, so the notice 0x10890003 is still recorded. The
// second silences the ending whatever its result.
TEST_F(ApiCallTest, EndingCanLeaveTheErrorInfoAlone) {
  enum class Switch { kOnSuccess, kAtFinish };
  struct SwitchCase {
    const char* label;
    Switch which;
    pmlib_error_t raw;
    bool info_set;
  };
  const SwitchCase kCases[] = {
      {"no info on success, success", Switch::kOnSuccess, 0u, false},
      {"no info on success, notice", Switch::kOnSuccess, 0x10890003u, true},
      {"no info on success, failure", Switch::kOnSuccess, 0x90890001u, true},
      {"no info at finish, success", Switch::kAtFinish, 0u, false},
      {"no info at finish, failure", Switch::kAtFinish, 0x90310002u, false},
  };
  for (const SwitchCase& c : kCases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    pmtest::set_error_info_sentinel();
    ApiCall call(kCall);
    if (c.which == Switch::kOnSuccess) {
      call.no_error_info_on_success();
    } else {
      call.no_error_info_at_finish();
    }
    call.require_initialized();
    const pmlib_error_t answer = call.finish(c.raw);
    EXPECT_EQ(pmtest::error_info_is_sentinel(), !c.info_set);
    if (c.info_set) {
      expect_error_info(answer, c.raw, kCall, nullptr);
    }
    // The log does not depend on the error information switches.
    EXPECT_EQ(log.at_level(PMLIB_LOG_LEVEL_ERROR).size(), (answer & 0x80000000u) != 0 ? 1u : 0u);
  }
}

TEST_F(ApiCallTest, MessagesReachTheErrorInfo) {
  ApiCall call(kCall);
  call.require_initialized();
  EXPECT_EQ(call.finish(0x90890601u, "unexpected end of statement"), 0x90890601u);
  expect_error_info(0x90890601u, 0x90890601u, kCall, "unexpected end of statement");

  // Needs no ApiCall: it expands the format and replaces the record left by finish above.
  pmlib::frame::set_error_info_formatted(
      PMLIB_PLAYLIST_E_ARGUMENT, PMLIB_PLAYLIST_E_ARGUMENT, kCall,
      "Destination collection already has collection named '%s'", "Jazz");
  expect_error_info(PMLIB_PLAYLIST_E_ARGUMENT, PMLIB_PLAYLIST_E_ARGUMENT, kCall,
                    "Destination collection already has collection named 'Jazz'");
}

// Without the module the error-info service is gone; the fallback still records the message.
TEST(ApiCallNotInitialized, FormattedErrorInfoFallsBackToTheManager) {
  // The answer comes first and the underlying code second. They differ here, so swapping them
  // would fail the test.
  pmlib::frame::set_error_info_formatted(0x90890001u, 0x90310001u, nullptr, "named '%s'", "Rock");
  expect_error_info(0x90890001u, 0x90310001u, nullptr, "named 'Rock'");
}

}  // namespace
