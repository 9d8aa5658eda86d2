// The tool's history of what MPD played: one line per song started, with the time, kept beside
// the store in "pmplaylist-history.jsonl". `mpd follow` writes it; the commands that make
// playlists read it to leave out what was played lately.
#ifndef PMLIB_CLI_PLAY_HISTORY_H_
#define PMLIB_CLI_PLAY_HISTORY_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pmcli {

// A length of time such as "24h", "90m", "2d", "1w", "45s" or "1h30m": whole numbers, each with
// its unit. Nothing for anything else, for no time at all, and for more than ten years.
std::optional<int64_t> parse_duration_seconds(std::string_view text);

struct PlayedSong {
  time_t time = 0;  // when it started, seconds since the epoch
  std::string uri;  // the song's URI on the server
};

std::string history_path(const std::string& store_dir);

// Appends one song to the history in one write, so that a reader never sees half a line and two
// writers never mix theirs. Throws a Failure (exit status 1) when it cannot.
void record_played(const std::string& store_dir, const PlayedSong& played);

// The songs of the history, oldest first; lines that cannot be read (a line cut short by a
// crash) are skipped. No history: none.
std::vector<PlayedSong> read_history(const std::string& store_dir);

// The URIs of the songs played at `since` or later.
std::set<std::string> played_since(const std::vector<PlayedSong>& history, time_t since);

// Whether an item, by its ident or its path, is one of these URIs. A path matches a URI when it
// is the URI or ends with "/" and the URI (an absolute path under the server's music folder).
bool names_played(const std::set<std::string>& uris, std::string_view ident, std::string_view path);

}  // namespace pmcli

#endif  // PMLIB_CLI_PLAY_HISTORY_H_
