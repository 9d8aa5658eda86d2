// An item served back as a data object is as good a seed as the track it was made from: the
// attributes read a pldata object's values exactly like the original track's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_generator.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/module_fixture.h"
#include "track_mdo.h"

namespace {

using pmtracks::TrackDescription;

class ItemAsSeed : public pmtest::ModuleTest {
 protected:
  // The ranked idents a statement gives around a seed.
  static std::vector<std::string> playlist(pmlib_playlist_collection_handle_t collection,
                                           const char* statement, pmlib_mdo_handle_t seed) {
    pmlib_playlist_results_handle_t results = nullptr;
    EXPECT_EQ(pmlib_playlist_generate_playlist(nullptr, statement, collection, seed, &results), 0u)
        << statement;
    std::vector<std::string> idents;
    uint32_t count = 0;
    EXPECT_EQ(pmlib_playlist_results_count(results, &count), 0u);
    for (uint32_t i = 0; i < count; ++i) {
      const char* ident = nullptr;
      EXPECT_EQ(pmlib_playlist_results_enum(results, i, &ident, nullptr), 0u);
      idents.push_back(ident != nullptr ? ident : "<null>");
    }
    pmlib_playlist_results_release(results);
    return idents;
  }
};

TEST_F(ItemAsSeed, ItemDataObjectSeedsTheSamePlaylistAsItsTrack) {
  constexpr uint64_t kSeed = 7;
  constexpr uint32_t kTracks = 400;
  std::vector<TrackDescription> tracks;
  ASSERT_EQ(pmtracks::generate_library(kSeed, kTracks, &tracks), 0u);
  pmlib_playlist_collection_handle_t collection = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_create("library", &collection), 0u);
  ASSERT_EQ(pmtracks::fill_collection(collection, kSeed, kTracks), 0u);
  pmlib_user_handle_t user = nullptr;
  ASSERT_EQ(pmlib_manager_user_create(&user), 0u);

  const char* const statements[] = {
      "GENERATE PLAYLIST WHERE PM_Genre LIKE SEED LIMIT 10 RESULTS",
      "GENERATE PLAYLIST WHERE PM_Mood LIKE SEED ORDER PM_Tempo LIKE SEED LIMIT 10 RESULTS",
      "GENERATE PLAYLIST WHERE PM_Era LIKE SEED OR PM_Origin LIKE SEED LIMIT 10 RESULTS",
  };
  // Several seeds, so that one lucky track does not carry the test.
  for (size_t index : {size_t{0}, size_t{57}, size_t{211}, size_t{399}}) {
    const TrackDescription& track = tracks[index];
    SCOPED_TRACE(track.ident);
    pmlib_mdo_handle_t original = nullptr;
    ASSERT_EQ(pmtracks::build_track_mdo(track, &original), 0u);
    pmlib_mdo_handle_t item = nullptr;
    ASSERT_EQ(pmlib_playlist_collection_get_mdo(collection, user, track.ident.c_str(), &item), 0u);
    for (const char* statement : statements) {
      SCOPED_TRACE(statement);
      const std::vector<std::string> from_track = playlist(collection, statement, original);
      EXPECT_EQ(playlist(collection, statement, item), from_track);
    }
    // Every generated track has a genre, so its own genre finds at least the track itself.
    EXPECT_FALSE(playlist(collection, statements[0], item).empty());
    pmlib_manager_mdo_release(item);
    pmlib_manager_mdo_release(original);
  }
  pmlib_manager_user_release(user);
  pmlib_playlist_collection_release(collection);
}

}  // namespace
