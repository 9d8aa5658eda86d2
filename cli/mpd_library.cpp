// MPD songs into library tracks.
#include "mpd_library.h"

#include "track_values.h"

namespace pmcli {

// Fills a library track from a song's tags, with absent tags coming out as empty strings or lists.
// The second function goes the other way, from a track's path to the URI a server knows it by.
// Neither keeps state or talks to a server.
LibraryTrack library_track_of(const MpdSong& song, size_t line) {
  LibraryTrack track;
  track.line = line;
  track.ident = song.uri;
  track.path = song.uri;
  track.title = song.first("Title");
  auto values = [&song](const char* tag) {
    auto found = song.tags.find(tag);
    return found == song.tags.end() ? std::vector<std::string>() : found->second;
  };
  // MPD 0.23 has no tag for the contributors of a credit; a "feat." credit still gives them.
  set_track_artists(values("Artist"), {}, song.first("AlbumArtist"), &track);
  track.album = song.first("Album");
  track.genre = genre_names(values("Genre"));
  track.genre_is_path = false;
  std::string date = song.first("Date");
  // OriginalDate stands in only when Date is empty, not when Date holds text that gives no year.
  if (date.empty()) date = song.first("OriginalDate");
  if (std::optional<uint32_t> year = year_of(date)) track.year = *year;
  track.duration_ms = song.duration_ms;
  track.track_number = leading_number(song.first("Track"));
  track.disc_number = leading_number(song.first("Disc"));
  track.musicbrainz_recording = song.first("MUSICBRAINZ_TRACKID");
  return track;
}

std::string mpd_uri_for(const std::string& path, const std::string& music_directory) {
  if (path.empty() || path[0] != '/') return path;
  if (!music_directory.empty()) {
    std::string root = music_directory;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // With root "/music", "/music/jazz/a.mp3" gives "jazz/a.mp3", while "/music2/a.mp3" has '2'
    // where the slash must be and falls through to the file URI.
    if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/') {
      return path.substr(root.size() + 1);
    }
  }
  return "file://" + path;
}

}  // namespace pmcli
