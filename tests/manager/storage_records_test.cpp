// Records of the storage service on a real store file, checked with the sqlite3 command: find by
// a text field, update of a fetched record, delete, counting over a cursor, transactions, and
// values that look like SQL.
#include <string>
#include <thread>
#include <vector>

#include "storage_fixture.h"

namespace {

using storagetest::kStoreFile;
using storagetest::low_bits;
using storagetest::StorageTest;
namespace codes = storagetest::storage_codes;

using StorageRecords = StorageTest;

// A collections table of three records "a", "b", "c" whose bytes are "data-<name>".
class ThreeRecordTable : public StorageTest {
 protected:
  // StorageTest::SetUp must run first, as it makes the directory, the manager and svc_, which
  // create() and write_pair() call through.
  void SetUp() override {
    StorageTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function. Without this check the code
    // below would go on with a null svc_.
    if (HasFatalFailure()) return;
    table_ = create("pmlib_collection", storagetest::kCollectionFields);
    ASSERT_NE(table_, nullptr);
    // The writes use no transaction, so each record is in the file at once for rows(), which reads
    // it from another process.
    for (const char* name : {"a", "b", "c"}) {
      ASSERT_EQ(write_pair(table_, "coll_name", name, "coll_data", std::string("data-") + name),
                0u);
    }
  }
  // googletest calls TearDown even when SetUp failed, so table_ may still be null here. The table
  // has to be closed before the base TearDown releases the service and shuts the manager down.
  void TearDown() override {
    if (table_ != nullptr) {
      EXPECT_EQ(svc_->close_table(table_), 0u);
    }
    StorageTest::TearDown();
  }
  // Answers one "name=bytes" line for each record, sorted by name, so that the result does not
  // depend on the order of writing. In SQL a NULL operand makes the whole concatenation NULL, so a
  // record without coll_data would print an empty line here; the test that writes such records
  // queries the columns itself.
  std::string rows() {
    return sqlite3(
        "SELECT coll_name || '=' || CAST(coll_data AS TEXT) FROM pmlib_collection "
        "ORDER BY coll_name;");
  }
  pmlib_storage_table_t table_ = nullptr;
};

TEST_F(ThreeRecordTable, FindByTextFieldAnswersOnlyTheMatchingRecord) {
  EXPECT_EQ(rows(), "a=data-a\nb=data-b\nc=data-c\n");
  auto found = fetch_by_text(table_, "coll_name", "b");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(text_of(found[0], "coll_name"), "b");
  EXPECT_EQ(bytes_of(found[0], "COLL_DATA"), "data-b") << "field names ignore case";
  release_all(found);

  EXPECT_TRUE(fetch_by_text(table_, "coll_name", "B").empty()) << "values compare exactly";
  // An empty text in the criteria is a value to compare with, not a missing restriction: none of
  // the three names is empty, so nothing matches. Only null criteria stand for all records.
  EXPECT_TRUE(fetch_by_text(table_, "coll_name", "").empty());
  EXPECT_EQ(fetch(table_, nullptr).size(), 3u);
}

TEST_F(ThreeRecordTable, WriteOfAFetchedRecordUpdatesItInPlace) {
  auto found = fetch_by_text(table_, "coll_name", "b");
  ASSERT_EQ(found.size(), 1u);
  // The setters change only the record object; the file changes with write_record. The name used
  // for the search is changed too, so the update has to go by the record's identity: "b" turns
  // into "b2" and no fourth row appears.
  ASSERT_EQ(svc_->set_text_field(found[0], "coll_name", "b2"), 0u);
  ASSERT_EQ(svc_->set_bytes_field(found[0], "coll_data", "new", 3), 0u);
  EXPECT_EQ(svc_->write_record(table_, found[0], nullptr), 0u);
  EXPECT_EQ(rows(), "a=data-a\nb2=new\nc=data-c\n");

  // Written again, it is still the same record.
  ASSERT_EQ(svc_->set_bytes_field(found[0], "coll_data", "newer", 5), 0u);
  // Only the bytes were set again; the record still holds "b2" from the first update, so the name
  // in the file stays.
  EXPECT_EQ(svc_->write_record(table_, found[0], nullptr), 0u);
  EXPECT_EQ(rows(), "a=data-a\nb2=newer\nc=data-c\n");
  release_all(found);
}

// Writing does not tie a new record to the row it made, unlike a fetched record, whose writes go
// to its row. The name is changed between the two writes because coll_name is unique and a second
// "d" would be refused.
TEST_F(ThreeRecordTable, NewRecordIsAddedOnEveryWrite) {
  pmlib_storage_record_t record = text_record({{"coll_name", "d"}});
  EXPECT_EQ(svc_->write_record(table_, record, nullptr), 0u);
  ASSERT_EQ(svc_->set_text_field(record, "coll_name", "e"), 0u);
  EXPECT_EQ(svc_->write_record(table_, record, nullptr), 0u);
  EXPECT_EQ(svc_->release_record(record), 0u);
  // Prints 1 for the two rows written without coll_data and 0 for the three of the fixture.
  EXPECT_EQ(sqlite3("SELECT coll_name, coll_data IS NULL FROM pmlib_collection ORDER BY 1;"),
            "a|0\nb|0\nc|0\nd|1\ne|1\n");
  // A field never set is absent from the fetched record, not empty.
  auto found = fetch_by_text(table_, "coll_name", "d");
  ASSERT_EQ(found.size(), 1u);
  const void* bytes = nullptr;
  size_t count = 0;
  // The low 16 bits with the value 3 are the "not found" answer, the same that ends a cursor. The
  // bytes_of helper is not used, as it expects success.
  EXPECT_EQ(low_bits(svc_->get_bytes_field(found[0], "coll_data", &bytes, &count)), 3u);
  release_all(found);
}

TEST_F(ThreeRecordTable, DeleteRemovesOnlyTheFetchedRecord) {
  auto found = fetch_by_text(table_, "coll_name", "b");
  ASSERT_EQ(found.size(), 1u);
  // A second object for the same row. It becomes stale when the row is deleted through the first
  // one, which the calls below rely on.
  auto again = fetch_by_text(table_, "coll_name", "b");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(svc_->delete_record(table_, found[0], 0), 0u);
  EXPECT_EQ(rows(), "a=data-a\nc=data-c\n");
  EXPECT_EQ(low_bits(svc_->delete_record(table_, again[0], 0)), 3u) << "already deleted";
  // A stale record must not be inserted again as if it were new: the write answers "not found" and
  // "b" stays away.
  EXPECT_EQ(low_bits(svc_->write_record(table_, again[0], nullptr)), 3u)
      << "an update of a deleted record";
  EXPECT_EQ(rows(), "a=data-a\nc=data-c\n");

  // This record carries the name of an existing row, but deletion goes by the fetched identity and
  // not by field values, so row "a" stays.
  pmlib_storage_record_t fresh = text_record({{"coll_name", "a"}});
  EXPECT_EQ(svc_->delete_record(table_, fresh, 0), PMLIB_MANAGER_E_ARGUMENT)
      << "a record that was never fetched names no record";
  EXPECT_EQ(svc_->release_record(fresh), 0u);
  EXPECT_EQ(rows(), "a=data-a\nc=data-c\n");
  release_all(found);
  release_all(again);
}

TEST_F(ThreeRecordTable, RecordFetchedFromAnotherTableIsAddedNotUpdated) {
  // The second table has the same fields, so the record fits it and only its origin differs.
  pmlib_storage_table_t other = create("pmlib_other", storagetest::kCollectionFields);
  auto found = fetch_by_text(table_, "coll_name", "a");
  ASSERT_EQ(found.size(), 1u);
  // A record's tie to its row counts only for the table it was fetched from. In the other table
  // this write is an insert: one row there, and still three in the first table.
  EXPECT_EQ(svc_->write_record(other, found[0], nullptr), 0u);
  EXPECT_EQ(sqlite3("SELECT count(*) FROM pmlib_other; SELECT count(*) FROM pmlib_collection;"),
            "1\n3\n");
  // The insert above did not tie the record to its new row in the other table, so for that table
  // it still names no record.
  EXPECT_EQ(svc_->delete_record(other, found[0], 0), PMLIB_MANAGER_E_ARGUMENT);
  release_all(found);
  EXPECT_EQ(svc_->close_table(other), 0u);
}

TEST_F(StorageRecords, CountOverACursorSeesEveryRecord) {
  pmlib_storage_table_t table = create("pmlib_collection", storagetest::kCollectionFields);
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(write_pair(table, "coll_name", "n" + std::to_string(i), "coll_data", "x"), 0u);
  }
  pmlib_storage_cursor_t cursor = nullptr;
  // Null criteria select every record.
  ASSERT_EQ(svc_->find_records(table, nullptr, &cursor), 0u);
  // With a null output pointer next_record steps on without handing out a record, so the loop has
  // nothing to release.
  uint32_t count = 0;
  while (svc_->next_record(cursor, nullptr) == 0) ++count;
  EXPECT_EQ(count, 25u);
  EXPECT_EQ(low_bits(svc_->next_record(cursor, nullptr)), 3u) << "the end stays the end";
  EXPECT_EQ(svc_->release_cursor(cursor), 0u);
  EXPECT_EQ(sqlite3("SELECT count(*) FROM pmlib_collection;"), "25\n");

