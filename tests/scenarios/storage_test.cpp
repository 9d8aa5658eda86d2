// The collection store through the public API: the store file and its two tables (looked at with
// the sqlite3 command), store and replace across renames, load, count, listing, removal, a
// collections table of another layout, the location, validation and compaction, and a manager
// without a store.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"
#include "support/host_support.h"
#include "support/playlist_fixture.h"
#include "support/versioned_collection.h"

namespace {

// The expected codes are written as numbers, so a changed value in the library fails these tests.
// The top bit is set in all of them except kNotice, which the calls answer when nothing is found:
// a name not stored, an index past the end, or no store file to validate.
constexpr pmlib_error_t kArgument = 0x90890001u;
constexpr pmlib_error_t kMemory = 0x90890002u;
constexpr pmlib_error_t kNotice = 0x10890003u;
constexpr pmlib_error_t kNoStorage = 0x9089003fu;
constexpr pmlib_error_t kLayout = 0x90890501u;
constexpr char kStoreFile[] = "pm_colls.qdb";

namespace fs = std::filesystem;

// A fresh directory per test, removed at the end.
fs::path make_directory(const char* tag) {
  // Process id, test name and tag together form the path, so tests running side by side in several
  // processes do not share a directory. A second call with the same tag in one test yields the
  // same path and empties it, so each directory a test needs at the same time must have its own
  // tag.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::temp_directory_path() /
                 ("pmlib_store_" + std::to_string(getpid()) + "_" + info->name() + "_" + tag);
  // What an earlier run left under the same path would otherwise count as a store, and tests that
  // expect no file yet would fail.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs one SQL text with the sqlite3 command on a file and answers its output, rows on lines and
// columns separated by '|'.
std::string sqlite3(const fs::path& file, const std::string& sql) {
  // The SQL reaches sqlite3 through a file, so quotes inside it need no escaping for the shell;
  // only the two paths appear in the command line.
  const fs::path script = file.parent_path() / "query.sql";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // command below reads the script.
  std::ofstream(script) << sql << "\n";
  // Error messages are sent into the same output as the rows. A statement that should print
  // nothing can therefore be checked by comparing with an empty string.
  const std::string command =
      "sqlite3 -batch -noheader '" + file.string() + "' < '" + script.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<no sqlite3>";
  std::string output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  fs::remove(script);
  return output;
}

// Gives two capital digits per byte, high half first, which is the form SQLite's hex() prints:
// 0xAF becomes "AF", since 0xAF >> 4 is 10 and 0xAF & 15 is 15.
std::string hex_of(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Every test starts with an empty directory of its own as the store location, so the first store
// has to make the file. The directory is made before the library is set up and removed only after
// it is torn down.
class StoreTest : public pmtest::PlaylistFixture {
 protected:
  void SetUp() override {
    dir_ = make_directory("store");
    pmtest::PlaylistFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // location would be set on a library that did not start.
    if (HasFatalFailure()) return;
    ASSERT_EQ(pmlib_playlist_storage_location_set(dir_.c_str()), 0u);
  }
  void TearDown() override {
    // The handles go back while the library is still running, hence before the base TearDown.
    for (pmlib_playlist_collection_handle_t handle : loaded_) {
      pmlib_playlist_collection_release(handle);
    }
    loaded_.clear();
    pmtest::PlaylistFixture::TearDown();
    fs::remove_all(dir_);
  }

  fs::path store_file() const { return dir_ / kStoreFile; }

  // The years count up from 1970 in the order of the idents: for {"k1", "k2"}, k1 gets 1970 and k2
  // gets 1971. The genre is the same for all. Idents are pasted into the JSON as they are, so they
  // must not contain quotes or backslashes.
  pmlib_playlist_collection_handle_t with_tracks(const char* name,
                                                 std::vector<std::string> idents) {
    pmlib_playlist_collection_handle_t collection = create(name);
    uint32_t year = 1970;
    for (const std::string& ident : idents) {
      add(collection, ident,
          R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": ")" + ident +
              R"(", "pmlib_val_year": ")" + std::to_string(year++) +
              R"(", "_sdkmgr_val_list_genre_id": "170100"}})");
    }
    return collection;
  }

  // Answers a copy, so the result can still be compared after the collection is renamed or
  // released. A null name becomes a visible text because a std::string cannot be built from a null
  // pointer.
  static std::string name_of(pmlib_playlist_collection_handle_t collection) {
    const char* name = nullptr;
    EXPECT_EQ(pmlib_playlist_collection_get_name(collection, &name), 0u);
    return name != nullptr ? name : "<null>";
  }

