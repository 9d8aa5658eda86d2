// The mood attribute ("PM_Mood"): an item holds its mood list element (a number) and its mood
// profile (a text mixing several moods). A LIKE condition from a seed with a profile compares
// profiles; every other condition compares mood ids like genre does.
#include <atomic>

#include "attributes/playlist_attr_list.h"
#include "attributes/playlist_dsp.h"
#include "attributes/playlist_impl_attributes.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"

namespace pmlib::attributes {

namespace {

// An item can hold two values here, a profile text and a mood id, and a criterion compares only
// one of them. The record's profile flag decides which: score_text works through the dsp functions
// when it is set, score_number through the shared list functions when it is not, and the other
// entry answers kScoreNotCompared. criterion_create must run first, since it loads the list and
// correlates that the setters and scoring rely on. The locale it loads belongs to the module
// rather than to the criterion and stays until the next creation or shutdown.
constexpr char kMoodDataKey[] = "_sdkmgr_val_list_mood_data";
constexpr char kMoodIdKey[] = "_sdkmgr_val_list_mood_id";

constexpr LevelKey kMoodLevels[] = {
    {"pmlib_val_l1mood", 1},
    {"pmlib_val_l2mood", 2},
};

constexpr ListAttributeDesc kMood = {
    .name = "PM_Mood",
    .marker = 0xcbbddeefu,
    .list_type = "pmlib_list_type_moods",
    .correlates = "pmlib_correlates_mood",
    .value_key = kMoodIdKey,
    .decimal_key = nullptr,
    .path = ValuePath::kDirect,
    .ranged = false,
    .level_keys = kMoodLevels,
    .level_key_count = 2,
    .name_key = "PM_Mood",
    .name_key_any_case = true,
    .name_key_level = 2,
    .locale_failure_unchanged = false,
    .warn_no_element = "Failed to find a list element for Mood. (criteria:%d)",
    .warn_no_set = "Failed to find a correlates set for Mood. (criteria:%d)",
};

struct MoodCriterion {
  uint32_t marker;
  ListFields f;
  uint8_t profile;  // 1: the criterion compares mood profiles
  MoodProfile seed_profile;
  // Made for the first LIKE seed that has a profile and reused for later ones. The criterion owns
  // it and releases it in criterion_release.
  ProjectedProfile* projected;
};

// The module-wide locale of mood criteria: each criterion_create replaces it, shutdown releases
// it. Exchanged atomically so concurrent generations never release one twice or leak one.
std::atomic<pmlib_locale_handle_t> g_mood_locale{nullptr};

MoodCriterion* cast(Criterion criterion) {
  auto* record = reinterpret_cast<MoodCriterion*>(criterion);
  if (record == nullptr || record->marker != kMood.marker) return nullptr;
  return record;
}

// Takes over locale and releases the handle it displaces at once, so nothing may still be reading
// through the old one. Passing nullptr just empties the slot, as shutdown does.
void replace_module_locale(pmlib_locale_handle_t locale) {
  pmlib_locale_handle_t previous = g_mood_locale.exchange(locale);
  if (previous != nullptr) list_service().locale_release(previous);
}

pmlib_error_t init(const AttributeImpl*) { return 0; }

pmlib_error_t shutdown(const AttributeImpl*) {
  replace_module_locale(nullptr);
  return 0;
}

pmlib_error_t get_name(const char** out) { return answer_name(kMood.name, out); }

pmlib_error_t enum_operator(uint32_t index, uint32_t* out) {
  return list_enum_operator(false, index, out);
}

pmlib_error_t extract_values(ExtractContext context, const ExtractCallbacks* callbacks) {
  if (callbacks == nullptr) return PMATTR_FAIL(kErrArgument);
  pmlib_mdo_handle_t given = nullptr;
  // A missing data object does not end the extraction, because the list element is still asked for
  // after this block.
  if (callbacks->get_mdo(context, &given) == 0 && given != nullptr) {
    const MdoReader& reader = item_reader(context, callbacks);
    MdoRef mdo(reader, given);
    // Handed to track_values_source to fill, and kept in scope for as long as source is read.
    MdoRef track(reader);
    const pmlib_mdo_handle_t source =
        track_values_source(mdo.get(), item_ident(context, callbacks), &track);
    if (source != nullptr) {
      const char* profile = mdo_value(source, kMoodDataKey, reader);
      // Profile and id are stored independently, so an item may get both, one or neither. Both are
      // wanted because the criterion, not the item, decides which is compared.
      if (profile != nullptr) callbacks->add_text(context, profile);
      const char* id = mdo_value(source, kMoodIdKey, reader);
      if (id != nullptr) callbacks->add_number(context, leading_number(id));
    }
  }
  list_extract_element(kMood.list_type, context, callbacks);
  return 0;
}

pmlib_error_t criterion_create(Criterion* out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  auto* record = pmcore::mem_new<MoodCriterion>();
  if (record == nullptr) return PMATTR_FAIL(kErrMemory);
  record->marker = kMood.marker;
  pmlib_locale_handle_t locale = nullptr;
  pmlib_error_t result = load_module_locale(&locale);
  if (result != 0) {
    pmcore::mem_delete(record);
    return PMATTR_FAIL(result);
  }
  // The list is loaded before the locale becomes module-wide, so that no other criterion_create
  // can release the locale while its properties are read.
  result = load_list_for_locale(locale, kMood.list_type, &record->f.list);
  // Comes before result is checked: the module then owns the locale even if the list failed to
  // load, and the error path below has only the record to free.
  replace_module_locale(locale);
  if (result != 0) {
    pmcore::mem_delete(record);
    return PMATTR_FAIL(result);
  }
  pmlib_correlates_handle_t correlates = nullptr;
  // Correlates are optional. If they cannot be loaded the criterion is still created, and
  // dsp_project accepts null correlates.
  if (list_service().correlates_load(kMood.correlates, 0, 0, 0, &correlates) == 0) {
    record->f.correlates = correlates;
  }
  *out = reinterpret_cast<Criterion>(record);
  return 0;
}

pmlib_error_t criterion_set_value(Criterion criterion, uint32_t op, const char* text,
                                  int32_t* threshold) {
  MoodCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  // A criterion seeded earlier may still have the flag set; a text condition is compared by id, so
  // it has to be cleared.
  record->profile = 0;
  return list_set_value(kMood, record->f, op, text, threshold);
}

pmlib_error_t criterion_set_seed(Criterion criterion, uint32_t op, pmlib_mdo_handle_t seed,
                                 int32_t* threshold) {
  MoodCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  record->f.op = op;
  record->profile = 0;
  MdoRef track;
  pmlib_mdo_handle_t source = nullptr;
  switch (mdo_kind(seed)) {
    case MdoKind::kAlbum:
      // An album has no mood of its own here: its first matching track speaks for it, and track
      // keeps that handle held while source is read.
      if (mdo_child(seed, kChildTrackMatching, 1, &track) != 0) return PMATTR_FAIL(kErrNoValue);
      source = track.get();
      break;
    case MdoKind::kTrack:
    case MdoKind::kPldata:
      source = seed;
      break;
    default:
      return PMATTR_FAIL(kErrNoValue);
  }
  const char* text = nullptr;
  // The profile is looked for only under LIKE. The flag is set only when one is found, so a LIKE
  // seed without a profile falls back to its mood id below.
  if (op == kOpLike) {
    text = mdo_value(source, kMoodDataKey);
    if (text != nullptr) record->profile = 1;
  }
  if (text == nullptr) text = mdo_value(source, kMoodIdKey);
  if (text == nullptr) return PMATTR_FAIL(kErrNoValue);
  // For a profile seed, text is the profile and not an id; the profile branch below returns
  // without using this number.
  const uint32_t id = leading_number(text);
  record->f.id = id;

  if (op == kOpLike && record->profile != 0) {
    if (threshold != nullptr) *threshold = kThresholdLike;
    pmlib_error_t result = dsp_profile_parse(text, &record->seed_profile);
    if (result != 0) return result;
    // A criterion seeded again keeps its record, and dsp_project fills it anew.
    if (record->projected == nullptr) {
      result = dsp_projected_create(&record->projected);
      if (result != 0) return result;
    }
    result = dsp_project(&record->seed_profile, record->projected, record->f.correlates);
    // A profile without pairs, or whose weights are all 0, says nothing about the seed's mood:
    // the condition is dropped as for a seed without a mood, rather than failing every item.
    if (result == kNothingToCompare || (result == 0 && record->projected->count == 0)) {
      return PMATTR_FAIL(kErrNoValue);
    }
    return result;
  }
  // Only LIKE passes threshold on, so other operators leave the caller's value as it was.
  if (op == kOpLike) return list_seed_set(kMood, record->f, id, threshold);
  return list_seed_lookup(kMood, record->f, id);
}

pmlib_error_t score_number(Criterion criterion, uint32_t value, int32_t* out) {
  MoodCriterion* record = cast(criterion);
  if (record == nullptr || out == nullptr) return PMATTR_FAIL(kErrArgument);
  // Success with kScoreNotCompared, not a failure, because an item with a profile may well hold an
  // id too, and that id is simply not what this criterion looks at.
  if (record->profile != 0) {
    *out = kScoreNotCompared;
    return 0;
  }
  return list_score_number(kMood, record->f, value, out);
}

pmlib_error_t score_text(Criterion criterion, const char* text, int32_t* out) {
  MoodCriterion* record = cast(criterion);
  if (record == nullptr || out == nullptr) return PMATTR_FAIL(kErrArgument);
  if (record->profile == 0) {
    *out = kScoreNotCompared;
    return 0;
  }
  // The score goes through a local so that *out changes only on success. An empty or missing item
  // profile comes back as kNothingToCompare with *out untouched.
  int32_t score = 0;
  const pmlib_error_t result = dsp_profile_text_score(record->projected, text, &score);
  if (result == 0) *out = score;
  return result;
}

pmlib_error_t value_number(Criterion criterion, uint32_t value, const char* key,
                           pmlib_locale_handle_t locale, const char** out) {
  MoodCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  return list_value_number(kMood, &record->f.cache, value, key, locale, out);
}

pmlib_error_t value_text(Criterion criterion, const char* text, const char* key,
                         pmlib_locale_handle_t, const char** out) {
  // The record is checked but not read: the answer depends only on text and key, and any key other
  // than the profile's is answered with kNoticeNotFound.
  if (cast(criterion) == nullptr || out == nullptr) return PMATTR_FAIL(kErrArgument);
  // The profile is shown as stored; the text belongs to the caller.
  if (!pmcore_string_equal(key, kMoodDataKey, false)) return kNoticeNotFound;
  *out = text;
  return 0;
}

pmlib_error_t criterion_release(Criterion criterion) {
  MoodCriterion* record = cast(criterion);
  if (record == nullptr) return criterion == nullptr ? 0 : PMATTR_FAIL(kErrArgument);
  // Does nothing for a criterion that never had a profile. It runs before list_release_fields
  // because the projection was built with the correlates held in f. The module locale is not
  // released here, as other criteria share it.
  dsp_projected_release(record->projected);
  list_release_fields(record->f);
  pmcore::mem_delete(record);
  return 0;
}

}  // namespace

// shutdown has to be called at the end, since it releases the locale left by the last
// criterion_create. Numbers and texts both have scoring entries because an item can hold either.
const AttributeImpl kMoodAttribute = {
    .init = init,
    .shutdown = shutdown,
    .get_name = get_name,
    .enum_operator = enum_operator,
    .extract_values = extract_values,
    .criterion_create = criterion_create,
    .criterion_set_value = criterion_set_value,
    .criterion_set_seed = criterion_set_seed,
    .score_number = score_number,
    .score_text = score_text,
    .value_number = value_number,
    .value_text = value_text,
    .criterion_release = criterion_release,
    .full_match_numbers = nullptr,
};

}  // namespace pmlib::attributes
