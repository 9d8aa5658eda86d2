// A running manager with its list service for one test, and short ways to look elements up.
#ifndef PMLIB_TESTS_MANAGER_LIST_FIXTURE_H_
#define PMLIB_TESTS_MANAGER_LIST_FIXTURE_H_

#include <gtest/gtest.h>
#include <pmlib/manager.h>
#include <pmlib/services.h>

#include <cstdint>
#include <string>
#include <vector>

namespace listtest {

inline constexpr pmlib_error_t kNotFound = PMLIB_MANAGER_E_NOT_FOUND;
inline constexpr pmlib_error_t kBadHandle = PMLIB_MANAGER_E_BAD_HANDLE;
inline constexpr pmlib_error_t kBadData = 0x90310005u;  // a malformed list data file
inline constexpr pmlib_error_t kIo = 0x90310008u;       // a file that cannot be read

inline constexpr const char* kGenres = "pmlib_list_type_genres";
inline constexpr const char* kEras = "pmlib_list_type_eras";
inline constexpr const char* kTempos = "pmlib_list_type_tempos";
inline constexpr const char* kOrigins = "pmlib_list_type_origins";
inline constexpr const char* kArtistTypes = "pmlib_list_type_artist_types";
inline constexpr const char* kMoods = "pmlib_list_type_moods";

inline uint32_t low_bits(pmlib_error_t code) { return code & 0xFFFFu; }

// Starts the manager (with a list data file when one is named) and reaches the list service.
class ListServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pmlib_manager_config_t config{};
    config.list_data_path = list_data_path_.empty() ? nullptr : list_data_path_.c_str();
    ASSERT_EQ(pmlib_manager_initialize(&config, &manager_), 0u);
    const void* table = nullptr;
    ASSERT_EQ(manager_->get_interface(PMLIB_SERVICE_LISTS, 0, 0, &table), 0u);
    lists_ = static_cast<const pmlib_list_service_t*>(table);
    ASSERT_EQ(manager_->get_interface(PMLIB_SERVICE_HANDLES, 0, 0, &table), 0u);
    handles_ = static_cast<const pmlib_handle_service_t*>(table);
  }

  void TearDown() override {
    for (pmlib_list_handle_t handle : loaded_) {
      EXPECT_EQ(lists_->list_release(handle), 0u);
    }
    if (lists_ != nullptr) {
      EXPECT_EQ(lists_->release(lists_), 0u);
    }
    if (handles_ != nullptr) {
      EXPECT_EQ(handles_->release(handles_), 0u);
    }
    if (manager_ != nullptr) {
      EXPECT_EQ(pmlib_manager_shutdown(manager_), 0u);
    }
  }

  // The list of a type, released at the end of the test.
  pmlib_list_handle_t list(const char* type) {
    pmlib_list_handle_t handle = nullptr;
    EXPECT_EQ(lists_->list_load(type, "en", "US", "Latn", 0, 0, 0, &handle), 0u) << type;
    if (handle != nullptr) loaded_.push_back(handle);
    return handle;
  }

  // The id of the element with a display text; 0 when there is none.
  uint32_t id_of(const char* type, const char* display) {
    pmlib_list_element_handle_t element = nullptr;
    if (lists_->element_by_text(list(type), display, 0, &element) != 0) return 0;
    uint32_t id = 0;
    EXPECT_EQ(lists_->element_id(element, &id), 0u);
    EXPECT_EQ(lists_->element_release(element), 0u);
    return id;
  }

  // The display text of an element's ancestor at a level, or "" when the look-up fails.
  std::string display_at(const char* type, uint32_t id, uint32_t level) {
    pmlib_list_element_handle_t element = nullptr;
    if (lists_->element_by_id(list(type), id, level, &element) != 0) return "";
    const char* display = nullptr;
    EXPECT_EQ(lists_->element_display(element, &display), 0u);
    std::string text = display == nullptr ? "" : display;
    EXPECT_EQ(lists_->element_release(element), 0u);
    return text;
  }

  // The correlation of a with b through the row of a; -9999 when a has no row.
  int32_t correlate(pmlib_correlates_handle_t correlates, uint32_t a, uint32_t b) {
    pmlib_correlation_set_handle_t set = nullptr;
    if (lists_->correlates_set(correlates, a, &set) != 0) return -9999;
    int32_t value = -9999;
    EXPECT_EQ(lists_->correlation(set, b, &value), 0u);
    EXPECT_EQ(lists_->set_release(set), 0u);
    return value;
  }

  std::string list_data_path_;  // set before SetUp to start with a file of list data
  pmlib_manager_handle_t manager_ = nullptr;
  const pmlib_list_service_t* lists_ = nullptr;
  const pmlib_handle_service_t* handles_ = nullptr;

 private:
  std::vector<pmlib_list_handle_t> loaded_;
};

}  // namespace listtest

#endif  // PMLIB_TESTS_MANAGER_LIST_FIXTURE_H_