  // Loads a stored collection, released at the end of the test; *code (optional) gets the answer.
  pmlib_playlist_collection_handle_t load(const char* name, pmlib_error_t* code = nullptr) {
    pmlib_playlist_collection_handle_t handle = nullptr;
    const pmlib_error_t answer = pmlib_playlist_storage_load_collection(name, &handle);
    // A caller that passes code judges the answer itself, as for a name that was removed; for the
    // others anything but 0 fails the test.
    if (code != nullptr) {
      *code = answer;
    } else {
      EXPECT_EQ(answer, 0u) << name;
    }
    if (handle != nullptr) loaded_.push_back(handle);
    return handle;
  }

  static uint32_t stored_count() {
    // Starts at a value no test expects, so a call that answers 0 without writing the count is
    // noticed.
    uint32_t count = 99;
    EXPECT_EQ(pmlib_playlist_storage_count_collections(&count), 0u);
    return count;
  }

  // Asks for index 0, 1, 2 and so on until an answer is not 0. A real error ends the list just as
  // the end-of-list notice does, and shows up as missing names. The order is that of the
  // enumeration, and the tests compare it too.
  static std::vector<std::string> stored_names() {
    std::vector<std::string> names;
    char buffer[256];
    for (uint32_t i = 0; pmlib_playlist_storage_enum_collections(i, buffer, sizeof buffer) == 0;
         ++i) {
      names.emplace_back(buffer);
    }
    return names;
  }

  // Makes the collections table with the given fields through the manager's storage service.
  void create_collections_table(
      const std::vector<std::pair<const char*, std::pair<uint32_t, uint32_t>>>& fields) {
    // The fatal assertions here leave only this helper, not the calling test. The creation itself
    // is checked with EXPECT, so the releases below still run when it fails.
    const void* table = nullptr;
    ASSERT_EQ(manager()->get_interface(PMLIB_SERVICE_STORAGE, 0, 0, &table), 0u);
    const auto* service = static_cast<const pmlib_storage_service_t*>(table);
    pmlib_storage_schema_t schema = nullptr;
    ASSERT_EQ(service->new_schema(service, &schema), 0u);
    // The inner pair is the type code followed by the flags, and the order of the list becomes the
    // field order. {"coll_name", {1, 3}} is what the first test reads back as "coll_name|1|3".
    for (const auto& field : fields) {
      ASSERT_EQ(service->add_field(schema, field.first, field.second.first, field.second.second),
                0u);
    }
    pmlib_storage_table_t created = nullptr;
    EXPECT_EQ(service->create_table(service, kStoreFile, "pmlib_collection", dir_.c_str(), schema,
                                    &created),
              0u);
    service->close_table(created);
    service->release_schema(schema);
    service->release(service);
  }

  fs::path dir_;
  // Holds the handles that load() gave out, for TearDown to release. A test must not release one
  // of them itself, or it would be released twice.
  std::vector<pmlib_playlist_collection_handle_t> loaded_;
};

TEST_F(StoreTest, FirstStoreCreatesTheStoreFileWithBothTables) {
  // Setting the location in SetUp has not created a file; only the store below does.
  ASSERT_FALSE(fs::exists(store_file()));
  pmlib_playlist_collection_handle_t kitchen = with_tracks("Kitchen", {"k1", "k2"});
  ASSERT_EQ(pmlib_playlist_storage_store_collection(kitchen), 0u);
  ASSERT_TRUE(fs::exists(store_file()));

  // The name filter leaves out further tables of the file, such as pmlib_storage_fields, which the
  // next query reads.
  EXPECT_EQ(sqlite3(store_file(),
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                    "('pmlib_collection', 'qdb_info') ORDER BY name;"),
            "pmlib_collection\nqdb_info\n");
  EXPECT_EQ(sqlite3(store_file(),
                    "SELECT field_name, type_code, flags FROM pmlib_storage_fields WHERE "
                    "table_name = 'pmlib_collection' ORDER BY field_index;"),
            "coll_name|1|3\ncoll_data|3|0\n");
  EXPECT_EQ(sqlite3(store_file(), "SELECT param, value FROM qdb_info ORDER BY rowid;"),
            "pmlib_product_version|1.3.4.1615\n"
            "pmlib_library_version|3.05.4.1615\n"
            "pmlib_qdb_format|1.0.0\n");
  // The record holds exactly the serialised bytes.
  EXPECT_EQ(sqlite3(store_file(), "SELECT coll_name, hex(coll_data) FROM pmlib_collection;"),
            "Kitchen|" + hex_of(pmtest::bytes_of(kitchen)) + "\n");

  // Storing again updates the same record; the information table keeps its three rows.
  add(kitchen, "k3", R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_year": "2001"}})");
  // The added item changes the serialised bytes, so the match below shows that the record was
  // rewritten, and the single output row shows that no second record was added.
  ASSERT_EQ(pmlib_playlist_storage_store_collection(kitchen), 0u);
  EXPECT_EQ(sqlite3(store_file(), "SELECT coll_name, hex(coll_data) FROM pmlib_collection;"),
            "Kitchen|" + hex_of(pmtest::bytes_of(kitchen)) + "\n");
  EXPECT_EQ(sqlite3(store_file(), "SELECT count(*) FROM qdb_info;"), "3\n");
}

