// The process-wide manager: counted initialise and shutdown, the manager handle (clients and
// interface registrations), the services offered by name, core acquire and release.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core_private.h"
#include "service_registry.h"

extern "C" {
// Deliberately left 0 by the manager: the first module that needs the shared thread slot allocates
// the key and stores it here plus 1.
volatile uint32_t pmlib_manager_tls_index = 0;
}

namespace pmmgr {
namespace {

// What a client's shutdown callback answers when its module is down already (the host shut it
// down first, the usual order): a plain 7, the "not started" of the module's package pattern.
constexpr pmlib_error_t kClientAlreadyDown = 7;

std::mutex& modules_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Function-local so that registrars in other files may run before this file's initialisers.
std::vector<const ServiceModule*>& modules() {
  static std::vector<const ServiceModule*> list;  // guarded by modules_mutex()
  return list;
}

struct Client {
  uint32_t package_id;
  std::string name;
  pmlib_client_shutdown_fn shutdown;
};

struct Registration {
  pmlib_client_t client;
  std::string name;
  const void* table;
  uint32_t entry_count;
  void* context;
};

// Start and teardown. Recursive so that a client's shutdown callback, run during the last
// shutdown, may call back into the manager on the same thread.
std::recursive_mutex g_init_mutex;
uint32_t g_init_count = 0;    // guarded by g_init_mutex
bool g_tearing_down = false;  // guarded by g_init_mutex; true while the last shutdown runs
// Written under g_init_mutex and g_started_mutex; read under either.
std::shared_mutex g_started_mutex;
std::vector<const ServiceModule*> g_started;
StartedConfig g_config;                  // written under g_init_mutex before g_running is set
pmlib_allocator_t g_allocator_copy{};    // as g_config
pmlib_manager_config_t g_config_view{};  // as g_config; its texts point into g_config
std::atomic<bool> g_running{false};

// Clients and registrations; never held while calling out of the manager.
std::mutex g_registry_mutex;
std::vector<std::unique_ptr<Client>> g_clients;              // guarded by g_registry_mutex
std::vector<std::unique_ptr<Registration>> g_registrations;  // guarded by g_registry_mutex

std::mutex g_core_mutex;
uint32_t g_core_count = 0;  // guarded by g_core_mutex

bool is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

bool offered(const char* name) {
  return !(g_config.without_storage && std::strcmp(name, PMLIB_SERVICE_STORAGE) == 0);
}

const ServiceModule* started_module(const char* name) {
  for (const ServiceModule* module : g_started) {
    if (std::strcmp(module->name, name) == 0) return module;
  }
  return nullptr;
}

// ---- Tables for services the manager names but no module implements ----

pmlib_error_t not_implemented_failure() {
  return set_last_error(kErrNotImplemented, kErrNotImplemented, nullptr,
                        "service entry not implemented by this manager");
}
template <typename... Args>
pmlib_error_t not_implemented(Args...) {
  return not_implemented_failure();
}
template <typename... Args>
void stub(pmlib_error_t (*&entry)(Args...)) {
  entry = &not_implemented<Args...>;
}
template <typename Table>
pmlib_error_t release_stub(const Table*) {
  return kOk;
}

const pmlib_list_service_t* list_stub() {
  static const pmlib_list_service_t table = [] {
    pmlib_list_service_t t{};
    t.release = release_stub<pmlib_list_service_t>;
    stub(t.list_load), stub(t.list_release), stub(t.element_by_id), stub(t.element_by_text);
    stub(t.element_release), stub(t.element_type), stub(t.element_id), stub(t.element_display);
    stub(t.element_level), stub(t.element_range), stub(t.correlates_load);
    stub(t.correlates_release), stub(t.correlates_set), stub(t.correlation), stub(t.set_release);
    stub(t.locale_load), stub(t.locale_info), stub(t.locale_addref), stub(t.locale_release);
    return t;
  }();
  return &table;
}

const pmlib_storage_service_t* storage_stub() {
  static const pmlib_storage_service_t table = [] {
    pmlib_storage_service_t t{};
    t.release = release_stub<pmlib_storage_service_t>;
    stub(t.validate_file), stub(t.compact_file), stub(t.drop_table), stub(t.open_table);
    stub(t.create_table), stub(t.get_schema), stub(t.close_table), stub(t.find_records);
    stub(t.write_record), stub(t.delete_record), stub(t.begin_transaction);
    stub(t.end_transaction), stub(t.new_schema), stub(t.field_count), stub(t.field_info);
    stub(t.add_field), stub(t.release_schema), stub(t.new_record), stub(t.set_bytes_field);
    stub(t.set_text_field), stub(t.get_bytes_field), stub(t.get_text_field);
    stub(t.release_record), stub(t.next_record), stub(t.release_cursor);
    return t;
  }();
  return &table;
}

const void* stub_table(const char* name) {
  if (std::strcmp(name, PMLIB_SERVICE_LISTS) == 0) return list_stub();
  if (std::strcmp(name, PMLIB_SERVICE_STORAGE) == 0) return storage_stub();
  return nullptr;
}

// ---- The manager handle's operations ----

pmlib_error_t register_client(uint32_t package_id, const char* name,
                              pmlib_client_shutdown_fn shutdown, pmlib_client_t* out_client) {
  if (out_client == nullptr) return kErrArgument;
  if (!g_running.load()) return kErrNotInitialized;
  return guarded([&] {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // A module that registers again after its own shutdown gets its client back, so the manager's
    // shutdown calls it once.
    for (const auto& client : g_clients) {
      if (client->package_id == package_id && client->shutdown == shutdown) {
        *out_client = reinterpret_cast<pmlib_client_t>(client.get());
        return kOk;
      }
    }
    auto client =
        std::make_unique<Client>(Client{package_id, name != nullptr ? name : "", shutdown});
    g_clients.push_back(std::move(client));
    *out_client = reinterpret_cast<pmlib_client_t>(g_clients.back().get());
    return kOk;
  });
}

bool client_known_locked(pmlib_client_t handle) {
  for (const auto& client : g_clients) {
    if (reinterpret_cast<pmlib_client_t>(client.get()) == handle) return true;
  }
  return false;
}

// Answers a failure code (not just 1) while the client has live handles: a module's refused
// shutdown passes this answer on to its host, which must read it as a failure.
pmlib_error_t client_in_use(pmlib_client_t client) {
  return handles_live_for(client) > 0 ? kErrState : kOk;
}

pmlib_error_t register_interface(pmlib_client_t client, const char* name, uint32_t,
                                 const void* table, uint32_t entry_count, void* context,
                                 pmlib_registration_t* out_registration) {
  if (is_empty(name) || table == nullptr || out_registration == nullptr) return kErrArgument;
  if (!g_running.load()) return kErrNotInitialized;
  return guarded([&] {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    if (!client_known_locked(client)) return kErrBadHandle;
    g_registrations.push_back(
        std::make_unique<Registration>(Registration{client, name, table, entry_count, context}));
    *out_registration = reinterpret_cast<pmlib_registration_t>(g_registrations.back().get());
    return kOk;
  });
}

pmlib_error_t unregister_interface(pmlib_registration_t registration) {
  if (registration == 0) return kErrArgument;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it) {
    if (reinterpret_cast<pmlib_registration_t>(it->get()) == registration) {
      g_registrations.erase(it);
      return kOk;
    }
  }
  return kErrBadHandle;
}

pmlib_error_t get_interface(const char* name, uint32_t, uint32_t, const void** out_table) {
  if (is_empty(name) || out_table == nullptr) return kErrArgument;
  if (!g_running.load()) return kErrNotInitialized;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for (const auto& registration : g_registrations) {
      if (registration->name == name) {
        *out_table = registration->table;
        return kOk;
      }
    }
  }
  std::shared_lock<std::shared_mutex> lock(g_started_mutex);
  if (!offered(name)) return kErrNotFound;
  if (const ServiceModule* module = started_module(name)) {
    *out_table = module->table();
    return kOk;
  }
  if (const void* table = stub_table(name)) {
    *out_table = table;
    return kOk;
  }
  return kErrNotFound;
}

