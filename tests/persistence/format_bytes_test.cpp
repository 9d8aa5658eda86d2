// The bytes a collection serialises to: whole images of small collections, the integer and raw
// forms, and a decode of a filled collection's bytes by an independent MessagePack reader
// (Python's msgpack package).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "collections/playlist_collection.h"
#include "core/pmcore_stringtable.h"
#include "persistence/persistence_fixture.h"
#include "support/track_library.h"

namespace perstest {
namespace {

// Pins down the MessagePack bytes a collection is serialised to, first by comparing them with
// images built by hand through Encoder, then by having a separate reader decode them. Collections
// are filled either through the fixture's `add` with JSON or, where a test needs an exact value,
// through `add_ident` and then `add_value`, which takes the id the former returns. The last test
// sends the bytes through `python_decode`, which turns them into a flat list of objects. BlockWalk
// consumes that list in stream order, so its calls must follow the layout of the blocks exactly.
class FormatBytes : public PersistenceTest {
 protected:
  // An item added under the collection's lock-free test access: ident text in `idents`, values
  // straight into a column. Tests own the collection alone, so no lock is needed.
  static uint32_t add_ident(pmlib_playlist_collection_handle_t collection,
                            const std::string& ident) {
    uint32_t id = 0;
    // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and cannot stand
    // in a function that returns the id.
    EXPECT_EQ(pmcore_stringtable_add(c::from_handle(collection)->idents, ident.c_str(), &id), 0u);
    return id;
  }
  static void add_value(pmlib_playlist_collection_handle_t collection, const char* attribute,
                        uint32_t ident_id, uint32_t value) {
    c::AttributeColumn* column = nullptr;
    // A failed ASSERT leaves this helper but not the test that called it; here it keeps a null
    // column from being used.
    ASSERT_EQ(c::find_attribute_column(c::from_handle(collection), attribute, &column), 0u);
    ASSERT_EQ(c::column_add_value(column, ident_id, value), 0u);
  }
};

// The blocks of a collection with one ident and no text values, as the format lays them out.
Bytes one_ident_image(const std::string& name, const std::string& ident,
                      const std::map<std::string, std::vector<Encoder::Entry>>& values) {
  Encoder image;
  // The announced count is a literal 8, while the loop below writes one block per registered
  // attribute, so the two have to change together.
  image.header(name, 8).table(kIdents, {ident}).table(kTexts, {});
  for (const std::string& attribute : kRegisteredAttributes) {
    // Attributes absent from `values` still get a block, with no entries. A key that is not a
    // registered name is silently left out of the image.
    auto found = values.find(attribute);
    image.attribute(attribute,
                    found != values.end() ? found->second : std::vector<Encoder::Entry>{});
  }
  return image.get();
}

TEST_F(FormatBytes, TrackWithAYearWritesTheEraBlockOfTheExample) {
  pmlib_playlist_collection_handle_t collection = create("Den");
  add(collection, "t1",
      R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": "t1",
          "pmlib_val_year": "1990"}})");
  const Bytes bytes = serialize(collection);

  // Field by field: a marker in the four-byte integer form, version 2, reserved 0, length 7 (six
  // letters and the zero), one entry, then the raw of 7 bytes (0xa0 + 7). The entry is false for a
  // number, ident 1, and 0x07c6 = 1990 in the two-byte form.
  const Bytes era_block = {0xce, 0x22, 0x22, 0x22, 0x22, 0x02, 0x00, 0x07, 0x01, 0xa7, 'P',
                           'M',  '_',  'E',  'r',  'a',  0x00, 0xc2, 0x01, 0xcd, 0x07, 0xc6};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), era_block.begin(), era_block.end()),
            bytes.end());
  // The whole image also proves that the year reached no other column and that no text was stored
  // for it.
  EXPECT_EQ(bytes, one_ident_image("Den", "t1", {{"PM_Era", {{false, 1, 1990}}}}));
}

TEST_F(FormatBytes, EmptyCollectionWritesEightEmptyColumnsAndReadsBack) {
  pmlib_playlist_collection_handle_t collection = create("Empty");
  const Bytes bytes = serialize(collection);

  Encoder expected;
  expected.header("Empty", 8).table(kIdents, {}).table(kTexts, {});
  for (const std::string& attribute : kRegisteredAttributes) expected.attribute(attribute, {});
  EXPECT_EQ(bytes, expected.get());

  const CollectionDump back = dump(deserialized(bytes));
  EXPECT_EQ(back.name, "Empty");
  EXPECT_TRUE(back.idents.empty());
  EXPECT_TRUE(back.texts.empty());
  // ASSERT, since the loop indexes kRegisteredAttributes by the positions of the loaded columns.
  ASSERT_EQ(back.columns.size(), kRegisteredAttributes.size());
  for (size_t i = 0; i < back.columns.size(); ++i) {
    SCOPED_TRACE(kRegisteredAttributes[i]);
    EXPECT_EQ(back.columns[i].key, kRegisteredAttributes[i]);
    EXPECT_EQ(back.columns[i].implementation, kRegisteredAttributes[i]);
    EXPECT_TRUE(back.columns[i].entries.empty());
  }
}

