// The objects the storage service hands out (schemas, tables, records, cursors, transactions),
// the registry that tells a live handle from a stale or forged one, and the entries of the
// service table.
#ifndef PMLIB_MANAGER_STORAGE_STORAGE_OBJECTS_H_
#define PMLIB_MANAGER_STORAGE_STORAGE_OBJECTS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_sql.h"

namespace pmmgr::storage {

enum class Kind { kSchema, kTable, kRecord, kCursor, kTransaction };

// Every handle of the service is the address of one of these. Handles are looked up in the
// registry before use, never read through blindly.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  const Kind kind;
};

// Type codes: PMLIB_STORAGE_TYPE_TEXT and PMLIB_STORAGE_TYPE_BYTES; 0 only in the schema of a
// table the service did not create, for a column that is neither. Flags: see kFlag*.
struct Field {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
};
// Flag 1: the field is a lookup key and gets an index. Flag 2: its values are unique across the
// table's records (a UNIQUE constraint). Other bits are kept in the schema and have no effect.
inline constexpr uint32_t kFlagKey = 1u;
inline constexpr uint32_t kFlagUnique = 2u;

struct Schema final : Object {
  Schema() : Object(Kind::kSchema) {}
  std::vector<Field> fields;
};

// What an open table is; fixed once it is opened, shared by the table's cursors.
struct TableInfo {
  std::string path;  // resolved path of the store file
  std::string name;  // as the file spells it
  std::vector<Field> fields;
  std::string id_column;  // SQL text of the record id: the service's column, or rowid
};

struct Table final : Object {
  Table() : Object(Kind::kTable) {}
  std::shared_ptr<Connection> connection;
  std::shared_ptr<const TableInfo> info;
  bool writable = false;
};

// One field value of a record: text or bytes.
struct Value {
  std::string name;
  bool bytes = false;
  std::string data;
};

// A record is new (each write inserts it) or fetched from one table (a write there updates that
// record). Records, schemas and cursors are not meant for use by two threads at once.
struct Record final : Object {
  Record() : Object(Kind::kRecord) {}
  Value* find(std::string_view name);
  std::vector<Value> values;
  bool fetched = false;
  std::string origin_path;  // set when fetched
  std::string origin_table;
  int64_t record_id = 0;
};

struct Cursor final : Object {
  Cursor() : Object(Kind::kCursor) {}
  // The statement belongs to the connection and is finalized under its lock.
  ~Cursor() override;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<const TableInfo> info;
  Statement statement;  // guarded by connection->mutex()
  bool done = false;    // guarded by connection->mutex()
};

// Holds the connection of every file it wrote to, from its first write to its end. Rolled back
// when destroyed without being ended.
struct Transaction final : Object {
  Transaction() : Object(Kind::kTransaction) {}
  ~Transaction() override;
  std::mutex mutex;                                      // taken before any connection's lock
  std::vector<std::shared_ptr<Connection>> connections;  // guarded by mutex
  pmlib_error_t failure = kOk;                           // first failed write; guarded by mutex
  bool ended = false;                                    // guarded by mutex
};

// ---- Registry of live objects (thread-safe). ----

// Registers the object and answers its handle.
void* registry_add(std::shared_ptr<Object> object);
// The live object of that kind behind the handle, or NULL. The reference keeps the object alive
// while the caller uses it, even if another thread releases the handle meanwhile.
std::shared_ptr<Object> registry_get(const void* handle, Kind kind);
template <typename T>
std::shared_ptr<T> registry_find(const void* handle, Kind kind) {
  return std::static_pointer_cast<T>(registry_get(handle, kind));
}
// Removes the handle; answers the object (NULL when the handle is not live with that kind).
std::shared_ptr<Object> registry_take(const void* handle, Kind kind);
// Drops every object still registered (open transactions roll back).
void registry_clear();

// The service's table (what `self` must be) and the default location from the configuration.
const pmlib_storage_service_t* service_table();
const std::string& default_location();

// ---- Entries of the service table, by entry number. ----

pmlib_error_t validate_file(const pmlib_storage_service_t* self, const char* file_name,
                            const char* location, pmlib_storage_report_t* out_report);
pmlib_error_t compact_file(const pmlib_storage_service_t* self, const char* file_name,
                           const char* location);
pmlib_error_t drop_table(const pmlib_storage_service_t* self, const char* file_name,
                         const char* table_name, const char* location);
pmlib_error_t rename_table(const pmlib_storage_service_t* self, const char* file_name,
                           const char* table_name, const char* new_name, const char* location);
pmlib_error_t open_table(const pmlib_storage_service_t* self, const char* file_name,
                         const char* table_name, const char* location, uint32_t mode,
                         pmlib_storage_table_t* out_table);
pmlib_error_t create_table(const pmlib_storage_service_t* self, const char* file_name,
                           const char* table_name, const char* location,
                           pmlib_storage_schema_t schema, pmlib_storage_table_t* out_table);
pmlib_error_t get_schema(pmlib_storage_table_t table, pmlib_storage_schema_t* out_schema);
pmlib_error_t close_table(pmlib_storage_table_t table);
pmlib_error_t find_records(pmlib_storage_table_t table, pmlib_storage_record_t criteria,
                           pmlib_storage_cursor_t* out_cursor);
pmlib_error_t write_record(pmlib_storage_table_t table, pmlib_storage_record_t record,
                           pmlib_storage_transaction_t transaction);
pmlib_error_t delete_record(pmlib_storage_table_t table, pmlib_storage_record_t record,
                            uint32_t reserved);
pmlib_error_t begin_transaction(const pmlib_storage_service_t* self,
                                pmlib_storage_transaction_t* out_transaction);
pmlib_error_t end_transaction(pmlib_storage_transaction_t transaction);
pmlib_error_t new_schema(const pmlib_storage_service_t* self, pmlib_storage_schema_t* out_schema);
pmlib_error_t field_count(pmlib_storage_schema_t schema, uint32_t* out_count);
pmlib_error_t field_info(pmlib_storage_schema_t schema, uint32_t index, const char** out_name,
                         uint32_t* out_type, uint32_t* out_flags);
pmlib_error_t add_field(pmlib_storage_schema_t schema, const char* name, uint32_t type,
                        uint32_t flags);
pmlib_error_t release_schema(pmlib_storage_schema_t schema);
pmlib_error_t new_record(const pmlib_storage_service_t* self, pmlib_storage_record_t* out_record);
pmlib_error_t set_bytes_field(pmlib_storage_record_t record, const char* field_name,
                              const void* bytes, size_t count);
pmlib_error_t set_text_field(pmlib_storage_record_t record, const char* field_name,
                             const char* text);
pmlib_error_t get_bytes_field(pmlib_storage_record_t record, const char* field_name,
                              const void** out_bytes, size_t* out_count);
pmlib_error_t get_text_field(pmlib_storage_record_t record, const char* field_name,
                             const char** out_text);
pmlib_error_t release_record(pmlib_storage_record_t record);
pmlib_error_t next_record(pmlib_storage_cursor_t cursor, pmlib_storage_record_t* out_record);
pmlib_error_t release_cursor(pmlib_storage_cursor_t cursor);

}  // namespace pmmgr::storage

#endif  // PMLIB_MANAGER_STORAGE_STORAGE_OBJECTS_H_