  // Records come back in the order they were first written.
  auto all = fetch(table, nullptr);
  ASSERT_EQ(all.size(), 25u);
  // Sorting by name would give n0, n1, n10, and the comparison would fail at i = 2. The numbers
  // without leading zeros therefore tell the order of writing from an order by name.
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(text_of(all[i], "coll_name"), "n" + std::to_string(i));
  }
  release_all(all);
  EXPECT_EQ(svc_->close_table(table), 0u);
}

TEST_F(StorageRecords, CursorOfAnEmptyOrMissingMatchEndsAtOnce) {
  pmlib_storage_table_t table = create("pmlib_collection", storagetest::kCollectionFields);
  // An empty result is no error of find_records: fetch() expects that call to succeed and the
  // first next_record to answer "not found" with a null record.
  EXPECT_TRUE(fetch(table, nullptr).empty());
  ASSERT_EQ(write_pair(table, "coll_name", "only", "coll_data", ""), 0u);
  EXPECT_TRUE(fetch_by_text(table, "coll_name", "other").empty());
  auto found = fetch_by_text(table, "coll_name", "only");
  ASSERT_EQ(found.size(), 1u);
  // bytes_of answers "<null>" for a null pointer, so this comparison also requires a non-null
  // pointer together with the count 0.
  EXPECT_EQ(bytes_of(found[0], "coll_data"), "") << "empty bytes are kept as empty, not absent";
  release_all(found);
  EXPECT_EQ(svc_->close_table(table), 0u);
}

