// The shared engine of the attributes whose values are elements of a hierarchical list (genre,
// artist type, origin, era, and the id side of mood): an item stores an element id, conditions
// compare ids at the level of the element they name, and LIKE scores through the correlates.
// Each attribute is a descriptor of names and keys over these operations.
#ifndef PMLIB_ATTRIBUTES_PLAYLIST_ATTR_LIST_H_
#define PMLIB_ATTRIBUTES_PLAYLIST_ATTR_LIST_H_

#include <cstdint>

#include "attributes/playlist_attr_common.h"
#include "attributes/playlist_impl_attributes.h"

namespace pmlib::attributes {

// Where a value of the attribute is read in a data object.
enum class ValuePath {
  kDirect,       // the object's own value key (genre)
  kContributor,  // the contributor path (artist type, origin)
  kEra,          // the contributor path, falling back to the release year (era)
};

// A value_number key naming a level of the list (the element's ancestor at that level).
struct LevelKey {
  const char* key;
  uint32_t level;
};

struct ListAttributeDesc {
  const char* name;         // "PM_Genre"
  uint32_t marker;          // first word of the criterion
  const char* list_type;    // "pmlib_list_type_genres"
  const char* correlates;   // "pmlib_correlates_genre"
  const char* value_key;    // "_sdkmgr_val_list_genre_id"; value_number renders it in decimal
  const char* decimal_key;  // a second key rendered in decimal, or nullptr
  ValuePath path;
  bool ranged;  // era: conditions and items compare as ranges; range operators supported
  const LevelKey* level_keys;
  uint32_t level_key_count;
  // value_number renders the display text at name_key_level for this key; any case when
  // name_key_any_case, else exact.
  const char* name_key;
  bool name_key_any_case;
  uint32_t name_key_level;
  // A failure of the locale's properties in value_number: answered unchanged, or as
  // PMLIB_PLAYLIST_E_NO_LIST.
  bool locale_failure_unchanged;
  // Warning formats of criterion_set_seed, each taking the criterion's id.
  const char* warn_no_element;
  const char* warn_no_set;
};

// The fields a list criterion holds after its marker. low and high are used by ranged attributes.
struct ListFields {
  uint32_t op;
  uint32_t id;
  uint32_t low;
  uint32_t high;
  uint32_t level;
  pmlib_list_handle_t list;
  pmlib_correlates_handle_t correlates;
  pmlib_correlation_set_handle_t set;
  pmcore_stringmap_t cache;
};

struct ListCriterion {
  uint32_t marker;
  ListFields f;
};

// The operations, told once for all list attributes.
pmlib_error_t list_extract_values(const ListAttributeDesc& desc, ExtractContext context,
                                  const ExtractCallbacks* callbacks);
pmlib_error_t list_criterion_create(const ListAttributeDesc& desc, Criterion* out);
pmlib_error_t list_set_value(const ListAttributeDesc& desc, ListFields& f, uint32_t op,
                             const char* text, int32_t* threshold);
pmlib_error_t list_set_seed(const ListAttributeDesc& desc, ListFields& f, uint32_t op,
                            pmlib_mdo_handle_t seed, int32_t* threshold);
// The two halves of a seed condition once its id is known: the element lookup at level 0 (not
// found: the no-element warning, then PMLIB_PLAYLIST_E_NO_VALUE, or for a ranged attribute the
// range [id, id]) and, for LIKE, the correlates set of the id (not found: the no-set warning and
// PMLIB_PLAYLIST_E_NO_VALUE).
pmlib_error_t list_seed_lookup(const ListAttributeDesc& desc, ListFields& f, uint32_t id);
pmlib_error_t list_seed_set(const ListAttributeDesc& desc, ListFields& f, uint32_t id,
                            int32_t* threshold);
pmlib_error_t list_score_number(const ListAttributeDesc& desc, const ListFields& f, uint32_t value,
                                int32_t* out);
// The numbers that list_score_number scores 1000, for "==" on a list that is not ranged, where it
// scores every other -1000: the criterion's id and, when it names an element at a level, the
// elements under it, as the manager's list information service gives them. kNoticeNotFound for
// other conditions, or where that service cannot tell (a list service a host registered).
pmlib_error_t list_full_match_numbers(const ListAttributeDesc& desc, const ListFields& f,
                                      uint32_t* out, uint32_t capacity, uint32_t* out_count);
// Renders a value under a key: decimal keys, level keys and the name key (the display text of the
// value's element at that level, in the given locale). Texts are interned in *cache.
pmlib_error_t list_value_number(const ListAttributeDesc& desc, pmcore_stringmap_t* cache,
                                uint32_t value, const char* key, pmlib_locale_handle_t locale,
                                const char** out);
// Gives back the list objects and the cache held in the fields (not the record itself).
void list_release_fields(ListFields& f);
pmlib_error_t list_criterion_release(const ListAttributeDesc& desc, Criterion criterion);

// The list element of the item being added, when its type is the list type: its id is added.
void list_extract_element(const char* list_type, ExtractContext context,
                          const ExtractCallbacks* callbacks);

// What a condition's value text names in a list. A text that is not digits alone is first a
// display text ("1990s", "2 Tone"); otherwise, or when no element has that text, its leading
// digits are a number. Digits alone are a number even when 0 for ranged attributes (tempos and
// years); for the others a 0 is a display text, as a text without leading digits is. Answers 0
// with *element (found by text), or 0 with *number set and *element empty; with no list a text
// that is no number is PMLIB_PLAYLIST_E_NO_LIST, and one that names no element
// PMLIB_PLAYLIST_E_UNSUPPORTED.
pmlib_error_t list_value_text(pmlib_list_handle_t list, const char* text, bool ranged,
                              ElementRef* element, uint32_t* number);

// Operator lists: 10, 11, 20 and, for ranged attributes, 12 to 15; then
// PMLIB_PLAYLIST_NOTICE_NOT_FOUND.
pmlib_error_t list_enum_operator(bool ranged, uint32_t index, uint32_t* out);

// The record of a criterion of this attribute, or nullptr when the marker is another's.
ListCriterion* list_criterion_cast(const ListAttributeDesc& desc, Criterion criterion);

// The table of a list attribute: every entry forwards to the engine with the attribute's
// descriptor. Text entries, init and shutdown stay empty.
template <const ListAttributeDesc& D>
struct ListAttributeOps {
  static pmlib_error_t get_name(const char** out) { return answer_name(D.name, out); }
  static pmlib_error_t enum_operator(uint32_t index, uint32_t* out) {
    return list_enum_operator(D.ranged, index, out);
  }
  static pmlib_error_t extract_values(ExtractContext context, const ExtractCallbacks* callbacks) {
    return list_extract_values(D, context, callbacks);
  }
  static pmlib_error_t criterion_create(Criterion* out) { return list_criterion_create(D, out); }
  static pmlib_error_t set_value(Criterion criterion, uint32_t op, const char* text,
                                 int32_t* threshold) {
    ListCriterion* record = list_criterion_cast(D, criterion);
    if (record == nullptr) return PMATTR_FAIL(kErrArgument);
    return list_set_value(D, record->f, op, text, threshold);
  }
  static pmlib_error_t set_seed(Criterion criterion, uint32_t op, pmlib_mdo_handle_t seed,
                                int32_t* threshold) {
    ListCriterion* record = list_criterion_cast(D, criterion);
    if (record == nullptr) return PMATTR_FAIL(kErrArgument);
    return list_set_seed(D, record->f, op, seed, threshold);
  }
  static pmlib_error_t score_number(Criterion criterion, uint32_t value, int32_t* out) {
    ListCriterion* record = list_criterion_cast(D, criterion);
    if (record == nullptr) return PMATTR_FAIL(kErrArgument);
    return list_score_number(D, record->f, value, out);
  }
  static pmlib_error_t full_match_numbers(Criterion criterion, uint32_t* out, uint32_t capacity,
                                          uint32_t* out_count) {
    ListCriterion* record = list_criterion_cast(D, criterion);
    if (record == nullptr) return PMATTR_FAIL(kErrArgument);
    return list_full_match_numbers(D, record->f, out, capacity, out_count);
  }
  static pmlib_error_t value_number(Criterion criterion, uint32_t value, const char* key,
                                    pmlib_locale_handle_t locale, const char** out) {
    ListCriterion* record = list_criterion_cast(D, criterion);
    if (record == nullptr) return PMATTR_FAIL(kErrArgument);
    return list_value_number(D, &record->f.cache, value, key, locale, out);
  }
  static pmlib_error_t criterion_release(Criterion criterion) {
    return list_criterion_release(D, criterion);
  }
  static constexpr AttributeImpl table() {
    return AttributeImpl{
        .init = nullptr,
        .shutdown = nullptr,
        .get_name = get_name,
        .enum_operator = enum_operator,
        .extract_values = extract_values,
        .criterion_create = criterion_create,
        .criterion_set_value = set_value,
        .criterion_set_seed = set_seed,
        .score_number = score_number,
        .score_text = nullptr,
        .value_number = value_number,
        .value_text = nullptr,
        .criterion_release = criterion_release,
        .full_match_numbers = full_match_numbers,
    };
  }
};

}  // namespace pmlib::attributes

#endif  // PMLIB_ATTRIBUTES_PLAYLIST_ATTR_LIST_H_
