// The three exported results calls: how many items a generated playlist holds, each item's ident
// and collection name in playlist order, and the release of the handle.
#include <cstdint>

#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringtable.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_lock_guard.h"
#include "frame/playlist_module_state.h"
#include "pdl/playlist_pdl_results.h"
#include "pmlib/playlist.h"

namespace pmlib::generation {
namespace {

// The copy of an entry's ident, made the first time it is asked for and kept with the set.
pmlib_error_t ident_copy(pdl::ResultSet* set, uint32_t index, const pdl::ResultEntry* entry,
                         char** out) {
  char** slots = __atomic_load_n(&set->ident_copies, __ATOMIC_ACQUIRE);
  if (slots == nullptr) {
    char** made =
        static_cast<char**>(pmcore::mem_alloc_zeroed(pdl::results_count(set), sizeof(char*)));
    if (made == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
    char** expected = nullptr;
    if (__atomic_compare_exchange_n(&set->ident_copies, &expected, made, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      slots = made;
    } else {
      pmcore::mem_free(made);  // another reader made them first
      slots = expected;
    }
  }
  char* copy = __atomic_load_n(&slots[index], __ATOMIC_ACQUIRE);
  if (copy == nullptr) {
    {
      // The entry's collection may be changing on another thread; its tables are read under its
      // lock, as every other read of a collection is.
      pmlib::frame::ReadGuard guard(entry->collection->lock);
      if (!guard.ok()) return guard.result();
      const char* ident = nullptr;
      const pmlib_error_t result =
          pmcore_stringtable_get(entry->collection->idents, entry->ident_id, &ident);
      if (result != 0) return result;
      copy = pmcore_string_dup(ident);
    }
    if (copy == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
    char* expected = nullptr;
    if (!__atomic_compare_exchange_n(&slots[index], &expected, copy, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
      pmcore::mem_free(copy);
      copy = expected;
    }
  }
  *out = copy;
  return 0;
}

}  // namespace
}  // namespace pmlib::generation

using pmlib::frame::ApiCall;
using pmlib::pdl::kResultsMagic;
using pmlib::pdl::ResultEntry;
using pmlib::pdl::results_from_handle;

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_results_count(pmlib_playlist_results_handle_t results, uint32_t* p_count) {
  ApiCall call("pmlib_playlist_results_count");
  call.no_error_info_for_arguments().no_error_info_at_finish();
  call.require_initialized();
  call.require_out(p_count);
  call.require_handle_present(results);
  call.validate(results, kResultsMagic);
  return call.run([&]() -> pmlib_error_t {
    *p_count = pmlib::pdl::results_count(results_from_handle(results));
    return 0;
  });
}

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_results_enum(pmlib_playlist_results_handle_t results, uint32_t index,
                            const char** p_ident, const char** p_collection_name) {
  ApiCall call("pmlib_playlist_results_enum");
  call.no_error_info_for_arguments().no_error_info_at_finish();
  call.require_initialized();
  call.require_out(p_ident);
  call.require_handle_present(results);
  call.validate(results, kResultsMagic);
  return call.run([&]() -> pmlib_error_t {
    pmlib::pdl::ResultSet* set = results_from_handle(results);
    void* record = nullptr;
    pmlib_error_t result = pmcore_vector2_get(set->entries, index, &record);
    if (result != 0) return result;
    const auto* entry = static_cast<const ResultEntry*>(record);
    char* copy = nullptr;
    result = pmlib::generation::ident_copy(set, index, entry, &copy);
    if (result != 0) return result;
    *p_ident = copy;
    if (p_collection_name != nullptr) {
      // A rename on another thread replaces the name under the collection's lock.
      pmlib::frame::ReadGuard guard(entry->collection->lock);
      if (!guard.ok()) return guard.result();
      *p_collection_name = entry->collection->name;
    }
    return 0;
  });
}

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_results_release(pmlib_playlist_results_handle_t results) {
  ApiCall call("pmlib_playlist_results_release");
  call.no_error_info_at_finish();
  call.require_initialized();
  if (results == nullptr) return call.finish(0);
  call.validate(results, kResultsMagic);
  return call.run(
      [&]() -> pmlib_error_t { return pmlib::frame::services().handles->release_handle(results); });
}
