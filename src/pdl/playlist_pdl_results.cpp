// Result sets: making, filling, ordering and registering the record behind a results handle.
#include "pdl/playlist_pdl_results.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/pmcore_memory.h"
#include "core/pmcore_sort_typed.h"
#include "frame/playlist_module_state.h"
#include "pmlib/playlist.h"

namespace pmlib::pdl {
namespace {

using collections::Collection;

// Appends a copy of entry, its collection referenced by the set first.
pmlib_error_t append_entry(ResultSet* results, const ResultEntry& entry) {
  // The reference comes first, so no entry ever names a collection the set does not hold. If the
  // append then fails, the extra reference simply stays until results_destroy releases it.
  pmlib_error_t result = results_hold(results, entry.collection);
  if (result != 0) return result;
  // Cleared before the append, so a failed append leaves "unknown", which costs the fast
  // de-duplication a sort but never a wrong result.
  results->deduplicated = 0;
  return pmcore_vector2_add(results->entries, &entry, sizeof(ResultEntry), nullptr);
}

// The pointer leads into the vector's own storage, so it has to be read again after anything that
// can grow the set, as results_merge does.
ResultEntry* entries_of(const ResultSet* results, uint32_t* count) {
  void* data = nullptr;
  *count = 0;
  (void)pmcore_vector2_info(results->entries, &data, nullptr, count);
  return static_cast<ResultEntry*>(data);
}

// Ids 3 and 7 give 1, so 7 comes first. The score takes no part: two entries of one item with
// different scores compare equal, and the sort alone decides which of them stands first and
// survives.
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

// Compared instead of subtracted, since the difference of two int32_t scores can overflow.
int compare_by_score(const void* a, const void* b) {
  int32_t x = static_cast<const ResultEntry*>(a)->score;
  int32_t y = static_cast<const ResultEntry*>(b)->score;
  if (x == y) return 0;
  return x > y ? -1 : 1;
}

// The two comparators above on typed entries, for the typed sort.
int order_for_deduplication(const ResultEntry& x, const ResultEntry& y) {
  return compare_for_deduplication(&x, &y);
}
// Has to give the same answers as compare_by_score, or the fast and the plain sort by score would
// order entries differently.
int order_by_score(const ResultEntry& x, const ResultEntry& y) {
  return x.score == y.score ? 0 : (x.score > y.score ? -1 : 1);
}

// Keeps the first of each run of entries of one item (the set sorted for de-duplication).
// Kept entries are copied to the front and one truncation drops the rest.
pmlib_error_t drop_repeated_items(ResultSet* results) {
  uint32_t count = 0;
  ResultEntry* entries = entries_of(results, &count);
  // The first entry is always kept, so entries[kept - 1] is valid throughout the loop; an empty
  // set never enters it.
  uint32_t kept = count == 0 ? 0 : 1;
  for (uint32_t i = 1; i < count; ++i) {
    const ResultEntry& last = entries[kept - 1];
    // Only neighbours are compared, hence the need for a sorted set. With ids 9, 9, 7, 7, 4 of one
    // collection, 7 is copied to slot 1, 4 to slot 2, and kept ends at 3.
    if (entries[i].ident_id == last.ident_id && entries[i].collection == last.collection) continue;
    if (i != kept) entries[kept] = entries[i];
    ++kept;
  }
  pmlib_error_t result = results_truncate(results, kept);
  // Set only once the leftovers behind the kept entries are gone; before that the set still
  // contains repeats.
  if (result == 0) results->deduplicated = 1;
  return result;
}

}  // namespace

pmlib_error_t results_create(Collection* collection, ResultSet** out) {
  if (collection == nullptr || out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  auto* results = static_cast<ResultSet*>(pmcore::mem_alloc_zeroed(1, sizeof(ResultSet)));
  if (results == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  results->tag = kResultsMagic;
  // On failure the record is freed directly: results_destroy would release a reference that was
  // never taken, but only once the collection is stored in the record.
  pmlib_error_t result = collections::add_reference(collection);
  if (result != 0) {
    pmcore::mem_free(results);
    return result;
  }
  results->collection = collection;
  result = pmcore_vector2_create(&results->entries, sizeof(ResultEntry), 0, nullptr, nullptr);
  if (result == 0) result = pmcore_vector_create(&results->members, 0, nullptr, nullptr);
  // An empty set has no repeats and nothing out of order, so it starts as de-duplicated.
  results->deduplicated = 1;
  if (result != 0) {
    // The record owns its reference by now, so the full teardown gives it back together with
    // whatever was created.
    results_destroy(results);
    return result;
  }
  *out = results;
  return 0;
}

void results_destroy(ResultSet* results) {
  if (results == nullptr) return;
  // Members first: they may be the last references of joined collections, the set's own
  // reference keeps the statement's collection (which joined them) alive until the end.
  pmcore::mem_free(results->ident_copies);
  results->ident_copies = nullptr;
  while (results->ident_blocks != nullptr) {
    void* block = results->ident_blocks;
    // Copies one pointer, as sizeof block is the size of the address and not of the block. The
    // next address must be read before the block holding it is freed.
    pmcore::mem_copy(&results->ident_blocks, block, sizeof block);
    pmcore::mem_free(block);
  }
  (void)pmcore_vector2_delete(results->entries);
  results->entries = nullptr;
  uint32_t members = 0;
  (void)pmcore_vector_count(results->members, &members);
  // One release for each reference results_hold recorded; the set's own collection is not in this
  // list and follows below.
  for (uint32_t i = 0; i < members; ++i) {
    uintptr_t member = 0;
    if (pmcore_vector_get(results->members, i, &member) == 0) {
      (void)collections::release_reference(reinterpret_cast<Collection*>(member));
    }
  }
  (void)pmcore_vector_delete(results->members);
  results->members = nullptr;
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
  const uint32_t count = results_count(source);
  // Returns before any reference is taken, so merging an empty set leaves target and its flag
  // untouched.
  if (count == 0) return 0;
  // Appended to nothing, the copies are in the source's order and as unique as there.
  const uint8_t deduplicated =
      results_count(target) == 0 && target != source ? source->deduplicated : uint8_t{0};
  // Every collection of the source is held before its entries arrive. When a set is merged into
  // itself, results_hold finds each one present, so the member list does not grow while it is
  // being walked.
  pmlib_error_t result = results_hold(target, source->collection);
  uint32_t members = 0;
  (void)pmcore_vector_count(source->members, &members);
  for (uint32_t i = 0; result == 0 && i < members; ++i) {
    uintptr_t member = 0;
    result = pmcore_vector_get(source->members, i, &member);
    if (result == 0) result = results_hold(target, reinterpret_cast<Collection*>(member));
  }
  void* appended = nullptr;
  if (result == 0) result = pmcore_vector2_extend_unset(target->entries, count, &appended);
  if (result != 0) return result;
  // Read after the growth: a set merged into itself has moved, and doubles once.
  uint32_t now = 0;
  const ResultEntry* entries = entries_of(source, &now);
  // Copies the count taken before the growth, not now: a set of 3 merged into itself reports 6
  // here, and slots 0 to 2 go to slots 3 to 5, without overlap.
  std::memcpy(appended, entries, count * sizeof(ResultEntry));
  target->deduplicated = deduplicated;
  return 0;
}

pmlib_error_t results_replace(ResultSet* target, const ResultSet* source) {
  if (target == nullptr || source == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  // Clearing the target would empty the source as well if they were the same set.
  if (target == source) return 0;
  pmlib_error_t result = pmcore_vector2_clear(target->entries);
  if (result != 0) return result;
  // Needed here because results_merge returns early for an empty source and would leave the old
  // flag. The members stay referenced, though no entry uses them until the merge.
  target->deduplicated = 1;
  return results_merge(target, source);
}

pmlib_error_t results_take(ResultSet* target, ResultSet* source) {
  if (target == nullptr || source == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  // Swapping needs the same owning collection, because members leaves the owner out and the moved
  // entries would otherwise lack its reference. Ident copies have one slot per entry and are not
  // swapped, so a set that has them is merged instead.
  if (target == source || target->collection != source->collection || results_count(target) != 0 ||
      target->ident_copies != nullptr || source->ident_copies != nullptr) {
    return results_merge(target, source);
  }
  std::swap(target->entries, source->entries);
  // The references travel with the entries that need them; target's former members pass to source
  // and are released with it.
  std::swap(target->members, source->members);
  target->deduplicated = source->deduplicated;
  source->deduplicated = 1;
  return 0;
}

pmlib_error_t results_deduplicate(ResultSet* results) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  uint32_t count = results_count(results);
  if (count < 2) return 0;
  pmlib_error_t result = results_sort(results, compare_for_deduplication);
  if (result != 0) return result;
  return drop_repeated_items(results);
}

pmlib_error_t results_hold(ResultSet* results, Collection* collection) {
  if (results == nullptr || collection == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  // The set's own collection was referenced in results_create and is kept out of members, so it is
  // released only once.
  if (collection == results->collection) return 0;
  uint32_t members = 0;
  (void)pmcore_vector_count(results->members, &members);
  for (uint32_t i = 0; i < members; ++i) {
    uintptr_t member = 0;
    if (pmcore_vector_get(results->members, i, &member) == 0 &&
        reinterpret_cast<Collection*>(member) == collection) {
      return 0;
    }
  }
  // Referenced first and released again if the list cannot record it, which keeps the list and the
  // references one to one.
  pmlib_error_t result = collections::add_reference(collection);
  if (result != 0) return result;
  result = pmcore_vector_add(results->members, reinterpret_cast<uintptr_t>(collection));
  if (result != 0) (void)collections::release_reference(collection);
  return result;
}

pmlib_error_t results_extend_unset(ResultSet* results, Collection* collection, uint32_t count,
                                   ResultEntry** first_out) {
  if (results == nullptr || first_out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  *first_out = nullptr;
  pmlib_error_t result = results_hold(results, collection);
  if (result != 0) return result;
  void* first = nullptr;
  result = pmcore_vector2_extend_unset(results->entries, count, &first);
  if (result != 0) return result;
  // A request for no entries changes nothing, so the flag may stand.
  if (count != 0) results->deduplicated = 0;
  *first_out = static_cast<ResultEntry*>(first);
  return 0;
}

pmlib_error_t results_extend(ResultSet* results, Collection* collection, uint32_t count,
                             ResultEntry** first_out) {
  const pmlib_error_t result = results_extend_unset(results, collection, count, first_out);
  if (result != 0) return result;
  // Gives every new entry defined contents, so the set can be read even before the caller fills
  // them in.
  for (uint32_t i = 0; i < count; ++i) (*first_out)[i] = ResultEntry{collection, 0, 0, 0};
  return 0;
}

pmlib_error_t results_deduplicate_fast(ResultSet* results) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  uint32_t count = 0;
  ResultEntry* entries = entries_of(results, &count);
  // Distinct keys in their sorted order: the sort would leave them as they are.
  if (count < 2 || results->deduplicated != 0) return 0;
  pmcore::sort_typed(entries, count, [](const ResultEntry& x, const ResultEntry& y) {
    return order_for_deduplication(x, y);
  });
  // This also sets the flag again, so a second call returns without sorting until the entries
  // change.
  return drop_repeated_items(results);
}

pmlib_error_t results_deduplicate_runs(ResultSet* results, uint32_t first, bool tail_reversed,
                                       bool tail_turned) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  uint32_t count = 0;
  ResultEntry* entries = entries_of(results, &count);
  // Without this check count - first would wrap around to a huge tail.
  if (first > count) return PMLIB_PLAYLIST_E_ARGUMENT;
  const uint32_t tail = count - first;
  auto tail_at = [&](uint32_t j) -> const ResultEntry& {
    // Reads a reversed tail from its end, so both runs appear highest id first: with first 3 and
    // count 5, tail_at(0) is entries[4].
    return tail_reversed ? entries[count - 1 - j] : entries[first + j];
  };
  if (first == 0 || tail == 0) {
    // One run: already in order (or reversed into it).
    if (tail_reversed) {
      // Turns the whole set when the first run is empty. When the tail is empty, i and j both
      // start at count and nothing is swapped.
      for (uint32_t i = first, j = count; i + 1 < j; ++i, --j)
        std::swap(entries[i], entries[j - 1]);
    }
    results->deduplicated = 1;
    return 0;
  }
  // Which of two entries of one item survives is the sort's choice among equal keys, unless the
  // two are alike: then the outcome is the same whatever it chooses.
  bool alike = true;
  // Walks both runs in step without writing, and stops at the first item whose two entries differ.
  for (uint32_t i = 0, j = 0; alike && i < first && j < tail;) {
    const int c = order_for_deduplication(entries[i], tail_at(j));
    if (c < 0) {
      ++i;
    } else if (c > 0) {
      ++j;
    } else {
      alike = entries[i].score == tail_at(j).score &&
              entries[i].grouping_value == tail_at(j).grouping_value;
      ++i;
      ++j;
    }
  }
  pmcore::MemPtr<ResultEntry> merged;
  if (alike)
    merged.reset(static_cast<ResultEntry*>(pmcore::mem_alloc(count * sizeof(ResultEntry))));
  // Reached with a null buffer both when entries differ and when the allocation fails; the entries
  // are still as appended, so sorting remains possible.
  if (merged == nullptr) {
    if (tail_turned) std::reverse(entries + first, entries + count);
    pmcore::sort_typed(entries, count, [](const ResultEntry& x, const ResultEntry& y) {
      return order_for_deduplication(x, y);
    });
    return drop_repeated_items(results);
  }
  uint32_t out = 0;
  uint32_t i = 0;
  uint32_t j = 0;
  while (i < first || j < tail) {
    // An exhausted run hands over to the other. Runs 9, 5 and 7, 5 give 9, 7, 5: at the shared 5
    // the first run's entry is written and the tail's is skipped.
    int c = i == first ? 1 : (j == tail ? -1 : order_for_deduplication(entries[i], tail_at(j)));
    if (c <= 0) {
      merged.get()[out++] = entries[i++];
      if (c == 0) ++j;
    } else {
      merged.get()[out++] = tail_at(j++);
    }
  }
  std::memcpy(static_cast<void*>(entries), merged.get(), out * sizeof(ResultEntry));
  pmlib_error_t result = results_truncate(results, out);
  if (result == 0) results->deduplicated = 1;
  return result;
}

namespace {

// The first `wanted` entries as the sort leaves them when every score is the same: their places
// follow from the positions alone, so only those entries move. False when the scores differ
// or memory is short (the sort then does it).
bool place_equal_scores(ResultEntry* entries, uint32_t count, uint32_t wanted) {
  // A full sort is left to the typed sort, including the default wanted of UINT32_MAX. Past this
  // line count is at least 1, so entries[0] exists.
  if (wanted >= count) return false;
  for (uint32_t i = 1; i < count; ++i) {
    if (entries[i].score != entries[0].score) return false;
  }
  pmcore::MemPtr<uint32_t> from(
      static_cast<uint32_t*>(pmcore::mem_alloc(wanted * sizeof(uint32_t))));
  pmcore::MemPtr<ResultEntry> placed(
      static_cast<ResultEntry*>(pmcore::mem_alloc(wanted * sizeof(ResultEntry))));
  if (from == nullptr || placed == nullptr) return false;
  pmcore::sort_equal_positions(count, wanted, from.get());
  // Gathered in a separate array, because writing in place could overwrite an entry still to be
  // read: with sources 2 and 0, filling slot 0 first would lose the entry slot 1 needs.
  for (uint32_t q = 0; q < wanted; ++q) placed.get()[q] = entries[from.get()[q]];
  std::memcpy(static_cast<void*>(entries), placed.get(), wanted * sizeof(ResultEntry));
  return true;
}

}  // namespace

pmlib_error_t results_sort_by_score_fast(ResultSet* results, uint32_t wanted) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  uint32_t count = 0;
  ResultEntry* entries = entries_of(results, &count);
  if (place_equal_scores(entries, count, wanted)) {
    results->deduplicated = 0;
    return 0;
  }
  pmcore::sort_typed(
      entries, count,
      [](const ResultEntry& x, const ResultEntry& y) { return order_by_score(x, y); }, wanted);
  // Score order is generally not de-duplication order; fewer than two entries cannot be out of
  // order.
  if (count >= 2) results->deduplicated = 0;
  return 0;
}

pmlib_error_t results_sort(ResultSet* results, pmcore_vector2_compare_fn compare) {
  if (results == nullptr || compare == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  pmlib_error_t result = pmcore_vector2_sort(results->entries, compare, true);
  if (result != 0) return result;
  // The comparator may be any, so the flag is dropped even after a de-duplication sort;
  // drop_repeated_items sets it again.
  if (results_count(results) >= 2) results->deduplicated = 0;
  // Dropping the comparator takes the vector out of its sorted state: adds append again.
  return pmcore_vector2_sort(results->entries, nullptr, false);
}

pmlib_error_t results_sort_by_score(ResultSet* results) {
  return results_sort(results, compare_by_score);
}

pmlib_error_t results_remove(ResultSet* results, uint32_t index) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  // Taking one entry out leaves the others unique and in order, so the flag stays valid.
  return pmcore_vector2_remove(results->entries, index);
}

pmlib_error_t results_truncate(ResultSet* results, uint32_t count) {
  if (results == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  uint32_t present = results_count(results);
  if (present <= count) return 0;
  // Both ends of the range are included: with 10 present and a count of 4, positions 4 to 9 go.
  // The check above also keeps present - 1 from wrapping on an empty set.
  return pmcore_vector2_remove_range(results->entries, count, present - 1);
}

uint32_t results_count(const ResultSet* results) {
  if (results == nullptr) return 0;
  uint32_t count = 0;
  (void)pmcore_vector2_count(results->entries, &count);
  return count;
}

// The entry can be written through the pointer even though the set is const. Changing its ident id
// or collection that way does not clear deduplicated.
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