TEST_F(StorageRecords, TransactionOfThreeWritesCommitsTogether) {
  pmlib_storage_table_t table = create(
      "qdb_info", {{"param", PMLIB_STORAGE_TYPE_TEXT, 0}, {"value", PMLIB_STORAGE_TYPE_TEXT, 0}});
  pmlib_storage_transaction_t transaction = nullptr;
  // The transaction is begun on the service, with no file or table named. Each write below passes
  // the table and the transaction together.
  ASSERT_EQ(svc_->begin_transaction(svc_, &transaction), 0u);
  // One record object serves all three rows, as the playlist module writes its information.
  pmlib_storage_record_t record = nullptr;
  ASSERT_EQ(svc_->new_record(svc_, &record), 0u);
  const std::pair<const char*, const char*> rows[] = {{"pmlib_product_version", "1.3.4.1615"},
                                                      {"pmlib_library_version", "3.05.4.1615"},
                                                      {"pmlib_qdb_format", "1.0.0"}};
  for (const auto& [param, value] : rows) {
    // Both fields are set before each write and so replace the values of the row before. The
    // record was never fetched, so every write adds a row.
    ASSERT_EQ(svc_->set_text_field(record, "param", param), 0u);
    ASSERT_EQ(svc_->set_text_field(record, "value", value), 0u);
    ASSERT_EQ(svc_->write_record(table, record, transaction), 0u);
  }
  // The table was created before the transaction began, so the other connection can query it and
  // counts no rows, as the three writes are not committed yet.
  EXPECT_EQ(storagetest::query_other_connection(store_path(), "SELECT count(*) FROM qdb_info;"),
            "0\n")
      << "another reader sees nothing before the end";
  EXPECT_EQ(svc_->end_transaction(transaction), 0u);
  EXPECT_EQ(sqlite3("SELECT param || '=' || value FROM qdb_info ORDER BY rowid;"),
            "pmlib_product_version=1.3.4.1615\npmlib_library_version=3.05.4.1615\n"
            "pmlib_qdb_format=1.0.0\n");
  // Ending uses up the handle, so a second end is refused as a bad handle and not reported as
  // another commit.
  EXPECT_EQ(svc_->end_transaction(transaction), PMLIB_MANAGER_E_BAD_HANDLE) << "already ended";
  EXPECT_EQ(svc_->release_record(record), 0u);
  EXPECT_EQ(svc_->close_table(table), 0u);
}

