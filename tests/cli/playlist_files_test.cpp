// Playlists a listener keeps, as files players read, over a folder of music made at test time:
// the seed first and no song twice, a length limit never passed, XSPF that parses as XSPF 1.0,
// M3U locations that resolve from the playlist's folder, and saved playlists that update.
#include <expat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "music_fixture.h"

namespace {

namespace fs = std::filesystem;
using pmcli_test::tagged;
using pmcli_test::ToolRun;

// The tracks of an XSPF document as an XML parser reads it: each track's child elements by local
// name; `error` says what is not XSPF 1.0.
struct Xspf {
  // A map holds one text per child name, so a child given twice in a track keeps the later text. A
  // track without children still has its own, empty entry.
  std::vector<std::map<std::string, std::string>> tracks;
  // Empty when nothing was refused. A later problem replaces an earlier one, so this holds the
  // last one met.
  std::string error;
};

// Expat reads the text in one call and reports start tags, end tags and text to three handlers,
// which build the result in a shared State. The handlers are passed as plain function pointers and
// so cannot capture; they reach the State through the user data pointer.
Xspf parse_xspf(const std::string& text) {
  struct State {
    Xspf result;
    // Names of the elements now open, innermost last. It gives a start tag its parent and an end
    // tag the name to store under.
    std::vector<std::string> open;
    // Text gathered since the last start or end tag.
    std::string chars;
  } state;
  // With this constructor expat reports an element as its namespace URI, the separator given here
  // and the local name. The prefix compared in the start handler ends in a space for that reason.
  XML_Parser parser = XML_ParserCreateNS("UTF-8", ' ');
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<State*>(data);
        const std::string full = name;
        const std::string ns = "http://xspf.org/ns/0/ ";
        if (full.rfind(ns, 0) != 0) {
          s->result.error = "element outside the XSPF namespace: " + full;
          return;
        }
        const std::string local = full.substr(ns.size());
        const std::string parent = s->open.empty() ? "" : s->open.back();
        const std::set<std::string> track_children = {"location", "title", "creator", "album",
                                                      "duration"};
        // An element is allowed under one parent only. A title directly inside playlist is
        // refused, for example, because its parent is "playlist" and not "track"; an empty parent
        // means the root.
        const bool placed = (local == "playlist" && parent.empty()) ||
                            (local == "trackList" && parent == "playlist") ||
                            (local == "track" && parent == "trackList") ||
                            (track_children.count(local) != 0 && parent == "track");
        if (!placed) s->result.error = "element " + local + " inside '" + parent + "'";
        if (local == "playlist") {
          bool version = false;
          // Expat passes attributes as a flat array of name, value, name, value, closed by a null
          // pointer, so the loop steps by two and the value is at i + 1.
          for (int i = 0; attributes[i] != nullptr; i += 2) {
            version = version || (std::string(attributes[i]) == "version" &&
                                  std::string(attributes[i + 1]) == "1");
          }
          if (!version) s->result.error = "playlist without version 1";
        }
        // The entry is added at the start tag, so the end tags of the track's children find it as
        // the last one.
        if (local == "track") s->result.tracks.emplace_back();
        s->open.push_back(local);
        // Drops the line breaks and indentation before this tag, which would otherwise lead the
        // element's text.
        s->chars.clear();
      },
      [](void* data, const XML_Char*) {
        auto* s = static_cast<State*>(data);
        // The closing element is still on the stack here, with its parent just below it. With
        // playlist, trackList, track, title open, the parent is track and the text is stored under
        // "title".
        if (s->open.size() >= 2 && s->open[s->open.size() - 2] == "track") {
          s->result.tracks.back()[s->open.back()] = s->chars;
        }
        s->open.pop_back();
        s->chars.clear();
      });
  // Expat may deliver one text in several pieces, for instance around an escaped ampersand, and
  // the pieces are not null-terminated. They are therefore appended by length and read only at the
  // end tag.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int length) {
    static_cast<State*>(data)->chars.append(chars, static_cast<size_t>(length));
  });
  // The final 1 says that no more text follows, which makes an element left open an error. This
  // runs after the handlers, so its message replaces one they set.
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
    state.result.error =
        std::string("not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(parser));
  }
  XML_ParserFree(parser);
  return state.result;
}

// Turns %XX into the byte it stands for: "a%20b" gives "a b". A percent sign with fewer than two
// characters after it is copied as it is, while two characters that are not hexadecimal make stoi
// throw and so fail the test.
std::string uri_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The locations an M3U file lists, with the seconds of each #EXTINF.
std::vector<std::pair<long, std::string>> m3u_entries(const fs::path& file) {
  std::istringstream lines(pmcli_test::read_text(file));
  std::vector<std::pair<long, std::string>> entries;
  std::string line;
  // A location listed before any #EXTINF is returned with -2, which cannot pass for the 3 seconds
  // the tests expect.
  long seconds = -2;
  while (std::getline(lines, line)) {
    if (line.rfind("#EXTINF:", 0) == 0) {
      // The prefix is 8 characters long, and stol stops at the comma: "#EXTINF:3,Ann" gives 3.
      seconds = std::stol(line.substr(8));
    } else if (!line.empty() && line[0] != '#') {
      entries.emplace_back(seconds, line);
    }
  }
  return entries;
}

