// The SQLite layer under the storage service: its error codes, the rules for file, table and
// field names, prepared statements, and one shared connection per store file.
#ifndef PMLIB_MANAGER_STORAGE_STORAGE_SQL_H_
#define PMLIB_MANAGER_STORAGE_STORAGE_SQL_H_

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "manager_internal.h"
#include "storage/storage_codes.h"

namespace pmmgr::storage {

// How long a writer waits for another writer of the same file (in this process or another).
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

// Where the service keeps the schema each table was created with.
inline constexpr const char* kFieldsTable = "pmlib_storage_fields";
// The record id column every table made by the service carries (an explicit INTEGER PRIMARY
// KEY, so that VACUUM keeps the ids that fetched records hold).
inline constexpr const char* kRecordIdColumn = "_pmlib_record_id";

// Maps a SQLite result code to a code of the service.
pmlib_error_t map_sqlite(int rc);

// ASCII case-insensitive comparison, as SQLite compares identifiers.
bool iequals(std::string_view a, std::string_view b);
// True for [A-Za-z_][A-Za-z0-9_]* of at most 64 characters.
bool is_plain_identifier(std::string_view name);
// A plain identifier that names no table of SQLite's own nor the service's schema table.
bool is_table_name(std::string_view name);
// A plain identifier other than the record id column.
bool is_field_name(std::string_view name);
// A file name in a location: not empty, no '/', not "." or "..".
bool is_file_name(std::string_view name);
// The identifier in double quotes. Only ever called with names the checks above passed, so the
// quotes cannot be escaped from; the quoting keeps keywords such as "order" usable as names.
std::string quote(std::string_view identifier);

// A prepared statement, finalized on destruction. Use only under the connection's lock.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  sqlite3_stmt* get() const { return stmt_; }
  // Bind by 1-based index and answer SQLite's result. Without copy the bytes must stay put until
  // the statement is reset. An empty value binds as empty text or bytes, never as NULL.
  int bind_text(int index, std::string_view text, bool copy = false);
  int bind_blob(int index, std::string_view bytes, bool copy = false);
  int bind_int(int index, int64_t value) { return sqlite3_bind_int64(stmt_, index, value); }
  // SQLITE_ROW, SQLITE_DONE or an error result.
  int step() { return sqlite3_step(stmt_); }
  // Steps to the end: SQLITE_OK when the statement completed, else the error result.
  int run();
  std::string column_text(int index) const;
  std::string column_blob(int index) const;
  int64_t column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
  void reset() { sqlite3_reset(stmt_); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection;

// One SQLite connection to one store file, shared by every table, cursor and transaction of the
// service on that file in this process. SQLite runs in multi-thread mode, so every use of db() or
// of a statement prepared on it happens under mutex(). A transaction of the service owns the
// connection from its first write to its end; writers outside it wait (see wait_for_writer).
class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connection to the file at path, opened when none is open yet. With create false a
  // missing file answers kErrNotFound and nothing is created; with create true a new file is
  // made and set up (*created_out tells whether it was).
  static pmlib_error_t get(const std::string& path, bool create, std::shared_ptr<Connection>* out,
                           bool* created_out = nullptr);
  // Forgets every connection (their users keep theirs until released). Used at stop.
  static void forget_all();

  const std::string& path() const { return path_; }
  std::mutex& mutex() { return mutex_; }
  sqlite3* db() const { return db_; }

  // Under mutex(): prepares sql, mapping and logging a failure.
  pmlib_error_t prepare(std::string_view sql, Statement* out);
  // Under mutex(): runs statements without results.
  pmlib_error_t exec(const char* sql);
  // Maps rc and logs SQLite's message for it; 0 stays 0.
  pmlib_error_t fail(int rc, const char* what);

  // Under mutex() (held by lock): waits until no transaction other than owner holds the
  // connection; kErrBusy after the busy timeout. owner may be NULL (a write outside any).
  pmlib_error_t wait_for_writer(std::unique_lock<std::mutex>& lock, const void* owner);
  // Under mutex(): the transaction that holds the connection, or NULL.
  const void* owner() const { return owner_; }
  // Under mutex(): takes the connection for a transaction (BEGIN IMMEDIATE), or gives it back
  // after COMMIT/ROLLBACK, waking the writers that wait.
  pmlib_error_t begin_for(const void* owner);
  void end_for(const void* owner);

 private:
  Connection(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}

  const std::string path_;
  std::mutex mutex_;
  sqlite3* const db_;             // used under mutex_
  std::condition_variable idle_;  // signalled when owner_ goes back to NULL
  const void* owner_ = nullptr;   // guarded by mutex_
};

// The path of file_name in location; a NULL or empty location is the default location of the
// configuration, else the current directory. The directory is resolved to its real path so that
// every spelling of one file shares one connection. A missing directory answers kErrNotFound.
pmlib_error_t resolve_path(const std::string& default_location, const char* file_name,
                           const char* location, std::string* out);

}  // namespace pmmgr::storage

#endif  // PMLIB_MANAGER_STORAGE_STORAGE_SQL_H_
