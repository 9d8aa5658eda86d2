// A running manager over a counting host allocator, with its core acquired by handle, so that the
// core packages (which acquire the core without a handle) can start. After the manager's shutdown
// no block of the host allocator may be left.
#ifndef PMLIB_TESTS_CORE_MANAGER_CORE_FIXTURE_H_
#define PMLIB_TESTS_CORE_MANAGER_CORE_FIXTURE_H_

#include <gtest/gtest.h>

#include "pmlib/manager.h"
#include "pmlib/services.h"
#include "support/host_support.h"

namespace pmtest {

class ManagerCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pmlib_manager_config_t config{};
    config.allocator = allocator_.allocator();
    config.without_storage = 1;
    ASSERT_EQ(pmlib_manager_initialize(&config, &manager_), 0u);
    ASSERT_EQ(pmlib_manager_core_acquire(manager_), 0u);
  }

  void TearDown() override {
    if (manager_ == nullptr) return;
    allocator_.fail_after(-1);
    EXPECT_EQ(pmlib_manager_core_release(), 0u);
    EXPECT_EQ(pmlib_manager_shutdown(manager_), 0u);
    EXPECT_EQ(allocator_.live(), 0) << "blocks of the host allocator were not freed";
    manager_ = nullptr;
  }

  CountingAllocator& memory() { return allocator_; }
  pmlib_manager_handle_t manager() const { return manager_; }

 private:
  CountingAllocator allocator_;
  pmlib_manager_handle_t manager_ = nullptr;
};

}  // namespace pmtest

#endif  // PMLIB_TESTS_CORE_MANAGER_CORE_FIXTURE_H_