// SetUp scans eight files into collection "m", but they hold seven songs, since the two copies of
// "Song A" count as one. The tests rely on these numbers: seven songs in a full list, six of them
// tagged Hard Rock.
class PlaylistFilesTest : public pmcli_test::MusicTest {
 protected:
  // Ann's "Song A" on two albums, and six more rock songs by four artists, 3 seconds each.
  void SetUp() override {
    MusicTest::SetUp();
    pmtest::AudioRequest first = tagged("Song A", {"Ann"}, {"Rock"}, "1990", "120");
    first.tags.album = "First";
    write("ann/first/song a.flac", first);
    // Title and artist differ from the first copy in case only, so the two match as one song only
    // when case is ignored.
    pmtest::AudioRequest best = tagged("song a", {"ANN"}, {"Rock"}, "1995", "120");
    best.tags.album = "Best Of";
    write("ann/best/Song A (best of).mp3", best);
    // The names also become folder and file names, so "Ed & Fay" puts spaces and an ampersand into
    // a path that XSPF has to escape.
    const char* others[][2] = {{"Bo", "B1"}, {"Bo", "B2"}, {"Cy", "C1"},
                               {"Cy", "C2"}, {"Di", "D1"}, {"Ed & Fay", "E1"}};
    // Years run from 1980 for B1 to 1985 for E1, all before Ann's 1990 and 1995, which makes B1
    // the first song when sorted by year.
    int year = 1980;
    for (const auto& [artist, title] : others) {
      write(std::string(artist) + "/" + title + ".ogg",
            tagged(title, {artist}, {"Hard Rock"}, std::to_string(year++), "130"));
    }
    ASSERT_EQ(run({"--store", "@store", "scan", "@root/music", "--collection", "m"}).status, 0);
  }

  // As the tool is given it and as run() shows it.
  static std::string seed() { return "@root/music/ann/first/song a.flac"; }
};

TEST_F(PlaylistFilesTest, LikeHoldsTheSeedFirstAndNoSongTwice) {
  ToolRun like = run({"--store", "@store", "like", "--collection", "m", "--seed", seed(),
                      "--format", "json", "--per-album", "3"});
  ASSERT_EQ(like.status, 0) << like.err;
  nlohmann::json items = nlohmann::json::parse(like.out);
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].value("ident", ""), seed());
  // Holds artist and title in lower case. Both copies of the seed's song become "ann" and "song
  // a", so a second one makes emplace report false.
  std::set<std::pair<std::string, std::string>> songs;
  for (const nlohmann::json& item : items) {
    std::string artist = item.value("artist", "");
    std::string title = item.value("title", "");
    for (std::string* text : {&artist, &title}) {
      // tolower is undefined for negative values, which a plain char can hold for bytes beyond
      // ASCII, hence the cast to unsigned char first.
      for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(songs.emplace(artist, title).second) << artist << " - " << title;
  }

  // With repeats allowed, the other copy of the seed's song has to appear. This shows that it is a
  // candidate that the check above could have caught.
  ToolRun twice = run({"--store", "@store", "like", "--collection", "m", "--seed", seed(),
                       "--format", "ids", "--per-album", "3", "--allow-duplicates"});
  EXPECT_NE(twice.out.find("Song A (best of).mp3"), std::string::npos) << twice.out;

  ToolRun without = run({"--store", "@store", "like", "--collection", "m", "--seed", seed(),
                         "--format", "ids", "--no-seed"});
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(without.out.find(seed()), std::string::npos) << without.out;
  // An empty list would lack the seed as well, so the check above means something only with songs
  // in the output.
  EXPECT_FALSE(without.out.empty());
}

TEST_F(PlaylistFilesTest, XspfParsesAndKeepsTheLengthLimit) {
  // Three ways to write a limit, each with its milliseconds. At 3 seconds a song, 10s has room for
  // three songs (9000 of 10000) and 0:20 for six (18000 of 20000).
  const char* limits[][2] = {{"10s", "10000"}, {"0:20", "20000"}, {"1h", "3600000"}};
  for (const auto& [limit, ms] : limits) {
    SCOPED_TRACE(limit);
    const std::string file = (root_ / "lists" / "rock.xspf").string();
    ToolRun written = run({"--store", "@store", "generate", "--collection", "m", "--output", file,
                           "--max-duration", limit,
                           "GENERATE PLAYLIST WHERE PM_Genre = 'Rock' LIMIT 20 RESULTS"});
    ASSERT_EQ(written.status, 0) << written.err;
    Xspf xspf = parse_xspf(pmcli_test::read_text(file));
    ASSERT_EQ(xspf.error, "");
    ASSERT_FALSE(xspf.tracks.empty());
    long total = 0;
    for (const auto& track : xspf.tracks) {
      for (const char* field : {"location", "title", "creator", "album", "duration"}) {
        EXPECT_EQ(track.count(field), 1u) << field;
      }
      // The checks above let the test go on after a failure, so at() throws here if the duration
      // is missing.
      total += std::stol(track.at("duration"));
      // Relative to the playlist's folder, the location names the music file.
      const fs::path location = fs::path(file).parent_path() / uri_decoded(track.at("location"));
      EXPECT_TRUE(fs::exists(location)) << location;
    }
    EXPECT_LE(total, std::stol(ms));
  }
}

