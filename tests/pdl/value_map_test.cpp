// The evaluation's value map against a plain map: whatever mix of small numbers, large numbers
// and texts (few or very many) it is given, it finds exactly what it kept, also when memory runs
// out part way, and nothing after clear().
#include "pdl/playlist_pdl_value_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/manager_core_fixture.h"

namespace {

using ValueMapTest = pmtest::ManagerCoreTest;

constexpr uint32_t kText = 0x80000000u;

// Values of every kind the map keeps apart: small numbers (its direct table), numbers its direct
// table covers once a walk is expected, large numbers, texts by id (hashed at first, then in its
// text table once there are many) and text ids too large for that table.
uint32_t draw(std::mt19937& engine) {
  auto random = [&engine] { return static_cast<uint32_t>(engine()); };
  switch (random() % 6) {
    case 0: return random() % 1100;
    case 5: return 1000 + random() % 17000;
    case 1: return 1000 + random() % 5000000;
    case 2: return kText | (1 + random() % 300);
    case 3: return kText | (1 + random() % 400000);
    default: return kText | ((1u << 26) - 50 + random() % 100);
  }
}

void check_against(const pmlib::pdl::ValueMap& map,
                   const std::unordered_map<uint32_t, int32_t>& kept,
                   const std::vector<uint32_t>& asked) {
  for (uint32_t value : asked) {
    const int32_t* found = map.find(value);
    auto it = kept.find(value);
    if (it == kept.end()) {
      ASSERT_EQ(found, nullptr) << std::hex << value;
    } else {
      ASSERT_NE(found, nullptr) << std::hex << value;
      ASSERT_EQ(*found, it->second) << std::hex << value;
    }
  }
}

TEST_F(ValueMapTest, FindsExactlyWhatItKept) {
  for (int64_t budget : {int64_t{-1}, int64_t{0}, int64_t{3}, int64_t{40}}) {
    SCOPED_TRACE(budget);
    std::mt19937 random(static_cast<uint32_t>(budget + 17));
    pmlib::pdl::ValueMap map;
    std::unordered_map<uint32_t, int32_t> kept;
    std::vector<uint32_t> asked;
    memory().fail_after(budget);
    for (int i = 0; i < 60000; ++i) {
      // Walks announced part way: values hashed before then stay found. Room made ahead (also
      // past a full hash) keeps them too.
      if (i == 300 || i == 30000) map.reserve(2500);
      if (i == 20000) map.expect_lookups(5000);
      if (i == 40000) map.expect_lookups(1000000);
      const uint32_t value = draw(random);
      asked.push_back(value);
      if (map.find(value) != nullptr) continue;
      // Scores and group numbers, the lowest int32 included (never kept: it marks the unknown).
      const int32_t number =
          i % 997 == 0 ? INT32_MIN : static_cast<int32_t>(random() % 4001u) - 2000;
      if (map.put(value, number)) kept[value] = number;
    }
    memory().fail_after(-1);
    check_against(map, kept, asked);
    EXPECT_EQ(map.size(), kept.size());
    if (budget < 0) {
      EXPECT_GT(kept.size(), 4096u) << "the text table was reached";
    }
    map.clear();
    check_against(map, {}, asked);
    EXPECT_EQ(map.size(), 0u);
  }
}

}  // namespace