// Two renames lie between the stores, so remembering only the previous name, "Between", would not
// be enough: the second store has to find the record by "Before", the name it was last stored
// under.
TEST_F(StoreTest, StoreRenameStoreLeavesOneRecordUnderTheNewName) {
  pmlib_playlist_collection_handle_t collection = with_tracks("Before", {"a"});
  ASSERT_EQ(pmlib_playlist_storage_store_collection(collection), 0u);
  ASSERT_EQ(pmlib_playlist_collection_update_name(collection, "Between"), 0u);
  ASSERT_EQ(pmlib_playlist_collection_update_name(collection, "After"), 0u);
  ASSERT_EQ(pmlib_playlist_storage_store_collection(collection), 0u);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"After"});
  EXPECT_EQ(sqlite3(store_file(), "SELECT coll_name FROM pmlib_collection;"), "After\n");

  // A loaded collection is linked to the record it came from in the same way.
  pmlib_playlist_collection_handle_t loaded = load("After");
  EXPECT_EQ(name_of(loaded), "After");
  ASSERT_EQ(pmlib_playlist_collection_update_name(loaded, "Later"), 0u);
  ASSERT_EQ(pmlib_playlist_storage_store_collection(loaded), 0u);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"Later"});
}

TEST_F(StoreTest, LoadedCollectionIsFoundAgainUnderTheNameAskedFor) {
  pmlib_playlist_collection_handle_t collection = with_tracks("Inside", {"a", "b"});
  ASSERT_EQ(pmlib_playlist_storage_store_collection(collection), 0u);
  // Another program renamed the record; the bytes still carry the collection's own name.
  sqlite3(store_file(), "UPDATE pmlib_collection SET coll_name = 'Outside';");
  pmlib_playlist_collection_handle_t loaded = load("Outside");
  EXPECT_EQ(name_of(loaded), "Inside");
  ASSERT_EQ(pmlib_playlist_storage_store_collection(loaded), 0u);
  // If the link followed the name inside the bytes, the store would not find "Outside", and that
  // record would remain beside a new "Inside".
  EXPECT_EQ(stored_names(), std::vector<std::string>{"Inside"});
}

