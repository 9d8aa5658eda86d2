// The collection store on the manager's storage service: the layout of the collections and
// information tables, and storing, loading, counting, listing and removing collection records.
#include "persistence/playlist_coll_store.h"

#include <cstdio>
#include <ctime>

#include "collections/playlist_collection.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "frame/playlist_error_map.h"
#include "frame/playlist_lock_guard.h"
#include "frame/playlist_module_state.h"
#include "persistence/playlist_coll_format.h"
#include "pmlib/playlist.h"

namespace pmlib::persistence {
namespace {

namespace c = pmlib::collections;

// The rows of the information table, written once when it is created.
constexpr const char* kInfoRows[3][2] = {
    {"pmlib_product_version", "1.3.4.1615"},
    {"pmlib_library_version", pmlib::frame::kVersion},
    {"pmlib_qdb_format", "1.0.0"},
};

thread_local const char* t_location = nullptr;

bool field_is(const pmlib_storage_service_t* service, pmlib_storage_schema_t schema, uint32_t index,
              const char* name, bool ignore_case, uint32_t type, uint32_t flags) {
  const char* field_name = nullptr;
  uint32_t field_type = 0;
  uint32_t field_flags = 0;
  if (service->field_info(schema, index, &field_name, &field_type, &field_flags) != 0) {
    return false;
  }
  return field_name != nullptr && pmcore_string_equal(field_name, name, ignore_case) &&
         field_type == type && field_flags == flags;
}

// Exactly the two fields the module writes, in order.
bool has_collections_layout(const pmlib_storage_service_t* service, pmlib_storage_table_t table) {
  StoreSchema schema(service);
  if (service->get_schema(table, schema.out()) != 0 || schema.get() == nullptr) return false;
  uint32_t fields = 0;
  if (service->field_count(schema.get(), &fields) != 0 || fields != 2) return false;
  return field_is(service, schema.get(), 0, kNameField, true, PMLIB_STORAGE_TYPE_TEXT,
                  kNameFlags) &&
         field_is(service, schema.get(), 1, kDataField, false, PMLIB_STORAGE_TYPE_BYTES,
                  kDataFlags);
}

// A criteria record asking for "coll_name" = name, and a cursor over what matches.
pmlib_error_t find_by_name(const pmlib_storage_service_t* service, pmlib_storage_table_t table,
                           const char* name, StoreCursor* cursor) {
  StoreRecord criteria(service);
  pmlib_error_t result = service->new_record(service, criteria.out());
  if (result == 0) result = service->set_text_field(criteria.get(), kNameField, name);
  if (result == 0) result = service->find_records(table, criteria.get(), cursor->out());
  return result;
}

// Skips count records of the cursor, giving each back.
pmlib_error_t skip_records(const pmlib_storage_service_t* service, pmlib_storage_cursor_t cursor,
                           uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    StoreRecord skipped(service);
    const pmlib_error_t result = service->next_record(cursor, skipped.out());
    if (result != 0) return result;
  }
  return 0;
}

// Renames the collections table to kKeptTablePrefix and the time (UTC), with a count behind it
// when that name is taken already; the name given is written to `name`.
pmlib_error_t keep_collections_table(const pmlib_storage_service_t* service, char* name,
                                     size_t size) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char stamp[32] = "0";
  if (gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc);
  constexpr int kAttempts = 100;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const int written =
        attempt == 1 ? std::snprintf(name, size, "%s%s", kKeptTablePrefix, stamp)
                     : std::snprintf(name, size, "%s%s_%d", kKeptTablePrefix, stamp, attempt);
    // A name cut short would rename the table to something no check looks for.
    if (written < 0 || static_cast<size_t>(written) >= size) return PMLIB_PLAYLIST_E_STORE_LAYOUT;
    StoreTable taken(service);
    if (service->open_table(service, kStoreFile, name, location(), kModeRead, taken.out()) == 0) {
      continue;
    }
    return service->rename_table(service, kStoreFile, kCollectionsTable, name, location());
  }
  return PMLIB_PLAYLIST_E_STORE_LAYOUT;
}

// Adds the row (kKeptTableParam, name) to the information table, so that tools find the kept
// table again.
pmlib_error_t note_kept_table(const pmlib_storage_service_t* service, const char* name) {
  StoreTable table(service);
  pmlib_error_t result =
      service->open_table(service, kStoreFile, kInfoTable, location(), kModeReadWrite, table.out());
  StoreRecord row(service);
  if (result == 0) result = service->new_record(service, row.out());
  if (result == 0) result = service->set_text_field(row.get(), "param", kKeptTableParam);
  if (result == 0) result = service->set_text_field(row.get(), "value", name);
  if (result == 0) result = service->write_record(table.get(), row.get(), nullptr);
  return result;
}

}  // namespace

