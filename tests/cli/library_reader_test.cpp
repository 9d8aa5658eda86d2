// Reading library files: the same track from JSON Lines and from CSV, and the problems reported
// with their line numbers (which lines are skipped, which fields are left out).
#include "library_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pmcli {
namespace {

// Feeds library text held in memory to read_library and compares both results, the tracks and the
// reported problems, with exact expectations. read() gathers the two into one Outcome, and
// idents() cuts the tracks down to their names where only the choice of tracks matters. Reports
// are compared as whole lists, so an additional, missing or reordered message fails a test just as
// a wrong track does. The last test also checks how the format is chosen from a path.
struct Outcome {
  std::vector<LibraryTrack> tracks;
  std::vector<std::pair<size_t, std::string>> reports;
};

// The callback writes into out.reports while read_library is still running, and the returned
// tracks are assigned afterwards. It holds out by reference, so it must not be called once this
// function has returned.
Outcome read(const std::string& text, LibraryFormat format = LibraryFormat::kAuto) {
  Outcome out;
  out.tracks = read_library(text, format, [&out](size_t line, const std::string& message) {
    out.reports.emplace_back(line, message);
  });
  return out;
}

// The order of the tracks is kept, so comparing the result checks their sequence as well as which
// ones survived.
std::vector<std::string> idents(const Outcome& outcome) {
  std::vector<std::string> out;
  for (const LibraryTrack& t : outcome.tracks) out.push_back(t.ident);
  return out;
}

// A collaboration with a two-level genre, written both ways.
TEST(LibraryReader, JsonLinesAndCsvGiveTheSameTrack) {
  const std::string json =
      "{\"ident\": \"t2113\", \"title\": \"Shining In The Light\", \"artist\": \"Page & Plant\", "
      "\"artists\": [\"Jimmy Page\", \"Robert Plant\"], \"album\": \"Walking Into Clarksdale\", "
      "\"genre\": [\"Rock\", \"Hard Rock\"], \"year\": 1998, \"origin\": \"England\", "
      "\"artist_type\": \"Collaboration\", \"mood\": \"Reflective\", "
      "\"mood_profile\": \"704:60,2504:40\", \"tempo\": 102, \"path\": \"a/b, c.mp3\"}\n";
  // CSV has no lists, so artists are parted by ";" with the spaces around them trimmed, and genre
  // levels by ">". The mood profile and the path hold commas and therefore need quotes.
  const std::string csv =
      "ident,title,artist,artists,album,genre,year,origin,artist_type,mood,mood_profile,tempo,"
      "path\n"
      "t2113,Shining In The Light,Page & Plant, Jimmy Page ;Robert Plant,Walking Into Clarksdale,"
      "Rock > Hard Rock,1998,England,Collaboration,Reflective,\"704:60,2504:40\",102,"
      "\"a/b, c.mp3\"\n";
  const Outcome from_json = read(json);
  const Outcome from_csv = read(csv);
  EXPECT_TRUE(from_json.reports.empty());
  EXPECT_TRUE(from_csv.reports.empty());
  ASSERT_EQ(from_json.tracks.size(), 1u);
  ASSERT_EQ(from_csv.tracks.size(), 1u);
  for (const Outcome* outcome : {&from_json, &from_csv}) {
    const LibraryTrack& t = outcome->tracks.front();
    SCOPED_TRACE(outcome == &from_json ? "json" : "csv");
    EXPECT_EQ(t.line, outcome == &from_json ? 1u : 2u);
    EXPECT_EQ(t.ident, "t2113");
    EXPECT_EQ(t.artist, "Page & Plant");
    EXPECT_EQ(t.artists, (std::vector<std::string>{"Jimmy Page", "Robert Plant"}));
    EXPECT_EQ(t.genre, (std::vector<std::string>{"Rock", "Hard Rock"}));
    EXPECT_EQ(t.year, 1998u);
    EXPECT_EQ(t.mood_profile, "704:60,2504:40");
    // Tempo stays text in the track even though the JSON gave the number 102, whereas year is
    // converted to a number.
    EXPECT_EQ(t.tempo, "102");
    EXPECT_EQ(t.path, "a/b, c.mp3");
  }
}

TEST(LibraryReader, ReportsProblemsWithTheirLines) {
  // kept lists the idents expected to survive, in order; a report is a line number with its full
  // message.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> kept;
    std::vector<std::pair<size_t, std::string>> reports;
  };
  const Case cases[] = {
      {"bad year keeps the track without it",
       "{\"ident\": \"a\", \"year\": 1990}\n{\"ident\": \"b\", \"year\": \"soon\"}\n",
       {"a", "b"},
       {{2, "bad field 'year': 'soon' is no year"}}},
      {"year out of range",
       "ident,year\nx,0\ny,10000\n",
       {"x", "y"},
       {{2, "bad field 'year': '0' is no year"}, {3, "bad field 'year': '10000' is no year"}}},
      {"no ident skips the line",
       "ident,title\n,Nameless\nz,Named\n",
       {"z"},
       {{2, "no ident: track skipped"}}},
      {"repeated ident merges into the first track",
       "{\"ident\": \"a\"}\n\n{\"ident\": \"a\", \"title\": \"again\"}\n",
       {"a"},
       {{3,
         "1 line repeats an ident given before (the first: 'a'): merged into the track first "
         "given, filling the fields it left empty"}}},
      {"malformed JSON line",
       "{\"ident\": \"a\"}\n{\"ident\": \"b\",\n{\"ident\": \"c\"}\n",
       {"a", "c"},
       {{2, "not a JSON object: track skipped"}}},
      {"JSON value of the wrong type",
       "{\"ident\": \"a\", \"title\": {\"x\": 1}, \"artists\": [\"p\", 2]}\n",
       {"a"},
       {{1, "bad field 'title': a text, a whole number or a list of them expected"}}},
      {"a list where one value belongs",
       "{\"ident\": \"a\", \"mood\": [\"Calm\", \"Sad\"]}\n",
       {"a"},
       {{1, "bad field 'mood': one value expected, not a list"}}},
      {"unknown field reported once, at the header",
       "ident,composer\na,x\nb,y\n",
       {"a", "b"},
       {{1, "unknown field 'composer' ignored"}}},
      {"unknown JSON field reported once",
       "{\"ident\": \"a\", \"label\": \"x\"}\n{\"ident\": \"b\", \"label\": {}}\n",
       {"a", "b"},
       {{1, "unknown field 'label' ignored"}}},
      {"malformed CSV line, reading goes on",
       "ident,title\na,\"x\"y\nb,ok\n",
       {"b"},
       {{2, "malformed CSV (text after the closing quote of a field): track skipped"}}},
      {"CSV header without ident",
       "title\nx\n",
       {},
       {{1, "the header names no 'ident' column"}, {2, "no ident: track skipped"}}},
      {"a catalogue's id column is the ident when none is named so",
       "TrackId,title\n7,x\n8,y\n",
       {"7", "8"},
       {{1, "column 'TrackId' taken as the ident"}}},
      {"an ident column wins over an id column",
       "track_id,ident,title\n7,a,x\n",
       {"a"},
       {{1, "unknown field 'track_id' ignored"}}},
      {"a bare id column is not taken: it may name a release",
       "id,title\n7,x\n",
       {},
       {{1, "unknown field 'id' ignored"},
        {1, "the header names no 'ident' column"},
        {2, "no ident: track skipped"}}},
      {"more fields than the header",
       "ident,title\na,b,c,d\n",
       {"a"},
       {{2, "more fields than the header names: the last 2 ignored"}}},
      {"empty file", "", {}, {{0, "the file holds no header line"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = read(c.text);
    EXPECT_EQ(idents(outcome), c.kept);
    EXPECT_EQ(outcome.reports, c.reports);
  }
}

TEST(LibraryReader, FieldNamesIgnoreCaseAndValuesAreTrimmed) {
  // Header names are trimmed as well as values. The empty level between the two ">" signs is
  // dropped without a report, leaving Jazz and Bebop.
  const Outcome outcome = read("IDENT , Title ,GENRE\n  a1 ,  Song  , Jazz >  > Bebop \n");
  ASSERT_EQ(outcome.tracks.size(), 1u);
  EXPECT_TRUE(outcome.reports.empty());
  EXPECT_EQ(outcome.tracks[0].ident, "a1");
  EXPECT_EQ(outcome.tracks[0].title, "Song");
  EXPECT_EQ(outcome.tracks[0].genre, (std::vector<std::string>{"Jazz", "Bebop"}));
}

// With kCsv forced, the JSON text of the last check becomes a header with no lines below it, so no
// track comes out.
TEST(LibraryReader, FormatFromTheFileNameOrTheContent) {
  // The extension is matched without regard to case and taken from the last part of the path:
  // "dir.csv/library" has none, so its format stays open until the content is seen.
  EXPECT_EQ(format_for_path("lib.CSV"), LibraryFormat::kCsv);
  EXPECT_EQ(format_for_path("dir.v2/lib.jsonl"), LibraryFormat::kJsonLines);
  EXPECT_EQ(format_for_path("dir.csv/library"), LibraryFormat::kAuto);
  // Content decides for kAuto: a leading "{" is JSON Lines, anything else a CSV header.
  EXPECT_EQ(idents(read("\n  {\"ident\": \"j\"}\n")), std::vector<std::string>{"j"});
  EXPECT_EQ(idents(read("ident\nc\n")), std::vector<std::string>{"c"});
  // A format given explicitly wins over the content.
  EXPECT_EQ(idents(read("{\"ident\": \"j\"}\n", LibraryFormat::kCsv)), std::vector<std::string>{});
}

}  // namespace
}  // namespace pmcli
