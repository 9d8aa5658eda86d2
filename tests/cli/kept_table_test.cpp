// A store whose collections table another writer laid out differently: the tool loses nothing,
// `collections check` names the kept table, and following its instructions brings the
// collections back.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "tool_fixture.h"

namespace {

using pmcli_test::ToolRun;
using pmcli_test::ToolTest;
namespace fs = std::filesystem;

class KeptTableTest : public ToolTest {
 protected:
  // Runs SQL on the store file; answers sqlite3_exec's result.
  int sql(const std::string& text) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open((fs::path(store_dir()) / "pm_colls.qdb").c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
  }
};

TEST_F(KeptTableTest, CheckNamesTheKeptTableAndItsInstructionsBringTheCollectionsBack) {
  ToolRun imported =
      run({"--store", "@store", "import", "@fixtures/library.csv", "--collection", "fixture"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ToolRun before = run({"--store", "@store", "collections"});
  ASSERT_EQ(before.status, 0) << before.err;
  // The same records under fields of other names, as another writer might lay them out.
  ASSERT_EQ(sql("CREATE TABLE other AS SELECT coll_name AS title, coll_data AS bytes FROM "
                "pmlib_collection; DROP TABLE pmlib_collection; DELETE FROM pmlib_storage_fields "
                "WHERE table_name = 'pmlib_collection'; ALTER TABLE other RENAME TO "
                "pmlib_collection;"),
            SQLITE_OK);

  ToolRun noticed = run({"--store", "@store", "collections"});
  EXPECT_EQ(noticed.status, 1);
  EXPECT_NE(noticed.err.find("kept aside"), std::string::npos) << noticed.err;
  EXPECT_EQ(run({"--store", "@store", "collections"}).out,
            "no collections in the store at @store\n");

  ToolRun check = run({"--store", "@store", "collections", "check"});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("kept table pmlib_collection_kept_"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("1 record, fields title (text), bytes (bytes)"), std::string::npos)
      << check.out;
  const size_t from = check.out.find("\"INSERT INTO pmlib_collection");
  ASSERT_NE(from, std::string::npos) << check.out;
  std::string insert = check.out.substr(from + 1, check.out.find('"', from + 1) - from - 1);
  insert.replace(insert.find("<name field>"), 12, "title");
  insert.replace(insert.find("<data field>"), 12, "bytes");
  ASSERT_EQ(sql(insert), SQLITE_OK) << insert;
  EXPECT_EQ(run({"--store", "@store", "collections"}).out, before.out);
}

}  // namespace
