// The calling thread's last error information: the fallback setter, the error-info service and the
// host calls that record their failures.
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "manager_fixture.h"

namespace {

// Reads back the error record of the calling thread after writing it in three ways: through the
// exported setter, through the error-info service and through host calls that fail. Two
// table-driven tests share the list built by every_host_call, once without the fixture and once
// with it. Its lambdas write their results into the file-level out_ variables, so release_outputs
// has to run after a call that may have succeeded. A sentinel record is set before each host call,
// so that a record left by an earlier call cannot pass for a new one, and expect_recorded then
// compares what the failure left.
class ErrorInfoTest : public pmtest::ManagerTest {
 protected:
  const pmlib_errorinfo_service_t* info_service() {
    return service<pmlib_errorinfo_service_t>(PMLIB_SERVICE_ERRORINFO);
  }
};

TEST_F(ErrorInfoTest, TextsAreCopiedIntoTheThreadsRecord) {
  char api[] = "pmlib_playlist_collection_create";
  char message[] = "collection_name is empty or null";
  ASSERT_EQ(pmlib_manager_error_info_set(0x90890001u, 0x90310001u, api, message), 0u);
  // The caller's buffers are overwritten after the call, so a record that had kept the pointers
  // would now read as x and y. The size less one spares the terminating zero, so the comparisons
  // below still meet proper strings.
  std::memset(api, 'x', sizeof api - 1);
  std::memset(message, 'y', sizeof message - 1);
  const pmlib_error_info_t* info = pmlib_manager_error_info();
  EXPECT_EQ(info->error_code, 0x90890001u);
  EXPECT_EQ(info->source_error_code, 0x90310001u);
  EXPECT_STREQ(info->error_api, "pmlib_playlist_collection_create");
  EXPECT_STREQ(info->error_description, "collection_name is empty or null");

  // The service writes the same record as the exported setter, and info, fetched before this call,
  // must show the change. Null texts have to clear the earlier ones, not leave them standing.
  ASSERT_EQ(info_service()->set(0x90890003u, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(info->error_code, 0x90890003u);
  EXPECT_EQ(info->error_api, nullptr);
  EXPECT_EQ(info->error_description, nullptr);
}

TEST_F(ErrorInfoTest, EachThreadSeesOnlyItsOwnError) {
  ASSERT_EQ(pmlib_manager_error_info_set(0x90890001u, 1, "main", "main message"), 0u);
  std::string other_api;
  pmlib_error_t other_code = 0;
  const pmlib_error_info_t* fresh = nullptr;
  // Starts at 1 so that the later check for 0 passes only if the worker really read a cleared
  // code.
  pmlib_error_t fresh_code = 1;
  std::thread worker([&] {
    fresh = pmlib_manager_error_info();
    // The code is copied while the worker still runs. Its record belongs to that thread, so after
    // the join the pointer is compared with null and not read through.
    fresh_code = fresh->error_code;
    info_service()->set(0x90890600u, 2, "worker", "worker message");
    other_code = pmlib_manager_error_info()->error_code;
    // Assigning to a std::string copies the text out of the worker's record before the thread
    // ends.
    other_api = pmlib_manager_error_info()->error_api;
  });
  // The worker writes the captured locals without a lock, so they may be read only after this
  // join.
  worker.join();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh_code, 0u) << "a thread starts without error information";
  EXPECT_EQ(other_code, 0x90890600u);
  EXPECT_EQ(other_api, "worker");
  EXPECT_EQ(pmlib_manager_error_info()->error_code, 0x90890001u);
  EXPECT_STREQ(pmlib_manager_error_info()->error_description, "main message");
}

TEST_F(ErrorInfoTest, FormattedMessagesTakeTheirArgument) {
  struct Case {
    const char* format;
    const char* argument;
    std::string expected;
  };
  // With the exclamation mark added, the expected message is 1001 characters long, so a cut-off
  // text would fail the comparison.
  const std::string long_text(1000, 'z');
  const Case cases[] = {
      {"syntax error near '%s'", "LIMT", "syntax error near 'LIMT'"},
      {"no argument", "ignored", "no argument"},
      {"%s!", long_text.c_str(), long_text + "!"},  // longer than any fixed buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(
        info_service()->set_formatted(0x90890601u, 0x90890601u, "pmlib_playlist_generate_playlist",
                                      c.format, c.argument),
        0u);
    EXPECT_EQ(pmlib_manager_error_info()->error_description, c.expected);
    EXPECT_STREQ(pmlib_manager_error_info()->error_api, "pmlib_playlist_generate_playlist");
  }
  // A null format must give a null description, although the last round of the loop left a message
  // in the record.
  ASSERT_EQ(info_service()->set_formatted(0x90890001u, 0, "api", nullptr), 0u);
  EXPECT_EQ(pmlib_manager_error_info()->error_description, nullptr);
}

// One host call made with arguments that pass every argument check, so only the manager's state
// or the object named decides the answer.
struct HostCallCase {
  // Serves as the trace label and as the name expected in the record, so it must spell the called
  // function exactly.
  const char* api;
  std::function<pmlib_error_t()> call;
};

// What the host calls hand out, given back by release_outputs.
pmlib_mdo_handle_t out_mdo;
// These variables have static storage, so they start as null and lambdas that capture nothing can
// write to them.
pmlib_list_element_handle_t out_element;
pmlib_user_handle_t out_user;
// This and the two variables below are just places to write to; release_outputs gives back the
// three handles above.
const char* out_text;
uint32_t out_number;
const void* out_table;

void release_outputs() {
  if (out_mdo != nullptr) {
    EXPECT_EQ(pmlib_manager_mdo_release(out_mdo), 0u);
  }
  if (out_element != nullptr) {
    EXPECT_EQ(pmlib_manager_list_element_release(out_element), 0u);
  }
  if (out_user != nullptr) {
    EXPECT_EQ(pmlib_manager_user_release(out_user), 0u);
  }
  // Cleared because the next call may fail without touching its output, and the old handle would
  // then be released a second time.
  out_mdo = nullptr;
  out_element = nullptr;
  out_user = nullptr;
}

// Every host call that needs a running manager. The made-up handles are no live objects.
std::vector<HostCallCase> every_host_call() {
  // Static, because the lambdas run after this function has returned and the address must still
  // belong to a real object then. It is never registered as a handle, and one address stands in
  // for all three kinds.
  static int object = 0;
  auto* mdo = reinterpret_cast<pmlib_mdo_handle_t>(&object);
  auto* element = reinterpret_cast<pmlib_list_element_handle_t>(&object);
  auto* user = reinterpret_cast<pmlib_user_handle_t>(&object);
  // Lambdas that use a made-up handle capture it by value, since the local pointers are gone by
  // the time the calls are made.
  return {
      {"pmlib_manager_user_create", [] { return pmlib_manager_user_create(&out_user); }},
      {"pmlib_manager_user_release", [=] { return pmlib_manager_user_release(user); }},
      {"pmlib_manager_mdo_create",
       [] { return pmlib_manager_mdo_create("pmlib_ctx_track", &out_mdo); }},
      {"pmlib_manager_mdo_value_add",
       [=] { return pmlib_manager_mdo_value_add(mdo, "pmlib_val_ident", "t1"); }},
      {"pmlib_manager_mdo_child_add", [=] { return pmlib_manager_mdo_child_add(mdo, mdo); }},
      {"pmlib_manager_mdo_from_json",
       [] { return pmlib_manager_mdo_from_json(R"({"context": "pmlib_ctx_track"})", &out_mdo); }},
      {"pmlib_manager_mdo_get_type", [=] { return pmlib_manager_mdo_get_type(mdo, &out_text); }},
      {"pmlib_manager_mdo_value_count",
       [=] { return pmlib_manager_mdo_value_count(mdo, "pmlib_val_ident", &out_number); }},
      {"pmlib_manager_mdo_value_get",
       [=] { return pmlib_manager_mdo_value_get(mdo, "pmlib_val_ident", 1, &out_text); }},
      {"pmlib_manager_mdo_child_count",
       [=] { return pmlib_manager_mdo_child_count(mdo, "pmlib_ctx_title", &out_number); }},
      {"pmlib_manager_mdo_child_get",
       [=] { return pmlib_manager_mdo_child_get(mdo, "pmlib_ctx_title", 1, &out_mdo); }},
      {"pmlib_manager_mdo_addref", [=] { return pmlib_manager_mdo_addref(mdo); }},
      {"pmlib_manager_mdo_release", [=] { return pmlib_manager_mdo_release(mdo); }},
      {"pmlib_manager_list_element_find",
       [] {
         return pmlib_manager_list_element_find("pmlib_list_type_genres", "Rock", &out_element);
       }},
      {"pmlib_manager_list_element_get",
       [] { return pmlib_manager_list_element_get("pmlib_list_type_genres", 1, &out_element); }},
      {"pmlib_manager_list_element_id",
       [=] { return pmlib_manager_list_element_id(element, &out_number); }},
      {"pmlib_manager_list_element_display",
       [=] { return pmlib_manager_list_element_display(element, &out_text); }},
      {"pmlib_manager_list_element_level",
       [=] { return pmlib_manager_list_element_level(element, &out_number); }},
      {"pmlib_manager_list_element_release",
       [=] { return pmlib_manager_list_element_release(element); }},
      {"pmlib_manager_interface_count",
       [] { return pmlib_manager_interface_count("_pmlib_vibemap_datasource", &out_number); }},
      {"pmlib_manager_interface_get",
       [] {
         return pmlib_manager_interface_get("_pmlib_vibemap_datasource", 0, &out_table, nullptr);
       }},
  };
}

// The thread's error information is that of the failure: the code as answer and raw code, the
// call's name and a message. A sentinel set beforehand must be gone.
void expect_recorded(pmlib_error_t code, const char* api) {
  const pmlib_error_info_t* info = pmlib_manager_error_info();
  EXPECT_EQ(info->error_code, code);
  // Both codes must agree: a call refused before initialisation has to leave
  // PMLIB_MANAGER_E_NOT_INITIALIZED in each of them.
  EXPECT_EQ(info->source_error_code, code);
  EXPECT_STREQ(info->error_api, api);
  // Needed before the text checks, because EXPECT_STRNE counts null as different from any string
  // and would let a missing message pass. The assertion leaves this helper only; the caller's loop
  // goes on.
  ASSERT_NE(info->error_description, nullptr);
  EXPECT_STRNE(info->error_description, "");
  EXPECT_STRNE(info->error_description, "sentinel");
}

TEST(HostCallsBeforeInitialise, EveryOneAnswersNotInitialisedAndRecordsIt) {
  for (const HostCallCase& c : every_host_call()) {
    SCOPED_TRACE(c.api);
    // Setting the record is expected to work with no manager running.
    ASSERT_EQ(pmlib_manager_error_info_set(1, 1, "sentinel", "sentinel"), 0u);
    // The handles passed are made up as well, so this answer also shows that the manager's state
    // is checked before the handle. Nothing is handed out, hence no release_outputs here.
    EXPECT_EQ(c.call(), PMLIB_MANAGER_E_NOT_INITIALIZED);
    expect_recorded(PMLIB_MANAGER_E_NOT_INITIALIZED, c.api);
  }
}

TEST_F(ErrorInfoTest, EveryFailedHostCallRecordsItsCodeNameAndAMessage) {
  // The calls on made-up handles fail; those that make something succeed.
  for (const HostCallCase& c : every_host_call()) {
    SCOPED_TRACE(c.api);
    ASSERT_EQ(pmlib_manager_error_info_set(1, 1, "sentinel", "sentinel"), 0u);
    const pmlib_error_t code = c.call();
    // The table does not say which calls succeed, so either outcome is accepted and the record has
    // to match it.
    if (code == 0) {
      EXPECT_STREQ(pmlib_manager_error_info()->error_api, "sentinel") << "success changes nothing";
    } else {
      expect_recorded(code, c.api);
    }
    // Comes after the record has been checked, because a release is a host call too and its own
    // failure would overwrite the record.
    release_outputs();
  }
  pmlib_user_handle_t user = nullptr;
  pmlib_list_element_handle_t element = nullptr;
  pmlib_mdo_handle_t mdo = nullptr;
  // Failures that leave none of the handles behind, and the messages given by the calls' bodies.
  const HostCallCase failing[] = {
      {"pmlib_manager_list_element_find",
       [&] {
         return pmlib_manager_list_element_find("pmlib_list_type_genres", "No Such", &element);
       }},
      {"pmlib_manager_user_create", [] { return pmlib_manager_user_create(nullptr); }},
      {"pmlib_manager_mdo_create", [&] { return pmlib_manager_mdo_create("", &mdo); }},
      {"pmlib_manager_mdo_from_json",
       [&] { return pmlib_manager_mdo_from_json("{\"values\":{}}", &mdo); }},
  };
  // The pmlib_manager_mdo_from_json case must stay last in the table: the check after the loop
  // reads the record it leaves, whose message has to mention the missing context key.
  for (const HostCallCase& c : failing) {
    SCOPED_TRACE(c.api);
    ASSERT_EQ(pmlib_manager_error_info_set(1, 1, "sentinel", "sentinel"), 0u);
    const pmlib_error_t code = c.call();
    // Stricter than the loop above: a notice is not zero either, but it would not count as a
    // failure here.
    EXPECT_TRUE(PMLIB_FAILED(code));
    expect_recorded(code, c.api);
  }
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(element, nullptr);
  EXPECT_EQ(mdo, nullptr);
  // The data-object parser's own message survives.
  EXPECT_NE(std::strstr(pmlib_manager_error_info()->error_description, "context"), nullptr);
}

}  // namespace
