// Result sets: making, filling, ordering and registering the record behind a results handle.
#include "pdl/playlist_pdl_results.h"

#include <cstdint>

#include "core/pmcore_memory.h"
#include "frame/playlist_module_state.h"
#include "pmlib/playlist.h"

namespace pmlib::pdl {
namespace {

using collections::Collection;

// Element release of `entries`: every entry owns one reference on its collection.
void release_entry(void* record) {
  auto* entry = static_cast<ResultEntry*>(record);
  if (entry->collection != nullptr) (void)collections::release_reference(entry->collection);
}

// Appends a copy of entry, taking the reference the copy owns first so that a failed append
// leaves the count of references as it was.
pmlib_error_t append_entry(ResultSet* results, const ResultEntry& entry) {
  pmlib_error_t result = collections::add_reference(entry.collection);
  if (result != 0) return result;
  result = pmcore_vector2_add(results->entries, &entry, sizeof(ResultEntry), nullptr);
  if (result != 0) (void)collections::release_reference(entry.collection);
  return result;
}

int compare_for_deduplication(const void* a, const void* b) {
  const auto* x = static_cast<const ResultEntry*>(a);
  const auto* y = static_cast<const ResultEntry*>(b);
  if (x->ident_id != y->ident_id) return x->ident_id > y->ident_id ? -1 : 1;
  // Any fixed order of collections will do; addresses, highest first.
  auto cx = reinterpret_cast<uintptr_t>(x->collection);
  auto cy = reinterpret_cast<uintptr_t>(y->collection);
  if (cx != cy) return cx > cy ? -1 : 1;
  return 0;
}

int compare_by_score(const void* a, const void* b) {
  int32_t x = static_cast<const ResultEntry*>(a)->score;
  int32_t y = static_cast<const ResultEntry*>(b)->score;
  if (x == y) return 0;
  return x > y ? -1 : 1;
}

void swap_entries(ResultEntry* a, ResultEntry* b) {
  ResultEntry held = *a;
  *a = *b;
  *b = held;
}

}  // namespace

pmlib_error_t results_create(Collection* collection, ResultSet** out) {
  if (collection == nullptr || out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  auto* results = static_cast<ResultSet*>(pmcore::mem_alloc_zeroed(1, sizeof(ResultSet)));
  if (results == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  results->tag = kResultsMagic;
  pmlib_error_t result = collections::add_reference(collection);
  if (result != 0) {
    pmcore::mem_free(results);
    return result;
  }
  results->collection = collection;
  result = pmcore_vector2_create(&results->entries, sizeof(ResultEntry), 0, nullptr, release_entry);
  if (result != 0) {
    results_destroy(results);
    return result;
  }
  *out = results;
  return 0;
}

void results_destroy(ResultSet* results) {
  if (results == nullptr) return;
  // Entries first: they may hold the last references of joined members, the set's own reference
  // keeps the statement's collection (which joined them) alive until the end.
  if (results->ident_copies != nullptr) {
    const uint32_t count = results_count(results);
    for (uint32_t i = 0; i < count; ++i) pmcore::mem_free(results->ident_copies[i]);
    pmcore::mem_free(results->ident_copies);
    results->ident_copies = nullptr;
  }
  (void)pmcore_vector2_delete(results->entries);
  results->entries = nullptr;
  if (results->collection != nullptr) (void)collections::release_reference(results->collection);
  results->tag = 0;
  pmcore::mem_free(results);
}

void results_destroy_callback(void* results) { results_destroy(static_cast<ResultSet*>(results)); }

pmlib_error_t results_add(ResultSet* results, Collection* collection, uint32_t ident_id,
                          int32_t score) {
  if (results == nullptr || collection == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  return append_entry(results, ResultEntry{collection, ident_id, score, 0});
}

pmlib_error_t results_merge(ResultSet* target, const ResultSet* source) {
  if (target == nullptr || source == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  // The count is taken first and each entry copied before the append moves the block, so a set
  // merged into itself doubles once.
  uint32_t count = results_count(source);
  for (uint32_t i = 0; i < count; ++i) {
    ResultEntry copy = *results_entry(source, i);
    pmlib_error_t result = append_entry(target, copy);
    if (result != 0) return result;
  }
  return 0;
}

pmlib_error_t results_replace(ResultSet* target, const ResultSet* source) {
  if (target == nullptr || source == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  if (target == source) return 0;
  pmlib_error_t result = pmcore_vector2_clear(target->entries);
  if (result != 0) return result;
  return results_merge(target, source);
}

pmlib_error_t results_deduplicate(ResultSet* results) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  uint32_t count = results_count(results);
  if (count < 2) return 0;
  pmlib_error_t result = results_sort(results, compare_for_deduplication);
  if (result != 0) return result;
  void* data = nullptr;
  result = pmcore_vector2_info(results->entries, &data, nullptr, nullptr);
  if (result != 0) return result;
  auto* entries = static_cast<ResultEntry*>(data);
  // Kept entries move to the front by swaps, so the duplicates end up behind them still owning
  // their references, and one range removal releases them all (no shifting per removed entry).
  uint32_t kept = 1;
  for (uint32_t i = 1; i < count; ++i) {
    const ResultEntry& last = entries[kept - 1];
    if (entries[i].ident_id == last.ident_id && entries[i].collection == last.collection) continue;
    if (i != kept) swap_entries(&entries[i], &entries[kept]);
    ++kept;
  }
  return results_truncate(results, kept);
}

pmlib_error_t results_sort(ResultSet* results, pmcore_vector2_compare_fn compare) {
  if (results == nullptr || compare == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  pmlib_error_t result = pmcore_vector2_sort(results->entries, compare, true);
  if (result != 0) return result;
  // Dropping the comparator takes the vector out of its sorted state: adds append again.
  return pmcore_vector2_sort(results->entries, nullptr, false);
}

pmlib_error_t results_sort_by_score(ResultSet* results) {
  return results_sort(results, compare_by_score);
}

pmlib_error_t results_remove(ResultSet* results, uint32_t index) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  return pmcore_vector2_remove(results->entries, index);
}

pmlib_error_t results_truncate(ResultSet* results, uint32_t count) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  uint32_t present = results_count(results);
  if (present <= count) return 0;
  return pmcore_vector2_remove_range(results->entries, count, present - 1);
}

uint32_t results_count(const ResultSet* results) {
  if (results == nullptr) return 0;
  uint32_t count = 0;
  (void)pmcore_vector2_count(results->entries, &count);
  return count;
}

ResultEntry* results_entry(const ResultSet* results, uint32_t index) {
  if (results == nullptr) return nullptr;
  void* record = nullptr;
  if (pmcore_vector2_get(results->entries, index, &record) != 0) return nullptr;
  return static_cast<ResultEntry*>(record);
}

pmlib_error_t results_register(ResultSet* results) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  const pmlib_handle_service_t* handles = frame::services().handles;
  if (handles == nullptr) return PMLIB_PLAYLIST_E_NOT_INITIALIZED;
  return handles->add(frame::client(), results, kResultsMagic, results_destroy_callback);
}

}  // namespace pmlib::pdl
