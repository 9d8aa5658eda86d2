// Mood profiles, their projection through the mood correlates, the distance score and the tempo
// curve. Scoring works on fixed-size records and allocates nothing (the correlation memo is made
// with the projected profile).
#include "attributes/playlist_dsp.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "attributes/playlist_attr_common.h"
#include "core/pmcore_memory.h"

namespace pmlib::attributes {

namespace {

// Reads the unsigned decimal at *cursor (its leading digits, 0 if none) and moves past them.
// The leading digits' number (as leading_number reads it: all ones once it overflows), the
// cursor moved past them. One pass: profiles are parsed for every item of a library.
uint32_t read_number(const char** cursor) {
  const char* p = *cursor;
  uint32_t value = 0;
  // Nine digits cannot overflow: only longer numbers need the check.
  for (uint32_t n = 0, digit = 0; n < 9 && (digit = static_cast<uint8_t>(*p - '0')) < 10u;
       ++n, ++p) {
    value = value * 10u + digit;
  }
  for (; *p >= '0' && *p <= '9'; ++p) {
    const auto digit = static_cast<uint32_t>(*p - '0');
    value = value > (0xffffffffu - digit) / 10u ? 0xffffffffu : value * 10u + digit;
    if (value == 0xffffffffu) {
      while (*p >= '0' && *p <= '9') ++p;
      break;
    }
  }
  *cursor = p;
  return value;
}

// The next occurrence of c from text on, or nullptr (strchr, inlined for short texts).
const char* next_char(const char* text, char c) {
  for (; *text != '\0'; ++text) {
    if (*text == c) return text;
  }
  return nullptr;
}

}  // namespace

// Correlations as the list service gave them, a row per mood id: the id's correlation with each
// set of the projected profile (0 where the service gives none, which adds nothing to a sum).
// A library has a few hundred moods, and a profile of 17 pairs asks 17 x 17 correlations: a row
// is one look-up for all the sets. Ids beyond kIds, and ids once kRows are taken, are asked each
// time.
// For a seed of one or two moods it also keeps the score of each item projection (a component
// per set, each -100 to 100): a library's tens of thousands of profiles fall on far fewer
// projections, and the score of one costs a square root and a division.
struct CorrelationMemo {
  static constexpr uint32_t kIds = 4096;
  static constexpr uint32_t kRows = 1024;
  static constexpr uint32_t kSpan = 201;  // components -100 to 100
  static constexpr int16_t kNoScore = INT16_MIN;
  uint16_t row_of[kIds];  // 0: not asked yet; else the row's index + 1
  uint32_t rows_used;
  int32_t rows[kRows][kProfileMaxPairs];
  int16_t scores[kSpan * kSpan];  // by projection; kNoScore where not scored yet
  bool scores_ready;  // scores cleared for the projection (on its first score: a statement
                      // names a criterion several times, and one of them scores)
};

namespace {

// Forgets every row and every score.
void memo_clear(CorrelationMemo* memo) {
  std::memset(memo->row_of, 0, sizeof memo->row_of);
  memo->rows_used = 0;
  memo->scores_ready = false;
}

// The correlation of the set at index `set` with id, 0 when the list service gives none.
int32_t asked_correlation(const pmlib_list_service_t& lists, const ProjectedProfile& projected,
                          uint32_t set, uint32_t id) {
  int32_t correlation = 0;
  if (projected.sets[set] == nullptr ||
      lists.correlation(projected.sets[set], id, &correlation) != 0) {
    return 0;
  }
  return correlation;
}

// The memo's row of id, or nullptr when it holds none (yet).
inline const int32_t* known_row(const CorrelationMemo* memo, uint32_t id) {
  if (memo == nullptr || id >= CorrelationMemo::kIds) return nullptr;
  const uint32_t known = memo->row_of[id];
  return known != 0 ? memo->rows[known - 1] : nullptr;
}

// The remembered row of id, asked for every set the first time; nullptr when it cannot be kept.
const int32_t* memo_row(const pmlib_list_service_t& lists, const ProjectedProfile& projected,
                        uint32_t id) {
  CorrelationMemo* memo = projected.memo;
  if (const int32_t* known = known_row(memo, id)) return known;
  if (memo == nullptr || id >= CorrelationMemo::kIds) return nullptr;
  if (memo->rows_used == CorrelationMemo::kRows) return nullptr;
  int32_t* row = memo->rows[memo->rows_used];
  for (uint32_t set = 0; set < projected.count; ++set) {
    row[set] = asked_correlation(lists, projected, set, id);
  }
  memo->row_of[id] = static_cast<uint16_t>(++memo->rows_used);
  return row;
}

// For each set i of the projected profile, the sum over the first `count` pairs of an item's
// profile of correlation(set i, id_j) x weight_j, skipping correlations the list service does not
// give; 32-bit unsigned sums wrap around, so the order of the terms does not matter.
void item_correlated_sums(const ProjectedProfile& projected, const MoodProfile& profile,
                          uint32_t count, uint32_t* sums) {
  const pmlib_list_service_t& lists = list_service();
  const uint32_t n = projected.count;
  for (uint32_t i = 0; i < n; ++i) sums[i] = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t weight = profile.weights[j];
    if (const int32_t* row = memo_row(lists, projected, profile.ids[j])) {
      for (uint32_t i = 0; i < n; ++i) sums[i] += static_cast<uint32_t>(row[i]) * weight;
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) {
      sums[i] += static_cast<uint32_t>(asked_correlation(lists, projected, i, profile.ids[j])) *
                 weight;
    }
  }
}

// (s x 100) / 100000 truncated toward zero and clamped to [-100, 100]; s and the product are
// 32-bit signed with wrap-around, as the correlation sums are.
int32_t scale_projection(int32_t s) {
  const auto scaled = static_cast<int32_t>(static_cast<uint32_t>(s) * 100u);
  int32_t value = scaled / 100000;
  if (value > 100) value = 100;
  if (value < -100) value = -100;
  return value;
}

// The sum over the first `count` pairs of a profile of correlation(set, id_j) x weight_j, skipping
// correlations the list service does not give.
int32_t correlated_sum(pmlib_correlation_set_handle_t set, const MoodProfile& profile,
                       uint32_t count) {
  const pmlib_list_service_t& lists = list_service();
  uint32_t sum = 0;
  for (uint32_t j = 0; j < count; ++j) {
    int32_t correlation = 0;
    if (lists.correlation(set, profile.ids[j], &correlation) != 0) continue;
    sum += static_cast<uint32_t>(correlation) * profile.weights[j];
  }
  return static_cast<int32_t>(sum);
}

uint32_t positive_weights(const MoodProfile& profile) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < profile.count; ++i) {
    if (profile.weights[i] > 0) ++count;
  }
  return count;
}

