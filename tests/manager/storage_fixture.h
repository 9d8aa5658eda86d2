// A running manager whose storage service keeps its files in a fresh temporary directory, with
// small holders for the service's objects and a way to ask the sqlite3 command about a file.
#ifndef PMLIB_TESTS_MANAGER_STORAGE_FIXTURE_H_
#define PMLIB_TESTS_MANAGER_STORAGE_FIXTURE_H_

#include <gtest/gtest.h>
#include <pmlib/manager.h>
#include <pmlib/services.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../../manager/storage/storage_codes.h"

extern char** environ;

namespace storagetest {

namespace storage_codes = pmmgr::storage;

// The name the playlist module gives its store file.
inline constexpr const char* kStoreFile = "pm_colls.qdb";

struct FieldShape {
  std::string name;
  uint32_t type;
  uint32_t flags;
  bool operator==(const FieldShape& other) const {
    return name == other.name && type == other.type && flags == other.flags;
  }
};

inline std::ostream& operator<<(std::ostream& out, const FieldShape& field) {
  return out << "{" << field.name << ", " << field.type << ", " << field.flags << "}";
}

// Runs the sqlite3 command on a file with one SQL text and answers what it printed (each row on
// a line); exit_code_out receives its exit status.
inline std::string run_sqlite3(const std::string& path, const std::string& sql,
                               int* exit_code_out = nullptr) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "<pipe failed>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> args = {"sqlite3", "-batch", "-noheader", path, sql};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = -1;
  if (spawned == 0) waitpid(pid, &status, 0);
  if (exit_code_out != nullptr) {
    *exit_code_out = (spawned == 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }
  return output;
}

// Runs one SQL text on a file through a connection of this process of its own (rows on lines,
// columns separated by '|'): another reader beside an open transaction. The sqlite3 command
// cannot be that reader when the tests run emulated for another byte order, as SQLite's
// write-ahead-log index is shared memory in the byte order of the machine.
inline std::string query_other_connection(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "<cannot open>";
  }
  std::string output;
  char* message = nullptr;
  const int code = sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int columns, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        for (int i = 0; i < columns; ++i) {
          if (i > 0) text->push_back('|');
          text->append(values[i] != nullptr ? values[i] : "");
        }
        text->push_back('\n');
        return 0;
      },
      &output, &message);
  if (code != SQLITE_OK) output += std::string("Error: ") + (message ? message : "?") + "\n";
  sqlite3_free(message);
  sqlite3_close(db);
  return output;
}

inline bool file_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

