// The module-wide state that initialise builds and the last shutdown clears (manager handle,
// client handle, service tables, storage location, value-key map), with the accessors the rest of
// the module reads it through, and the module's version texts.
#ifndef PMLIB_FRAME_PLAYLIST_MODULE_STATE_H_
#define PMLIB_FRAME_PLAYLIST_MODULE_STATE_H_

#include <atomic>
#include <cstdint>

#include "core/pmcore_stringmap.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"

namespace pmlib::frame {

// What pmlib_playlist_get_version and pmlib_playlist_get_build_date answer: the manager version
// the module accepts, with the module's build number.
inline constexpr char kVersion[] = PMLIB_MANAGER_VERSION_TEXT ".1615";
inline constexpr char kBuildDate[] = "2014-01-16 22:43-0800";
// The name under which the module registers itself with the manager.
inline constexpr char kClientName[] = "PMLIB Playlst";

// The manager's service tables, looked up by name at initialise. Every pointer is set while the
// module is initialised, except storage, which is nullptr when the manager offers no store (every
// storage call then answers PMLIB_PLAYLIST_E_NO_STORAGE), and mdo_tree, nullptr when the manager
// cannot hand over a data object's tree in one pass (adds then read it call by call). All are
// nullptr before initialise and after teardown.
struct Services {
  const pmlib_errorinfo_service_t* errorinfo;
  const pmlib_handle_service_t* handles;
  const pmlib_userinfo_service_t* userinfo;
  const pmlib_list_service_t* lists;
  const pmlib_mdo_service_t* mdo;
  const pmlib_serialization_service_t* serialization;
  const pmlib_storage_service_t* storage;
  const pmlib_mdo_tree_service_t* mdo_tree;
  const pmlib_list_info_service_t* list_info;  // nullptr: list elements read through handles
};

// The service tables. The reference stays valid for the life of the process; the pointers in it
// change only under the init lock, at start-up and teardown.
const Services& services();
// The client handle the manager gave at initialise (0 when not initialised).
pmlib_client_t client();
// The manager handle kept by the first successful initialise (nullptr when not initialised).
pmlib_manager_handle_t manager();
// True while the init count is above 0. Read without the init lock, as every exported call does.
bool initialized();
// The number of successful initialise calls not yet matched by a shutdown.
uint32_t init_count();

// A copy of the storage location set by pmlib_playlist_storage_location_set, taken under the init
// lock so that a concurrent set cannot free it while a storage call uses it. *out is nullptr when
// no location is set (the storage service's default); otherwise manager memory the caller frees.
// Answers PMLIB_PLAYLIST_E_MEMORY when no copy can be made.
pmlib_error_t storage_location_copy(char** out);
// Replaces the storage location with a text of manager memory (or nullptr) whose ownership passes
// to the frame, and frees the previous one. Serialised with initialise and shutdown.
void storage_location_replace(char* location);

// Builds a value-key map into *out; answers 0 or a failure, handing out nothing on failure.
using ValueKeyMapCreateFn = pmlib_error_t (*)(pmcore_stringmap_t* out);
// The module-wide value-key map, made with create the first time anyone asks. Creation runs under
// the init lock, so two first users never both build it; the frame deletes it at teardown. On
// failure *out is nullptr and the creation's code is answered.
pmlib_error_t value_key_map_get_or_create(ValueKeyMapCreateFn create, pmcore_stringmap_t* out);
// The value-key map if it was made, else nullptr.
pmcore_stringmap_t value_key_map();

// The module-wide state itself. Only the library entry writes it (start-up and teardown, under the
// init lock); everyone else reads it through the accessors above. Everything but init_count is
// written only under init_lock.
struct ModuleState {
  uint32_t init_lock;                // spin-lock word guarding everything here
  std::atomic<uint32_t> init_count;  // written under init_lock; read without it
  pmlib_manager_handle_t manager;    // guarded by init_lock
  pmlib_client_t client;             // guarded by init_lock
  Services services;                 // guarded by init_lock
  char* storage_location;            // guarded by init_lock; manager memory
  pmcore_stringmap_t value_key_map;  // guarded by init_lock
};
ModuleState& module_state();

// Holds the init lock for a scope. Acquiring a valid word cannot fail, so the answer is not kept.
class InitLock {
 public:
  InitLock();
  ~InitLock();
  InitLock(const InitLock&) = delete;
  InitLock& operator=(const InitLock&) = delete;
};

}  // namespace pmlib::frame

#endif  // PMLIB_FRAME_PLAYLIST_MODULE_STATE_H_