// The tempo curve: a cubic in t / 290, clamped to [0, 12].
double tempo_position(uint32_t tempo) {
  const double u = static_cast<double>(tempo) / 290.0;
  double p = 21.41256661842911 * u * u * u - 44.71767914238594 * u * u + 32.696596322861204 * u +
             1.630119227133498;
  if (p > 12.0) {
    p = 12.0;
  } else if (!(p > 0.0)) {
    p = 0.0;
  }
  return p;
}

}  // namespace

pmlib_error_t dsp_profile_parse(const char* text, MoodProfile* out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  // Only the pairs counted are read: nothing beyond them needs clearing (a profile is parsed
  // for every item of a library).
  out->count = 0;
  if (text == nullptr) return 0;
  const char* cursor = text;
  // Pairs beyond the record's room are ignored.
  while (out->count < kProfileMaxPairs) {
    const uint32_t id = read_number(&cursor);
    const char* colon = next_char(cursor, ':');
    if (colon == nullptr) break;  // an id without weight is not counted
    cursor = colon + 1;
    out->ids[out->count] = id;
    out->weights[out->count] = read_number(&cursor);
    ++out->count;
    const char* comma = next_char(cursor, ',');
    if (comma == nullptr) break;
    cursor = comma + 1;
  }
  return 0;
}

