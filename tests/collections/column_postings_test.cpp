// The postings of a number column: each value's items, whether any item holds two values, and
// the per-block counts of each value's items that are kept where they cost little.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "collection_test_util.h"
#include "collections/playlist_coll_index.h"
#include "collections/playlist_collection.h"

namespace colltest {
namespace {

class PostingsTest : public CollectionTest {
 protected:
  // Items with ident ids 1 .. ids exist; each (ident id, value) pair is added to the tempo
  // column.
  const c::ColumnPostings* postings(uint32_t ids,
                                    const std::vector<std::pair<uint32_t, uint32_t>>& values) {
    record_ = c::from_handle(create("postings"));
    for (uint32_t id = 1; id <= ids; ++id) {
      uint32_t made = 0;
      EXPECT_EQ(pmcore_stringtable_add(record_->idents, ("t" + std::to_string(id)).c_str(), &made),
                0u);
      EXPECT_EQ(made, id);
    }
    c::AttributeColumn* column = nullptr;
    EXPECT_EQ(c::find_attribute_column(record_, "PM_Tempo", &column), 0u);
    for (const auto& [id, value] : values) EXPECT_EQ(c::column_add_value(column, id, value), 0u);
    const c::ColumnIndex* index = nullptr;
    const c::ColumnPostings* out = nullptr;
    EXPECT_EQ(c::column_index(column, &index), 0u);
    EXPECT_EQ(c::column_postings(index, &out), 0u);
    return out;
  }

  c::Collection* record_ = nullptr;
};

// Every block count is the number of the value's items below the block's start, ids at a
// block's first id and just before it included.
TEST_F(PostingsTest, BlockCountsCountEachValuesItemsBelowEachBlock) {
  const uint32_t ids = 3 * c::kPostingBlockIds + 100;
  std::vector<std::pair<uint32_t, uint32_t>> values;
  for (uint32_t id = 1; id <= ids; ++id) {
    // Seven tempos, one per item; the ids around each block's start hold the same one.
    const uint32_t near_start = id % c::kPostingBlockIds;
    values.emplace_back(id, near_start <= 1 || near_start == c::kPostingBlockIds - 1
                                ? 90
                                : 60 + (id * 7919 % 7) * 10);
  }
  const c::ColumnPostings* made = postings(ids, values);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->one_value_per_item, 1u);
  ASSERT_NE(made->block_counts, nullptr);
  ASSERT_EQ(made->block_count, (made->largest_id >> c::kPostingBlockShift) + 1);
  std::map<uint32_t, std::vector<uint32_t>> items_of;
  for (const auto& [id, value] : values) items_of[value].push_back(id);
  ASSERT_EQ(made->value_count, items_of.size());
  for (uint32_t v = 0; v < made->value_count; ++v) {
    const std::vector<uint32_t>& items = items_of[made->values[v]];
    for (uint32_t b = 0; b <= made->block_count; ++b) {
      const auto below =
          static_cast<uint32_t>(std::count_if(items.begin(), items.end(), [&](uint32_t id) {
            return id < uint64_t{b} * c::kPostingBlockIds;
          }));
      ASSERT_EQ(made->block_counts[v * (made->block_count + 1) + b], below)
          << "value " << made->values[v] << " block " << b;
    }
  }
}

// Block counts only where no item holds two values and they cost at most half a byte an entry:
// over 2 * 8192 ids (three blocks, four counts a value), up to 512 values.
TEST_F(PostingsTest, BlockCountsOnlyWhereNoItemHoldsTwoValuesAndValuesAreFew) {
  struct Case {
    const char* name;
    bool two_values;
    uint32_t distinct;  // 0: a value per item
    bool counted;
  };
  const Case cases[] = {
      {"seven values", false, 7, true},      {"one item with two values", true, 7, false},
      {"500 values", false, 500, true},      {"600 values", false, 600, false},
      {"a value per item", false, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::pair<uint32_t, uint32_t>> values;
    const uint32_t ids = 2 * c::kPostingBlockIds;
    for (uint32_t id = 1; id <= ids; ++id) {
      values.emplace_back(id, k.distinct == 0 ? id : 60 + id % k.distinct);
    }
    if (k.two_values) values.emplace_back(5, 100000);
    const c::ColumnPostings* made = postings(ids, values);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->largest_id, ids);
    EXPECT_EQ(made->one_value_per_item, k.two_values ? 0u : 1u);
    EXPECT_EQ(made->block_counts != nullptr, k.counted);
    EXPECT_EQ(made->block_count, k.counted ? 3u : 0u);
  }
}

}  // namespace
}  // namespace colltest
