// pmplaylist run as a process, from an empty working directory with its own home and store, its
// standard output and error compared with golden files in tests/cli/golden/. Set
// PMPLAYLIST_UPDATE_GOLDEN=1 to rewrite the golden files from what the tool writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using pmcli_test::read_text;
using pmcli_test::ToolRun;
using pmcli_test::ToolTest;
namespace fs = std::filesystem;

const std::string kTestDir = PMPLAYLIST_TEST_DIR;

void expect_golden(const std::string& name, const std::string& text) {
  const fs::path path = fs::path(kTestDir) / "golden" / name;
  if (const char* update = std::getenv("PMPLAYLIST_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << "no golden file " << path;
  EXPECT_EQ(text, read_text(path)) << "golden file " << path;
}

// One command and what it must answer. Steps before the command must succeed.
struct GoldenCase {
  const char* name;
  std::vector<std::vector<std::string>> steps;
  std::vector<std::string> command;
  int status;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class ToolGolden : public ToolTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(ToolGolden, WritesWhatTheGoldenFilesHold) {
  const GoldenCase& c = GetParam();
  for (const auto& step : c.steps) {
    ToolRun before = run(step);
    ASSERT_EQ(before.status, 0) << before.err;
  }
  ToolRun result = run(c.command);
  EXPECT_EQ(result.status, c.status) << result.err;
  expect_golden(std::string(c.name) + ".out", result.out);
  expect_golden(std::string(c.name) + ".err", result.err);
}

const char* const kHardRockLike =
    "GENERATE PLAYLIST WHERE PM_Genre LIKE SEED ORDER PM_Tempo LIKE SEED LIMIT 6 RESULTS";

const GoldenCase kGoldenCases[] = {
    // Output formats of one seeded statement over a CSV library.
    {"generate_table",
     {},
     {"generate", "--library", "@fixtures/library.csv", "--seed", "t1", kHardRockLike},
     0},
    {"generate_json",
     {},
     {"generate", "--library", "@fixtures/library.csv", "--seed", "t1", "--format", "json",
      kHardRockLike},
     0},
    {"generate_m3u",
     {},
     {"generate", "--library", "@fixtures/library.csv", "--seed", "t1", "--format", "m3u",
      kHardRockLike},
     0},
    // A collection from the store gives the same playlist as the library it was imported from.
    {"stored_generate",
     {{"--store", "@store", "import", "@fixtures/library.csv", "--collection", "fixture"}},
     {"--store", "@store", "generate", "--collection", "fixture", "--seed", "t1", kHardRockLike},
     0},
    // Collaborations: the name a track is credited to, among its members' names.
    {"stored_collaboration",
     {{"--store", "@store", "import", "@fixtures/library.csv", "--collection", "fixture"}},
     {"--store", "@store", "generate", "--collection", "fixture",
      "GENPL WHERE PM_ArtistType == 'Collaboration' ORDER PM_Tempo LIKE 100"},
     0},
    {"stored_list",
     {{"--store", "@store", "import", "@fixtures/library.csv", "--collection", "csv"},
      {"--store", "@store", "import", "@fixtures/library.jsonl", "--collection", "json lines"}},
     {"--store", "@store", "collections", "list"},
     0},
    {"import_summary",
     {},
     {"--store", "@store", "import", "@fixtures/library.jsonl", "--collection", "rem"},
     0},
    // A library with bad fields: every problem reported with its line, the good tracks kept.
    {"import_bad_fields",
     {},
     {"--store", "@store", "import", "@fixtures/bad_fields.csv", "--collection", "bad"},
     0},
    {"show_collaboration", {}, {"show", "--library", "@fixtures/library.csv", "t5"}, 0},
    {"show_json_ids", {}, {"show", "--library", "@fixtures/library.jsonl", "j2"}, 0},
    {"validate_seed", {}, {"validate", "GENERATE PLAYLIST WHERE PM_Genre LIKE SEED"}, 0},
    // A bad statement: the message, a caret under the place it names, exit status 2.
    {"validate_bad_statement", {}, {"validate", "GENERATE PLAYLIST LIMIT ten RESULTS"}, 2},
    {"generate_bad_statement",
     {},
     {"generate", "--library", "@fixtures/library.csv",
      "GENERATE PLAYLIST WHERE PM_Genre == 'Rock' AND PM_Tempo LIKE 'fast' OR PM_Mood < 3"},
     2},
    {"generate_unknown_value",
     {},
     {"generate", "--library", "@fixtures/library.csv", "GENPL WHERE PM_Genre == 'Rokc'"},
     2},
    {"generate_needs_seed",
     {},
     {"generate", "--library", "@fixtures/library.csv", "GENPL WHERE PM_Genre LIKE SEED"},
     2},
    // An unknown seed ident: a clear message, exit status 1.
    {"generate_unknown_seed",
     {},
     {"generate", "--library", "@fixtures/library.csv", "--seed", "t999",
      "GENPL WHERE PM_Genre LIKE SEED"},
     1},
    {"stored_unknown_collection",
     {},
     {"--store", "@store", "generate", "--collection", "nothing", "GENPL"},
     1},
    {"lists_artist_types", {}, {"lists", "artist_types"}, 0},
    {"lists_subtree", {}, {"lists", "genres", "Alternative Rock", "--depth", "1"}, 0},
    {"attributes", {}, {"attributes"}, 0},
    {"usage_error", {}, {"generate"}, 2},
};

INSTANTIATE_TEST_SUITE_P(Commands, ToolGolden, ::testing::ValuesIn(kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& param) {
                           return std::string(param.param.name);
                         });

// The artists of a JSON playlist, one entry per track.
std::vector<std::string> artists_of(const std::string& json_text) {
  std::vector<std::string> artists;
  for (const auto& item : nlohmann::json::parse(json_text))
    artists.push_back(item.value("artist", ""));
  return artists;
}

size_t most_per_artist(const std::vector<std::string>& artists) {
  std::map<std::string, size_t> counts;
  size_t most = 0;
  for (const std::string& artist : artists) most = std::max(most, ++counts[artist]);
  return most;
}

// Which of an artist's tracks a cap keeps is the engine's choice; that every artist who matches
// stays, once, is not.
TEST_F(ToolTest, CapsTracksPerArtist) {
  ToolRun result = run({"generate", "--library", "@fixtures/library.csv", "--format", "json",
                        "GENERATE PLAYLIST WHERE PM_Era < 1990 LIMIT 1 PER PM_ArtistName"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> artists = artists_of(result.out);
  EXPECT_EQ(most_per_artist(artists), 1u);
  std::sort(artists.begin(), artists.end());
  EXPECT_EQ(artists, (std::vector<std::string>{"AC/DC", "John Coltrane", "Led Zeppelin",
                                               "Miles Davis", "Motörhead", "Queen"}));
}

// More like this honours the options given on the command line.
TEST_F(ToolTest, LikeTakesItsOptions) {
  struct Case {
    std::vector<std::string> options;
    size_t tracks;
    size_t per_artist;
  };
  const Case cases[] = {
      {{}, 25, 2},
      {{"--max-tracks", "3"}, 3, 2},
      {{"--max-tracks", "4", "--per-artist", "1"}, 4, 1},
      {{"--per-artist", "1", "--per-album", "1", "--random", "1"}, 25, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"like", "--seed", "t1", "--format", "json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(c.options));
    ToolRun result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> artists = artists_of(result.out);
    EXPECT_LE(artists.size(), c.tracks);
    EXPECT_GT(artists.size(), 0u);
    EXPECT_LE(most_per_artist(artists), c.per_artist);
  }
  ToolRun refused = run({"like", "--seed", "t1", "--max-tracks", "0"});
  EXPECT_EQ(refused.status, 2);
}

// The built-in sample library is there whatever the working directory.
TEST_F(ToolTest, UsesTheSampleLibraryByDefault) {
  ToolRun result = run({"generate", "--format", "ids",
                        "GENERATE PLAYLIST WHERE PM_ArtistName == 'Miles Davis' LIMIT 3 RESULTS"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::istringstream lines(result.out);
  std::string ident;
  int count = 0;
  while (std::getline(lines, ident)) {
    ++count;
    ToolRun shown = run({"show", ident});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("PM_ArtistName  Miles Davis"), std::string::npos) << shown.out;
  }
  EXPECT_EQ(count, 3);
}

// Importing under a stored name replaces that collection; removing it takes it out of the list,
// and removing it again fails. The default store is used.
TEST_F(ToolTest, ReplacesAndRemovesStoredCollections) {
  ASSERT_EQ(run({"import", "@fixtures/library.csv", "--collection", "mine"}).status, 0);
  ToolRun replaced = run({"import", "@fixtures/library.jsonl", "--collection", "mine"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(replaced.out.find("replacing the one stored before"), std::string::npos);
  EXPECT_EQ(run({"collections"}).out, "Collection  Tracks\nmine             3\n");
  ToolRun titles = run(
      {"generate", "--collection", "mine", "--format", "json", "GENPL ORDER PM_Tempo LIKE 120"});
  ASSERT_EQ(titles.status, 0) << titles.err;
  EXPECT_NE(titles.out.find("\"title\": \"Losing My Religion\""), std::string::npos) << titles.out;
  EXPECT_EQ(titles.out.find("Black Dog"), std::string::npos) << titles.out;

  EXPECT_EQ(run({"collections", "remove", "mine"}).status, 0);
  const std::string store = (root_ / "home" / ".local" / "share" / "pmplaylist").string();
  EXPECT_EQ(run({"collections"}).out, "no collections in the store at " + store + "\n");
  ToolRun again = run({"collections", "remove", "mine"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no collection 'mine'"), std::string::npos) << again.err;
  EXPECT_EQ(run({"collections", "check"}).status, 0);
}

}  // namespace