pmlib_error_t dsp_projected_create(ProjectedProfile** out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  *out = pmcore::mem_new<ProjectedProfile>();
  if (*out == nullptr) return PMATTR_FAIL(kErrMemory);
  // Without the memo scoring only asks the list service more often.
  (*out)->memo = static_cast<CorrelationMemo*>(pmcore::mem_alloc(sizeof(CorrelationMemo)));
  if ((*out)->memo != nullptr) memo_clear((*out)->memo);
  return 0;
}

pmlib_error_t dsp_project(const MoodProfile* seed, ProjectedProfile* projected,
                          pmlib_correlates_handle_t correlates) {
  if (seed == nullptr || projected == nullptr) return kNothingToCompare;
  const uint32_t n = positive_weights(*seed);
  projected->count = n;
  // New sets: what the memo holds belongs to the old ones.
  if (projected->memo != nullptr) memo_clear(projected->memo);
  if (seed->count == 0) return kNothingToCompare;
  const pmlib_list_service_t& lists = list_service();
  // The first n pairs, in text order, whatever their weights.
  for (uint32_t i = 0; i < n; ++i) {
    projected->ids[i] = seed->ids[i];
    projected->weights[i] = 0.0f;
    if (projected->sets[i] != nullptr) lists.set_release(projected->sets[i]);
    projected->sets[i] = nullptr;
    pmlib_correlation_set_handle_t set = nullptr;
    if (correlates == nullptr || lists.correlates_set(correlates, seed->ids[i], &set) != 0) {
      continue;
    }
    projected->sets[i] = set;
    projected->weights[i] = static_cast<float>(scale_projection(correlated_sum(set, *seed, n)));
  }
  // As dsp_distance_score works them out for every item.
  for (uint32_t i = 0; i < n; ++i) {
    projected->components[i] = static_cast<int32_t>(projected->weights[i]);
    projected->hundredths[i] = static_cast<float>(projected->components[i]) / 100.0f;
  }
  projected->norm = static_cast<float>(std::sqrt(4.0 * static_cast<double>(n)));
  return 0;
}

void dsp_projected_release(ProjectedProfile* projected) {
  if (projected == nullptr) return;
  for (pmlib_correlation_set_handle_t set : projected->sets) {
    if (set != nullptr) list_service().set_release(set);
  }
  pmcore::mem_free(projected->memo);
  pmcore::mem_delete(projected);
}

pmlib_error_t dsp_profile_score(const ProjectedProfile* projected, const MoodProfile* item,
                                int32_t* out) {
  if (out == nullptr) return kNothingToCompare;
  if (projected == nullptr || item == nullptr || projected->count == 0 || item->count == 0) {
    *out = 0;
    return kNothingToCompare;
  }
  const uint32_t n = projected->count;
  const uint32_t m = positive_weights(*item);
  int32_t a[kProfileMaxPairs];
  int32_t b[kProfileMaxPairs];
  uint32_t sums[kProfileMaxPairs];
  item_correlated_sums(*projected, *item, m, sums);
  for (uint32_t i = 0; i < n; ++i) {
    a[i] = static_cast<int32_t>(projected->weights[i]);
    b[i] = projected->sets[i] == nullptr ? 0 : scale_projection(static_cast<int32_t>(sums[i]));
  }
  int32_t score = dsp_distance_score(a, b, n);
  if (score > kScoreFullMatch) score = kScoreFullMatch;
  if (score < kScoreNoMatch) score = kScoreNoMatch;
  *out = score;
  return 0;
}

