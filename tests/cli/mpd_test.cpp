// pmplaylist against a real MPD started by the test: MPD's database imported and kept in step,
// playlists queued and saved, follow keeping the queue filled without repeats over song changes
// and a server restart, and a server that is gone or silent failing fast with a clear message.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "mpd_server.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using pmcli_test::eventually;
using pmcli_test::MpdServer;
using pmcli_test::ToolRun;

// Twenty-four songs, eighteen rock and six jazz, two per artist, an album each: enough that more
// like a rock song has songs to give after several have played.
struct TestSong {
  // Path relative to MPD's music folder. The same string names the file to write, is MPD's URI,
  // and is the ident and path the imported collection must report.
  std::string uri;
  std::string title;
  std::string artist;
  std::string genre;
  // A full date or a bare year; the import test takes the first four characters as the expected
  // year.
  std::string date;
};

// Stays below the LIMIT 100 of the queries meant to return everything; a larger set would be cut
// off there and the size checks would fail.
constexpr int kSongs = 24;

std::vector<TestSong> test_songs() {
  std::vector<TestSong> songs;
  for (int i = 0; i < kSongs; ++i) {
    const bool rock = i % 4 != 3;
    TestSong song;
    song.genre = rock ? "Rock" : "Jazz";
    song.title = song.genre + " Song " + std::to_string(i);
    song.artist = "Artist " + std::to_string(i % 12);
    // Starting at 10 keeps every number two digits wide (10 to 33), so sorting the names as text
    // gives the same order as sorting by number.
    song.uri = (rock ? "rock/" : "jazz/") + std::to_string(10 + i) + ".flac";
    song.date = std::to_string(1980 + i) + "-06-01";
    songs.push_back(song);
  }
  return songs;
}

// Gives each test its own scratch MPD and the tool pointed at it. start_mpd() has to come before
// tool(), collection(), write_song() or mpd_command(), because all of them dereference mpd_.
class MpdTest : public pmcli_test::ToolTest {
 protected:
  void start_mpd(MpdServer::Options options = {}) {
    // Constructing the server creates the music folder but launches nothing. The songs are written
    // next, so that the database update at the end of start() finds them; the server's config
    // turns automatic updates off.
    mpd_ = std::make_unique<MpdServer>(root_ / "mpd", options);
    for (const TestSong& song : songs_) write_song(song);
    mpd_->start();
  }
  void TearDown() override {
    // The server keeps its files under root_, so it is stopped before the base class tears down.
    // In a test that never called start_mpd() the pointer is null and the reset does nothing.
    mpd_.reset();
    ToolTest::TearDown();
  }

  // Writes or overwrites the file at the song's URI. MPD learns of a change made while it runs
  // when mpd_->update() is called.
  void write_song(const TestSong& song) {
    pmtest::AudioRequest request;
    request.format = pmtest::AudioFormat::kFlac;
    // Long enough that no song ends by itself while a test runs.
    request.seconds = 60;
    request.tags.title = song.title;
    request.tags.artists = {song.artist};
    request.tags.album = "Album of " + song.title;
    request.tags.genres = {song.genre};
    request.tags.date = song.date;
    maker_.write(mpd_->music() / song.uri, request);
  }

  // The tool with --mpd naming the test's server and the test's store.
  ToolRun tool(std::vector<std::string> args) const {
    // The global options go in front of the subcommand. Tests that need MPD's address to come from
    // the environment call run() directly instead.
    args.insert(args.begin(), {"--store", "@store", "--mpd", mpd_->address()});
    return run(std::move(args));
  }

  // The collection as JSON objects by ident.
  std::map<std::string, nlohmann::json> collection(const std::string& name) const {
    // A limit of 100 is well above the 24 songs, so the result is the whole collection. Songs
    // sharing an ident would collapse into one map entry and show up as a size that is too small.
    ToolRun result = tool({"generate", "--collection", name, "--format", "json",
                           "GENERATE PLAYLIST LIMIT 100 RESULTS"});
    // ASSERT macros need a function returning void, so a failure is recorded here and an empty map
    // returned, which also keeps the parser away from output that may not be JSON.
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, nlohmann::json> by_ident;
    if (result.status != 0) return by_ident;
    for (const nlohmann::json& item : nlohmann::json::parse(result.out)) {
      by_ident[item["ident"].get<std::string>()] = item;
    }
    return by_ident;
  }

  // Splits output into its non-empty lines, so empty output gives an empty vector rather than one
  // blank entry.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }

  void mpd_command(const std::function<bool(mpd_connection*)>& body) const { mpd_->with(body); }

