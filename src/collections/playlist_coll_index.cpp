// Building and dropping the per-column item look-ups of evaluation.
#include "collections/playlist_coll_index.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/pmcore_memory.h"

namespace pmlib::collections {

// Fast path returns the index already published on the column. Otherwise the build walks the
// entries once in ident order and publishes the result with a compare-and-swap. The entries must
// already be sorted by ident id, because the position only moves forward from block to block,
// apart from the rewind after an overflow.
pmlib_error_t column_index(const AttributeColumn* column, const ColumnIndex** out) {
  *out = nullptr;
  ColumnIndex* held = __atomic_load_n(&column->index, __ATOMIC_ACQUIRE);
  if (held != nullptr) {
    *out = held;
    return 0;
  }
  const ValueEntry* entries = nullptr;
  uint32_t count = 0;
  column_entries(column, &entries, &count);
  const uint32_t last_id = count == 0 ? 0 : entries[count - 1].ident_id;
  // Blocks cover ids 0 to the last one, gaps included: a last id of 20 gives (20 >> 3) + 1 = 3
  // blocks. An empty column still gets one block.
  const uint32_t block_count = (last_id >> kIndexBlockShift) + 1;
  // ColumnIndex already contains one block, so adding block_count more leaves room for the extra
  // closing block that the loop below also fills.
  auto* made = static_cast<ColumnIndex*>(
      pmcore::mem_alloc(sizeof(ColumnIndex) + sizeof(IndexBlock) * block_count));
  if (made == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  // Borrowed from the column, not copied, so the index must be dropped whenever the column's
  // values change.
  made->entries = entries;
  made->count = count;
  made->postings = nullptr;
  made->block_count = block_count;
  uint32_t position = 0;
  for (uint32_t block = 0; block <= block_count; ++block) {
    const uint64_t first_id = static_cast<uint64_t>(block) << kIndexBlockShift;
    while (position < count && entries[position].ident_id < first_id) ++position;
    IndexBlock& b = made->blocks[block];
    b.first = position;
    const uint32_t start = position;
    bool overflow = false;
    // Ends are cumulative within the block. Entries with ids 8, 8, 10 give block 1 the ends 2, 2,
    // 3, 3 and so on: id 8 has 2 entries, id 9 has 2 - 2 = 0, id 10 has 3 - 2 = 1.
    for (uint32_t slot = 0; slot < kIndexBlockIds; ++slot) {
      while (position < count && entries[position].ident_id <= first_id + slot) ++position;
      if (position - start >= kIndexBlockOverflow) overflow = true;
      b.ends[slot] = static_cast<uint8_t>(position - start);
    }
    // The cast above wraps counts over 255, so 300 would read as 44. Putting the marker in the
    // last slot makes index_item_entries ignore all the ends and scan from `first`.
    if (overflow) b.ends[kIndexBlockIds - 1] = kIndexBlockOverflow;
    // The next block starts where this one's entries end; an overflowing block rewinds to them.
    if (overflow) position = start;
  }
  // Readers share the column under its collection's read lock; the first build to land is kept.
  ColumnIndex* expected = nullptr;
  auto* slot = const_cast<ColumnIndex**>(&column->index);
  // On failure the exchange stores the winner's pointer in `expected`, so the losing build is
  // freed and every caller gets the same index.
  if (!__atomic_compare_exchange_n(slot, &expected, made, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    pmcore::mem_free(made);
    made = expected;
  }
  *out = made;
  return 0;
}

namespace {

// One stable pass of a radix sort by 16 bits of the value: from `from` into `to`.
void radix_pass(const ValueEntry* from, ValueEntry* to, uint32_t count, uint32_t shift,
                uint32_t* buckets) {
  std::memset(buckets, 0, sizeof(uint32_t) * 65537);
  // Counting one slot higher makes the running sum turn each bucket into its digit's first output
  // position. Digits 5, 2, 5 give starts of 0 for digit 2 and 1 for digit 5.
  for (uint32_t i = 0; i < count; ++i) ++buckets[((from[i].value >> shift) & 0xffffu) + 1];
  for (uint32_t b = 1; b <= 65536; ++b) buckets[b] += buckets[b - 1];
  for (uint32_t i = 0; i < count; ++i) to[buckets[(from[i].value >> shift) & 0xffffu]++] = from[i];
}

// Marks an index whose column holds texts, so that the scan for them is made once.
ColumnPostings g_no_postings = {};

}  // namespace

pmlib_error_t column_postings(const ColumnIndex* index, const ColumnPostings** out) {
  *out = nullptr;
  ColumnPostings* held = __atomic_load_n(&index->postings, __ATOMIC_ACQUIRE);
  if (held != nullptr) {
    *out = held == &g_no_postings ? nullptr : held;
    return 0;
  }
  const uint32_t count = index->count;
  for (uint32_t i = 0; i < count; ++i) {
    if ((index->entries[i].value & attributes::kItemValueTextBit) != 0) {
      // A single text value rules out postings for the whole column. The shared marker is
      // published instead, and the caller gets success with a null result.
      ColumnPostings* expected = nullptr;
      auto* slot = const_cast<ColumnPostings**>(&index->postings);
      (void)__atomic_compare_exchange_n(slot, &expected, &g_no_postings, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE);
      return 0;
    }
  }
  // The entries ordered by value, keeping ident order within a value (the sort is stable and the
  // column is in ident order).
  pmcore::MemPtr<ValueEntry> sorted(
      static_cast<ValueEntry*>(pmcore::mem_alloc(sizeof(ValueEntry) * (count + 1))));
  pmcore::MemPtr<ValueEntry> spare(
      static_cast<ValueEntry*>(pmcore::mem_alloc(sizeof(ValueEntry) * (count + 1))));
  pmcore::MemPtr<uint32_t> buckets(
      static_cast<uint32_t*>(pmcore::mem_alloc(sizeof(uint32_t) * 65537)));
  if (sorted == nullptr || spare == nullptr || buckets == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  // The low half goes first and the high half second; stability of the second pass keeps the
  // low-half order among equal high halves.
  radix_pass(index->entries, spare.get(), count, 0, buckets.get());
  radix_pass(spare.get(), sorted.get(), count, 16, buckets.get());
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i == 0 || sorted.get()[i].value != sorted.get()[i - 1].value) ++distinct;
  }
  // The column is in ident order: an item's values stand side by side.
  bool one_value_per_item = true;
  for (uint32_t i = 1; i < count; ++i) {
    if (index->entries[i].ident_id == index->entries[i - 1].ident_id) one_value_per_item = false;
  }
  const uint32_t largest_id = count == 0 ? 0 : index->entries[count - 1].ident_id;
  const uint32_t blocks = (largest_id >> kPostingBlockShift) + 1;
  const uint64_t block_cells = uint64_t{distinct} * (blocks + 1);
  // The row cells may take at most half a byte per entry. With 3 distinct values and a largest id
  // of 20000 there are 3 blocks and 3 * 4 = 12 cells, so at least 96 entries are needed.
  const bool counted =
      one_value_per_item && count != 0 && block_cells * sizeof(uint32_t) * 2 <= count;
  // One block: the record, then values, offsets, items and the block counts (at most an eighth
  // as many as the items).
  const size_t cells = counted ? static_cast<size_t>(block_cells) : 0;
  const size_t bytes =
      sizeof(ColumnPostings) + sizeof(uint32_t) * (2 * size_t{distinct} + 1 + count + cells);
  auto* made = static_cast<ColumnPostings*>(pmcore::mem_alloc(bytes));
  if (made == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  auto* values = reinterpret_cast<uint32_t*>(made + 1);
  uint32_t* offsets = values + distinct;
  uint32_t* items = offsets + distinct + 1;
  uint32_t* block_counts = counted ? items + count : nullptr;
  uint32_t d = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ValueEntry& entry = sorted.get()[i];
    if (i == 0 || entry.value != sorted.get()[i - 1].value) {
      values[d] = entry.value;
      offsets[d] = i;
      ++d;
    }
    items[i] = entry.ident_id;
  }
  // The closing offset lets the last value's range end at offsets[v + 1] like the others.
  offsets[distinct] = count;
  if (counted) {
    for (uint32_t v = 0; v < distinct; ++v) {
      uint32_t* row = block_counts + size_t{v} * (blocks + 1);
      uint32_t at = offsets[v];
      // Each row has blocks + 1 cells: the first is 0 and the last is the value's full item count,
      // since the largest id lies below the final boundary.
      for (uint32_t b = 0; b <= blocks; ++b) {
        const uint64_t start = uint64_t{b} << kPostingBlockShift;
        while (at < offsets[v + 1] && items[at] < start) ++at;
        row[b] = at - offsets[v];
      }
    }
  }
  made->value_count = distinct;
  made->largest_id = largest_id;
  made->one_value_per_item = one_value_per_item ? 1 : 0;
  made->values = values;
  made->offsets = offsets;
  made->items = items;
  made->block_count = counted ? blocks : 0;
  made->block_counts = block_counts;
  ColumnPostings* expected = nullptr;
  auto* slot = const_cast<ColumnPostings**>(&index->postings);
  if (!__atomic_compare_exchange_n(slot, &expected, made, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    pmcore::mem_free(made);
    made = expected;
  }
  *out = made;
  return 0;
}

void index_column_changed(AttributeColumn* column) {
  if (column == nullptr) return;
  ColumnIndex* held = __atomic_exchange_n(&column->index, nullptr, __ATOMIC_ACQ_REL);
  // The marker is a static object shared by all text columns, so it must not reach mem_free. Other
  // postings are one allocation, and freeing the record releases their arrays too.
  if (held != nullptr && held->postings != &g_no_postings) pmcore::mem_free(held->postings);
  pmcore::mem_free(held);
}

void index_collection_changed(Collection* record) {
  if (record == nullptr) return;
  const uint32_t columns = column_count(record);
  for (uint32_t i = 0; i < columns; ++i) {
    AttributeColumn* column = nullptr;
    // A column that cannot be fetched is skipped and the rest are still handled.
    if (column_at(record, i, &column) == 0) index_column_changed(column);
  }
}

}  // namespace pmlib::collections
