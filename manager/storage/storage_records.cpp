// Records in a table: find with criteria, cursors, writes (insert of a new record, update of a
// fetched one), deletes and transactions. Values reach SQL only as bound parameters; the names in
// the SQL text are the table's own field names, quoted.
#include <utility>

#include "storage/storage_objects.h"

namespace pmmgr::storage {
namespace {

// The table's field for a record value: kErrField when the table has none of that name or the
// value is of the other kind. A column of a foreign table with type code 0 takes either kind.
pmlib_error_t field_for(const TableInfo& info, const Value& value, const Field** out) {
  for (const Field& field : info.fields) {
    if (!iequals(field.name, value.name)) continue;
    if ((field.type == PMLIB_STORAGE_TYPE_TEXT && value.bytes) ||
        (field.type == PMLIB_STORAGE_TYPE_BYTES && !value.bytes)) {
      return kErrField;
    }
    *out = &field;
    return kOk;
  }
  return kErrField;
}

// Pairs each value of the record with the table's field for it.
pmlib_error_t match_fields(const TableInfo& info, const Record& record,
                           std::vector<std::pair<const Field*, const Value*>>* out) {
  for (const Value& value : record.values) {
    const Field* field = nullptr;
    const pmlib_error_t code = field_for(info, value, &field);
    if (code != kOk) return code;
    out->emplace_back(field, &value);
  }
  return kOk;
}

int bind_value(Statement& statement, int index, const Value& value, bool copy) {
  return value.bytes ? statement.bind_blob(index, value.data, copy)
                     : statement.bind_text(index, value.data, copy);
}

bool fetched_from(const Record& record, const TableInfo& info) {
  return record.fetched && record.origin_path == info.path &&
         iequals(record.origin_table, info.name);
}

// Under the connection's lock: one INSERT of a new record or UPDATE of a fetched one. A single
// statement is atomic on its own; inside a transaction it is part of that transaction.
pmlib_error_t write_locked(Connection& connection, const TableInfo& info, const Record& record,
                           const std::vector<std::pair<const Field*, const Value*>>& columns) {
  const bool update = fetched_from(record, info);
  std::string sql;
  if (update) {
    sql = "UPDATE " + quote(info.name) + " SET ";
    if (columns.empty()) {
      // Nothing to change; the statement still tells whether the record is there.
      sql += quote(info.fields.front().name) + " = " + quote(info.fields.front().name);
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) sql += ", ";
      sql += quote(columns[i].first->name) + " = ?" + std::to_string(i + 1);
    }
    sql += " WHERE " + info.id_column + " = ?" + std::to_string(columns.size() + 1);
  } else if (columns.empty()) {
    sql = "INSERT INTO " + quote(info.name) + " DEFAULT VALUES";
  } else {
    std::string names, places;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) {
        names += ", ";
        places += ", ";
      }
      names += quote(columns[i].first->name);
      places += "?" + std::to_string(i + 1);
    }
    sql = "INSERT INTO " + quote(info.name) + " (" + names + ") VALUES (" + places + ")";
  }

  Statement statement;
  pmlib_error_t code = connection.prepare(sql, &statement);
  if (code != kOk) return code;
  for (size_t i = 0; i < columns.size(); ++i) {
    const int rc = bind_value(statement, static_cast<int>(i + 1), *columns[i].second, false);
    if (rc != SQLITE_OK) return connection.fail(rc, "bind");
  }
  if (update) {
    const int rc = statement.bind_int(static_cast<int>(columns.size() + 1), record.record_id);
    if (rc != SQLITE_OK) return connection.fail(rc, "bind");
  }
  code = connection.fail(statement.run(), update ? "update" : "insert");
  if (code != kOk) return code;
  // The record was deleted since it was fetched.
  if (update && sqlite3_changes(connection.db()) == 0) return kErrNotFound;
  return kOk;
}

// Records the first failure of a transaction; its end then rolls back.
pmlib_error_t note_failure(Transaction* transaction, pmlib_error_t code) {
  if (transaction != nullptr && code != kOk && transaction->failure == kOk) {
    transaction->failure = code;
  }
  return code;
}

}  // namespace

