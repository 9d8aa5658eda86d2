// The import as one unit: after an import that stops at any point, fails or runs beside another,
// the titles the tool shows are those of the collection version the store holds.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collection_source.h"
#include "engine.h"
#include "library_import.h"
#include "list_names.h"
#include "tool_fixture.h"
#include "track_store.h"

namespace {

using pmcli_test::ToolRun;
using pmcli_test::ToolTest;
namespace fs = std::filesystem;

// Two versions of one library: the same idents, other titles and another year, so that the
// collection itself tells which version the store holds.
const char* const kOldLibrary =
    "{\"ident\": \"a\", \"title\": \"Old A\", \"artist\": \"X\", \"genre\": \"Rock\", "
    "\"year\": 1990}\n"
    "{\"ident\": \"b\", \"title\": \"Old B\", \"artist\": \"Y\", \"genre\": \"Rock\", "
    "\"year\": 1990}\n";
const char* const kNewLibrary =
    "{\"ident\": \"a\", \"title\": \"New A\", \"artist\": \"X\", \"genre\": \"Rock\", "
    "\"year\": 2000}\n"
    "{\"ident\": \"b\", \"title\": \"New B\", \"artist\": \"Y\", \"genre\": \"Rock\", "
    "\"year\": 2000}\n";

class ImportTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    old_library_ = (root_ / "old.jsonl").string();
    new_library_ = (root_ / "new.jsonl").string();
    std::ofstream(old_library_) << kOldLibrary;
    std::ofstream(new_library_) << kNewLibrary;
  }

  ToolRun import(const std::string& library, const std::string& name) const {
    return run({"--store", "@store", "import", library, "--collection", name});
  }

  // "<year>: <title>, <title>" of the stored collection, in ident order; "" when it has none.
  std::string shown(const std::string& name) const {
    ToolRun result = run({"--store", "@store", "generate", "--collection", name, "--format", "json",
                          "GENPL ORDER PM_ArtistName LIKE 'X'"});
    EXPECT_EQ(result.status, 0) << result.err;
    if (result.status != 0) return "";
    nlohmann::json items = nlohmann::json::parse(result.out);
    std::map<std::string, nlohmann::json> by_ident;
    for (const auto& item : items) by_ident[item["ident"].get<std::string>()] = item;
    std::string text;
    for (const auto& [ident, item] : by_ident) {
      if (text.empty()) text = std::to_string(item.value("year", 0)) + ":";
      text += " " + item.value("title", std::string("(none)"));
    }
    return text;
  }

  std::string old_library_;
  std::string new_library_;
};

constexpr const char* kOldShown = "1990: Old A Old B";
constexpr const char* kNewShown = "2000: New A New B";

// Carries an import of the new library as far as a kill at that moment would leave it: the
// details put (1), the collection stored too (2), the old details removed too (3).
void import_until(const std::string& store, const std::string& name, int steps) {
  pmcli::EngineOptions options;
  options.store_dir = store;
  pmcli::Engine engine(options);
  pmcli::ListResolver lists;
  const std::vector<pmcli::LibraryTrack> tracks = pmcli::read_library(
      kNewLibrary, pmcli::LibraryFormat::kJsonLines, [](size_t, const std::string&) {});
  pmcli::CollectionRef made;
  ASSERT_EQ(pmlib_playlist_collection_create(name.c_str(), made.out()), 0u);
  pmcli::Catalogue details;
  pmcli::import_tracks(
      made.get(), tracks, lists, [](size_t, const std::string&) {}, &details, false);
  pmcli::TrackStore store_of_details(engine);
  const std::string version = pmcli::stored_version(made.get());
  store_of_details.put(name, version, details);
  if (steps >= 2) {
    ASSERT_EQ(pmlib_playlist_storage_store_collection(made.get()), 0u);
  }
  if (steps >= 3) store_of_details.remove(name, version);
}

TEST_F(ImportTest, StoppedImportShowsTheTitlesOfTheVersionStored) {
  struct Case {
    int steps;
    const char* shown;
  };
  const Case cases[] = {{1, kOldShown}, {2, kNewShown}, {3, kNewShown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    fs::remove_all(store_dir());
    ASSERT_EQ(import(old_library_, "mine").status, 0);
    ASSERT_EQ(shown("mine"), kOldShown);
    import_until(store_dir(), "mine", c.steps);
    EXPECT_EQ(shown("mine"), c.shown);
    // The next import finds its way whatever the last one left.
    ToolRun again = import(old_library_, "mine");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(shown("mine"), kOldShown);
  }
}

// A name longer than a file name may be: its titles are kept like any other's.
TEST_F(ImportTest, KeepsTitlesOfANameLongerThanAFileName) {
  const std::string name(400, 'n');
  ToolRun first = import(old_library_, name);
  ASSERT_EQ(first.status, 0) << first.err;
  ToolRun second = import(new_library_, name);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(shown(name), kNewShown);
  EXPECT_EQ(run({"--store", "@store", "collections", "remove", name}).status, 0);
}

// Imports of one name at the same time: each either stores its version with its titles or
// fails saying so, and what is shown afterwards is one version with its own titles.
TEST_F(ImportTest, ImportsOfOneNameAtOnceLeaveOneVersionWithItsTitles) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Started first =
        start({"--store", "@store", "import", old_library_, "--collection", "mine"}, "1");
    Started second =
        start({"--store", "@store", "import", new_library_, "--collection", "mine"}, "2");
    ToolRun a = finish(first);
    ToolRun b = finish(second);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    const std::string now = shown("mine");
    EXPECT_TRUE(now == kOldShown || now == kNewShown) << now;
  }
  // Nothing but the store files and the lock stays in the store directory.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(store_dir())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"pm_colls.qdb", "pmplaylist-tracks.qdb", "pmplaylist.lock"}));
}

// Another program holds the store's write lock: the import fails after the busy wait, says that
// the store keeps the collection stored before, and leaves neither the new version nor its
// details behind.
TEST_F(ImportTest, FailedStoreSaysWhatTheStoreKeeps) {
  ASSERT_EQ(import(old_library_, "mine").status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fs::path(store_dir()) / "pm_colls.qdb").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ToolRun failed = import(new_library_, "mine");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("collection 'mine' not stored"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("the store keeps the collection 'mine' stored before"),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(shown("mine"), kOldShown);

  sqlite3* details = nullptr;
  ASSERT_EQ(sqlite3_open((fs::path(store_dir()) / "pmplaylist-tracks.qdb").c_str(), &details),
            SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(details, "SELECT count(*) FROM pmplaylist_tracks", -1, &count, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 1);
  sqlite3_finalize(count);
  sqlite3_close(details);
}

}  // namespace
