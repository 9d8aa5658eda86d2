// Store files: where they live, what a missing file or table answers (and that nothing is made
// then), the validation report and compaction.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage_fixture.h"

namespace {

using storagetest::kStoreFile;
using storagetest::low_bits;
using storagetest::StorageTest;
namespace codes = storagetest::storage_codes;

using StorageFiles = StorageTest;

// Reads in binary, so the result is byte for byte what is on disk. A file that cannot be opened
// gives an empty string rather than an error, so a caller that needs the file to exist has to
// check for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every way of reaching a file that is not there answers not found and leaves no file behind.
TEST_F(StorageFiles, MissingFileAnswersNotFoundAndIsNotMade) {
  // This directory is never created. It lies inside dir_, so if a call made it, the emptiness
  // check at the end would notice that too.
  const std::string missing_dir = dir_ + "/nowhere";
  struct Case {
    const char* what;
    const char* location;
  };
  const Case cases[] = {{"missing file", dir_.c_str()}, {"missing directory", missing_dir.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pmlib_storage_table_t table = nullptr;
    // Only the low bits are compared, and 3 in them is the not found answer. Mode 2 asks for
    // writing, so even a writer's open must not create the file.
    EXPECT_EQ(
        low_bits(svc_->open_table(svc_, kStoreFile, "pmlib_collection", c.location, 2, &table)),
        3u);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(low_bits(svc_->drop_table(svc_, kStoreFile, "pmlib_collection", c.location)), 3u);
    pmlib_storage_report_t report{};
    EXPECT_EQ(low_bits(svc_->validate_file(svc_, kStoreFile, c.location, &report)), 3u);
    EXPECT_EQ(low_bits(svc_->compact_file(svc_, kStoreFile, c.location)), 3u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "no file, journal or directory was made";
}

TEST_F(StorageFiles, MissingTableAnswersNotFoundAndLeavesTheFileAsItWas) {
  // The file has to exist while the table asked for does not, so an unrelated table is created
  // first. It is closed before the bytes are read, so that the snapshot is of a file nobody holds
  // open.
  pmlib_storage_table_t info = create("qdb_info", {{"param", PMLIB_STORAGE_TYPE_TEXT, 0}});
  ASSERT_EQ(svc_->close_table(info), 0u);
  const std::string before = read_file(store_path());
  ASSERT_FALSE(before.empty());

  pmlib_storage_table_t table = nullptr;
  EXPECT_EQ(
      low_bits(svc_->open_table(svc_, kStoreFile, "pmlib_collection", dir_.c_str(), 2, &table)),
      3u);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(low_bits(svc_->drop_table(svc_, kStoreFile, "pmlib_collection", dir_.c_str())), 3u);
  EXPECT_EQ(read_file(store_path()), before);
  // The list holds pmlib_storage_fields beside the table created above: the service keeps a table
  // of its own in each store it makes. Neither failed call may have added pmlib_collection to it.
  EXPECT_EQ(sqlite3("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
            "pmlib_storage_fields\nqdb_info\n");
}

TEST_F(StorageFiles, CreateInAMissingDirectoryFailsRatherThanAnsweringNotFound) {
  pmlib_storage_schema_t schema = make_schema(storagetest::kCollectionFields);
  pmlib_storage_table_t table = nullptr;
  const std::string missing_dir = dir_ + "/nowhere";
  const pmlib_error_t code =
      svc_->create_table(svc_, kStoreFile, "t", missing_dir.c_str(), schema, &table);
  // The call must fail with something other than 3, so that a caller who creates a table on a not
  // found answer does not get the same answer back from the creation.
  EXPECT_NE(code & storagetest::kFailureBit, 0u);
  EXPECT_NE(low_bits(code), 3u);
  EXPECT_EQ(table, nullptr);
  EXPECT_FALSE(storagetest::file_exists(missing_dir));
  EXPECT_EQ(svc_->release_schema(schema), 0u);
}

TEST_F(StorageFiles, CreatingATableMakesTheFileInTheLocation) {
  const std::string other_dir = dir_ + "/other";
  ASSERT_TRUE(std::filesystem::create_directory(other_dir));
  struct Case {
    const char* what;
    const char* location;
    std::string expected_path;
  };
  // The configuration's default location stands in for none and for an empty text.
  const Case cases[] = {{"given location", other_dir.c_str(), other_dir + "/" + kStoreFile},
                        {"no location", nullptr, store_path()},
                        {"empty location", "", store_path()}};
  // One schema serves all three creations. The caller still owns it after create_table and
  // releases it once, after the loop.
  pmlib_storage_schema_t schema = make_schema(storagetest::kCollectionFields);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last two cases expect the same path. Without this removal the third would find the
    // second's file, and its table, already there and would not show that an empty location makes
    // one.
    std::filesystem::remove(c.expected_path);
    pmlib_storage_table_t table = nullptr;
    ASSERT_EQ(svc_->create_table(svc_, kStoreFile, "pmlib_collection", c.location, schema, &table),
              0u);
    // The record carries the name of its case, so the query below proves that this round's file
    // was written and not one left by another round.
    ASSERT_EQ(write_pair(table, "coll_name", c.what, "coll_data", ""), 0u);
    EXPECT_EQ(svc_->close_table(table), 0u);
    // The outside tool opens the expected path itself, after the table is closed, so the check
    // does not lean on the service's own idea of where the file lives.
    EXPECT_EQ(storagetest::run_sqlite3(c.expected_path, "SELECT coll_name FROM pmlib_collection;"),
              std::string(c.what) + "\n");
  }
  EXPECT_EQ(svc_->release_schema(schema), 0u);
}

// Without a default location in the configuration the store lives in the current directory.
TEST(StorageDefaultLocation, NoLocationAnywhereMeansTheCurrentDirectory) {
  // mkdtemp overwrites the X characters in place, so from the next line on pattern is the real
  // name of the new directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "pmlib-storage-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // Goes back to the previous directory however the test ends.
  struct WorkingDirectory {
    // The old directory is captured when restore is constructed, so restore must stand before the
    // change of directory below. Its destructor also runs when an ASSERT returns early.
    std::filesystem::path previous = std::filesystem::current_path();
    ~WorkingDirectory() { std::filesystem::current_path(previous); }
  } restore;
  std::filesystem::current_path(pattern);
  pmlib_manager_handle_t manager = nullptr;
  // A null configuration leaves the manager without a default location. The fixture's manager has
  // one, which is why this test starts its own instead of using StorageFiles.
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  const void* found = nullptr;
  ASSERT_EQ(manager->get_interface(PMLIB_SERVICE_STORAGE, 0, 0, &found), 0u);
  const auto* svc = static_cast<const pmlib_storage_service_t*>(found);
  pmlib_storage_schema_t schema = nullptr;
  ASSERT_EQ(svc->new_schema(svc, &schema), 0u);
  ASSERT_EQ(svc->add_field(schema, "k", PMLIB_STORAGE_TYPE_TEXT, 0), 0u);
  pmlib_storage_table_t table = nullptr;
  EXPECT_EQ(svc->create_table(svc, kStoreFile, "t", nullptr, schema, &table), 0u);
  EXPECT_EQ(svc->close_table(table), 0u);
  EXPECT_EQ(svc->release_schema(schema), 0u);
  // The teardown runs from the inside out: table, schema, service, and the manager last, since
  // each was obtained through the one after it.
  EXPECT_EQ(svc->release(svc), 0u);
  EXPECT_EQ(pmlib_manager_shutdown(manager), 0u);
  EXPECT_TRUE(storagetest::file_exists(pattern + "/" + kStoreFile));
  std::filesystem::remove_all(pattern);
}

TEST_F(StorageFiles, ValidateReportsASoundFile) {
  pmlib_storage_table_t collections = create("pmlib_collection", storagetest::kCollectionFields);
  pmlib_storage_table_t info = create(
      "qdb_info", {{"param", PMLIB_STORAGE_TYPE_TEXT, 0}, {"value", PMLIB_STORAGE_TYPE_TEXT, 0}});
  // Fifty records of 2000 bytes are 100,000 bytes, more than ten pages of even 8192 bytes (81,920)
  // could hold, so the page count below must exceed ten.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(write_pair(collections, "coll_name", std::to_string(i), "coll_data",
                         std::string(2000, 'x')),
              0u);
  }
  EXPECT_EQ(svc_->close_table(collections), 0u);
  EXPECT_EQ(svc_->close_table(info), 0u);

  const pmlib_storage_report_t report = validate();
  EXPECT_EQ(report.values[0], 1u) << "integrity ok";
  // The tool ends its answer with a line break, so one is added to the number before the texts are
  // compared. The next two checks do the same for free pages and page size.
  EXPECT_EQ(std::to_string(report.values[1]) + "\n", sqlite3("PRAGMA page_count;"));
  EXPECT_EQ(std::to_string(report.values[2]) + "\n", sqlite3("PRAGMA freelist_count;"));
  EXPECT_EQ(std::to_string(report.values[3]) + "\n", sqlite3("PRAGMA page_size;"));
  EXPECT_GT(report.values[1], 10u) << "fifty records of 2000 bytes fill pages";
  // The service's own pmlib_storage_fields table is in the file as well but is not counted; only
  // tables created through create_table are.
  EXPECT_EQ(report.values[4], 2u) << "the two tables";
  EXPECT_EQ(report.values[5], 0u) << "no problems";
  EXPECT_EQ(sqlite3("PRAGMA integrity_check;"), "ok\n");
  // A missing report is an argument error even though the file itself is sound.
  EXPECT_EQ(svc_->validate_file(svc_, kStoreFile, dir_.c_str(), nullptr), PMLIB_MANAGER_E_ARGUMENT);
}

// A column renamed behind the service's back no longer matches the schema it keeps.
TEST_F(StorageFiles, ValidateFindsASchemaThatNoLongerMatchesItsTable) {
  pmlib_storage_table_t table = create("pmlib_collection", storagetest::kCollectionFields);
  EXPECT_EQ(svc_->close_table(table), 0u);
  int exit_code = -1;
  storagetest::run_sqlite3(
      store_path(), "ALTER TABLE pmlib_collection RENAME COLUMN coll_data TO x;", &exit_code);
  ASSERT_EQ(exit_code, 0);
  const pmlib_storage_report_t report = validate();
  // To SQLite this file is intact. The first value still drops to 0, so it covers agreement with
  // the kept schema as well as page integrity, and one renamed column counts as one problem.
  EXPECT_EQ(report.values[0], 0u);
  EXPECT_EQ(report.values[5], 1u);
}

TEST_F(StorageFiles, ValidateReportsADamagedPage) {
  pmlib_storage_table_t table = create("pmlib_collection", storagetest::kCollectionFields);
  // 200 records of 300 bytes are 60,000 bytes, enough to spread over several leaf pages, so that
  // the query below finds a second one.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(write_pair(table, "coll_name", "k" + std::to_string(i), "coll_data",
                         std::string(300, static_cast<char>(i))),
              0u);
  }
  EXPECT_EQ(svc_->close_table(table), 0u);
  const std::string leaf = sqlite3(
      "SELECT pageno FROM dbstat WHERE name = 'pmlib_collection' AND pagetype = 'leaf' "
      "ORDER BY pageno LIMIT 1 OFFSET 1;");
  const std::string page_size = sqlite3("PRAGMA page_size;");
  // An empty answer means the query found no such leaf; std::stoul would throw on it further down.
  ASSERT_FALSE(leaf.empty());
  {
    // A leaf page header claiming cells that are not there.
    std::fstream file(store_path(), std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so page n starts at (n - 1) times the page size: page 3 of 4096
    // bytes starts at byte 8192. Opening for both reading and writing keeps the rest of the file,
    // where writing alone would truncate it.
    file.seekp(static_cast<std::streamoff>(std::stoul(leaf) - 1) *
               static_cast<std::streamoff>(std::stoul(page_size)));
    const char header[] = {0x0d, 0, 0, 0, 5, 0, 0, 0};
    file.write(header, sizeof header);
  }
  const pmlib_storage_report_t report = validate();
  // Damage within a store is told through the report. A file that is no store at all makes the
  // call itself fail, as the next test shows.
  EXPECT_EQ(report.values[0], 0u);
  EXPECT_GT(report.values[5], 0u);
}

