// Store files and tables: validate, compact, drop, open and create, and the schema of an open
// table. The schema a table was created with is kept, field by field, in the file's
// "pmlib_storage_fields" table; a table the service did not create has its schema read from the
// file's own description of it.
#include <algorithm>
#include <limits>
#include <utility>

#include "storage/storage_objects.h"

namespace pmmgr::storage {
namespace {

constexpr const char* kCreateFieldsTable =
    "CREATE TABLE IF NOT EXISTS pmlib_storage_fields ("
    "table_name TEXT NOT NULL COLLATE NOCASE, field_index INTEGER NOT NULL, "
    "field_name TEXT NOT NULL, type_code INTEGER NOT NULL, flags INTEGER NOT NULL, "
    "PRIMARY KEY (table_name, field_index))";

uint32_t to_word(int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// Under the connection's lock: prepares sql with its one parameter bound to a copy of text.
pmlib_error_t prepare_with(Connection& connection, const char* sql, std::string_view text,
                           Statement* out) {
  const pmlib_error_t code = connection.prepare(sql, out);
  if (code != kOk) return code;
  return connection.fail(out->bind_text(1, text, true), "bind");
}

// Under the connection's lock: whether the file has the table (names ignore ASCII case, as in
// SQLite), and how the file spells it.
pmlib_error_t find_table(Connection& connection, std::string_view name, bool* exists,
                         std::string* spelled = nullptr) {
  Statement statement;
  pmlib_error_t code = prepare_with(
      connection,
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE", name,
      &statement);
  if (code != kOk) return code;
  const int rc = statement.step();
  if (rc == SQLITE_ROW) {
    *exists = true;
    if (spelled != nullptr) *spelled = statement.column_text(0);
    return kOk;
  }
  *exists = false;
  return rc == SQLITE_DONE ? kOk : connection.fail(rc, "find table");
}

// The stored spelling of an existing table; kErrNotFound when there is none.
pmlib_error_t existing_table(Connection& connection, std::string_view name, std::string* spelled) {
  bool exists = false;
  pmlib_error_t code = find_table(connection, name, &exists, spelled);
  if (code != kOk) return code;
  return exists ? kOk : kErrNotFound;
}

// A column's type code from its declared type, by SQLite's affinity rules.
uint32_t type_of_declared(std::string declared) {
  for (char& c : declared) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  if (declared.find("INT") != std::string::npos) return 0;
  if (declared.find("CHAR") != std::string::npos || declared.find("CLOB") != std::string::npos ||
      declared.find("TEXT") != std::string::npos) {
    return PMLIB_STORAGE_TYPE_TEXT;
  }
  if (declared.empty() || declared.find("BLOB") != std::string::npos) {
    return PMLIB_STORAGE_TYPE_BYTES;
  }
  return 0;
}

// The schema of a table some other program made: columns in order, flag 1 for a column with an
// index of its own, 2 when that index is unique.
pmlib_error_t derive_fields(Connection& connection, const std::string& table,
                            std::vector<Field>* out) {
  Statement columns;
  pmlib_error_t code = prepare_with(
      connection, "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid", table, &columns);
  if (code != kOk) return code;
  int rc;
  while ((rc = columns.step()) == SQLITE_ROW) {
    out->push_back(Field{columns.column_text(0), type_of_declared(columns.column_text(1)), 0});
  }
  if (rc != SQLITE_DONE) return connection.fail(rc, "table columns");

  Statement indexes;
  code = prepare_with(connection,
                      "SELECT ii.name, max(il.\"unique\") FROM pragma_index_list(?1) AS il "
                      "JOIN pragma_index_info(il.name) AS ii GROUP BY il.name HAVING count(*) = 1",
                      table, &indexes);
  if (code != kOk) return code;
  while ((rc = indexes.step()) == SQLITE_ROW) {
    const std::string column = indexes.column_text(0);
    for (Field& field : *out) {
      if (!iequals(field.name, column)) continue;
      field.flags |= kFlagKey;
      if (indexes.column_int(1) != 0) field.flags |= kFlagUnique;
    }
  }
  return rc == SQLITE_DONE ? kOk : connection.fail(rc, "table indexes");
}

// Under the connection's lock: the schema of an existing table; own tells whether the service
// made it (and so whether it has the record id column).
pmlib_error_t load_fields(Connection& connection, const std::string& table, std::vector<Field>* out,
                          bool* own) {
  bool has_fields_table = false;
  pmlib_error_t code = find_table(connection, kFieldsTable, &has_fields_table);
  if (code != kOk) return code;
  *own = false;
  if (has_fields_table) {
    Statement statement;
    code = prepare_with(
        connection,
        "SELECT field_name, type_code, flags FROM pmlib_storage_fields WHERE table_name = ?1 "
        "ORDER BY field_index",
        table, &statement);
    if (code != kOk) return code;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) {
      out->push_back(Field{statement.column_text(0), to_word(statement.column_int(1)),
                           to_word(statement.column_int(2))});
    }
    if (rc != SQLITE_DONE) return connection.fail(rc, "table schema");
    *own = !out->empty();
  }
  return *own ? kOk : derive_fields(connection, table, out);
}

// Under the connection's lock, inside a transaction: the SQL table, its key indexes and its
// schema rows.
pmlib_error_t create_in_file(Connection& connection, const std::string& name,
                             const std::vector<Field>& fields) {
  pmlib_error_t code = connection.exec(kCreateFieldsTable);
  if (code != kOk) return code;

  std::string sql =
      "CREATE TABLE " + quote(name) + " (" + quote(kRecordIdColumn) + " INTEGER PRIMARY KEY";
  for (const Field& field : fields) {
    sql += ", " + quote(field.name) + (field.type == PMLIB_STORAGE_TYPE_TEXT ? " TEXT" : " BLOB");
    if ((field.flags & kFlagUnique) != 0) sql += " UNIQUE";
  }
  sql += ")";
  code = connection.exec(sql.c_str());
  if (code != kOk) return code;

  for (const Field& field : fields) {
    // A unique field already has the index its constraint makes.
    if ((field.flags & kFlagKey) == 0 || (field.flags & kFlagUnique) != 0) continue;
    const std::string index = "CREATE INDEX " + quote("pmlib_key_" + name + "_" + field.name) +
                              " ON " + quote(name) + " (" + quote(field.name) + ")";
    code = connection.exec(index.c_str());
    if (code != kOk) return code;
  }

  Statement insert;
  code = connection.prepare(
      "INSERT INTO pmlib_storage_fields (table_name, field_index, field_name, type_code, flags) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      &insert);
  if (code != kOk) return code;
  for (size_t i = 0; i < fields.size(); ++i) {
    insert.reset();
    insert.bind_text(1, name);
    insert.bind_int(2, static_cast<int64_t>(i));
    insert.bind_text(3, fields[i].name);
    insert.bind_int(4, fields[i].type);
    insert.bind_int(5, fields[i].flags);
    const int rc = insert.run();
    if (rc != SQLITE_OK) return connection.fail(rc, "schema row");
  }
  return kOk;
}

// Runs body inside BEGIN IMMEDIATE ... COMMIT, rolling back when it fails.
template <typename Body>
pmlib_error_t in_transaction(Connection& connection, Body&& body) {
  pmlib_error_t code = connection.exec("BEGIN IMMEDIATE");
  if (code != kOk) return code;
  code = body();
  if (code == kOk) code = connection.exec("COMMIT");
  if (code != kOk && sqlite3_get_autocommit(connection.db()) == 0) connection.exec("ROLLBACK");
  return code;
}

// The connection of an existing store file: resolves the location and opens nothing new when the
// file is missing.
pmlib_error_t existing_file(const char* file_name, const char* location,
                            std::shared_ptr<Connection>* out) {
  std::string path;
  const pmlib_error_t code = resolve_path(default_location(), file_name, location, &path);
  if (code != kOk) return code;
  return Connection::get(path, false, out);
}

// Runs body(connection) on the connection of an existing file once no other writer of this
// process is at work on it, holding the connection's mutex throughout.
template <typename Body>
pmlib_error_t as_writer(const char* file_name, const char* location, Body&& body) {
  std::shared_ptr<Connection> connection;
  pmlib_error_t code = existing_file(file_name, location, &connection);
  if (code != kOk) return code;
  std::unique_lock<std::mutex> lock(connection->mutex());
  code = connection->wait_for_writer(lock, nullptr);
  if (code != kOk) return code;
  return body(*connection);
}

// Runs one query answering one integer.
pmlib_error_t query_int(Connection& connection, const char* sql, int64_t* out) {
  Statement statement;
  pmlib_error_t code = connection.prepare(sql, &statement);
  if (code != kOk) return code;
  const int rc = statement.step();
  if (rc != SQLITE_ROW) return connection.fail(rc == SQLITE_DONE ? SQLITE_ERROR : rc, sql);
  *out = statement.column_int(0);
  return kOk;
}

}  // namespace

pmlib_error_t validate_file(const pmlib_storage_service_t* self, const char* file_name,
                            const char* location, pmlib_storage_report_t* out_report) {
  return guarded([&] {
    if (self != service_table() || file_name == nullptr || out_report == nullptr) {
      return kErrArgument;
    }
    std::shared_ptr<Connection> connection;
    pmlib_error_t code = existing_file(file_name, location, &connection);
    if (code != kOk) return code;
    std::lock_guard<std::mutex> lock(connection->mutex());

    // SQLite's own check of every page and index; it answers the single row "ok" when sound.
    // Damage the check runs into counts as one more problem: the report still says what was
    // found rather than the call failing. Only a file SQLite cannot read at all fails.
    Statement check;
    code = connection->prepare("PRAGMA integrity_check", &check);
    if (code != kOk) return code;
    int64_t problems = 0;
    bool ok = false;
    int rc;
    while ((rc = check.step()) == SQLITE_ROW) {
      if (check.column_text(0) == "ok") {
        ok = true;
      } else {
        ++problems;
      }
    }
    const auto tolerate = [&](pmlib_error_t step) {
      if (step != kErrCorrupt) return step;
      ++problems;
      return kOk;
    };
    if ((code = tolerate(connection->fail(rc, "integrity check"))) != kOk) return code;

    // Each field of a kept schema must still be a column of its table.
    bool has_fields_table = false;
    code = tolerate(find_table(*connection, kFieldsTable, &has_fields_table));
    if (code != kOk) return code;
    if (has_fields_table) {
      int64_t missing = 0;
      code = tolerate(query_int(*connection,
                                "SELECT count(*) FROM pmlib_storage_fields AS f WHERE NOT EXISTS "
                                "(SELECT 1 FROM pragma_table_info(f.table_name) AS c "
                                "WHERE c.name = f.field_name COLLATE NOCASE)",
                                &missing));
      if (code != kOk) return code;
      problems += missing;
    }

    int64_t pages = 0, free_pages = 0, page_size = 0, tables = 0;
    const std::pair<const char*, int64_t*> measures[] = {
        {"PRAGMA page_count", &pages},
        {"PRAGMA freelist_count", &free_pages},
        {"PRAGMA page_size", &page_size},
        {"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
         "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> 'pmlib_storage_fields'",
         &tables},
    };
    for (const auto& [sql, value] : measures) {
      if ((code = tolerate(query_int(*connection, sql, value))) != kOk) return code;
    }
    if (problems != 0) ok = false;

    pmlib_storage_report_t report{};
    report.values[0] = ok ? 1u : 0u;
    report.values[1] = to_word(pages);
    report.values[2] = to_word(free_pages);
    report.values[3] = to_word(page_size);
    report.values[4] = to_word(tables);
    report.values[5] = to_word(problems);
    *out_report = report;
    return kOk;
  });
}

pmlib_error_t compact_file(const pmlib_storage_service_t* self, const char* file_name,
                           const char* location) {
  return guarded([&] {
    if (self != service_table() || file_name == nullptr) return kErrArgument;
    return as_writer(file_name, location, [&](Connection& connection) -> pmlib_error_t {
      // VACUUM cannot run while a cursor of this process is part way through the file.
      for (sqlite3_stmt* stmt = sqlite3_next_stmt(connection.db(), nullptr); stmt != nullptr;
           stmt = sqlite3_next_stmt(connection.db(), stmt)) {
        if (sqlite3_stmt_busy(stmt) != 0) return kErrBusy;
      }
      pmlib_error_t code = connection.exec("VACUUM");
      if (code != kOk) return code;
      // Folds the log back into the file, so the file itself shrinks now.
      Statement checkpoint;
      code = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)", &checkpoint);
      if (code != kOk) return code;
      return connection.fail(checkpoint.run(), "checkpoint");
    });
  });
}

pmlib_error_t drop_table(const pmlib_storage_service_t* self, const char* file_name,
                         const char* table_name, const char* location) {
  return guarded([&] {
    if (self != service_table() || file_name == nullptr || table_name == nullptr) {
      return kErrArgument;
    }
    if (!is_table_name(table_name)) return kErrName;
    return as_writer(file_name, location, [&](Connection& connection) -> pmlib_error_t {
      return in_transaction(connection, [&]() -> pmlib_error_t {
        std::string spelled;
        pmlib_error_t step = existing_table(connection, table_name, &spelled);
        if (step != kOk) return step;
        step = connection.exec(("DROP TABLE " + quote(spelled)).c_str());
        if (step != kOk) return step;
        bool has_fields_table = false;
        step = find_table(connection, kFieldsTable, &has_fields_table);
        if (step != kOk || !has_fields_table) return step;
        Statement forget;
        step = prepare_with(connection, "DELETE FROM pmlib_storage_fields WHERE table_name = ?1",
                            spelled, &forget);
        if (step != kOk) return step;
        return connection.fail(forget.run(), "forget schema");
      });
    });
  });
}

pmlib_error_t rename_table(const pmlib_storage_service_t* self, const char* file_name,
                           const char* table_name, const char* new_name, const char* location) {
  return guarded([&] {
    if (self != service_table() || file_name == nullptr || table_name == nullptr ||
        new_name == nullptr) {
      return kErrArgument;
    }
    if (!is_table_name(table_name) || !is_table_name(new_name)) return kErrName;
    return as_writer(file_name, location, [&](Connection& connection) -> pmlib_error_t {
      return in_transaction(connection, [&]() -> pmlib_error_t {
        std::string spelled;
        pmlib_error_t step = existing_table(connection, table_name, &spelled);
        if (step != kOk) return step;
        bool taken = false;
        step = find_table(connection, new_name, &taken);
        if (step != kOk) return step;
        if (taken) return kErrExists;
        // The key indexes are named after their table: they go and are made again under the new
        // name, so that a new table of the old name can make its own.
        std::vector<std::pair<std::string, std::string>> indexes;  // index name, field
        {
          Statement list;
          step =
              prepare_with(connection,
                           "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 "
                           "AND sql IS NOT NULL",
                           spelled, &list);
          if (step != kOk) return step;
          const std::string prefix = "pmlib_key_" + spelled + "_";
          int rc = SQLITE_OK;
          while ((rc = list.step()) == SQLITE_ROW) {
            const std::string index = list.column_text(0);
            if (index.compare(0, prefix.size(), prefix) == 0 &&
                is_field_name(index.substr(prefix.size()))) {
              indexes.emplace_back(index, index.substr(prefix.size()));
            }
          }
          if (rc != SQLITE_DONE) return connection.fail(rc, "list indexes");
        }
        for (const auto& index : indexes) {
          step = connection.exec(("DROP INDEX " + quote(index.first)).c_str());
          if (step != kOk) return step;
        }
        step = connection.exec(
            ("ALTER TABLE " + quote(spelled) + " RENAME TO " + quote(new_name)).c_str());
        if (step != kOk) return step;
        for (const auto& index : indexes) {
          const std::string sql = "CREATE INDEX " +
                                  quote("pmlib_key_" + std::string(new_name) + "_" + index.second) +
                                  " ON " + quote(new_name) + " (" + quote(index.second) + ")";
          step = connection.exec(sql.c_str());
          if (step != kOk) return step;
        }
        bool has_fields_table = false;
        step = find_table(connection, kFieldsTable, &has_fields_table);
        if (step != kOk || !has_fields_table) return step;
        Statement move;
        step = connection.prepare(
            "UPDATE pmlib_storage_fields SET table_name = ?1 WHERE table_name = ?2", &move);
        if (step != kOk) return step;
        move.bind_text(1, new_name);
        move.bind_text(2, spelled);
        return connection.fail(move.run(), "move schema");
      });
    });
  });
}

pmlib_error_t open_table(const pmlib_storage_service_t* self, const char* file_name,
                         const char* table_name, const char* location, uint32_t mode,
                         pmlib_storage_table_t* out_table) {
  return guarded([&] {
    if (self != service_table() || file_name == nullptr || table_name == nullptr ||
        out_table == nullptr) {
      return kErrArgument;
    }
    *out_table = nullptr;
    // Mode 1 reads only; mode 2 reads and writes.
    if (mode != 1 && mode != 2) return kErrArgument;
    if (!is_table_name(table_name)) return kErrName;
    std::shared_ptr<Connection> connection;
    pmlib_error_t code = existing_file(file_name, location, &connection);
    if (code != kOk) return code;

    auto info = std::make_shared<TableInfo>();
    info->path = connection->path();
    bool own = false;
    {
      // Only reads here: opening a table that is not there must leave the file as it was.
      std::lock_guard<std::mutex> lock(connection->mutex());
      code = existing_table(*connection, table_name, &info->name);
      if (code != kOk) return code;
      code = load_fields(*connection, info->name, &info->fields, &own);
      if (code != kOk) return code;
    }
    info->id_column = own ? quote(kRecordIdColumn) : std::string("rowid");

    auto table = std::make_shared<Table>();
    table->connection = std::move(connection);
    table->info = std::move(info);
    table->writable = mode == 2;
    *out_table = static_cast<pmlib_storage_table_t>(registry_add(std::move(table)));
    return kOk;
  });
}

pmlib_error_t create_table(const pmlib_storage_service_t* self, const char* file_name,
                           const char* table_name, const char* location,
                           pmlib_storage_schema_t schema, pmlib_storage_table_t* out_table) {
  return guarded([&] {
    if (self != service_table() || file_name == nullptr || table_name == nullptr ||
        out_table == nullptr) {
      return kErrArgument;
    }
    *out_table = nullptr;
    if (!is_table_name(table_name)) return kErrName;
    auto source = registry_find<Schema>(schema, Kind::kSchema);
    if (source == nullptr) return kErrBadHandle;
    if (source->fields.empty()) return kErrArgument;

    std::string path;
    pmlib_error_t code = resolve_path(default_location(), file_name, location, &path);
    // The service makes the file, never the directory: a missing one is a failure here, not an
    // absence to report.
    if (code == kErrNotFound) return kErrIo;
    if (code != kOk) return code;
    std::shared_ptr<Connection> connection;
    code = Connection::get(path, true, &connection);
    if (code != kOk) return code;

    auto info = std::make_shared<TableInfo>();
    info->path = connection->path();
    info->name = table_name;
    info->fields = source->fields;
    info->id_column = quote(kRecordIdColumn);
    {
      std::unique_lock<std::mutex> lock(connection->mutex());
      code = connection->wait_for_writer(lock, nullptr);
      if (code != kOk) return code;
      code = in_transaction(*connection, [&]() -> pmlib_error_t {
        bool exists = false;
        const pmlib_error_t step = find_table(*connection, table_name, &exists);
        if (step != kOk) return step;
        if (exists) return kErrExists;
        return create_in_file(*connection, info->name, info->fields);
      });
      if (code != kOk) return code;
    }

    auto table = std::make_shared<Table>();
    table->connection = std::move(connection);
    table->info = std::move(info);
    table->writable = true;
    *out_table = static_cast<pmlib_storage_table_t>(registry_add(std::move(table)));
    return kOk;
  });
}

pmlib_error_t get_schema(pmlib_storage_table_t table, pmlib_storage_schema_t* out_schema) {
  return guarded([&] {
    if (out_schema == nullptr) return kErrArgument;
    auto object = registry_find<Table>(table, Kind::kTable);
    if (object == nullptr) return kErrBadHandle;
    auto schema = std::make_shared<Schema>();
    schema->fields = object->info->fields;
    *out_schema = static_cast<pmlib_storage_schema_t>(registry_add(std::move(schema)));
    return kOk;
  });
}

pmlib_error_t close_table(pmlib_storage_table_t table) {
  return guarded([&]() -> pmlib_error_t {
    if (table == nullptr) return kOk;
    return registry_take(table, Kind::kTable) != nullptr ? kOk : kErrBadHandle;
  });
}

}  // namespace pmmgr::storage
