// The value vector: ordering with the value tie-break, inserts that break the order, hand-back on
// remove, release on clear, the walk, and the codes of its operations.
#include "core/pmcore_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/container_fixture.h"
#include "core/pmcore_stack.h"

namespace {

using pmtest::released;

// Values compare by their value divided by 10, so 21 and 25 compare equal.
int by_tens(uintptr_t a, uintptr_t b) {
  // Compares the quotients directly, as an unsigned difference is never negative. 21 and 25 both
  // give 2 and so compare equal, which leaves their order to the vector's own tie-break.
  uintptr_t x = a / 10;
  uintptr_t y = b / 10;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Values are plain numbers here, so releasing one only records it.
void release_value(uintptr_t value) { released().push_back(value); }

class VectorTest : public pmtest::ContainerTest {
 protected:
  // No release function is set by default; tests that watch releases pass release_value.
  pmcore_vector_t make(uint32_t flags, pmcore_vector_compare_fn compare = by_tens,
                       pmcore_vector_release_fn release = nullptr) {
    pmcore_vector_t v = nullptr;
    EXPECT_EQ(pmcore_vector_create(&v, flags, compare, release), 0u);
    return keep(v, pmcore_vector_delete);
  }

  // Reads through count and get, one value at a time, so each check also exercises these two
  // calls.
  static std::vector<uintptr_t> values(pmcore_vector_t v) {
    uint32_t count = 0;
    EXPECT_EQ(pmcore_vector_count(v, &count), 0u);
    std::vector<uintptr_t> out;
    for (uint32_t i = 0; i < count; ++i) {
      uintptr_t value = 0;
      EXPECT_EQ(pmcore_vector_get(v, i, &value), 0u);
      out.push_back(value);
    }
    return out;
  }
};

TEST_F(VectorTest, ValuesComparingEqualOrderByValue) {
  pmcore_vector_t v = make(PMCORE_FLAG_SORTED);
  // The tens are 2, 3, 2, 0, 2, 2, so the compare function alone leaves 25, 21, 29 and 23 tied.
  // The tie-break then arranges them as 21, 23, 25, 29.
  for (uintptr_t value : {25u, 31u, 21u, 5u, 29u, 23u}) {
    ASSERT_EQ(pmcore_vector_add(v, value), 0u);
  }
  EXPECT_EQ(values(v), (std::vector<uintptr_t>{5, 21, 23, 25, 29, 31}));

  // A sort gives the same order from any start.
  pmcore_vector_t unsorted = make(0);
  for (uintptr_t value : {29u, 31u, 21u, 5u, 25u, 23u}) {
    ASSERT_EQ(pmcore_vector_add(unsorted, value), 0u);
  }
  // The vector was created with by_tens but without the sorted flag, and having a compare function
  // does not by itself order the adds.
  EXPECT_EQ(values(unsorted), (std::vector<uintptr_t>{29, 31, 21, 5, 25, 23}));
  ASSERT_EQ(pmcore_vector_sort(unsorted, by_tens, false), 0u);
  EXPECT_EQ(values(unsorted), (std::vector<uintptr_t>{5, 21, 23, 25, 29, 31}));
}

// With the sorted flag and no compare function, the rule that normally settles ties decides the
// whole order.
TEST_F(VectorTest, SortedWithoutCompareOrdersByValueAlone) {
  pmcore_vector_t v = make(PMCORE_FLAG_SORTED, nullptr);
  for (uintptr_t value : {30u, 10u, 20u}) ASSERT_EQ(pmcore_vector_add(v, value), 0u);
  EXPECT_EQ(values(v), (std::vector<uintptr_t>{10, 20, 30}));
}

TEST_F(VectorTest, ZeroIsNeverAValue) {
  pmcore_vector_t v = make(0);
  // Zero is refused by both ways of putting a value in, and a refused call leaves the vector
  // empty.
  EXPECT_EQ(pmcore_vector_add(v, 0), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_vector_insert(v, 0, 0), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_TRUE(values(v).empty());
}

TEST_F(VectorTest, InsertPlacesBeforeTheIndexAndAppendsAtTheCount) {
  pmcore_vector_t v = make(0);
  ASSERT_EQ(pmcore_vector_insert(v, 0, 10), 0u);
  ASSERT_EQ(pmcore_vector_insert(v, 1, 30), 0u);
  // Goes in before the value now at index 1, turning 10, 30 into 10, 20, 30. The last insert, at
  // index 0, moves all three right.
  ASSERT_EQ(pmcore_vector_insert(v, 1, 20), 0u);
  ASSERT_EQ(pmcore_vector_insert(v, 0, 5), 0u);
  EXPECT_EQ(values(v), (std::vector<uintptr_t>{5, 10, 20, 30}));
  // Four values are held, so index 4 would append, while 5 would leave a hole and is refused.
  EXPECT_EQ(pmcore_vector_insert(v, 5, 40), PMCORE_DT_OUT_OF_RANGE);
}

// An insert that keeps the order keeps the sorted state (the next add still goes in order); one
// out of order with either neighbour forgets it (the next add is appended).
TEST_F(VectorTest, OutOfOrderInsertForgetsTheSortedState) {
  struct Case {
    const char* name;
    uint32_t index;
    uintptr_t value;
    bool still_sorted;
  };
  // Each insert goes into 10, 20, 22. Putting 21 at index 2 gives 20, 21, 22, where the tens tie
  // and the values ascend; at index 1 it stands before 20, so the tie-break finds it out of order.
  const std::vector<Case> cases = {
      {"in order", 1, 15, true},
      {"tie broken by value, in order", 2, 21, true},
      {"before its left neighbour", 2, 12, false},
      {"after its right neighbour", 0, 25, false},
      {"tie broken by value, out of order", 1, 21, false},
      {"appended in order", 3, 90, true},
      {"appended out of order", 3, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pmcore_vector_t v = make(PMCORE_FLAG_SORTED);
    for (uintptr_t value : {10u, 20u, 22u}) ASSERT_EQ(pmcore_vector_add(v, value), 0u);
    ASSERT_EQ(pmcore_vector_insert(v, c.index, c.value), 0u);
    // 3 sorts before everything in the cases that stay sorted, so it ends up first exactly when
    // the state was kept. After a forgotten state it is appended, and the first value is 10 or 25.
    ASSERT_EQ(pmcore_vector_add(v, 3), 0u);
    uintptr_t first = 0;
    ASSERT_EQ(pmcore_vector_get(v, 0, &first), 0u);
    EXPECT_EQ(first == 3, c.still_sorted);
  }
}

TEST_F(VectorTest, RemoveHandsTheValueBackWithoutReleasingIt) {
  pmcore_vector_t v = make(0, nullptr, release_value);
  for (uintptr_t value : {7u, 8u, 9u}) ASSERT_EQ(pmcore_vector_add(v, value), 0u);
  uintptr_t value = 0;
  ASSERT_EQ(pmcore_vector_remove(v, 1, &value), 0u);
  EXPECT_EQ(value, 8u);
  // The output pointer may be null, in which case the value is dropped. It is still not released,
  // so a caller who needs to dispose of a value has to ask for it.
  ASSERT_EQ(pmcore_vector_remove(v, 0, nullptr), 0u);
  EXPECT_TRUE(released().empty());
  EXPECT_EQ(values(v), (std::vector<uintptr_t>{9}));
  EXPECT_EQ(pmcore_vector_remove(v, 1, &value), PMCORE_DT_OUT_OF_RANGE);
}

TEST_F(VectorTest, ClearReleasesEachValueAndKeepsTheBlock) {
  // Created directly because the test deletes it at the end to see the remaining values released.
  pmcore_vector_t v = nullptr;
  ASSERT_EQ(pmcore_vector_create(&v, 0, nullptr, release_value), 0u);
  for (uintptr_t value : {3u, 1u, 2u}) ASSERT_EQ(pmcore_vector_add(v, value), 0u);
  ASSERT_EQ(pmcore_vector_clear(v), 0u);
  EXPECT_EQ(released(), (std::vector<uintptr_t>{3, 1, 2}));
  EXPECT_TRUE(values(v).empty());
  // Taken after the clear: eight adds without an allocation show that the block was kept rather
  // than freed and obtained again.
  int64_t before = memory().allocations();
  for (uintptr_t value = 1; value <= 8; ++value) ASSERT_EQ(pmcore_vector_add(v, value), 0u);
  EXPECT_EQ(memory().allocations(), before) << "the capacity of 8 stayed";
  released().clear();
  ASSERT_EQ(pmcore_vector_delete(v), 0u);
  EXPECT_EQ(released().size(), 8u);
}

TEST_F(VectorTest, WalkVisitsInOrderAndStopsOnZero) {
  pmcore_vector_t v = make(0);
  for (uintptr_t value : {4u, 5u, 6u}) ASSERT_EQ(pmcore_vector_add(v, value), 0u);
  struct Walk {
    std::vector<uintptr_t> seen;
    size_t stop_after;
  };
  // The lambda captures nothing, so it can be passed as a plain function pointer; its state
  // travels through the context argument. Returning 0 ends the walk.
  auto visit = [](void* context, uintptr_t value) {
    auto* walk = static_cast<Walk*>(context);
    walk->seen.push_back(value);
    return walk->seen.size() == walk->stop_after ? 0 : 1;
  };
  // A limit of 0 never matches, because at least one value has been recorded by the time it is
  // compared.
  Walk all{{}, 0};
  EXPECT_EQ(pmcore_vector_foreach(v, visit, &all), 0u);
  EXPECT_EQ(all.seen, (std::vector<uintptr_t>{4, 5, 6}));
  Walk two{{}, 2};
  // A walk cut short by the visitor answers its own code, so a caller can tell it from a complete
  // one. The value that stopped it, 5, has been visited; 6 has not.
  EXPECT_EQ(pmcore_vector_foreach(v, visit, &two), PMCORE_DT_ERR_WALK_STOPPED);
  EXPECT_EQ(two.seen, (std::vector<uintptr_t>{4, 5}));
  EXPECT_EQ(pmcore_vector_foreach(v, nullptr, nullptr), PMCORE_DT_ERR_ARGUMENT);
}

TEST_F(VectorTest, SortWithNoneForgetsTheCompare) {
  pmcore_vector_t v = make(PMCORE_FLAG_SORTED);
  for (uintptr_t value : {30u, 10u}) ASSERT_EQ(pmcore_vector_add(v, value), 0u);
  // Passing no compare function here does not order by value, unlike creating a sorted vector
  // without one. The values stay as they are and 20 is appended after 30, even though force is
  // set.
  ASSERT_EQ(pmcore_vector_sort(v, nullptr, true), 0u);
  ASSERT_EQ(pmcore_vector_add(v, 20), 0u);
  EXPECT_EQ(values(v), (std::vector<uintptr_t>{10, 30, 20}));
}

TEST_F(VectorTest, HoldsPointerSizedValues) {
  pmcore_vector_t v = make(PMCORE_FLAG_SORTED, nullptr);
  // One below the largest value of the type. A signed comparison would read it as -2 and put it
  // before 1, and storage narrower than a pointer would change the value.
  const uintptr_t high = ~static_cast<uintptr_t>(0) - 1;
  ASSERT_EQ(pmcore_vector_add(v, high), 0u);
  ASSERT_EQ(pmcore_vector_add(v, 1), 0u);
  EXPECT_EQ(values(v), (std::vector<uintptr_t>{1, high}));
}

TEST_F(VectorTest, ArgumentAndMarkerCodes) {
  uint32_t count = 5;
  uintptr_t value = 0;
  // As with the record vector, a null vector has a count of 0, but get and add refuse it.
  EXPECT_EQ(pmcore_vector_count(nullptr, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(pmcore_vector_delete(nullptr), 0u);
  EXPECT_EQ(pmcore_vector_get(nullptr, 0, &value), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_vector_add(nullptr, 1), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_vector_create(nullptr, 0, nullptr, nullptr), PMCORE_DT_ERR_ARGUMENT);
  pmcore_vector_t v = make(0);
  EXPECT_EQ(pmcore_vector_get(v, 0, nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_vector_get(v, 0, &value), PMCORE_DT_OUT_OF_RANGE);

  // A stack serves as the wrong kind of container. Delete, add and insert answer the bad-record
  // code, and the operations after them the bad-marker code.
  pmcore_stack_t other = nullptr;
  ASSERT_EQ(pmcore_stack_create(&other, 0, nullptr), 0u);
  auto wrong = reinterpret_cast<pmcore_vector_t>(other);
  EXPECT_EQ(pmcore_vector_delete(wrong), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_vector_add(wrong, 1), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_vector_insert(wrong, 0, 1), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_vector_get(wrong, 0, &value), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector_count(wrong, &count), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector_remove(wrong, 0, &value), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector_clear(wrong), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector_sort(wrong, nullptr, false), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector_foreach(
                wrong, [](void*, uintptr_t) { return 1; }, nullptr),
            PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stack_delete(other), 0u);
}

TEST_F(VectorTest, FailedGrowthLeavesTheVectorAsItWas) {
  pmcore_vector_t v = make(0);
  // Eight values fill the first block, so both calls below need to grow.
  for (uintptr_t value = 1; value <= 8; ++value) ASSERT_EQ(pmcore_vector_add(v, value), 0u);
  memory().fail_after(0);
  EXPECT_EQ(pmcore_vector_add(v, 9), PMCORE_DT_ERR_MEMORY);
  // An insert at the front has to move every value, so the unchanged list shows that nothing is
  // moved before the new room is obtained.
  EXPECT_EQ(pmcore_vector_insert(v, 0, 9), PMCORE_DT_ERR_MEMORY);
  memory().fail_after(-1);
  EXPECT_EQ(values(v), (std::vector<uintptr_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
