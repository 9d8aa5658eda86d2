// The handle registry and the handle service "_pmlib_handlemanager_interface": live objects are
// registered by address with a magic, a client, a reference count and a delete callback. Handles
// are only ever looked up in the registry, never read through, so stale or forged ones are refused.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core_private.h"
#include "handle_table.h"
#include "service_registry.h"

namespace pmmgr {
namespace {

std::mutex g_mutex;
HandleTable g_handles;  // guarded by g_mutex
// Live handles per client; a few clients at most, so a scan finds one.
std::vector<std::pair<pmlib_client_t, size_t>> g_live_by_client;  // guarded by g_mutex
std::unordered_map<uint32_t, OwnObjectDrop> g_drops;              // guarded by g_mutex
// Counts the removals of handles: raised under g_mutex, read without it. A handle a thread found
// live is still live while the count it saw stands (an address is registered once, so a new
// handle changes no answer about it), and that thread validates it again without the mutex: hosts
// pass one handle call after call (a result set's entries are read one by one).
std::atomic<uint64_t> g_removals{0};
// The handle this thread last found live, its magic and the removals counted then.
struct LastValid {
  const void* handle = nullptr;
  uint32_t magic = 0;
  uint64_t removals = 0;
};
thread_local LastValid t_last_valid;

void removed_locked() { g_removals.fetch_add(1, std::memory_order_release); }

std::vector<std::pair<pmlib_client_t, size_t>>::iterator live_of_locked(pmlib_client_t client) {
  return std::find_if(g_live_by_client.begin(), g_live_by_client.end(),
                      [client](const auto& live) { return live.first == client; });
}

void forget_locked(const void* handle, const HandleEntry& entry) {
  auto live = live_of_locked(entry.client);
  if (live != g_live_by_client.end() && --live->second == 0) g_live_by_client.erase(live);
  g_handles.erase(handle);
  removed_locked();
}

pmlib_error_t add_reference(const void* handle, bool check_magic, uint32_t magic) {
  if (handle == nullptr) return kErrArgument;
  std::lock_guard<std::mutex> lock(g_mutex);
  HandleEntry* entry = g_handles.find(handle);
  if (entry == nullptr || (check_magic && entry->magic != magic)) return kErrBadHandle;
  ++entry->references;
  return kOk;
}

// ---- The service table ----

pmlib_error_t service_release(const pmlib_handle_service_t*) { return kOk; }

pmlib_error_t service_validate_user(const void* user) { return handle_validate(user, kUserMagic); }

pmlib_error_t service_validate_mdo(const void* mdo) { return handle_validate(mdo, kMdoMagic); }

pmlib_error_t service_validate_list_element(const void* element) {
  if (element == nullptr) return kErrArgument;
  return list_service_owns(element) ? kOk : kErrBadHandle;
}

const pmlib_handle_service_t kService = {
    service_release,
    handle_add,
    handle_validate,
    handle_addref,
    handle_release,
    nullptr,
    service_validate_user,
    service_validate_mdo,
    nullptr,
    service_validate_list_element,
};

pmlib_error_t start(const pmlib_manager_config_t&) { return kOk; }
void stop() {}
const void* table() { return &kService; }

const ServiceModule kModule = {PMLIB_SERVICE_HANDLES, start, stop, table, nullptr};
[[maybe_unused]] const bool kRegistered = (register_service_module(&kModule), true);

}  // namespace

pmlib_error_t handle_add(pmlib_client_t client, void* object, uint32_t magic,
                         pmlib_handle_delete_fn on_delete) {
  if (object == nullptr) return kErrArgument;
  return guarded([&] {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto live = live_of_locked(client);
    if (live == g_live_by_client.end()) {
      g_live_by_client.emplace_back(client, 0);  // may throw: nothing is registered yet
      live = g_live_by_client.end() - 1;
    }
    bool inserted = false;
    try {
      inserted = g_handles.insert(object, HandleEntry{magic, client, on_delete, 1});
    } catch (...) {
      if (live->second == 0) g_live_by_client.erase(live);
      throw;
    }
    if (!inserted) {
      if (live->second == 0) g_live_by_client.erase(live);
      return kErrState;  // the address is already a live handle
    }
    ++live->second;
    return kOk;
  });
}

pmlib_error_t handle_validate(const void* handle, uint32_t magic) {
  if (handle == nullptr) return kErrArgument;
  LastValid& last = t_last_valid;
  if (last.handle == handle && last.magic == magic &&
      last.removals == g_removals.load(std::memory_order_acquire)) {
    return kOk;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  const HandleEntry* entry = g_handles.find(handle);
  if (entry == nullptr || entry->magic != magic) return kErrBadHandle;
  last = LastValid{handle, magic, g_removals.load(std::memory_order_relaxed)};
  return kOk;
}

pmlib_error_t handle_addref(const void* handle) { return add_reference(handle, false, 0); }

pmlib_error_t handle_acquire(const void* handle, uint32_t magic) {
  return add_reference(handle, true, magic);
}

pmlib_error_t handle_release(const void* handle) {
  if (handle == nullptr) return kErrArgument;
  pmlib_handle_delete_fn on_delete = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    HandleEntry* entry = g_handles.find(handle);
    if (entry == nullptr) return kErrBadHandle;
    if (--entry->references > 0) return kOk;
    on_delete = entry->on_delete;
    forget_locked(handle, *entry);
  }
  // Outside the lock: the callback may release other handles (children, joined collections).
  if (on_delete != nullptr) on_delete(const_cast<void*>(handle));
  return kOk;
}

size_t handles_live_for(pmlib_client_t client) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = live_of_locked(client);
  return it == g_live_by_client.end() ? 0 : it->second;
}

void handles_set_drop(uint32_t magic, OwnObjectDrop drop) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_drops[magic] = drop;
}

void handles_teardown() {
  std::vector<std::pair<void*, OwnObjectDrop>> own;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
      own.reserve(g_handles.size());
    } catch (...) {
      // Without room for the list the manager's own leftovers leak; the registry is still reset.
    }
    g_handles.for_each([&own](const void* object, const HandleEntry& entry) {
      auto drop = g_drops.find(entry.magic);
      if (drop != g_drops.end() && own.size() < own.capacity()) {
        own.emplace_back(const_cast<void*>(object), drop->second);
      }
    });
    g_handles.clear();
    g_live_by_client.clear();
    removed_locked();
  }
  for (const auto& [object, drop] : own) drop(object);
}

}  // namespace pmmgr
