// Values as real catalogues give them, imported: decimal tempos, dates, decades that are no year,
// genre names in other spellings and aliases, a finer genre under another top genre, a user's
// genre map, repeated idents merged into one track, and audio features ranked by more like this.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tool_fixture.h"

namespace {

using pmcli_test::ToolRun;

// Drives the command line tool through whole imports and checks what can be read back afterwards.
// The tests write their input under root_, import it into the store under a named collection, and
// then judge the exit status, the messages and the tracks. Three of them read the collection back
// through tracks(), which runs a second command on the same store, so the import has to come first
// and is asserted before anything is read. The last one asks the tool for tracks like a seed and
// compares the printed order.
class ImportValuesTest : public pmcli_test::ToolTest {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path goes to the tool. Binary mode keeps "\n" as one byte on platforms that would
  // translate it.
  std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = (root_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Every track of a library (or of a stored collection) as JSON objects by ident.
  std::map<std::string, nlohmann::json> tracks(const std::vector<std::string>& source) {
    // The source options go between the command and its output format, so a caller passes for
    // example {"--collection", "v"}. The limit of 100 has to stay above the number of tracks a
    // test imports (18 in the largest table here), or tracks would be missing from the map.
    std::vector<std::string> args = {"--store", "@store", "generate"};
    args.insert(args.end(), source.begin(), source.end());
    args.insert(args.end(), {"--format", "json", "GENERATE PLAYLIST LIMIT 100 RESULTS"});
    ToolRun run = this->run(args);
    // A fatal ASSERT needs a function returning void, so a failed run is recorded here and the
    // code goes on. Output that is not JSON then makes parse throw, which also fails the test.
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, nlohmann::json> by_ident;
    for (const nlohmann::json& item : nlohmann::json::parse(run.out)) {
      // An item without an ident lands under the empty key, and a second item with the same ident
      // replaces the first.
      by_ident[item.value("ident", "")] = item;
    }
    return by_ident;
  }
};

TEST_F(ImportValuesTest, ValuesImportAsRealSourcesMeanThem) {
  // An empty genre or a 0 means that no value is expected: the checks read a missing field with
  // these same defaults, so absent and zero count as equal.
  struct Case {
    const char* line;  // the JSON fields after the ident
    const char* genre;
    unsigned year;
    unsigned tempo;
  };
  // The key serves as ident and title. Tempos round to the nearest whole number: 95.5 gives 96 and
  // "120.4" gives 120. Dates keep their year, while decades give none. Trap is kept under
  // Electronic, but "Hip Hop > Trap" falls back to the top genre, Hip Hop.
  const std::map<std::string, Case> cases = {
      {"decimal-tempo", {R"("tempo": 95.5, "genre": "Rock")", "Rock", 0, 96}},
      {"decimal-text", {R"("tempo": "120.4", "genre": "Rock")", "Rock", 0, 120}},
      {"zero-tempo", {R"("tempo": 0, "genre": "Rock")", "Rock", 0, 0}},
      {"full-date", {R"("year": "2019-05-01")", "", 2019, 0}},
      {"month-date", {R"("year": "2019-05")", "", 2019, 0}},
      {"year-text", {R"("year": "2019")", "", 2019, 0}},
      {"decade", {R"("year": "'80s")", "", 0, 0}},
      {"decade-long", {R"("year": "1980s")", "", 0, 0}},
      {"r-and-b", {R"("genre": "R&B")", "Rhythm and Blues", 0, 0}},
      {"rock-n-roll", {R"("genre": "rock 'n' roll")", "Rock and Roll", 0, 0}},
      {"hyphens", {R"("genre": "drum-and-bass")", "Drum and Bass", 0, 0}},
      {"alias-rap", {R"("genre": "Rap")", "Hip Hop", 0, 0}},
      {"alias-edm", {R"("genre": "EDM")", "Electronic Dance Music", 0, 0}},
      {"alias-classic", {R"("genre": "Classic Rock")", "Rock", 0, 0}},
      {"alias-stage", {R"("genre": "Stage & Screen")", "Other", 0, 0}},
      {"id3v1-name", {R"("genre": "Euro-Techno")", "Techno", 0, 0}},
      {"finer-elsewhere", {R"("genre": "Hip Hop > Trap")", "Hip Hop", 0, 0}},
      {"finer-within", {R"("genre": "Electronic > Trap")", "Trap", 0, 0}},
  };
  std::string library;
  for (const auto& [ident, c] : cases) {
    // The fields are pasted in as raw JSON, so idents must not hold characters that need escaping.
    // The full-date case becomes {"ident": "full-date", "title": "full-date", "year":
    // "2019-05-01"}.
    library += "{\"ident\": \"" + ident + "\", \"title\": \"" + ident + "\", " + c.line + "}\n";
  }
  const std::string path = write_file("values.jsonl", library);
  ToolRun import = run({"--store", "@store", "import", path, "--collection", "v"});
  ASSERT_EQ(import.status, 0) << import.err;
  // An unreadable year costs the track that field and nothing more: the import still ends with
  // status 0, and the loop below expects both decade tracks with year 0. The doubled quote belongs
  // to the value, which itself begins with an apostrophe.
  EXPECT_NE(import.err.find("bad field 'year': ''80s' is no year"), std::string::npos)
      << import.err;
  EXPECT_NE(import.err.find("bad field 'year': '1980s' is no year"), std::string::npos);
  // The count of 1 comes from finer-elsewhere; another case of that kind in the table would change
  // it.
  EXPECT_NE(import.out.find("1 tracks name a finer genre under another top genre"),
            std::string::npos)
      << import.out;

  std::map<std::string, nlohmann::json> found = tracks({"--collection", "v"});
  for (const auto& [ident, c] : cases) {
    SCOPED_TRACE(ident);
    // This must be fatal, because operator[] would insert a null for a missing ident and value()
    // throws on a null.
    ASSERT_EQ(found.count(ident), 1u);
    EXPECT_EQ(found[ident].value("genre", ""), c.genre);
    EXPECT_EQ(found[ident].value("year", 0u), c.year);
    EXPECT_EQ(found[ident].value("tempo", 0u), c.tempo);
  }
}

TEST_F(ImportValuesTest, RepeatedIdentsMergeIntoOneTrackInOneLine) {
  const std::string path =
      write_file("repeats.jsonl",
                 "{\"ident\": \"a\", \"title\": \"First\"}\n"
                 "{\"ident\": \"b\", \"title\": \"Other\"}\n"
                 "{\"ident\": \"a\", \"title\": \"Later\", \"genre\": \"Jazz\"}\n"
                 "{\"ident\": \"a\", \"year\": 1999}\n"
                 "{\"ident\": \"b\", \"artist\": \"Bo\"}\n");
  ToolRun import = run({"--store", "@store", "import", path, "--collection", "r"});
  ASSERT_EQ(import.status, 0) << import.err;
  EXPECT_NE(import.err.find(":3: 3 lines repeat an ident given before (the first: 'a')"),
            std::string::npos)
      << import.err;
  // One newline in the whole error output shows that the repeats share a single message and that
  // nothing else was reported.
  EXPECT_EQ(std::count(import.err.begin(), import.err.end(), '\n'), 1) << import.err;
  EXPECT_NE(import.out.find("imported 2 tracks"), std::string::npos) << import.out;
  std::map<std::string, nlohmann::json> found = tracks({"--collection", "r"});
  EXPECT_EQ(found["a"].value("title", ""), "First");
  EXPECT_EQ(found["a"].value("genre", ""), "Jazz");
  EXPECT_EQ(found["a"].value("year", 0u), 1999u);
  EXPECT_EQ(found["b"].value("artist", ""), "Bo");
}

TEST_F(ImportValuesTest, GenreMapNamesTheUsersOwnGenres) {
  const std::string library = write_file("mine.jsonl",
                                         "{\"ident\": \"a\", \"genre\": \"Dad's Records\"}\n"
                                         "{\"ident\": \"b\", \"genre\": \"Rock\"}\n"
                                         "{\"ident\": \"c\", \"genre\": \"Car Music\"}\n");
  // The lower-case "rock" has to match the library's "Rock", and it replaces a genre the tool
  // knows already. The right-hand side may be a number as well as a name, as the last entry shows.
  const std::string map = write_file("genres.map",
                                     "# my names\n"
                                     "Dad's Records = Blues Rock\n"
                                     "rock = Hard Rock\n"
                                     "Car Music = 170000\n");
  ToolRun import =
      run({"--store", "@store", "import", library, "--collection", "g", "--genre-map", map});
  ASSERT_EQ(import.status, 0) << import.err;
  std::map<std::string, nlohmann::json> found = tracks({"--collection", "g"});
  EXPECT_EQ(found["a"].value("genre", ""), "Blues Rock");
  EXPECT_EQ(found["b"].value("genre", ""), "Hard Rock");  // the user's name wins
  EXPECT_EQ(found["c"].value("genre", ""), "Rock");

  // Both lines are wrong in different ways and both must be reported under their own numbers, so
  // reading the map cannot stop at the first bad line.
  const std::string bad = write_file("bad.map", "Mine = No Such Genre\njust a line\n");
  ToolRun refused =
      run({"--store", "@store", "import", library, "--collection", "h", "--genre-map", bad});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("bad.map:1: no genre 'No Such Genre'"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("bad.map:2: not NAME = GENRE"), std::string::npos);
}

// More like this over imported audio features: with genre, year and tempo the same, the tracks
// come in the order of their distance from the seed on the valence-energy plane, and a step in
// energy parts two tracks more than a like step in valence.
TEST_F(ImportValuesTest, LikeOrdersAudioFeaturesByTheirDistance) {
  struct Track {
    const char* ident;
    double valence, energy;
  };
  // Idents tell the step away from the seed at valence 0.50, energy 0.60. The steps of 0.10 in
  // valence and in energy are equally long on the plain plane, so their order shows the heavier
  // weight of energy. That weight has an upper bound too: energy-0.10 must still come before
  // valence-0.20.
  const Track library_tracks[] = {
      {"seed", 0.50, 0.60},        {"valence-0.03", 0.53, 0.60}, {"valence-0.10", 0.60, 0.60},
      {"energy-0.10", 0.50, 0.70}, {"valence-0.20", 0.70, 0.60}, {"valence-0.35", 0.85, 0.60},
      {"both-0.40", 0.10, 0.20},
  };
  std::string text;
  for (const Track& t : library_tracks) {
    // Numbers go in as text, such as "0.530000" for 0.53, so the import has to parse them. Genre,
    // year and tempo are the same throughout and cannot part the tracks.
    nlohmann::json line = {{"ident", t.ident},
                           {"title", t.ident},
                           {"artist", t.ident},
                           {"album", t.ident},
                           {"genre", "Hard Rock"},
                           {"year", "1994-03-01"},
                           {"tempo", "120.0"},
                           {"valence", std::to_string(t.valence)},
                           {"energy", std::to_string(t.energy)}};
    text += line.dump() + "\n";
  }
  const std::string library = write_file("features.jsonl", text);
  ASSERT_EQ(run({"--store", "@store", "import", library, "--collection", "f"}).status, 0);
  ToolRun like =
      run({"--store", "@store", "like", "--collection", "f", "--seed", "seed", "--format", "ids"});
  ASSERT_EQ(like.status, 0) << like.err;
  // The seed itself is part of the answer and comes first, at distance zero.
  EXPECT_EQ(like.out,
            "seed\nvalence-0.03\nvalence-0.10\nenergy-0.10\nvalence-0.20\nvalence-0.35\n"
            "both-0.40\n");
}

}  // namespace