TEST_F(StorageFiles, FileThatIsNotAStoreIsRefused) {
  {
    // The inner block closes the stream, so all 8192 bytes are on disk before the service looks at
    // them.
    std::ofstream file(store_path(), std::ios::binary);
    file << std::string(8192, 'G');
  }
  pmlib_storage_report_t report{};
  EXPECT_EQ(svc_->validate_file(svc_, kStoreFile, dir_.c_str(), &report), codes::kErrCorrupt);
  pmlib_storage_table_t table = nullptr;
  EXPECT_EQ(svc_->open_table(svc_, kStoreFile, "pmlib_collection", dir_.c_str(), 2, &table),
            codes::kErrCorrupt);
  pmlib_storage_schema_t schema = make_schema(storagetest::kCollectionFields);
  // Creating a table normally makes the file, so this also checks that an existing foreign file is
  // not replaced by a new store.
  EXPECT_EQ(svc_->create_table(svc_, kStoreFile, "t", dir_.c_str(), schema, &table),
            codes::kErrCorrupt);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(read_file(store_path()), std::string(8192, 'G')) << "the file is left alone";
  EXPECT_EQ(svc_->release_schema(schema), 0u);
}

TEST_F(StorageFiles, CompactGivesBackTheSpaceOfDeletedRecords) {
  pmlib_storage_table_t table = create("pmlib_collection", storagetest::kCollectionFields);
  // 99 of these 100 records are deleted below, 792,000 bytes. With pages of 4096 bytes that is
  // over 190 pages, well above the 100 expected on the free list.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(write_pair(table, "coll_name", "k" + std::to_string(i), "coll_data",
                         std::string(8000, 'z')),
              0u);
  }
  // fetch has collected the records before the loop starts, so no cursor is open while they are
  // deleted. Deleting removes the stored record only; the handle still has to be released.
  for (pmlib_storage_record_t record : fetch(table, nullptr)) {
    if (text_of(record, "coll_name") != "k7") {
      EXPECT_EQ(svc_->delete_record(table, record, 0), 0u);
    }
    EXPECT_EQ(svc_->release_record(record), 0u);
  }
  const pmlib_storage_report_t before = validate();
  EXPECT_GT(before.values[2], 100u) << "deleted records leave free pages";

  // Not while a cursor is part way through the file.
  pmlib_storage_cursor_t cursor = nullptr;
  ASSERT_EQ(svc_->find_records(table, nullptr, &cursor), 0u);
  // Passing null steps the cursor without taking a record, so there is nothing to release. The
  // step matters: it leaves the cursor part way through its results.
  ASSERT_EQ(svc_->next_record(cursor, nullptr), 0u);
  EXPECT_EQ(svc_->compact_file(svc_, kStoreFile, dir_.c_str()), codes::kErrBusy);
  EXPECT_EQ(svc_->release_cursor(cursor), 0u);

  // A record fetched before compaction still updates its own record afterwards.
  auto kept = fetch_by_text(table, "coll_name", "k7");
  ASSERT_EQ(kept.size(), 1u);
  const auto size_before = std::filesystem::file_size(store_path());
  // The cursor had to be released first, but the table may stay open: an open table does not make
  // compaction busy.
  ASSERT_EQ(svc_->compact_file(svc_, kStoreFile, dir_.c_str()), 0u);
  const pmlib_storage_report_t after = validate();
  EXPECT_EQ(after.values[0], 1u);
  EXPECT_EQ(after.values[2], 0u);
  EXPECT_LT(after.values[1], before.values[1]);
  EXPECT_LT(std::filesystem::file_size(store_path()), size_before);

  ASSERT_EQ(svc_->set_bytes_field(kept[0], "coll_data", "small", 5), 0u);
  EXPECT_EQ(svc_->write_record(table, kept[0], nullptr), 0u);
  release_all(kept);
  // A single line proves that the write changed k7 in place. Had the record lost its identity in
  // compaction, the old row would remain or a second one would appear.
  EXPECT_EQ(sqlite3("SELECT coll_name || '=' || CAST(coll_data AS TEXT) FROM pmlib_collection;"),
            "k7=small\n");
  EXPECT_EQ(svc_->close_table(table), 0u);
}

