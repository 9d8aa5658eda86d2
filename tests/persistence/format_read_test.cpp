// Reading serialised bytes: what loads (older versions, other spellings, unknown attributes,
// trailing bytes), what is refused and with which code, bytes cut at every position and bytes
// with flipped bits, and the size estimate against the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "collections/playlist_collection.h"
#include "persistence/persistence_fixture.h"
#include "support/host_support.h"
#include "support/track_library.h"

namespace perstest {
namespace {

// Feeds serialised bytes, sound and damaged, to the deserialiser and checks either the error code
// or a dump of what was loaded. Most inputs are assembled with Encoder: `two_items` writes a
// header and both tables, `two_columns` appends two attribute blocks, and `tail` adds padding
// where a fault must not be met at the end of the bytes, since a shortfall there is reported as a
// cut. Other tests start from a real collection made by `library`, then cut its bytes at every
// length or flip bits in every byte. The last tests cover the size estimate, the caller's buffer
// and missing arguments.
class FormatRead : public PersistenceTest {
 protected:
  // A collection of library tracks with text and number values in every column.
  pmlib_playlist_collection_handle_t library(const char* name, uint32_t artists) {
    pmlib_playlist_collection_handle_t collection = create(name);
    for (const pmtest::LibraryTrack& track : pmtest::make_track_library(artists, 11)) {
      add(collection, track.ident, pmtest::track_json(track));
    }
    return collection;
  }
};

// Two idents and one text, with a number column and a text column.
Encoder two_items(uint32_t attribute_count = 2) {
  // The announced number of attribute blocks is independent of the blocks a caller appends, so
  // that a test can make the two disagree.
  Encoder image;
  image.header("R", attribute_count).table(kIdents, {"a", "b"}).table(kTexts, {"x"});
  return image;
}

Encoder& two_columns(Encoder& image) {
  // Ids count from 1 in table order: "a" has the year 1990, "b" has 2001 and the text "x". These
  // are the values the loading test expects back. The same image is returned so that calls can be
  // chained.
  return image.attribute("PM_Era", {{false, 1, 1990}, {false, 2, 2001}})
      .attribute("PM_AlbumName", {{true, 2, 1}});
}

// Padding behind an unknown marker: reading stops at the marker, far enough from the end that a
// failure found there is not taken for a cut.
Encoder& tail(Encoder& image) { return image.uint(5).raw("padding that is never read"); }

// The bytes a builder writes.
template <typename Build>
Bytes make(Build build) {
  // Each call starts with an empty image, so the cases cannot influence one another.
  Encoder image;
  build(image);
  return image.get();
}

// Two items whose ident table block announces `length` bytes and holds `image`.
Bytes with_ident_image(uint32_t length, const std::string& image) {
  // Length and image are passed separately so that they can disagree. Capturing by reference is
  // fine here, as `make` runs the lambda before this function returns.
  return make([&](Encoder& e) {
    tail(two_columns(e.header("R", 2).block(kIdents, length).raw(image).table(kTexts, {"x"})));
  });
}

TEST_F(FormatRead, RefusesBytesThatDoNotParseOrDoNotAddUp) {
  struct Case {
    const char* what;
    Bytes bytes;
    pmlib_error_t expected;
  };
  // Three codes are told apart: kVersion for a block version that is not supported, kBadData for
  // bytes that contradict the format or each other, and kTruncated when the bytes run out before
  // the announced content is complete.
  const std::vector<Case> cases = {
      {"header of version 3", make([](Encoder& e) {
         // The third argument is the block's version. 1 and 2 load in the test further down, so 0
         // and 3 are the nearest values on either side.
         two_columns(e.header("R", 2, 3).table(kIdents, {"a", "b"}).table(kTexts, {"x"}));
       }),
       kVersion},
      {"header of version 0", make([](Encoder& e) {
         two_columns(e.header("R", 2, 0).table(kIdents, {"a", "b"}).table(kTexts, {"x"}));
       }),
       kVersion},
      {"ident table of version 7", make([](Encoder& e) {
         // The header is valid here: every block carries a version of its own, and each has to be
         // checked.
         two_columns(e.header("R", 2).table(kIdents, {"a", "b"}, 7).table(kTexts, {"x"}));
       }),
       kVersion},
      {"attribute block of version 9", make([](Encoder& e) {
         e.bytes(two_items(2).get())
             .attribute("PM_Era", {{false, 1, 1990}}, 9)
             .attribute("PM_AlbumName", {});
       }),
       kVersion},
      {"second header",
       make([](Encoder& e) { tail(two_columns(e.bytes(two_items().get()).header("S", 0))); }),
       kBadData},
      {"ident table before the header", make([](Encoder& e) {
         // The tables and columns are otherwise in order; the ident table standing before the
         // header is enough for a refusal.
         two_columns(e.table(kIdents, {"a"}).header("R", 2).table(kTexts, {"x"}));
       }),
       kBadData},
      {"attribute block before the header",
       make([](Encoder& e) { tail(e.attribute("PM_Era", {}).header("R", 0)); }), kBadData},
      {"marker that is a raw",
       make([](Encoder& e) { tail(two_columns(e.raw("x").bytes(two_items().get()))); }), kBadData},
      {"length that is a raw",
       make([](Encoder& e) { tail(e.uint(kHeader).uint(2).uint(0).raw("2").uint(0).text("R")); }),
       kBadData},
      {"version that is a boolean", make([](Encoder& e) {
         // A boolean is not accepted for an integer, although true could be read as 1, a version
         // that does load.
         tail(e.uint(kHeader).boolean(true).uint(0).uint(2).uint(0).text("R"));
       }),
       kBadData},
      {"name longer than its length", make([](Encoder& e) {
         // Announces 1 byte, while the raw holds 3: two letters and the terminating zero.
         two_columns(e.block(kHeader, 1)
                         .uint(2)
                         .text("RR")
                         .table(kIdents, {"a", "b"})
                         .table(kTexts, {"x"}));
       }),
       kBadData},
      {"image longer than its length", with_ident_image(3, std::string("\0a\0b\0", 5)), kBadData},
      {"image without its leading zero", with_ident_image(4, std::string("a\0b\0", 4)), kBadData},
      {"image with an empty text", with_ident_image(6, std::string("\0a\0\0b\0", 6)), kBadData},
      {"image missing", make([](Encoder& e) {
         // After the announced length of 5 comes the marker of the text table, an integer where
         // the raw should be.
         tail(two_columns(e.header("R", 2).block(kIdents, 5).table(kTexts, {"x"})));
       }),
       kBadData},
      {"attribute name longer than its length", make([](Encoder& e) {
         // The name with its zero takes 7 bytes, and the block announces 3.
         tail(e.bytes(two_items(1).get()).block(kAttribute, 3).uint(0).text("PM_Era"));
       }),
       kBadData},
      {"entry of an ident the table lacks", make([](Encoder& e) {
         // The table holds two idents, so 3 is the first id beyond it.
         e.bytes(two_items().get())
             .attribute("PM_Era", {{false, 3, 1990}})
             .attribute("PM_AlbumName", {});
       }),
       kBadData},
      {"entry of ident 0", make([](Encoder& e) {
         // Ids start at 1, which makes 0 the bound on the other side.
         e.bytes(two_items().get())
             .attribute("PM_Era", {{false, 0, 1990}})
             .attribute("PM_AlbumName", {});
       }),
       kBadData},
      {"text value of a text the table lacks", make([](Encoder& e) {
         // One text is stored, so text id 2 is just past the table, though 2 would be a valid
         // ident.
         e.bytes(two_items().get())
             .attribute("PM_Era", {})
             .attribute("PM_AlbumName", {{true, 1, 2}});
       }),
       kBadData},
      {"text value 0", make([](Encoder& e) {
         e.bytes(two_items().get())
             .attribute("PM_Era", {})
             .attribute("PM_AlbumName", {{true, 1, 0}});
       }),
       kBadData},
      // An item holds each value once.
      {"an item holding a number twice", make([](Encoder& e) {
         // The simplest duplicate: the two entries are equal and adjacent.
         e.bytes(two_items().get())
             .attribute("PM_Era", {{false, 1, 1990}, {false, 1, 1990}})
             .attribute("PM_AlbumName", {});
       }),
       kBadData},
      {"an item holding a text twice", make([](Encoder& e) {
         // Item 2 holds text 1 twice with an entry of item 1 in between. That item 1 holds the
         // same text is allowed; the repeat within item 2 is what counts.
         e.bytes(two_items().get())
             .attribute("PM_Era", {})
             .attribute("PM_AlbumName", {{true, 2, 1}, {true, 1, 1}, {true, 2, 1}});
       }),
       kBadData},
      {"an item holding a value twice, apart", make([](Encoder& e) {
         // The repeat is separated by another item's entry, so comparing neighbours in the order
         // written would miss it.
         e.bytes(two_items().get())
             .attribute("PM_Era", {{false, 1, 1990}, {false, 2, 2001}, {false, 1, 1990}})
             .attribute("PM_AlbumName", {});
       }),
       kBadData},
      {"an item holding a value twice among many", make([](Encoder& e) {
         // Item 2 gets the 40 years 1950 to 1989 and then 1951 again. The two equal entries are 39
         // places apart within the run of one item, so grouping by ident alone does not bring them
         // together.
         std::vector<Encoder::Entry> many;
         for (uint32_t year = 1950; year < 1990; ++year) many.push_back({false, 2, year});
         many.push_back({false, 2, 1951});
         e.bytes(two_items().get()).attribute("PM_Era", many).attribute("PM_AlbumName", {});
       }),
       kBadData},
      {"number value with bit 31 set", make([](Encoder& e) {
         // Bit 31 marks a text in a stored value, so this number would turn into text id 0 if it
         // were taken over as it is.
         tail(e.bytes(two_items().get())
                  .attribute("PM_Era", {{false, 1, 0x80000000u}})
                  .attribute("PM_AlbumName", {}));
       }),
       kBadData},
      {"ident above 32 bits", make([](Encoder& e) {
         // 1 << 32 is the first value that does not fit an ident id; cutting it to 32 bits would
         // leave 0.
         tail(e.bytes(two_items().get())
                  .attribute("PM_Era", {{false, 1ull << 32, 1}})
                  .attribute("PM_AlbumName", {}));
       }),
       kBadData},
      {"entry flag that is a number", make([](Encoder& e) {
         // The entry starts with the integer 0 where the flag belongs. Zero does not pass for
         // false, even though the ident and value behind it are fine.
         tail(e.bytes(two_items(1).get())
                  .block(kAttribute, 7)
                  .uint(1)
                  .text("PM_Era")
                  .uint(0)
                  .uint(1)
                  .uint(1990));
       }),
       kBadData},
      {"array in place of an entry", make([](Encoder& e) {
         // 0x93 opens an array of three that holds false, 1 and 1. An entry is three loose
         // objects, so the same content wrapped in an array is refused.
         tail(e.bytes(two_items(1).get())
                  .block(kAttribute, 7)
                  .uint(1)
                  .text("PM_Era")
                  .bytes({0x93, 0xc2, 0x01, 0x01}));
       }),
       kBadData},
      {"map declaring four billion pairs", make([](Encoder& e) {
         // 0xdf is a map with a four-byte count, here 0xffffffff, and no such pairs follow. A map
         // has no place in the format, so the answer is bad data and not a cut.
         tail(e.bytes(two_items(1).get())
                  .block(kAttribute, 7)
                  .uint(1)
                  .text("PM_Era")
                  .bytes({0xdf, 0xff, 0xff, 0xff, 0xff}));
       }),
       kBadData},
      {"negative number as a count",
       make([](Encoder& e) { tail(e.block(kHeader, 2).bytes({0xff}).text("R")); }), kBadData},
      {"more attribute blocks than announced",
       make([](Encoder& e) { tail(two_columns(e.bytes(two_items(1).get()))); }), kBadData},
      {"fewer attribute blocks than announced",
       make([](Encoder& e) { tail(two_columns(e.bytes(two_items(3).get()))); }), kBadData},
      {"no header, only padding", make([](Encoder& e) { tail(e); }), kBadData},
      // The same shortfall met at the very end reads as a cut.
      {"fewer attribute blocks, ending after a block",
       make([](Encoder& e) { two_columns(e.bytes(two_items(3).get())); }), kTruncated},
      {"entry count far beyond the bytes", make([](Encoder& e) {
         // The count promises 0xffffffff entries and one is present. That entry is valid, so the
         // fault shows when the bytes end, hence the code for a cut.
         e.bytes(two_items(1).get())
             .block(kAttribute, 7)
             .uint(0xffffffffu)
             .text("PM_Era")
             .boolean(false)
             .uint(1)
             .uint(1990);
       }),
       kTruncated},
      {"unknown attribute with fewer entries than announced", make([](Encoder& e) {
         // The entries of an unknown attribute are dropped, but they still have to be there: 1000
         // are announced and one follows. The length 9 is "PM_Other" with its zero.
         e.bytes(two_items(1).get())
             .block(kAttribute, 9)
             .uint(1000)
             .text("PM_Other")
             .boolean(false)
             .uint(1)
             .uint(7);
       }),
       kTruncated},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    pmlib_playlist_collection_handle_t handle = nullptr;
    EXPECT_EQ(deserialize(test.bytes, &handle), test.expected);
  }
}

TEST_F(FormatRead, LoadsOlderVersionsOtherSpellingsAndIgnoresWhatFollowsTheBlocks) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Every case encodes the same collection in a different way, which lets one set of expectations
  // below serve them all.
  const std::vector<Case> cases = {
      {"version 2 throughout", make([](Encoder& e) { two_columns(e.bytes(two_items().get())); })},
      {"version 1 throughout (no reserved field)", make([](Encoder& e) {
         // The version is passed to each block, as it is the block that has or lacks the reserved
         // field.
         e.header("R", 2, 1)
             .table(kIdents, {"a", "b"}, 1)
             .table(kTexts, {"x"}, 1)
             .attribute("PM_Era", {{false, 1, 1990}, {false, 2, 2001}}, 1)
             .attribute("PM_AlbumName", {{true, 2, 1}}, 1);
       })},
      {"an unknown marker and anything behind it", make([](Encoder& e) {
         // 0x93 announces an array whose elements do not follow. Loading still succeeds, because
         // the announced blocks are complete and reading stops at the marker.
         two_columns(e.bytes(two_items().get())).uint(0x55555555u).bytes({0xc1, 0x93});
       })},
      {"a byte that is no MessagePack where a block would start", make([](Encoder& e) {
         // MessagePack assigns no meaning to 0xc1, so here the parse itself fails, at a point
         // where no further block is needed.
         two_columns(e.bytes(two_items().get())).bytes({0xc1, 0x00});
       })},
      {"an image shorter than its length", with_ident_image(40, std::string("\0a\0b\0", 5))},
      {"a name without its terminating zero", make([](Encoder& e) {
         // The length 2 counts a zero that the raw lacks. Content shorter than its length is
         // accepted, whereas longer content is refused in the test above.
         two_columns(
             e.block(kHeader, 2).uint(2).raw("R").table(kIdents, {"a", "b"}).table(kTexts, {"x"}));
       })},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const CollectionDump back = dump(deserialized(test.bytes));
    EXPECT_EQ(back.name, "R");
    EXPECT_EQ(back.idents, (std::vector<std::pair<uint32_t, std::string>>{{1, "a"}, {2, "b"}}));
    EXPECT_EQ(back.texts, (std::vector<std::pair<uint32_t, std::string>>{{1, "x"}}));
    ASSERT_EQ(back.columns.size(), 2u);
    EXPECT_EQ(back.columns[0].key, "PM_Era");
    // Dumped entries are pairs of value and ident, the reverse of the order in the bytes.
    EXPECT_EQ(back.columns[0].entries,
              (std::vector<std::pair<uint32_t, uint32_t>>{{1990, 1}, {2001, 2}}));
    EXPECT_EQ(back.columns[1].key, "PM_AlbumName");
    // Text 1 with bit 31 set, held by ident 2.
    EXPECT_EQ(back.columns[1].entries,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x80000001u, 2}}));
  }
}

