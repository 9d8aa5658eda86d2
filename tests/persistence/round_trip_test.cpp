// A collection serialised and read back is the same collection: the same idents, texts and column
// values, the same bytes when written again, the same playlists; removed idents leave the rest
// numbered from 1; large collections fit the estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "collections/playlist_collection.h"
#include "core/pmcore_stringtable.h"
#include "persistence/persistence_fixture.h"
#include "support/track_library.h"

namespace perstest {
namespace {

// The originals and the copies are compared through the dumps of the persistence fixture. Copies
// come from deserialized(), which keeps the handle and releases it at tear-down, so a test must
// not release a copy itself.
class RoundTrip : public PersistenceTest {
 protected:
  // Leaves the ids out on purpose: after a removal the original has gaps in its ids while the copy
  // is renumbered, so only the texts and their order can be equal.
  std::vector<std::string> ident_texts(pmlib_playlist_collection_handle_t collection) {
    std::vector<std::string> out;
    for (const auto& ident : dump(collection).idents) out.push_back(ident.second);
    return out;
  }

  // The playlist of a more-like-this run around the seed, read and released.
  std::vector<pmtest::PlaylistItem> more_like(pmlib_playlist_collection_handle_t collection,
                                              pmlib_mdo_handle_t seed) {
    // A failed run leaves this null and the list empty. The caller has to check that the
    // original's list is not empty, or two failed runs would compare equal.
    pmlib_playlist_results_handle_t results = nullptr;
    EXPECT_EQ(pmlib_playlist_generate_morelikethis(user(), collection, seed, &results), 0u);
    if (results == nullptr) return {};
    std::vector<pmtest::PlaylistItem> items = read(results);
    EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
    return items;
  }
};

TEST_F(RoundTrip, LibraryReadsBackWithTheSameContentBytesAndPlaylists) {
  const std::vector<pmtest::LibraryTrack> tracks = pmtest::make_track_library(300, 3);
  // More than 2000 idents take the ids past 0xff, so the larger integer forms of the format are
  // used as well as the one-byte form.
  ASSERT_GT(tracks.size(), 2000u);
  pmlib_playlist_collection_handle_t original = create("Library");
  for (const pmtest::LibraryTrack& track : tracks) {
    add(original, track.ident, pmtest::track_json(track));
  }
  // Some removals, so that the ident ids read back differ from the original ones.
  for (size_t i = 0; i < tracks.size(); i += 37) {
    // The step starts at index 0, so the first ident goes and those behind it move down on reading
    // back, by one more place after each further removal.
    ASSERT_EQ(pmlib_playlist_collection_ident_remove(original, tracks[i].ident.c_str()), 0u);
  }

  const Bytes bytes = serialize(original);
  pmlib_playlist_collection_handle_t copy = deserialized(bytes);
  ASSERT_NE(copy, nullptr);

  const CollectionDump before = dump(original);
  const CollectionDump after = dump(copy);
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(ident_texts(copy), ident_texts(original));
  for (size_t i = 0; i < after.idents.size(); ++i) {
    // An assertion, because a single shift would otherwise be reported again for each ident that
    // follows it.
    ASSERT_EQ(after.idents[i].first, i + 1) << "ids read back run from 1";
  }
  // Unlike the idents, the texts are compared together with their ids. Column values hold text
  // ids, so a renumbered text table would make them point at other texts.
  EXPECT_EQ(after.texts, before.texts);
  // The loop below indexes both lists with one counter, so unequal lengths have to end the test
  // here.
  ASSERT_EQ(after.columns.size(), before.columns.size());
  for (size_t i = 0; i < after.columns.size(); ++i) {
    EXPECT_EQ(after.columns[i].key, before.columns[i].key);
    EXPECT_EQ(after.columns[i].implementation, before.columns[i].implementation);
  }
  // Entries are matched by ident text, since the ids differ, while the values themselves must come
  // back unchanged.
  EXPECT_EQ(values_by_ident(copy), values_by_ident(original));
  // The original still has gaps in its ids and the copy has none, so equal bytes mean that the ids
  // are already closed up in the written form.
  EXPECT_EQ(serialize(copy), bytes);

  // Index 40 is no multiple of 37, so the seed's own track is still in both collections.
  pmlib_mdo_handle_t seed = mdo(pmtest::track_json(tracks[40]));
  const char* const statements[] = {
      "GENPL WHERE PM_Genre == 'Rock'",
      "GENPL WHERE PM_Genre LIKE SEED",
      "GENPL WHERE PM_Mood LIKE SEED ORDER PM_Tempo LIKE SEED LIMIT 2 PER PM_ArtistName, 9 RESULTS",
      "GENPL WHERE PM_Era >= 1990 AND PM_Genre LIKE 'Jazz' LIMIT 1 PER PM_AlbumName, 40 RESULTS",
      "GENPL WHERE PM_ArtistName LIKE SEED OR PM_AlbumName LIKE SEED",
      "GENPL WHERE PM_Tempo > 120 ORDER RAND(100, 42) LIMIT 3 PER PM_ArtistName, 50 RESULTS",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    const std::vector<pmtest::PlaylistItem> expected = playlist(statement, original, seed);
    // Without this, a statement that selects nothing would pass by comparing two empty playlists.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(playlist(statement, copy, seed), expected);
  }
  // The copy starts with the default more-like-this options, as the original has them.
  const std::vector<pmtest::PlaylistItem> like_seed = more_like(original, seed);
  EXPECT_FALSE(like_seed.empty());
  EXPECT_EQ(more_like(copy, seed), like_seed);
}

TEST_F(RoundTrip, RemovedIdentsLeaveTheRestNumberedFromOne) {
  const std::vector<std::string> all = {"t1", "t2", "t3", "t4", "t5", "t6"};
  // The sets take out the first, a middle and the last ident, a leading run, every second one, all
  // but the last, and all of them. The last set makes the round trip with no ident left.
  const std::vector<std::vector<std::string>> removals = {{"t1"},
                                                          {"t3"},
                                                          {"t6"},
                                                          {"t1", "t2"},
                                                          {"t2", "t4", "t6"},
                                                          {"t1", "t2", "t3", "t4", "t5"},
                                                          {"t1", "t2", "t3", "t4", "t5", "t6"}};
  for (const std::vector<std::string>& removed : removals) {
    SCOPED_TRACE(::testing::PrintToString(removed));
    pmlib_playlist_collection_handle_t original = create("Renumbered");
    // The years run from 1980 for t1 to 1985 for t6. As no two items share a value, one attached
    // to the wrong ident after renumbering shows up.
    for (size_t i = 0; i < all.size(); ++i) {
      // A year and an album title of its own for each item.
      add(original, all[i],
          R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": ")" + all[i] +
              R"(", "pmlib_val_year": ")" + std::to_string(1980 + i) +
              R"("}, "children": [{"context": "pmlib_ctx_album", "children": [
              {"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "Album )" +
              all[i] + R"("}}]}]})");
    }
    for (const std::string& ident : removed) {
      ASSERT_EQ(pmlib_playlist_collection_ident_remove(original, ident.c_str()), 0u);
    }
    pmlib_playlist_collection_handle_t copy = deserialized(serialize(original));
    const CollectionDump back = dump(copy);
    std::vector<std::pair<uint32_t, std::string>> expected;
    for (const std::string& ident : all) {
      if (std::find(removed.begin(), removed.end(), ident) == removed.end()) {
        // The next id is the number of survivors so far plus one. With t2, t4 and t6 removed, t1,
        // t3 and t5 are expected as 1, 2 and 3.
        expected.emplace_back(static_cast<uint32_t>(expected.size() + 1), ident);
      }
    }
    EXPECT_EQ(back.idents, expected);
    EXPECT_EQ(values_by_ident(copy), values_by_ident(original));
  }
}

