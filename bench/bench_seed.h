// The seed track of the seeded benchmark statements: a track of the library's most common top
// genre that knows every field, early in the library so that every size holds it (a smaller
// library is a prefix of a larger one).
#ifndef PMLIB_BENCH_BENCH_SEED_H_
#define PMLIB_BENCH_BENCH_SEED_H_

#include <cstdint>
#include <string>

#include "library_generator.h"

namespace pmbench {

// Finds the seed among the first `count` tracks of the library of `seed`; answers false when the
// generator fails or no track fits. The manager must be up.
inline bool find_seed_track(uint64_t seed, uint32_t count, std::string* top_genre,
                            pmtracks::TrackDescription* out, std::string* description) {
  pmtracks::LibraryGenerator generator(seed, count);
  if (generator.start() != 0 || generator.top_genres_by_popularity().empty()) return false;
  *top_genre = generator.top_genres_by_popularity().front();
  pmtracks::TrackDescription track;
  while (generator.next(&track)) {
    if (generator.produced() < 1000 || generator.top_genre_of(track.genre_id) != *top_genre ||
        track.mood_profile.empty() || track.tempo == 0 || track.year == 0 || track.origin_id == 0 ||
        track.artist_type_id == 0) {
      continue;
    }
    if (generator.json_line(track, description) != 0) return false;
    *out = track;
    return true;
  }
  return false;
}

}  // namespace pmbench

#endif  // PMLIB_BENCH_BENCH_SEED_H_
