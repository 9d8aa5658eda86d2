// The storage service "_pmlib_storage_interface": its table, its start and stop, the registry of
// live objects, and the schema and record entries that need no file.
#include <unordered_map>
#include <utility>

#include "service_registry.h"
#include "storage/storage_objects.h"

namespace pmmgr::storage {
namespace {

// Handles given to callers are the addresses of objects that a map keeps alive by shared_ptr.
// Creating entries put an object there through registry_add; later entries look it up by handle
// and expected kind and hold their own reference while they work; release entries take it out, so
// its destructor runs after the map's lock is dropped. Stopping empties the map, which rolls back
// transactions still open. Entry bodies run inside guarded and answer a pmlib_error_t.
std::mutex g_registry_mutex;
// Live objects by handle. Guarded by g_registry_mutex; a pointer so that no destructor runs at
// process exit after the manager has been torn down.
std::unordered_map<const void*, std::shared_ptr<Object>>* g_objects = nullptr;

// Set at start, read while the service runs (start and stop never overlap a call).
std::string* g_default_location = nullptr;

// Frees nothing, since the table is static: it only checks that the caller passed this table's
// address.
pmlib_error_t release_service(const pmlib_storage_service_t* self) {
  return self == service_table() ? kOk : kErrArgument;
}

// Slots are filled by position, so the order here must match the struct's declaration; an entry
// inserted in the middle would shift every later one. A nullptr leaves its slot empty.
const pmlib_storage_service_t kServiceTable = {
    release_service,   nullptr,         validate_file,   compact_file,    drop_table,
    open_table,        create_table,    get_schema,      rename_table,    close_table,
    nullptr,           nullptr,         find_records,    write_record,    delete_record,
    begin_transaction, end_transaction, new_schema,      field_count,     field_info,
    add_field,         release_schema,  new_record,      set_bytes_field, set_text_field,
    nullptr,           nullptr,         get_bytes_field, get_text_field,  nullptr,
    nullptr,           release_record,  next_record,     release_cursor,
};

pmlib_error_t start(const pmlib_manager_config_t& config) {
  return guarded([&] {
    const char* location = config.storage_default_location;
    // A null location becomes an empty string, which resolve_path treats as "no default" and
    // replaces with the current directory.
    g_default_location = new std::string(location != nullptr ? location : "");
    return kOk;
  });
}

void stop() {
  registry_clear();
  Connection::forget_all();
  // References obtained from default_location() dangle from here on, so none may be kept across a
  // stop.
  delete g_default_location;
  g_default_location = nullptr;
}

const void* table() { return &kServiceTable; }

const ServiceModule kModule = {PMLIB_SERVICE_STORAGE, start, stop, table, nullptr};
// The comma expression exists for its side effect: the module registers itself during static
// initialization, and the bool is merely something to initialize.
[[maybe_unused]] const bool kRegistered = (register_service_module(&kModule), true);

// *out is written only after registry_add has returned, so an exception on the way leaves the
// caller's variable untouched.
template <typename T>
pmlib_error_t hand_out(std::shared_ptr<T> object, void** out) {
  *out = registry_add(std::move(object));
  return kOk;
}

pmlib_error_t release_kind(const void* handle, Kind kind) {
  // Releasing a null handle succeeds and does nothing; a handle that is not in the map, or is of
  // another kind, answers kErrBadHandle.
  if (handle == nullptr) return kOk;
  // The object dies here, outside the registry's lock (a cursor takes its connection's lock).
  return registry_take(handle, kind) != nullptr ? kOk : kErrBadHandle;
}

}  // namespace

const pmlib_storage_service_t* service_table() { return &kServiceTable; }

const std::string& default_location() {
  // Gives callers a valid reference to an empty string while the service is not started.
  static const std::string kNone;
  return g_default_location != nullptr ? *g_default_location : kNone;
}

// ---- Registry ----

void* registry_add(std::shared_ptr<Object> object) {
  // Read before the move below, which leaves object null.
  void* handle = object.get();
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  // Also makes a fresh map after registry_clear has detached the old one.
  if (g_objects == nullptr)
    g_objects = new std::unordered_map<const void*, std::shared_ptr<Object>>();
  g_objects->emplace(handle, std::move(object));
  return handle;
}

// The handle serves only as a lookup key and is not dereferenced, so an unknown pointer yields
// null. The returned copy keeps the object alive even if another thread releases the handle
// meanwhile.
std::shared_ptr<Object> registry_get(const void* handle, Kind kind) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (g_objects == nullptr || handle == nullptr) return nullptr;
  auto found = g_objects->find(handle);
  if (found == g_objects->end() || found->second->kind != kind) return nullptr;
  return found->second;
}