// Only the same value twice for the same item is refused: two items may share a value, and a
// number and a text id with the same digits are different values.
TEST_F(FormatRead, ItemsMayShareValuesAndANumberIsNoText) {
  Encoder image;
  image.header("Shared", 1).table(kIdents, {"a", "b"}).table(kTexts, {"x"});
  std::vector<Encoder::Entry> many;
  // Item 2 holds the numbers 1 to 40 and, from the next line, text 1. Number 1 and text 1 differ
  // in bit 31, so they are not a repeat.
  for (uint32_t id = 1; id <= 40; ++id) many.push_back({false, 2, id});
  many.push_back({true, 2, 1});
  // Item 1 gets number 1 and text 1 as well, which item 2 also holds. They go in front to keep the
  // entries in ident order; the column then has 43 entries, and none may be lost.
  many.insert(many.begin(), {{false, 1, 1}, {true, 1, 1}});
  image.attribute("PM_Genre", many);
  const CollectionDump back = dump(deserialized(image.get()));
  ASSERT_EQ(back.columns.size(), 1u);
  EXPECT_EQ(back.columns[0].entries.size(), many.size());
}

TEST_F(FormatRead, AttributeNamesMatchTheirImplementationIgnoringCase) {
  Encoder image;
  image.header("Spelling", 1).table(kIdents, {"a"}).table(kTexts, {});
  image.attribute("PM_GENRE", {{false, 1, 170100}});
  pmlib_playlist_collection_handle_t collection = deserialized(image.get());
  const CollectionDump back = dump(collection);
  ASSERT_EQ(back.columns.size(), 1u);
  // The column keeps the spelling found in the bytes as its key, while the implementation has the
  // registered spelling.
  EXPECT_EQ(back.columns[0].key, "PM_GENRE");
  EXPECT_EQ(back.columns[0].implementation, "PM_Genre");
  // Statements name the column as they like.
  EXPECT_EQ(idents(playlist("GENPL WHERE PM_Genre == 170100", collection)),
            std::vector<std::string>{"a"});
}