TEST_F(RoundTrip, FirstOfThreeRemovedGivesTheOthersIdsOneAndTwo) {
  pmlib_playlist_collection_handle_t original = create("Three");
  const std::pair<const char*, const char*> items[] = {{"a", "1971"}, {"b", "1982"}, {"c", "1993"}};
  for (const auto& [ident, year] : items) {
    add(original, ident,
        std::string(R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": ")") + ident +
            R"(", "pmlib_val_year": ")" + year + R"("}})");
  }
  // Removing the first item makes both others move: b is expected to come back as 1 and c as 2.
  ASSERT_EQ(pmlib_playlist_collection_ident_remove(original, "a"), 0u);
  const CollectionDump back = dump(deserialized(serialize(original)));
  EXPECT_EQ(back.idents, (std::vector<std::pair<uint32_t, std::string>>{{1, "b"}, {2, "c"}}));
  for (const ColumnDump& column : back.columns) {
    if (column.key != "PM_Era") continue;
    // The pairs are item value, then ident id. The year 1982 belongs to b and must follow it to id
    // 1, and 1993 must follow c to id 2.
    EXPECT_EQ(column.entries, (std::vector<std::pair<uint32_t, uint32_t>>{{1982, 1}, {1993, 2}}));
  }
}

TEST_F(RoundTrip, EstimateHoldsForIdentsAndValuesAboveSixteenBits) {
  // Entries whose ident, list element id and text id all lie above 0xffff take eleven bytes: a
  // flag and two five-byte integers.
  pmlib_playlist_collection_handle_t original = create("Wide");
  // The test writes to the record's tables and columns directly, so it decides itself which ids
  // and values the entries hold.
  c::Collection* record = c::from_handle(original);
  c::AttributeColumn* genre = nullptr;
  c::AttributeColumn* artist = nullptr;
  ASSERT_EQ(c::find_attribute_column(record, "PM_Genre", &genre), 0u);
  ASSERT_EQ(c::find_attribute_column(record, "PM_ArtistName", &artist), 0u);
  // These 65536 fillers use up the ids that fit sixteen bits in both tables. They get no column
  // values and serve only to push the later ids up.
  for (uint32_t i = 0; i < 0x10000; ++i) {
    const std::string filler = "f" + std::to_string(i);
    ASSERT_EQ(pmcore_stringtable_add(record->idents, filler.c_str(), nullptr), 0u);
    ASSERT_EQ(pmcore_stringtable_add(record->texts, filler.c_str(), nullptr), 0u);
  }
  for (uint32_t i = 0; i < 20000; ++i) {
    const std::string ident = "i" + std::to_string(i);
    uint32_t id = 0;
    ASSERT_EQ(pmcore_stringtable_add(record->idents, ident.c_str(), &id), 0u);
    uint32_t text = 0;
    ASSERT_EQ(pmcore_stringtable_add(record->texts, ("artist " + ident).c_str(), &text), 0u);
    // 180703 is above 65535, so this value takes the five-byte form as well.
    ASSERT_EQ(c::column_add_value(genre, id, 180703), 0u);
    // The text id is stored with its top bit set, unlike the list element id above. The ids here
    // stay near 85,000, far from that bit.
    ASSERT_EQ(c::column_add_value(artist, id, text | 0x80000000u), 0u);
  }
  size_t estimate = 0;
  ASSERT_EQ(pmlib_playlist_collection_serialize_size(original, &estimate), 0u);
  // The buffer is exactly as large as the estimate, so the call below can succeed only if the
  // estimate was not too small.
  Bytes buffer(estimate);
  size_t size = estimate;
  ASSERT_EQ(pmlib_playlist_collection_serialize(original, buffer.data(), &size), 0u);
  // The size goes in as the room available and comes back as the bytes written. The unused tail
  // has to go before the bytes are read back.
  buffer.resize(size);
  const CollectionDump back = dump(deserialized(buffer));
  const CollectionDump before = dump(original);
  // Nothing was removed here, so ids are not renumbered and the dumps can be compared as they are,
  // ids included.
  EXPECT_EQ(back.idents, before.idents);
  EXPECT_EQ(back.texts, before.texts);
  EXPECT_EQ(back.columns, before.columns);
}

}  // namespace
}  // namespace perstest
