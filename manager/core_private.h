// Functions the parts of the manager core call on each other at start and teardown; services
// outside the core use manager_internal.h only.
#ifndef PMLIB_MANAGER_CORE_PRIVATE_H_
#define PMLIB_MANAGER_CORE_PRIVATE_H_

#include "manager_internal.h"

namespace pmmgr {

// Routes the exported memory functions to the host allocator (NULL: the C runtime). Blocks remember
// the allocator that made them, so a block made before a switch is still freed correctly.
void memory_use_allocator(const pmlib_allocator_t* allocator);

// Drops every handle still registered at the last shutdown. Objects of the manager's own kinds
// are freed through their drop function; the delete callbacks of module objects are not called,
// since their module has been shut down by then.
void handles_teardown();

// Frees a data object or a user left alive by the host, without calling anything outside the
// manager. Registered by the owning services.
using OwnObjectDrop = void (*)(void* object);
void handles_set_drop(uint32_t magic, OwnObjectDrop drop);

// Number of live handles added by the client.
size_t handles_live_for(pmlib_client_t client);

// True when the pointer is a live list element (asks the list service's module).
bool list_service_owns(const void* handle);

}  // namespace pmmgr

#endif  // PMLIB_MANAGER_CORE_PRIVATE_H_
