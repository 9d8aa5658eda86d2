// The library entry: initialise and shutdown against the manager, the start-up sequence and the
// teardown, the manager's shutdown callback, the version texts, and the module-wide state they
// build. The library does nothing at load time; everything waits for initialise.
#include "frame/pmlib_playlist.h"

#include <atomic>

#include "attributes/playlist_impl_attributes.h"
#include "core/pmcore_datatypes.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_random_common.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringmap.h"
#include "core/pmcore_thread.h"
#include "frame/playlist_error_map.h"

namespace pmlib::frame {
namespace {

constexpr char kInitializeName[] = "pmlib_playlist_initialize";
constexpr char kShutdownName[] = "pmlib_playlist_shutdown";

// The module-wide state. Everything but init_count is written only under init_lock, by start-up
// and teardown (and the two slots below, which are filled under it too).
struct ModuleState {
  uint32_t init_lock;                // spin-lock word guarding everything here
  std::atomic<uint32_t> init_count;  // written under init_lock; read without it
  pmlib_manager_handle_t manager;    // guarded by init_lock
  pmlib_client_t client;             // guarded by init_lock
  Services services;                 // guarded by init_lock
  char* storage_location;            // guarded by init_lock; manager memory
  pmcore_stringmap_t value_key_map;  // guarded by init_lock
};

ModuleState g_state{};

// Holds the init lock for a scope. Acquiring a valid word cannot fail, so the answer is not kept.
class InitLock {
 public:
  InitLock() { pmcore_spinlock_acquire(&g_state.init_lock); }
  ~InitLock() { pmcore_spinlock_release(&g_state.init_lock); }
  InitLock(const InitLock&) = delete;
  InitLock& operator=(const InitLock&) = delete;
};

// The two messages of start-up and teardown go to the module's package and, when its mask asks
// for them, to the manager's as well.
void log_info_twice(const char* format) {
  PMCORE_LOG(0u, nullptr, PMCORE_LOG_LEVEL_INFO, kModuleLogCode, format, kVersion, kBuildDate);
  PMCORE_LOG(0u, nullptr, PMCORE_LOG_LEVEL_INFO, kManagerLogCode, format, kVersion, kBuildDate);
}

// Which pieces of the core the start-up got, so that a failure gives back exactly those.
struct CorePieces {
  bool core = false;
  bool thread = false;
  bool string = false;
  bool datatypes = false;
  bool random = false;
};

pmlib_error_t acquire_core(pmlib_manager_handle_t manager, CorePieces* got) {
  pmlib_error_t err = pmlib_manager_core_acquire(manager);
  if (err != 0) return err;
  got->core = true;
  if ((err = pmcore_thread_initialize()) != 0) return err;
  got->thread = true;
  if ((err = pmcore_string_initialize()) != 0) return err;
  got->string = true;
  if ((err = pmcore_datatypes_initialize()) != 0) return err;
  got->datatypes = true;
  if ((err = pmcore_random_initialize()) != 0) return err;
  got->random = true;
  return 0;
}

// Core release first, then the packages in the order they were started; each package holds its
// own core reference, so the order does not strand any of them.
void release_core(const CorePieces& got) {
  if (got.core) pmlib_manager_core_release();
  if (got.thread) pmcore_thread_shutdown();
  if (got.string) pmcore_string_shutdown();
  if (got.datatypes) pmcore_datatypes_shutdown();
  if (got.random) pmcore_random_shutdown();
}

template <typename Table>
pmlib_error_t look_up(const char* name, const Table** out) {
  const void* table = nullptr;
  pmlib_error_t err = g_state.manager->get_interface(name, 0, 0, &table);
  // A manager that answers success without a table would leave a hole every call falls into.
  if (err == 0 && table == nullptr) err = PMLIB_PLAYLIST_E_NOT_FOUND;
  if (err == 0) *out = static_cast<const Table*>(table);
  return err;
}

pmlib_error_t look_up_services() {
  Services& s = g_state.services;
  pmlib_error_t err;
  if ((err = look_up(PMLIB_SERVICE_ERRORINFO, &s.errorinfo)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_HANDLES, &s.handles)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_USERINFO, &s.userinfo)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_LISTS, &s.lists)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_MDO, &s.mdo)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_SERIALIZATION, &s.serialization)) != 0) return err;
  // Without a store the module still works; the storage calls then answer 0x9089003f.
  if (look_up(PMLIB_SERVICE_STORAGE, &s.storage) != 0) s.storage = nullptr;
  return 0;
}

