// The module-wide state and its accessors.
#include "frame/playlist_module_state.h"

#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringmap.h"
#include "core/pmcore_thread.h"
#include "pmlib/playlist.h"

namespace pmlib::frame {
namespace {

ModuleState g_state{};

}  // namespace

ModuleState& module_state() { return g_state; }

// The spinlock is held for the object's lifetime, so the early returns in the functions below
// release it too.
InitLock::InitLock() { pmcore_spinlock_acquire(&g_state.init_lock); }
InitLock::~InitLock() { pmcore_spinlock_release(&g_state.init_lock); }

const Services& services() { return g_state.services; }
pmlib_client_t client() { return g_state.client; }
pmlib_manager_handle_t manager() { return g_state.manager; }
// The acquire load keeps reads of the state that follow it from being moved ahead of the count.
bool initialized() { return g_state.init_count.load(std::memory_order_acquire) != 0; }
uint32_t init_count() { return g_state.init_count.load(std::memory_order_acquire); }

pmlib_error_t storage_location_copy(char** out) {
  // The lock is held across the duplication, because storage_location_replace could otherwise free
  // the string while it is being copied.
  InitLock lock;
  *out = nullptr;
  // No stored location is a success with *out null, so a caller must test the pointer as well as
  // the code.
  if (g_state.storage_location == nullptr) return 0;
  *out = pmcore_string_dup(g_state.storage_location);
  return *out != nullptr ? 0 : PMLIB_PLAYLIST_E_MEMORY;
}

// Takes ownership of location. The swap happens under the lock and the old string is freed after
// it, which keeps the spinlock hold short.
void storage_location_replace(char* location) {
  char* previous;
  {
    InitLock lock;
    previous = g_state.storage_location;
    g_state.storage_location = location;
  }
  pmcore::mem_free(previous);
}

pmlib_error_t value_key_map_get_or_create(ValueKeyMapCreateFn create, pmcore_stringmap_t* out) {
  InitLock lock;
  if (g_state.value_key_map == nullptr) {
    pmcore_stringmap_t made = nullptr;
    // create runs under the lock, so two first callers can't each make a map. On failure nothing
    // is stored and the next call tries again.
    const pmlib_error_t err = create(&made);
    if (err != 0) {
      *out = nullptr;
      return err;
    }
    g_state.value_key_map = made;
  }
  *out = g_state.value_key_map;
  return 0;
}

pmcore_stringmap_t value_key_map() { return g_state.value_key_map; }

}  // namespace pmlib::frame
