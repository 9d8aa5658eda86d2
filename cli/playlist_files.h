// Playlists as files players read: extended M3U (".m3u", ".m3u8") and XSPF 1.0 (".xspf"), with
// track locations relative to the playlist file's folder unless absolute ones are asked for.
#ifndef PMLIB_CLI_PLAYLIST_FILES_H_
#define PMLIB_CLI_PLAYLIST_FILES_H_

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "output.h"

namespace pmcli {

enum class PlaylistFileKind { kM3u, kXspf, kJson };

// The kind a file name's extension names (".m3u", ".m3u8", ".xspf", ".json"); nothing for others.
std::optional<PlaylistFileKind> playlist_file_kind(const std::filesystem::path& path);

// Where a track is, as a playlist in `folder` names it: a URL as it stands; an absolute path
// relative to the folder (or as it stands with `absolute`); a track without a path by its ident.
std::string track_location(const PlaylistEntry& entry, const std::filesystem::path& folder,
                           bool absolute);

// The text of an extended M3U playlist: "#EXTINF:seconds,artist - title" (-1 seconds when the
// length is not known) and the location of each track.
std::string m3u_text(const std::vector<PlaylistEntry>& entries, const std::filesystem::path& folder,
                     bool absolute);

// The text of an XSPF 1.0 playlist: location (a URI reference), title, creator, album and
// duration (milliseconds) of each track.
std::string xspf_text(const std::vector<PlaylistEntry>& entries,
                      const std::filesystem::path& folder, bool absolute);

// Writes the playlist to `path` in the kind its extension names, replacing the file in one step.
// Throws a Failure (exit status 2 for an extension of no kind, 1 when writing fails).
void write_playlist_file(const std::filesystem::path& path,
                         const std::vector<PlaylistEntry>& entries, bool absolute);

}  // namespace pmcli

#endif  // PMLIB_CLI_PLAYLIST_FILES_H_