pmlib_error_t find_records(pmlib_storage_table_t table, pmlib_storage_record_t criteria,
                           pmlib_storage_cursor_t* out_cursor) {
  return guarded([&] {
    if (out_cursor == nullptr) return kErrArgument;
    *out_cursor = nullptr;
    auto object = registry_find<Table>(table, Kind::kTable);
    if (object == nullptr) return kErrBadHandle;
    std::shared_ptr<Record> wanted;
    if (criteria != nullptr) {
      wanted = registry_find<Record>(criteria, Kind::kRecord);
      if (wanted == nullptr) return kErrBadHandle;
    }
    const TableInfo& info = *object->info;
    std::vector<std::pair<const Field*, const Value*>> conditions;
    if (wanted != nullptr) {
      const pmlib_error_t code = match_fields(info, *wanted, &conditions);
      if (code != kOk) return code;
    }

    std::string sql = "SELECT " + info.id_column;
    for (const Field& field : info.fields) sql += ", " + quote(field.name);
    sql += " FROM " + quote(info.name);
    for (size_t i = 0; i < conditions.size(); ++i) {
      sql += (i == 0 ? " WHERE " : " AND ") + quote(conditions[i].first->name) + " = ?" +
             std::to_string(i + 1);
    }
    // Records come back in the order they were first written.
    sql += " ORDER BY " + info.id_column;

    auto cursor = std::make_shared<Cursor>();
    {
      std::lock_guard<std::mutex> lock(object->connection->mutex());
      const pmlib_error_t code = object->connection->prepare(sql, &cursor->statement);
      if (code != kOk) return code;
      // Copied: the criteria record may be released before the cursor has been read.
      for (size_t i = 0; i < conditions.size(); ++i) {
        const int rc =
            bind_value(cursor->statement, static_cast<int>(i + 1), *conditions[i].second, true);
        if (rc != SQLITE_OK) {
          cursor->statement = Statement();
          return object->connection->fail(rc, "bind");
        }
      }
    }
    cursor->connection = object->connection;
    cursor->info = object->info;
    *out_cursor = static_cast<pmlib_storage_cursor_t>(registry_add(std::move(cursor)));
    return kOk;
  });
}

pmlib_error_t next_record(pmlib_storage_cursor_t cursor, pmlib_storage_record_t* out_record) {
  return guarded([&] {
    if (out_record != nullptr) *out_record = nullptr;
    auto object = registry_find<Cursor>(cursor, Kind::kCursor);
    if (object == nullptr) return kErrBadHandle;
    Connection& connection = *object->connection;
    std::lock_guard<std::mutex> lock(connection.mutex());
    if (object->done) return kErrNotFound;
    const int rc = object->statement.step();
    if (rc == SQLITE_DONE) {
      // Ends the read at once, so a finished cursor holds back neither writers nor compaction.
      object->done = true;
      object->statement.reset();
      return kErrNotFound;
    }
    if (rc != SQLITE_ROW) return connection.fail(rc, "next record");
    if (out_record == nullptr) return kOk;

    const TableInfo& info = *object->info;
    auto record = std::make_shared<Record>();
    record->fetched = true;
    record->origin_path = info.path;
    record->origin_table = info.name;
    record->record_id = object->statement.column_int(0);
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const int column = static_cast<int>(i + 1);
      const int stored = sqlite3_column_type(object->statement.get(), column);
      // A NULL column is a field the record never had.
      if (stored == SQLITE_NULL) continue;
      const uint32_t type = info.fields[i].type;
      const bool bytes = type == PMLIB_STORAGE_TYPE_BYTES || (type == 0 && stored == SQLITE_BLOB);
      record->values.push_back(Value{
          info.fields[i].name, bytes,
          bytes ? object->statement.column_blob(column) : object->statement.column_text(column)});
    }
    *out_record = static_cast<pmlib_storage_record_t>(registry_add(std::move(record)));
    return kOk;
  });
}

