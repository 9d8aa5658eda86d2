// The collection store: the store file "pm_colls.qdb" kept by the manager's storage service, with
// its collections table (one record per collection: name and serialised bytes) and the
// information table that describes the writer, and the operations the storage calls make on it.
// No lock of the module is held around storage operations; the storage service serialises them.
#ifndef PMLIB_PERSISTENCE_PLAYLIST_COLL_STORE_H_
#define PMLIB_PERSISTENCE_PLAYLIST_COLL_STORE_H_

#include <cstddef>
#include <cstdint>

#include "collections/playlist_collection.h"
#include "pmlib/manager.h"
#include "pmlib/services.h"

namespace pmlib::persistence {

inline constexpr char kStoreFile[] = "pm_colls.qdb";
inline constexpr char kCollectionsTable[] = "pmlib_collection";
inline constexpr char kInfoTable[] = "qdb_info";
// A collections table of another layout is renamed to this prefix and the time, and an
// information row of this param names it.
inline constexpr char kKeptTablePrefix[] = "pmlib_collection_kept_";
inline constexpr char kKeptTableParam[] = "pmlib_kept_collections_table";
inline constexpr char kNameField[] = "coll_name";
inline constexpr char kDataField[] = "coll_data";
// Type codes and flags of the collections table's fields: a text lookup key (flags 3) and bytes.
inline constexpr uint32_t kNameFlags = 3;
inline constexpr uint32_t kDataFlags = 0;
// Open modes: the collections table is written, the information table only looked at.
inline constexpr uint32_t kModeReadWrite = 2;
inline constexpr uint32_t kModeRead = 1;

// Holds a copy of the storage location for the length of one storage call, so that a concurrent
// pmlib_playlist_storage_location_set cannot free the text under it; the store operations of this
// thread read it through location(). result() is PMLIB_PLAYLIST_E_MEMORY when no copy could be
// made.
class LocationScope {
 public:
  LocationScope();
  LocationScope(const LocationScope&) = delete;
  LocationScope& operator=(const LocationScope&) = delete;
  ~LocationScope();
  pmlib_error_t result() const { return result_; }

 private:
  char* copy_ = nullptr;
  const char* previous_ = nullptr;
  pmlib_error_t result_ = 0;
};
// The location held by this thread's innermost LocationScope, or nullptr (the default location).
const char* location();

// Holds one object of the storage service (a table, record, cursor or schema) and gives it back
// through the service's entry for it when it goes out of scope.
template <typename Handle, pmlib_error_t (*pmlib_storage_service_t::*kRelease)(Handle)>
class StoreHolder {
 public:
  explicit StoreHolder(const pmlib_storage_service_t* service) : service_(service) {}
  StoreHolder(const StoreHolder&) = delete;
  StoreHolder& operator=(const StoreHolder&) = delete;
  ~StoreHolder() { reset(); }
  void reset() {
    if (handle_ != nullptr) (service_->*kRelease)(handle_);
    handle_ = nullptr;
  }
  Handle get() const { return handle_; }
  Handle* out() { return &handle_; }

 private:
  const pmlib_storage_service_t* service_;
  Handle handle_ = nullptr;
};

using StoreTable = StoreHolder<pmlib_storage_table_t, &pmlib_storage_service_t::close_table>;
using StoreRecord = StoreHolder<pmlib_storage_record_t, &pmlib_storage_service_t::release_record>;
using StoreCursor = StoreHolder<pmlib_storage_cursor_t, &pmlib_storage_service_t::release_cursor>;
using StoreSchema = StoreHolder<pmlib_storage_schema_t, &pmlib_storage_service_t::release_schema>;

// Opens the collections table for writing and checks its layout. A table of another layout (or
// one whose layout cannot be read) is renamed aside (kKeptTablePrefix and the time, noted in the
// information table, with a warning), a new empty table is made, and
// PMLIB_PLAYLIST_E_STORE_LAYOUT answered; when it cannot be renamed it stays as it is, with the
// same answer. Nothing is deleted. Other failures of the storage service are answered unchanged.
// On failure nothing stays open.
pmlib_error_t open_collections_table(const pmlib_storage_service_t* service, StoreTable* out);
// Creates the collections table (and the store file when needed), open on success.
pmlib_error_t create_collections_table(const pmlib_storage_service_t* service, StoreTable* out);
// Creates the information table with its three rows unless it is there already; answers the
// result of the transaction that writes the rows.
pmlib_error_t write_info_table(const pmlib_storage_service_t* service);
// The first record whose "coll_name" is name, into *out (left empty when there is none): the
// storage service's answer of the fetch, e.g. not found (low bits 3).
pmlib_error_t fetch_by_name(const pmlib_storage_service_t* service, pmlib_storage_table_t table,
                            const char* name, StoreRecord* out);

// Stores the collection: its bytes under its stored name (or its name) replaced, or added under
// its name; on success stored_name becomes the name it was stored under. Takes the collection's
// lock for reading to write the bytes and for writing to set stored_name, never across storage
// operations.
pmlib_error_t store_collection(const pmlib_storage_service_t* service,
                               collections::Collection* record);
// The collection stored under name, read into a new record (not registered, no option defaults)
// whose stored_name is name. On failure nothing is handed out.
pmlib_error_t load_collection(const pmlib_storage_service_t* service, const char* name,
                              collections::Collection** out);
// The number of stored collections; 0 when there is no store file or table.
pmlib_error_t count_collections(const pmlib_storage_service_t* service, uint32_t* out);
// The name of the stored collection at index into buffer (cut to size, zero-terminated); past the
// last record the storage service's not-found answer.
pmlib_error_t enum_collections(const pmlib_storage_service_t* service, uint32_t index, char* buffer,
                               size_t size);
// Deletes the record stored under name; the storage service's not-found answer when none is.
pmlib_error_t remove_collection(const pmlib_storage_service_t* service, const char* name);

}  // namespace pmlib::persistence

#endif  // PMLIB_PERSISTENCE_PLAYLIST_COLL_STORE_H_
