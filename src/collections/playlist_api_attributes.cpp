// The attribute names a host may use in statements: those the module supports (the attribute
// registry) and those a collection carries (its attribute columns).
#include <cstdint>

#include "attributes/playlist_impl_attributes.h"
#include "collections/playlist_coll_call.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_datatypes.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_lock_guard.h"
#include "pmlib/playlist.h"

using pmlib::collections::Collection;
using pmlib::frame::ApiCall;

extern "C" {

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_attributes_count(uint32_t* p_count) {
  ApiCall call("pmlib_playlist_attributes_count");
  call.error_info_when_uninitialized().require_initialized();
  // The body writes through p_count without a check of its own, so this requirement must be stated
  // before run.
  call.require_out(p_count);
  return call.run([&]() -> pmlib_error_t {
    *p_count = pmlib::attributes::registry_count();
    return 0;
  });
}

// Indexes start at 0: with a count of 3, the valid ones are 0, 1 and 2.
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_attributes_enum(uint32_t index,
                                                                const char** p_attribute_name) {
  ApiCall call("pmlib_playlist_attributes_enum");
  call.error_info_when_uninitialized().require_initialized();
  call.require_out(p_attribute_name);
  return call.run([&]() -> pmlib_error_t {
    const pmlib::attributes::AttributeImpl* impl = pmlib::attributes::registry_get(index);
    // A null entry is how the registry answers an index past its end; it must be caught before
    // get_name is called on it.
    if (impl == nullptr) return PMLIB_PLAYLIST_E_INDEX;
    return impl->get_name(p_attribute_name);
  });
}

// The answer can differ from the registry's count: a collection is created with a column for each
// registered attribute, but insert_column also accepts columns whose implementation the registry
// does not hold.
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_attributes_count(
    pmlib_playlist_collection_handle_t collection, uint32_t* p_count) {
  ApiCall call("pmlib_playlist_collection_attributes_count");
  call.error_info_when_uninitialized().require_initialized();
  call.require_out(p_count);
  pmlib::collections::check_collection(call, collection);
  return pmlib::collections::run_reading(call, collection,
                                         [&](Collection* record) -> pmlib_error_t {
                                           *p_count = pmlib::collections::column_count(record);
                                           return 0;
                                         });
}

// The order is that of the collection's attribute table, not of the registry, so an index from
// pmlib_playlist_attributes_enum must not be used here.
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_attributes_enum(
    pmlib_playlist_collection_handle_t collection, uint32_t index, const char** p_attribute_name) {
  ApiCall call("pmlib_playlist_collection_attributes_enum");
  call.error_info_when_uninitialized().require_initialized();
  call.require_out(p_attribute_name);
  pmlib::collections::check_collection(call, collection);
  return pmlib::collections::run_reading(
      call, collection, [&](Collection* record) -> pmlib_error_t {
        // column_at sets this only when it succeeds, so both error returns below have to stay
        // ahead of the dereference.
        pmlib::collections::AttributeColumn* column = nullptr;
        pmlib_error_t result = pmlib::collections::column_at(record, index, &column);
        // The container's own code is turned into the module's index error, so that both
        // enumerations end with the same answer and a host can loop until PMLIB_PLAYLIST_E_INDEX.
        // Other failures pass through unchanged.
        if (result == PMCORE_DT_OUT_OF_RANGE) return PMLIB_PLAYLIST_E_INDEX;
        if (result != 0) return result;
        // The implementation's own name, not the key the column was stored under ("PM_GENRE" read
        // from bytes answers "PM_Genre").
        return column->implementation->get_name(p_attribute_name);
      });
}

}  // extern "C"