// Teardown modes: after a failed start-up, from shutdown, from the manager's shutdown callback.
enum class TeardownMode { kFailedStartup = 0, kShutdown = 1, kCallback = 2 };
pmlib_error_t teardown(TeardownMode mode);

template <typename Table>
void release_service(const Table*& table) {
  if (table != nullptr) table->release(table);
  table = nullptr;
}

// Runs under the init lock with the count at 0. On failure nothing is left behind.
pmlib_error_t startup(pmlib_manager_handle_t manager) {
  CorePieces got;
  pmlib_error_t err = acquire_core(manager, &got);
  if (err == 0) {
    g_state.manager = manager;
    err = manager->register_client(kPackageId, kClientName, &shutdown_callback, &g_state.client);
  }
  if (err == 0) err = look_up_services();
  if (err == 0) err = pmlib::attributes::registry_create();
  if (err == 0) {
    log_info_twice("Playlist Initialize: Version %s  Built %s");
    return 0;
  }
  PMCORE_LOG_ERROR(err);
  teardown(TeardownMode::kFailedStartup);
  release_core(got);
  return err;
}

// Runs under the init lock. Refused (nothing released) while the manager reports live handles of
// the module, except when the manager itself is shutting down.
pmlib_error_t teardown(TeardownMode mode) {
  // Without a client nothing of the module can be in use (start-up failed before registering).
  if (g_state.client != 0) {
    const pmlib_error_t in_use = g_state.manager->client_in_use(g_state.client);
    if (in_use != 0 && mode != TeardownMode::kCallback) {
      PMCORE_LOG(0u, nullptr, PMCORE_LOG_LEVEL_ERROR, kModuleLogCode,
                 "Playlist Shutdown Failed: services still in use");
      PMCORE_LOG(0u, nullptr, PMCORE_LOG_LEVEL_ERROR, kManagerLogCode,
                 "Playlist Shutdown Failed: services still in use");
      return in_use;
    }
  }
  PMCORE_LOG(0u, nullptr, PMCORE_LOG_LEVEL_INFO, kModuleLogCode, "Playlist Shutdown");
  PMCORE_LOG(0u, nullptr, PMCORE_LOG_LEVEL_INFO, kManagerLogCode, "Playlist Shutdown");

  pmlib::attributes::registry_destroy();
  if (g_state.value_key_map != nullptr) {
    pmcore_stringmap_delete(g_state.value_key_map);
    g_state.value_key_map = nullptr;
  }
  pmcore::mem_free(g_state.storage_location);
  g_state.storage_location = nullptr;

  Services& s = g_state.services;
  release_service(s.serialization);
  release_service(s.mdo);
  release_service(s.storage);
  release_service(s.lists);
  release_service(s.handles);
  release_service(s.userinfo);
  release_service(s.errorinfo);
  g_state.client = 0;
  g_state.manager = nullptr;

  // After a failed start-up the caller gives back exactly the core pieces it got.
  if (mode != TeardownMode::kFailedStartup) release_core(CorePieces{true, true, true, true, true});
  return 0;
}

}  // namespace

const Services& services() { return g_state.services; }
pmlib_client_t client() { return g_state.client; }
pmlib_manager_handle_t manager() { return g_state.manager; }
bool initialized() { return g_state.init_count.load(std::memory_order_acquire) != 0; }
uint32_t init_count() { return g_state.init_count.load(std::memory_order_acquire); }