pmlib_manager_s g_manager = {PMLIB_MANAGER_MAGIC, PMLIB_MANAGER_VERSION_TEXT, register_client,
                             client_in_use,       register_interface,         unregister_interface,
                             get_interface};

// ---- Start and teardown (under g_init_mutex) ----

void stop_started() {
  for (;;) {
    const ServiceModule* module;
    {
      std::lock_guard<std::shared_mutex> lock(g_started_mutex);
      if (g_started.empty()) return;
      module = g_started.back();
      g_started.pop_back();
    }
    if (module->stop != nullptr) module->stop();
  }
}

void reset_config() {
  g_config = StartedConfig{};
  g_allocator_copy = pmlib_allocator_t{};
  g_config_view = pmlib_manager_config_t{};
}

pmlib_error_t start(const pmlib_manager_config_t* config) {
  reset_config();
  if (config != nullptr) {
    if (config->allocator != nullptr) {
      g_config.has_allocator = true;
      g_config.allocator = *config->allocator;
    }
    if (config->list_data_path != nullptr) {
      g_config.has_list_data_path = true;
      g_config.list_data_path = config->list_data_path;
    }
    if (config->storage_default_location != nullptr) {
      g_config.has_storage_default_location = true;
      g_config.storage_default_location = config->storage_default_location;
    }
    g_config.without_storage = config->without_storage != 0;
  }
  g_allocator_copy = g_config.allocator;
  g_config_view.allocator = g_config.has_allocator ? &g_allocator_copy : nullptr;
  g_config_view.list_data_path =
      g_config.has_list_data_path ? g_config.list_data_path.c_str() : nullptr;
  g_config_view.storage_default_location =
      g_config.has_storage_default_location ? g_config.storage_default_location.c_str() : nullptr;
  g_config_view.without_storage = g_config.without_storage ? 1 : 0;

  memory_use_allocator(g_config_view.allocator);
  g_running.store(true);

  std::vector<const ServiceModule*> candidates;
  {
    std::lock_guard<std::mutex> lock(modules_mutex());
    candidates = modules();
  }
  pmlib_error_t result = kOk;
  for (const ServiceModule* module : candidates) {
    if (!offered(module->name)) continue;
    if (module->start != nullptr) result = module->start(g_config_view);
    if (result != kOk) break;
    std::lock_guard<std::shared_mutex> lock(g_started_mutex);
    g_started.push_back(module);
  }
  if (result != kOk) {
    stop_started();
    handles_teardown();
    g_running.store(false);
    memory_use_allocator(nullptr);
    reset_config();
  }
  return result;
}

