// The SQLite layer under the storage service: error mapping, name rules, statements and the
// process-wide set of open store files.
#include "storage/storage_sql.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

namespace pmmgr::storage {
namespace {

std::mutex g_files_mutex;
// Open store files by resolved path. Weak, so the last table, cursor or transaction of a file
// closes it. Guarded by g_files_mutex.
std::map<std::string, std::weak_ptr<Connection>>* g_files = nullptr;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Runs one statement that answers a single row and ignores the row (PRAGMAs that echo a value).
int run_ignoring_rows(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  Statement statement(stmt);
  return statement.run();
}

// Whether this process may write the file and make files beside it (the write-ahead log).
bool may_write(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return ::access(path.c_str(), W_OK) == 0 && ::access(directory.c_str(), W_OK) == 0;
}

// Whether the file's write-ahead log is there and holds anything.
bool has_log(const std::string& path) {
  struct stat info {};
  return ::stat((path + "-wal").c_str(), &info) == 0 && info.st_size > 0;
}

// Opens the file; `immutable` reads it as a file nobody changes (no locks, no log), named by a
// URI whose path has every byte but the unreserved ones escaped.
int open_database(const std::string& path, int flags, bool immutable, sqlite3** out) {
  if (!immutable) return sqlite3_open_v2(path.c_str(), out, flags, nullptr);
  std::string uri = "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  uri += "?immutable=1";
  return sqlite3_open_v2(uri.c_str(), out, flags | SQLITE_OPEN_URI, nullptr);
}

// Write-ahead logging: a commit appends to the log and only a complete, checksummed commit is
// ever replayed, so a writer killed mid-write leaves the old records or the new ones and never a
// torn file; readers (open cursors) also never block a writer of the same file. FULL
// synchronisation makes each commit durable before the write answers. The first statement is
// also where a file that cannot be read shows.
int set_up(sqlite3* db, bool new_file) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  int rc = run_ignoring_rows(db, "PRAGMA synchronous=FULL");
  if (rc != SQLITE_OK || !new_file) return rc;
  // Processes making the same new file at once: SQLite may tell one of them that the file is
  // locked without waiting for it, so it waits and tries again here.
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  while ((rc = run_ignoring_rows(db, "PRAGMA journal_mode=WAL")) != SQLITE_OK &&
         (rc & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return rc;
}

}  // namespace

pmlib_error_t map_sqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kOk;
    case SQLITE_NOMEM:
      return kErrMemory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrBusy;
    case SQLITE_CONSTRAINT:
      return kErrConstraint;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kErrCorrupt;
    case SQLITE_FULL:
      return kErrFull;
    case SQLITE_READONLY:
      return kErrReadOnly;
    case SQLITE_TOOBIG:
      return kErrOverflow;
    default:
      return kErrIo;
  }
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_plain_identifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!(alpha || (digit && i > 0))) return false;
  }
  return true;
}

bool is_table_name(std::string_view name) {
  return is_plain_identifier(name) && !starts_with_nocase(name, "sqlite_") &&
         !iequals(name, kFieldsTable);
}

bool is_field_name(std::string_view name) {
  return is_plain_identifier(name) && !iequals(name, kRecordIdColumn);
}

bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string quote(std::string_view identifier) {
  std::string quoted;
  quoted.reserve(identifier.size() + 2);
  quoted += '"';
  for (char c : identifier) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

int Statement::bind_text(int index, std::string_view text, bool copy) {
  // A NULL pointer would bind SQL NULL; an empty value stays an empty value.
  const char* data = text.data() != nullptr ? text.data() : "";
  return sqlite3_bind_text64(stmt_, index, data, text.size(),
                             copy ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8);
}

int Statement::bind_blob(int index, std::string_view bytes, bool copy) {
  const char* data = bytes.data() != nullptr ? bytes.data() : "";
  return sqlite3_bind_blob64(stmt_, index, data, bytes.size(),
                             copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int Statement::run() {
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string Statement::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  const int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::string Statement::column_blob(int index) const {
  const void* bytes = sqlite3_column_blob(stmt_, index);
  const int size = sqlite3_column_bytes(stmt_, index);
  if (bytes == nullptr) return std::string();
  return std::string(static_cast<const char*>(bytes), static_cast<size_t>(size));
}

// ---- Connection ----

Connection::~Connection() { sqlite3_close_v2(db_); }

pmlib_error_t Connection::get(const std::string& path, bool create,
                              std::shared_ptr<Connection>* out, bool* created_out) {
  if (created_out != nullptr) *created_out = false;
  std::lock_guard<std::mutex> files_lock(g_files_mutex);
  if (g_files == nullptr) g_files = new std::map<std::string, std::weak_ptr<Connection>>();
  auto found = g_files->find(path);
  if (found != g_files->end()) {
    if (auto live = found->second.lock()) {
      *out = std::move(live);
      return kOk;
    }
    g_files->erase(found);
  }

  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) return kErrIo;
  if (!exists && errno != ENOENT) return kErrIo;
  // Opening without SQLITE_OPEN_CREATE is what keeps open, drop and validate of a missing file
  // from leaving an empty file behind.
  if (!exists && !create) return kErrNotFound;

  // A file this process may not change (on a read-only medium, or another user's file or
  // directory) is opened read-only; its writes answer kErrReadOnly.
  const bool read_only = exists && !may_write(path);
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOMUTEX | (create && !read_only ? SQLITE_OPEN_CREATE : 0);
  sqlite3* db = nullptr;
  int rc = open_database(path, flags, false, &db);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return map_sqlite(rc);
  }
  rc = set_up(db, create && !read_only);
  if (read_only && ((rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN) &&
      !has_log(path)) {
    // A reader of a write-ahead-logged file needs its -shm file, which cannot be made here. With
    // no log beside the file no writer is at work (the log goes with the last connection), so the
    // file holds every commit and is read as it stands, without locks.
    sqlite3_close_v2(db);
    db = nullptr;
    rc = open_database(path, flags, true, &db);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return map_sqlite(rc);
    }
    rc = set_up(db, false);
  }
  if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_NOTADB) {
    log_message(__LINE__, __FILE__, PMLIB_LOG_LEVEL_ERROR, map_sqlite(rc),
                "storage: cannot set up %s: %s", path.c_str(), sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return map_sqlite(rc);
  }
  // A file that is not a store is still handed out: the caller's first statement answers
  // kErrCorrupt for it, which is what validate reports.

  std::shared_ptr<Connection> connection(new Connection(path, db));
  (*g_files)[path] = connection;
  *out = std::move(connection);
  if (created_out != nullptr) *created_out = !exists;
  return kOk;
}

void Connection::forget_all() {
  std::lock_guard<std::mutex> files_lock(g_files_mutex);
  delete g_files;
  g_files = nullptr;
}

pmlib_error_t Connection::prepare(std::string_view sql, Statement* out) {
  sqlite3_stmt* stmt = nullptr;
  if (sql.size() > static_cast<size_t>(INT_MAX)) return kErrOverflow;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(rc, "prepare");
  }
  *out = Statement(stmt);
  return kOk;
}

pmlib_error_t Connection::exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return fail(rc, sql);
}

pmlib_error_t Connection::fail(int rc, const char* what) {
  const pmlib_error_t code = map_sqlite(rc);
  if (code != kOk) {
    log_message(__LINE__, __FILE__, PMLIB_LOG_LEVEL_ERROR, code, "storage: %s: %s (%s)", what,
                sqlite3_errmsg(db_), path_.c_str());
  }
  return code;
}

pmlib_error_t Connection::wait_for_writer(std::unique_lock<std::mutex>& lock, const void* owner) {
  const bool free = idle_.wait_for(lock, kBusyTimeout, [&] {
    return owner_ == nullptr || (owner != nullptr && owner_ == owner);
  });
  return free ? kOk : kErrBusy;
}

pmlib_error_t Connection::begin_for(const void* owner) {
  const pmlib_error_t code = exec("BEGIN IMMEDIATE");
  if (code == kOk) owner_ = owner;
  return code;
}

void Connection::end_for(const void* owner) {
  if (owner_ != owner) return;
  owner_ = nullptr;
  idle_.notify_all();
}

pmlib_error_t resolve_path(const std::string& default_location, const char* file_name,
                           const char* location, std::string* out) {
  if (file_name == nullptr || !is_file_name(file_name)) return kErrName;
  std::string directory;
  if (location != nullptr && *location != '\0') {
    directory = location;
  } else if (!default_location.empty()) {
    directory = default_location;
  } else {
    directory = ".";
  }
  char* real = ::realpath(directory.c_str(), nullptr);
  if (real == nullptr) return (errno == ENOENT || errno == ENOTDIR) ? kErrNotFound : kErrIo;
  std::string resolved(real);
  std::free(real);
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kErrNotFound;
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  resolved += file_name;
  *out = std::move(resolved);
  return kOk;
}

}  // namespace pmmgr::storage