TEST_F(FormatRead, UnknownAttributeIsSkippedWithAWarning) {
  Encoder image;
  // The announced count includes the attribute that will be skipped, so 2 is right although one
  // column loads.
  image.header("Guest", 2).table(kIdents, {"a", "b"}).table(kTexts, {"x"});
  // Its entries are dropped whatever they hold.
  image.block(kAttribute, 11).uint(2).text("PM_Sparkle");
  // Two entries of three objects each, none of them a valid entry: the first starts with a number,
  // and the second names ident 99999. Skipping therefore has to count objects, six here, without
  // checking them.
  image.uint(1).raw("anything").boolean(true).boolean(false).uint(99999).uint(3);
  // This block comes after the unknown one and loads only if exactly the right number of objects
  // was skipped.
  image.attribute("PM_Era", {{false, 2, 1971}});
  // Capturing has to start before the bytes are read, as the warning is logged during the load.
  pmtest::LogCapture log;
  const CollectionDump back = dump(deserialized(image.get()));
  ASSERT_EQ(back.columns.size(), 1u);
  EXPECT_EQ(back.columns[0].key, "PM_Era");
  EXPECT_EQ(back.columns[0].entries, (std::vector<std::pair<uint32_t, uint32_t>>{{1971, 2}}));
  EXPECT_EQ(log.with_message(PMLIB_LOG_LEVEL_WARNING,
                             "Collection 'Guest' has Attribute 'PM_Sparkle' for which no support "
                             "was found. Skipping.")
                .size(),
            1u);
}