TEST_F(StoreTest, LoadGivesBackTheStoredCollection) {
  pmlib_playlist_collection_handle_t collection = with_tracks("Shelf", {"s1", "s2", "s3"});
  ASSERT_EQ(pmlib_playlist_storage_store_collection(collection), 0u);
  pmlib_playlist_collection_handle_t loaded = load("Shelf");
  ASSERT_NE(loaded, nullptr);
  // Loading makes a second, independent collection even though the stored one is still in memory.
  EXPECT_NE(loaded, collection);
  EXPECT_EQ(pmtest::bytes_of(loaded), pmtest::bytes_of(collection));
  // Equal bytes alone would not show that the loaded copy can be queried, so one statement is run
  // against both and must select the same idents.
  EXPECT_EQ(idents(playlist("GENPL WHERE PM_Era >= 1971", loaded)),
            idents(playlist("GENPL WHERE PM_Era >= 1971", collection)));
  const char* option = nullptr;
  EXPECT_EQ(pmlib_playlist_morelikethis_option_get(
                loaded, PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS, &option),
            0u);
  EXPECT_STREQ(option, "25");

  struct Case {
    const char* what;
    const char* name;
    bool with_out;
    pmlib_error_t expected;
  };
  // A name that is merely absent gets the notice, while unusable arguments get an error. The last
  // case asks for "Shelf", which is stored, so only the missing out pointer can cause its answer.
  const Case cases[] = {
      {"a name never stored", "Nowhere", true, kNotice},
      {"an empty name", "", true, kArgument},
      {"no name", nullptr, true, kArgument},
      {"no out", "Shelf", false, kArgument},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    pmlib_playlist_collection_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_playlist_storage_load_collection(test.name, test.with_out ? &handle : nullptr),
              test.expected);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(StoreTest, CountAndEnumerateListTheStoredNames) {
  // Without a file, counting succeeds with 0, whereas enumerating index 0 answers the notice, the
  // same as an index past the end.
  EXPECT_EQ(stored_count(), 0u) << "no store file yet";
  char buffer[64] = "untouched";
  EXPECT_EQ(pmlib_playlist_storage_enum_collections(0, buffer, sizeof buffer), kNotice);
  for (const char* name : {"Morning", "Noon", "Night"}) {
    ASSERT_EQ(pmlib_playlist_storage_store_collection(with_tracks(name, {"x"})), 0u);
  }
  EXPECT_EQ(stored_count(), 3u);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Morning", "Noon", "Night"}));
  // Three names take the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(pmlib_playlist_storage_enum_collections(3, buffer, sizeof buffer), kNotice);

  // Filled with 'x' so that a missing terminator would be seen. "Morning" is cut to three letters
  // plus the null byte, and the call still answers 0.
  char small[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(pmlib_playlist_storage_enum_collections(0, small, sizeof small), 0u);
  // The explicit length of 4 keeps the null byte in both strings; without it the comparison would
  // stop before the terminator.
  EXPECT_EQ(std::string(small, 4), std::string("Mor\0", 4));

  EXPECT_EQ(pmlib_playlist_storage_enum_collections(0, nullptr, 10), kArgument);
  EXPECT_EQ(pmlib_playlist_storage_enum_collections(0, buffer, 0), kArgument);
  EXPECT_EQ(pmlib_playlist_storage_count_collections(nullptr), kArgument);
}

TEST_F(StoreTest, RemoveDeletesTheRecordOnly) {
  pmlib_playlist_collection_handle_t first = with_tracks("First", {"f"});
  pmlib_playlist_collection_handle_t second = with_tracks("Second", {"s"});
  ASSERT_EQ(pmlib_playlist_storage_store_collection(first), 0u);
  ASSERT_EQ(pmlib_playlist_storage_store_collection(second), 0u);
  EXPECT_EQ(pmlib_playlist_storage_remove_collection("First"), 0u);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"Second"});
  pmlib_error_t code = 0;
  EXPECT_EQ(load("First", &code), nullptr);
  EXPECT_EQ(code, kNotice);
  // Removing a name that is already gone gives the notice, unlike the empty name below, which is
  // an argument error.
  EXPECT_EQ(pmlib_playlist_storage_remove_collection("First"), kNotice);
  EXPECT_EQ(pmlib_playlist_storage_remove_collection(""), kArgument);
  // The collection in memory is untouched and can be stored again.
  EXPECT_EQ(name_of(first), "First");
  ASSERT_EQ(pmlib_playlist_storage_store_collection(first), 0u);
  EXPECT_EQ(stored_count(), 2u);
}

TEST_F(StoreTest, FailedStoreKeepsTheLinkToTheOldRecord) {
  pmlib_playlist_collection_handle_t first = with_tracks("First", {"f"});
  ASSERT_EQ(pmlib_playlist_storage_store_collection(first), 0u);
  ASSERT_EQ(pmlib_playlist_storage_store_collection(with_tracks("Second", {"s"})), 0u);
  // Names are unique in the store: renamed onto "Second", the store is refused...
  ASSERT_EQ(pmlib_playlist_collection_update_name(first, "Second"), 0u);
  const pmlib_error_t refused = pmlib_playlist_storage_store_collection(first);
  EXPECT_NE(refused, 0u);
  // Only the upper half is fixed, not the exact reason. 0x90890501, for example, would pass with
  // 0x90890000, while the notice 0x10890003 gives 0x10890000 and would not.
  EXPECT_EQ(refused & 0xffff0000u, 0x90890000u);
  // ...and the collection still replaces the record it was stored under.
  ASSERT_EQ(pmlib_playlist_collection_update_name(first, "Third"), 0u);
  ASSERT_EQ(pmlib_playlist_storage_store_collection(first), 0u);
  // "Third" is listed before "Second", so the old record was replaced in its place rather than
  // deleted and appended.
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Third", "Second"}));
}