namespace {

// k / 100 for k from -100 to 100, as dsp_distance_score divides an item's component. Made when
// the library loads: the scorer reads it for every profile.
struct Hundredths {
  float of[201];
  Hundredths() {
    for (int32_t k = -100; k <= 100; ++k) of[k + 100] = static_cast<float>(k) / 100.0f;
  }
};
[[maybe_unused]] const Hundredths kHundredths;

// dsp_distance_score(projected->components, b, n), the seed's parts read from the projection.
int32_t projected_distance_score(const ProjectedProfile& projected, const int32_t* b, uint32_t n) {
#if FLT_EVAL_METHOD == 0
  // Floats are computed as floats here, so the parts worked out beforehand are the ones the
  // plain computation would work out again.
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float difference = projected.hundredths[i] - kHundredths.of[b[i] + 100];
    sum += difference * difference;
  }
  const float x = std::sqrt(sum) / projected.norm * 2000.0f;
  if (x > 2000.0f) return kScoreNoMatch;
  return static_cast<int32_t>(1000.0f - (x > 0.0f ? x : 0.0f));
#else
  return dsp_distance_score(projected.components, b, n);
#endif
}

// The correlations of id with the n sets of the projection for an id whose row the memo holds
// none of yet: the memo's row once it is asked, else `asked` filled by asking each set.
[[gnu::noinline]] const int32_t* asked_row(const ProjectedProfile& projected, uint32_t n,
                                           uint32_t id, int32_t* asked) {
  const pmlib_list_service_t& lists = list_service();
  if (const int32_t* row = memo_row(lists, projected, id)) return row;
  for (uint32_t i = 0; i < n; ++i) asked[i] = asked_correlation(lists, projected, i, id);
  return asked;
}

// The number formed by the digits at *cursor, which is moved past them; *digits counts them.
// Exact for up to nine digits (they cannot overflow). The first kSure digits are read with
// branches, well predicted where numbers nearly always have that many, and whether one more
// follows them without: mood ids have three or four digits, about as many of each, and a branch
// on the fourth would be mispredicted for every other id.
template <uint32_t kSure>
inline uint32_t read_digits(const unsigned char** cursor, size_t* digits) {
  const unsigned char* p = *cursor;
  uint32_t value = 0;
  uint32_t digit = 0;
  for (uint32_t k = 0; k < kSure && (digit = *p - 48u) < 10u; ++k, ++p) {
    value = value * 10u + digit;
  }
  if constexpr (kSure != 0) {
    // p has moved only past digits, so it is still within the text.
    digit = *p - 48u;
    const uint32_t is_digit = digit < 10u ? 1u : 0u;
    value += (value * 9u + digit) & (0u - is_digit);
    p += is_digit;
  }
  for (; (digit = *p - 48u) < 10u; ++p) value = value * 10u + digit;
  *digits = static_cast<size_t>(p - *cursor);
  *cursor = p;
  return value;
}

