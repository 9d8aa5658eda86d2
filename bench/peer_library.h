// The generated library as flat columns, the form both peers of the playlist module read: SQLite
// loads it into a table, the limit loops scan it directly. Texts become dense numbers (one per
// distinct artist or album title, as a careful host would normalise them), and the likeness of
// every genre, mood and year to the seed's is a table computed once through the manager's list
// service, exactly as the list attributes compute it.
#ifndef PMLIB_BENCH_PEER_LIBRARY_H_
#define PMLIB_BENCH_PEER_LIBRARY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/services.h"
#include "track_mdo.h"

namespace pmbench {

// Likeness of values to one seed value: score(value) for every value of a column, kept by dense
// value number.
struct LikenessTable {
  std::vector<int32_t> score;  // by dense value number
};

// One column of list element ids with their dense numbers (0: no value).
struct ValueColumn {
  std::vector<uint32_t> ids;    // dense number -> element id (index 0 unused)
  std::vector<uint32_t> dense;  // item -> dense number, 0 when the item has no value
};

struct FlatLibrary {
  std::vector<std::string> idents;
  std::vector<uint32_t> artist;  // dense number of the credited artist's name
  std::vector<uint32_t> album;   // dense number of the album title
  ValueColumn genre;             // the stored genre element
  std::vector<uint32_t> genre1;  // id of the genre's top genre, 0 without a genre
  std::vector<uint32_t> year;    // 0: not known
  std::vector<uint32_t> tempo;   // 0: not known
  ValueColumn mood;

  // LIKE SEED for the seed's genre, mood and year, by dense value number.
  LikenessTable genre_like;
  LikenessTable mood_like;
  std::vector<int32_t> year_like;  // by year (0 .. kMaxYear)
  uint32_t seed_genre = 0;
  uint32_t seed_tempo = 0;

  size_t size() const { return idents.size(); }
};

constexpr uint32_t kMaxYear = 2100;

// Builds the flat library of `tracks` and the likeness tables for `seed` through the list service
// of `manager` (which must be up). Answers the first failing list call's code.
pmlib_error_t build_flat_library(pmlib_manager_handle_t manager,
                                 const std::vector<pmtracks::TrackDescription>& tracks,
                                 const pmtracks::TrackDescription& seed, FlatLibrary* out);

// A stand-in for the tempo likeness of every tempo 0 .. 300 to `target`, falling with the distance
// (the module's own curve is not public; the peers need only the same kind of table look-up).
std::vector<int32_t> tempo_likeness(uint32_t target);

// The id of the genre list's element with this display name; 0 when there is none.
uint32_t genre_id_of(pmlib_manager_handle_t manager, const char* display);

}  // namespace pmbench

#endif  // PMLIB_BENCH_PEER_LIBRARY_H_
