// The typed sort against the byte-wise core sort it copies: the same order of equal elements for
// whole sorts, and the same first k elements for partial sorts, exhaustively over small arrays
// with ties and at random over larger ones.
#include "core/pmcore_sort_typed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/pmcore_sort.h"

namespace {

// A key with many ties and a tag that tells equal keys apart, so the order of equals is checked.
struct Keyed {
  int32_t key;
  uint32_t tag;
};

int compare_keys(const Keyed& a, const Keyed& b) {
  return a.key > b.key ? -1 : (a.key < b.key ? 1 : 0);  // descending, as results rank scores
}

int compare_keys_bytes(const void* a, const void* b, void*) {
  return compare_keys(*static_cast<const Keyed*>(a), *static_cast<const Keyed*>(b));
}

std::vector<Keyed> reference_sort(std::vector<Keyed> values) {
  if (!values.empty()) {
    EXPECT_EQ(pmcore_sort(values.data(), static_cast<uint32_t>(values.size()), sizeof(Keyed),
                          compare_keys_bytes, nullptr),
              0u);
  }
  return values;
}

// Checks the typed sort for each of the given prefixes against the reference.
void check_prefixes(const std::vector<Keyed>& input, const std::vector<uint32_t>& prefixes) {
  const std::vector<Keyed> expected = reference_sort(input);
  const auto n = static_cast<uint32_t>(input.size());
  for (uint32_t wanted : prefixes) {
    std::vector<Keyed> got = input;
    pmcore::sort_typed(got.data(), n, compare_keys, wanted);
    const uint32_t check = wanted < n ? wanted : n;
    for (uint32_t i = 0; i < check; ++i) {
      if (got[i].tag != expected[i].tag) {
        ADD_FAILURE() << "n=" << n << " wanted=" << wanted << " differs at " << i;
        return;
      }
    }
  }
}

// The whole typed sort and every partial one.
void check_all_prefixes(const std::vector<Keyed>& input) {
  std::vector<uint32_t> prefixes;
  for (uint32_t wanted = 0; wanted <= input.size() + 1; ++wanted) prefixes.push_back(wanted);
  check_prefixes(input, prefixes);
}

TEST(PmcoreSortTyped, SameOrderAsCoreSortExhaustivelyForSmallArrays) {
  // Every array of up to 7 elements over keys 0..n-1: all shapes of ties the partitions meet.
  for (uint32_t n = 0; n <= 7; ++n) {
    uint64_t total = 1;
    for (uint32_t i = 0; i < n; ++i) total *= n;
    for (uint64_t code = 0; code < total; ++code) {
      std::vector<Keyed> input(n);
      uint64_t rest = code;
      for (uint32_t i = 0; i < n; ++i) {
        input[i] = Keyed{static_cast<int32_t>(rest % n), i};
        rest /= n;
      }
      check_all_prefixes(input);
      if (HasFailure()) return;
    }
  }
}

TEST(PmcoreSortTyped, SameOrderAsCoreSortForLargerArrays) {
  struct Shape {
    const char* name;
    uint32_t size;
    int32_t distinct;  // keys drawn from 0..distinct-1
  };
  // Partitions are scanned in blocks of up to 64 from both ends, narrower where they meet.
  const Shape shapes[] = {
      {"all equal", 300, 1},     {"two keys", 257, 2},  {"scores of RAND(10)", 500, 10},
      {"few ties", 400, 100000}, {"long run", 3000, 7}, {"sizes around the threshold", 9, 3},
      {"one block short", 129, 3}, {"two blocks", 130, 3}, {"two blocks and one", 131, 100000},
      {"three blocks", 194, 2},    {"blocks, few ties", 1000, 100000},
  };
  std::mt19937 random(20261224);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 6; ++round) {
      std::vector<Keyed> input(shape.size);
      for (uint32_t i = 0; i < shape.size; ++i) {
        input[i] = Keyed{static_cast<int32_t>(random() % static_cast<uint32_t>(shape.distinct)), i};
      }
      if (round == 4) {  // already in order, and reversed: the median steps swap equal keys
        std::vector<Keyed> sorted = reference_sort(input);
        input = sorted;
      } else if (round == 5) {
        std::vector<Keyed> sorted = reference_sort(input);
        input.assign(sorted.rbegin(), sorted.rend());
      }
      check_all_prefixes(input);
      if (HasFailure()) return;
    }
  }
}

// Large arrays, where most of the work is done block by block, at a few prefixes.
TEST(PmcoreSortTyped, SameOrderAsCoreSortForLargeArraysAtSomePrefixes) {
  std::mt19937 random(20270103);
  for (const int32_t distinct : {1, 2, 5, 64, 1000, 1 << 30}) {
    for (const uint32_t n : {4096u, 25318u, 100003u}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " distinct=" << distinct);
      std::vector<Keyed> input(n);
      for (uint32_t i = 0; i < n; ++i) {
        input[i] = Keyed{static_cast<int32_t>(random() % static_cast<uint32_t>(distinct)), i};
      }
      check_prefixes(input, {1, 25, 26, 200, n / 2, n - 1, n});
      if (HasFailure()) return;
    }
  }
}

}  // namespace

// With every key equal the positions alone decide the order: sort_equal_positions must name, for
// each leading position, the element the core sort leaves there. Every count to 300 with every
// prefix, then large counts with a few prefixes.
TEST(PmcoreSortTyped, EqualKeysGoWhereTheCoreSortPutsThem) {
  auto check = [](uint32_t n, const std::vector<uint32_t>& prefixes) {
    std::vector<Keyed> input(n);
    for (uint32_t i = 0; i < n; ++i) input[i] = Keyed{7, i};
    const std::vector<Keyed> expected = reference_sort(input);
    for (uint32_t wanted : prefixes) {
      std::vector<uint32_t> from(n + 2, UINT32_MAX);
      pmcore::sort_equal_positions(n, wanted, from.data());
      const uint32_t placed = wanted < n ? wanted : n;
      for (uint32_t q = 0; q < placed; ++q) {
        if (from[q] != expected[q].tag) {
          ADD_FAILURE() << "n=" << n << " wanted=" << wanted << " differs at " << q;
          return;
        }
      }
      // Nothing is written beyond the prefix.
      EXPECT_EQ(from[placed], UINT32_MAX) << "n=" << n << " wanted=" << wanted;
    }
  };
  for (uint32_t n = 0; n <= 300; ++n) {
    std::vector<uint32_t> prefixes;
    for (uint32_t wanted = 0; wanted <= n + 1; ++wanted) prefixes.push_back(wanted);
    check(n, prefixes);
  }
  for (uint32_t n : {1000u, 4097u, 65536u, 100003u}) check(n, {1, 25, 26, 999, n - 1, n});
}