// dsp_profile_text_score for a text as profiles are written, "id:weight,id:weight" with at most
// kProfileMaxPairs pairs, numbers of up to nine digits and weights above 0; false for any other
// text. dsp_profile_parse reads the same pairs from it, and with every weight above 0 the sums of
// item_correlated_sums run over all of them. kSets is the projection's count where it is small
// (loops of a known length), 0 for any count.
template <uint32_t kSets>
bool score_written(const ProjectedProfile& projected, const char* text, int32_t* out) {
  const uint32_t n = kSets != 0 ? kSets : projected.count;
  CorrelationMemo* memo = projected.memo;
  uint32_t sums[kProfileMaxPairs] = {};
  int32_t asked[kProfileMaxPairs];
  const auto* cursor = reinterpret_cast<const unsigned char*>(text);
  for (uint32_t count = 1;; ++count) {
    size_t id_digits = 0;
    size_t weight_digits = 0;
    const uint32_t id = read_digits<3>(&cursor, &id_digits);
    if (*cursor != ':') return false;
    ++cursor;
    const uint32_t weight = read_digits<0>(&cursor, &weight_digits);
    // (a | b) > 9 whenever a or b is.
    if ((id_digits | weight_digits) > 9 || weight == 0) return false;
    const int32_t* row = known_row(memo, id);
    if (row == nullptr) row = asked_row(projected, n, id, asked);
    for (uint32_t i = 0; i < n; ++i) sums[i] += static_cast<uint32_t>(row[i]) * weight;
    if (*cursor != ',') break;
    if (count == kProfileMaxPairs) return false;
    ++cursor;
  }
  if (*cursor != '\0') return false;
  // A set the list service did not give has a 0 in every row, so its sum and component are the
  // 0 dsp_profile_score gives it.
  int32_t b[kProfileMaxPairs];
  for (uint32_t i = 0; i < n; ++i) b[i] = scale_projection(static_cast<int32_t>(sums[i]));
  int16_t* known = nullptr;
  if constexpr (kSets == 1 || kSets == 2) {
    if (memo != nullptr) {
      if (!memo->scores_ready) {
        constexpr uint32_t kScores = kSets == 1 ? CorrelationMemo::kSpan
                                                : CorrelationMemo::kSpan * CorrelationMemo::kSpan;
        for (uint32_t i = 0; i < kScores; ++i) memo->scores[i] = CorrelationMemo::kNoScore;
        memo->scores_ready = true;
      }
      uint32_t at = static_cast<uint32_t>(b[0] + 100);
      if constexpr (kSets == 2) at += static_cast<uint32_t>(b[1] + 100) * CorrelationMemo::kSpan;
      known = &memo->scores[at];
      if (*known != CorrelationMemo::kNoScore) {
        *out = *known;
        return true;
      }
    }
  }
  int32_t score = projected_distance_score(projected, b, n);
  if (score > kScoreFullMatch) score = kScoreFullMatch;
  if (score < kScoreNoMatch) score = kScoreNoMatch;
  if (known != nullptr) *known = static_cast<int16_t>(score);
  *out = score;
  return true;
}

bool score_written_profile(const ProjectedProfile& projected, const char* text, int32_t* out) {
  switch (projected.count) {
    case 1:
      return score_written<1>(projected, text, out);
    case 2:
      return score_written<2>(projected, text, out);
    case 3:
      return score_written<3>(projected, text, out);
    case 4:
      return score_written<4>(projected, text, out);
    default:
      return score_written<0>(projected, text, out);
  }
}

}  // namespace

pmlib_error_t dsp_profile_text_score(const ProjectedProfile* projected, const char* text,
                                     int32_t* out) {
  if (out == nullptr) return kNothingToCompare;
  *out = 0;
  if (projected == nullptr || projected->count == 0 || text == nullptr) return kNothingToCompare;
  if (score_written_profile(*projected, text, out)) return 0;
  // Any other text is parsed, then scored.
  MoodProfile item;
  (void)dsp_profile_parse(text, &item);
  return dsp_profile_score(projected, &item, out);
}

// Out of line: where floats are kept wider than they are (x87), both scorers then round alike.
[[gnu::noinline]] int32_t dsp_distance_score(const int32_t* a, const int32_t* b, uint32_t n) {
  if (a == nullptr || b == nullptr || n == 0) return 0;
  const auto norm = static_cast<float>(std::sqrt(4.0 * static_cast<double>(n)));
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float difference = static_cast<float>(a[i]) / 100.0f - static_cast<float>(b[i]) / 100.0f;
    sum += difference * difference;
  }
  const float x = std::sqrt(sum) / norm * 2000.0f;
  if (x > 2000.0f) return kScoreNoMatch;
  return static_cast<int32_t>(1000.0f - (x > 0.0f ? x : 0.0f));
}

pmlib_error_t dsp_tempo_score(uint32_t x, uint32_t y, int32_t* out) {
  if (out == nullptr) return kNothingToCompare;
  double d = std::fabs(tempo_position(x) - tempo_position(y));
  if (d > 12.0) {
    d = 12.0;
  } else if (!(d > 0.0)) {
    d = 0.0;
  }
  *out = static_cast<int32_t>(1000.0 - (d / 12.0) * 2000.0 + 0.5);
  return 0;
}

}  // namespace pmlib::attributes
