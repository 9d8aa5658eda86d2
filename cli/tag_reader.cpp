// Music files read through TagLib.
#include "tag_reader.h"

#include <sys/stat.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "text_util.h"
#include "track_values.h"

namespace pmcli {
namespace {

// Builds a library track from one audio file through TagLib's property map, in which a field name
// leads to a list of strings. The extension test looks at the path alone and the stamp asks the
// file system, so neither parses the audio. read_music_file sets the path and length first, then
// the tags, and settles the outcome from whether a title or artist was found and whether the audio
// has a length.
constexpr std::array<std::string_view, 16> kMusicExtensions = {
    ".mp3", ".flac", ".ogg", ".oga",  ".opus", ".m4a", ".mp4", ".m4b",
    ".aac", ".wav",  ".aif", ".aiff", ".wma",  ".ape", ".wv",  ".mpc"};

std::string text_of(const TagLib::String& text) { return trim(text.to8Bit(true)); }

// Values that are blank after trimming are dropped, so {" ", "Rock"} gives {"Rock"} and first()
// answers the first usable value instead of an empty one.
std::vector<std::string> values(const TagLib::PropertyMap& tags, const char* key) {
  std::vector<std::string> out;
  auto found = tags.find(key);
  if (found == tags.end()) return out;
  for (const TagLib::String& value : found->second) {
    std::string text = text_of(value);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::string first(const TagLib::PropertyMap& tags, const char* key) {
  std::vector<std::string> all = values(tags, key);
  return all.empty() ? std::string() : all.front();
}

}  // namespace

bool is_music_file(const std::filesystem::path& path) {
  // Only the last extension counts: "a.b.MP3" gives ".mp3", while a file named just ".mp3" has
  // none and is refused.
  const std::string extension = lower_ascii(path.extension().string());
  for (std::string_view known : kMusicExtensions) {
    if (extension == known) return true;
  }
  return false;
}

bool file_stamp(const std::filesystem::path& path, FileStamp* out) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  out->size = static_cast<uint64_t>(info.st_size);
  // Seconds are widened to 64 bits before the multiplication; 5 s and 7 ns give 5000000007.
  out->mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

ScannedFile read_music_file(const std::filesystem::path& path) {
  ScannedFile scanned;
  LibraryTrack& track = scanned.track;
  track.ident = path.string();
  track.path = path.string();

  TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
  if (file.isNull() || file.file() == nullptr || !file.file()->isValid()) {
    // The outcome keeps its initial kUnreadable, and the ident and path are already set for the
    // caller.
    scanned.problem = "not a music file TagLib can read";
    return scanned;
  }
  if (file.audioProperties() != nullptr) {
    const int length = file.audioProperties()->lengthInMilliseconds();
    track.duration_ms = length > 0 ? static_cast<uint32_t>(length) : 0;
  }
  const TagLib::PropertyMap tags = file.file()->properties();
  track.title = first(tags, "TITLE");
  set_track_artists(values(tags, "ARTIST"), values(tags, "ARTISTS"), first(tags, "ALBUMARTIST"),
                    &track);
  track.album = first(tags, "ALBUM");
  track.genre = genre_names(values(tags, "GENRE"));
  std::string date = first(tags, "DATE");
  // The original date steps in only for an empty DATE, not for one that yields no year.
  if (date.empty()) date = first(tags, "ORIGINALDATE");
  if (std::optional<uint32_t> year = year_of(date)) track.year = *year;
  if (std::optional<uint32_t> tempo = tempo_of(first(tags, "BPM"))) {
    track.tempo = std::to_string(*tempo);
  }
  track.track_number = leading_number(first(tags, "TRACKNUMBER"));
  track.disc_number = leading_number(first(tags, "DISCNUMBER"));
  track.musicbrainz_recording = first(tags, "MUSICBRAINZ_TRACKID");

  if (track.title.empty() && track.artist.empty() && track.artists.empty()) {
    // TagLib takes almost any bytes for MPEG audio; without tags and without any length of
    // audio, the file is no music.
    if (track.duration_ms == 0) {
      // Returns with the outcome still kUnreadable.
      scanned.problem = "no tags and no audio";
      return scanned;
    }
    scanned.outcome = ScannedFile::Outcome::kUntagged;
    track.title = path.stem().string();
  } else {
    scanned.outcome = ScannedFile::Outcome::kTagged;
    // A file with only an artist counts as tagged but borrows its title from the name: "01
    // Intro.flac" gives "01 Intro".
    if (track.title.empty()) track.title = path.stem().string();
  }
  return scanned;
}

}  // namespace pmcli