pmlib_error_t storage_location_copy(char** out) {
  InitLock lock;
  *out = nullptr;
  if (g_state.storage_location == nullptr) return 0;
  *out = pmcore_string_dup(g_state.storage_location);
  return *out != nullptr ? 0 : PMLIB_PLAYLIST_E_MEMORY;
}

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

pmlib_error_t shutdown_callback() {
  InitLock lock;
  if (g_state.init_count.load(std::memory_order_relaxed) == 0) return PMCORE_PACKAGE_NOT_STARTED;
  const pmlib_error_t err = teardown(TeardownMode::kCallback);
  if (err == 0) g_state.init_count.store(0, std::memory_order_release);
  return err;
}

}  // namespace pmlib::frame

using pmlib::frame::g_state;

extern "C" {

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_initialize(pmlib_manager_handle_t manager) {
  using namespace pmlib::frame;
  PMCORE_LOG_TRACE(kInitializeName);
  pmlib_error_t answer = 0;
  pmlib_error_t raw = 0;
  const char* message = nullptr;
  if (manager == nullptr) {
    answer = raw = PMLIB_PLAYLIST_E_ARGUMENT;
    message = "given manager handle was null";
  } else if (manager->magic != PMLIB_MANAGER_MAGIC) {
    answer = raw = PMLIB_PLAYLIST_E_BAD_MANAGER;
  } else if (!pmcore_string_equal(manager->version, PMLIB_MANAGER_VERSION_TEXT, true)) {
    answer = raw = PMLIB_PLAYLIST_E_MANAGER_VERSION;
    message = "given manager handle was from a different version SDK";
  } else {
    InitLock lock;
    const uint32_t count = g_state.init_count.load(std::memory_order_relaxed);
    if (count == 0) {
      raw = startup(manager);
      if (raw == 0) {
        g_state.init_count.store(1, std::memory_order_release);
      } else {
        answer = PMLIB_PLAYLIST_E_STARTUP;
      }
    } else {
      // Later initialise calls only count; the handle given this time is checked, not kept.
      g_state.init_count.store(count + 1, std::memory_order_release);
    }
  }
  // The error-info service may not be there (before start-up, or start-up failed).
  pmlib_manager_error_info_set(answer, raw, kInitializeName, message);
  if (is_failure(answer)) PMCORE_LOG_CALL_ERROR(kInitializeName, answer);
  return answer;
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_shutdown(void) {
  using namespace pmlib::frame;
  PMCORE_LOG_TRACE(kShutdownName);
  pmlib_error_t raw = 0;
  {
    InitLock lock;
    const uint32_t count = g_state.init_count.load(std::memory_order_relaxed);
    if (count == 0) {
      raw = PMCORE_PACKAGE_NOT_STARTED;  // a plain 7, which the mapping turns into 0x90890007
    } else if (count == 1) {
      // A refusal (handles still live) keeps the module up with a count of 1.
      raw = teardown(TeardownMode::kShutdown);
      if (raw == 0) g_state.init_count.store(0, std::memory_order_release);
    } else {
      g_state.init_count.store(count - 1, std::memory_order_release);
    }
  }
  // Shutdown sets no error information.
  const pmlib_error_t answer = map_foreign_code(raw);
  if (is_failure(answer)) PMCORE_LOG_CALL_ERROR(kShutdownName, answer);
  return answer;
}

PMLIB_PLAYLIST_API const char* pmlib_playlist_get_version(void) {
  PMCORE_LOG_TRACE("pmlib_playlist_get_version");
  return pmlib::frame::kVersion;
}

PMLIB_PLAYLIST_API const char* pmlib_playlist_get_build_date(void) {
  PMCORE_LOG_TRACE("pmlib_playlist_get_build_date");
  return pmlib::frame::kBuildDate;
}

}  // extern "C"
