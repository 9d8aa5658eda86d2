// Adding items to a collection: which values each attribute stores from albums and tracks, the
// "each value once" rule, completing an item, removal, and the attribute columns themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "collection_test_util.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_datatypes.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace colltest {
namespace {

using Values = std::vector<std::string>;

// An album of two tracks: t1 carries its own genre, tempo, year and artist; t2 carries nothing.
// The album has values of its own for each.
const char kAlbum[] = R"({"context": "pmlib_ctx_album",
  "values": {"_sdkmgr_val_list_genre_id": "10000", "_sdkmgr_val_list_tempo_value": "99",
             "pmlib_val_year": "1990"},
  "children": [
    {"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "Blue Train"}},
    {"context": "pmlib_ctx_artist", "children": [{"context": "pmlib_ctx_contributor", "children": [
      {"context": "pmlib_ctx_name", "values": {"pmlib_val_display": "Album Artist"}}]}]},
    {"context": "pmlib_ctx_track",
     "values": {"pmlib_val_ident": "t1", "_sdkmgr_val_list_genre_id": "10100",
                "_sdkmgr_val_list_tempo_value": "128", "pmlib_val_year": "1995"},
     "children": [{"context": "pmlib_ctx_artist", "children": [
       {"context": "pmlib_ctx_contributor", "children": [
         {"context": "pmlib_ctx_name", "values": {"pmlib_val_display": "Coltrane"}}]}]}]},
    {"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": "t2"}}]})";

// The three items are added from the same album and read back through item_values. The whole list
// is compared, so a value too many fails a case just as a missing one does. The ident alone
// decides whether a track of the album matches, which is why t1, t2 and t9 can give different
// values from one object.
TEST_F(CollectionTest, AlbumStoresTheMatchingTrackValueOrItsOwn) {
  struct Case {
    const char* ident;
    const char* attribute;
    Values expected;
  };
  const Case cases[] = {
      // The track whose ident matches gives the value...
      {"t1", "PM_Genre", {"10100"}},
      {"t1", "PM_Tempo", {"128"}},
      {"t1", "PM_Era", {"1995"}},
      {"t1", "PM_ArtistName", {"Coltrane"}},
      // ...a matching track without one leaves it to the album...
      {"t2", "PM_Genre", {"10000"}},
      {"t2", "PM_Era", {"1990"}},
      {"t2", "PM_ArtistName", {"Album Artist"}},
      // ...and so does an album without a matching track.
      {"t9", "PM_Genre", {"10000"}},
      {"t9", "PM_ArtistName", {"Album Artist"}},
      // Tempo comes from the matching track only, never from the album.
      {"t2", "PM_Tempo", {}},
      {"t9", "PM_Tempo", {}},
      // The album's title, whatever the track.
      {"t1", "PM_AlbumName", {"Blue Train"}},
      {"t9", "PM_AlbumName", {"Blue Train"}},
  };
  pmlib_playlist_collection_handle_t collection = create("albums");
  for (const char* ident : {"t1", "t2", "t9"}) add(collection, ident, kAlbum);
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.ident) + " " + test.attribute);
    // An empty expected list is met by an item that is present but holds nothing in that column. A
    // failed add would give "<no ident>" and a misspelled attribute "<no column>", so neither can
    // pass for "no tempo".
    EXPECT_EQ(item_values(collection, test.attribute, test.ident), test.expected);
  }
}