// A table of another layout loses nothing: it is kept under a name of its own, noted in the
// information table, with a warning, and a new table takes its place.
TEST_F(StoreTest, CollectionsTableOfAnotherLayoutIsKeptAsideAndANewOneMade) {
  using Fields = std::vector<std::pair<const char*, std::pair<uint32_t, uint32_t>>>;
  struct Case {
    const char* what;
    Fields fields;
  };
  // The accepted layout is coll_name {1, 3} followed by coll_data {3, 0}. The cases depart from it
  // in number, flags, type, order or names of the fields. The unique flag is the 2 in 3, so {1, 1}
  // lacks it.
  const Case cases[] = {
      {"a third field", {{"coll_name", {1, 3}}, {"coll_data", {3, 0}}, {"extra", {1, 0}}}},
      {"name without the unique flag", {{"coll_name", {1, 1}}, {"coll_data", {3, 0}}}},
      {"data as text", {{"coll_name", {1, 3}}, {"coll_data", {1, 0}}}},
      {"fields swapped", {{"coll_data", {3, 0}}, {"coll_name", {1, 3}}}},
      {"one field only", {{"coll_name", {1, 3}}}},
      {"other names", {{"name", {1, 3}}, {"data", {3, 0}}}},
  };
  // Each storage call that opens the table notices.
  const std::vector<std::pair<const char*, pmlib_error_t (*)()>> calls = {
      {"count",
       [] {
         uint32_t count = 0;
         return pmlib_playlist_storage_count_collections(&count);
       }},
      {"enumerate",
       [] {
         char buffer[16];
         return pmlib_playlist_storage_enum_collections(0, buffer, sizeof buffer);
       }},
      {"load",
       [] {
         pmlib_playlist_collection_handle_t handle = nullptr;
         return pmlib_playlist_storage_load_collection("Any", &handle);
       }},
      {"remove", [] { return pmlib_playlist_storage_remove_collection("Any"); }},
      // A store notices too, and goes on into the new table.
      {"store", nullptr},
  };
  const std::string kept_rows =
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB "
      "'pmlib_collection_kept_*' ORDER BY name;";
  size_t next_call = 0;
  for (const Case& test : cases) {
    // The calls take turns over the cases. With six cases and five calls, "one field only" is
    // noticed by the store, and "other names" comes round to count again (5 % 5 is 0).
    const auto& call = calls[next_call++ % calls.size()];
    SCOPED_TRACE(std::string(test.what) + ", noticed by " + call.first);
    // The cases share one directory, so each must start without the file, its kept table and its
    // note from the case before.
    fs::remove(store_file());
    create_collections_table(test.fields);
    // What the other writer left in its table.
    ASSERT_EQ(sqlite3(store_file(), std::string("INSERT INTO pmlib_collection (\"") +
                                        test.fields[0].first + "\") VALUES ('theirs');"),
              "");
    // Captures from before the noticing call until after the follow-up calls. The single warning
    // expected below therefore also shows that the later calls do not repeat it.
    pmtest::LogCapture log;
    if (call.second == nullptr) {
      pmlib_playlist_collection_handle_t collection = with_tracks("Mine", {"m"});
      EXPECT_EQ(pmlib_playlist_storage_store_collection(collection), 0u);
      EXPECT_EQ(stored_names(), std::vector<std::string>{"Mine"});
      release(collection);
    } else {
      // The call that notices does not go on: it answers the layout error although the new table
      // is already in place. The count after it finds that table, empty.
      EXPECT_EQ(call.second(), kLayout);
      EXPECT_EQ(stored_count(), 0u);
    }
    std::string kept = sqlite3(store_file(), kept_rows);
    // Must be fatal, because pop_back on an empty string is undefined.
    ASSERT_FALSE(kept.empty());
    kept.pop_back();  // the line break
    // The column is the first field of the case, whatever its name, because the row 'theirs' was
    // inserted there. Finding it shows that the content was kept along with the table.
    EXPECT_EQ(sqlite3(store_file(), "SELECT count(*) FROM \"" + kept + "\" WHERE \"" +
                                        test.fields[0].first + "\" = 'theirs';"),
              "1\n");
    EXPECT_EQ(sqlite3(store_file(),
                      "SELECT value FROM qdb_info WHERE param = 'pmlib_kept_collections_table';"),
              kept + "\n");
    EXPECT_EQ(log.with_message(PMLIB_LOG_LEVEL_WARNING,
                               "The collections table of the store had another layout: it is kept "
                               "as '" +
                                   kept +
                                   "' and a new one is made. 'pmplaylist collections "
                                   "check' tells how to recover it.")
                  .size(),
              1u);
    // The new table works at once.
    pmlib_playlist_collection_handle_t collection = with_tracks("Again", {"a"});
    ASSERT_EQ(pmlib_playlist_storage_store_collection(collection), 0u);
    // When the store did the noticing, "Mine" is already in the new table and "Again" makes two;
    // after the other calls "Again" is alone.
    EXPECT_EQ(stored_count(), call.second == nullptr ? 2u : 1u);
    release(collection);
  }

  // A second table of another layout, even within the same second, is kept beside the first.
  ASSERT_EQ(sqlite3(store_file(),
                    "DROP TABLE pmlib_collection; "
                    "DELETE FROM pmlib_storage_fields WHERE table_name = 'pmlib_collection';"),
            "");
  // The last case left one kept table. The current table and its field rows have just been deleted
  // together, so the name is free for another table of a wrong layout.
  create_collections_table({{"other", {1, 0}}});
  uint32_t count = 0;
  EXPECT_EQ(pmlib_playlist_storage_count_collections(&count), kLayout);
  EXPECT_EQ(stored_count(), 0u);
  const std::string both = sqlite3(store_file(), kept_rows);
  // The query prints one name per line, so two line breaks mean two kept tables: the second did
  // not overwrite or collide with the first.
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2) << both;
}