pmlib_error_t write_record(pmlib_storage_table_t table, pmlib_storage_record_t record,
                           pmlib_storage_transaction_t transaction) {
  return guarded([&] {
    std::shared_ptr<Transaction> in;
    if (transaction != nullptr) {
      in = registry_find<Transaction>(transaction, Kind::kTransaction);
      if (in == nullptr) return kErrBadHandle;
    }
    std::unique_lock<std::mutex> transaction_lock;
    if (in != nullptr) {
      transaction_lock = std::unique_lock<std::mutex>(in->mutex);
      if (in->ended) return kErrBadHandle;
      // A transaction that already failed ends in a rollback; later writes would be lost anyway.
      if (in->failure != kOk) return in->failure;
    }
    auto object = registry_find<Table>(table, Kind::kTable);
    auto data = registry_find<Record>(record, Kind::kRecord);
    if (object == nullptr || data == nullptr) return note_failure(in.get(), kErrBadHandle);
    if (!object->writable) return note_failure(in.get(), kErrReadOnly);
    const TableInfo& info = *object->info;
    std::vector<std::pair<const Field*, const Value*>> columns;
    pmlib_error_t code = match_fields(info, *data, &columns);
    if (code != kOk) return note_failure(in.get(), code);

    Connection& connection = *object->connection;
    std::unique_lock<std::mutex> lock(connection.mutex());
    // A write outside a transaction waits for the file's transaction to end rather than joining
    // it, so that a rollback there cannot take it along.
    code = connection.wait_for_writer(lock, in.get());
    if (code != kOk) return note_failure(in.get(), code);
    if (in != nullptr && connection.owner() != in.get()) {
      code = connection.begin_for(in.get());
      if (code != kOk) return note_failure(in.get(), code);
      in->connections.push_back(object->connection);
    }
    return note_failure(in.get(), write_locked(connection, info, *data, columns));
  });
}

pmlib_error_t delete_record(pmlib_storage_table_t table, pmlib_storage_record_t record,
                            uint32_t /*reserved*/) {
  return guarded([&] {
    auto object = registry_find<Table>(table, Kind::kTable);
    auto data = registry_find<Record>(record, Kind::kRecord);
    if (object == nullptr || data == nullptr) return kErrBadHandle;
    if (!object->writable) return kErrReadOnly;
    const TableInfo& info = *object->info;
    // Only a record fetched from this table says which record to delete.
    if (!fetched_from(*data, info)) return kErrArgument;

    Connection& connection = *object->connection;
    std::unique_lock<std::mutex> lock(connection.mutex());
    pmlib_error_t code = connection.wait_for_writer(lock, nullptr);
    if (code != kOk) return code;
    Statement statement;
    code = connection.prepare(
        "DELETE FROM " + quote(info.name) + " WHERE " + info.id_column + " = ?1", &statement);
    if (code != kOk) return code;
    const int rc = statement.bind_int(1, data->record_id);
    if (rc != SQLITE_OK) return connection.fail(rc, "bind");
    code = connection.fail(statement.run(), "delete");
    if (code != kOk) return code;
    if (sqlite3_changes(connection.db()) == 0) return kErrNotFound;
    // Written again, the record is added anew.
    data->fetched = false;
    return kOk;
  });
}

pmlib_error_t begin_transaction(const pmlib_storage_service_t* self,
                                pmlib_storage_transaction_t* out_transaction) {
  return guarded([&] {
    if (self != service_table() || out_transaction == nullptr) return kErrArgument;
    *out_transaction =
        static_cast<pmlib_storage_transaction_t>(registry_add(std::make_shared<Transaction>()));
    return kOk;
  });
}

pmlib_error_t end_transaction(pmlib_storage_transaction_t transaction) {
  return guarded([&] {
    auto taken = registry_take(transaction, Kind::kTransaction);
    if (taken == nullptr) return kErrBadHandle;
    auto* in = static_cast<Transaction*>(taken.get());
    std::lock_guard<std::mutex> transaction_lock(in->mutex);
    in->ended = true;
    pmlib_error_t code = in->failure;
    // Each file commits atomically; a transaction over several files commits them one by one.
    for (auto& connection : in->connections) {
      std::lock_guard<std::mutex> lock(connection->mutex());
      if (connection->owner() != in) continue;
      if (code == kOk) {
        // SQLite rolls a transaction back by itself after some failures (a full disk, an I/O
        // error); committing then would report writes that were lost.
        if (sqlite3_get_autocommit(connection->db()) != 0) code = kErrIo;
      }
      if (code == kOk) code = connection->exec("COMMIT");
      if (code != kOk && sqlite3_get_autocommit(connection->db()) == 0) {
        connection->exec("ROLLBACK");
      }
      connection->end_for(in);
    }
    return code;
  });
}

}  // namespace pmmgr::storage
