// A synthetic music library for tests that need realistic variety: artists with a home genre and a
// mood family, albums, and tracks with a genre, a mood and a mood profile from the artist's family,
// a release year and a tempo. Genre, mood and era ids are those of the built-in list data. The same
// arguments always give the same library.
#ifndef PMLIB_TESTS_SUPPORT_TRACK_LIBRARY_H_
#define PMLIB_TESTS_SUPPORT_TRACK_LIBRARY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pmtest {

struct LibraryTrack {
  std::string ident;
  std::string artist;
  std::string album;
  uint32_t genre;            // a genre or sub-genre id of the built-in genre list
  uint32_t mood;             // a mood id (second level) of the built-in mood list
  std::string mood_profile;  // "id:weight,id:weight", moods of one family
  uint32_t year;
  uint32_t tempo;  // beats per minute
};

// About artists * 10 tracks: each artist has 2 or 3 albums of 3 to 5 tracks. The artists spread
// over six top genres and six mood families whose top elements the built-in correlates keep apart
// (no pair of them reaches the LIKE threshold).
std::vector<LibraryTrack> make_track_library(uint32_t artists, uint32_t seed);

// The data object of a track as JSON for pmlib_manager_mdo_from_json: context "pmlib_ctx_track"
// with ident, genre id, mood id and profile, year and tempo, an album child with its title and an
// artist child whose contributor carries the artist's name.
std::string track_json(const LibraryTrack& track);

// Top elements of the built-in lists: a genre's top genre, a mood's top mood.
inline uint32_t genre_top(uint32_t genre) { return genre / 10000 * 10000; }
inline uint32_t mood_top(uint32_t mood) { return mood / 100 * 100; }

}  // namespace pmtest

#endif  // PMLIB_TESTS_SUPPORT_TRACK_LIBRARY_H_
