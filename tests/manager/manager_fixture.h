// A running manager for one test, with typed access to the service tables offered by name.
#ifndef PMLIB_TESTS_MANAGER_MANAGER_FIXTURE_H_
#define PMLIB_TESTS_MANAGER_MANAGER_FIXTURE_H_

#include <gtest/gtest.h>
#include <pmlib/manager.h>
#include <pmlib/services.h>

namespace pmtest {

// Starts the manager before each test, shuts it down afterwards and fetches its service tables as
// typed pointers. A derived fixture can change the start by overriding config(), which SetUp
// passes on.
inline constexpr uint32_t kFailureBit = 0x80000000u;
inline uint32_t low_bits(pmlib_error_t code) { return code & 0xFFFFu; }

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pmlib_manager_initialize(config(), &manager_), 0u); }
  void TearDown() override {
    // A test that has ended the session itself sets manager_ to null to skip this.
    if (manager_ != nullptr) {
      EXPECT_EQ(pmlib_manager_shutdown(manager_), 0u);
    }
  }
  virtual const pmlib_manager_config_t* config() { return nullptr; }

  template <typename Table>
  const Table* service(const char* name) {
    // The cast below is unchecked, so Table has to match the name.
    const void* table = nullptr;
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(manager_->get_interface(name, 0, 0, &table), 0u) << name;
    return static_cast<const Table*>(table);
  }
  const pmlib_handle_service_t* handles() {
    return service<pmlib_handle_service_t>(PMLIB_SERVICE_HANDLES);
  }
  const pmlib_mdo_service_t* mdos() { return service<pmlib_mdo_service_t>(PMLIB_SERVICE_MDO); }

  pmlib_manager_handle_t manager_ = nullptr;
};

}  // namespace pmtest

#endif  // PMLIB_TESTS_MANAGER_MANAGER_FIXTURE_H_
