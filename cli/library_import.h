// Turning a library read from a file into a collection: list names resolved to ids, one data
// object tree per track added to the collection, and the tracks' display fields kept by ident.
#ifndef PMLIB_CLI_LIBRARY_IMPORT_H_
#define PMLIB_CLI_LIBRARY_IMPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "library_reader.h"
#include "list_names.h"
#include "pmlib/playlist.h"
#include "tag_reader.h"
#include "track_mdo.h"

namespace pmcli {

// What the tool shows of a track. Fields not known are empty (0 for numbers).
struct TrackDisplay {
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;  // display name of the genre list
  uint32_t year = 0;
  uint32_t tempo = 0;
  std::string path;
  uint32_t duration_ms = 0;
  uint32_t play_count = 0;  // 0: not known
  std::string rating;       // as the library wrote it; empty: none
  FileStamp stamp;          // of a scanned file: what tells a later scan that it changed
};

// Display fields by ident.
using Catalogue = std::unordered_map<std::string, TrackDisplay>;

// A library track with its list names resolved: the description the data object is built from
// (tracks/track_mdo.h), plus the display fields.
struct ResolvedTrack {
  pmtracks::TrackDescription description;
  TrackDisplay display;
  // The finest genre level the track gives was found (not only a broader one).
  bool finest_genre = false;
  // The finest level given lies under another top genre than the broad one given ("Hip Hop >
  // Trap" with Trap under Electronic): the broad genre's branch was kept.
  bool genre_conflict = false;
};

// Resolves the list fields of tracks. A name or id that no list element has is reported once
// (with the line of its first use) and left out of the track.
class TrackResolver {
 public:
  TrackResolver(ListResolver& lists, const LineReporter& report) : lists_(lists), report_(report) {}

  ResolvedTrack resolve(const LibraryTrack& track);

  // How many distinct names or ids were unknown.
  size_t unknown_count() const { return unknown_.size(); }

 private:
  uint32_t resolve_list(ListKind kind, const std::string& text, size_t line);
  void resolve_genre(const LibraryTrack& track, ResolvedTrack* out);
  std::string resolve_profile(const std::string& profile, size_t line);

  ListResolver& lists_;
  const LineReporter& report_;
  std::map<std::pair<ListKind, std::string>, bool> unknown_;
};

struct ImportSummary {
  size_t added = 0;
  size_t failed = 0;  // tracks the collection refused
  size_t with_genre = 0;
  size_t with_finest_genre = 0;  // of those, the finest level the library gives
  size_t genre_conflicts = 0;    // finest level under another top genre: broad one kept
  size_t with_year = 0;
  size_t with_origin = 0;
  size_t with_artist_type = 0;
  size_t with_mood = 0;
  size_t with_tempo = 0;
  size_t unknown_names = 0;
};

// Adds every track to the collection as its data object and fills `catalogue` (may be null).
// A track the collection refuses is reported with its line. With `progress`, a progress bar is
// drawn on standard error while the tracks are added.
ImportSummary import_tracks(pmlib_playlist_collection_handle_t collection,
                            const std::vector<LibraryTrack>& tracks, ListResolver& lists,
                            const LineReporter& report, Catalogue* catalogue, bool progress);

}  // namespace pmcli

#endif  // PMLIB_CLI_LIBRARY_IMPORT_H_
