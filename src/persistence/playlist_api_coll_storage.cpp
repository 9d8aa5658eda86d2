// The exported calls of persistence: serialising a collection to bytes and back, and keeping
// collections in the local store (location, compaction, validation, store, load, count, listing,
// removal).
#include <cstring>

#include "collections/playlist_coll_call.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_module_state.h"
#include "persistence/playlist_coll_format.h"
#include "persistence/playlist_coll_store.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"

namespace {

namespace c = pmlib::collections;
namespace p = pmlib::persistence;
using pmlib::frame::ApiCall;

// Fetched from the module state on every call instead of being kept, and null when there is no
// store, so each caller tests it before use.
const pmlib_storage_service_t* storage() { return pmlib::frame::services().storage; }

// Runs body(service) when the manager offers a store; without one the answer is
// PMLIB_PLAYLIST_E_NO_STORAGE.
template <typename Body>
pmlib_error_t with_storage(Body&& body) {
  const pmlib_storage_service_t* service = storage();
  if (service == nullptr) return PMLIB_PLAYLIST_E_NO_STORAGE;
  // A named local, so the scope lasts until body has returned; an unnamed temporary would end at
  // the semicolon, before body reads p::location(). Its constructor can fail, which is why the
  // result is tested before the store is touched.
  const p::LocationScope location;
  if (location.result() != 0) return location.result();
  return body(service);
}

// A record just read becomes a collection: option defaults, registration, handle. On failure the
// record is destroyed (nothing was registered).
pmlib_error_t publish(c::Collection* record, pmlib_playlist_collection_handle_t* out) {
  // Defaults go in before registration, so a record is complete by the time a handle to it exists.
  pmlib_error_t result = c::install_option_defaults(record);
  if (result == 0) result = c::register_record(record);
  if (result != 0) {
    // The record belongs to this function from the call on: callers return its result directly and
    // must not destroy the record again after a failure.
    c::destroy(record);
    return result;
  }
  *out = c::to_handle(record);
  return 0;
}

// *p_size works both ways: the buffer's capacity going in, the bytes written coming out. A null
// buffer turns the call into a size query that ignores the incoming value.
pmlib_error_t serialize_into(const c::Collection* record, uint8_t* buffer, size_t* p_size) {
  size_t estimate = 0;
  // The estimate counts the widest form of every object. A 4-letter name (5 with its zero), table
  // images of 100 and 50 bytes, and one column with a 5-letter name and 10 entries give 5 + 100 +
  // 50 + 64 + (6 + 110 + 24) = 359.
  pmlib_error_t result = p::serialized_size(record, &estimate);
  if (result != 0) return result;
  if (buffer == nullptr) {
    *p_size = estimate;
    return 0;
  }
  // Compared with the estimate and not the real length, so a buffer that would just hold the bytes
  // can still be refused. *p_size keeps the caller's value then; the size to allocate comes from a
  // call with a null buffer.
  if (*p_size < estimate) return PMLIB_PLAYLIST_E_BUFFER_TOO_SMALL;
  // Straight into the caller's buffer: the estimate is an upper bound, so the bytes fit.
  size_t count = 0;
  result = p::write_collection_to(record, buffer, *p_size, &count);
  // A column can be refused after earlier blocks were written, so the buffer's content counts only
  // when the answer is 0. The separate count leaves *p_size untouched until then.
  if (result != 0) return result;
  *p_size = count;
  return 0;
}

}  // namespace

