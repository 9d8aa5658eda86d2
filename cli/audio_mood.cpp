// Mood profiles from audio features: the place of each top mood, and the mix of the nearest.
#include "audio_mood.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace pmcli {
namespace {

// Where each top mood of the built-in list sits: valence, energy, danceability, acousticness.
// Valence and energy place a mood; the other two tell apart moods that share a place (Groovy
// and Happy, Calm and Dreamy). docs/morelikethis.md shows the same table.
struct MoodPlace {
  const char* name;
  double valence, energy, danceability, acousticness;
};
constexpr std::array<MoodPlace, 25> kMoodPlaces = {{
    {"Happy", 0.85, 0.65, 0.70, 0.30},       {"Sad", 0.15, 0.30, 0.35, 0.60},
    {"Calm", 0.50, 0.15, 0.35, 0.80},        {"Energetic", 0.65, 0.90, 0.65, 0.10},
    {"Romantic", 0.60, 0.40, 0.55, 0.50},    {"Angry", 0.20, 0.92, 0.45, 0.05},
    {"Melancholic", 0.25, 0.40, 0.45, 0.50}, {"Dark", 0.12, 0.65, 0.55, 0.15},
    {"Uplifting", 0.75, 0.78, 0.60, 0.20},   {"Dreamy", 0.40, 0.30, 0.45, 0.55},
    {"Tense", 0.25, 0.78, 0.50, 0.15},       {"Sensual", 0.50, 0.50, 0.75, 0.30},
    {"Aggressive", 0.30, 0.97, 0.55, 0.03},  {"Peaceful", 0.65, 0.10, 0.30, 0.90},
    {"Festive", 0.92, 0.88, 0.85, 0.10},     {"Mysterious", 0.30, 0.50, 0.45, 0.35},
    {"Epic", 0.45, 0.85, 0.40, 0.20},        {"Groovy", 0.80, 0.60, 0.88, 0.20},
    {"Humorous", 0.90, 0.55, 0.70, 0.40},    {"Spiritual", 0.45, 0.25, 0.30, 0.70},
    {"Confident", 0.55, 0.72, 0.80, 0.10},   {"Tender", 0.60, 0.25, 0.45, 0.75},
    {"Lonely", 0.15, 0.15, 0.30, 0.75},      {"Sophisticated", 0.60, 0.40, 0.60, 0.55},
    {"Raw", 0.40, 0.80, 0.50, 0.30},
}};

// Moods in a profile: as many as the playlist module reads from one (it keeps 17 pairs). A profile
// over many moods, most of them light, changes smoothly as a track moves on the plane, so that
// profile likeness follows the distance between two tracks instead of jumping where the nearest
// few moods change.
constexpr size_t kMixed = 17;
constexpr double kSecondary = 0.1;  // weight of danceability and acousticness in a distance
// Distances count in each feature's typical spread across a catalogue (valence 0.23, energy
// 0.18), so that neither dominates. Energy counts a little more than its spread says: it is the
// better-measured feature (loudness and density against a judged positivity), and listeners hear
// a jump in intensity first.
constexpr double kValenceSpread = 0.23;
constexpr double kEnergySpread = 0.15;
constexpr double kWidth = 1.0;  // how far a mood's pull reaches, in spreads

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

double distance(const AudioFeatures& f, const MoodPlace& m) {
  const double dv = (clamp01(*f.valence) - m.valence) / kValenceSpread;
  const double de = (clamp01(*f.energy) - m.energy) / kEnergySpread;
  double sum = dv * dv + de * de;
  if (f.danceability) {
    const double dd = clamp01(*f.danceability) - m.danceability;
    sum += kSecondary * dd * dd / (kValenceSpread * kValenceSpread);
  }
  if (f.acousticness) {
    const double da = clamp01(*f.acousticness) - m.acousticness;
    sum += kSecondary * da * da / (kValenceSpread * kValenceSpread);
  }
  return std::sqrt(sum);
}

struct Near {
  size_t mood;
  double distance;
};

// The moods nearest to the features, nearest first; ties go to the earlier mood of the list so
// that a profile never depends on sort details.
std::array<Near, kMixed> nearest(const AudioFeatures& f) {
  std::array<Near, kMoodPlaces.size()> all{};
  for (size_t i = 0; i < kMoodPlaces.size(); ++i) all[i] = {i, distance(f, kMoodPlaces[i])};
  std::partial_sort(all.begin(), all.begin() + kMixed, all.end(), [](const Near& a, const Near& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.mood < b.mood;
  });
  std::array<Near, kMixed> out{};
  std::copy(all.begin(), all.begin() + kMixed, out.begin());
  return out;
}

}  // namespace

std::optional<double> audio_feature_of(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', '.');
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const char* begin = s.c_str() + first;
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin || std::isnan(v)) return std::nullopt;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' || v < 0.0 || v > 1.0) return std::nullopt;
  return v;
}

std::string mood_profile_of(const AudioFeatures& features) {
  if (!features.usable()) return {};
  const std::array<Near, kMixed> near = nearest(features);
  std::array<double, kMixed> share{};
  double total = 0;
  for (size_t i = 0; i < kMixed; ++i) {
    const double x = near[i].distance / kWidth;
    total += share[i] = std::exp(-0.5 * x * x);
  }
  // Whole weights that sum to exactly 100: floors first, the rest to the largest remainders.
  std::array<int, kMixed> weight{};
  int given = 0;
  for (size_t i = 0; i < kMixed; ++i) {
    weight[i] = static_cast<int>(std::floor(share[i] / total * 100.0));
    given += weight[i];
  }
  std::array<size_t, kMixed> order{};
  for (size_t i = 0; i < kMixed; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return share[a] / total * 100.0 - weight[a] > share[b] / total * 100.0 - weight[b];
  });
  for (size_t i = 0; given < 100; ++i, ++given) ++weight[order[i % kMixed]];
  std::string out;
  for (size_t i = 0; i < kMixed; ++i) {
    if (weight[i] == 0) continue;
    if (!out.empty()) out += ',';
    out += kMoodPlaces[near[i].mood].name;
    out += ':';
    out += std::to_string(weight[i]);
  }
  return out;
}

std::string nearest_mood_of(const AudioFeatures& features) {
  if (!features.usable()) return {};
  return kMoodPlaces[nearest(features)[0].mood].name;
}

}  // namespace pmcli
