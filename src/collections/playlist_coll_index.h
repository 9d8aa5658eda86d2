// Per-column look-up structures that evaluation keeps beside a collection's attribute columns:
// where each item's value entries start, found in constant time instead of by binary search, and
// (for selective fills) each distinct value with the items that hold it.
// They are derived from the column's contents alone, built on first use and dropped by every
// change of the column, so they never outlive what they describe.
//
// Hooks: every code path that changes a column's `values` (adds, removals, synchronisation,
// deserialisation, release) calls index_column_changed for that column, or
// index_collection_changed for all columns of a collection, while holding the collection's lock
// for writing. column_add_value, column_remove_item, column_sort and column_release already do.
#ifndef PMLIB_COLLECTIONS_PLAYLIST_COLL_INDEX_H_
#define PMLIB_COLLECTIONS_PLAYLIST_COLL_INDEX_H_

#include <cstdint>

#include "collections/playlist_collection.h"

namespace pmlib::collections {

// The item look-up of one column as it is now: value entries (ascending ident ids) and, per
// block of kIndexBlock ident ids, the position of the first entry whose ident id is at least the
// block's first id with, for each id of the block, where its entries end (counted from there), so
// that an item's entries are found without a search. A block of more entries than a byte counts
// keeps kIndexBlockOverflow and is searched. Immutable; valid while the caller holds the
// collection's lock (for reading).
struct ColumnPostings;
inline constexpr uint32_t kIndexBlockShift = 3;  // 8 ident ids per block: 1.5 bytes per item
inline constexpr uint32_t kIndexBlockIds = 1u << kIndexBlockShift;
inline constexpr uint8_t kIndexBlockOverflow = 0xff;
struct IndexBlock {
  uint32_t first;                // position of the block's first entry
  uint8_t ends[kIndexBlockIds];  // entries up to and including each id of the block
};
struct ColumnIndex {
  const ValueEntry* entries;
  uint32_t count;
  ColumnPostings* postings;  // made on first use by column_postings, freed with the index
  uint32_t block_count;
  IndexBlock blocks[1];  // block_count + 1, allocated with the record
};

// The inverted column: its distinct item values in ascending order and, for value i, the ident
// ids holding it at items[offsets[i]] .. items[offsets[i + 1] - 1], ascending. About 4 bytes per
// value entry. Where no item holds two values and it costs at most half a byte an entry, the
// postings also count each value's items per block of kPostingBlockIds ident ids:
// block_counts[v * (block_count + 1) + b] is the number of value v's items with an id below
// b * kPostingBlockIds, so that the passing items up to a block's start are a sum over the
// passing values, without a search. Immutable, like the index it belongs to. Only columns of
// number values have them (list elements, years, tempos: five attributes), which bounds what
// they add to 22.5 bytes an item; names and mood profiles are walked.
inline constexpr uint32_t kPostingBlockShift = 13;
inline constexpr uint32_t kPostingBlockIds = 1u << kPostingBlockShift;
struct ColumnPostings {
  uint32_t value_count;
  uint32_t largest_id;  // the largest ident id of the column (0 when empty)
  // 1 when no item holds two values: the items of distinct values are then disjoint.
  uint32_t one_value_per_item;
  const uint32_t* values;
  const uint32_t* offsets;  // value_count + 1
  const uint32_t* items;
  uint32_t block_count;          // blocks of ids up to largest_id; 0 without block counts
  const uint32_t* block_counts;  // value_count * (block_count + 1), or nullptr
};

// The look-up of column, built when it is missing. Safe for several readers at once (each may
// build; one build is kept). 0x90890002 when memory runs out (*out nullptr).
pmlib_error_t column_index(const AttributeColumn* column, const ColumnIndex** out);

// The postings of an index, built when missing (same sharing rules as column_index); nullptr for
// a column that holds text values. 0x90890002 when memory runs out (*out nullptr).
pmlib_error_t column_postings(const ColumnIndex* index, const ColumnPostings** out);

// The value entries of one item through the look-up: the first and their number (0 if none).
inline void index_item_entries(const ColumnIndex* index, uint32_t ident_id,
                               const ValueEntry** first_out, uint32_t* count_out) {
  const uint32_t block = ident_id >> kIndexBlockShift;
  if (block >= index->block_count) {
    *first_out = index->entries + index->count;
    *count_out = 0;
    return;
  }
  const IndexBlock& b = index->blocks[block];
  const uint32_t slot = ident_id & (kIndexBlockIds - 1);
  if (b.ends[kIndexBlockIds - 1] != kIndexBlockOverflow) {
    const uint32_t begin = slot == 0 ? 0 : b.ends[slot - 1];
    *first_out = index->entries + b.first + begin;
    *count_out = b.ends[slot] - begin;
    return;
  }
  uint32_t i = b.first;
  const ValueEntry* entries = index->entries;
  while (i < index->count && entries[i].ident_id < ident_id) ++i;
  uint32_t end = i;
  while (end < index->count && entries[end].ident_id == ident_id) ++end;
  *first_out = entries + i;
  *count_out = end - i;
}

// Asks the processor to fetch an item's block of the look-up, for a look-up a while later.
inline void index_prefetch_block(const ColumnIndex* index, uint32_t ident_id) {
  const uint32_t block = ident_id >> kIndexBlockShift;
  if (block < index->block_count) __builtin_prefetch(index->blocks + block);
}

// Asks the processor to fetch an item's entries, for a look-up a little later; reads its block,
// so that block should have been fetched before.
inline void index_prefetch_entries(const ColumnIndex* index, uint32_t ident_id) {
  const uint32_t block = ident_id >> kIndexBlockShift;
  if (block < index->block_count) __builtin_prefetch(index->entries + index->blocks[block].first);
}

// Hooks: drop what was derived from the column (all columns of the collection). Write lock.
void index_column_changed(AttributeColumn* column);
void index_collection_changed(Collection* record);

}  // namespace pmlib::collections

#endif  // PMLIB_COLLECTIONS_PLAYLIST_COLL_INDEX_H_
