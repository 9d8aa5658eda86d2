// The library entry: initialise and shutdown against the manager, the start-up sequence and the
// teardown, the manager's shutdown callback and the version texts. The library does nothing at
// load time; everything waits for initialise. It starts and stops the attribute registry, so it
// sits above the other subsystems and nothing in the module includes it.
#include "frame/pmlib_playlist.h"

#include "attributes/playlist_impl_attributes.h"
#include "core/pmcore_datatypes.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_random_common.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringmap.h"
#include "core/pmcore_thread.h"
#include "frame/playlist_error_map.h"
#include "frame/playlist_module_state.h"

namespace pmlib::frame {
namespace {

constexpr char kInitializeName[] = "pmlib_playlist_initialize";
constexpr char kShutdownName[] = "pmlib_playlist_shutdown";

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
  pmlib_error_t err = module_state().manager->get_interface(name, 0, 0, &table);
  // A manager that answers success without a table would leave a hole every call falls into.
  if (err == 0 && table == nullptr) err = PMLIB_PLAYLIST_E_NOT_FOUND;
  if (err == 0) *out = static_cast<const Table*>(table);
  return err;
}

pmlib_error_t look_up_services() {
  Services& s = module_state().services;
  pmlib_error_t err;
  if ((err = look_up(PMLIB_SERVICE_ERRORINFO, &s.errorinfo)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_HANDLES, &s.handles)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_USERINFO, &s.userinfo)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_LISTS, &s.lists)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_MDO, &s.mdo)) != 0) return err;
  if ((err = look_up(PMLIB_SERVICE_SERIALIZATION, &s.serialization)) != 0) return err;
  // Without a store the module still works; the storage calls then answer
  // PMLIB_PLAYLIST_E_NO_STORAGE.
  if (look_up(PMLIB_SERVICE_STORAGE, &s.storage) != 0) s.storage = nullptr;
  // Without it every data object is read call by call.
  if (look_up(PMLIB_SERVICE_MDO_TREE, &s.mdo_tree) != 0) s.mdo_tree = nullptr;
  // Without it list elements are read through element handles.
  if (look_up(PMLIB_SERVICE_LIST_INFO, &s.list_info) != 0) s.list_info = nullptr;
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
    module_state().manager = manager;
    err = manager->register_client(kPackageId, kClientName, &shutdown_callback,
                                   &module_state().client);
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
  if (module_state().client != 0) {
    const pmlib_error_t in_use = module_state().manager->client_in_use(module_state().client);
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
  if (module_state().value_key_map != nullptr) {
    pmcore_stringmap_delete(module_state().value_key_map);
    module_state().value_key_map = nullptr;
  }
  pmcore::mem_free(module_state().storage_location);
  module_state().storage_location = nullptr;

  Services& s = module_state().services;
  release_service(s.serialization);
  release_service(s.mdo);
  release_service(s.storage);
  release_service(s.mdo_tree);
  release_service(s.list_info);
  release_service(s.lists);
  release_service(s.handles);
  release_service(s.userinfo);
  release_service(s.errorinfo);
  module_state().client = 0;
  module_state().manager = nullptr;

  // After a failed start-up the caller gives back exactly the core pieces it got.
  if (mode != TeardownMode::kFailedStartup) release_core(CorePieces{true, true, true, true, true});
  return 0;
}

}  // namespace

pmlib_error_t shutdown_callback() {
  InitLock lock;
  if (module_state().init_count.load(std::memory_order_relaxed) == 0)
    return PMCORE_PACKAGE_NOT_STARTED;
  const pmlib_error_t err = teardown(TeardownMode::kCallback);
  if (err == 0) module_state().init_count.store(0, std::memory_order_release);
  return err;
}

}  // namespace pmlib::frame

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
    const uint32_t count = module_state().init_count.load(std::memory_order_relaxed);
    if (count == 0) {
      raw = startup(manager);
      if (raw == 0) {
        module_state().init_count.store(1, std::memory_order_release);
      } else {
        answer = PMLIB_PLAYLIST_E_STARTUP;
      }
    } else {
      // Later initialise calls only count; the handle given this time is checked, not kept.
      module_state().init_count.store(count + 1, std::memory_order_release);
    }
  }
  // The error-info service may not be there (before start-up, or start-up failed).
  pmlib_manager_error_info_set(answer, raw, kInitializeName, message);
  if (PMLIB_FAILED(answer)) PMCORE_LOG_CALL_ERROR(kInitializeName, answer);
  return answer;
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_shutdown(void) {
  using namespace pmlib::frame;
  PMCORE_LOG_TRACE(kShutdownName);
  pmlib_error_t raw = 0;
  {
    InitLock lock;
    const uint32_t count = module_state().init_count.load(std::memory_order_relaxed);
    if (count == 0) {
      // A plain 7, which the mapping turns into PMLIB_PLAYLIST_E_NOT_INITIALIZED.
      raw = PMCORE_PACKAGE_NOT_STARTED;
    } else if (count == 1) {
      // A refusal (handles still live) keeps the module up with a count of 1.
      raw = teardown(TeardownMode::kShutdown);
      if (raw == 0) module_state().init_count.store(0, std::memory_order_release);
    } else {
      module_state().init_count.store(count - 1, std::memory_order_release);
    }
  }
  // Shutdown sets no error information.
  const pmlib_error_t answer = map_foreign_code(raw);
  if (PMLIB_FAILED(answer)) PMCORE_LOG_CALL_ERROR(kShutdownName, answer);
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
