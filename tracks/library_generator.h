// A deterministic generator of synthetic music libraries of any size, with the skew of real ones:
// many artists with an album or two and a few with dozens, albums of 8 to 14 tracks,
// collaborations credited to several contributors, years leaning to recent decades, popular top
// genres far more common than rare ones, and origins, artist types, moods and tempos that follow
// the genre. The same seed gives the same library; a smaller count gives a prefix of the larger
// library (only its last album is cut short).
//
// It reads the built-in list data through the manager's public list calls, so the manager must be
// up while a generator starts; the tracks become data objects through build_track_mdo().
#ifndef PMLIB_TRACKS_LIBRARY_GENERATOR_H_
#define PMLIB_TRACKS_LIBRARY_GENERATOR_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "track_mdo.h"

namespace pmtracks {

class LibraryGenerator {
 public:
  LibraryGenerator(uint64_t seed, uint32_t track_count);
  ~LibraryGenerator();
  LibraryGenerator(const LibraryGenerator&) = delete;
  LibraryGenerator& operator=(const LibraryGenerator&) = delete;

  // Reads the genre, origin, artist type and mood lists through the manager (which must be up).
  // Call once before next(); a failing list call's code is answered and next() then yields
  // nothing.
  pmlib_error_t start();

  // The next track, while fewer than track_count were produced; false after the last one.
  bool next(TrackDescription* out);

  uint32_t track_count() const;
  uint32_t produced() const;

  // The track as one JSON object on one line (no line break): ident, title, artist (and artists,
  // the members, for a collaboration), album, and the known ones of genre, year, origin,
  // artist_type, mood (display names of the list data), mood_profile and tempo (the tempo's
  // display name, e.g. "120 BPM"). Needs a started generator.
  pmlib_error_t json_line(const TrackDescription& track, std::string* out);

  // Display names of the top genres, most common first.
  std::vector<std::string> top_genres_by_popularity() const;
  // The display name of the top genre a genre id belongs to; empty for an id of no genre.
  std::string top_genre_of(uint32_t genre_id) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole library as a vector (for sizes that fit in memory comfortably).
pmlib_error_t generate_library(uint64_t seed, uint32_t track_count,
                               std::vector<TrackDescription>* out);

// Writes the library as JSON Lines, one track a line (see LibraryGenerator::json_line).
pmlib_error_t write_json_lines(std::ostream& out, uint64_t seed, uint32_t track_count);

// Adds the library's tracks to a collection, each as its data object under its ident. Inline so
// that the caller's build of the playlist module (shared or static) provides the add call.
// Answers the first failure; the tracks added before it stay.
inline pmlib_error_t fill_collection(pmlib_playlist_collection_handle_t collection, uint64_t seed,
                                     uint32_t track_count) {
  LibraryGenerator generator(seed, track_count);
  pmlib_error_t code = generator.start();
  TrackDescription track;
  while (code == 0 && generator.next(&track)) {
    pmlib_mdo_handle_t mdo = nullptr;
    code = build_track_mdo(track, &mdo);
    if (code != 0) break;
    code = pmlib_playlist_collection_add_mdo(collection, track.ident.c_str(), mdo);
    pmlib_manager_mdo_release(mdo);
  }
  return code;
}

}  // namespace pmtracks

#endif  // PMLIB_TRACKS_LIBRARY_GENERATOR_H_