LocationScope::LocationScope() : previous_(t_location) {
  result_ = frame::storage_location_copy(&copy_);
  t_location = copy_;
}

LocationScope::~LocationScope() {
  t_location = previous_;
  pmcore::mem_free(copy_);
}

const char* location() { return t_location; }

pmlib_error_t open_collections_table(const pmlib_storage_service_t* service, StoreTable* out) {
  pmlib_error_t result = service->open_table(service, kStoreFile, kCollectionsTable, location(),
                                             kModeReadWrite, out->out());
  if (result != 0) {
    out->reset();
    return result;
  }
  if (has_collections_layout(service, out->get())) return 0;
  out->reset();
  // A table some other writer laid out differently cannot hold collections, but what it holds is
  // not ours to delete: it is kept under a name of its own and a new table is made.
  char kept[sizeof kKeptTablePrefix + 32];
  const pmlib_error_t kept_result = keep_collections_table(service, kept, sizeof kept);
  if (kept_result != 0) {
    PMCORE_LOG_WARNING(
        "The collections table of the store has another layout and could not be kept aside "
        "(0x%x); it is left as it is.",
        kept_result);
    return PMLIB_PLAYLIST_E_STORE_LAYOUT;
  }
  PMCORE_LOG_WARNING(
      "The collections table of the store had another layout: it is kept as '%s' and a new one "
      "is made. 'pmplaylist collections check' tells how to recover it.",
      kept);
  StoreTable fresh(service);
  if (create_collections_table(service, &fresh) == 0) {
    (void)write_info_table(service);
    (void)note_kept_table(service, kept);
  }
  return PMLIB_PLAYLIST_E_STORE_LAYOUT;
}

pmlib_error_t create_collections_table(const pmlib_storage_service_t* service, StoreTable* out) {
  StoreSchema schema(service);
  pmlib_error_t result = service->new_schema(service, schema.out());
  if (result == 0) {
    result = service->add_field(schema.get(), kNameField, PMLIB_STORAGE_TYPE_TEXT, kNameFlags);
  }
  if (result == 0) {
    result = service->add_field(schema.get(), kDataField, PMLIB_STORAGE_TYPE_BYTES, kDataFlags);
  }
  if (result == 0) {
    result = service->create_table(service, kStoreFile, kCollectionsTable, location(), schema.get(),
                                   out->out());
  }
  if (result != 0) out->reset();
  return result;
}

pmlib_error_t write_info_table(const pmlib_storage_service_t* service) {
  StoreTable table(service);
  if (service->open_table(service, kStoreFile, kInfoTable, location(), kModeRead, table.out()) ==
      0) {
    return 0;
  }
  table.reset();
  StoreSchema schema(service);
  pmlib_error_t result = service->new_schema(service, schema.out());
  if (result == 0) result = service->add_field(schema.get(), "param", PMLIB_STORAGE_TYPE_TEXT, 0);
  if (result == 0) result = service->add_field(schema.get(), "value", PMLIB_STORAGE_TYPE_TEXT, 0);
  if (result == 0) {
    result = service->create_table(service, kStoreFile, kInfoTable, location(), schema.get(),
                                   table.out());
  }
  StoreRecord row(service);
  if (result == 0) result = service->new_record(service, row.out());
  if (result != 0) return result;
  // One record object serves all three rows: every write of a new record adds a row.
  pmlib_storage_transaction_t transaction = nullptr;
  service->begin_transaction(service, &transaction);
  for (const auto& info : kInfoRows) {
    if (service->set_text_field(row.get(), "param", info[0]) == 0 &&
        service->set_text_field(row.get(), "value", info[1]) == 0) {
      service->write_record(table.get(), row.get(), transaction);
    }
  }
  return service->end_transaction(transaction);
}

pmlib_error_t fetch_by_name(const pmlib_storage_service_t* service, pmlib_storage_table_t table,
                            const char* name, StoreRecord* out) {
  StoreCursor cursor(service);
  pmlib_error_t result = find_by_name(service, table, name, &cursor);
  if (result == 0) result = service->next_record(cursor.get(), out->out());
  if (result != 0) out->reset();
  return result;
}