TEST_F(FormatRead, EntriesOfOneItemKeepTheOrderTheyWereWrittenIn) {
  // Runs of equal ident ids, each in an order no sort would produce.
  const std::vector<Encoder::Entry> written = {
      {false, 1, 503}, {false, 1, 101}, {false, 1, 302}, {false, 2, 9},  {false, 2, 4},
      {false, 2, 7},   {false, 2, 1},   {false, 2, 8},   {false, 2, 2},  {false, 3, 2504},
      {false, 4, 40},  {false, 4, 30},  {false, 4, 20},  {false, 4, 10}, {false, 4, 50},
      {false, 4, 60},  {false, 4, 5},   {false, 4, 70},  {false, 4, 6},  {false, 4, 80}};
  Encoder image;
  image.header("Order", 1).table(kIdents, {"a", "b", "c", "d"}).table(kTexts, {});
  image.attribute("PM_Mood", written);
  pmlib_playlist_collection_handle_t collection = deserialized(image.get());
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (const Encoder::Entry& entry : written) {
    // The encoder's entry is turned round into the dump's pair of value and ident.
    expected.emplace_back(static_cast<uint32_t>(entry.value), static_cast<uint32_t>(entry.ident));
  }
  EXPECT_EQ(dump(collection).columns.at(0).entries, expected);
  // And the bytes written again are the bytes read.
  EXPECT_EQ(serialize(collection), image.get());
}

