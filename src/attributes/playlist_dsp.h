// Similarity functions behind LIKE on mood and tempo: mood profiles (a weighted mix of moods
// carried as text), their projection onto a seed's moods through the mood correlates, the
// distance-to-score mapping and the tempo curve. Scores use the attribute scale (-1000 to 1000).
#ifndef PMLIB_ATTRIBUTES_PLAYLIST_DSP_H_
#define PMLIB_ATTRIBUTES_PLAYLIST_DSP_H_

#include <cstdint>

#include "pmlib/manager.h"
#include "pmlib/services.h"

namespace pmlib::attributes {

// A profile holds at most this many (mood id, weight) pairs; further pairs of a text are ignored.
inline constexpr uint32_t kProfileMaxPairs = 17;
// Answer without the failure bit: nothing to compare (a missing argument or an empty profile).
inline constexpr pmlib_error_t kNothingToCompare = 62;

// A profile text "id:weight,id:weight,..." parsed, pairs in text order.
struct MoodProfile {
  uint32_t count;
  uint32_t ids[kProfileMaxPairs];
  uint32_t weights[kProfileMaxPairs];
};

struct CorrelationMemo;

// A seed profile projected onto its own moods: per mood its projection (-100 to 100) and the
// correlates set of its id (nullptr when the list service has none). Owns the sets, and a memo of
// the correlations items asked for (a library has a hundred or so moods, its items thousands of
// profiles), made with the record; a criterion scores for one evaluation at a time.
struct ProjectedProfile {
  uint32_t count;
  uint32_t ids[kProfileMaxPairs];
  float weights[kProfileMaxPairs];
  pmlib_correlation_set_handle_t sets[kProfileMaxPairs];
  CorrelationMemo*
      memo;  // nullptr when it could not be made: correlations are then asked each time
  // What the distance to an item reads of the seed, worked out once by the projection.
  int32_t components[kProfileMaxPairs];  // the weights as whole numbers
  float hundredths[kProfileMaxPairs];    // each component / 100
  float norm;                            // sqrt(4 count)
};

// Parses a profile text into *out (its count and the pairs counted); a null text gives an empty
// profile. Each number is the unsigned decimal formed by the leading digits (0 if none).
// PMLIB_PLAYLIST_E_ARGUMENT without out.
pmlib_error_t dsp_profile_parse(const char* text, MoodProfile* out);

// A zeroed projected profile of manager memory; PMLIB_PLAYLIST_E_MEMORY when memory runs out.
pmlib_error_t dsp_projected_create(ProjectedProfile** out);

// Fills projected from the seed profile with the given mood correlates (may be null: every
// projection is then 0). Answers 0, or kNothingToCompare for a missing argument or an empty seed.
pmlib_error_t dsp_project(const MoodProfile* seed, ProjectedProfile* projected,
                          pmlib_correlates_handle_t correlates);

// Releases every correlates set of the profile, then frees it. Null does nothing.
void dsp_projected_release(ProjectedProfile* projected);

// Scores an item profile against a projected seed profile. Allocates nothing. Answers 0, or
// kNothingToCompare (score 0) when either profile is empty or an argument is missing.
pmlib_error_t dsp_profile_score(const ProjectedProfile* projected, const MoodProfile* item,
                                int32_t* out);

// What dsp_profile_parse then dsp_profile_score answer for text, with the projection's own parts
// of the distance worked out beforehand, and in one pass over a text written as profiles are
// (any other is parsed first): item profiles are scored for every distinct profile of a library.
pmlib_error_t dsp_profile_text_score(const ProjectedProfile* projected, const char* text,
                                     int32_t* out);

// Maps the distance of two vectors of n components (each -100 to 100) to a score: 1000 for equal
// vectors, -1000 for the farthest. 0 when a vector is missing or n is 0.
int32_t dsp_distance_score(const int32_t* a, const int32_t* b, uint32_t n);

// Similarity of two tempos in beats per minute along the tempo curve: 1000 for equal tempos, down
// to -999. kNothingToCompare without out.
pmlib_error_t dsp_tempo_score(uint32_t x, uint32_t y, int32_t* out);

}  // namespace pmlib::attributes

#endif  // PMLIB_ATTRIBUTES_PLAYLIST_DSP_H_