// Allocates nothing, so that a shutdown always completes.
void teardown() {
  size_t count;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    count = g_clients.size();
  }
  // Latest client first, the reverse of how they came up; the manager is fully working meanwhile.
  // Clients stay in place until all were called (a callback may even register one, which is not
  // called back).
  for (size_t i = count; i-- > 0;) {
    const Client* client;
    {
      std::lock_guard<std::mutex> lock(g_registry_mutex);
      client = g_clients[i].get();
    }
    if (client->shutdown == nullptr) continue;
    pmlib_error_t code = client->shutdown();
    // A client the host already shut down answers a plain "not started": nothing failed.
    if (code != kOk && code != kClientAlreadyDown) {
      log_message(__LINE__, __FILE__, PMLIB_LOG_LEVEL_WARNING, code,
                  "client \"%s\" failed to shut down", client->name.c_str());
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_registrations.clear();
    g_clients.clear();
  }
  stop_started();
  handles_teardown();
  {
    std::lock_guard<std::mutex> lock(g_core_mutex);
    g_core_count = 0;
  }
  g_running.store(false);
  memory_use_allocator(nullptr);
  reset_config();
}

}  // namespace

void register_service_module(const ServiceModule* module) {
  if (module == nullptr || module->name == nullptr || module->table == nullptr) return;
  std::lock_guard<std::mutex> lock(modules_mutex());
  for (const ServiceModule* known : modules()) {
    if (known == module) return;
  }
  modules().push_back(module);
}

bool manager_running() { return g_running.load(); }

const StartedConfig& started_config() { return g_config; }

bool list_service_owns(const void* handle) {
  std::shared_lock<std::shared_mutex> lock(g_started_mutex);
  const ServiceModule* module = started_module(PMLIB_SERVICE_LISTS);
  return module != nullptr && module->owns_handle != nullptr && module->owns_handle(handle);
}

}  // namespace pmmgr