TEST_F(FormatBytes, NumbersTakeTheirShortestForm) {
  struct Case {
    uint32_t value;
    Bytes form;
  };
  // The cases sit on both sides of each change of form: 0x7f is the last value that is its own
  // byte, 0xff the last behind 0xcc, 0xffff the last behind 0xcd. They end at 0x7fffffff because
  // bit 31 of a stored value marks a text.
  const Case cases[] = {
      {0, {0x00}},
      {0x7f, {0x7f}},
      {0x80, {0xcc, 0x80}},
      {0xff, {0xcc, 0xff}},
      {0x100, {0xcd, 0x01, 0x00}},
      {0xffff, {0xcd, 0xff, 0xff}},
      {0x10000, {0xce, 0x00, 0x01, 0x00, 0x00}},
      {0x7fffffff, {0xce, 0x7f, 0xff, 0xff, 0xff}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.value);
    pmlib_playlist_collection_handle_t collection = create("forms");
    add_value(collection, "PM_Tempo", add_ident(collection, "t"), test.value);
    // The flag false for a number, then ident 1, the first id given out. For 0x80 the bytes must
    // therefore end in c2 01 cc 80.
    Bytes entry = {0xc2, 0x01};
    entry.insert(entry.end(), test.form.begin(), test.form.end());
    // PM_Tempo is the last column, so its only entry ends the bytes.
    const Bytes bytes = serialize(collection);
    // Without this check, bytes shorter than the entry would put the iterator below before their
    // beginning.
    ASSERT_GE(bytes.size(), entry.size());
    EXPECT_EQ(Bytes(bytes.end() - static_cast<std::ptrdiff_t>(entry.size()), bytes.end()), entry);
  }
}

