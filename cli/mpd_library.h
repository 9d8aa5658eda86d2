// MPD's songs as the tool's library tracks, and the way back: the URI MPD knows a collection's
// track by.
#ifndef PMLIB_CLI_MPD_LIBRARY_H_
#define PMLIB_CLI_MPD_LIBRARY_H_

#include <cstddef>
#include <string>

#include "library_reader.h"
#include "mpd_client.h"

namespace pmcli {

// A song of MPD's database as a library track: its URI is both its ident and its path; title,
// artists (every Artist value: a collaboration), album, genres, the year of its date (or its
// original date) and, when tagged, its MusicBrainz ids. `line` numbers the track in reports.
LibraryTrack library_track_of(const MpdSong& song, size_t line);

// The URI MPD gives a track of a collection: the path itself for a song MPD listed (a relative
// URI); for an absolute path under the server's music directory, the part after it; else the
// path as a "file://" URI, which MPD takes from a local client. Empty: no path.
std::string mpd_uri_for(const std::string& path, const std::string& music_directory);

}  // namespace pmcli

#endif  // PMLIB_CLI_MPD_LIBRARY_H_