TEST_F(ThreeRecordTable, TransactionWithAFailedWriteKeepsNoneOfItsWrites) {
  pmlib_storage_transaction_t transaction = nullptr;
  // The names "x" and "y" are free, while "a" collides with a record of the fixture. The two
  // writes before the collision report success and are still undone, so a caller has to look at
  // the answer of end_transaction to know what was kept.
  ASSERT_EQ(svc_->begin_transaction(svc_, &transaction), 0u);
  EXPECT_EQ(write_pair(table_, "coll_name", "x", "coll_data", "1", transaction), 0u);
  EXPECT_EQ(write_pair(table_, "coll_name", "y", "coll_data", "2", transaction), 0u);
  // "coll_name" is unique (flags 3).
  EXPECT_EQ(write_pair(table_, "coll_name", "a", "coll_data", "3", transaction),
            codes::kErrConstraint);
  // The name "z" would be free. It is refused with the code of the earlier failure, not for its
  // own value.
  EXPECT_EQ(write_pair(table_, "coll_name", "z", "coll_data", "4", transaction),
            codes::kErrConstraint)
      << "a failed transaction takes no more writes";
  // The end reports the failure once more and rolls back, so "x" and "y" are missing from the rows
  // below.
  EXPECT_EQ(svc_->end_transaction(transaction), codes::kErrConstraint);
  EXPECT_EQ(rows(), "a=data-a\nb=data-b\nc=data-c\n");
  // The file is free again for a write outside any transaction.
  EXPECT_EQ(write_pair(table_, "coll_name", "w", "coll_data", "5"), 0u);
  EXPECT_EQ(rows(), "a=data-a\nb=data-b\nc=data-c\nw=5\n");
}

TEST_F(ThreeRecordTable, UniqueFieldRefusesASecondRecordWithItsValue) {
  // The unique field is tested on both paths: here an insert of a second "b", below an update that
  // renames "c" to "a".
  EXPECT_EQ(write_pair(table_, "coll_name", "b", "coll_data", "other"), codes::kErrConstraint);
  auto found = fetch_by_text(table_, "coll_name", "c");
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(svc_->set_text_field(found[0], "coll_name", "a"), 0u);
  // The refused update leaves the new name only in the record object; the row in the file is still
  // "c=data-c".
  EXPECT_EQ(svc_->write_record(table_, found[0], nullptr), codes::kErrConstraint);
  release_all(found);
  EXPECT_EQ(rows(), "a=data-a\nb=data-b\nc=data-c\n");
}

