// Shaping a ranked playlist.
#include "playlist_shaping.h"

#include <algorithm>
#include <set>
#include <utility>

#include "text_util.h"

namespace pmcli {
namespace {

// The song a track is, for the repeat check: lower-case artist and title. A track without a
// title is only ever the same as itself.
std::pair<std::string, std::string> song_of(const PlaylistEntry& entry) {
  // The pair serves as the key of the set in shape_playlist(). It follows the same rule as
  // same_song(), so the two should change together.
  return {lower_ascii(trim(entry.shown.artist)), lower_ascii(trim(entry.shown.title))};
}

}  // namespace

std::optional<SortKey> parse_sort(const std::string& text) {
  SortKey key;
  std::string name = text;
  // Only one "-" is taken off: "year-" is year descending, while "year--" and "-" alone match no
  // field and give nothing.
  if (!name.empty() && name.back() == '-') {
    key.descending = true;
    name.pop_back();
  }
  name = lower_ascii(name);
  if (name == "year") {
    key.field = SortField::kYear;
  } else if (name == "tempo") {
    key.field = SortField::kTempo;
  } else if (name == "artist") {
    key.field = SortField::kArtist;
  } else if (name == "duration") {
    key.field = SortField::kDuration;
  } else {
    return std::nullopt;
  }
  return key;
}

bool same_song(const TrackDisplay& a, const TrackDisplay& b) {
  // Testing one title for being empty is enough, as the titles must also be equal. Two tracks with
  // the same title and no artist do count as the same song.
  return !trim(a.title).empty() && lower_ascii(trim(a.artist)) == lower_ascii(trim(b.artist)) &&
         lower_ascii(trim(a.title)) == lower_ascii(trim(b.title));
}

std::vector<PlaylistEntry> shape_playlist(std::vector<PlaylistEntry> entries,
                                          const ShapeOptions& options, ShapeReport* report) {
  std::vector<PlaylistEntry> kept;
  std::set<std::pair<std::string, std::string>> songs;
  uint64_t total_ms = 0;
  for (PlaylistEntry& entry : entries) {
    // The order of the tests matters: a track without a title never reaches insert(), so such
    // tracks are not taken for repeats of each other. insert() reports false for a key already
    // there, so the best ranked copy is the one that stays.
    if (!options.allow_duplicates && !trim(entry.shown.title).empty() &&
        !songs.insert(song_of(entry)).second) {
      ++report->duplicates;
      continue;
    }
    if (options.max_seconds) {
      if (entry.shown.duration_ms == 0) {
        ++report->unknown_length;
        continue;
      }
      // The limit is widened to 64 bits before the multiplication, as 5,000,000 seconds in
      // milliseconds no longer fits 32. A total equal to the limit is allowed: with 600 seconds,
      // 400000 + 200000 ms is kept.
      if (total_ms + entry.shown.duration_ms > uint64_t{*options.max_seconds} * 1000) {
        // The ranked order stays: the playlist ends here rather than take a later, shorter track.
        ++report->over_limit;
        break;
      }
      total_ms += entry.shown.duration_ms;
    }
    kept.push_back(std::move(entry));
  }
  if (options.sort) {
    const SortKey key = *options.sort;
    auto has_value = [key](const PlaylistEntry& e) {
      switch (key.field) {
        case SortField::kYear:
          return e.shown.year != 0;
        case SortField::kTempo:
          return e.shown.tempo != 0;
        case SortField::kArtist:
          return !e.shown.artist.empty();
        case SortField::kDuration:
          return e.shown.duration_ms != 0;
      }
      return false;
    };
    auto less = [key](const PlaylistEntry& a, const PlaylistEntry& b) {
      switch (key.field) {
        case SortField::kYear:
          return a.shown.year < b.shown.year;
        case SortField::kTempo:
          return a.shown.tempo < b.shown.tempo;
        case SortField::kArtist:
          return lower_ascii(a.shown.artist) < lower_ascii(b.shown.artist);
        case SortField::kDuration:
          return a.shown.duration_ms < b.shown.duration_ms;
      }
      return false;
    };
    // Sorting comes after the cut, so the key changes the order of the tracks but not which ones
    // are chosen. Tracks with equal keys keep their ranked order.
    std::stable_sort(kept.begin(), kept.end(), [&](const PlaylistEntry& a, const PlaylistEntry& b) {
      const bool a_has = has_value(a);
      const bool b_has = has_value(b);
      if (a_has != b_has) return a_has;  // tracks without a value go last either way
      if (!a_has) return false;
      // Descending swaps the arguments instead of negating the result: equal tracks must compare
      // false both ways, or the ordering would be invalid. Years 1999, 0, 2005 come out as 2005,
      // 1999, 0.
      return key.descending ? less(b, a) : less(a, b);
    });
  }
  return kept;
}

}  // namespace pmcli