  // Tests pick songs by index, so the order made by test_songs() matters.
  std::vector<TestSong> songs_ = test_songs();
  std::unique_ptr<MpdServer> mpd_;
  pmtest::AudioMaker maker_;
};

// Imports once in full, then changes the music folder in three ways and checks that a second
// import applies just those changes and a third finds nothing to do.
TEST_F(MpdTest, ImportBuildsTheCollectionThenSynchronisesWhatChanged) {
  start_mpd();
  ToolRun first = tool({"mpd", "import", "--collection", "mpd"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("imported 24 songs from MPD at"), std::string::npos) << first.out;

  std::map<std::string, nlohmann::json> items = collection("mpd");
  ASSERT_EQ(items.size(), static_cast<size_t>(kSongs));
  for (const TestSong& song : songs_) {
    SCOPED_TRACE(song.uri);
    // Checked before indexing, because operator[] on the map would insert an empty item for a
    // missing URI.
    ASSERT_EQ(items.count(song.uri), 1u);
    const nlohmann::json& item = items[song.uri];
    EXPECT_EQ(item.value("path", ""), song.uri);  // MPD's URI is the path
    EXPECT_EQ(item.value("title", ""), song.title);
    EXPECT_EQ(item.value("artist", ""), song.artist);
    EXPECT_EQ(item.value("genre", ""), song.genre);
    EXPECT_EQ(item.value("year", 0), std::stoi(song.date.substr(0, 4)));
    EXPECT_EQ(item.value("duration", 0), 60);
  }

  // One song gone, one new, one retagged (its file newer, as a tagger leaves it).
  fs::remove(mpd_->music() / songs_[3].uri);
  TestSong added{"jazz/new.flac", "New Jazz", "Artist 9", "Jazz", "2021"};
  write_song(added);
  TestSong retagged = songs_[4];
  retagged.date = "1960";
  retagged.title = "Retagged";
  write_song(retagged);
  // MPD rereads a file's tags when its modification time differs from the one in its database. The
  // rewrite may fall close to the first write, so the time is pushed 30 seconds ahead to make the
  // difference certain.
  fs::last_write_time(mpd_->music() / retagged.uri,
                      fs::file_time_type::clock::now() + std::chrono::seconds(30));
  mpd_->update();

  ToolRun second = tool({"mpd", "import", "--collection", "mpd"});
  ASSERT_EQ(second.status, 0) << second.err;
  // Of the 24 songs, one was deleted and one retagged, which leaves 22 unchanged; the new file is
  // counted apart from them.
  EXPECT_NE(second.out.find("1 added, 1 updated, 1 removed, 22 unchanged"), std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("added  jazz/new.flac"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("removed  " + songs_[3].uri), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("updated  " + retagged.uri), std::string::npos) << second.out;

  items = collection("mpd");
  // One removed and one added bring the total back to 24, so the size alone proves nothing; the
  // lookups that follow tell the songs apart.
  EXPECT_EQ(items.size(), static_cast<size_t>(kSongs));
  EXPECT_EQ(items.count(songs_[3].uri), 0u);
  ASSERT_EQ(items.count(added.uri), 1u);
  EXPECT_EQ(items[added.uri].value("title", ""), "New Jazz");
  // The retagged song holds its new values only, not the new beside the old.
  ASSERT_EQ(items.count(retagged.uri), 1u);
  EXPECT_EQ(items[retagged.uri].value("title", ""), "Retagged");
  EXPECT_EQ(items[retagged.uri].value("year", 0), 1960);
  // Each song has a year of its own, 1980 plus its index, so 1984 belonged to songs_[4] alone and
  // must now match nothing.
  ToolRun old_year = tool({"generate", "--collection", "mpd", "--format", "ids",
                           "GENPL WHERE PM_Era = 1984 LIMIT 10 RESULTS"});
  EXPECT_EQ(old_year.out, "") << "the old year stayed with the retagged song";

  ToolRun third = tool({"mpd", "import", "--collection", "mpd"});
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.out.find("is up to date with MPD"), std::string::npos) << third.out;
}

// Follows one queue through appending, replacing, seeding from the current song and stopping; each
// step builds on the queue the step before left behind.
TEST_F(MpdTest, QueueAppendsOrReplacesAndCurrentIsTheSongPlaying) {
  start_mpd();
  ASSERT_EQ(tool({"mpd", "import", "--collection", "mpd"}).status, 0);
  const std::string statement = "GENPL WHERE PM_Genre = 'Jazz' LIMIT 3 RESULTS";

  ToolRun queued =
      tool({"generate", "--collection", "mpd", "--format", "ids", "--queue", statement});
  ASSERT_EQ(queued.status, 0) << queued.err;
  const std::vector<std::string> jazz = lines(queued.out);
  ASSERT_EQ(jazz.size(), 3u);
  // rfind with position 0 can match at the start only, which makes it a prefix test.
  for (const std::string& uri : jazz) EXPECT_EQ(uri.rfind("jazz/", 0), 0u) << uri;
  // The message is expected on stderr, which leaves stdout holding just the ids that are compared
  // with the queue.
  EXPECT_NE(queued.err.find("queued 3 songs"), std::string::npos) << queued.err;
  EXPECT_EQ(mpd_->queue(), jazz);

  // Without --replace the queue keeps what it had.
  ASSERT_EQ(tool({"generate", "--collection", "mpd", "--queue", statement}).status, 0);
  // The same statement must pick the same three songs in the same order, so the queue becomes that
  // list twice; appending does not drop duplicates.
  std::vector<std::string> twice = jazz;
  twice.insert(twice.end(), jazz.begin(), jazz.end());
  EXPECT_EQ(mpd_->queue(), twice);

  ToolRun replaced = tool({"like", "--collection", "mpd", "--seed", "rock/10.flac", "--format",
                           "ids", "--max-tracks", "4", "--queue", "--replace"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(mpd_->queue(), lines(replaced.out));

  // The song MPD plays is the seed of --seed current.
  mpd_command([](mpd_connection* c) { return mpd_run_play_pos(c, 2); });
  const std::string playing = mpd_->queue()[2];
  ToolRun current = tool({"like", "--collection", "mpd", "--seed", "current", "--format", "ids"});
  ToolRun named = tool({"like", "--collection", "mpd", "--seed", playing, "--format", "ids"});
  ASSERT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(current.out, named.out);
  // Queued, more like the song playing comes after it, without it again.
  const size_t before = mpd_->queue().size();
  ToolRun more =
      tool({"like", "--collection", "mpd", "--seed", "current", "--max-tracks", "3", "--queue"});
  ASSERT_EQ(more.status, 0) << more.err;
  const std::vector<std::string> after = mpd_->queue();
  EXPECT_GT(after.size(), before);
  // Counts from the old end of the queue, since the playing song is still at position 2 among the
  // earlier entries.
  EXPECT_EQ(std::count(after.begin() + static_cast<long>(before), after.end(), playing), 0);

  // With MPD stopped there is no current song.
  mpd_command([](mpd_connection* c) { return mpd_run_stop(c); });
  ToolRun none = tool({"like", "--collection", "mpd", "--seed", "current"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("plays no song"), std::string::npos) << none.err;
}

TEST_F(MpdTest, SaveWritesAStoredPlaylistAndReplacesItWhole) {
  start_mpd();
  ASSERT_EQ(tool({"mpd", "import", "--collection", "mpd"}).status, 0);
  // Runs the same statement without saving, to learn which songs in which order the stored
  // playlist must hold.
  ToolRun ids = tool({"generate", "--collection", "mpd", "--format", "ids",
                      "GENPL WHERE PM_Genre = 'Rock' LIMIT 5 RESULTS"});
  ToolRun saved = tool({"mpd", "save", "--collection", "mpd", "evening",
                        "GENPL WHERE PM_Genre = 'Rock' LIMIT 5 RESULTS"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.out.find("saved 5 songs as playlist 'evening'"), std::string::npos) << saved.out;
  EXPECT_EQ(mpd_->stored_playlist("evening"), lines(ids.out));

  // Saving two songs over five shows replacement: had the new ones been appended, the playlist
  // would hold seven.
  ToolRun again = tool({"mpd", "save", "--collection", "mpd", "evening",
                        "GENPL WHERE PM_Genre = 'Jazz' LIMIT 2 RESULTS"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("replacing the one saved before"), std::string::npos) << again.out;
  const std::vector<std::string> now = mpd_->stored_playlist("evening");
  ASSERT_EQ(now.size(), 2u);
  for (const std::string& uri : now) EXPECT_EQ(uri.rfind("jazz/", 0), 0u) << uri;

  struct Case {
    const char* name;
    const char* statement;
    int status;
  };
  // A name with a slash and a malformed statement end with status 2, while a valid statement that
  // matches no song, as no test song is Blues, ends with status 1.
  for (const Case& c : {Case{"a/b", "GENPL LIMIT 2 RESULTS", 2},
                        Case{"empty", "GENPL WHERE PM_Genre = 'Blues' LIMIT 2 RESULTS", 1},
                        Case{"bad", "GENPL WHERE", 2}}) {
    SCOPED_TRACE(c.name);
    ToolRun refused = tool({"mpd", "save", "--collection", "mpd", c.name, c.statement});
    EXPECT_EQ(refused.status, c.status) << refused.err;
  }
  EXPECT_EQ(mpd_->stored_playlist("evening"), now) << "a refused save changed the playlist";
}

// Runs follow in the background while the test changes songs and restarts the server, then checks
// the history file follow leaves and how generate uses it.
TEST_F(MpdTest, FollowKeepsTheQueueFilledNeverRepeatingAndOutlivesARestart) {
  start_mpd();
  ASSERT_EQ(tool({"mpd", "import", "--collection", "mpd"}).status, 0);
  // Follow needs a current song to fill up after, so one is queued and playing before it starts.
  mpd_command([&](mpd_connection* c) {
    return mpd_run_add(c, songs_[0].uri.c_str()) && mpd_run_play_pos(c, 0);
  });
  constexpr int kAhead = 3;
  // The last argument labels this run: its output is read while it is still running from
  // stdoutfollow and stderrfollow under root_.
  Started follow = start({"--store", "@store", "--mpd", mpd_->address(), "mpd", "follow",
                          "--collection", "mpd", "--ahead", std::to_string(kAhead), "--no-repeat",
                          "1h", "--per-album", "1", "--per-artist", "2"},
                         "follow");

  // Collects the current song at each check and is never cleared, so later checks compare against
  // everything seen so far, including songs from before the restart.
  std::vector<std::string> played;
  // Checks, once follow has filled the queue after the current song, that no song is queued
  // twice and that none after the current one was played before.
  auto check_filled = [&](const std::string& when) {
    SCOPED_TRACE(when);
    // A failed ASSERT leaves this lambda but not the test, so the later steps still run.
    ASSERT_TRUE(eventually([&] {
      const int at = mpd_->current_position();
      // Counts the entries after the current one: at position 4 the queue needs at least 8
      // entries, since 8 - 4 - 1 = 3. Position -1 means no current song and is rejected first.
      return at >= 0 && static_cast<int>(mpd_->queue().size()) - at - 1 >= kAhead;
    })) << "the queue was not refilled: "
        << pmcli_test::read_text(root_ / "stdoutfollow")
        << pmcli_test::read_text(root_ / "stderrfollow");
    const std::vector<std::string> queue = mpd_->queue();
    const int at = mpd_->current_position();
    ASSERT_GE(at, 0);
    // Covers the whole queue, entries before the current song included, so a song that was already
    // played and then queued again is caught here as well.
    std::set<std::string> distinct(queue.begin(), queue.end());
    EXPECT_EQ(distinct.size(), queue.size()) << "a song is queued twice";
    played.push_back(queue[static_cast<size_t>(at)]);
    for (size_t i = static_cast<size_t>(at) + 1; i < queue.size(); ++i) {
      EXPECT_EQ(std::count(played.begin(), played.end(), queue[i]), 0)
          << queue[i] << " was played within the window";
    }
  };

  check_filled("first fill");
  for (int change = 0; change < 4; ++change) {
    // Skipping stands in for a song ending, as each file lasts 60 seconds.
    mpd_command([](mpd_connection* c) { return mpd_run_next(c); });
    check_filled("after song change " + std::to_string(change + 1));
  }

  // A restart: the queue and the current song come back from the state file.
  mpd_->stop();
  // Uses the same folder and so the same socket path, which keeps the address given to follow
  // valid.
  mpd_->start();
  // Waits for follow to report its new connection before changing songs, so that the next change
  // happens while it is watching.
  ASSERT_TRUE(eventually(
      [&] {
        return pmcli_test::read_text(root_ / "stdoutfollow").find("connected again") !=
               std::string::npos;
      },
      15))
      << pmcli_test::read_text(root_ / "stderrfollow");
  // MPD skips to the next song only while playing, so playback is requested first in case the
  // restored state is not playing.
  mpd_command([](mpd_connection* c) { return mpd_run_play(c); });
  mpd_command([](mpd_connection* c) { return mpd_run_next(c); });
  check_filled("after the restart");

  ASSERT_EQ(::kill(follow.pid, SIGTERM), 0);
  ToolRun stopped = finish(follow);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("stopped following"), std::string::npos) << stopped.out;

  // The history holds every song played, each with its time.
  std::vector<std::string> recorded;
  for (const std::string& line :
       lines(pmcli_test::read_text(fs::path(store_dir()) / "pmplaylist-history.jsonl"))) {
    nlohmann::json entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["time"].get<std::string>().size(), 20u) << line;
    recorded.push_back(entry["uri"].get<std::string>());
  }
  // Checks one direction: each song seen must be in the history, while extra history entries are
  // allowed.
  for (const std::string& uri : played) {
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), uri), recorded.end()) << uri;
  }

  // Every command leaves out what the history has within the time asked for.
  ToolRun fresh = tool({"generate", "--collection", "mpd", "--format", "ids",
                        "--exclude-played-within", "1h", "GENPL LIMIT 100 RESULTS"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  const std::vector<std::string> left = lines(fresh.out);
  // The set counts a song once even if the history lists it several times. With 6 distinct songs
  // recorded, 18 of the 24 must remain.
  EXPECT_EQ(left.size(), kSongs - std::set<std::string>(recorded.begin(), recorded.end()).size());
  for (const std::string& uri : recorded) {
    EXPECT_EQ(std::count(left.begin(), left.end(), uri), 0) << uri;
  }
  ToolRun bad = tool({"generate", "--collection", "mpd", "--exclude-played-within", "soon",
                      "GENPL LIMIT 10 RESULTS"});
  EXPECT_EQ(bad.status, 2);
}

// Uses run() without --mpd, so host, port and password all have to come from the environment, in
// the password@host form that libmpdclient also accepts.
TEST_F(MpdTest, PasswordFromMpdHostIsUsedAndNeverShown) {
  start_mpd({true, "s3cret-pw"});
  const std::string port = std::to_string(mpd_->port());
  env_ = {"MPD_HOST=s3cret-pw@127.0.0.1", "MPD_PORT=" + port};
  ToolRun imported = run({"--store", "@store", "mpd", "import", "--collection", "mpd"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.out.find("MPD at 127.0.0.1:" + port), std::string::npos) << imported.out;
  EXPECT_EQ(imported.out.find("s3cret"), std::string::npos);

  // The server grants no permissions by default, so a missing password has to fail just like a
  // wrong one.
  for (const char* host : {"wrong-pw@127.0.0.1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    env_ = {std::string("MPD_HOST=") + host, "MPD_PORT=" + port};
    ToolRun refused = run({"--store", "@store", "mpd", "import", "--collection", "mpd"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("MPD at 127.0.0.1:" + port), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("wrong-pw"), std::string::npos) << refused.err;
  }
}

// Needs no MPD: one address refuses, one accepts but stays silent, and one is a socket path where
// no file exists.
TEST_F(MpdTest, AServerGoneOrSilentFailsFastWithExitOne) {
  // Nothing listens: refused at once.
  const unsigned closed = pmcli_test::free_loopback_port();
  // A listener that never answers: MPD's greeting never comes.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind lets the system pick a free one, and getsockname reads it back
  // below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
  // The kernel completes connections to a listening socket without accept being called, so the
  // tool connects and then waits for a greeting.
  ASSERT_EQ(::listen(silent, 4), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string silent_at = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // Shortens the wait for an answer to one second, the figure the expected messages quote.
  env_ = {"MPD_TIMEOUT=1"};
  // Imports from a file, which involves no server, so that follow has a collection to work with
  // and fails because of the silent server.
  ASSERT_EQ(
      run({"--store", "@store", "import", "@fixtures/library.jsonl", "--collection", "lib"}).status,
      0);

  struct Case {
    std::string mpd;
    // Needs at least two words, because the trace message below reads the first two.
    std::vector<std::string> command;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + std::to_string(closed),
       {"mpd", "import", "--collection", "x"},
       "cannot connect"},
      {silent_at, {"mpd", "import", "--collection", "x"}, "no answer within 1 s"},
      {silent_at, {"mpd", "follow", "--collection", "lib"}, "no answer within 1 s"},
      {silent_at, {"generate", "--queue", "GENPL LIMIT 2 RESULTS"}, "no answer within 1 s"},
      {(root_ / "no-socket").string(), {"like", "--seed", "current"}, "cannot connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mpd + " " + c.command[0] + " " + c.command[1]);
    std::vector<std::string> args = {"--store", "@store", "--mpd", c.mpd};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const auto began = std::chrono::steady_clock::now();
    ToolRun failed = run(args);
    // A loose bound against the one-second timeout: it catches a hang without failing on a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find(c.says), std::string::npos) << failed.err;
  }
  ::close(silent);
}

}  // namespace