TEST_F(FormatRead, EntriesOutOfIdentOrderAreSortedByIdent) {
  Encoder image;
  image.header("Unordered", 1).table(kIdents, {"a", "b", "c"}).table(kTexts, {});
  // The idents come as 3, 1, 2 and must be dumped as 1, 2, 3, each still with its own year.
  image.attribute("PM_Era", {{false, 3, 1999}, {false, 1, 1970}, {false, 2, 1985}});
  pmlib_playlist_collection_handle_t collection = deserialized(image.get());
  EXPECT_EQ(dump(collection).columns.at(0).entries,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1970, 1}, {1985, 2}, {1999, 3}}));
  // The column stays searchable: the item of ident "b" is found by its value.
  EXPECT_EQ(idents(playlist("GENPL WHERE PM_Era == 1985", collection)),
            std::vector<std::string>{"b"});
}

TEST_F(FormatRead, BytesCutAtEveryPositionAreRefused) {
  const Bytes bytes = serialize(library("Cut", 4));
  // Makes sure there is something to cut; an almost empty image would let the loop pass without
  // testing much.
  ASSERT_GT(bytes.size(), 100u);
  // Starts at 1 because a length of 0 is refused as a bad argument, which is a different code.
  for (size_t length = 1; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    pmlib_playlist_collection_handle_t handle = nullptr;
    // The full buffer is passed with a shorter length, so the deserialiser has to go by the length
    // alone.
    const pmlib_error_t code = pmlib_playlist_collection_deserialize(bytes.data(), length, &handle);
    adopt(code, handle);
    // A cut inside a long raw is bytes that do not parse; any other cut is found at the end.
    EXPECT_TRUE(code == kTruncated || code == kBadData) << std::hex << code;
    // For the last five cuts the looser check above is not enough: there the answer has to be the
    // code for a cut.
    if (bytes.size() - length <= 5) {
      EXPECT_EQ(code, kTruncated) << std::hex << code;
    }
  }
}