TEST_F(FormatBytes, TextValuesCarryTheTextFlagAndTheirTextId) {
  pmlib_playlist_collection_handle_t collection = create("texts");
  add(collection, "t1", R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": "t1"},
      "children": [{"context": "pmlib_ctx_album", "children": [
        {"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "Blue Train"}}]}]})");
  Encoder expected;
  expected.header("texts", 8).table(kIdents, {"t1"}).table(kTexts, {"Blue Train"});
  // Flag true, ident 1, text 1: the value is the position of "Blue Train" in the text table, not
  // the text itself.
  expected.attribute("PM_AlbumName", {{true, 1, 1}});
  // Starts at 1 because the block just written stands for the first registered attribute; a new
  // first attribute would break this image.
  for (size_t i = 1; i < kRegisteredAttributes.size(); ++i) {
    expected.attribute(kRegisteredAttributes[i], {});
  }
  EXPECT_EQ(serialize(collection), expected.get());
}

TEST_F(FormatBytes, RawsUseTheOneByteFormBelow32AndNeverTheOneByteLengthForm) {
  struct Case {
    size_t name_length;  // without the terminating zero
    Bytes lead;          // the raw's first bytes
  };
  // The raw counts the terminating zero, so each length is one more than the name: 30 gives 31,
  // the largest length that fits the lead byte (0xa0 + 31 = 0xbf), and 31 gives 0x20 with a
  // two-byte length. 254 gives 255, which a one-byte length could hold, yet 0xda is expected.
  // 65535 gives 0x10000 and needs four bytes.
  const Case cases[] = {
      {30, {0xbf}},
      {31, {0xda, 0x00, 0x20}},
      {254, {0xda, 0x00, 0xff}},
      {65534, {0xda, 0xff, 0xff}},
      {65535, {0xdb, 0x00, 0x01, 0x00, 0x00}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name_length);
    const std::string name(test.name_length, 'n');
    pmlib_playlist_collection_handle_t collection = create(name.c_str());
    const Bytes bytes = serialize(collection);
    // The header: marker (5 bytes), version, reserved, the length (its own form), the count 8.
    auto lead = std::search(bytes.begin(), bytes.end(), test.lead.begin(), test.lead.end());
    ASSERT_NE(lead, bytes.end());
    const auto after = lead + static_cast<std::ptrdiff_t>(test.lead.size());
    EXPECT_EQ(std::string(after, after + static_cast<std::ptrdiff_t>(test.name_length)), name);
    EXPECT_EQ(dump(deserialized(bytes)).name, name);
  }
}

TEST_F(FormatBytes, LargeIdentImageUsesTheFourByteLengthForm) {
  pmlib_playlist_collection_handle_t collection = create("many");
  std::vector<std::string> idents;
  for (int i = 0; i < 7000; ++i) {
    char text[24];
    // Five padded digits make every ident 11 characters long, which the size computed below relies
    // on.
    std::snprintf(text, sizeof text, "ident-%05d", i);
    idents.push_back(text);
    add_ident(collection, text);
  }
  // 1 + 7000 texts of 11 bytes and their zeros.
  const uint32_t size = 1 + 7000 * 12;
  Encoder block;
  // The head of the block is built by hand as marker, version, reserved and length, so that the
  // lead of the raw can be appended byte by byte.
  block.uint(kIdents).uint(2).uint(0).uint(size);
  Bytes expected = block.get();
  expected.push_back(0xdb);
  // Highest byte first, as MessagePack stores lengths: 84001 is 0x00014821 and gives 00 01 48 21.
  for (int shift = 24; shift >= 0; shift -= 8) {
    expected.push_back(static_cast<uint8_t>(size >> shift));
  }
  const Bytes bytes = serialize(collection);
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), expected.begin(), expected.end()), bytes.end());
  EXPECT_EQ(dump(deserialized(bytes)).idents.size(), idents.size());
}

// ---- The independent reader ----

// One object as Python's msgpack reads it: 'u' an unsigned integer, 'b' a boolean, 'r' raw bytes
// (hex in text), '?' anything else.
struct Object {
  // Besides the kinds listed above, BlockWalk uses '-' for an object that is missing, which
  // matches no expected kind.
  char kind;
  uint64_t number;
  std::string raw;
};

std::string from_hex(const std::string& hex) {
  std::string out;
  // Two digits make one byte, zeros included: "4100" becomes 'A' and a zero byte, which
  // std::string keeps.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// raw=True hands raws over as bytes instead of decoding them as text. The boolean test has to come
// before the integer one, because Python's bool is a subclass of int and True would otherwise
// print as 'u'. The last line reports how far the reader got.
constexpr char kReaderScript[] = R"(import sys, msgpack
data = open(sys.argv[1], 'rb').read()
unpacker = msgpack.Unpacker(raw=True)
unpacker.feed(data)
for obj in unpacker:
    if isinstance(obj, bool):
        print('b', int(obj))
    elif isinstance(obj, int) and obj >= 0:
        print('u', obj)
    elif isinstance(obj, bytes):
        print('r', obj.hex())
    else:
        print('?', repr(obj))
print('end', unpacker.tell(), len(data))
)";

// Decodes bytes with /usr/bin/python3 and its msgpack package; *consumed receives whether the
// reader used every byte.
std::vector<Object> python_decode(const Bytes& bytes, bool* consumed) {
  *consumed = false;
  // The process id keeps test processes running side by side out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pmlib_persistence_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path script = dir / "read.py";
  const std::filesystem::path data = dir / "collection.bin";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before Python opens it. The data file below depends on the same.
  std::ofstream(script) << kReaderScript;
  std::ofstream(data, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  std::vector<Object> objects;
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + data.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe != nullptr) {
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    // A non-zero status, for example when the msgpack package cannot be imported, fails the test
    // and shows what was printed until then.
    EXPECT_EQ(pclose(pipe), 0) << output;
    std::istringstream lines(output);
    std::string kind;
    while (lines >> kind) {
      if (kind == "end") {
        // If the script stops before its closing line, this branch does not run and *consumed
        // stays false.
        size_t used = 0;
        size_t total = 0;
        lines >> used >> total;
        *consumed = used == total && total == bytes.size();
      } else if (kind == "r") {
        std::string hex;
        lines >> hex;
        objects.push_back({'r', 0, from_hex(hex)});
      } else {
        uint64_t number = 0;
        // An object of kind '?' carries its Python representation instead of a number, and that
        // may contain spaces, so the rest of the line is taken.
        if (kind != "?") lines >> number;
        std::string rest;
        if (kind == "?") std::getline(lines, rest);
        objects.push_back({kind[0], number, rest});
      }
    }
  }
  std::filesystem::remove_all(dir);
  return objects;
}

std::string image_of(const std::vector<std::pair<uint32_t, std::string>>& texts) {
  // An empty table has no bytes at all, not even the leading zero. Otherwise "a" and "b" give
  // \0a\0b\0, 5 bytes; the ids are not used, so the order of the texts has to be that of their
  // ids.
  if (texts.empty()) return {};
  std::string image(1, '\0');
  for (const auto& text : texts) image += text.second + std::string(1, '\0');
  return image;
}

// Walks the decoded objects block by block and compares each field with the collection.
class BlockWalk {
 public:
  explicit BlockWalk(const std::vector<Object>& objects) : objects_(objects) {}

  uint64_t number(const char* what) {
    const Object& object = take(what);
    EXPECT_EQ(object.kind, 'u') << what;
    return object.number;
  }
  bool boolean(const char* what) {
    const Object& object = take(what);
    EXPECT_EQ(object.kind, 'b') << what;
    return object.number != 0;
  }
  std::string raw(const char* what) {
    const Object& object = take(what);
    EXPECT_EQ(object.kind, 'r') << what;
    return object.raw;
  }
  // Marker, version 2, reserved 0; answers the length.
  uint64_t block(uint32_t marker) {
    EXPECT_EQ(number("marker"), marker);
    EXPECT_EQ(number("version"), 2u);
    EXPECT_EQ(number("reserved"), 0u);
    return number("length");
  }
  bool done() const { return next_ == objects_.size(); }

 private:
  const Object& take(const char* what) {
    // Static because a reference to it is returned. Running out of objects becomes a test failure
    // instead of a read past the end, and the walk can go on.
    static const Object kMissing = {'-', 0, {}};
    if (next_ >= objects_.size()) {
      ADD_FAILURE() << "no object left for " << what;
      return kMissing;
    }
    return objects_[next_++];
  }
  // Held by reference, so the decoded objects must outlive the walk.
  const std::vector<Object>& objects_;
  size_t next_ = 0;
};

TEST_F(FormatBytes, IndependentReaderDecodesEveryBlockFieldByField) {
  pmlib_playlist_collection_handle_t collection = create("Independent Reader");
  for (const pmtest::LibraryTrack& track : pmtest::make_track_library(12, 7)) {
    add(collection, track.ident, pmtest::track_json(track));
  }
  // Removals leave gaps in the ident ids, which the bytes close.
  for (const char* ident : {"track-1", "track-20", "track-21", "track-50"}) {
    ASSERT_EQ(pmlib_playlist_collection_ident_remove(collection, ident), 0u);
  }
  const CollectionDump expected = dump(collection);
  std::map<uint32_t, uint32_t> position;
  for (const auto& ident : expected.idents) {
    // Numbers the remaining idents from 1 in dump order: if ids 2 and 5 are left, they map to 1
    // and 2. The right side is evaluated before the new key is inserted, so the size does not yet
    // count it.
    position[ident.first] = static_cast<uint32_t>(position.size() + 1);
  }

  bool consumed = false;
  const std::vector<Object> objects = python_decode(serialize(collection), &consumed);
  EXPECT_TRUE(consumed);
  BlockWalk walk(objects);

  // The block's length is that of the name with its zero; the attribute count that follows is not
  // part of it.
  EXPECT_EQ(walk.block(kHeader), expected.name.size() + 1);
  EXPECT_EQ(walk.number("attribute count"), expected.columns.size());
  EXPECT_EQ(walk.raw("name"), expected.name + std::string(1, '\0'));

  const std::string idents = image_of(expected.idents);
  EXPECT_EQ(walk.block(kIdents), idents.size());
  EXPECT_EQ(walk.raw("ident image"), idents);
  const std::string texts = image_of(expected.texts);
  EXPECT_EQ(walk.block(kTexts), texts.size());
  EXPECT_EQ(walk.raw("text image"), texts);

  for (const ColumnDump& column : expected.columns) {
    SCOPED_TRACE(column.key);
    EXPECT_EQ(walk.block(kAttribute), column.key.size() + 1);
    EXPECT_EQ(walk.number("entry count"), column.entries.size());
    EXPECT_EQ(walk.raw("attribute name"), column.key + std::string(1, '\0'));
    for (const auto& entry : column.entries) {
      // A dumped value holds the flag in bit 31 and the number or text id below it: 0x80000001 is
      // text 1 and must appear as true and 1. Idents are compared by their new position, values
      // without renumbering.
      const bool is_text = (entry.first & 0x80000000u) != 0;
      EXPECT_EQ(walk.boolean("is text"), is_text);
      EXPECT_EQ(walk.number("ident"), position[entry.second]);
      EXPECT_EQ(walk.number("value"), entry.first & 0x7fffffffu);
    }
  }
  // An object left over would mean that the bytes hold more than the blocks walked.
  EXPECT_TRUE(walk.done());
}

}  // namespace
}  // namespace perstest