extern "C" {

pmlib_error_t pmlib_manager_initialize(const pmlib_manager_config_t* config,
                                       pmlib_manager_handle_t* p_manager) {
  using namespace pmmgr;
  if (p_manager == nullptr) {
    return set_last_error(kErrArgument, kErrArgument, "pmlib_manager_initialize",
                          "p_manager is null");
  }
  if (config != nullptr && config->allocator != nullptr &&
      (config->allocator->alloc == nullptr || config->allocator->realloc == nullptr ||
       config->allocator->free == nullptr)) {
    return set_last_error(kErrArgument, kErrArgument, "pmlib_manager_initialize",
                          "the allocator lacks a function");
  }
  return guarded([&] {
    std::lock_guard<std::recursive_mutex> lock(g_init_mutex);
    if (g_tearing_down) {
      // Only a client's shutdown callback can get here (same thread, lock held).
      return set_last_error(kErrState, kErrState, "pmlib_manager_initialize",
                            "the manager is shutting down");
    }
    if (g_init_count == 0) {
      pmlib_error_t code = start(config);
      if (code != kOk) {
        return set_last_error(code, code, "pmlib_manager_initialize", "a service failed to start");
      }
    }
    ++g_init_count;
    *p_manager = &g_manager;
    return kOk;
  });
}

pmlib_error_t pmlib_manager_shutdown(pmlib_manager_handle_t manager) {
  using namespace pmmgr;
  if (manager == nullptr) {
    return set_last_error(kErrArgument, kErrArgument, "pmlib_manager_shutdown", "manager is null");
  }
  return guarded([&] {
    std::lock_guard<std::recursive_mutex> lock(g_init_mutex);
    if (g_init_count == 0) return kErrNotInitialized;
    if (g_tearing_down) {
      return set_last_error(kErrState, kErrState, "pmlib_manager_shutdown",
                            "the manager is already shutting down");
    }
    if (manager != &g_manager) {
      return set_last_error(kErrBadHandle, kErrBadHandle, "pmlib_manager_shutdown",
                            "manager is not the manager handle");
    }
    if (g_init_count > 1) {
      --g_init_count;
      return kOk;
    }
    // The count stays at 1 during teardown, so the callbacks still see a working manager.
    g_tearing_down = true;
    struct Done {
      ~Done() {
        g_tearing_down = false;
        g_init_count = 0;
      }
    } done;
    teardown();
    return kOk;
  });
}

const char* pmlib_manager_get_version(void) { return PMLIB_MANAGER_VERSION_TEXT; }

pmlib_error_t pmlib_manager_core_acquire(pmlib_manager_handle_t manager) {
  using namespace pmmgr;
  if (!g_running.load()) return kErrNotInitialized;
  std::lock_guard<std::mutex> lock(g_core_mutex);
  if (manager == nullptr) {
    // Only a holder that acquired with the handle once may acquire again without it.
    if (g_core_count == 0) return kErrArgument;
  } else if (manager != &g_manager) {
    return kErrBadHandle;
  }
  ++g_core_count;
  return kOk;
}

pmlib_error_t pmlib_manager_core_release(void) {
  using namespace pmmgr;
  std::lock_guard<std::mutex> lock(g_core_mutex);
  if (g_core_count == 0) return kErrState;
  --g_core_count;
  return kOk;
}

pmlib_error_t pmlib_manager_interface_count(const char* name, uint32_t* p_count) {
  using namespace pmmgr;
  return host_call("pmlib_manager_interface_count", [&](HostCall&) {
    if (is_empty(name) || p_count == nullptr) return kErrArgument;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    uint32_t count = 0;
    for (const auto& registration : g_registrations) {
      if (registration->name == name) ++count;
    }
    *p_count = count;
    return kOk;
  });
}

pmlib_error_t pmlib_manager_interface_get(const char* name, uint32_t index, const void** p_table,
                                          void** p_context) {
  using namespace pmmgr;
  return host_call("pmlib_manager_interface_get", [&](HostCall&) {
    if (is_empty(name) || p_table == nullptr) return kErrArgument;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    uint32_t seen = 0;
    for (const auto& registration : g_registrations) {
      if (registration->name != name) continue;
      if (seen++ == index) {
        *p_table = registration->table;
        if (p_context != nullptr) *p_context = registration->context;
        return kOk;
      }
    }
    return kErrNotFound;
  });
}

}  // extern "C"