std::shared_ptr<Object> registry_take(const void* handle, Kind kind) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (g_objects == nullptr || handle == nullptr) return nullptr;
  auto found = g_objects->find(handle);
  if (found == g_objects->end() || found->second->kind != kind) return nullptr;
  // Moving the reference out first means erase destroys an empty pointer. Otherwise the destructor
  // could run right here and wait for a connection's lock while holding up every registry lookup.
  std::shared_ptr<Object> object = std::move(found->second);
  g_objects->erase(found);
  return object;
}

void registry_clear() {
  // The map is detached under the lock and destroyed outside it, because the destructors take
  // connection locks.
  std::unordered_map<const void*, std::shared_ptr<Object>>* objects;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    objects = g_objects;
    g_objects = nullptr;
  }
  if (objects == nullptr) return;
  // Transactions first, so that their rollback runs while every cursor is still in place; the
  // order among the rest does not matter since each holds its connection.
  for (auto& entry : *objects) {
    // This leaves a null pointer in the entry, which is harmless because no lookup can reach the
    // detached map.
    if (entry.second->kind == Kind::kTransaction) entry.second.reset();
  }
  delete objects;
}

// ---- Objects ----

Value* Record::find(std::string_view name) {
  // Names match without regard to ASCII case, so "Name" finds "name". The pointer returned goes
  // stale once values grows.
  for (Value& value : values) {
    if (iequals(value.name, name)) return &value;
  }
  return nullptr;
}

Cursor::~Cursor() {
  if (connection == nullptr) return;
  std::lock_guard<std::mutex> lock(connection->mutex());
  // Finalizes the statement while the lock is held; left to the member's own destructor, that
  // would happen after the lock was released.
  statement = Statement();
}

Transaction::~Transaction() {
  for (auto& connection : connections) {
    std::lock_guard<std::mutex> lock(connection->mutex());
    // A transaction that has already given the connection back through end_for is no longer its
    // owner, so there is nothing to roll back.
    if (connection->owner() != this) continue;
    connection->exec("ROLLBACK");
    // Runs whatever ROLLBACK answered, so waiting writers wake up instead of sitting out their
    // 5000 ms timeout.
    connection->end_for(this);
  }
}

// ---- Schemas ----

pmlib_error_t new_schema(const pmlib_storage_service_t* self, pmlib_storage_schema_t* out_schema) {
  return guarded([&] {
    if (self != service_table() || out_schema == nullptr) return kErrArgument;
    return hand_out(std::make_shared<Schema>(), reinterpret_cast<void**>(out_schema));
  });
}

pmlib_error_t field_count(pmlib_storage_schema_t schema, uint32_t* out_count) {
  return guarded([&] {
    if (out_count == nullptr) return kErrArgument;
    auto object = registry_find<Schema>(schema, Kind::kSchema);
    if (object == nullptr) return kErrBadHandle;
    *out_count = static_cast<uint32_t>(object->fields.size());
    return kOk;
  });
}

pmlib_error_t field_info(pmlib_storage_schema_t schema, uint32_t index, const char** out_name,
                         uint32_t* out_type, uint32_t* out_flags) {
  return guarded([&] {
    auto object = registry_find<Schema>(schema, Kind::kSchema);
    if (object == nullptr) return kErrBadHandle;
    // With two fields, indexes 0 and 1 succeed and 2 answers kErrNotFound, so a caller can count
    // up until that code.
    if (index >= object->fields.size()) return kErrNotFound;
    const Field& field = object->fields[index];
    // The name points into the schema's own storage: a later add_field may move it, and releasing
    // the schema frees it.
    if (out_name != nullptr) *out_name = field.name.c_str();
    if (out_type != nullptr) *out_type = field.type;
    if (out_flags != nullptr) *out_flags = field.flags;
    return kOk;
  });
}

pmlib_error_t add_field(pmlib_storage_schema_t schema, const char* name, uint32_t type,
                        uint32_t flags) {
  return guarded([&] {
    if (name == nullptr) return kErrArgument;
    auto object = registry_find<Schema>(schema, Kind::kSchema);
    if (object == nullptr) return kErrBadHandle;
    // Rejects names such as "1st", names over 64 characters, and the record id column in any
    // letter case.
    if (!is_field_name(name)) return kErrName;
    if (type != PMLIB_STORAGE_TYPE_TEXT && type != PMLIB_STORAGE_TYPE_BYTES) return kErrArgument;
    // SQLite column names ignore ASCII case, so "Name" and "name" would be one column.
    for (const Field& field : object->fields) {
      if (iequals(field.name, name)) return kErrExists;
    }
    object->fields.push_back(Field{name, type, flags});
    return kOk;
  });
}

