// Synchronisation of a collection with the host's own list of idents: the host reports every ident
// it holds, then processing calls it back once per difference (idents the collection holds that
// were not reported, then reported idents the collection lacks). The collection itself is not
// changed; the host adds or removes items in response.
#include <cstdint>

#include "collections/playlist_coll_call.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_lock_guard.h"
#include "pmlib/playlist.h"

namespace pmlib::collections {
namespace {

int compare_ids(const void* a, const void* b) {
  uint32_t left = *static_cast<const uint32_t*>(a);
  uint32_t right = *static_cast<const uint32_t*>(b);
  return left < right ? -1 : (left > right ? 1 : 0);
}

// A vector2 of ident ids in its sorted state, so that the "each id once" check and the
// processing walk are binary searches and merges instead of scans.
pmlib_error_t new_id_vector(pmcore_vector2_t* out) {
  pmcore_vector2_t ids = nullptr;
  pmlib_error_t result = pmcore_vector2_create(&ids, sizeof(uint32_t), 0, nullptr, nullptr);
  if (result == 0) result = pmcore_vector2_sort(ids, compare_ids, false);
  if (result != 0) {
    pmcore_vector2_delete(ids);
    return result;
  }
  *out = ids;
  return 0;
}

// Under the write lock.
pmlib_error_t report_ident(Collection* record, const char* ident) {
  if (record->sync_absent == nullptr) {
    pmlib_error_t result = pmcore_stringtable_create(&record->sync_absent, 0);
    if (result != 0) return result;
  }
  if (record->sync_present == nullptr) {
    pmlib_error_t result = new_id_vector(&record->sync_present);
    if (result != 0) return result;
  }
  uint32_t id = 0;
  if (pmcore_stringtable_find(record->idents, ident, &id) != 0) {
    return pmcore_stringtable_add(record->sync_absent, ident, nullptr);
  }
  if (pmcore_vector2_find(record->sync_present, &id, nullptr) == 0) return 0;
  return pmcore_vector2_add(record->sync_present, &id, sizeof id, nullptr);
}

// The report taken out of a collection; deleted with this holder whatever the outcome.
struct Report {
  pmcore_stringtable_t absent = nullptr;
  pmcore_vector2_t present = nullptr;
  pmcore_vector2_t unreported = nullptr;
  ~Report() {
    pmcore_stringtable_delete(absent);
    pmcore_vector2_delete(present);
    pmcore_vector2_delete(unreported);
  }
};

// Under the read lock: the ids of the collection's idents that were not reported, ascending (the
// order in which they were first added). Both sequences are ascending, so one merge does it. A
// reported id whose ident was removed since is simply not met again.
pmlib_error_t find_unreported(const Collection* record, Report* report) {
  pmlib_error_t result = new_id_vector(&report->unreported);
  if (result != 0) return result;
  result = pmcore_vector2_sort(report->present, compare_ids, false);
  if (result != 0) return result;
  void* data = nullptr;
  uint32_t known_count = 0;
  result = pmcore_vector2_info(report->present, &data, nullptr, &known_count);
  if (result != 0) return result;
  const uint32_t* known = static_cast<const uint32_t*>(data);
  uint32_t idents = 0;
  result = pmcore_stringtable_count(record->idents, &idents);
  if (result != 0) return result;
  uint32_t k = 0;
  for (uint32_t position = 0; position < idents; ++position) {
    uint32_t id = 0;
    result = pmcore_stringtable_enum(record->idents, position, &id, nullptr);
    if (result != 0) return result;
    while (k < known_count && known[k] < id) ++k;
    if (k < known_count && known[k] == id) {
      ++k;
      continue;
    }
    result = pmcore_vector2_add(report->unreported, &id, sizeof id, nullptr);
    if (result != 0) return result;
  }
  return 0;
}

// A copy of the ident text of id, or nullptr with *result 0 when the collection no longer holds it
// (a callback removed it meanwhile). The copy keeps the callback's text intact while the callback
// changes the collection, whose ident buffer moves on every add and remove.
char* copy_ident(const Collection* record, uint32_t id, pmlib_error_t* result) {
  frame::ReadGuard guard(record->lock);
  *result = guard.result();
  if (!guard.ok()) return nullptr;
  const char* text = nullptr;
  pmlib_error_t found = pmcore_stringtable_get(record->idents, id, &text);
  if (found != 0) return nullptr;
  char* copy = pmcore_string_dup(text);
  if (copy == nullptr) *result = PMLIB_PLAYLIST_E_MEMORY;
  return copy;
}

pmlib_error_t process(Collection* record, pmlib_playlist_sync_callback_fn callback, void* data) {
  Report report;
  {
    frame::WriteGuard guard(record->lock);
    if (!guard.ok()) return guard.result();
    if (record->sync_absent == nullptr || record->sync_present == nullptr) {
      return PMLIB_PLAYLIST_E_NOTHING_REPORTED;
    }
    // The collection holds no report afterwards, whatever the outcome.
    report.absent = record->sync_absent;
    report.present = record->sync_present;
    record->sync_absent = nullptr;
    record->sync_present = nullptr;
  }
  {
    frame::ReadGuard guard(record->lock);
    if (!guard.ok()) return guard.result();
    pmlib_error_t result = find_unreported(record, &report);
    if (result != 0) return result;
  }
  pmlib_playlist_collection_handle_t handle = to_handle(record);

  uint32_t unreported = 0;
  pmlib_error_t result = pmcore_vector2_count(report.unreported, &unreported);
  if (result != 0) return result;
  for (uint32_t i = 0; i < unreported; ++i) {
    void* slot = nullptr;
    result = pmcore_vector2_get(report.unreported, i, &slot);
    if (result != 0) return result;
    char* ident = copy_ident(record, *static_cast<const uint32_t*>(slot), &result);
    if (result != 0) return result;
    if (ident == nullptr) continue;
    // Called without the collection's lock, so the host may add and remove items here.
    pmlib_bool_t abort = 0;
    callback(data, handle, ident, PMLIB_PLAYLIST_SYNC_EVENT_UNREPORTED, &abort);
    pmcore::mem_free(ident);
    if (abort != 0) return PMLIB_PLAYLIST_E_ABORTED;
  }

  uint32_t absent = 0;
  result = pmcore_stringtable_count(report.absent, &absent);
  if (result != 0) return result;
  for (uint32_t position = 0; position < absent; ++position) {
    uint32_t id = 0;
    const char* ident = nullptr;
    result = pmcore_stringtable_enum(report.absent, position, &id, &ident);
    if (result != 0) return result;
    pmlib_bool_t abort = 0;
    callback(data, handle, ident, PMLIB_PLAYLIST_SYNC_EVENT_ABSENT, &abort);
    // A stop during this pass is no failure: every unreported item has been told already.
    if (abort != 0) return 0;
  }
  return 0;
}

}  // namespace
}  // namespace pmlib::collections

