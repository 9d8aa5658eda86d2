// A fixture for tests of the core containers: the manager up over a counting host allocator, its
// core held and the container package started. Containers a test hands to keep() are deleted
// (and the delete checked) when it ends; then the package stops and no block may be left.
#ifndef PMLIB_TESTS_CORE_CONTAINER_FIXTURE_H_
#define PMLIB_TESTS_CORE_CONTAINER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/manager_core_fixture.h"
#include "core/pmcore_datatypes.h"

namespace pmtest {

// Records the values a release function was called with, in call order. Release functions are
// plain function pointers, so the log is a global that the fixture clears for each test.
inline std::vector<uintptr_t>& released() {
  static std::vector<uintptr_t> values;
  return values;
}

class ContainerTest : public ManagerCoreTest {
 protected:
  void SetUp() override {
    ManagerCoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(pmcore_datatypes_initialize(), 0u);
    released().clear();
  }

  void TearDown() override {
    memory().fail_after(-1);
    for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) (*it)();
    cleanups_.clear();
    EXPECT_EQ(pmcore_datatypes_shutdown(), 0u);
    ManagerCoreTest::TearDown();
  }

  // Deletes the container with `destroy` at the end of the test; answers the handle.
  template <typename Handle>
  Handle keep(Handle handle, pmlib_error_t (*destroy)(Handle)) {
    cleanups_.push_back([handle, destroy] { EXPECT_EQ(destroy(handle), 0u); });
    return handle;
  }

 private:
  std::vector<std::function<void()>> cleanups_;
};

}  // namespace pmtest

#endif  // PMLIB_TESTS_CORE_CONTAINER_FIXTURE_H_
