// The tempo attribute ("PM_Tempo"): an item stores its tempo in beats per minute; a condition is a
// range of tempos taken from the tempo list (or a bare tempo), and LIKE follows the tempo curve.
#include "attributes/playlist_attr_list.h"
#include "attributes/playlist_dsp.h"
#include "attributes/playlist_impl_attributes.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_stringmap.h"

namespace pmlib::attributes {

namespace {

// Both item extraction and seeding read this key, so a seed is compared on the same number that
// its items store.
constexpr char kTempoKey[] = "_sdkmgr_val_list_tempo_value";

// level_key_count in kTempo is written by hand and has to follow the number of entries here.
constexpr LevelKey kTempoLevels[] = {
    {"pmlib_val_l1tempo", 1},
    {"pmlib_val_l2tempo", 2},
};

// Only the naming and rendering parts of the list engine apply; tempo has no correlates.
constexpr ListAttributeDesc kTempo = {
    .name = "PM_Tempo",
    .marker = 0xccddeeffu,
    .list_type = "pmlib_list_type_tempos",
    .correlates = nullptr,
    .value_key = kTempoKey,
    .decimal_key = "_sdkmgr_val_list_tempo_data",
    .path = ValuePath::kDirect,
    .ranged = true,
    .level_keys = kTempoLevels,
    .level_key_count = 2,
    .name_key = "PM_Tempo",
    .name_key_any_case = true,
    .name_key_level = 2,
    .locale_failure_unchanged = false,
    .warn_no_element = "Failed to find a list element for Tempo. (criteria: %d)",
    .warn_no_set = nullptr,
};

// One tempo condition, handed out as an opaque Criterion. The marker stays first because cast()
// reads it before trusting the rest. The bounds low and high are both inclusive, and a bare tempo
// has low equal to high. The record owns its list reference and its cache until criterion_release.
struct TempoCriterion {
  uint32_t marker;
  uint32_t op;
  uint32_t low;
  uint32_t high;
  // 0 for a bare tempo, otherwise the level of the list element the range came from.
  uint32_t level;
  pmlib_list_handle_t list;
  pmcore_stringmap_t cache;
};

// Answers nullptr for a null criterion and for a record whose marker belongs to another attribute,
// so each caller must test the result.
TempoCriterion* cast(Criterion criterion) {
  auto* record = reinterpret_cast<TempoCriterion*>(criterion);
  if (record == nullptr || record->marker != kTempo.marker) return nullptr;
  return record;
}

// Takes the range and level of a tempo list element.
pmlib_error_t take_element(TempoCriterion& record, pmlib_list_element_handle_t element) {
  // Read into locals first, so a failure of either call leaves the record's earlier range and
  // level whole.
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t level = 0;
  pmlib_error_t result = list_service().element_range(element, &low, &high);
  if (result == 0) result = list_service().element_level(element, &level);
  if (result != 0) return result;
  record.low = low;
  record.high = high;
  record.level = level;
  return 0;
}

pmlib_error_t get_name(const char** out) { return answer_name(kTempo.name, out); }

pmlib_error_t enum_operator(uint32_t index, uint32_t* out) {
  return list_enum_operator(true, index, out);
}

pmlib_error_t extract_values(ExtractContext context, const ExtractCallbacks* callbacks) {
  if (callbacks == nullptr) return PMATTR_FAIL(kErrArgument);
  pmlib_mdo_handle_t given = nullptr;
  // An item without a data object is no error, as it may have been added from a list element,
  // which is tried below in either case.
  if (callbacks->get_mdo(context, &given) == 0 && given != nullptr) {
    const MdoReader& reader = item_reader(context, callbacks);
    // The callback handed over a reference, which has to go back through the same reader that
    // reads the object.
    MdoRef mdo(reader, given);
    MdoRef track(reader);
    const pmlib_mdo_handle_t source =
        track_values_source(mdo.get(), item_ident(context, callbacks), &track);
    const char* tempo = mdo_value(source, kTempoKey, reader);
    if (tempo != nullptr) callbacks->add_number(context, leading_number(tempo));
  }
  list_extract_element(kTempo.list_type, context, callbacks);
  return 0;
}

pmlib_error_t criterion_create(Criterion* out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  auto* record = pmcore::mem_new<TempoCriterion>();
  if (record == nullptr) return PMATTR_FAIL(kErrMemory);
  record->marker = kTempo.marker;
  pmlib_locale_handle_t locale = nullptr;
  if (load_module_locale(&locale) == 0) {
    // Without a list every number is taken as a tempo.
    load_list_for_locale(locale, kTempo.list_type, &record->list);
    // Only the list is kept in the record; the locale served just to choose it.
    list_service().locale_release(locale);
  }
  *out = reinterpret_cast<Criterion>(record);
  return 0;
}

// The text resolves either to a list element, whose range is taken, or to a number n. With no
// list, "120" gives low = high = 120 and level 0.
pmlib_error_t criterion_set_value(Criterion criterion, uint32_t op, const char* text,
                                  int32_t* threshold) {
  TempoCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  // Stored unchecked; an operator that tempo does not support is refused later, in score_number.
  record->op = op;
  ElementRef element;
  uint32_t n = 0;
  pmlib_error_t result = list_value_text(record->list, text, true, &element, &n);
  if (result != 0) return PMATTR_FAIL(result);
  if (element.get() == nullptr) {
    // A tempo that is no element of the list stands for itself.
    record->low = n;
    record->high = n;
    record->level = 0;
    // The result is dropped on purpose: a number the list lacks keeps the range n to n set above.
    if (record->list != nullptr) find_element_by_id(record->list, n, 0, &element);
  }
  if (element.get() != nullptr && (result = take_element(*record, element.get())) != 0) {
    return PMATTR_FAIL(result);
  }
  // The caller has preset the threshold to 1000, so other operators leave it alone. With 600, a
  // LIKE score of 700 is enough.
  if (op == kOpLike && threshold != nullptr) *threshold = kThresholdLike;
  return 0;
}

pmlib_error_t criterion_set_seed(Criterion criterion, uint32_t op, pmlib_mdo_handle_t seed,
                                 int32_t* threshold) {
  TempoCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  record->op = op;
  if (op == kOpLike && threshold != nullptr) *threshold = kThresholdLike;
  MdoRef track;
  pmlib_mdo_handle_t source = nullptr;
  switch (mdo_kind(seed)) {
    // An album is represented by its first matching track. The track reference lives to the end of
    // the function, so source stays valid while its text is read.
    case MdoKind::kAlbum:
      if (mdo_child(seed, kChildTrackMatching, 1, &track) == 0) source = track.get();
      break;
    case MdoKind::kTrack:
    case MdoKind::kPldata:
      source = seed;
      break;
    default:
      break;
  }
  const char* text = mdo_value(source, kTempoKey);
  if (text == nullptr) return PMATTR_FAIL(kErrNoValue);
  const uint32_t n = leading_number(text);
  // Set before the list is consulted, so the early returns below leave a complete criterion that
  // compares the bare number.
  record->low = n;
  record->high = n;
  record->level = 0;
  if (record->list == nullptr) return 0;
  ElementRef element;
  pmlib_error_t result = find_element_by_id(record->list, n, 0, &element);
  if (frame::is_not_found(result)) {
    // A tempo the list lacks compares as itself, as the same number written in the statement.
    PMATTR_WARN_ID(kTempo.warn_no_element, n);
    return 0;
  }
  if (result == 0) result = take_element(*record, element.get());
  return result == 0 ? 0 : PMATTR_FAIL(result);
}

// Compares a value with the whole range. For 100 to 119, equal accepts 100 to 119, greater starts
// at 120, greater-equal at 100, less ends at 99 and less-equal at 119.
pmlib_error_t score_number(Criterion criterion, uint32_t value, int32_t* out) {
  TempoCriterion* record = cast(criterion);
  if (record == nullptr || out == nullptr) return PMATTR_FAIL(kErrArgument);
  const uint32_t lo = record->low;
  const uint32_t hi = record->high;
  bool pass = false;
  switch (record->op) {
    case kOpEqual:
      pass = lo <= value && value <= hi;
      break;
    case kOpNotEqual:
      pass = value < lo || value > hi;
      break;
    case kOpGreater:
      pass = value > hi;
      break;
    case kOpGreaterEqual:
      pass = value >= lo;
      break;
    case kOpLess:
      pass = value < lo;
      break;
    case kOpLessEqual:
      pass = value <= hi;
      break;
    // LIKE gives a graded score, so it returns directly and skips the pass or fail mapping below.
    // For 100 to 119 the centre is 219 / 2 = 109, rounded down.
    case kOpLike:
      // The centre of the range; the sum wraps like the 32-bit word it is.
      return dsp_tempo_score((lo + hi) / 2u, value, out);
    default:
      return PMATTR_FAIL(kErrOperator);
  }
  *out = pass ? kScoreFullMatch : kScoreNoMatch;
  return 0;
}

// The rendered text belongs to the criterion through its cache, so callers must not use it after
// criterion_release.
pmlib_error_t value_number(Criterion criterion, uint32_t value, const char* key,
                           pmlib_locale_handle_t locale, const char** out) {
  TempoCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  return list_value_number(kTempo, &record->cache, value, key, locale, out);
}

// Releasing null succeeds, while a record with a foreign marker is refused untouched. The cache
// and list go first because they are reached through the record.
pmlib_error_t criterion_release(Criterion criterion) {
  TempoCriterion* record = cast(criterion);
  if (record == nullptr) return criterion == nullptr ? 0 : PMATTR_FAIL(kErrArgument);
  pmcore_stringmap_delete(record->cache);
  if (record->list != nullptr) list_service().list_release(record->list);
  pmcore::mem_delete(record);
  return 0;
}

}  // namespace

// With score_text empty, every text value scores -1000. With full_match_numbers empty, evaluation
// gets no short list of matching tempos and has to score the values through score_number.
const AttributeImpl kTempoAttribute = {
    .init = nullptr,
    .shutdown = nullptr,
    .get_name = get_name,
    .enum_operator = enum_operator,
    .extract_values = extract_values,
    .criterion_create = criterion_create,
    .criterion_set_value = criterion_set_value,
    .criterion_set_seed = criterion_set_seed,
    .score_number = score_number,
    .score_text = nullptr,
    .value_number = value_number,
    .value_text = nullptr,
    .criterion_release = criterion_release,
    .full_match_numbers = nullptr,
};

}  // namespace pmlib::attributes
