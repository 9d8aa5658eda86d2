// The value stack: last in first out, release on pop without an output and on delete, the one
// spare node, and its codes.
#include "core/pmcore_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/container_fixture.h"
#include "core/pmcore_vector.h"

namespace {

using pmtest::released;

// Logs the value in call order, so a test can compare both which values were released and in what
// sequence.
void release_value(uintptr_t value) { released().push_back(value); }

class StackTest : public pmtest::ContainerTest {
 protected:
  void SetUp() override {
    pmtest::ContainerTest::SetUp();
    // The base SetUp has to run first. The stack gets release_value as its release function, and
    // keep() pairs the handle with its delete function. A test that deletes a stack itself doesn't
    // pass it to keep().
    ASSERT_EQ(pmcore_stack_create(&stack_, 0, release_value), 0u);
    keep(stack_, pmcore_stack_delete);
  }
  uint32_t count() {
    // Starts at 99 so that a call that reports success without writing the count isn't mistaken
    // for an empty stack.
    uint32_t n = 99;
    EXPECT_EQ(pmcore_stack_count(stack_, &n), 0u);
    return n;
  }
  pmcore_stack_t stack_ = nullptr;
};

TEST_F(StackTest, PopsInReverseOrderOfPush) {
  for (uintptr_t value : {1u, 2u, 3u}) ASSERT_EQ(pmcore_stack_push(stack_, value), 0u);
  EXPECT_EQ(count(), 3u);
  std::vector<uintptr_t> popped;
  uintptr_t value = 0;
  while (pmcore_stack_pop(stack_, &value) == 0) popped.push_back(value);
  EXPECT_EQ(popped, (std::vector<uintptr_t>{3, 2, 1}));
  // A pop with an output passes the value to the caller, so the release function must not see it
  // as well.
  EXPECT_TRUE(released().empty()) << "values handed back are not released";
  EXPECT_EQ(pmcore_stack_pop(stack_, &value), PMCORE_DT_NOT_FOUND);
  EXPECT_EQ(count(), 0u);
}

TEST_F(StackTest, PopWithoutOutputReleasesNonZeroValues) {
  ASSERT_EQ(pmcore_stack_push(stack_, 0), 0u);
  ASSERT_EQ(pmcore_stack_push(stack_, 42), 0u);
  // 42 is on top and goes first, then 0. Both pops succeed, but 0 isn't passed to the release
  // function, which leaves 42 alone in the log.
  ASSERT_EQ(pmcore_stack_pop(stack_, nullptr), 0u);
  ASSERT_EQ(pmcore_stack_pop(stack_, nullptr), 0u);
  EXPECT_EQ(released(), (std::vector<uintptr_t>{42}));
}

TEST_F(StackTest, DeleteReleasesWhatIsLeftTopFirst) {
  pmcore_stack_t stack = nullptr;
  ASSERT_EQ(pmcore_stack_create(&stack, PMCORE_FLAG_LOCKED, release_value), 0u);
  for (uintptr_t value : {5u, 0u, 6u, 7u}) ASSERT_EQ(pmcore_stack_push(stack, value), 0u);
  ASSERT_EQ(pmcore_stack_delete(stack), 0u);
  // From the top the stack holds 7, 6, 0, 5; the 0 is skipped without a release.
  EXPECT_EQ(released(), (std::vector<uintptr_t>{7, 6, 5}));
}

// One freed node is kept for the next push; a second freed node does not pile up.
TEST_F(StackTest, KeepsOneSpareNode) {
  ASSERT_EQ(pmcore_stack_push(stack_, 1), 0u);
  ASSERT_EQ(pmcore_stack_pop(stack_, nullptr), 0u);
  // Read after a first push and pop, so the spare node already exists and the loop needs no
  // allocation.
  int64_t before = memory().allocations();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(pmcore_stack_push(stack_, 9), 0u);
    ASSERT_EQ(pmcore_stack_pop(stack_, nullptr), 0u);
  }
  EXPECT_EQ(memory().allocations(), before) << "push/pop cycles reuse the spare node";

  int64_t live_with_one_spare = memory().live();
  for (uintptr_t value : {1u, 2u, 3u}) ASSERT_EQ(pmcore_stack_push(stack_, value), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pmcore_stack_pop(stack_, nullptr), 0u);
  // Of the three nodes freed by the pops, one may stay. Keeping more would leave the live figure
  // above the one taken with a single spare.
  EXPECT_EQ(memory().live(), live_with_one_spare);
}

TEST_F(StackTest, FailedPushLeavesTheStackAsItWas) {
  ASSERT_EQ(pmcore_stack_push(stack_, 1), 0u);
  // Nothing has been popped yet, so there is no spare node and the next push has to allocate. The
  // -1 below lifts the failure again.
  memory().fail_after(0);
  EXPECT_EQ(pmcore_stack_push(stack_, 2), PMCORE_DT_ERR_MEMORY);
  memory().fail_after(-1);
  EXPECT_EQ(count(), 1u);
  uintptr_t value = 0;
  ASSERT_EQ(pmcore_stack_pop(stack_, &value), 0u);
  EXPECT_EQ(value, 1u);
}

TEST_F(StackTest, ArgumentAndMarkerCodes) {
  uint32_t n = 0;
  EXPECT_EQ(pmcore_stack_count(nullptr, &n), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stack_count(stack_, nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stack_push(nullptr, 1), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stack_pop(nullptr, nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stack_delete(nullptr), 0u);
  EXPECT_EQ(pmcore_stack_create(nullptr, 0, nullptr), PMCORE_DT_ERR_ARGUMENT);

  // A live vector serves as the wrong handle: its memory is readable but doesn't belong to a
  // stack. The refused calls, delete included, must leave it intact, as its own delete still
  // succeeds at the end.
  pmcore_vector_t other = nullptr;
  ASSERT_EQ(pmcore_vector_create(&other, 0, nullptr, nullptr), 0u);
  auto wrong = reinterpret_cast<pmcore_stack_t>(other);
  EXPECT_EQ(pmcore_stack_push(wrong, 1), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_stack_pop(wrong, nullptr), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_stack_count(wrong, &n), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_stack_delete(wrong), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_vector_delete(other), 0u);
}

}  // namespace
