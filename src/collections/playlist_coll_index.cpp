// Building and dropping the per-column item look-ups of evaluation.
#include "collections/playlist_coll_index.h"

#include <cstdint>

#include "core/pmcore_memory.h"

namespace pmlib::collections {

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
  const uint32_t block_count = (last_id >> kIndexBlockShift) + 1;
  auto* made = static_cast<ColumnIndex*>(
      pmcore::mem_alloc(sizeof(ColumnIndex) + sizeof(uint32_t) * block_count));
  if (made == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  made->entries = entries;
  made->count = count;
  made->block_count = block_count;
  uint32_t position = 0;
  for (uint32_t block = 0; block <= block_count; ++block) {
    const uint64_t first_id = static_cast<uint64_t>(block) << kIndexBlockShift;
    while (position < count && entries[position].ident_id < first_id) ++position;
    made->blocks[block] = position;
  }
  // Readers share the column under its collection's read lock; the first build to land is kept.
  ColumnIndex* expected = nullptr;
  auto* slot = const_cast<ColumnIndex**>(&column->index);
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
  pmcore::mem_free(held);
}

void index_collection_changed(Collection* record) {
  if (record == nullptr) return;
  const uint32_t columns = column_count(record);
  for (uint32_t i = 0; i < columns; ++i) {
    AttributeColumn* column = nullptr;
    if (column_at(record, i, &column) == 0) index_column_changed(column);
  }
}

}  // namespace pmlib::collections