pmlib_error_t store_collection(const pmlib_storage_service_t* service, c::Collection* record) {
  uint8_t* raw_bytes = nullptr;
  size_t count = 0;
  pmcore::MemPtr<char> name;
  pmcore::MemPtr<char> lookup;
  {
    frame::ReadGuard guard(record->lock);
    if (!guard.ok()) return guard.result();
    pmlib_error_t result = write_collection(record, &raw_bytes, &count);
    if (result != 0) return result;
    // The names are copied while the lock is held: the collection may be renamed meanwhile.
    name.reset(pmcore_string_dup(record->name));
    lookup.reset(
        pmcore_string_dup(record->stored_name != nullptr ? record->stored_name : record->name));
  }
  pmcore::MemPtr<uint8_t> bytes(raw_bytes);
  if (name == nullptr || lookup == nullptr) return PMLIB_PLAYLIST_E_MEMORY;

  StoreTable table(service);
  pmlib_error_t result = open_collections_table(service, &table);
  // A table of another layout was kept aside and a new one made: the store goes there.
  if (result == PMLIB_PLAYLIST_E_STORE_LAYOUT) result = open_collections_table(service, &table);
  if (result == PMLIB_PLAYLIST_E_STORE_LAYOUT) return result;
  if (result != 0) {
    result = create_collections_table(service, &table);
    if (result == 0) {
      (void)write_info_table(service);  // describes the writer; the collections do without it
    } else if (open_collections_table(service, &table) == 0) {
      // Another process made the table between the open and the create: it is there now.
      result = 0;
    }
    if (result != 0) return result;
  }
  // A record fetched from the table is updated in place; a new one is added.
  StoreRecord stored(service);
  result = fetch_by_name(service, table.get(), lookup.get(), &stored);
  if (frame::is_not_found(result)) result = service->new_record(service, stored.out());
  if (result == 0) result = service->set_text_field(stored.get(), kNameField, name.get());
  if (result == 0) result = service->set_bytes_field(stored.get(), kDataField, bytes.get(), count);
  if (result == 0) result = service->write_record(table.get(), stored.get(), nullptr);
  if (result != 0) return result;

  frame::WriteGuard guard(record->lock);
  if (!guard.ok()) return guard.result();
  return c::set_stored_name(record, name.get());
}

pmlib_error_t load_collection(const pmlib_storage_service_t* service, const char* name,
                              c::Collection** out) {
  StoreTable table(service);
  pmlib_error_t result = open_collections_table(service, &table);
  if (result != 0) return result;
  StoreRecord stored(service);
  result = fetch_by_name(service, table.get(), name, &stored);
  const void* bytes = nullptr;
  size_t count = 0;
  if (result == 0) result = service->get_bytes_field(stored.get(), kDataField, &bytes, &count);
  if (result != 0) return result;
  c::Collection* record = nullptr;
  result = read_collection(static_cast<const uint8_t*>(bytes), count, &record);
  if (result != 0) return result;
  // The record is found again under the name asked for, whatever name the bytes carry.
  result = c::set_stored_name(record, name);
  if (result != 0) {
    c::destroy(record);
    return result;
  }
  *out = record;
  return 0;
}

pmlib_error_t count_collections(const pmlib_storage_service_t* service, uint32_t* out) {
  StoreTable table(service);
  pmlib_error_t result = open_collections_table(service, &table);
  StoreCursor cursor(service);
  if (result == 0) result = service->find_records(table.get(), nullptr, cursor.out());
  // No store file or no table yet: nothing stored.
  if (frame::is_not_found(result)) {
    *out = 0;
    return 0;
  }
  if (result != 0) return result;
  uint32_t count = 0;
  for (;;) {
    StoreRecord next(service);
    if (service->next_record(cursor.get(), next.out()) != 0) break;
    ++count;
  }
  *out = count;
  return 0;
}

pmlib_error_t enum_collections(const pmlib_storage_service_t* service, uint32_t index, char* buffer,
                               size_t size) {
  StoreTable table(service);
  pmlib_error_t result = open_collections_table(service, &table);
  StoreCursor cursor(service);
  if (result == 0) result = service->find_records(table.get(), nullptr, cursor.out());
  if (result == 0) result = skip_records(service, cursor.get(), index);
  StoreRecord stored(service);
  if (result == 0) result = service->next_record(cursor.get(), stored.out());
  const char* name = nullptr;
  if (result == 0) result = service->get_text_field(stored.get(), kNameField, &name);
  if (result != 0) return result;
  pmcore_string_copy(buffer, size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size), name);
  return 0;
}

pmlib_error_t remove_collection(const pmlib_storage_service_t* service, const char* name) {
  StoreTable table(service);
  pmlib_error_t result = open_collections_table(service, &table);
  if (result != 0) return result;
  StoreRecord stored(service);
  result = fetch_by_name(service, table.get(), name, &stored);
  if (result != 0) return result;
  return service->delete_record(table.get(), stored.get(), 0);
}

}  // namespace pmlib::persistence
