// The three exported results calls: how many items a generated playlist holds, each item's ident
// and collection name in playlist order, and the release of the handle.
#include <cstdint>
#include <cstring>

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

// Idents are copied for a run of entries at once, from the one asked for on: a host reads a
// playlist from the top, and one lock and one allocation then serve the run instead of each
// entry. A block holds the next block's address, then the texts.
constexpr uint32_t kCopyRun = 32;
constexpr uint32_t kNotCopied = UINT32_MAX;

// Grows the block being filled to hold at least `needed` bytes; false when memory runs out.
bool reserve(char** block, size_t* capacity, size_t needed) {
  if (needed <= *capacity) return true;
  size_t grown = *capacity * 2;
  if (grown < needed) grown = needed;
  void* moved = pmcore::mem_realloc(*block, grown);
  if (moved == nullptr) return false;
  *block = static_cast<char*>(moved);
  *capacity = grown;
  return true;
}

// Copies the idents of the entries from index on (up to kCopyRun of them) that have no copy yet,
// each read under its collection's lock, and fills their slots. The entry at index must be
// copied: its failure is the answer. Any later entry whose ident cannot be read (its item
// removed meanwhile) or copied keeps no copy and is read again when it is asked for.
pmlib_error_t copy_run(pdl::ResultSet* set, char** slots, uint32_t index) {
  uint32_t count = 0;
  void* data = nullptr;
  pmlib_error_t result = pmcore_vector2_info(set->entries, &data, nullptr, &count);
  if (result != 0) return result;
  const auto* entries = static_cast<const pdl::ResultEntry*>(data);
  const uint32_t end = count - index < kCopyRun ? count : index + kCopyRun;
  uint32_t offsets[kCopyRun];
  char* block = nullptr;
  size_t capacity = 0;
  size_t used = sizeof(void*);
  bool room = reserve(&block, &capacity, used + size_t{end - index} * 16);
  for (uint32_t i = index; i < end;) {
    collections::Collection* collection = entries[i].collection;
    // The collection may be changing on another thread; its tables are read under its lock, as
    // every other read of a collection is.
    pmlib::frame::ReadGuard guard(collection->lock);
    if (!guard.ok() && result == 0 && i == index) result = guard.result();
    for (; i < end && entries[i].collection == collection; ++i) {
      uint32_t& offset = offsets[i - index];
      offset = kNotCopied;
      if (!guard.ok() || !room || __atomic_load_n(&slots[i], __ATOMIC_ACQUIRE) != nullptr) continue;
      const char* ident = nullptr;
      const pmlib_error_t read =
          pmcore_stringtable_get(collection->idents, entries[i].ident_id, &ident);
      if (read != 0) {
        if (i == index) result = read;
        continue;
      }
      if (ident == nullptr) ident = "";
      const size_t length = std::strlen(ident) + 1;
      if (!(room = reserve(&block, &capacity, used + length))) continue;
      pmcore::mem_copy(block + used, ident, length);
      offset = static_cast<uint32_t>(used);
      used += length;
    }
  }
  if (block == nullptr) return result != 0 ? result : PMLIB_PLAYLIST_E_MEMORY;
  if (result != 0 || used == sizeof(void*)) {
    pmcore::mem_free(block);
    return result;
  }
  // Kept with the set until it is destroyed, also where another reader filled the slots first.
  void* head = __atomic_load_n(&set->ident_blocks, __ATOMIC_ACQUIRE);
  do {
    pmcore::mem_copy(block, &head, sizeof head);
  } while (!__atomic_compare_exchange_n(&set->ident_blocks, &head, block, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  for (uint32_t i = index; i < end; ++i) {
    if (offsets[i - index] == kNotCopied) continue;
    char* expected = nullptr;
    (void)__atomic_compare_exchange_n(&slots[i], &expected, block + offsets[i - index], false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
  return 0;
}

// The copy of an entry's ident, made the first time it or an entry shortly before it is asked
// for, and kept with the set.
pmlib_error_t ident_copy(pdl::ResultSet* set, uint32_t index, char** out) {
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
    const pmlib_error_t result = copy_run(set, slots, index);
    if (result != 0) return result;
    // Still none: there was no room for it.
    copy = __atomic_load_n(&slots[index], __ATOMIC_ACQUIRE);
    if (copy == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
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
    result = pmlib::generation::ident_copy(set, index, &copy);
    if (result != 0) return result;
    *p_ident = copy;
    if (p_collection_name != nullptr) {
      // A rename on another thread replaces the name under the collection's lock; where none is
      // under way the name is read without it.
      const char* name = pmlib::collections::name_in_force(entry->collection);
      if (name == nullptr) {
        pmlib::frame::ReadGuard guard(entry->collection->lock);
        if (!guard.ok()) return guard.result();
        name = entry->collection->name;
      }
      *p_collection_name = name;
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
