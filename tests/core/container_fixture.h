// A fixture for tests of the core containers: the manager up over a counting host allocator, the
// core acquired and the container package started. At the end the package stops and no block of
// the host allocator may be left.
#ifndef PMLIB_TESTS_CORE_CONTAINER_FIXTURE_H_
#define PMLIB_TESTS_CORE_CONTAINER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/pmcore_datatypes.h"
#include "pmlib/manager.h"
#include "pmlib/services.h"
#include "support/host_support.h"

namespace pmtest {

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pmlib_manager_config_t config{};
    config.allocator = allocator_.allocator();
    ASSERT_EQ(pmlib_manager_initialize(&config, &manager_), 0u);
    ASSERT_EQ(pmlib_manager_core_acquire(manager_), 0u);
    ASSERT_EQ(pmcore_datatypes_initialize(), 0u);
  }

  void TearDown() override {
    allocator_.fail_after(-1);
    EXPECT_EQ(pmcore_datatypes_shutdown(), 0u);
    EXPECT_EQ(pmlib_manager_core_release(), 0u);
    EXPECT_EQ(pmlib_manager_shutdown(manager_), 0u);
    EXPECT_EQ(allocator_.live(), 0) << "blocks of the host allocator were not freed";
  }

  CountingAllocator& memory() { return allocator_; }
  pmlib_manager_handle_t manager() const { return manager_; }

 private:
  CountingAllocator allocator_;
  pmlib_manager_handle_t manager_ = nullptr;
};

// Records the values a release function was called with, in call order. Release functions are
// plain function pointers, so the log is a global that each test clears.
inline std::vector<uintptr_t>& released() {
  static std::vector<uintptr_t> values;
  return values;
}

}  // namespace pmtest

#endif  // PMLIB_TESTS_CORE_CONTAINER_FIXTURE_H_