// Field names are compared without regard to case, as SQLite does with column names, so the count
// answers 0 here instead of the layout error.
TEST_F(StoreTest, NameFieldSpelledInCapitalsIsTheRightLayout) {
  create_collections_table({{"COLL_NAME", {1, 3}}, {"coll_data", {3, 0}}});
  EXPECT_EQ(stored_count(), 0u);
  ASSERT_EQ(pmlib_playlist_storage_store_collection(with_tracks("Capitals", {"c"})), 0u);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"Capitals"});
}

TEST_F(StoreTest, ValidateCopiesTheServiceReportAndCompactFreesPages) {
  pmlib_playlist_storage_report_t report = {};
  EXPECT_EQ(pmlib_playlist_storage_validate(&report), kNotice) << "no store file yet";
  EXPECT_EQ(pmlib_playlist_storage_validate(nullptr), kArgument);

  // Twenty collections of fifty tracks fill many pages. Removing the even-numbered ones then
  // leaves ten collections and gives the compaction something to free.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "Collection " + std::to_string(i);
    std::vector<std::string> tracks;
    for (int t = 0; t < 50; ++t) tracks.push_back(name + " track " + std::to_string(t));
    ASSERT_EQ(pmlib_playlist_storage_store_collection(with_tracks(name.c_str(), tracks)), 0u);
  }
  for (int i = 0; i < 20; i += 2) {
    ASSERT_EQ(pmlib_playlist_storage_remove_collection(("Collection " + std::to_string(i)).c_str()),
              0u);
  }
  ASSERT_EQ(pmlib_playlist_storage_validate(&report), 0u);
  EXPECT_EQ(report.values[0], 1u) << "sound";
  EXPECT_GT(report.values[1], 0u) << "pages";
  EXPECT_EQ(report.values[5], 0u) << "problems";

  const void* table = nullptr;
  ASSERT_EQ(manager()->get_interface(PMLIB_SERVICE_STORAGE, 0, 0, &table), 0u);
  const auto* service = static_cast<const pmlib_storage_service_t*>(table);
  pmlib_storage_report_t direct = {};
  EXPECT_EQ(service->validate_file(service, kStoreFile, dir_.c_str(), &direct), 0u);
  service->release(service);
  // Nothing is written between the two validations, so the library's report must equal the
  // service's word for word.
  for (int word = 0; word < 6; ++word) EXPECT_EQ(report.values[word], direct.values[word]) << word;

  EXPECT_EQ(pmlib_playlist_storage_compact(), 0u);
  ASSERT_EQ(pmlib_playlist_storage_validate(&report), 0u);
  EXPECT_EQ(report.values[2], 0u) << "no free pages after compaction";
  // Compaction frees space only; the ten collections that were not removed are still there.
  EXPECT_EQ(stored_count(), 10u);
}