TEST_F(StorageRecords, ValuesThatLookLikeSqlAreStoredAndFoundUnchanged) {
  pmlib_storage_table_t table = create("pmlib_collection", storagetest::kCollectionFields);
  // The values must differ from each other, as coll_name is unique. They must hold no zero byte
  // either, as the text field is passed as a C string. The empty string at the end is a real name
  // here and is found like the others.
  const std::vector<std::string> values = {
      "O'Brien",
      "\"double\" quotes",
      "'); DROP TABLE pmlib_collection; --",
      "x' OR '1'='1",
      "\" OR \"\"=\"",
      "%",
      "_",
      "back\\slash",
      "?1 ?2 :name @p $v",
      "line\nbreak\ttab",
      "\xc3\x9cn\xc3\xaf\x63\xc3\xb8\x64\xc3\xa9 \xe2\x9c\x93",
      "",
  };
  // All twelve records are written before the first search, so a criterion taken as a pattern or
  // as SQL would match too many. With LIKE, "%" would find all twelve and "_" two, but each search
  // has to answer exactly one.
  for (const std::string& value : values) {
    ASSERT_EQ(write_pair(table, "coll_name", value, "coll_data", value), 0u) << value;
  }
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    auto found = fetch_by_text(table, "coll_name", value);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(text_of(found[0], "coll_name"), value);
    EXPECT_EQ(bytes_of(found[0], "coll_data"), value);
    release_all(found);
  }
  // An independent reader sees exactly the bytes given, and the table is whole.
  std::string expected;
  // Hex keeps each record on one line although one value contains a line break: "%" gives "25|25"
  // and the empty value gives "|". hex_of writes capital digits, as SQLite's hex() does.
  for (const std::string& value : values) {
    expected += storagetest::hex_of(value) + "|" + storagetest::hex_of(value) + "\n";
  }
  // Ordering by the service's record id makes the rows follow the order of the list.
  EXPECT_EQ(sqlite3("SELECT hex(coll_name) || '|' || hex(coll_data) FROM pmlib_collection "
                    "ORDER BY _pmlib_record_id;"),
            expected);
  EXPECT_EQ(svc_->close_table(table), 0u);
}

TEST_F(StorageRecords, BytesFieldsKeepEveryByte) {
  pmlib_storage_table_t table =
      create("blobs", {{"k", PMLIB_STORAGE_TYPE_TEXT, 1}, {"v", PMLIB_STORAGE_TYPE_BYTES, 0}});
  std::string large(300000, '\0');
  // The pattern runs 0, 138, 25 and so on, and repeats after 251 bytes. As 251 is odd, a block of
  // a power-of-two size that was lost or swapped would shift the pattern and show in the
  // comparison.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) % 251);
  // The lengths 1 and 5 are given explicitly, because a string built from a plain literal would
  // end at its first zero byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zero", std::string(1, '\0')},
      {"inner zeros", std::string("\x00\x01\x00\xff\x00", 5)},
      {"high bytes", "\x80\xfe\xff"},
      {"large", large},
  };
  for (const auto& [key, bytes] : cases) {
    ASSERT_EQ(write_pair(table, "k", key, "v", bytes), 0u);
  }
  for (const auto& [key, bytes] : cases) {
    SCOPED_TRACE(key);
    auto found = fetch_by_text(table, "k", key);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(bytes_of(found[0], "v"), bytes);
    release_all(found);
  }
  // Bytes work as criteria too.
  pmlib_storage_record_t criteria = nullptr;
  ASSERT_EQ(svc_->new_record(svc_, &criteria), 0u);
  // The records "zero" and "large" also begin with a zero byte, so a comparison that stopped there
  // could not single out this one.
  ASSERT_EQ(svc_->set_bytes_field(criteria, "v", "\x00\x01\x00\xff\x00", 5), 0u);
  auto found = fetch(table, criteria);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(text_of(found[0], "k"), "inner zeros");
  release_all(found);
  EXPECT_EQ(svc_->release_record(criteria), 0u);
  // SQLite's length() counts bytes for a blob but stops at the first zero character of a text. The
  // first byte of this value is zero, so 300000 also shows that it was stored as a blob.
  EXPECT_EQ(sqlite3("SELECT length(v) FROM blobs WHERE k = 'large';"), "300000\n");
  EXPECT_EQ(svc_->close_table(table), 0u);
}

