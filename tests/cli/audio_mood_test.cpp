// Mood profiles from audio features: what a catalogue's numbers read as, which moods a place on
// the valence-energy plane mixes, and that nearby tracks get nearby profiles.
#include "audio_mood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "library_reader.h"

namespace pmcli {
namespace {

// "A:50,B:30" as a map of names to weights.
std::map<std::string, int> weights_of(const std::string& profile) {
  std::map<std::string, int> out;
  size_t start = 0;
  while (start < profile.size()) {
    size_t end = profile.find(',', start);
    if (end == std::string::npos) end = profile.size();
    const std::string pair = profile.substr(start, end - start);
    const size_t colon = pair.find(':');
    out[pair.substr(0, colon)] = std::atoi(pair.c_str() + colon + 1);
    start = end + 1;
  }
  return out;
}

TEST(AudioMood, FeaturesReadAsDecimalsFromZeroToOne) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"0.518", true, 0.518}, {"0,25", true, 0.25}, {" 1 ", true, 1.0}, {"0", true, 0.0},
      {"1.2", false, 0},      {"-0.1", false, 0},   {"", false, 0},     {"high", false, 0},
      {"0.5x", false, 0},     {"nan", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> v = audio_feature_of(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(*v, c.value);
    }
  }
}

TEST(AudioMood, AProfileMixesTheMoodsNearestToTheTrack) {
  struct Case {
    double valence, energy;
    const char* nearest;
  } cases[] = {
      {0.85, 0.65, "Happy"},    {0.15, 0.30, "Sad"},     {0.20, 0.92, "Angry"},
      {0.65, 0.10, "Peaceful"}, {0.92, 0.88, "Festive"}, {0.15, 0.15, "Lonely"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nearest);
    AudioFeatures f;
    f.valence = c.valence;
    f.energy = c.energy;
    EXPECT_EQ(nearest_mood_of(f), c.nearest);
    const std::map<std::string, int> w = weights_of(mood_profile_of(f));
    int sum = 0;
    for (const auto& [name, weight] : w) {
      EXPECT_GT(weight, 0) << name;
      sum += weight;
    }
    EXPECT_EQ(sum, 100);
    ASSERT_EQ(w.count(c.nearest), 1u);
    for (const auto& [name, weight] : w) EXPECT_LE(weight, w.at(c.nearest)) << name;
  }
}

AudioFeatures at(double valence, double energy) {
  AudioFeatures f;
  f.valence = valence;
  f.energy = energy;
  return f;
}

// The weight two profiles share: the sum over moods of the smaller of their two weights.
int shared_weight(const AudioFeatures& a, const AudioFeatures& b) {
  const std::map<std::string, int> wa = weights_of(mood_profile_of(a));
  const std::map<std::string, int> wb = weights_of(mood_profile_of(b));
  int shared = 0;
  for (const auto& [name, weight] : wa) {
    if (wb.count(name) != 0) shared += std::min(weight, wb.at(name));
  }
  return shared;
}

// What more like this relies on: the weight two profiles share falls steadily as two tracks move
// apart on the plane, from almost all of it for a small step to less than half at the edge of
// the plane and almost nothing for the opposite corner, so that profile likeness follows their
// distance rather than jumping where the nearest mood changes.
TEST(AudioMood, SharedWeightFallsWithDistance) {
  const AudioFeatures from = at(0.52, 0.90);
  const size_t moods = weights_of(mood_profile_of(from)).size();
  EXPECT_GE(moods, 10u);
  EXPECT_LE(moods, 17u);  // the most pairs the playlist module reads from a profile
  EXPECT_GE(shared_weight(from, at(0.53, 0.89)), 90);
  // Farther and farther from it: along energy, along valence, and to the opposite corner.
  const AudioFeatures paths[][4] = {
      {at(0.52, 0.86), at(0.52, 0.75), at(0.52, 0.55), at(0.52, 0.20)},
      {at(0.56, 0.90), at(0.70, 0.90), at(0.85, 0.90), at(0.98, 0.90)},
      {at(0.49, 0.87), at(0.40, 0.70), at(0.30, 0.45), at(0.15, 0.15)},
  };
  for (const auto& path : paths) {
    int before = 100;
    for (const AudioFeatures& step : path) {
      SCOPED_TRACE(std::to_string(*step.valence) + "/" + std::to_string(*step.energy));
      const int shared = shared_weight(from, step);
      EXPECT_LT(shared, before);
      before = shared;
    }
    EXPECT_LT(before, 50);
  }
  EXPECT_LE(shared_weight(from, at(0.15, 0.15)), 5);
  // Energy, the better-measured feature, parts two tracks more than a like step in valence.
  for (const AudioFeatures& middle : {at(0.50, 0.60), at(0.30, 0.40), at(0.70, 0.30)}) {
    SCOPED_TRACE(std::to_string(*middle.valence) + "/" + std::to_string(*middle.energy));
    EXPECT_LT(shared_weight(middle, at(*middle.valence, *middle.energy + 0.1)),
              shared_weight(middle, at(*middle.valence + 0.1, *middle.energy)));
  }
}

TEST(AudioMood, NoProfileWithoutValenceAndEnergy) {
  AudioFeatures only_valence;
  only_valence.valence = 0.4;
  only_valence.danceability = 0.9;
  EXPECT_EQ(mood_profile_of(only_valence), "");
  EXPECT_EQ(nearest_mood_of(only_valence), "");
  EXPECT_EQ(mood_profile_of(AudioFeatures{}), "");
}

// A library line as catalogues give it: an ISO date, a decimal tempo, audio features as texts.
TEST(AudioMood, LibraryFieldsCarryTheFeaturesAndADateGivesItsYear) {
  const std::string json =
      "{\"ident\": \"s1\", \"year\": \"2019-06-14\", \"tempo\": \"122.036\", "
      "\"valence\": \"0.518\", \"energy\": 0.916, \"danceability\": \"0.748\", "
      "\"acousticness\": \"1.5\"}\n";
  std::vector<std::string> reports;
  const std::vector<LibraryTrack> tracks =
      read_library(json, LibraryFormat::kJsonLines,
                   [&](size_t, const std::string& message) { reports.push_back(message); });
  ASSERT_EQ(tracks.size(), 1u);
  const LibraryTrack& t = tracks.front();
  EXPECT_EQ(t.year, 2019u);
  EXPECT_DOUBLE_EQ(t.features.valence.value_or(-1), 0.518);
  EXPECT_DOUBLE_EQ(t.features.energy.value_or(-1), 0.916);
  EXPECT_DOUBLE_EQ(t.features.danceability.value_or(-1), 0.748);
  EXPECT_FALSE(t.features.acousticness.has_value());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports.front().find("'acousticness'"), std::string::npos) << reports.front();
}

}  // namespace
}  // namespace pmcli