// Takes this process's rights to change the directory away; false when it may not.
bool mount_read_only(const std::string& dir) {
  // Private first, so that the read-only mount stays in this process's namespace.
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}
// The order matters: once the user is given up, the process may no longer change its groups. The
// unused parameter gives both restrictions the same signature, so that either fits the function
// pointer in Case.
bool become_nobody(const std::string&) {
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// A file this process may not change (on a read-only medium, another user's) is read all the
// same, though a reader of a write-ahead-logged file cannot make the -shm file beside it; a write
// answers read only, and nothing is made beside the file.
TEST_F(StorageFiles, FileThatCannotBeChangedIsReadAndRefusesWrites) {
  pmlib_storage_table_t table = create("things", {{"name", PMLIB_STORAGE_TYPE_TEXT, 0}});
  pmlib_storage_record_t record = text_record({{"name", "kept"}});
  ASSERT_EQ(svc_->write_record(table, record, nullptr), 0u);
  ASSERT_EQ(svc_->release_record(record), 0u);
  ASSERT_EQ(svc_->close_table(table), 0u);
  // The last connection has gone, and the log with it, as when a store is copied or unmounted.
  ASSERT_FALSE(storagetest::file_exists(store_path() + "-wal"));
  // Other users may enter and list the directory but not write in it. The second case needs this
  // to reach the file after it has changed user.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);

  struct Case {
    const char* what;
    bool (*restrict)(const std::string& dir);
  };
  const Case cases[] = {{"read-only medium", mount_read_only}, {"another user", become_nobody}};
  size_t tried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither restriction can simply be taken back, so each is applied in a child. The parent
    // keeps its rights for the next case and for the checks after it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit on every path, so it never runs the fixture's teardown or the rest
    // of the test. A failed expectation here would not reach the parent, hence the exit statuses.
    if (child == 0) {
      // Exit statuses: 77 the rights are missing here, 0 read and refused as it should be.
      if (!c.restrict(dir_)) _exit(77);
      pmlib_storage_table_t readable = nullptr;
      if (svc_->open_table(svc_, kStoreFile, "things", dir_.c_str(), 1, &readable) != 0) _exit(1);
      pmlib_storage_cursor_t cursor = nullptr;
      pmlib_storage_record_t found = nullptr;
      const char* name = nullptr;
      if (svc_->find_records(readable, nullptr, &cursor) != 0 ||
          svc_->next_record(cursor, &found) != 0 ||
          svc_->get_text_field(found, "name", &name) != 0 || std::string(name) != "kept") {
        _exit(2);
      }
      svc_->release_record(found);
      svc_->release_cursor(cursor);
      svc_->close_table(readable);
      pmlib_storage_table_t writable = nullptr;
      // Opening for writing is expected to succeed even here; the refusal comes only with the
      // first write.
      if (svc_->open_table(svc_, kStoreFile, "things", dir_.c_str(), 2, &writable) != 0) _exit(3);
      pmlib_storage_record_t added = nullptr;
      svc_->new_record(svc_, &added);
      svc_->set_text_field(added, "name", "new");
      if (svc_->write_record(writable, added, nullptr) != codes::kErrReadOnly) _exit(4);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A missing right is no failure. The case is passed over without being counted in tried.
    if (WEXITSTATUS(status) == 77) continue;
    ++tried;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 open, 2 read, 3 open for writing, 4 write refused";
    // Checked from the parent, whose view of the directory is unrestricted. The query then
    // confirms that the refused record did not get in.
    EXPECT_FALSE(storagetest::file_exists(store_path() + "-shm"));
    EXPECT_EQ(sqlite3("SELECT name FROM things;"), "kept\n");
  }
  // The test is skipped only if neither restriction could be applied; one that ran is enough for a
  // result.
  if (tried == 0) GTEST_SKIP() << "needs the rights to mount file systems and to change user";
}

}  // namespace