using pmlib::collections::Collection;
using pmlib::collections::from_handle;
using pmlib::frame::ApiCall;

extern "C" {

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_sync_ident_add(
    pmlib_playlist_collection_handle_t collection, const char* ident) {
  ApiCall call("pmlib_playlist_collection_sync_ident_add");
  call.require_initialized();
  call.require_text(ident);
  pmlib::collections::check_collection(call, collection);
  return pmlib::collections::run_writing(call, collection, [&](Collection* record) {
    return pmlib::collections::report_ident(record, ident);
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_sync_process(
    pmlib_playlist_collection_handle_t collection, pmlib_playlist_sync_callback_fn callback,
    void* callback_data) {
  ApiCall call("pmlib_playlist_collection_sync_process");
  call.require_initialized();
  pmlib::collections::check_collection(call, collection);
  call.require_argument(callback != nullptr);
  return call.run([&]() -> pmlib_error_t {
    Collection* record = from_handle(collection);
    // A callback may release the host's own handle; the collection must outlive the walk.
    pmlib_error_t result = pmlib::collections::add_reference(record);
    if (result != 0) return result;
    result = pmlib::collections::process(record, callback, callback_data);
    pmlib_error_t released = pmlib::collections::release_reference(record);
    return result != 0 ? result : released;
  });
}

}  // extern "C"
