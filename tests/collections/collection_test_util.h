// Readers of a collection's stored values through the collection record, for the internal
// collection tests.
#ifndef PMLIB_TESTS_COLLECTIONS_COLLECTION_TEST_UTIL_H_
#define PMLIB_TESTS_COLLECTIONS_COLLECTION_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/collection_fixture.h"
#include "collections/playlist_collection.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace colltest {

namespace c = pmlib::collections;

using CollectionTest = CollectionFixture;

// The values an item holds in one column, in stored order: numbers in decimal, texts as they are.
inline std::vector<std::string> item_values(pmlib_playlist_collection_handle_t handle,
                                            const char* attribute, const char* ident) {
  std::vector<std::string> values;
  const c::Collection* record = c::from_handle(handle);
  c::AttributeColumn* column = nullptr;
  if (c::find_attribute_column(record, attribute, &column) != 0) return {"<no column>"};
  uint32_t id = 0;
  if (pmcore_stringtable_find(record->idents, ident, &id) != 0) return {"<no ident>"};
  const c::ValueEntry* first = nullptr;
  uint32_t count = 0;
  c::column_item_entries(column, id, &first, &count);
  for (uint32_t i = 0; i < count; ++i) {
    if ((first[i].value & pmlib::attributes::kItemValueTextBit) != 0) {
      const char* text = nullptr;
      EXPECT_EQ(c::value_text(record, first[i].value, &text), 0u);
      values.emplace_back(text != nullptr ? text : "<null>");
    } else {
      values.push_back(std::to_string(first[i].value));
    }
  }
  return values;
}

// Every value entry of every column, as (column index, value, ident id) triples in stored order.
inline std::vector<std::vector<uint32_t>> all_entries(pmlib_playlist_collection_handle_t handle) {
  std::vector<std::vector<uint32_t>> out;
  const c::Collection* record = c::from_handle(handle);
  uint32_t columns = c::column_count(record);
  for (uint32_t i = 0; i < columns; ++i) {
    c::AttributeColumn* column = nullptr;
    EXPECT_EQ(c::column_at(record, i, &column), 0u);
    const c::ValueEntry* entries = nullptr;
    uint32_t count = 0;
    c::column_entries(column, &entries, &count);
    for (uint32_t k = 0; k < count; ++k) out.push_back({i, entries[k].value, entries[k].ident_id});
  }
  return out;
}

}  // namespace colltest

#endif  // PMLIB_TESTS_COLLECTIONS_COLLECTION_TEST_UTIL_H_