// Every value entry of a loaded collection names an ident and, for a text, a text it holds.
void expect_consistent(pmlib_playlist_collection_handle_t collection) {
  const CollectionDump loaded = dump(collection);
  std::set<uint32_t> ident_ids;
  std::set<uint32_t> text_ids;
  for (const auto& ident : loaded.idents) ident_ids.insert(ident.first);
  for (const auto& text : loaded.texts) text_ids.insert(text.first);
  for (const ColumnDump& column : loaded.columns) {
    for (const auto& entry : column.entries) {
      EXPECT_TRUE(ident_ids.count(entry.second) == 1) << column.key << " ident " << entry.second;
      // Bit 31 marks a text id: 0x80000002 requires that text 2 exists. Plain numbers refer to
      // nothing, so any value is consistent.
      if ((entry.first & 0x80000000u) != 0) {
        EXPECT_TRUE(text_ids.count(entry.first & 0x7fffffffu) == 1) << column.key;
      }
    }
  }
}

TEST_F(FormatRead, FlippedBitsNeverLoadAnInconsistentCollection) {
  const Bytes bytes = serialize(library("Flip", 2));
  // Five single bits and 0xff, which inverts the whole byte. No mask is zero, so every variant
  // differs from the original bytes.
  const uint8_t masks[] = {0x01, 0x02, 0x10, 0x40, 0x80, 0xff};
  size_t loaded = 0;
  for (size_t position = 0; position < bytes.size(); ++position) {
    for (uint8_t mask : masks) {
      SCOPED_TRACE(std::to_string(position) + " ^ " + std::to_string(mask));
      Bytes damaged = bytes;
      damaged[position] ^= mask;
      pmlib_playlist_collection_handle_t handle = nullptr;
      const pmlib_error_t code =
          pmlib_playlist_collection_deserialize(damaged.data(), damaged.size(), &handle);
      if (code != 0) {
        // A refused load must not hand out a collection, not even a partly filled one.
        EXPECT_EQ(handle, nullptr);
        continue;
      }
      ++loaded;
      expect_consistent(handle);
      // The handle comes straight from the library call, so the test releases it itself, once per
      // successful load.
      EXPECT_EQ(pmlib_playlist_collection_release(handle), 0u);
    }
  }
  // Flipped value bits still load (a different year is a year); the test saw such loads.
  EXPECT_GT(loaded, 0u);
}

