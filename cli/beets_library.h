// Reading a beets library: its SQLite database, opened read-only, into the tool's library tracks.
#ifndef PMLIB_CLI_BEETS_LIBRARY_H_
#define PMLIB_CLI_BEETS_LIBRARY_H_

#include <string>
#include <vector>

#include "library_reader.h"

namespace pmcli {

// Where beets keeps its library when its configuration names no other: library.db in $BEETSDIR,
// else in $XDG_CONFIG_HOME/beets, else in ~/.config/beets.
std::string default_beets_library();

// Every item of the library: title, artist, album, album artist, genres, year (the original
// year when there is no other), tempo, length, path (also the ident, so that the same file has
// the same ident here as in a scan), the MusicBrainz recording id, and the flexible attributes
// mood, play_count and rating when an item has them. `line` numbers the items in reports.
// A file that is no beets library, or cannot be read, is a Failure (exit status 1).
std::vector<LibraryTrack> read_beets_library(const std::string& path, const LineReporter& report);

}  // namespace pmcli

#endif  // PMLIB_CLI_BEETS_LIBRARY_H_
