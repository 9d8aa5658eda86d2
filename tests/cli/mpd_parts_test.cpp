// The tool's MPD parts on their own: where MPD is found (options and environment as MPD clients
// read them), lengths of time, the play history, and the URIs MPD knows tracks by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine.h"
#include "mpd_client.h"
#include "mpd_library.h"
#include "play_history.h"

namespace {

namespace fs = std::filesystem;
using pmcli::MpdAddress;
using pmcli::MpdEnvironment;

// Checks the helpers behind the tool's MPD commands without a running server: resolving an
// address, parsing lengths of time, keeping a play history, and matching library tracks with MPD's
// URIs. Most tests walk a table of inputs and trace the current row, so a failure names its case.
// Two of them need real files; they work in temporary directories named after the process id, so
// that parallel runs do not collide, and remove them at the end.
TEST(MpdAddress, ResolvesOptionAndEnvironmentAsMpdClientsDo) {
  const std::string dir =
      (fs::temp_directory_path() / ("mpd-address-" + std::to_string(getpid()))).string();
  fs::create_directories(dir + "/mpd");
  // An empty plain file is enough here: resolving looks for something at the path and does not
  // connect to it.
  std::ofstream(dir + "/mpd/socket") << "";
  struct Case {
    const char* name;
    std::string option;
    MpdEnvironment env;
    std::string host;
    unsigned port;
    std::string password;
  };
  // The environment holds host, port, timeout, the directory searched for mpd/socket, and the full
  // path of the system's socket. An option comes first, then MPD_HOST, the user's socket, the
  // system's socket and localhost. A port set alone selects localhost even where both sockets
  // exist. With the option "h:6602" neither the password nor the port of the environment is used.
  // A leading "@" marks an abstract socket, not an empty password.
  const std::vector<Case> cases = {
      {"nothing set, no socket", "", {{}, {}, {}, {}, dir + "/none"}, "localhost", 6600, ""},
      {"the user's socket", "", {{}, {}, {}, dir, dir + "/none"}, dir + "/mpd/socket", 6600, ""},
      {"the system's socket",
       "",
       {{}, {}, {}, {}, dir + "/mpd/socket"},
       dir + "/mpd/socket",
       6600,
       ""},
      {"MPD_PORT alone", "", {{}, "6601", {}, dir, dir + "/mpd/socket"}, "localhost", 6601, ""},
      {"MPD_HOST", "", {"music.local", {}, {}, {}}, "music.local", 6600, ""},
      {"MPD_HOST with password", "", {"pw@music.local", "7000", {}, {}}, "music.local", 7000, "pw"},
      {"split at the first @, as libmpdclient does", "", {"p@q@h", {}, {}, {}}, "q@h", 6600, "p"},
      {"MPD_HOST socket", "", {"/run/x.sock", "7000", {}, {}}, "/run/x.sock", 6600, ""},
      {"abstract socket", "", {"@mpd", {}, {}, {}}, "@mpd", 6600, ""},
      {"option wins over the environment", "h:6602", {"pw@other", "7000", {}, {}}, "h", 6602, ""},
      {"option with password", "pw@h", {}, "h", 6600, "pw"},
      {"option socket", "/tmp/s", {}, "/tmp/s", 6600, ""},
      {"bracketed IPv6 with port", "[::1]:6603", {}, "::1", 6603, ""},
      {"bare IPv6", "::1", {}, "::1", 6600, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MpdAddress address = pmcli::resolve_mpd_address(c.option, c.env);
    EXPECT_EQ(address.host, c.host);
    // A socket has no port, so the 6600 in the socket rows is filler and is not compared.
    if (!address.is_socket()) {
      EXPECT_EQ(address.port, c.port);
    }
    EXPECT_EQ(address.password, c.password);
    // The displayed address must not reveal the password. Searching for an empty string would
    // succeed at position 0, so a character that no address here contains is searched for instead.
    // A password in the table must not occur in its own host either, or the check would fail
    // wrongly.
    EXPECT_EQ(address.display().find(c.password.empty() ? "\x01" : c.password), std::string::npos)
        << address.display();
  }
  fs::remove_all(dir);

  // The timeout is given in seconds and kept in milliseconds, and it is read from the environment
  // even though the host comes from the option.
  const MpdAddress timed = pmcli::resolve_mpd_address("h", {{}, {}, "3", {}});
  EXPECT_EQ(timed.timeout_ms, 3000u);
  // The brackets return on display, since otherwise the port could not be told from the IPv6
  // address.
  EXPECT_EQ(pmcli::resolve_mpd_address("[::1]:6603", {}).display(), "[::1]:6603");

  struct Bad {
    std::string option;
    MpdEnvironment env;
  };
  // Refused are ports outside 1 to 65535 or not numeric, a password without a host, an unclosed
  // bracket, and a timeout that is zero or no number.
  for (const Bad& bad : {Bad{"h:0", {}}, Bad{"h:65536", {}}, Bad{"h:x", {}}, Bad{"pw@", {}},
                         Bad{"[::1", {}}, Bad{"", {"h", "port", {}, {}}},
                         Bad{"h", {{}, {}, "0", {}}}, Bad{"h", {{}, {}, "soon", {}}}}) {
    SCOPED_TRACE(bad.option);
    try {
      pmcli::resolve_mpd_address(bad.option, bad.env);
      // Reached when nothing was thrown, which would otherwise let the row pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const pmcli::Failure& failure) {
      EXPECT_EQ(failure.exit_code(), pmcli::kExitUsage);
    }
  }
}

TEST(PlayHistory, LengthsOfTime) {
  struct Case {
    const char* text;
    int64_t seconds;  // -1: refused
  };
  // Parts add up: 1h30m is 3600 + 1800 = 5400. A number needs a unit and a unit needs a number;
  // signs, spaces and a total of zero are refused. 99999999999d would be about 8.6e15 seconds,
  // which int64_t could hold, so the accepted range ends below that of the type.
  for (const Case& c : {Case{"24h", 86400}, Case{"90m", 5400}, Case{"45s", 45}, Case{"2d", 172800},
                        Case{"1w", 604800}, Case{"1h30m", 5400}, Case{"", -1}, Case{"24", -1},
                        Case{"h", -1}, Case{"0h", -1}, Case{"1y", -1}, Case{"-1h", -1},
                        Case{"1h 30m", -1}, Case{"99999999999d", -1}}) {
    SCOPED_TRACE(c.text);
    const std::optional<int64_t> parsed = pmcli::parse_duration_seconds(c.text);
    EXPECT_EQ(parsed.value_or(-1), c.seconds);
  }
}

TEST(PlayHistory, RecordsReadsAndSkipsALineCutShort) {
  const std::string store =
      (fs::temp_directory_path() / ("history-" + std::to_string(getpid()))).string();
  // Leftovers of an earlier run with the same process id would add to the history. The next line
  // also relies on the absence: a store that does not exist reads as an empty history.
  fs::remove_all(store);
  EXPECT_TRUE(pmcli::read_history(store).empty());
  pmcli::record_played(store, {1000, "a.flac"});
  // The quotes in this name check that a URI is escaped when written and restored when read.
  pmcli::record_played(store, {2000, "dir/b \"q\".flac"});
  // A crash in the middle of a write leaves a partial last line.
  std::ofstream(pmcli::history_path(store), std::ios::app) << "{\"time\":\"1970-01-01T00:5";
  // The partial line has no newline, so this record is appended to it and the two form one
  // unreadable line. That is why three recorded songs give two on reading.
  pmcli::record_played(store, {3000, "c.flac"});

  const std::vector<pmcli::PlayedSong> history = pmcli::read_history(store);
  ASSERT_EQ(history.size(), 2u) << "the cut line swallows the one after it, no more";
  EXPECT_EQ(history[0].uri, "a.flac");
  EXPECT_EQ(history[0].time, 1000);
  EXPECT_EQ(history[1].uri, "dir/b \"q\".flac");
  // The song played at 1000 lies before the limit of 1500 and drops out; the one at 2000 stays.
  EXPECT_EQ(pmcli::played_since(history, 1500), std::set<std::string>{"dir/b \"q\".flac"});
  fs::remove_all(store);
}

TEST(PlayHistory, ItemsMatchTheirUriByIdentOrPath) {
  const std::set<std::string> uris = {"rock/a.flac"};
  struct Case {
    const char* ident;
    const char* path;
    bool played;
  };
  // A path matches when it equals the URI or ends in it right after a "/".
  // "/music/hardrock/a.flac" also ends in the letters "rock/a.flac", but in the middle of a
  // directory name, so it must not count as played.
  for (const Case& c :
       {Case{"rock/a.flac", "", true}, Case{"t1", "rock/a.flac", true},
        Case{"t1", "/music/rock/a.flac", true}, Case{"t1", "/music/hardrock/a.flac", false},
        Case{"t1", "/music/rock/a.flac.bak", false}, Case{"t1", "", false}}) {
    SCOPED_TRACE(std::string(c.ident) + " " + c.path);
    EXPECT_EQ(pmcli::names_played(uris, c.ident, c.path), c.played);
  }
}

TEST(MpdLibrary, UrisForPathsAndTracksForSongs) {
  struct Case {
    const char* path;
    const char* music;
    const char* uri;
  };
  for (const Case& c :
       {Case{"rock/a.flac", "/m", "rock/a.flac"}, Case{"/m/rock/a.flac", "/m", "rock/a.flac"},
        Case{"/m/rock/a.flac", "/m/", "rock/a.flac"}, Case{"/mx/a.flac", "/m", "file:///mx/a.flac"},
        Case{"/m/a.flac", "", "file:///m/a.flac"}, Case{"", "/m", ""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pmcli::mpd_uri_for(c.path, c.music), c.uri);
  }

  pmcli::MpdSong song;
  song.uri = "x/y.flac";
  // One Genre value may hold several genres, and "(17)" adds no further entry to the two from
  // "Rock; Pop". The track number is the part before the slash, and the year the start of the
  // date.
  song.tags = {{"Title", {"T"}},
               {"Artist", {"A feat. B"}},
               {"Genre", {"Rock; Pop", "(17)"}},
               {"Date", {"2019-05-01"}},
               {"Track", {"3/12"}}};
  song.duration_ms = 61500;
  const pmcli::LibraryTrack track = pmcli::library_track_of(song, 4);
  EXPECT_EQ(track.ident, "x/y.flac");
  EXPECT_EQ(track.path, "x/y.flac");
  EXPECT_EQ(track.line, 4u);
  EXPECT_EQ(track.artist, "A feat. B");
  EXPECT_EQ(track.artists, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(track.genre, (std::vector<std::string>{"Rock", "Pop"}));
  // Rock and Pop are genres side by side here, not a top genre with a finer one below it.
  EXPECT_FALSE(track.genre_is_path);
  EXPECT_EQ(track.year, 2019u);
  EXPECT_EQ(track.track_number, 3u);
  EXPECT_EQ(track.duration_ms, 61500u);

  pmcli::MpdSong bare;
  bare.uri = "z.flac";
  // With Artist and Date missing, AlbumArtist and OriginalDate take their places.
  bare.tags = {{"AlbumArtist", {"Band"}}, {"OriginalDate", {"1977"}}};
  const pmcli::LibraryTrack fallback = pmcli::library_track_of(bare, 1);
  EXPECT_EQ(fallback.artist, "Band");
  EXPECT_EQ(fallback.year, 1977u);
}

}  // namespace