// A store in the configured default location unless the host sets one.
class StoreLocationTest : public StoreTest {
 protected:
  // The configuration takes a bare pointer, so the text is kept in a member and stays valid after
  // this method returns.
  void configure(pmlib_manager_config_t& config) override {
    default_dir_ = make_directory("default");
    default_text_ = default_dir_.string();
    config.storage_default_location = default_text_.c_str();
  }
  void TearDown() override {
    StoreTest::TearDown();
    fs::remove_all(default_dir_);
  }
  fs::path default_dir_;
  std::string default_text_;
};

TEST_F(StoreLocationTest, LocationChoosesTheDirectoryAndAMissingOneFallsBackToTheDefault) {
  ASSERT_EQ(pmlib_playlist_storage_store_collection(with_tracks("Set", {"a"})), 0u);
  EXPECT_TRUE(fs::exists(dir_ / kStoreFile));
  EXPECT_FALSE(fs::exists(default_dir_ / kStoreFile));

  // The answer is not 0, yet the call takes effect: the location set before is dropped, and the
  // next store goes to the default directory.
  EXPECT_EQ(pmlib_playlist_storage_location_set(nullptr), kMemory);
  ASSERT_EQ(pmlib_playlist_storage_store_collection(with_tracks("Default", {"b"})), 0u);
  EXPECT_TRUE(fs::exists(default_dir_ / kStoreFile));
  // Each directory has a store of its own, so "Set" is not listed here.
  EXPECT_EQ(stored_names(), std::vector<std::string>{"Default"});
}

// A manager that offers no store.
class NoStorageTest : public pmtest::PlaylistFixture {
 protected:
  void configure(pmlib_manager_config_t& config) override { config.without_storage = 1; }
};