TEST_F(FormatRead, SerializeAsksForAtLeastTheEstimate) {
  pmlib_playlist_collection_handle_t empty = create("Empty");
  pmlib_playlist_collection_handle_t filled = library("Filled", 3);
  // The empty collection covers the estimate for bare blocks, the filled one adds idents, texts
  // and entries.
  for (pmlib_playlist_collection_handle_t collection : {empty, filled}) {
    size_t estimate = 0;
    ASSERT_EQ(pmlib_playlist_collection_serialize_size(collection, &estimate), 0u);
    // A deliberately wrong size: with a null buffer the call is a query, and it must replace the 1
    // with the estimate.
    size_t asked = 1;
    EXPECT_EQ(pmlib_playlist_collection_serialize(collection, nullptr, &asked), 0u);
    EXPECT_EQ(asked, estimate);

    // The fill pattern shows whether a refused call has written into the buffer.
    Bytes buffer(estimate, 0xaa);
    // One byte less than the estimate is already refused, even if the actual bytes might have
    // fitted. The size must then stay as the caller set it.
    size_t size = estimate - 1;
    EXPECT_EQ(pmlib_playlist_collection_serialize(collection, buffer.data(), &size), kShortBuffer);
    EXPECT_EQ(size, estimate - 1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xaa; }));

    size = estimate;
    EXPECT_EQ(pmlib_playlist_collection_serialize(collection, buffer.data(), &size), 0u);
    // The estimate is an upper bound. The call stores the number of bytes really written in
    // `size`, and only that many are read back below.
    EXPECT_LE(size, estimate);
    EXPECT_EQ(dump(deserialized(
                       Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size))))
                  .columns,
              dump(collection).columns);
  }
}

TEST_F(FormatRead, MissingArgumentsAreRefused) {
  pmlib_playlist_collection_handle_t collection = create("Arguments");
  // Real bytes, so that in the calls below the missing argument is the reason for the refusal and
  // not the content.
  const Bytes bytes = serialize(collection);
  pmlib_playlist_collection_handle_t handle = nullptr;
  size_t size = 0;
  struct Case {
    const char* what;
    pmlib_error_t code;
  };
  // The calls run while this array is being initialised; the loop afterwards merely compares the
  // collected codes.
  const Case cases[] = {
      {"size without an out", pmlib_playlist_collection_serialize_size(collection, nullptr)},
      {"serialise without a size",
       pmlib_playlist_collection_serialize(collection, nullptr, nullptr)},
      {"size of no collection", pmlib_playlist_collection_serialize_size(nullptr, &size)},
      {"read without bytes", pmlib_playlist_collection_deserialize(nullptr, 10, &handle)},
      {"read of no bytes", pmlib_playlist_collection_deserialize(bytes.data(), 0, &handle)},
      {"read without an out",
       pmlib_playlist_collection_deserialize(bytes.data(), bytes.size(), nullptr)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(test.code, kArgument);
  }
  // Two of the refused reads were given this handle, and neither may have set it.
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace perstest