inline std::string hex_of(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

inline constexpr uint32_t kFailureBit = 0x80000000u;
inline uint32_t low_bits(pmlib_error_t code) { return code & 0xFFFFu; }

// The storage service of a manager started with the temporary directory as its default location.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pmlib-storage-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    config_.storage_default_location = dir_.c_str();
    ASSERT_EQ(pmlib_manager_initialize(&config_, &manager_), 0u);
    const void* table = nullptr;
    ASSERT_EQ(manager_->get_interface(PMLIB_SERVICE_STORAGE, 0, 0, &table), 0u);
    svc_ = static_cast<const pmlib_storage_service_t*>(table);
    ASSERT_NE(svc_, nullptr);
  }
  void TearDown() override {
    if (svc_ != nullptr) {
      EXPECT_EQ(svc_->release(svc_), 0u);
    }
    if (manager_ != nullptr) {
      EXPECT_EQ(pmlib_manager_shutdown(manager_), 0u);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string store_path() const { return dir_ + "/" + kStoreFile; }
  std::string sqlite3(const std::string& sql) { return run_sqlite3(store_path(), sql); }

  pmlib_storage_schema_t make_schema(const std::vector<FieldShape>& fields) {
    pmlib_storage_schema_t schema = nullptr;
    EXPECT_EQ(svc_->new_schema(svc_, &schema), 0u);
    for (const FieldShape& field : fields) {
      EXPECT_EQ(svc_->add_field(schema, field.name.c_str(), field.type, field.flags), 0u)
          << field.name;
    }
    return schema;
  }

  std::vector<FieldShape> read_schema(pmlib_storage_table_t table) {
    std::vector<FieldShape> fields;
    pmlib_storage_schema_t schema = nullptr;
    EXPECT_EQ(svc_->get_schema(table, &schema), 0u);
    uint32_t count = 0;
    EXPECT_EQ(svc_->field_count(schema, &count), 0u);
    for (uint32_t i = 0; i < count; ++i) {
      const char* name = nullptr;
      uint32_t type = 0, flags = 0;
      EXPECT_EQ(svc_->field_info(schema, i, &name, &type, &flags), 0u);
      fields.push_back(FieldShape{name != nullptr ? name : "<null>", type, flags});
    }
    EXPECT_EQ(svc_->release_schema(schema), 0u);
    return fields;
  }

  // Creates a table in the store file of the temporary directory.
  pmlib_storage_table_t create(const char* table_name, const std::vector<FieldShape>& fields) {
    pmlib_storage_schema_t schema = make_schema(fields);
    pmlib_storage_table_t table = nullptr;
    EXPECT_EQ(svc_->create_table(svc_, kStoreFile, table_name, dir_.c_str(), schema, &table), 0u);
    EXPECT_EQ(svc_->release_schema(schema), 0u);
    return table;
  }

  pmlib_storage_table_t open(const char* table_name, uint32_t mode = 2) {
    pmlib_storage_table_t table = nullptr;
    EXPECT_EQ(svc_->open_table(svc_, kStoreFile, table_name, dir_.c_str(), mode, &table), 0u);
    return table;
  }

  // A new record with text fields.
  pmlib_storage_record_t text_record(
      const std::vector<std::pair<std::string, std::string>>& values) {
    pmlib_storage_record_t record = nullptr;
    EXPECT_EQ(svc_->new_record(svc_, &record), 0u);
    for (const auto& [name, text] : values) {
      EXPECT_EQ(svc_->set_text_field(record, name.c_str(), text.c_str()), 0u);
    }
    return record;
  }

  // Writes a new record with a text and a bytes field, outside any transaction.
  pmlib_error_t write_pair(pmlib_storage_table_t table, const char* text_field,
                           const std::string& text, const char* bytes_field,
                           const std::string& bytes,
                           pmlib_storage_transaction_t transaction = nullptr) {
    pmlib_storage_record_t record = text_record({{text_field, text}});
    EXPECT_EQ(svc_->set_bytes_field(record, bytes_field, bytes.data(), bytes.size()), 0u);
    const pmlib_error_t code = svc_->write_record(table, record, transaction);
    EXPECT_EQ(svc_->release_record(record), 0u);
    return code;
  }

  // Every record the criteria match (NULL: all), fetched; release each with release_all.
  std::vector<pmlib_storage_record_t> fetch(pmlib_storage_table_t table,
                                            pmlib_storage_record_t criteria) {
    std::vector<pmlib_storage_record_t> records;
    pmlib_storage_cursor_t cursor = nullptr;
    EXPECT_EQ(svc_->find_records(table, criteria, &cursor), 0u);
    pmlib_storage_record_t record = nullptr;
    pmlib_error_t code;
    while ((code = svc_->next_record(cursor, &record)) == 0) records.push_back(record);
    EXPECT_EQ(low_bits(code), 3u) << "the end of a cursor answers not found";
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(svc_->release_cursor(cursor), 0u);
    return records;
  }

  std::vector<pmlib_storage_record_t> fetch_by_text(pmlib_storage_table_t table, const char* field,
                                                    const std::string& text) {
    pmlib_storage_record_t criteria = text_record({{field, text}});
    std::vector<pmlib_storage_record_t> records = fetch(table, criteria);
    EXPECT_EQ(svc_->release_record(criteria), 0u);
    return records;
  }

  void release_all(const std::vector<pmlib_storage_record_t>& records) {
    for (pmlib_storage_record_t record : records) EXPECT_EQ(svc_->release_record(record), 0u);
  }

  std::string text_of(pmlib_storage_record_t record, const char* field) {
    const char* text = nullptr;
    EXPECT_EQ(svc_->get_text_field(record, field, &text), 0u) << field;
    return text != nullptr ? std::string(text) : std::string("<null>");
  }

  std::string bytes_of(pmlib_storage_record_t record, const char* field) {
    const void* bytes = nullptr;
    size_t count = 0;
    EXPECT_EQ(svc_->get_bytes_field(record, field, &bytes, &count), 0u) << field;
    return bytes != nullptr ? std::string(static_cast<const char*>(bytes), count) : "<null>";
  }

  pmlib_storage_report_t validate() {
    pmlib_storage_report_t report{};
    EXPECT_EQ(svc_->validate_file(svc_, kStoreFile, dir_.c_str(), &report), 0u);
    return report;
  }

  std::string dir_;
  pmlib_manager_config_t config_{};
  pmlib_manager_handle_t manager_ = nullptr;
  const pmlib_storage_service_t* svc_ = nullptr;
};

// The layout the playlist module gives its collections table.
inline const std::vector<FieldShape> kCollectionFields = {
    {"coll_name", PMLIB_STORAGE_TYPE_TEXT, 3}, {"coll_data", PMLIB_STORAGE_TYPE_BYTES, 0}};

}  // namespace storagetest

#endif  // PMLIB_TESTS_MANAGER_STORAGE_FIXTURE_H_