extern "C" {

// ---- Serialisation ---------------------------------------------------------------------------

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_serialize_size(
    pmlib_playlist_collection_handle_t collection, size_t* p_size) {
  ApiCall call("pmlib_playlist_collection_serialize_size");
  call.require_initialized();
  call.require_out(p_size);
  c::check_collection(call, collection);
  // Answers the same upper bound that serialize_into demands, so a buffer of this size is accepted
  // as long as the collection has not grown in between.
  return c::run_reading(call, collection,
                        [&](c::Collection* record) { return p::serialized_size(record, p_size); });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_serialize(
    pmlib_playlist_collection_handle_t collection, uint8_t* buffer, size_t* p_size) {
  ApiCall call("pmlib_playlist_collection_serialize");
  call.require_initialized();
  call.require_out(p_size);
  c::check_collection(call, collection);
  return c::run_reading(call, collection, [&](c::Collection* record) {
    return serialize_into(record, buffer, p_size);
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_deserialize(
    const uint8_t* bytes, size_t byte_count, pmlib_playlist_collection_handle_t* p_collection) {
  ApiCall call("pmlib_playlist_collection_deserialize");
  call.require_initialized();
  call.require_argument(bytes != nullptr);
  // An empty range is a wrong argument here; the reader would find no header block in it and
  // report damaged bytes.
  call.require_argument(byte_count != 0);
  call.require_out(p_collection);
  return call.run([&]() -> pmlib_error_t {
    c::Collection* record = nullptr;
    pmlib_error_t result = p::read_collection(bytes, byte_count, &record);
    // Nothing to release: read_collection destroys its partial record itself and sets the pointer
    // only on success.
    if (result != 0) return result;
    return publish(record, p_collection);
  });
}

// ---- Store -----------------------------------------------------------------------------------

// Works without initialise: the location is kept for the store whenever the module is up.
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_location_set(const char* location) {
  ApiCall call("pmlib_playlist_storage_location_set");
  return call.run([&]() -> pmlib_error_t {
    // A missing path also leaves no location: the storage service's default.
    char* copy = location != nullptr ? pmcore_string_dup(location) : nullptr;
    // Ownership of the copy passes on here, so it is not freed; the return below only compares the
    // pointer and does not read through it.
    pmlib::frame::storage_location_replace(copy);
    return copy != nullptr ? 0 : PMLIB_PLAYLIST_E_MEMORY;
  });
}

// Without initialise the storage service is not there, which answers PMLIB_PLAYLIST_E_NO_STORAGE.
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_compact(void) {
  ApiCall call("pmlib_playlist_storage_compact");
  return call.run([&] {
    return with_storage([&](const pmlib_storage_service_t* service) {
      return service->compact_file(service, p::kStoreFile, p::location());
    });
  });
}

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_storage_validate(pmlib_playlist_storage_report_t* p_report) {
  ApiCall call("pmlib_playlist_storage_validate");
  // The missing store is told before the missing out argument.
  const pmlib_storage_service_t* service = storage();
  if (service == nullptr) return call.finish(PMLIB_PLAYLIST_E_NO_STORAGE);
  call.require_out(p_report);
  return call.run([&]() -> pmlib_error_t {
    // Filled locally first, so the host's report stays unchanged when validation fails.
    pmlib_storage_report_t report = {};
    const p::LocationScope location;
    if (location.result() != 0) return location.result();
    const pmlib_error_t result =
        service->validate_file(service, p::kStoreFile, p::location(), &report);
    if (result != 0) return result;
    // The two structures are declared separately: with unequal sizes the copy would overrun the
    // host's array or leave part of it unset.
    static_assert(sizeof report.values == sizeof p_report->values, "six words each");
    std::memcpy(p_report->values, report.values, sizeof report.values);
    return 0;
  });
}

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_storage_store_collection(pmlib_playlist_collection_handle_t collection) {
  ApiCall call("pmlib_playlist_storage_store_collection");
  call.require_initialized();
  c::check_collection(call, collection);
  return call.run([&] {
    return with_storage([&](const pmlib_storage_service_t* service) {
      // The handle becomes a record only inside the body, after check_collection has looked at it.
      return p::store_collection(service, c::from_handle(collection));
    });
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_load_collection(
    const char* collection_name, pmlib_playlist_collection_handle_t* p_collection) {
  ApiCall call("pmlib_playlist_storage_load_collection");
  call.require_initialized();
  call.require_text(collection_name);
  call.require_out(p_collection);
  const pmlib_storage_service_t* service = storage();
  // Unlike in validate, a failed check outranks the missing store: with a null name and no store
  // the flow goes on to run, which has to answer the check's error without entering the body,
  // since the body uses service untested.
  if (call.ok() && service == nullptr) {
    // Logged as the call's error, but the error information is left alone.
    call.no_error_info_at_finish();
    return call.finish(PMLIB_PLAYLIST_E_NO_STORAGE);
  }
  return call.run([&]() -> pmlib_error_t {
    // Opened by hand because the store was already tested above; with_storage would repeat that
    // test.
    const p::LocationScope location;
    if (location.result() != 0) return location.result();
    c::Collection* record = nullptr;
    pmlib_error_t result = p::load_collection(service, collection_name, &record);
    if (result != 0) return result;
    return publish(record, p_collection);
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_count_collections(uint32_t* p_count) {
  ApiCall call("pmlib_playlist_storage_count_collections");
  call.require_initialized();
  call.require_out(p_count);
  return call.run([&] {
    return with_storage([&](const pmlib_storage_service_t* service) {
      return p::count_collections(service, p_count);
    });
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_enum_collections(uint32_t index,
                                                                         char* buffer,
                                                                         size_t buffer_size) {
  ApiCall call("pmlib_playlist_storage_enum_collections");
  call.require_initialized();
  call.require_argument(buffer != nullptr);
  // A size of 0 could not hold even an empty text with its terminating zero.
  call.require_argument(buffer_size != 0);
  return call.run([&] {
    return with_storage([&](const pmlib_storage_service_t* service) {
      return p::enum_collections(service, index, buffer, buffer_size);
    });
  });
}

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_storage_remove_collection(const char* collection_name) {
  ApiCall call("pmlib_playlist_storage_remove_collection");
  call.require_initialized();
  // Checked ahead of with_storage, so a bad name is noticed before the store is looked for.
  call.require_text(collection_name);
  return call.run([&] {
    return with_storage([&](const pmlib_storage_service_t* service) {
      return p::remove_collection(service, collection_name);
    });
  });
}

}  // extern "C"