// Here the object is the track itself and the albums are its children, the reverse of kAlbum. Both
// album titles are kept under the one ident.
TEST_F(CollectionTest, TrackOnTwoAlbumsHoldsBothTitles) {
  pmlib_playlist_collection_handle_t collection = create("tracks");
  add(collection, "t1", R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": "t1"},
    "children": [
      {"context": "pmlib_ctx_album", "children": [
        {"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "Original"}}]},
      {"context": "pmlib_ctx_album", "children": [
        {"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "Greatest Hits"}}]}]})");
  Values titles = item_values(collection, "PM_AlbumName", "t1");
  // Sorted because item_values returns stored order, and the order of two values within one item
  // is not part of what is tested.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (Values{"Greatest Hits", "Original"}));
}

// The names sit at two depths: "Simon" and "Garfunkel" in contributors nested inside the outer
// contributor, and "Simon & Garfunkel" directly on the outer one. A search that stopped at the
// first name or at one depth would miss some of the three.
TEST_F(CollectionTest, CollaborationHoldsEveryContributorName) {
  pmlib_playlist_collection_handle_t collection = create("tracks");
  add(collection, "t1", R"({"context": "pmlib_ctx_track", "children": [
    {"context": "pmlib_ctx_artist", "children": [{"context": "pmlib_ctx_contributor", "children": [
      {"context": "pmlib_ctx_contributor", "children": [
        {"context": "pmlib_ctx_name", "values": {"pmlib_val_display": "Simon"}}]},
      {"context": "pmlib_ctx_contributor", "children": [
        {"context": "pmlib_ctx_name", "values": {"pmlib_val_display": "Garfunkel"}}]},
      {"context": "pmlib_ctx_name", "values": {"pmlib_val_display": "Simon & Garfunkel"}}]}]}]})");
  Values names = item_values(collection, "PM_ArtistName", "t1");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Values{"Garfunkel", "Simon", "Simon & Garfunkel"}));
}

// Both ways of finding a value are repeated: t1 takes values from its matching track, while t9
// matches no track and falls back to the album.
TEST_F(CollectionTest, AddingTheSameObjectTwiceChangesNothing) {
  pmlib_playlist_collection_handle_t collection = create("albums");
  pmlib_mdo_handle_t album = mdo(kAlbum);
  ASSERT_EQ(pmlib_playlist_collection_add_mdo(collection, "t1", album), 0u);
  ASSERT_EQ(pmlib_playlist_collection_add_mdo(collection, "t9", album), 0u);
  // The snapshot holds the column, value and ident id of the stored entries in stored order, so a
  // second add that merely reordered them would fail the comparison too.
  auto before = all_entries(collection);
  uint32_t texts_before = 0;
  pmcore_stringtable_count(c::from_handle(collection)->texts, &texts_before);
  // Two empty snapshots would compare equal, so the test would prove nothing if the first adds had
  // stored no values.
  ASSERT_FALSE(before.empty());

  ASSERT_EQ(pmlib_playlist_collection_add_mdo(collection, "t1", album), 0u);
  ASSERT_EQ(pmlib_playlist_collection_add_mdo(collection, "t9", album), 0u);
  EXPECT_EQ(all_entries(collection), before);
  uint32_t texts_after = 0;
  pmcore_stringtable_count(c::from_handle(collection)->texts, &texts_after);
  // Catches a text left in the table with no column entry pointing to it, which the comparison of
  // entries cannot see.
  EXPECT_EQ(texts_after, texts_before);
  uint32_t count = 0;
  ASSERT_EQ(pmlib_playlist_collection_ident_count(collection, &count), 0u);
  EXPECT_EQ(count, 2u);
}

// The second add of "x" brings another genre, and the result is the union of both adds, not a
// replacement. Item "a" comes first so that "x" has a neighbour whose values must stay untouched.
TEST_F(CollectionTest, AddingToAPresentIdentCompletesTheItemAndKeepsItsId) {
  pmlib_playlist_collection_handle_t collection = create("tracks");
  add(collection, "a", R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": "a"}})");
  add(collection, "x", R"({"context": "pmlib_ctx_track",
    "values": {"pmlib_val_ident": "x", "_sdkmgr_val_list_genre_id": "10300"}})");
  uint32_t id_before = 0;
  // Column entries refer to an item by this id and not by its ident text, so a new id on the
  // second add would cut the item off from the values it already holds.
  ASSERT_EQ(pmcore_stringtable_find(c::from_handle(collection)->idents, "x", &id_before), 0u);
  add(collection, "x", R"({"context": "pmlib_ctx_track",
    "values": {"pmlib_val_ident": "x", "_sdkmgr_val_list_genre_id": "10200"}})");
  uint32_t id_after = 0;
  ASSERT_EQ(pmcore_stringtable_find(c::from_handle(collection)->idents, "x", &id_after), 0u);
  EXPECT_EQ(id_after, id_before);
  Values genres = item_values(collection, "PM_Genre", "x");
  std::sort(genres.begin(), genres.end());
  // 10300 comes from the first add and 10200 from the second; sorting puts them in this order.
  EXPECT_EQ(genres, (Values{"10200", "10300"}));
  EXPECT_EQ(item_values(collection, "PM_Genre", "a"), Values{});
}

TEST_F(CollectionTest, ListElementAddsItsId) {
  pmlib_playlist_collection_handle_t collection = create("elements");
  pmlib_list_element_handle_t element = nullptr;
  ASSERT_EQ(pmlib_manager_list_element_get("pmlib_list_type_genres", 10400, &element), 0u);
  EXPECT_EQ(pmlib_playlist_collection_add_list_element(collection, "e", element), 0u);
  // The element can go before the values are read, because the column holds the number 10400
  // itself, which item_values prints in decimal.
  pmlib_manager_list_element_release(element);
  EXPECT_EQ(item_values(collection, "PM_Genre", "e"), Values{"10400"});
  // A genre element has no album title to offer, so the item exists with nothing in that column.
  EXPECT_EQ(item_values(collection, "PM_AlbumName", "e"), Values{});
}

TEST_F(CollectionTest, RemoveDropsEveryValueOfTheItemAndKeepsTheOthers) {
  pmlib_playlist_collection_handle_t collection = create("albums");
  for (const char* ident : {"t1", "t2", "t9"}) add(collection, ident, kAlbum);
  ASSERT_EQ(pmlib_playlist_collection_ident_remove(collection, "t2"), 0u);
  for (const auto& entry : all_entries(collection)) {
    // The third field of a triple is the ident id. The test takes 2 to be the id of t2, the second
    // ident added, so changing the order of the adds above means changing this number.
    EXPECT_NE(entry[2], 2u) << "an entry of the removed item stayed in column " << entry[0];
  }
  EXPECT_EQ(item_values(collection, "PM_Genre", "t1"), Values{"10100"});
  EXPECT_EQ(item_values(collection, "PM_Genre", "t9"), Values{"10000"});
  // "<no ident>" rather than an empty list shows that the ident itself is gone, not just its
  // entries.
  EXPECT_EQ(item_values(collection, "PM_Genre", "t2"), Values{"<no ident>"});
  // Text values stay in `texts` after a removal, so that text ids never change.
  uint32_t texts = 0;
  pmcore_stringtable_count(c::from_handle(collection)->texts, &texts);
  // The three items share one title, and t2 and t9 share the album's artist, so equal texts are
  // stored once. Genre, tempo and year add nothing here because they are held as numbers.
  EXPECT_EQ(texts, 3u);  // "Blue Train", "Coltrane", "Album Artist"
  // Removing an item a second time gives the same code as removing an ident that was never added.
  EXPECT_EQ(pmlib_playlist_collection_ident_remove(collection, "t2"), 0x10890003u);
  EXPECT_EQ(pmlib_playlist_collection_ident_remove(collection, "never"), 0x10890003u);
}

TEST_F(CollectionTest, AttributeColumnsFollowTheRegistry) {
  pmlib_playlist_collection_handle_t collection = create("columns");
  const c::Collection* record = c::from_handle(collection);
  // Compared before the loop because the loop uses one index for both the column and its registry
  // entry.
  ASSERT_EQ(c::column_count(record), pmlib::attributes::registry_count());
  for (uint32_t i = 0; i < c::column_count(record); ++i) {
    c::AttributeColumn* column = nullptr;
    const char* key = nullptr;
    ASSERT_EQ(c::column_at(record, i, &column, &key), 0u);
    // The pointers must be equal, so a column refers to the registry's own implementation and sits
    // at the same position.
    EXPECT_EQ(column->implementation, pmlib::attributes::registry_get(i));
    const char* name = nullptr;
    column->implementation->get_name(&name);
    EXPECT_STREQ(key, name);
  }
  c::AttributeColumn* column = nullptr;
  // Indexes run from 0 to the count minus one, so the count itself is the first one refused.
  EXPECT_EQ(c::column_at(record, c::column_count(record), &column), PMCORE_DT_OUT_OF_RANGE);

  c::AttributeColumn* genre = nullptr;
  // The lower-case spelling finds the column whose implementation reports "PM_Genre", so the
  // lookup ignores case.
  ASSERT_EQ(c::find_attribute_column(record, "pm_genre", &genre), 0u);
  const char* name = nullptr;
  genre->implementation->get_name(&name);
  EXPECT_STREQ(name, "PM_Genre");
  EXPECT_EQ(c::find_attribute_column(record, "PM_Loudness", &genre), 0x100d0003u);
}

// Column values stay ordered by ident id and unique per item whatever the order of the adds.
using AttributeColumnTest = pmtest::ModuleTest;

// A std::set of (ident, value) pairs serves as the model: it drops repeats and sorts by ident
// first, which is what the column must do. The column is driven directly, without a collection
// around it.
TEST_F(AttributeColumnTest, KeepsEntriesOrderedAndEachValueOncePerItem) {
  struct Add {
    uint32_t ident;
    uint32_t value;
  };
  // The first sequence mixes idents with repeats and leaves 5 pairs of 7 adds. The second adds
  // falling idents, so new items go in at the front, and leaves 6 of 7. The third repeats values
  // within one item and leaves 3 of 5.
  const std::vector<std::vector<Add>> sequences = {
      {{3, 7}, {1, 7}, {2, 5}, {1, 7}, {3, 8}, {1, 9}, {2, 5}},
      {{5, 1}, {4, 1}, {3, 1}, {2, 1}, {1, 1}, {5, 1}, {1, 2}},
      {{1, 1}, {1, 2}, {1, 3}, {1, 2}, {1, 1}},
  };
  for (size_t s = 0; s < sequences.size(); ++s) {
    SCOPED_TRACE("sequence " + std::to_string(s));
    c::AttributeColumn* column = nullptr;
    ASSERT_EQ(c::column_create(pmlib::attributes::registry_get(0), &column), 0u);
    std::set<std::pair<uint32_t, uint32_t>> expected;
    for (const Add& add : sequences[s]) {
      // A repeated pair must also return 0: it is skipped quietly, not reported as an error.
      ASSERT_EQ(c::column_add_value(column, add.ident, add.value), 0u);
      expected.insert({add.ident, add.value});
    }
    const c::ValueEntry* entries = nullptr;
    uint32_t count = 0;
    c::column_entries(column, &entries, &count);
    // The size is checked on the raw entries because copying them into the set below would hide a
    // duplicate.
    ASSERT_EQ(count, expected.size());
    std::set<std::pair<uint32_t, uint32_t>> held;
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) {
        // Equal neighbours are allowed, since an item with several values has several entries with
        // its ident id. The order of the values within an item is left open.
        EXPECT_LE(entries[i - 1].ident_id, entries[i].ident_id);
      }
      held.insert({entries[i].ident_id, entries[i].value});
    }
    EXPECT_EQ(held, expected);
    for (const auto& held_pair : expected) {
      const uint32_t ident = held_pair.first;
      const c::ValueEntry* first = nullptr;
      uint32_t item_count = 0;
      ASSERT_EQ(c::column_item_entries(column, ident, &first, &item_count), 0u);
      auto expected_count = std::count_if(expected.begin(), expected.end(),
                                          [&](const auto& pair) { return pair.first == ident; });
      EXPECT_EQ(item_count, static_cast<uint32_t>(expected_count));
      // The item's entries must start right after those of smaller idents. {ident, 0} is not above
      // any pair of that ident, so lower_bound counts the smaller ones: in the first sequence
      // (1,7) and (1,9) precede ident 2, giving offset 2.
      EXPECT_EQ(first - entries, std::distance(expected.begin(), expected.lower_bound({ident, 0})));
    }
    const c::ValueEntry* first = nullptr;
    uint32_t none = 0;
    EXPECT_EQ(c::column_item_entries(column, 99, &first, &none), 0x100d0003u);
    EXPECT_EQ(none, 0u);
    // Removes the ident of the first add: 5 entries become 3 in the first sequence and 6 become 5
    // in the second. The third holds a single item, so its column goes from 3 to empty.
    ASSERT_EQ(c::column_remove_item(column, sequences[s][0].ident), 0u);
    EXPECT_EQ(c::column_item_entries(column, sequences[s][0].ident, &first, &none), 0x100d0003u);
    c::column_entries(column, &entries, &count);
    EXPECT_EQ(count, expected.size() - static_cast<size_t>(std::count_if(
                                           expected.begin(), expected.end(), [&](const auto& p) {
                                             return p.first == sequences[s][0].ident;
                                           })));
    // This column was not inserted into a collection, so the fixture does not know of it and the
    // test must release it.
    c::column_release(column);
  }
}

}  // namespace
}  // namespace colltest
