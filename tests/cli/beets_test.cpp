// pmplaylist import-beets on a library made by Debian's beets at test time (beet import -A of
// tagged files, flexible attributes set with beet modify, in a scratch BEETSDIR).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "tool_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using pmcli_test::ToolRun;

// Keeps the music, the beets configuration and the library under the test's root_, so beet and the
// tool work on the same scratch files.
class BeetsTest : public pmcli_test::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    fs::create_directories(beetsdir());
    // With copy and move off, the songs stay where the test wrote them, so their paths can be
    // compared later; with write off, beets leaves their tags alone. The stream is a temporary,
    // closed at the end of the statement, so the file is complete before beet runs.
    std::ofstream(beetsdir() / "config.yaml")
        << "directory: " << music().string() << "\nlibrary: " << library().string()
        << "\nimport:\n  copy: no\n  move: no\n  write: no\n  resume: no\nplugins: []\n";
  }

  fs::path music() const { return root_ / "music"; }
  fs::path beetsdir() const { return root_ / "beets"; }
  fs::path library() const { return beetsdir() / "library.db"; }

  // Runs beet with the test's BEETSDIR; answers its exit status.
  int beet(std::vector<std::string> args) const {
    // posix_spawn does not search PATH, so the program is named by its full path.
    args.insert(args.begin(), "/usr/bin/beet");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not grow or change from here until
    // the spawn. The same holds for env_text below, and both arrays must end in a null pointer.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // This is the whole environment of the child, with nothing inherited, so neither a beets
    // configuration nor a locale of the user running the tests can change the result.
    std::vector<std::string> env_text = {"BEETSDIR=" + beetsdir().string(),
                                         "HOME=" + (root_ / "home").string(), "LC_ALL=C.UTF-8",
                                         "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A question from beet meets the end of its input at once instead of waiting for an answer.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = (root_ / "beet.log").string();
    // Appending keeps the output of all beet runs of a test in one log, which failed assertions
    // print. Standard error is joined to it by the next action, which must come after this one, as
    // it copies descriptor 1 as it then stands.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly. A failed start and a death by signal both
    // give -1, which no check for status 0 can mistake for success.
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Reads a stored collection back through the tool and keys its items by title, so two items of
  // one title would leave only the later one. A failed run is reported by EXPECT, as ASSERT cannot
  // be used in a function that returns a value, and gives an empty map.
  std::map<std::string, nlohmann::json> collection(const std::string& name) const {
    ToolRun result = run({"--store", "@store", "generate", "--collection", name, "--format", "json",
                          "GENERATE PLAYLIST LIMIT 100 RESULTS"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, nlohmann::json> by_title;
    if (result.status != 0) return by_title;
    for (const nlohmann::json& item : nlohmann::json::parse(result.out)) {
      by_title[item.value("title", "")] = item;
    }
    return by_title;
  }

  pmtest::AudioMaker maker_;
};

// Follows three songs from file tags through beets into a collection of the tool. The songs differ
// in what they lack, so that missing values are covered as well as present ones.
TEST_F(BeetsTest, ALibraryMadeByBeetsImportsWithItsValues) {
  struct Song {
    const char* file;
    pmtest::AudioFormat format;
    const char* title;
    const char* artist;
    const char* album_artist;
    const char* genre;
    const char* date;
    const char* bpm;
    const char* recording;
  };
  // The second title holds quotes and SQL text, which must arrive unchanged as data. Its album
  // artist differs from its artist, so taking the wrong one of the two would show.
  const Song songs[] = {
      {"a.flac", pmtest::AudioFormat::kFlac, "First", "Solo Artist", "", "Rock", "1994-05-01",
       "128", "1b9f1b3c-0000-4000-8000-000000000001"},
      {"b.mp3", pmtest::AudioFormat::kMp3, "It's \"quoted\"; DROP TABLE items", "Duo One & Two",
       "Compilation Artist", "Jazz", "2003", "90", ""},
      {"c.ogg", pmtest::AudioFormat::kOggVorbis, "Third", "Band", "", "Electronic", "2011", "", ""},
  };
  for (const Song& song : songs) {
    pmtest::AudioRequest request;
    request.format = song.format;
    request.seconds = 3;
    request.tags.title = song.title;
    request.tags.artists = {song.artist};
    request.tags.album_artist = song.album_artist;
    request.tags.album = std::string("Album ") + song.file;
    request.tags.genres = {song.genre};
    request.tags.date = song.date;
    request.tags.bpm = song.bpm;
    request.tags.musicbrainz_track_id = song.recording;
    maker_.write(music() / song.file, request);
  }
  // -A keeps the tags as they are, without a lookup, and -q asks nothing, so the run needs neither
  // a network nor a user.
  ASSERT_EQ(beet({"import", "-A", "-q", music().string()}), 0)
      << pmcli_test::read_text(root_ / "beet.log");
  // None of these values is in the audio files, so they can reach the collection only through the
  // beets library. The first song gets a rating and a play count and the third only a play count,
  // hence "1 items with a rating, 2 with a play count" below.
  ASSERT_EQ(beet({"modify", "-y", "title:First", "mood=Happy", "play_count=7", "rating=4"}), 0)
      << pmcli_test::read_text(root_ / "beet.log");
  ASSERT_EQ(beet({"modify", "-y", "title:Third", "play_count=2"}), 0);
  // The tool only reads: a library it may not write imports the same.
  fs::permissions(library(), fs::perms::owner_read | fs::perms::group_read);
  const auto before = fs::last_write_time(library());

  // Without a path the library is found through BEETSDIR, as beets finds it.
  env_ = {"BEETSDIR=" + beetsdir().string()};
  ToolRun imported = run({"--store", "@store", "import-beets", "--collection", "beets"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.out.find("imported 3 items of the beets library"), std::string::npos)
      << imported.out;
  EXPECT_NE(imported.out.find("1 items with a rating, 2 with a play count"), std::string::npos)
      << imported.out;
  EXPECT_EQ(fs::last_write_time(library()), before);

  std::map<std::string, nlohmann::json> items = collection("beets");
  ASSERT_EQ(items.size(), 3u);
  struct Expected {
    const char* title;
    const char* artist;
    const char* genre;
    int year;
    int tempo;
    const char* file;
  };
  for (const Expected& e :
       {Expected{"First", "Solo Artist", "Rock", 1994, 128, "a.flac"},
        Expected{"It's \"quoted\"; DROP TABLE items", "Duo One & Two", "Jazz", 2003, 90, "b.mp3"},
        Expected{"Third", "Band", "Electronic", 2011, 0, "c.ogg"}}) {
    SCOPED_TRACE(e.title);
    ASSERT_EQ(items.count(e.title), 1u);
    const nlohmann::json& item = items[e.title];
    EXPECT_EQ(item.value("artist", ""), e.artist);
    EXPECT_EQ(item.value("genre", ""), e.genre);
    EXPECT_EQ(item.value("year", 0), e.year);
    // The third song has no bpm; the fallback 0 lets both an absent tempo and a stored 0 pass.
    EXPECT_EQ(item.value("tempo", 0), e.tempo);
    EXPECT_EQ(item.value("duration", 0), 3);
    EXPECT_EQ(item.value("path", ""), (music() / e.file).string());
    EXPECT_EQ(item.value("ident", ""), (music() / e.file).string());
  }
  EXPECT_EQ(items["First"].value("play_count", 0), 7);
  // The rating is read as text and the play count as a number: value() throws when the stored type
  // does not fit the fallback's.
  EXPECT_EQ(items["First"].value("rating", ""), "4");
  EXPECT_EQ(items["Third"].value("play_count", 0), 2);
  EXPECT_FALSE(items["Third"].contains("rating"));

  // The mood reached the collection: only the happy song answers for it.
  ToolRun happy = run({"--store", "@store", "generate", "--collection", "beets", "--format", "ids",
                       "GENPL WHERE PM_Mood = 'Happy' LIMIT 10 RESULTS"});
  ASSERT_EQ(happy.status, 0) << happy.err;
  // The whole output is compared, so a second song answering for the mood would fail the test too.
  EXPECT_EQ(happy.out, (music() / "a.flac").string() + "\n");
}

// Tries four paths: no file, a database with other tables, a file that is no database, and a real
// beets library without items. Each must fail with status 1 and its own message.
TEST_F(BeetsTest, WhatIsNoBeetsLibraryIsRefused) {
  // The directory is left empty, so the beet import below succeeds and makes a library with
  // nothing in it.
  fs::create_directories(music());
  const fs::path other = root_ / "other.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE songs (id INTEGER, path BLOB)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::ofstream(root_ / "text.db") << "not a database at all";
  ASSERT_EQ(beet({"import", "-A", "-q", music().string()}), 0);  // a library with no items

  struct Case {
    std::string path;
    const char* says;
  };
  for (const Case& c :
       {Case{(root_ / "missing.db").string(), "no beets library at"},
        Case{other.string(), "not a beets library"}, Case{(root_ / "text.db").string(), "cannot"},
        Case{library().string(), "has no items"}}) {
    SCOPED_TRACE(c.path);
    ToolRun refused = run({"--store", "@store", "import-beets", c.path, "--collection", "beets"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
  }
  // All four refusals used the same store, so one look afterwards shows that none of them left a
  // collection behind.
  ToolRun list = run({"--store", "@store", "collections"});
  EXPECT_NE(list.out.find("no collections"), std::string::npos) << list.out;
}

}  // namespace
