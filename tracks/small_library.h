// A small music library for the fault tests and the fuzzers: tracks as data-object JSON with ids of
// the built-in lists, so that every attribute of the module finds values to extract and statements
// select something.
#ifndef PMLIB_TRACKS_SMALL_LIBRARY_H_
#define PMLIB_TRACKS_SMALL_LIBRARY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pmtracks {

struct Track {
  const char* ident;
  const char* title;
  const char* artist;
  const char* album;
  uint32_t genre;  // list element ids of the built-in lists
  uint32_t year;
  uint32_t mood;
  uint32_t tempo;
  uint32_t origin;
  uint32_t artist_type;
};

// Rock (170000), Hard Rock (171200), Jazz (130000), Pop (150000), Blues (40000); moods Happy (100),
// Calm (300), Energetic (400); origins United Kingdom (40100), Australia (130100); artist types
// Male (100), Band (303).
inline const std::vector<Track>& tracks() {
  static const std::vector<Track> kTracks = {
      {"t1", "Back Roads", "The Loud Band", "Highway", 171200, 1981, 400, 140, 130100, 303},
      {"t2", "Night Drive", "The Loud Band", "Highway", 171200, 1981, 400, 128, 130100, 303},
      {"t3", "Quiet Hours", "Sam Blue", "Blue Rooms", 130000, 1959, 300, 92, 40100, 100},
      {"t4", "Late Set", "Sam Blue", "Blue Rooms", 130000, 1961, 300, 88, 40100, 100},
      {"t5", "Sunny Side", "Pop Parade", "Bright", 150000, 1994, 100, 118, 40100, 303},
      {"t6", "Paper Hearts", "Pop Parade", "Bright", 150000, 1995, 100, 122, 40100, 303},
      {"t7", "Delta Mud", "Old Joe", "River", 40000, 1965, 300, 76, 40100, 100},
      {"t8", "Anthem", "The Loud Band", "Arena", 170000, 1988, 400, 132, 130100, 303},
      {"t9", "Slow Burn", "Ann Ray", "Embers", 40000, 1972, 300, 70, 40100, 100},
      {"t10", "Big Sky", "Wide Open", "Plains", 170000, 1999, 400, 150, 130100, 303},
      {"t11", "Tin Roof", "Ann Ray", "Embers", 130000, 1973, 100, 104, 40100, 100},
  };
  return kTracks;
}

inline std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

// The data object of a track: track values, a title, an album with its title and year, an artist
// with one contributor carrying origin, artist type and name.
inline std::string track_json(const Track& t) {
  auto number = [](uint32_t value) { return std::to_string(value); };
  return R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": )" + quoted(t.ident) +
         R"(, "pmlib_val_year": )" + number(t.year) + R"(, "_sdkmgr_val_list_genre_id": )" +
         number(t.genre) + R"(, "_sdkmgr_val_list_mood_id": )" + number(t.mood) +
         R"(, "_sdkmgr_val_list_tempo_value": )" + number(t.tempo) +
         R"(}, "children": [{"context": "pmlib_ctx_title", "values": {"pmlib_val_display": )" +
         quoted(t.title) + R"(}}, {"context": "pmlib_ctx_album", "values": {"pmlib_val_year": )" +
         number(t.year) +
         R"(}, "children": [{"context": "pmlib_ctx_title", "values": {"pmlib_val_display": )" +
         quoted(t.album) +
         R"(}}]}, {"context": "pmlib_ctx_artist", "children": [{"context": )"
         R"("pmlib_ctx_contributor", "values": {"_sdkmgr_val_list_origin_id": )" +
         number(t.origin) + R"(, "_sdkmgr_val_list_artist_type_id": )" + number(t.artist_type) +
         R"(}, "children": [{"context": "pmlib_ctx_name", "values": {"pmlib_val_display": )" +
         quoted(t.artist) + "}}]}]}]}";
}

}  // namespace pmtracks

#endif  // PMLIB_TRACKS_SMALL_LIBRARY_H_
