// Shaping a ranked playlist: each song once, the length limit never passed with the ranked order
// kept, and sorting that changes the order only.
#include "playlist_shaping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pmcli::PlaylistEntry;

// A duration or year of 0 stands for an unknown value, which the length limit and the sorting
// treat specially.
PlaylistEntry entry(const std::string& ident, const std::string& artist, const std::string& title,
                    uint32_t seconds, uint32_t year = 0) {
  PlaylistEntry e;
  e.ident = ident;
  e.shown.artist = artist;
  e.shown.title = title;
  e.shown.duration_ms = seconds * 1000;
  e.shown.year = year;
  return e;
}

// Joins the idents with single spaces, so one string comparison checks both the choice and the
// order. An empty list gives "".
std::string idents(const std::vector<PlaylistEntry>& entries) {
  std::string out;
  for (const PlaylistEntry& e : entries) out += (out.empty() ? "" : " ") + e.ident;
  return out;
}

TEST(PlaylistShaping, EachSongOnceUnlessRepeatsAreAllowed) {
  // Only b repeats a song: it equals a once case and outer spaces are ignored. c shares just the
  // title and d just the artist. e and f have neither name, so they are not taken for the same
  // song.
  const std::vector<PlaylistEntry> ranked = {
      entry("a", "Ann", "Song", 100), entry("b", "ANN", " song ", 100),
      entry("c", "Bo", "Song", 100),  entry("d", "Ann", "Other", 100),
      entry("e", "", "", 100),        entry("f", "", "", 100),
  };
  pmcli::ShapeReport report;
  EXPECT_EQ(idents(pmcli::shape_playlist(ranked, {}, &report)), "a c d e f");
  EXPECT_EQ(report.duplicates, 1u);
  pmcli::ShapeOptions allow;
  allow.allow_duplicates = true;
  pmcli::ShapeReport none;
  EXPECT_EQ(idents(pmcli::shape_playlist(ranked, allow, &none)), "a b c d e f");
  EXPECT_EQ(none.duplicates, 0u);
}

TEST(PlaylistShaping, LengthLimitIsNeverPassedAndTheRankedOrderKept) {
  struct Case {
    uint32_t limit;
    const char* kept;
  };
  // 200 + 300 + 100 + 400 + 50 seconds, one of unknown length.
  std::vector<PlaylistEntry> ranked = {entry("a", "A", "1", 200), entry("b", "B", "2", 300),
                                       entry("u", "U", "9", 0),   entry("c", "C", "3", 100),
                                       entry("d", "D", "4", 400), entry("e", "E", "5", 50)};
  // The list is cut at the first song that does not fit, and shorter ones further down do not fill
  // the gap. At 499, a takes 200 and b would make 500, so c is not tried although 300 would fit.
  // At 999, d would make 1000 and e is left out too. u, of unknown length, is dropped under each
  // limit.
  const Case cases[] = {
      {199, ""},      {200, "a"},     {499, "a"},        {500, "a b"},
      {600, "a b c"}, {999, "a b c"}, {1000, "a b c d"}, {5000, "a b c d e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    pmcli::ShapeOptions options;
    options.max_seconds = c.limit;
    pmcli::ShapeReport report;
    std::vector<PlaylistEntry> kept = pmcli::shape_playlist(ranked, options, &report);
    EXPECT_EQ(idents(kept), c.kept);
    uint64_t total = 0;
    for (const PlaylistEntry& e : kept) total += e.shown.duration_ms;
    EXPECT_LE(total, uint64_t{c.limit} * 1000);
  }
}

TEST(PlaylistShaping, SortOrdersWhatWasChosenWithMissingValuesLast) {
  const std::vector<PlaylistEntry> ranked = {
      entry("a", "cy", "1", 300, 1999),
      entry("b", "Ann", "2", 100, 0),
      entry("c", "Bo", "3", 200, 1985),
      entry("d", "ann", "4", 0, 1999),
  };
  // Equal values keep their ranked order in both directions, as a and d do for 1999, and missing
  // values stay last even when descending: b has no year, d no duration. Artists compare without
  // case, so "Ann" and "ann" tie. No entry is given a tempo, so that sort changes nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"year", "c a d b"},    {"year-", "a d c b"},    {"artist", "b d c a"},
      {"artist-", "a c b d"}, {"duration", "b c a d"}, {"duration-", "a c b d"},
      {"tempo", "a b c d"},
  };
  for (const auto& [sort, expected] : cases) {
    SCOPED_TRACE(sort);
    pmcli::ShapeOptions options;
    options.sort = pmcli::parse_sort(sort);
    ASSERT_TRUE(options.sort);
    pmcli::ShapeReport report;
    EXPECT_EQ(idents(pmcli::shape_playlist(ranked, options, &report)), expected);
  }
  // A field that cannot be sorted by gives no value, and neither does a minus placed before the
  // name instead of after it.
  EXPECT_FALSE(pmcli::parse_sort("genre"));
  EXPECT_FALSE(pmcli::parse_sort("-year"));
}

}  // namespace
