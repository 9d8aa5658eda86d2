// The calling thread's last error information: the fallback setter, the error-info service and the
// host calls that record their failures.
#include <cstring>
#include <string>
#include <thread>

#include "manager_fixture.h"

namespace {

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
  std::memset(api, 'x', sizeof api - 1);
  std::memset(message, 'y', sizeof message - 1);
  const pmlib_error_info_t* info = pmlib_manager_error_info();
  EXPECT_EQ(info->error_code, 0x90890001u);
  EXPECT_EQ(info->source_error_code, 0x90310001u);
  EXPECT_STREQ(info->error_api, "pmlib_playlist_collection_create");
  EXPECT_STREQ(info->error_description, "collection_name is empty or null");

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
  pmlib_error_t fresh_code = 1;
  std::thread worker([&] {
    fresh = pmlib_manager_error_info();
    fresh_code = fresh->error_code;
    info_service()->set(0x90890600u, 2, "worker", "worker message");
    other_code = pmlib_manager_error_info()->error_code;
    other_api = pmlib_manager_error_info()->error_api;
  });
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
  ASSERT_EQ(info_service()->set_formatted(0x90890001u, 0, "api", nullptr), 0u);
  EXPECT_EQ(pmlib_manager_error_info()->error_description, nullptr);
}

TEST_F(ErrorInfoTest, FailedHostCallsRecordTheirCodeAndName) {
  int not_an_object = 0;
  const char* value = nullptr;
  pmlib_error_t code = pmlib_manager_mdo_value_get(
      reinterpret_cast<pmlib_mdo_handle_t>(&not_an_object), "pmlib_val_ident", 1, &value);
  EXPECT_EQ(code, PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(pmlib_manager_error_info()->error_code, code);
  EXPECT_STREQ(pmlib_manager_error_info()->error_api, "pmlib_manager_mdo_value_get");

  pmlib_mdo_handle_t mdo = nullptr;
  EXPECT_EQ(pmlib_manager_mdo_from_json("{\"values\":{}}", &mdo), PMLIB_MANAGER_E_BAD_DATA);
  EXPECT_STREQ(pmlib_manager_error_info()->error_api, "pmlib_manager_mdo_from_json");
  ASSERT_NE(pmlib_manager_error_info()->error_description, nullptr);
  EXPECT_NE(std::strstr(pmlib_manager_error_info()->error_description, "context"), nullptr);
}

}  // namespace
