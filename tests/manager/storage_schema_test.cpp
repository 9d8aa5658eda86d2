// Schemas of the storage service: a table answers the schema it was created with, also when
// opened again from the file; bad names and types are refused before anything reaches the file.
#include <string>
#include <vector>

#include "storage_fixture.h"

namespace {

using storagetest::FieldShape;
using storagetest::kStoreFile;
using storagetest::low_bits;
using storagetest::StorageTest;
namespace codes = storagetest::storage_codes;

constexpr uint32_t kText = PMLIB_STORAGE_TYPE_TEXT;
constexpr uint32_t kBytes = PMLIB_STORAGE_TYPE_BYTES;

using StorageSchema = StorageTest;

TEST_F(StorageSchema, TableAnswersTheSchemaItWasCreatedWith) {
  struct Case {
    const char* table;
    std::vector<FieldShape> fields;
  };
  // All the cases go into one store file, so the descriptions of several tables have to be kept
  // apart there.
  const std::vector<Case> cases = {
      {"pmlib_collection", storagetest::kCollectionFields},
      {"qdb_info", {{"param", kText, 0}, {"value", kText, 0}}},
      // Mixed case, keyword names, every flag combination, a bit without a meaning.
      {"Mixed_Table",
       {{"Title", kText, 1},
        {"cover", kBytes, 2},
        {"order", kText, 3},
        {"select", kBytes, 0},
        {"x9", kText, 0x10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    pmlib_storage_table_t created = create(c.table, c.fields);
    ASSERT_NE(created, nullptr);
    // Compares name, type, flags and order of the fields. Names ignore case in look-ups, but
    // "Title" must come back as it was spelled, and the flag 0x10 must come back as it was given.
    EXPECT_EQ(read_schema(created), c.fields);
    EXPECT_EQ(svc_->close_table(created), 0u);
  }
  // Once every table is closed the file is closed too: these come from the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    pmlib_storage_table_t reopened = open(c.table, 1);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(read_schema(reopened), c.fields);
    EXPECT_EQ(svc_->close_table(reopened), 0u);
  }
}

TEST_F(StorageSchema, TableNamesIgnoreCaseAsInTheFile) {
  pmlib_storage_table_t created = create("pmlib_collection", storagetest::kCollectionFields);
  pmlib_storage_table_t other = nullptr;
  pmlib_storage_schema_t schema = make_schema(storagetest::kCollectionFields);
  // The first table is still open under its lower-case name. The other spelling names the same
  // table, so creating it is refused and the output handle stays null.
  EXPECT_EQ(svc_->create_table(svc_, kStoreFile, "PMLIB_Collection", dir_.c_str(), schema, &other),
            codes::kErrExists);
  EXPECT_EQ(other, nullptr);
  pmlib_storage_table_t upper = open("PMLIB_COLLECTION");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(read_schema(upper), storagetest::kCollectionFields);
  EXPECT_EQ(svc_->close_table(upper), 0u);
  EXPECT_EQ(svc_->close_table(created), 0u);
  EXPECT_EQ(svc_->release_schema(schema), 0u);
}

TEST_F(StorageSchema, AddFieldRefusesBadFields) {
  struct Case {
    const char* name;
    uint32_t type;
    pmlib_error_t expected;
  };
  // One character more than the longest name allowed; the 64 characters further down are accepted.
  const std::string too_long(65, 'n');
  const Case cases[] = {
      {"", kText, codes::kErrName},
      {"1abc", kText, codes::kErrName},
      {"two words", kText, codes::kErrName},
      {"quo\"te", kText, codes::kErrName},
      {"x); DROP TABLE t; --", kText, codes::kErrName},
      {"caf\xc3\xa9", kText, codes::kErrName},
      {too_long.c_str(), kText, codes::kErrName},
      // The service's own record id column.
      {"_pmlib_record_id", kText, codes::kErrName},
      // "key" is already there and names ignore case.
      {"KEY", kText, codes::kErrExists},
      {"ok", 0, PMLIB_MANAGER_E_ARGUMENT},
      {"ok", 2, PMLIB_MANAGER_E_ARGUMENT},
      {"ok", 4, PMLIB_MANAGER_E_ARGUMENT},
  };
  pmlib_storage_schema_t schema = make_schema({{"key", kText, 1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name "ok" appears with three types, so the trace needs the type as well to tell the
    // cases apart.
    SCOPED_TRACE(c.type);
    EXPECT_EQ(svc_->add_field(schema, c.name, c.type, 0), c.expected);
  }
  // A null name is a bad argument, while an empty one is a bad name.
  EXPECT_EQ(svc_->add_field(schema, nullptr, kText, 0), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(svc_->add_field(schema, std::string(64, 'n').c_str(), kText, 0), 0u);
  uint32_t count = 0;
  EXPECT_EQ(svc_->field_count(schema, &count), 0u);
  // The two are "key" and the name of 64 characters.
  EXPECT_EQ(count, 2u) << "a refused field is not added";
  // The indexes start at 0, so 2 is one past the last field and answers "not found".
  EXPECT_EQ(low_bits(svc_->field_info(schema, 2, nullptr, nullptr, nullptr)), 3u);
  EXPECT_EQ(svc_->release_schema(schema), 0u);
}

TEST_F(StorageSchema, CreateRefusesBadTablesAndMakesNoFile) {
  struct Case {
    const char* table;
    pmlib_error_t expected;
  };
  // Besides names that are no plain identifiers, two groups are reserved: names beginning with
  // "sqlite_" in any case, which SQLite keeps for itself, and the table in which the service
  // describes its fields.
  const Case cases[] = {
      {"", codes::kErrName},
      {"9lives", codes::kErrName},
      {"a b", codes::kErrName},
      {"t\"; DROP TABLE x; --", codes::kErrName},
      {"sqlite_master", codes::kErrName},
      {"SQLITE_stat1", codes::kErrName},
      {"pmlib_storage_fields", codes::kErrName},
      {"main.t", codes::kErrName},
  };
  // This schema is valid, so each refusal in the loop comes from the table name.
  pmlib_storage_schema_t schema = make_schema(storagetest::kCollectionFields);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    pmlib_storage_table_t table = nullptr;
    EXPECT_EQ(svc_->create_table(svc_, kStoreFile, c.table, dir_.c_str(), schema, &table),
              c.expected);
    EXPECT_EQ(table, nullptr);
  }
  // Here the names are good and only the schema is at fault: a table needs at least one field.
  pmlib_storage_schema_t empty = make_schema({});
  pmlib_storage_table_t table = nullptr;
  EXPECT_EQ(svc_->create_table(svc_, kStoreFile, "t", dir_.c_str(), empty, &table),
            PMLIB_MANAGER_E_ARGUMENT);
  // The store file must be a plain name inside the given directory, so anything with a slash is
  // refused, as are the empty name and the two dot names.
  for (const char* file : {"", ".", "..", "sub/pm_colls.qdb", "/tmp/pm_colls.qdb"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(svc_->create_table(svc_, file, "t", dir_.c_str(), schema, &table), codes::kErrName);
  }
  EXPECT_FALSE(storagetest::file_exists(store_path()));
  // Stricter than the check before: no file of another name may be left behind either.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  EXPECT_EQ(svc_->release_schema(schema), 0u);
  EXPECT_EQ(svc_->release_schema(empty), 0u);
}

TEST_F(StorageSchema, LaterChangesToTheSchemaDoNotReachTheTable) {
  pmlib_storage_schema_t schema = make_schema(storagetest::kCollectionFields);
  pmlib_storage_table_t table = nullptr;
  ASSERT_EQ(svc_->create_table(svc_, kStoreFile, "t", dir_.c_str(), schema, &table), 0u);
  // Adding to the schema still succeeds after the creation, but the table works from the fields it
  // was created with and goes on answering two.
  EXPECT_EQ(svc_->add_field(schema, "extra", kText, 0), 0u);
  EXPECT_EQ(read_schema(table), storagetest::kCollectionFields);
  EXPECT_EQ(svc_->close_table(table), 0u);
  EXPECT_EQ(svc_->release_schema(schema), 0u);
}

// A table another program put in the file: its schema is read from the file's own description,
// and the service can use and drop it.
TEST_F(StorageSchema, ForeignTableAnswersItsColumns) {
  int exit_code = -1;
  // No store file exists yet; the sqlite3 command makes it, so nothing in it was written by the
  // service. The exit code is checked first, as a failed command would otherwise only show as a
  // table that cannot be opened.
  storagetest::run_sqlite3(store_path(),
                           "CREATE TABLE songs (title TEXT UNIQUE, art BLOB, plays INTEGER, notes);"
                           "CREATE INDEX songs_plays ON songs (plays);"
                           "INSERT INTO songs (title, art) VALUES ('Blue Train', x'00ff');",
                           &exit_code);
  ASSERT_EQ(exit_code, 0);
  pmlib_storage_table_t table = open("songs");
  ASSERT_NE(table, nullptr);
  // A TEXT column is a text field and a BLOB column a bytes field. INTEGER has no matching type
  // and answers 0, and a column declared without a type counts as bytes. UNIQUE shows as flags 3,
  // a plain index as 1 and neither as 0.
  const std::vector<FieldShape> expected = {
      {"title", kText, 3}, {"art", kBytes, 0}, {"plays", 0, 1}, {"notes", kBytes, 0}};
  EXPECT_EQ(read_schema(table), expected);

  auto found = fetch_by_text(table, "title", "Blue Train");
  ASSERT_EQ(found.size(), 1u);
  // The length is given because the first byte is zero.
  EXPECT_EQ(bytes_of(found[0], "art"), std::string("\x00\xff", 2));
  release_all(found);
  EXPECT_EQ(svc_->close_table(table), 0u);

  EXPECT_EQ(svc_->drop_table(svc_, kStoreFile, "songs", dir_.c_str()), 0u);
  pmlib_storage_table_t gone = nullptr;
  EXPECT_EQ(low_bits(svc_->open_table(svc_, kStoreFile, "songs", dir_.c_str(), 2, &gone)), 3u);
}

// The collections table's layout check: a table dropped and made again with other fields answers
// the new fields, not the old ones.
TEST_F(StorageSchema, DroppedTableIsMadeAgainWithTheNewSchema) {
  pmlib_storage_table_t old_layout =
      create("pmlib_collection", {{"name", kText, 0}, {"blob", kBytes, 0}, {"extra", kText, 0}});
  // Gives the old table a record, so that the empty result further down means something.
  ASSERT_EQ(write_pair(old_layout, "name", "a", "blob", "x"), 0u);
  EXPECT_EQ(svc_->close_table(old_layout), 0u);
  EXPECT_EQ(svc_->drop_table(svc_, kStoreFile, "pmlib_collection", dir_.c_str()), 0u);
  pmlib_storage_table_t table = create("pmlib_collection", storagetest::kCollectionFields);
  EXPECT_EQ(read_schema(table), storagetest::kCollectionFields);
  EXPECT_TRUE(fetch(table, nullptr).empty());
  EXPECT_EQ(svc_->close_table(table), 0u);
  // The service's own description must lose the three old fields together with the table; rows
  // left over from them would appear in this list.
  EXPECT_EQ(sqlite3("SELECT field_name FROM pmlib_storage_fields ORDER BY field_index;"),
            "coll_name\ncoll_data\n");
}

// Renaming keeps the records, the schema and the key indexes with the table, so that a new table
// of the old name can be made beside it; a taken name, a missing table or a bad name change
// nothing.
TEST_F(StorageSchema, RenamedTableKeepsItsRecordsBesideANewOneOfTheOldName) {
  // The flags matter here: "name" is unique, while "plays" is a key without being unique and so
  // gets an index named after the table.
  const std::vector<FieldShape> fields = {
      {"name", kText, 3}, {"blob", kBytes, 0}, {"plays", kText, 1}};
  pmlib_storage_table_t old_layout = create("pmlib_collection", fields);
  ASSERT_EQ(write_pair(old_layout, "name", "a", "blob", "x"), 0u);
  EXPECT_EQ(svc_->close_table(old_layout), 0u);

  EXPECT_EQ(svc_->rename_table(svc_, kStoreFile, "pmlib_collection", "kept_1", dir_.c_str()), 0u);
  pmlib_storage_table_t fresh = create("pmlib_collection", fields);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fetch(fresh, nullptr).empty());
  // The same unique name as in the renamed table is accepted, as each table has its own
  // constraint. The bytes "x" and "y" tell the two records apart.
  ASSERT_EQ(write_pair(fresh, "name", "a", "blob", "y"), 0u);
  EXPECT_EQ(svc_->close_table(fresh), 0u);

  pmlib_storage_table_t kept = open("kept_1", 1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(read_schema(kept), fields);
  auto found = fetch_by_text(kept, "name", "a");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(bytes_of(found[0], "blob"), "x");
  release_all(found);
  EXPECT_EQ(svc_->close_table(kept), 0u);
  // Indexes that SQLite makes by itself for a UNIQUE constraint have no SQL text and are left out,
  // which is why "name" is missing here. Index names are unique within a database, so the renamed
  // table has to give up the old index name before the new table can take it.
  EXPECT_EQ(sqlite3("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                    "ORDER BY name;"),
            "pmlib_key_kept_1_plays\npmlib_key_pmlib_collection_plays\n");

  struct Refusal {
    const char* what;
    const char* from;
    const char* to;
    uint32_t low_bits;  // 0: any failure
  };
  // "KEPT_1" differs from the existing table only in case and still counts as taken.
  const Refusal refusals[] = {
      {"a name taken", "pmlib_collection", "KEPT_1", 0},
      {"a missing table", "no_such_table", "kept_2", 3},
      {"a name that is no identifier", "pmlib_collection", "kept 2", 0},
      {"the schema table's name", "pmlib_collection", "pmlib_storage_fields", 0},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    const pmlib_error_t code =
        svc_->rename_table(svc_, kStoreFile, refusal.from, refusal.to, dir_.c_str());
    // The top bit marks a failure. Where the expected low bits are 0 this is the only check, and
    // the exact code is left open.
    EXPECT_NE(code & 0x80000000u, 0u);
    if (refusal.low_bits != 0) {
      EXPECT_EQ(low_bits(code), refusal.low_bits);
    }
  }
  // The same three tables as before the refused calls, so none of them renamed or added anything.
  EXPECT_EQ(sqlite3("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
            "kept_1\npmlib_collection\npmlib_storage_fields\n");
}

}  // namespace
