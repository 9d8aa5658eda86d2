// Values as real sources write them: dates, decimal tempos, lengths of time, genre names in their
// many spellings, ID3 genre numbers and featuring credits.
#include "track_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using pmcli::duration_of;
using pmcli::tempo_of;
using pmcli::year_of;

// Shared by the year, tempo and length tables. An expected nullopt means the text is refused,
// which the comparison keeps apart from a parsed 0.
struct NumberCase {
  const char* text;
  std::optional<uint32_t> expected;
};

TEST(TrackValues, DateGivesItsYearAndADecadeIsNoYear) {
  // The year must come first and be exactly four digits, ended by the end of the text or a
  // separator: "2019/05/01" gives 2019, while "20190", "1980s" and "May 2019" give nothing. Spaces
  // around it are ignored.
  const NumberCase cases[] = {
      {"2019", 2019u},         {"2019-05", 2019u},      {"2019-05-01", 2019u},
      {"2019/05/01", 2019u},   {" 1987 ", 1987u},       {"2019-05-01T10:30:00", 2019u},
      {"80s", std::nullopt},   {"1980s", std::nullopt}, {"0000", std::nullopt},
      {"19", std::nullopt},    {"", std::nullopt},      {"May 2019", std::nullopt},
      {"20190", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    // The rows share one expectation, so the trace is what names the failing text.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(year_of(c.text), c.expected);
  }
}

TEST(TrackValues, TempoIsRoundedAndZeroIsNoTempo) {
  // Halves round up and a comma works as a decimal point, so "95,5" gives 96. "0.5" becomes 1 and
  // is kept, while "0.0" is no tempo. A trailing unit refuses the whole text.
  const NumberCase cases[] = {
      {"120", 120u},
      {"95.5", 96u},
      {"95.4", 95u},
      {"95,5", 96u},
      {"99.99", 100u},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"fast", std::nullopt},
      {"120 BPM", std::nullopt},
      {"0.5", 1u},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tempo_of(c.text), c.expected);
  }
}

TEST(TrackValues, LengthsOfTimeInTheirUsualForms) {
  // A bare number counts minutes, so "90" is 90 * 60 = 5400. Two colon fields are minutes and
  // seconds, three start with hours. Units must run from large to small, each number with its own:
  // "2h5m30s" is 7200 + 300 + 30 = 7530, but "1h30" and "30m1h" are refused.
  const NumberCase cases[] = {
      {"60m", 3600u},          {"1h30m", 5400u},       {"90:00", 5400u},
      {"1:30:00", 5400u},      {"45s", 45u},           {"2h5m30s", 7530u},
      {"90", 5400u},           {"1h", 3600u},          {"20min", 1200u},
      {"0", std::nullopt},     {"", std::nullopt},     {"1h30", std::nullopt},
      {"30m1h", std::nullopt}, {"90:5", std::nullopt}, {"1:60:00", std::nullopt},
      {"ten", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(duration_of(c.text), c.expected);
  }
}

TEST(TrackValues, GenreSpellingsShareOneKey) {
  const std::vector<std::vector<const char*>> same = {
      {"Rock and Roll", "Rock & Roll", "rock 'n' roll", "Rock n' Roll", "ROCK-AND-ROLL",
       "Rock\xE2\x80\x99n\xE2\x80\x99Roll"},
      {"Drum and Bass", "Drum & Bass", "drum&bass", "Drum-and-Bass"},
      {"Hip Hop", "Hip-Hop", "hiphop", "HIP HOP"},
      {"Post-Rock", "Post Rock", "postrock"},
      {"R&B", "r & b", "R and B"},
  };
  for (const auto& group : same) {
    for (const char* name : group) {
      SCOPED_TRACE(name);
      // Spellings are compared with the first of their group, not with a literal key, so the key's
      // format may change freely.
      EXPECT_EQ(pmcli::genre_key(name), pmcli::genre_key(group.front()));
    }
  }
  // Without an inequality, a key function that gave every name the same key would pass the loop
  // above.
  EXPECT_NE(pmcli::genre_key("House"), pmcli::genre_key("Techno"));
  // "n'" inside a word is no "and".
  EXPECT_NE(pmcli::genre_key("Rockin'"), pmcli::genre_key("Rocki and"));
}

TEST(TrackValues, Id3GenreNumbersAreResolved) {
  // A name after the parenthesis wins over the number, and an unknown number stays as written.
  const std::pair<const char*, const char*> cases[] = {
      {"17", "Rock"},   {"(17)", "Rock"},     {"(17)Heavy Rock", "Heavy Rock"},
      {"(9)", "Metal"}, {"Jazz", "Jazz"},     {"(RX)", ""},
      {"(CR)", ""},     {" Blues ", "Blues"}, {"(999)", "(999)"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(pmcli::id3_genre_name(text), expected);
  }
}

TEST(TrackValues, FeaturingCreditsNameTheirContributors) {
  // Only the part after the featuring word is split, so "Simon & Garfunkel" stays one name.
  // Without a name on both sides of that word the list is empty.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Ann feat. Bo", {"Ann", "Bo"}},
      {"Ann ft. Bo & Cy", {"Ann", "Bo", "Cy"}},
      {"Ann Featuring Bo, Cy and Di", {"Ann", "Bo", "Cy", "Di"}},
      {"Simon & Garfunkel feat. Ann", {"Simon & Garfunkel", "Ann"}},
      {"Ann (feat. Bo)", {"Ann", "Bo"}},
      {"Simon & Garfunkel", {}},
      {"Feat Club", {}},
      {"Ann feat.", {}},
  };
  for (const auto& [credit, expected] : cases) {
    SCOPED_TRACE(credit);
    EXPECT_EQ(pmcli::featured_contributors(credit), expected);
  }
}

}  // namespace
