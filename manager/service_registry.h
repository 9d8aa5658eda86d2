// How a service of the manager plugs in: each service describes itself with a ServiceModule and
// registers it from a static initialiser in its own source file; the manager starts the registered
// services at the first initialise, offers their tables by name and stops them at the last
// shutdown.
#ifndef PMLIB_MANAGER_SERVICE_REGISTRY_H_
#define PMLIB_MANAGER_SERVICE_REGISTRY_H_

#include "pmlib/services.h"

namespace pmmgr {

struct ServiceModule {
  // The name the table is offered under, e.g. "_pmlib_listmanager_interface". Static text.
  const char* name;
  // Called once at the first initialise, under the manager's start lock. The config's texts stay
  // valid until stop. A failure makes the initialise fail (services started so far are stopped).
  pmlib_error_t (*start)(const pmlib_manager_config_t& config);
  // Called once at the last shutdown, after every client's shutdown callback ran.
  void (*stop)();
  // The table offered under the name; its entry 0 releases it. Valid between start and stop.
  const void* (*table)();
  // Optional (may be NULL): true when the pointer is a live handle of this service. Must not read
  // through the pointer unless it is known to the service. Used to validate list elements.
  bool (*owns_handle)(const void* handle);
};

// Called from a static initialiser in the service's own .cpp, e.g.
//   static const pmmgr::ServiceModule kModule = {...};
//   [[maybe_unused]] static const bool kRegistered =
//       (pmmgr::register_service_module(&kModule), true);
// The module must outlive the process (static storage). Safe before main().
void register_service_module(const ServiceModule* module);

}  // namespace pmmgr

#endif  // PMLIB_MANAGER_SERVICE_REGISTRY_H_
