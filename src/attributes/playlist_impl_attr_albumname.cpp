// The album name attribute ("PM_AlbumName"): items store album titles as texts (a track on several
// albums holds each title); conditions compare titles ignoring ASCII case, or by similarity.
#include "attributes/playlist_attr_common.h"
#include "attributes/playlist_impl_attributes.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringmap.h"

namespace pmlib::attributes {

namespace {

// Extraction walks an item's data object and hands each title it can read to add_text; scoring
// later tests such a text against the single condition text a criterion keeps. A criterion is
// created without a condition, gets its operator and text from criterion_set_value or
// criterion_set_seed, is scored by score_text and freed by criterion_release. The handle passed
// around is the address of the record itself, so each entry that takes one goes through cast
// before touching a field.
constexpr char kName[] = "PM_AlbumName";
constexpr uint32_t kMarker = 0xcddeeffau;

struct AlbumNameCriterion {
  uint32_t marker;
  uint32_t op;
  char* condition;            // own copy, or nullptr
  pmcore_stringmap_t values;  // texts handed out by value_text
};

// The marker tells this record from those of other attributes, whose markers differ. A null handle
// gives nullptr as well; criterion_release is the one caller that tells the two cases apart.
AlbumNameCriterion* cast(Criterion criterion) {
  auto* record = reinterpret_cast<AlbumNameCriterion*>(criterion);
  if (record == nullptr || record->marker != kMarker) return nullptr;
  return record;
}

// Hands the title of an album (its first title child's display text) to use while the child is
// held. Succeeds when the text is read, whatever use answers.
template <typename Use>
pmlib_error_t with_title(const MdoReader& reader, pmlib_mdo_handle_t album, Use use) {
  MdoRef title(reader);
  pmlib_error_t result = mdo_child(album, kChildTitle, 1, &title);
  if (result != 0) return result;
  const char* text = mdo_value(title.get(), kKeyDisplay, reader);
  if (text == nullptr) return kNoticeNotFound;
  // The text is only good while title holds the child, so use has to copy or pass it on before
  // this function returns; keep_condition makes a copy.
  use(text);
  return 0;
}

pmlib_error_t get_name(const char** out) { return answer_name(kName, out); }

pmlib_error_t enum_operator(uint32_t index, uint32_t* out) {
  return name_enum_operator(index, out);
}

pmlib_error_t extract_values(ExtractContext context, const ExtractCallbacks* callbacks) {
  if (callbacks == nullptr) return PMATTR_FAIL(kErrArgument);
  pmlib_mdo_handle_t given = nullptr;
  // An item without a data object is not an error: it ends with success and no title.
  if (callbacks->get_mdo(context, &given) != 0 || given == nullptr) return 0;
  const MdoReader& reader = item_reader(context, callbacks);
  MdoRef mdo(reader, given);
  auto add = [&](const char* title) { callbacks->add_text(context, title); };
  switch (mdo_kind(mdo.get(), reader)) {
    case MdoKind::kAlbum:
      with_title(reader, mdo.get(), add);
      break;
    case MdoKind::kTrack: {
      MdoRef album(reader);
      // Child indexes start at 1 and the first failed lookup ends the walk. The answer of
      // with_title is ignored, so when the second of three albums has no title, the first and
      // third are still stored.
      for (uint32_t index = 1; mdo_child(mdo.get(), kChildAlbum, index, &album) == 0; ++index) {
        with_title(reader, album.get(), add);
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

pmlib_error_t criterion_create(Criterion* out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  auto* record = pmcore::mem_new<AlbumNameCriterion>();
  if (record == nullptr) return PMATTR_FAIL(kErrMemory);
  // Only the marker is set here. The other fields must come zeroed from mem_new, because
  // keep_condition and criterion_release free the condition without checking whether one was ever
  // stored.
  record->marker = kMarker;
  *out = reinterpret_cast<Criterion>(record);
  return 0;
}

// Replaces the condition text by a copy of text (nullptr keeps none).
pmlib_error_t keep_condition(AlbumNameCriterion& record, const char* text) {
  // The old copy is freed before the new one is made, so text must not point into the stored
  // condition. If the copy fails, the record is left with no condition.
  pmcore::mem_free(record.condition);
  record.condition = nullptr;
  if (text == nullptr) return 0;
  record.condition = pmcore_string_dup(text);
  return record.condition == nullptr ? PMATTR_FAIL(kErrMemory) : 0;
}

pmlib_error_t criterion_set_value(Criterion criterion, uint32_t op, const char* text,
                                  int32_t* threshold) {
  AlbumNameCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  record->op = op;
  // The caller's threshold is changed for LIKE alone; with other operators it keeps its value.
  if (op == kOpLike && threshold != nullptr) *threshold = kThresholdLike;
  return keep_condition(*record, text);
}

pmlib_error_t criterion_set_seed(Criterion criterion, uint32_t op, pmlib_mdo_handle_t seed,
                                 int32_t* threshold) {
  AlbumNameCriterion* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  if (op == kOpLike && threshold != nullptr) *threshold = kThresholdLike;
  record->op = op;
  // Stays kErrNoValue until a title is found, then takes the outcome of copying it. Without a
  // title the stored text is left as it was, although op has already changed.
  pmlib_error_t kept = kErrNoValue;
  auto keep = [&](const char* title) { kept = keep_condition(*record, title); };
  switch (mdo_kind(seed)) {
    case MdoKind::kAlbum:
      with_title(service_reader(), seed, keep);
      break;
    case MdoKind::kTrack: {
      // The first of the track's albums that has a title.
      MdoRef album;
      // If the first album has no title, kept is still kErrNoValue and index 2 is tried; once a
      // title is copied the loop ends without fetching another album.
      for (uint32_t index = 1;
           kept == kErrNoValue && mdo_child(seed, kChildAlbum, index, &album) == 0; ++index) {
        with_title(service_reader(), album.get(), keep);
      }
      break;
    }
    case MdoKind::kPldata: {
      // This kind of seed carries the title directly, under the attribute's own name.
      const char* title = mdo_value(seed, kName);
      if (title != nullptr) keep(title);
      break;
    }
    default:
      break;
  }
  return kept;
}

pmlib_error_t score_text(Criterion criterion, const char* text, int32_t* out) {
  AlbumNameCriterion* record = cast(criterion);
  if (record == nullptr || out == nullptr) return PMATTR_FAIL(kErrArgument);
  switch (record->op) {
    case kOpEqual:
    case kOpNotEqual: {
      // One comparison serves both operators: for kOpNotEqual, two different titles give false ==
      // false, which is a full match, and equal titles give true == false, no match.
      const bool equal = pmcore_string_equal(text, record->condition, true);
      *out = (equal == (record->op == kOpEqual)) ? kScoreFullMatch : kScoreNoMatch;
      return 0;
    }
    // The factor 10 brings the similarity to the attribute scale: 85 becomes 850.
    case kOpLike:
      *out = static_cast<int32_t>(
                 pmcore_string_similarity(text, record->condition, false, nullptr, nullptr)) *
             10;
      return 0;
    // The setters store op unchecked, so an unsupported operator first shows up here.
    default:
      return PMATTR_FAIL(kErrOperator);
  }
}

pmlib_error_t value_text(Criterion criterion, const char* text, const char* key,
                         pmlib_locale_handle_t, const char** out) {
  auto* record = cast(criterion);
  if (record == nullptr) return PMATTR_FAIL(kErrArgument);
  // criterion_create makes no map, hence the address is passed rather than the handle. Texts
  // handed out from the map must not be used after criterion_release deletes it.
  return name_value_text(&record->values, kName, text, key, out);
}

pmlib_error_t criterion_release(Criterion criterion) {
  AlbumNameCriterion* record = cast(criterion);
  if (record == nullptr) return criterion == nullptr ? 0 : PMATTR_FAIL(kErrArgument);
  pmcore::mem_free(record->condition);
  pmcore_stringmap_delete(record->values);
  pmcore::mem_delete(record);
  return 0;
}

}  // namespace

// The number entries are null because items hold only texts here, and init and shutdown are null
// because the file keeps no module-wide state.
const AttributeImpl kAlbumNameAttribute = {
    .init = nullptr,
    .shutdown = nullptr,
    .get_name = get_name,
    .enum_operator = enum_operator,
    .extract_values = extract_values,
    .criterion_create = criterion_create,
    .criterion_set_value = criterion_set_value,
    .criterion_set_seed = criterion_set_seed,
    .score_number = nullptr,
    .score_text = score_text,
    .value_number = nullptr,
    .value_text = value_text,
    .criterion_release = criterion_release,
    .full_match_numbers = nullptr,
};

}  // namespace pmlib::attributes
