// Finds the data-source provider table that a collection registered with the manager, as the
// vibemap module would: among the tables under the provider interface name, the one whose context
// is the collection. Header-only, for tests of either build of the module.
#ifndef PMLIB_TESTS_SUPPORT_PROVIDER_TABLE_H_
#define PMLIB_TESTS_SUPPORT_PROVIDER_TABLE_H_

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/vibemap_provider.h"

namespace pmtest {

// The table, or nullptr when the collection registered none.
inline const pmlib_vibemap_provider_t* provider_table_of(
    pmlib_playlist_collection_handle_t collection) {
  uint32_t count = 0;
  if (pmlib_manager_interface_count(PMLIB_VIBEMAP_PROVIDER_INTERFACE, &count) != 0) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const void* table = nullptr;
    void* context = nullptr;
    if (pmlib_manager_interface_get(PMLIB_VIBEMAP_PROVIDER_INTERFACE, i, &table, &context) == 0 &&
        context == collection) {
      return static_cast<const pmlib_vibemap_provider_t*>(table);
    }
  }
  return nullptr;
}

}  // namespace pmtest

#endif  // PMLIB_TESTS_SUPPORT_PROVIDER_TABLE_H_
