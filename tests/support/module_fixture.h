// Test fixtures with the manager, and the manager and the playlist module, up for one test over
// a counting host allocator. Header-only, so that it links against whichever build of the module
// the test uses (the static internal library or the shared one).
//
// At the end the module's shutdown must succeed: it refuses while any handle of the module is
// live, so a test that forgets to release a collection or a result set fails there. After the
// manager's last shutdown no block of the host allocator may be left.
//
//   class MyTest : public pmtest::ModuleTest {};
//   TEST_F(MyTest, Something) { ... pmlib_playlist_collection_create(...) ... }
//
// A test that needs another manager configuration overrides configure(). HostManagerTest starts
// only the manager, for tests of the module's own initialise and shutdown.
#ifndef PMLIB_TESTS_SUPPORT_MODULE_FIXTURE_H_
#define PMLIB_TESTS_SUPPORT_MODULE_FIXTURE_H_

#include <gtest/gtest.h>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/host_support.h"

namespace pmtest {

// The manager up for one test over a counting host allocator; the module is left to the test.
// After the manager's last shutdown no block of the host allocator may be left.
class HostManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { start_manager(); }
  void TearDown() override {
    if (manager_ != nullptr) shutdown_manager();
  }

  // Changes the manager's configuration before it starts (the allocator is already set).
  virtual void configure(pmlib_manager_config_t& /*config*/) {}

  void start_manager() {
    pmlib_manager_config_t config{};
    config.allocator = allocator_.allocator();
    configure(config);
    ASSERT_EQ(pmlib_manager_initialize(&config, &manager_), 0u);
  }
  // The manager's last shutdown; it also tears down a module still up (its shutdown callback).
  void shutdown_manager() {
    EXPECT_EQ(pmlib_manager_shutdown(manager_), 0u);
    manager_ = nullptr;
    EXPECT_EQ(allocator_.live(), 0) << "blocks of the host allocator were not freed";
  }

  pmlib_manager_handle_t manager() const { return manager_; }
  CountingAllocator& memory() { return allocator_; }

 private:
  CountingAllocator allocator_;
  pmlib_manager_handle_t manager_ = nullptr;
};

// The manager and the module up for one test. At the end the module's shutdown must succeed.
class ModuleTest : public HostManagerTest {
 protected:
  void SetUp() override {
    HostManagerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
    module_up_ = true;
  }
  void TearDown() override {
    if (module_up_) {
      EXPECT_EQ(pmlib_playlist_shutdown(), 0u) << "a handle of the module is still live";
    }
    module_up_ = false;
    HostManagerTest::TearDown();
  }

 private:
  bool module_up_ = false;
};

}  // namespace pmtest

#endif  // PMLIB_TESTS_SUPPORT_MODULE_FIXTURE_H_