pmlib_error_t release_schema(pmlib_storage_schema_t schema) {
  return guarded([&] { return release_kind(schema, Kind::kSchema); });
}

// ---- Records ----

pmlib_error_t new_record(const pmlib_storage_service_t* self, pmlib_storage_record_t* out_record) {
  return guarded([&] {
    if (self != service_table() || out_record == nullptr) return kErrArgument;
    return hand_out(std::make_shared<Record>(), reinterpret_cast<void**>(out_record));
  });
}

namespace {

pmlib_error_t set_field(pmlib_storage_record_t record, const char* field_name, bool bytes,
                        std::string data) {
  if (field_name == nullptr || *field_name == '\0') return kErrArgument;
  auto object = registry_find<Record>(record, Kind::kRecord);
  if (object == nullptr) return kErrBadHandle;
  // An existing field is overwritten in place, keeping its position and first spelling, and may
  // switch between text and bytes. Pointers fetched earlier from that field must not be used
  // afterwards.
  if (Value* value = object->find(field_name)) {
    value->bytes = bytes;
    value->data = std::move(data);
  } else {
    object->values.push_back(Value{field_name, bytes, std::move(data)});
  }
  return kOk;
}

pmlib_error_t get_field(pmlib_storage_record_t record, const char* field_name, bool bytes,
                        const Value** out) {
  if (field_name == nullptr) return kErrArgument;
  auto object = registry_find<Record>(record, Kind::kRecord);
  if (object == nullptr) return kErrBadHandle;
  const Value* value = object->find(field_name);
  if (value == nullptr) return kErrNotFound;
  // No conversion takes place: a value stored as text cannot be read as bytes, nor the reverse.
  if (value->bytes != bytes) return kErrField;
  // The value lives in the record, which the registry keeps until it is released.
  *out = value;
  return kOk;
}

}  // namespace

pmlib_error_t set_bytes_field(pmlib_storage_record_t record, const char* field_name,
                              const void* bytes, size_t count) {
  return guarded([&] {
    if (bytes == nullptr && count != 0) return kErrArgument;
    // A null pointer with count 0 is accepted as an empty value, and is kept away from the string
    // constructor.
    std::string data =
        count == 0 ? std::string() : std::string(static_cast<const char*>(bytes), count);
    return set_field(record, field_name, true, std::move(data));
  });
}

pmlib_error_t set_text_field(pmlib_storage_record_t record, const char* field_name,
                             const char* text) {
  return guarded([&] {
    if (text == nullptr) return kErrArgument;
    // Copies up to the first NUL, so data with embedded zero bytes has to go through
    // set_bytes_field.
    return set_field(record, field_name, false, std::string(text));
  });
}

pmlib_error_t get_bytes_field(pmlib_storage_record_t record, const char* field_name,
                              const void** out_bytes, size_t* out_count) {
  return guarded([&] {
    if (out_bytes == nullptr || out_count == nullptr) return kErrArgument;
    const Value* value = nullptr;
    const pmlib_error_t code = get_field(record, field_name, true, &value);
    // On failure both outputs keep the values the caller had in them.
    if (code != kOk) return code;
    *out_bytes = value->data.data();
    *out_count = value->data.size();
    return kOk;
  });
}

pmlib_error_t get_text_field(pmlib_storage_record_t record, const char* field_name,
                             const char** out_text) {
  return guarded([&] {
    if (out_text == nullptr) return kErrArgument;
    const Value* value = nullptr;
    const pmlib_error_t code = get_field(record, field_name, false, &value);
    if (code != kOk) return code;
    *out_text = value->data.c_str();
    return kOk;
  });
}

pmlib_error_t release_record(pmlib_storage_record_t record) {
  return guarded([&] { return release_kind(record, Kind::kRecord); });
}

pmlib_error_t release_cursor(pmlib_storage_cursor_t cursor) {
  // The cursor's destructor takes its connection's lock, so this call can wait for work in
  // progress on the same file.
  return guarded([&] { return release_kind(cursor, Kind::kCursor); });
}

}  // namespace pmmgr::storage
