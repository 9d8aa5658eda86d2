// Reading a music library file: JSON Lines (one object a line) or CSV (a header line naming the
// fields, then one track a line), with the human fields of a track as texts.
#ifndef PMLIB_CLI_LIBRARY_READER_H_
#define PMLIB_CLI_LIBRARY_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "audio_mood.h"

namespace pmcli {

// One track as the library file gives it. List fields hold what the file wrote: a display name
// of the list data or an id, resolved later against the manager's lists.
struct LibraryTrack {
  size_t line = 0;  // where the track stands in the file (from 1)
  std::string ident;
  std::string title;
  std::string artist;                // the credited name
  std::vector<std::string> artists;  // the contributors of a collaboration, in credit order
  std::string album;
  // From the broadest to the finest ("Electronic", "Ambient"); for a music file's tags, the
  // genres it names, the first the main one.
  std::vector<std::string> genre;
  bool genre_is_path = true;  // false: the genres of a music file, not levels of one genre
  uint32_t year = 0;          // 0: not given
  std::string origin;
  std::string artist_type;
  std::string mood;
  std::string mood_profile;  // pairs "mood:weight" joined by ","; a mood may be a name or an id
  std::string tempo;         // beats per minute, or a name of the tempo list
  AudioFeatures features;    // valence, energy, ...: a mood profile when none is given
  std::string path;
  uint32_t duration_ms = 0;  // 0: not known
  uint32_t track_number = 0;
  uint32_t disc_number = 0;
  std::string musicbrainz_recording;  // the MusicBrainz recording id, when the tags give it
  uint32_t play_count = 0;            // as a player or beets counted it; 0: not known
  std::string rating;                 // as the library writes it ("4", "0.8"); empty: none
};

enum class LibraryFormat { kAuto, kJsonLines, kCsv };

// Receives what is wrong with a line (the line from 1; 0 for the file as a whole).
using LineReporter = std::function<void(size_t line, const std::string& message)>;

// A library text that cannot be used at all: what it says could be anything (a quote never
// closed takes the rest of a CSV file into one field), so no track of it is to be kept.
class LibraryError : public std::runtime_error {
 public:
  LibraryError(size_t line, const std::string& message)
      : std::runtime_error(message), line_(line) {}
  size_t line() const { return line_; }

 private:
  size_t line_;
};

// Reads a whole library text. Lines that cannot be read (malformed JSON or CSV, no ident, an
// ident seen before) are reported and skipped; a field that cannot be read (a year that is no
// number, a field of the wrong JSON type) is reported and left out, and the track is kept.
// Fields the tool does not know are reported once each. kAuto reads JSON Lines when the first
// character that is not blank is "{", else CSV. Throws a LibraryError for a text that cannot be
// used at all.
std::vector<LibraryTrack> read_library(std::string_view text, LibraryFormat format,
                                       const LineReporter& report);

// The format a file name suggests: ".csv" CSV, ".jsonl", ".ndjson" and ".json" JSON Lines,
// anything else kAuto.
LibraryFormat format_for_path(std::string_view path);

}  // namespace pmcli

#endif  // PMLIB_CLI_LIBRARY_READER_H_