TEST_F(NoStorageTest, EveryStorageCallAnswersNoStorage) {
  pmlib_playlist_collection_handle_t collection = create("Nowhere");
  pmlib_playlist_collection_handle_t loaded = nullptr;
  uint32_t count = 0;
  char buffer[16];
  pmlib_playlist_storage_report_t report = {};
  struct Case {
    const char* what;
    pmlib_error_t code;
  };
  // The calls run here, in this order, while the array is filled; the loop only compares.
  // Validating without an out pointer answers the missing store rather than the argument error, so
  // the store is checked first.
  const Case cases[] = {
      {"store", pmlib_playlist_storage_store_collection(collection)},
      {"load", pmlib_playlist_storage_load_collection("Nowhere", &loaded)},
      {"count", pmlib_playlist_storage_count_collections(&count)},
      {"enumerate", pmlib_playlist_storage_enum_collections(0, buffer, sizeof buffer)},
      {"remove", pmlib_playlist_storage_remove_collection("Nowhere")},
      {"validate", pmlib_playlist_storage_validate(&report)},
      {"validate without an out", pmlib_playlist_storage_validate(nullptr)},
      {"compact", pmlib_playlist_storage_compact()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(test.code, kNoStorage);
  }
  EXPECT_EQ(loaded, nullptr);

  // Load leaves the error information alone; validate reports under its own name.
  pmtest::set_error_info_sentinel();
  // A sentinel placed beforehand shows whether the call writes the error information, which its
  // return code cannot tell.
  EXPECT_EQ(pmlib_playlist_storage_load_collection("Nowhere", &loaded), kNoStorage);
  EXPECT_TRUE(pmtest::error_info_is_sentinel());
  EXPECT_EQ(pmlib_playlist_storage_validate(&report), kNoStorage);
  pmtest::expect_error_info(kNoStorage, kNoStorage, "pmlib_playlist_storage_validate", nullptr);
}

// The first three storage calls work before initialise; the store is not there then.
class UninitializedStorageTest : public pmtest::HostManagerTest {};

// Compact and validate get as far as finding no store, while count is stopped earlier because the
// module is not initialised.
TEST_F(UninitializedStorageTest, LocationCompactAndValidateNeedNoInitialise) {
  EXPECT_EQ(pmlib_playlist_storage_location_set("/tmp"), 0u);
  EXPECT_EQ(pmlib_playlist_storage_compact(), kNoStorage);
  pmlib_playlist_storage_report_t report = {};
  EXPECT_EQ(pmlib_playlist_storage_validate(&report), kNoStorage);
  uint32_t count = 0;
  EXPECT_EQ(pmlib_playlist_storage_count_collections(&count), PMLIB_PLAYLIST_E_NOT_INITIALIZED);
  // The location lives until the module's teardown.
  ASSERT_EQ(pmlib_playlist_initialize(manager()), 0u);
  EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
}

// A location set while another thread's storage calls run must not pull the text from under
// them (the sanitizer builds catch a freed location being read).
TEST_F(StoreTest, LocationSetWhileStorageCallsRunIsSafe) {
  pmlib_playlist_collection_handle_t collection = with_tracks("raced", {"a", "b"});
  ASSERT_EQ(pmlib_playlist_storage_store_collection(collection), 0u);
  const std::string other = make_directory("other").string();
  std::thread setter([&] {
    for (int i = 0; i < 200; ++i) {
      // Even rounds choose the other directory and odd ones dir_, so the location changes under
      // the running counts all the time. The count is 0 in the other directory, which has no
      // store, and 1 in dir_.
      EXPECT_EQ(pmlib_playlist_storage_location_set(i % 2 == 0 ? other.c_str() : dir_.c_str()), 0u);
    }
  });
  for (int i = 0; i < 200; ++i) {
    uint32_t count = 99;
    const pmlib_error_t err = pmlib_playlist_storage_count_collections(&count);
    ASSERT_EQ(err, 0u);
    EXPECT_LE(count, 1u);  // the store of either location: one record or none
  }
  setter.join();
  ASSERT_EQ(pmlib_playlist_storage_location_set(dir_.c_str()), 0u);
  // Removed only after the setter has ended and the location points back to dir_.
  fs::remove_all(other);
}

// Processes storing their first collections into an empty location at the same moment all
// succeed: one of them makes the collections table, the others find it made.
TEST(StoreRace, FirstStoresOfSeveralProcessesAllSucceed) {
  // The collision depends on timing, so it is tried many times, each round in a fresh directory,
  // since only a first store makes the table. This process uses no manager itself, and each child
  // starts its own after the fork, so no library state is shared.
  constexpr int kRounds = 20;
  constexpr int kWriters = 4;
  int failed_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path dir = make_directory(std::to_string(round).c_str());
    // The pipe serves as a starting gate. No byte is ever written: a read blocks while any write
    // end is open, and closing the last one releases all the readers at once.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Each child inherits a write end. If it kept its copy open, the gate would never close
        // for itself or the others.
        close(gate[1]);
        pmlib_manager_handle_t manager = nullptr;
        if (pmlib_manager_initialize(nullptr, &manager) != 0 ||
            pmlib_playlist_initialize(manager) != 0 ||
            pmlib_playlist_storage_location_set(dir.c_str()) != 0) {
          _exit(2);
        }
        char go = 0;
        (void)!read(gate[0], &go, 1);  // all start storing when the gate closes
        // Each writer stores under a name of its own, so the unique names cannot cause a refusal.
        const pmlib_error_t code = versioned::store_version("Collection " + std::to_string(w), 1);
        pmlib_playlist_shutdown();
        pmlib_manager_shutdown(manager);
        if (code != 0) std::fprintf(stderr, "store answered 0x%08x\n", static_cast<unsigned>(code));
        // The exit status carries the result: 0 stored, 1 store refused, 2 not started. _exit
        // skips the exit handlers and buffered output that the child copied from the test process.
        _exit(code == 0 ? 0 : 1);
      }
      writers.push_back(child);
    }
    close(gate[0]);
    // The wait only makes a collision more likely. A writer that comes later finds the gate
    // already closed and stores straight away, so the result does not depend on it.
    usleep(50000);  // every writer up and waiting
    close(gate[1]);
    int failed = 0;
    for (pid_t writer : writers) {
      int status = 0;
      ASSERT_EQ(waitpid(writer, &status, 0), writer);
      // A writer ended by a signal has no exit status to read, so a crash is caught here first.
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 2) << "a writer could not start";
      failed += WEXITSTATUS(status) != 0;
    }
    // Counts a round once, however many of its writers failed.
    failed_rounds += failed != 0;
    fs::remove_all(dir);
  }
  EXPECT_EQ(failed_rounds, 0) << "rounds in which a first store failed";
}

}  // namespace
