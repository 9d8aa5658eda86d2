// Result sets: the ranked items of one generated playlist, the record behind a results handle.
// Statement evaluation fills a result set through the operations below; once registered with the
// handle service it is read-only and the host reads it through the three exported results calls.
//
// A result set holds one reference on the collection it was generated for and one on every other
// member collection any of its entries comes from (one per collection, not one per entry), so the
// texts handed out stay readable after the host released its own collection handles. Result sets
// are not locked: only the generating call changes one, before its handle exists.
#ifndef PMLIB_PDL_PLAYLIST_PDL_RESULTS_H_
#define PMLIB_PDL_PLAYLIST_PDL_RESULTS_H_

#include <cstdint>

#include "collections/playlist_collection.h"
#include "core/pmcore_vector.h"
#include "core/pmcore_vector2.h"
#include "pmlib/services.h"

namespace pmlib::pdl {

// The handle magic of a results handle.
inline constexpr uint32_t kResultsMagic = 0x65488654u;

// One item of a playlist. `collection` is the member collection that holds the item (kept alive
// by the result set's reference on it); `ident_id` its id in that collection's `idents`; `score`
// what evaluation gave it; `grouping_value` scratch space of LIMIT ... PER, 0 when the entry is
// made.
struct ResultEntry {
  collections::Collection* collection;
  uint32_t ident_id;
  int32_t score;
  uint32_t grouping_value;
};

// The record behind a results handle; fields in this order.
struct ResultSet {
  uint32_t tag;                         // kResultsMagic
  collections::Collection* collection;  // the statement's collection; one reference held
  // ResultEntry records in playlist order.
  pmcore_vector2_t entries;
  // Copies of the idents handed out by pmlib_playlist_results_enum, one slot per entry, made on
  // first use. The host keeps those texts while the result set lives, but the collection's ident
  // buffer moves whenever an item is added; a copy does not. Slots are filled with atomic
  // compare-and-swap, since several threads may read one result set at once. The texts are in
  // blocks of several entries' copies, chained from ident_blocks (each block starts with the
  // next one's address) and freed with the set.
  char** ident_copies;
  void* ident_blocks;
  // Collection* values: the members other than `collection` that entries come from, each
  // referenced once by the set, released with it.
  pmcore_vector_t members;
  // 1 while the entries are known to be one per item and in the order de-duplication leaves
  // (ident id, then collection address, highest first); 0 when unknown. Every operation below
  // keeps it true to the entries, so the fast de-duplication can skip its sort.
  uint8_t deduplicated;
};

// Makes an empty result set for collection (taking a reference on it). PMLIB_PLAYLIST_E_MEMORY when
// memory runs out, else the failing operation's code; on failure nothing is made and no reference
// is kept.
pmlib_error_t results_create(collections::Collection* collection, ResultSet** out);
// Drops every entry (and its reference), the reference on the collection, and frees the record.
// nullptr does nothing. Also the handle service's delete callback of a registered result set.
void results_destroy(ResultSet* results);
// The delete-callback form of results_destroy (the handle service passes a void*).
void results_destroy_callback(void* results);

// Appends {collection, ident_id, score, 0}; the set references collection if it did not yet.
pmlib_error_t results_add(ResultSet* results, collections::Collection* collection,
                          uint32_t ident_id, int32_t score);
// Appends a copy of every entry of source, in order, referencing source's collections.
// Entries appended before a failure stay in target.
pmlib_error_t results_merge(ResultSet* target, const ResultSet* source);
// Removes every entry of target, then merges source.
pmlib_error_t results_replace(ResultSet* target, const ResultSet* source);
// results_merge for a source about to be dropped: into an empty target of the same collection
// the entries move instead of being copied, with the references they need, and source is left
// with target's empty entries.
pmlib_error_t results_take(ResultSet* target, ResultSet* source);
// Leaves one entry per item (ident id and collection): sorts by ident id, highest first, then by
// collection address, highest first, and keeps the first entry of each run with its score. The
// entries are afterwards in that order, not in score order. Fewer than two entries: nothing.
pmlib_error_t results_deduplicate(ResultSet* results);

// Sorts the entries with compare (two ResultEntry addresses; the core sort, not stable) and leaves
// the vector unordered again, so that later adds append instead of inserting in sort order.
pmlib_error_t results_sort(ResultSet* results, pmcore_vector2_compare_fn compare);
// Sorts by score, highest first; equal scores keep no particular order.
pmlib_error_t results_sort_by_score(ResultSet* results);
// Removes the entry at index. 0x100d0361 when index >= count.
pmlib_error_t results_remove(ResultSet* results, uint32_t index);
// Removes every entry from position count on; nothing when the set holds no more than count
// entries.
pmlib_error_t results_truncate(ResultSet* results, uint32_t count);

// ---- Fast forms for evaluation: the same results as the plain operations above ------------

// Makes the set reference collection (once; the set's own collection is referenced already).
pmlib_error_t results_hold(ResultSet* results, collections::Collection* collection);
// Appends count entries {collection, 0, 0, 0} to be filled in by the caller and hands out the
// first (valid until the set next changes); the set references collection. Clears
// `deduplicated`: the caller sets it again when it knows better.
pmlib_error_t results_extend(ResultSet* results, collections::Collection* collection,
                             uint32_t count, ResultEntry** first_out);
// results_extend without writing the entries: the caller writes each one whole before the set is
// read or changed.
pmlib_error_t results_extend_unset(ResultSet* results, collections::Collection* collection,
                                   uint32_t count, ResultEntry** first_out);
// results_deduplicate, skipping the sort when `deduplicated` says it would change nothing, and
// otherwise sorting with the typed copy of the core sort (the same order of equal entries).
pmlib_error_t results_deduplicate_fast(ResultSet* results);
// results_deduplicate for a set made of two runs, each one entry per item: [0, first) in
// de-duplication order, and [first, count) in that order too or, with tail_reversed, in its
// reverse. When every item present in both runs has equal entries in both (the same score and
// grouping value), the outcome does not depend on how the sort orders equal keys and the runs are
// merged; otherwise the typed sort decides, as the plain de-duplication would. With
// tail_turned the tail stands in de-duplication order though the plain run appended it in the
// reverse: it is turned back before a sort, whose choice among equal keys depends on where they
// stand.
pmlib_error_t results_deduplicate_runs(ResultSet* results, uint32_t first, bool tail_reversed,
                                       bool tail_turned = false);
// results_sort_by_score with the typed sort. With wanted below the count only the first wanted
// entries are put in place (those of the full sort, in its order); the rest follow in no order.
pmlib_error_t results_sort_by_score_fast(ResultSet* results, uint32_t wanted = UINT32_MAX);

// The number of entries (0 for nullptr).
uint32_t results_count(const ResultSet* results);
// The entry at index, valid until the result set next changes; nullptr past the end.
ResultEntry* results_entry(const ResultSet* results, uint32_t index);

// Registers the result set with the handle service (client handle, kResultsMagic,
// results_destroy_callback). From success on the handle owns it; until then the caller does and
// destroys it on failure.
pmlib_error_t results_register(ResultSet* results);

inline ResultSet* results_from_handle(pmlib_playlist_results_handle_t handle) {
  return reinterpret_cast<ResultSet*>(handle);
}
inline pmlib_playlist_results_handle_t results_to_handle(ResultSet* results) {
  return reinterpret_cast<pmlib_playlist_results_handle_t>(results);
}

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_RESULTS_H_
