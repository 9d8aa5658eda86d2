// Resolving library tracks and adding them to a collection.
#include "library_import.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine.h"
#include "progress_bar.h"
#include "text_util.h"
#include "track_values.h"

namespace pmcli {

uint32_t TrackResolver::resolve_list(ListKind kind, const std::string& text, size_t line) {
  if (text.empty()) return 0;
  uint32_t id = lists_.resolve(kind, text);
  if (id == 0) {
    auto key = std::make_pair(kind, lower_ascii(text));
    if (unknown_.emplace(key, true).second) {
      uint32_t number = 0;
      const bool is_id = parse_decimal(text, &number);
      report_(line, std::string("unknown ") + list_info(kind).singular + (is_id ? " id " : " '") +
                        text + (is_id ? "" : "'") + " left out (reported once)");
    }
  }
  return id;
}

std::string TrackResolver::resolve_profile(const std::string& profile, size_t line) {
  // Pairs "mood:weight" joined by ","; the mood may be a name, which the module cannot read, so
  // every mood is written back as its id.
  std::string resolved;
  size_t start = 0;
  while (start <= profile.size()) {
    size_t end = profile.find(',', start);
    if (end == std::string::npos) end = profile.size();
    const std::string pair = trim(std::string_view(profile).substr(start, end - start));
    start = end + 1;
    if (pair.empty()) continue;
    const size_t colon = pair.rfind(':');
    uint32_t weight = 0;
    if (colon == std::string::npos || !parse_decimal(trim(pair.substr(colon + 1)), &weight)) {
      report_(line, "bad field 'mood_profile': '" + pair + "' is no pair mood:weight");
      return {};
    }
    const uint32_t id = resolve_list(ListKind::kMood, trim(pair.substr(0, colon)), line);
    if (id == 0) continue;
    if (!resolved.empty()) resolved.push_back(',');
    resolved += std::to_string(id) + ":" + std::to_string(weight);
  }
  return resolved;
}

void TrackResolver::resolve_genre(const LibraryTrack& track, ResolvedTrack* out) {
  // Levels of one genre: each finer level known replaces the broader one, unless it lies under
  // another top genre (then the name is taken for a tag of another kind, and the broad genre's
  // branch kept). Genres of a music file: the first known is the main one; a later one replaces
  // it only when it is finer within it.
  const ListTree& tree = lists_.genre_tree();
  auto top_of = [&tree](uint32_t id) {
    std::vector<uint32_t> path = tree.path_to(id);
    return path.empty() ? id : path.front();
  };
  auto is_under = [&tree](uint32_t id, uint32_t ancestor) {
    std::vector<uint32_t> path = tree.path_to(id);
    return std::find(path.begin(), path.end(), ancestor) != path.end() && id != ancestor;
  };
  uint32_t chosen = 0;
  for (size_t i = 0; i < track.genre.size(); ++i) {
    const uint32_t id = resolve_list(ListKind::kGenre, track.genre[i], track.line);
    const bool last = i + 1 == track.genre.size();
    if (id == 0) continue;
    if (chosen == 0) {
      chosen = id;
    } else if (is_under(id, chosen) || (track.genre_is_path && top_of(id) == top_of(chosen))) {
      chosen = id;
    } else {
      if (track.genre_is_path && last) out->genre_conflict = true;
      continue;
    }
    if (last) out->finest_genre = true;
  }
  if (!track.genre_is_path) out->finest_genre = chosen != 0;
  out->description.genre_id = chosen;
}

ResolvedTrack TrackResolver::resolve(const LibraryTrack& track) {
  ResolvedTrack out;
  pmtracks::TrackDescription& d = out.description;
  d.ident = track.ident;
  d.title = track.title;
  d.album = track.album;
  d.year = track.year;
  if (track.artists.size() > 1) d.members = track.artists;
  d.artist = track.artist;
  if (d.artist.empty()) {
    // A collaboration given only by its contributors is credited to all of them.
    for (const std::string& name : track.artists) {
      if (!d.artist.empty()) d.artist += " & ";
      d.artist += name;
    }
  }

  resolve_genre(track, &out);
  d.origin_id = resolve_list(ListKind::kOrigin, track.origin, track.line);
  d.artist_type_id = resolve_list(ListKind::kArtistType, track.artist_type, track.line);
  // Audio features stand in for a mood and a profile the track does not name itself, so that
  // more like this can tell two "happy" tracks apart.
  const std::string mood = track.mood.empty() ? nearest_mood_of(track.features) : track.mood;
  const std::string profile =
      track.mood_profile.empty() ? mood_profile_of(track.features) : track.mood_profile;
  d.mood_id = resolve_list(ListKind::kMood, mood, track.line);
  if (!profile.empty()) d.mood_profile = resolve_profile(profile, track.line);
  if (!track.tempo.empty()) {
    // A number is a tempo in beats per minute (a decimal rounded, 0 none), whether or not the
    // list has an element for it; a name is looked up in the tempo list.
    const std::string tempo = trim(track.tempo);
    const bool numeric = tempo.find_first_not_of("0123456789.,-+") == std::string::npos;
    d.tempo = numeric ? tempo_of(tempo).value_or(0)
                      : resolve_list(ListKind::kTempo, track.tempo, track.line);
  }

  TrackDisplay& show = out.display;
  show.title = track.title;
  show.artist = d.artist;
  show.album = track.album;
  show.genre = d.genre_id != 0 ? lists_.display(ListKind::kGenre, d.genre_id) : std::string();
  show.year = track.year;
  show.tempo = d.tempo;
  show.path = track.path;
  show.duration_ms = track.duration_ms;
  show.play_count = track.play_count;
  show.rating = track.rating;
  return out;
}

ImportSummary import_tracks(pmlib_playlist_collection_handle_t collection,
                            const std::vector<LibraryTrack>& tracks, ListResolver& lists,
                            const LineReporter& report, Catalogue* catalogue, bool progress) {
  ImportSummary summary;
  TrackResolver resolver(lists, report);
  ProgressBar bar("adding tracks", "tracks", tracks.size(), progress);
  size_t done = 0;
  for (const LibraryTrack& track : tracks) {
    ResolvedTrack resolved = resolver.resolve(track);
    const pmtracks::TrackDescription& d = resolved.description;
    MdoRef mdo;
    pmlib_error_t code = pmtracks::build_track_mdo(d, mdo.out());
    if (code == 0) code = pmlib_playlist_collection_add_mdo(collection, d.ident.c_str(), mdo.get());
    if (code != 0) {
      report(track.line, "track '" + d.ident + "' not added: " + describe_error(code));
      ++summary.failed;
    } else {
      ++summary.added;
      summary.with_genre += d.genre_id != 0;
      summary.with_finest_genre += resolved.finest_genre;
      summary.genre_conflicts += resolved.genre_conflict;
      summary.with_year += d.year != 0;
      summary.with_origin += d.origin_id != 0;
      summary.with_artist_type += d.artist_type_id != 0;
      summary.with_mood += d.mood_id != 0 || !d.mood_profile.empty();
      summary.with_tempo += d.tempo != 0;
      if (catalogue != nullptr) catalogue->insert_or_assign(d.ident, std::move(resolved.display));
    }
    bar.update(++done);
  }
  summary.unknown_names = resolver.unknown_count();
  return summary;
}

}  // namespace pmcli
