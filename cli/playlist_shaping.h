// What the tool does to a ranked playlist before writing it, so that it is one a listener keeps:
// each song once, no longer than asked, in the order asked.
#ifndef PMLIB_CLI_PLAYLIST_SHAPING_H_
#define PMLIB_CLI_PLAYLIST_SHAPING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output.h"

namespace pmcli {

enum class SortField { kYear, kTempo, kArtist, kDuration };

struct SortKey {
  SortField field = SortField::kYear;
  bool descending = false;
};

// "year", "tempo", "artist" or "duration", each with "-" after it for the reverse order.
std::optional<SortKey> parse_sort(const std::string& text);

struct ShapeOptions {
  bool allow_duplicates = false;
  std::optional<uint32_t> max_seconds;
  std::optional<SortKey> sort;
};

struct ShapeReport {
  size_t duplicates = 0;      // songs left out as repeats of one already in the playlist
  size_t unknown_length = 0;  // left out under max_seconds: their length is not known
  size_t over_limit = 0;      // left out under max_seconds: the total would have passed it
};

// The same song: the same artist and title, ignoring letter case.
bool same_song(const TrackDisplay& a, const TrackDisplay& b);

// In this order: repeats of a song left out (unless allowed); under max_seconds the ranked
// order kept and the playlist ended before the track that would make the total pass the limit
// (tracks of unknown length are left out, the limit could not be kept with them); then sorted
// stably by the key, tracks without a value for it last. Ranks are left as they were.
std::vector<PlaylistEntry> shape_playlist(std::vector<PlaylistEntry> entries,
                                          const ShapeOptions& options, ShapeReport* report);

}  // namespace pmcli

#endif  // PMLIB_CLI_PLAYLIST_SHAPING_H_