TEST_F(ThreeRecordTable, FieldsTheTableDoesNotHaveOrOfTheOtherKindAreRefused) {
  // The bytes member chooses the setter, so that a field can be given the kind it does not have in
  // the table.
  struct Case {
    const char* what;
    const char* field;
    bool bytes;
  };
  const Case cases[] = {
      {"unknown field", "coll_other", false},
      {"text for a bytes field", "coll_data", false},
      {"bytes for a text field", "coll_name", true},
      {"the record id column", "_pmlib_record_id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pmlib_storage_record_t record = nullptr;
    // A new record belongs to the service and not to a table, so the setters accept any of these
    // names and kinds. The check comes when the record meets a table, as the data of a write or as
    // the criteria of a search.
    ASSERT_EQ(svc_->new_record(svc_, &record), 0u);
    if (c.bytes) {
      ASSERT_EQ(svc_->set_bytes_field(record, c.field, "1", 1), 0u);
    } else {
      ASSERT_EQ(svc_->set_text_field(record, c.field, "1"), 0u);
    }
    EXPECT_EQ(svc_->write_record(table_, record, nullptr), codes::kErrField);
    pmlib_storage_cursor_t cursor = nullptr;
    EXPECT_EQ(svc_->find_records(table_, record, &cursor), codes::kErrField);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(svc_->release_record(record), 0u);
  }
  EXPECT_EQ(rows(), "a=data-a\nb=data-b\nc=data-c\n");

  // Reading a field as the other kind is refused as well.
  auto found = fetch_by_text(table_, "coll_name", "a");
  ASSERT_EQ(found.size(), 1u);
  const char* text = nullptr;
  // The wrong kind answers a code of its own, unlike a field without a value, which answers "not
  // found".
  EXPECT_EQ(svc_->get_text_field(found[0], "coll_data", &text), codes::kErrField);
  release_all(found);
}

TEST_F(ThreeRecordTable, TableOpenedForReadingRefusesWrites) {
  // Mode 1 opens for reading, while open() uses mode 2 by default. The fixture's table_ stays open
  // for writing, so the refusal belongs to this table object and not to the file.
  pmlib_storage_table_t reader = open("pmlib_collection", 1);
  ASSERT_NE(reader, nullptr);
  auto found = fetch_by_text(reader, "coll_name", "a");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(svc_->write_record(reader, found[0], nullptr), codes::kErrReadOnly);
  EXPECT_EQ(svc_->delete_record(reader, found[0], 0), codes::kErrReadOnly);
  // A new record is refused like a fetched one, so inserts, updates and deletes are all covered.
  EXPECT_EQ(write_pair(reader, "coll_name", "new", "coll_data", ""), codes::kErrReadOnly);
  release_all(found);
  EXPECT_EQ(rows(), "a=data-a\nb=data-b\nc=data-c\n");
  EXPECT_EQ(svc_->close_table(reader), 0u);

  pmlib_storage_table_t table = nullptr;
  // 1 and 2 are the modes in use; their neighbours 0 and 3 are refused as bad arguments.
  for (uint32_t mode : {0u, 3u}) {
    EXPECT_EQ(svc_->open_table(svc_, kStoreFile, "pmlib_collection", dir_.c_str(), mode, &table),
              PMLIB_MANAGER_E_ARGUMENT);
  }
}

TEST_F(ThreeRecordTable, ReleasedForgedAndMismatchedHandlesAreRefused) {
  pmlib_storage_record_t record = text_record({{"coll_name", "q"}});
  ASSERT_EQ(svc_->release_record(record), 0u);
  int forged_storage = 0;
  auto* forged = reinterpret_cast<pmlib_storage_record_t>(&forged_storage);
  // Three kinds of bad handle: one already released, the address of a local int that never was a
  // handle, and a live table handle passed as a record.
  const pmlib_storage_record_t bad_records[] = {record, forged,
                                                reinterpret_cast<pmlib_storage_record_t>(table_)};
  for (pmlib_storage_record_t bad : bad_records) {
    const char* text = nullptr;
    EXPECT_EQ(svc_->set_text_field(bad, "coll_name", "x"), PMLIB_MANAGER_E_BAD_HANDLE);
    EXPECT_EQ(svc_->get_text_field(bad, "coll_name", &text), PMLIB_MANAGER_E_BAD_HANDLE);
    EXPECT_EQ(svc_->write_record(table_, bad, nullptr), PMLIB_MANAGER_E_BAD_HANDLE);
    // Refusing table_ here must leave the table alone: TearDown still closes it and expects
    // success.
    EXPECT_EQ(svc_->release_record(bad), PMLIB_MANAGER_E_BAD_HANDLE);
  }
  // table_ keeps the same table open, so the refusals below concern the closed handle alone.
  pmlib_storage_table_t closed = open("pmlib_collection");
  ASSERT_EQ(svc_->close_table(closed), 0u);
  pmlib_storage_cursor_t cursor = nullptr;
  EXPECT_EQ(svc_->find_records(closed, nullptr, &cursor), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(svc_->close_table(closed), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(svc_->next_record(reinterpret_cast<pmlib_storage_cursor_t>(table_), nullptr),
            PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(rows(), "a=data-a\nb=data-b\nc=data-c\n");
}

// Several threads, each with its own table object on one file, some writing in transactions:
// every write lands exactly once.
TEST_F(StorageRecords, WritersOnSeveralThreadsAllLand) {
  pmlib_storage_table_t setup = create("pmlib_collection", storagetest::kCollectionFields);
  ASSERT_EQ(svc_->close_table(setup), 0u);
  constexpr int kThreads = 4;
  // Must be a multiple of four, as the threads write whole groups of four: with 42 the last group
  // would start at 40 and write up to 43, which makes 44 records.
  constexpr int kWrites = 40;
  // Sized before the threads start. Each thread stores only its own element and the elements are
  // read after the joins, so no lock is needed.
  std::vector<pmlib_error_t> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, as they are joined in this function.
    threads.emplace_back([&, t] {
      pmlib_storage_table_t table = nullptr;
      pmlib_error_t code =
          svc_->open_table(svc_, kStoreFile, "pmlib_collection", dir_.c_str(), 2, &table);
      // code holds the thread's first failure: it stops both loops, while the transaction is still
      // ended and the table still closed.
      for (int i = 0; code == 0 && i < kWrites; i += 4) {
        // Odd threads write groups of four in a transaction, even ones one by one.
        pmlib_storage_transaction_t transaction = nullptr;
        if (t % 2 == 1) code = svc_->begin_transaction(svc_, &transaction);
        for (int j = i; code == 0 && j < i + 4; ++j) {
          pmlib_storage_record_t record = nullptr;
          code = svc_->new_record(svc_, &record);
          // Names such as "1-7" differ between threads, so the unique field refuses none of them.
          const std::string name = std::to_string(t) + "-" + std::to_string(j);
          if (code == 0) code = svc_->set_text_field(record, "coll_name", name.c_str());
          if (code == 0) code = svc_->write_record(table, record, transaction);
          svc_->release_record(record);
        }
        if (transaction != nullptr) {
          const pmlib_error_t ended = svc_->end_transaction(transaction);
          // The answer of the end counts only if no write failed before, which keeps the first
          // failure for the report.
          if (code == 0) code = ended;
        }
        // Readers run beside the writers.
        pmlib_storage_cursor_t cursor = nullptr;
        if (code == 0) code = svc_->find_records(table, nullptr, &cursor);
        // The thread's own group is committed by now, so the cursor must have at least one record;
        // "not found" would count as a failure.
        if (code == 0) code = svc_->next_record(cursor, nullptr);
        svc_->release_cursor(cursor);
      }
      if (table != nullptr) svc_->close_table(table);
      failures[t] = code;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0u) << "thread " << t;
  // The total shows that no write was lost and the distinct count that none landed twice: 4
  // threads with 40 writes each give "160|160".
  EXPECT_EQ(sqlite3("SELECT count(*), count(DISTINCT coll_name) FROM pmlib_collection;"),
            std::to_string(kThreads * kWrites) + "|" + std::to_string(kThreads * kWrites) + "\n");
}

}  // namespace
