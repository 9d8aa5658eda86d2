// A mood profile from a track's audio features (valence, energy and, when a catalogue has them,
// danceability and acousticness, each 0 to 1): every top mood of the built-in mood list has a
// place in that space, and a track's profile mixes the moods nearest to it.
#ifndef PMLIB_CLI_AUDIO_MOOD_H_
#define PMLIB_CLI_AUDIO_MOOD_H_

#include <optional>
#include <string>
#include <string_view>

namespace pmcli {

struct AudioFeatures {
  std::optional<double> valence;  // how positive a track sounds
  std::optional<double> energy;   // how intense and active
  std::optional<double> danceability;
  std::optional<double> acousticness;

  bool usable() const { return valence.has_value() && energy.has_value(); }
};

// A feature as catalogues write it: a decimal from 0 to 1 ("0.518", "0,518"). Nothing for text
// that is no such number.
std::optional<double> audio_feature_of(std::string_view text);

// The profile of a track with valence and energy: the 17 nearest moods, weighted by nearness, as
// "Happy:21,Groovy:15,Uplifting:14,..." (names of the built-in top moods, whole weights summing
// to 100; a mood too far to earn a whole point is left out). Empty when valence or energy is
// missing.
std::string mood_profile_of(const AudioFeatures& features);

// The single nearest mood's name, for a track that names no mood of its own.
std::string nearest_mood_of(const AudioFeatures& features);

}  // namespace pmcli

#endif  // PMLIB_CLI_AUDIO_MOOD_H_