TEST_F(PlaylistFilesTest, M3uLocationsResolveFromThePlaylistsFolder) {
  for (bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute" : "relative");
    const fs::path file = root_ / "deep" / "lists" / "all.m3u8";
    std::vector<std::string> args = {"--store",     "@store",
                                     "generate",    "--collection",
                                     "m",           "--output",
                                     file.string(), "--sort",
                                     "year",        "GENERATE PLAYLIST LIMIT 20 RESULTS"};
    if (absolute) args.push_back("--absolute");
    ToolRun written = run(args);
    ASSERT_EQ(written.status, 0) << written.err;
    // rfind from position 0 that returns 0 means the file starts with this text: the header, then
    // at once the entry of a 3 second song.
    EXPECT_EQ(pmcli_test::read_text(file).rfind("#EXTM3U\n#EXTINF:3,", 0), 0u);
    auto entries = m3u_entries(file);
    ASSERT_EQ(entries.size(), 7u);  // the repeat of Song A left out
    for (const auto& [seconds, location] : entries) {
      EXPECT_EQ(seconds, 3);
      // One comparison serves both runs: locations have to be absolute with --absolute and
      // relative without it.
      EXPECT_EQ(fs::path(location).is_absolute(), absolute) << location;
      // Joining a folder with an absolute path gives the absolute path itself, so this holds for
      // either kind of location.
      EXPECT_TRUE(fs::exists(file.parent_path() / location)) << location;
    }
    EXPECT_NE(entries.front().second.find("B1.ogg"), std::string::npos);  // 1980 first
  }
  // No --format is given and the ending .txt is not one of a playlist format used here, so the
  // command has to end with status 2.
  ToolRun unknown = run({"--store", "@store", "generate", "--collection", "m", "--output",
                         (root_ / "x.txt").string(), "GENERATE PLAYLIST LIMIT 2 RESULTS"});
  EXPECT_EQ(unknown.status, 2);
}

TEST_F(PlaylistFilesTest, SavedPlaylistsUpdateFromTheCollectionAsItIsNow) {
  ToolRun saved = run({"--store", "@store", "save", "hard rock", "--collection", "m",
                       "GENERATE PLAYLIST WHERE PM_Genre = 'Hard Rock' LIMIT 50 RESULTS"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  // Saved with --as xspf, this one is written as all.xspf, while "hard rock", saved without it,
  // becomes an .m3u8 file.
  ASSERT_EQ(run({"--store", "@store", "save", "all", "--collection", "m", "--as", "xspf",
                 "GENERATE PLAYLIST LIMIT 50 RESULTS"})
                .status,
            0);
  // Without a name, update writes both saved playlists.
  ToolRun updated = run({"--store", "@store", "update", "--dir", "@root/lists"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(m3u_entries(root_ / "lists" / "hard rock.m3u8").size(), 6u);
  EXPECT_EQ(parse_xspf(pmcli_test::read_text(root_ / "lists" / "all.xspf")).tracks.size(), 7u);

  // The new song fits both statements. After the rescan, updating only "hard rock" takes it from 6
  // to 7 entries, while "all" would show 8 if it were written too.
  write("Gil/G1.flac", tagged("G1", {"Gil"}, {"Hard Rock"}, "2001", ""));
  ASSERT_EQ(run({"--store", "@store", "scan", "@root/music", "--collection", "m"}).status, 0);
  ASSERT_EQ(run({"--store", "@store", "update", "hard rock", "--dir", "@root/lists"}).status, 0);
  auto now = m3u_entries(root_ / "lists" / "hard rock.m3u8");
  EXPECT_EQ(now.size(), 7u);
  // Only the playlist named was written again.
  EXPECT_EQ(parse_xspf(pmcli_test::read_text(root_ / "lists" / "all.xspf")).tracks.size(), 7u);

  // A saved name becomes a file name under --dir, so names with a path separator, a leading dot or
  // no characters are refused.
  for (const char* bad : {"../escape", "a/b", ".hidden", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run({"--store", "@store", "save", bad, "GENERATE PLAYLIST LIMIT 5 RESULTS"}).status,
              2);
  }
  // A statement that does not parse is refused on saving with status 2, whereas updating a name
  // that was not saved gives status 1.
  EXPECT_EQ(run({"--store", "@store", "save", "bad", "GENERATE PLAYLIST WHERE"}).status, 2);
  EXPECT_EQ(run({"--store", "@store", "update", "missing", "--dir", "@root/lists"}).status, 1);
}

}  // namespace
