// One track of a music library as plain fields, and the data object tree a host builds for it
// through the manager's host calls (track, its title, its album with a title, its artist, the
// credited contributor with its members and names), carrying every value key that the playlist
// module's attributes read.
#ifndef PMLIB_TRACKS_TRACK_MDO_H_
#define PMLIB_TRACKS_TRACK_MDO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "pmlib/manager.h"

namespace pmtracks {

// A track as a host knows it. Ids are elements of the built-in lists (0: not known, then the value
// is left out of the data object); year and tempo are plain numbers (0: not known).
struct TrackDescription {
  std::string ident;
  std::string title;
  // The credited artist: a person, a band, or the name a collaboration is credited under.
  std::string artist;
  // The contributors a collaboration is made of, in credit order; empty for a single artist.
  std::vector<std::string> members;
  std::string album;
  // Position on the album, from 1 (0: not known). Not part of the data object.
  uint32_t track_number = 0;
  uint32_t genre_id = 0;
  uint32_t year = 0;
  uint32_t origin_id = 0;
  uint32_t artist_type_id = 0;
  uint32_t mood_id = 0;
  // Pairs "mood id:weight" joined by ",", or empty.
  std::string mood_profile;
  uint32_t tempo = 0;

  bool operator==(const TrackDescription&) const = default;
};

// Builds the data object of one track and hands it out with one reference (give it back with
// pmlib_manager_mdo_release). The tree:
//   pmlib_ctx_track    pmlib_val_ident, pmlib_val_year, _sdkmgr_val_list_genre_id,
//                      _sdkmgr_val_list_mood_id, _sdkmgr_val_list_mood_data,
//                      _sdkmgr_val_list_tempo_value
//     pmlib_ctx_title      pmlib_val_display (the track title)
//     pmlib_ctx_album      pmlib_val_year
//       pmlib_ctx_title      pmlib_val_display (the album title)
//     pmlib_ctx_artist
//       pmlib_ctx_contributor  _sdkmgr_val_list_origin_id, _sdkmgr_val_list_artist_type_id
//         pmlib_ctx_contributor (one per member)
//           pmlib_ctx_name     pmlib_val_display (the member's name)
//         pmlib_ctx_name       pmlib_val_display (the credited name)
// Values that are not known (0 or empty) are left out; an empty album or artist leaves out that
// branch. Answers the first failing manager call's code; nothing is left behind then.
pmlib_error_t build_track_mdo(const TrackDescription& track, pmlib_mdo_handle_t* out);

}  // namespace pmtracks

#endif  // PMLIB_TRACKS_TRACK_MDO_H_
