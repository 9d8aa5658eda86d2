// Finding the collections tables the library kept aside, through the manager's storage service.
#include "kept_tables.h"

#include <memory>

namespace pmcli {
namespace {

// Written by the library (src/persistence/playlist_coll_store.h) into the information table.
constexpr char kStoreFile[] = "pm_colls.qdb";
constexpr char kInfoTable[] = "qdb_info";
// Rows of the information table with this text in "param" carry the name of a kept table in
// "value".
constexpr char kKeptTableParam[] = "pmlib_kept_collections_table";
constexpr uint32_t kModeRead = 1;

// The handle types are pointers, and unique_ptr wants the type pointed to. The service's release
// function is the deleter; its result is dropped, and it is not called for a null handle.
template <typename T>
using Held = std::unique_ptr<std::remove_pointer_t<T>, pmlib_error_t (*)(T)>;

// T is deduced from both arguments, so a handle paired with the release function of another handle
// type does not compile.
template <typename T>
Held<T> hold(T object, pmlib_error_t (*release)(T)) {
  return Held<T>(object, release);
}

// The type is shown so that the user can tell the text field with the name from the bytes field
// with the data when filling in the SQL that describe_kept_tables prints.
const char* type_name(uint32_t type) {
  switch (type) {
    case PMLIB_STORAGE_TYPE_TEXT:
      return "text";
    case PMLIB_STORAGE_TYPE_BYTES:
      return "bytes";
    default:
      return "number";
  }
}

// The records and fields of one kept table; false when the store does not hold it (any more).
bool read_table(const pmlib_storage_service_t& s, const char* location, KeptTable* table) {
  // Expects a fresh `table` with only its name set, because fields are appended and records
  // counted up from what is there.
  pmlib_storage_table_t raw = nullptr;
  if (s.open_table(&s, kStoreFile, table->name.c_str(), location, kModeRead, &raw) != 0) {
    return false;
  }
  auto opened = hold(raw, s.close_table);
  pmlib_storage_schema_t schema = nullptr;
  // A schema that cannot be read is not a failure: the table is still reported, only without
  // fields.
  if (s.get_schema(raw, &schema) == 0) {
    auto held_schema = hold(schema, s.release_schema);
    uint32_t count = 0;
    s.field_count(schema, &count);
    for (uint32_t i = 0; i < count; ++i) {
      const char* name = nullptr;
      uint32_t type = 0;
      uint32_t flags = 0;
      if (s.field_info(schema, i, &name, &type, &flags) == 0 && name != nullptr) {
        table->fields.push_back(std::string(name) + " (" + type_name(type) + ")");
      }
    }
  }
  pmlib_storage_cursor_t cursor = nullptr;
  // The count comes from walking all records found without criteria, so its cost grows with the
  // table.
  if (s.find_records(raw, nullptr, &cursor) == 0) {
    auto held_cursor = hold(cursor, s.release_cursor);
    pmlib_storage_record_t record = nullptr;
    while (s.next_record(cursor, &record) == 0) {
      // Only the number matters, so each record is released before the next is fetched.
      s.release_record(record);
      ++table->records;
    }
  }
  return true;
}

}  // namespace

// The answer is empty when there is no storage service, when the information table cannot be
// opened and when nothing was kept, so an empty list does not prove that the store was readable.
std::vector<KeptTable> kept_collection_tables(const Engine& engine) {
  std::vector<KeptTable> kept;
  if (engine.storage() == nullptr) return kept;
  const pmlib_storage_service_t& s = *engine.storage();
  const char* location = engine.store_dir().empty() ? nullptr : engine.store_dir().c_str();
  pmlib_storage_table_t info = nullptr;
  if (s.open_table(&s, kStoreFile, kInfoTable, location, kModeRead, &info) != 0) return kept;
  auto held_info = hold(info, s.close_table);
  pmlib_storage_record_t criteria = nullptr;
  if (s.new_record(&s, &criteria) != 0) return kept;
  auto held_criteria = hold(criteria, s.release_record);
  pmlib_storage_cursor_t cursor = nullptr;
  // The criteria record has just "param" set, which limits the search to rows naming kept tables.
  if (s.set_text_field(criteria, "param", kKeptTableParam) != 0 ||
      s.find_records(info, criteria, &cursor) != 0) {
    return kept;
  }
  auto held_cursor = hold(cursor, s.release_cursor);
  pmlib_storage_record_t row = nullptr;
  while (s.next_record(cursor, &row) == 0) {
    // Released at the end of each pass, including the `continue`; by then the name has been copied
    // into `table`.
    auto held_row = hold(row, s.release_record);
    const char* name = nullptr;
    if (s.get_text_field(row, "value", &name) != 0 || name == nullptr) continue;
    KeptTable table;
    table.name = name;
    // A row can outlast its table, for instance after a DROP TABLE without the DELETE; such a name
    // is left out.
    if (read_table(s, location, &table)) kept.push_back(std::move(table));
  }
  return kept;
}

std::string describe_kept_tables(const std::vector<KeptTable>& kept, const std::string& store_dir) {
  std::string out;
  const std::string file = store_dir + "/" + kStoreFile;
  for (const KeptTable& table : kept) {
    // A table with one record gives, for example, "1 record, fields coll_name (text), coll_data
    // (bytes)" after its name.
    out += "kept table " + table.name + ": " + std::to_string(table.records) +
           (table.records == 1 ? " record" : " records") + ", fields";
    for (size_t i = 0; i < table.fields.size(); ++i) out += (i == 0 ? " " : ", ") + table.fields[i];
    // The field names stay placeholders because the kept layout is not the library's own; the user
    // picks them from the list just printed. The last DELETE removes the row by which
    // kept_collection_tables finds the table.
    out +=
        "\n  The collections table had a layout this library does not write, so it was set aside"
        " and a new one made; nothing was deleted.\n"
        "  To bring its collections back, copy their name and serialised bytes into the new"
        " table, naming the kept table's name and data fields:\n"
        "    sqlite3 '" +
        file +
        "' \"INSERT INTO pmlib_collection (coll_name, coll_data) SELECT"
        " <name field>, <data field> FROM " +
        table.name +
        "\"\n"
        "  Once they are back the kept table can go:\n"
        "    sqlite3 '" +
        file + "' \"DROP TABLE " + table.name +
        "; DELETE FROM pmlib_storage_fields WHERE table_name = '" + table.name +
        "'; DELETE FROM qdb_info WHERE value = '" + table.name + "'\"\n";
  }
  return out;
}

}  // namespace pmcli
