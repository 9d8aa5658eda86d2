// The sort routine: ascending results over many shapes of input, the exact order it leaves equal
// elements in (callers see it), its argument codes, and the vectors' refusal to claim an order
// when no scratch room could be had.
#include "core/pmcore_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/container_fixture.h"
#include "core/pmcore_vector2.h"

namespace {

int compare_ints(const void* a, const void* b, void*) {
  int x = *static_cast<const int*>(a);
  int y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

struct Tagged {
  int key;
  char tag;
};

int compare_keys(const void* a, const void* b, void*) {
  int x = static_cast<const Tagged*>(a)->key;
  int y = static_cast<const Tagged*>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::vector<int> shuffled(int n, uint32_t seed, int modulo) {
  std::mt19937 random(seed);
  std::vector<int> values(static_cast<size_t>(n));
  for (int& v : values) v = static_cast<int>(random() % static_cast<uint32_t>(modulo));
  return values;
}

TEST(PmcoreSort, OrdersEveryShapeOfInput) {
  struct Case {
    const char* name;
    std::vector<int> values;
  };
  std::vector<int> descending(300);
  for (int i = 0; i < 300; ++i) descending[static_cast<size_t>(i)] = 300 - i;
  std::vector<int> ascending(300);
  for (int i = 0; i < 300; ++i) ascending[static_cast<size_t>(i)] = i;
  std::vector<int> organ;  // up then down: a classic bad case for simple pivots
  for (int i = 0; i < 150; ++i) organ.push_back(i);
  for (int i = 150; i > 0; --i) organ.push_back(i);
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one", {7}},
      {"two reversed", {2, 1}},
      {"four", {3, 1, 4, 1}},
      {"five (first to partition)", {5, 4, 3, 2, 1}},
      {"six", {1, 6, 2, 5, 3, 4}},
      {"all equal", std::vector<int>(50, 9)},
      {"ascending", ascending},
      {"descending", descending},
      {"organ pipe", organ},
      {"many duplicates", shuffled(2000, 1, 5)},
      {"random", shuffled(5000, 2, 1000000)},
      {"negative and positive", {0, -5, 3, -1, 8, -9, 2, 2, -5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> values = c.values;
    std::vector<int> expected = c.values;
    std::sort(expected.begin(), expected.end());
    int placeholder = 0;  // an empty vector may have no data address; the sort needs a base
    ASSERT_EQ(pmcore_sort(values.empty() ? &placeholder : values.data(),
                          static_cast<uint32_t>(values.size()), sizeof(int), compare_ints, nullptr),
              0u);
    EXPECT_EQ(values, expected);
  }
}

// The order of equal elements is part of what callers observe (result sets with equal scores):
// these are the orders the partition and insertion steps produce.
TEST(PmcoreSort, LeavesEqualElementsInTheAlgorithmsOrder) {
  struct Case {
    std::vector<int> keys;
    std::string expected_tags;  // tags are 'a', 'b', ... in input order
  };
  const std::vector<Case> cases = {
      {{1, 0, 1, 0}, "bdac"},
      {{1, 1, 0, 1, 1}, "cdabe"},
      {{2, 1, 2, 1, 2, 1}, "fbdeac"},
      {{3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}, "kehbiflcgjda"},
  };
  for (const Case& c : cases) {
    std::vector<Tagged> records;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      records.push_back(Tagged{c.keys[i], static_cast<char>('a' + i)});
    }
    SCOPED_TRACE(c.expected_tags);
    ASSERT_EQ(pmcore_sort(records.data(), static_cast<uint32_t>(records.size()), sizeof(Tagged),
                          compare_keys, nullptr),
              0u);
    std::string tags;
    for (const Tagged& r : records) tags += r.tag;
    EXPECT_EQ(tags, c.expected_tags);
  }
}

TEST(PmcoreSort, HandsTheContextToCompare) {
  struct Counter {
    int calls = 0;
  } counter;
  auto counting = [](const void* a, const void* b, void* context) {
    ++static_cast<Counter*>(context)->calls;
    return compare_ints(a, b, nullptr);
  };
  std::vector<int> values = shuffled(40, 3, 100);
  ASSERT_EQ(pmcore_sort(values.data(), 40, sizeof(int), counting, &counter), 0u);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_GT(counter.calls, 0);
}

TEST(PmcoreSort, AnswersItsArgumentCode) {
  int values[3] = {3, 2, 1};
  EXPECT_EQ(pmcore_sort(nullptr, 3, sizeof(int), compare_ints, nullptr), PMCORE_SORT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_sort(values, 3, sizeof(int), nullptr, nullptr), PMCORE_SORT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_sort(values, 0, sizeof(int), compare_ints, nullptr), 0u);
  EXPECT_EQ(values[0], 3);  // a count of 0 touches nothing
}

// A comparator that is not a consistent order must not make the sort read outside the array
// (the address sanitizer build checks the reads).
TEST(PmcoreSort, StaysInsideTheArrayWithAnInconsistentCompare) {
  auto erratic = [](const void* a, const void* b, void*) {
    uintptr_t x = reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b);
    return static_cast<int>((x >> 2) % 3) - 1;
  };
  for (uint32_t n : {5u, 9u, 64u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<int> values = shuffled(static_cast<int>(n), n, 50);
    std::vector<int> before = values;
    ASSERT_EQ(pmcore_sort(values.data(), n, sizeof(int), erratic, nullptr), 0u);
    std::sort(values.begin(), values.end());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(values, before) << "the sort must only permute the elements";
  }
}

class SortScratchTest : public pmtest::ContainerTest {};

struct Big {
  int key;
  unsigned char filler[124];
};

int compare_big(const void* a, const void* b) {
  int x = static_cast<const Big*>(a)->key;
  int y = static_cast<const Big*>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compare_big3(const void* a, const void* b, void*) { return compare_big(a, b); }

// Elements too large for the fixed scratch room need memory: without it pmcore_sort still
// succeeds (leaving the array), but a vector must not enter its sorted state on unsorted records.
TEST_F(SortScratchTest, NoScratchRoomLeavesTheArrayAndTheVectorUnsorted) {
  std::vector<Big> array(6);
  for (int i = 0; i < 6; ++i) array[static_cast<size_t>(i)].key = 6 - i;
  memory().fail_after(0);
  EXPECT_EQ(pmcore_sort(array.data(), 6, sizeof(Big), compare_big3, nullptr), 0u);
  memory().fail_after(-1);
  EXPECT_EQ(array[0].key, 6);

  pmcore_vector2_t vector = nullptr;
  ASSERT_EQ(pmcore_vector2_create(&vector, sizeof(Big), 0, nullptr, nullptr), 0u);
  for (int key : {3, 1, 2}) {
    Big record{};
    record.key = key;
    ASSERT_EQ(pmcore_vector2_add(vector, &record, sizeof(Big), nullptr), 0u);
  }
  memory().fail_after(0);
  EXPECT_EQ(pmcore_vector2_sort(vector, compare_big, false), PMCORE_DT_ERR_MEMORY);
  memory().fail_after(-1);
  Big key{};
  key.key = 1;
  uint32_t index = 99;
  // Still unsorted, so find scans and sees the record where it is.
  ASSERT_EQ(pmcore_vector2_find(vector, &key, &index), 0u);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(pmcore_vector2_sort(vector, compare_big, false), 0u);
  ASSERT_EQ(pmcore_vector2_find(vector, &key, &index), 0u);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(pmcore_vector2_delete(vector), 0u);
}

}  // namespace
