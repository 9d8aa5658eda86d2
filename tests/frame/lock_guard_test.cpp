// The scoped holds of a reader/writer lock release exactly what they took.
#include <gtest/gtest.h>

#include "core/pmcore_thread.h"
#include "frame/playlist_lock_guard.h"
#include "support/module_fixture.h"

namespace {

using pmlib::frame::ReadGuard;
using pmlib::frame::WriteGuard;

class LockGuardTest : public pmtest::ModuleTest {
 protected:
  void SetUp() override {
    pmtest::ModuleTest::SetUp();
    ASSERT_EQ(pmcore_rwlock_create(&lock_), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(pmcore_rwlock_delete(lock_), 0u);
    pmtest::ModuleTest::TearDown();
  }
  // An unlock of a lock nobody holds is refused, so this tells whether a hold was left behind.
  bool lock_is_free() { return pmcore_rwlock_unlock(lock_) == PMCORE_THREAD_ERR_ARGUMENT; }

  pmcore_rwlock_t lock_ = nullptr;
};

TEST_F(LockGuardTest, NestedReadersLeaveTheLockFree) {
  {
    ReadGuard outer(lock_);
    ASSERT_TRUE(outer.ok());
    {
      ReadGuard inner(lock_);
      ASSERT_TRUE(inner.ok());
    }
  }
  EXPECT_TRUE(lock_is_free());
}

TEST_F(LockGuardTest, EarlyUnlockIsNotRepeated) {
  {
    WriteGuard writer(lock_);
    ASSERT_TRUE(writer.ok());
    writer.unlock();
    // A reader taken after the early unlock is the only hold left when the guard goes.
    ASSERT_EQ(pmcore_rwlock_read_lock(lock_), 0u);
  }
  EXPECT_FALSE(lock_is_free()) << "the guard released the reader's hold as well";
  EXPECT_TRUE(lock_is_free());
}

TEST_F(LockGuardTest, MissingLockHoldsNothing) {
  ReadGuard reader(nullptr);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.result(), PMCORE_THREAD_ERR_ARGUMENT);
  WriteGuard writer(nullptr);
  EXPECT_FALSE(writer.ok());
  EXPECT_EQ(writer.result(), PMCORE_THREAD_ERR_ARGUMENT);
}

}  // namespace
