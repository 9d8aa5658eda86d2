// The operations of the list-hierarchy attributes, told once and driven by each attribute's
// descriptor.
#include "attributes/playlist_attr_list.h"

#include <cstring>

#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"

namespace pmlib::attributes {

namespace {

// Era value: the contributor path, else the release year of an album or track.
pmlib_error_t era_value(pmlib_mdo_handle_t mdo, const char* key, uint32_t* out,
                        const MdoReader& reader) {
  const MdoKind kind = mdo_kind(mdo, reader);
  const char* year = nullptr;
  if (kind == MdoKind::kAlbum || kind == MdoKind::kTrack) year = mdo_value(mdo, kKeyYear, reader);
  if (contributor_value(mdo, key, out, reader) == 0) return 0;
  const uint32_t value = leading_number(year);
  if (value == 0) return kNoticeNotFound;
  *out = value;
  return 0;
}

// The attribute's value read from one data object.
pmlib_error_t object_value(const ListAttributeDesc& desc, pmlib_mdo_handle_t mdo, uint32_t* out,
                           const MdoReader& reader) {
  switch (desc.path) {
    case ValuePath::kDirect: {
      const char* text = mdo_value(mdo, desc.value_key, reader);
      if (text == nullptr) return kNoticeNotFound;
      *out = leading_number(text);
      return 0;
    }
    case ValuePath::kContributor:
      return contributor_value(mdo, desc.value_key, out, reader);
    case ValuePath::kEra:
      return era_value(mdo, desc.value_key, out, reader);
  }
  return kNoticeNotFound;
}

// Takes level, id (and for ranged attributes the range) of a found element into the fields.
pmlib_error_t take_element(const ListAttributeDesc& desc, ListFields& f,
                           pmlib_list_element_handle_t element) {
  const pmlib_list_service_t& lists = list_service();
  uint32_t level = 0;
  uint32_t id = 0;
  pmlib_error_t result = lists.element_level(element, &level);
  if (result == 0) result = lists.element_id(element, &id);
  if (result != 0) return result;
  if (desc.ranged) {
    uint32_t low = 0;
    uint32_t high = 0;
    result = lists.element_range(element, &low, &high);
    if (result != 0) return result;
    f.low = low;
    f.high = high;
  }
  f.level = level;
  f.id = id;
  return 0;
}

// Replaces the correlates set of the fields by the set of their id.
pmlib_error_t load_set(ListFields& f) {
  if (f.set != nullptr) list_service().set_release(f.set);
  f.set = nullptr;
  pmlib_correlation_set_handle_t set = nullptr;
  pmlib_error_t result = list_service().correlates_set(f.correlates, f.id, &set);
  if (result == 0) f.set = set;
  return result;
}

constexpr uint32_t kPlainOperators[] = {kOpEqual, kOpNotEqual, kOpLike};
constexpr uint32_t kRangedOperators[] = {kOpEqual,        kOpNotEqual, kOpLike,     kOpGreater,
                                         kOpGreaterEqual, kOpLess,     kOpLessEqual};

// Scores a ranged item [ilo, ihi] against the criterion's range.
bool range_passes(uint32_t op, uint32_t ilo, uint32_t ihi, uint32_t lo, uint32_t hi) {
  switch (op) {
    case kOpEqual:
      return ilo >= lo && ihi <= hi;
    case kOpNotEqual:
      return ilo < lo || ihi > hi;
    case kOpGreater:
      return ilo > lo;
    case kOpGreaterEqual:
      return ihi >= lo;
    case kOpLess:
      return ihi < lo;
    default:  // kOpLessEqual
      return ihi <= hi;
  }
}

}  // namespace

ListCriterion* list_criterion_cast(const ListAttributeDesc& desc, Criterion criterion) {
  auto* record = reinterpret_cast<ListCriterion*>(criterion);
  if (record == nullptr || record->marker != desc.marker) return nullptr;
  return record;
}

pmlib_error_t list_enum_operator(bool ranged, uint32_t index, uint32_t* out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  const uint32_t* operators = ranged ? kRangedOperators : kPlainOperators;
  const uint32_t count = ranged ? 7u : 3u;
  if (index >= count) return kNoticeNotFound;
  *out = operators[index];
  return 0;
}

void list_extract_element(const char* list_type, ExtractContext context,
                          const ExtractCallbacks* callbacks) {
  pmlib_list_element_handle_t element = nullptr;
  if (callbacks->get_list_element(context, &element) != 0 || element == nullptr) return;
  const char* type = nullptr;
  uint32_t id = 0;
  if (list_service().element_type(element, &type) != 0 || type == nullptr ||
      std::strcmp(type, list_type) != 0) {
    return;
  }
  if (list_service().element_id(element, &id) == 0) callbacks->add_number(context, id);
}

pmlib_error_t list_extract_values(const ListAttributeDesc& desc, ExtractContext context,
                                  const ExtractCallbacks* callbacks) {
  if (callbacks == nullptr) return PMATTR_FAIL(kErrArgument);
  pmlib_mdo_handle_t given = nullptr;
  if (callbacks->get_mdo(context, &given) == 0 && given != nullptr) {
    const MdoReader& reader = item_reader(context, callbacks);
    MdoRef mdo(reader, given);
    uint32_t value = 0;
    if (mdo_kind(mdo.get(), reader) == MdoKind::kAlbum) {
      // The item is one track of the album: its own value wins over the album's.
      const char* ident = item_ident(context, callbacks);
      MdoRef track(reader);
      bool done = false;
      if (matching_track(mdo.get(), ident, &track) == 0 &&
          object_value(desc, track.get(), &value, reader) == 0) {
        done = callbacks->add_number(context, value) == 0;
      }
      if (!done && object_value(desc, mdo.get(), &value, reader) == 0) {
        callbacks->add_number(context, value);
      }
    } else if (object_value(desc, mdo.get(), &value, reader) == 0) {
      callbacks->add_number(context, value);
    }
  }
  list_extract_element(desc.list_type, context, callbacks);
  return 0;
}

pmlib_error_t list_criterion_create(const ListAttributeDesc& desc, Criterion* out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  auto* record = pmcore::mem_new<ListCriterion>();
  if (record == nullptr) return PMATTR_FAIL(kErrMemory);
  record->marker = desc.marker;
  pmlib_locale_handle_t locale = nullptr;
  if (load_module_locale(&locale) == 0) {
    // Without the list or the correlates the criterion still works on bare numbers.
    load_list_for_locale(locale, desc.list_type, &record->f.list);
    pmlib_correlates_handle_t correlates = nullptr;
    if (list_service().correlates_load(desc.correlates, 0, 0, 0, &correlates) == 0) {
      record->f.correlates = correlates;
    }
    list_service().locale_release(locale);
  }
  *out = reinterpret_cast<Criterion>(record);
  return 0;
}

pmlib_error_t list_value_text(pmlib_list_handle_t list, const char* text, bool ranged,
                              ElementRef* element, uint32_t* number) {
  bool digits = text != nullptr && *text != '\0';
  for (const char* p = text; digits && *p != '\0'; ++p) digits = *p >= '0' && *p <= '9';
  *number = leading_number(text);
  if (!digits && list != nullptr) {
    pmlib_error_t result = find_element_by_text(list, text, element);
    if (result == 0 || !frame::is_not_found(result)) return result;
  }
  if (*number != 0 || (digits && ranged)) return 0;
  return list == nullptr ? kErrNoLocale : kErrUnsupportedValue;
}

pmlib_error_t list_set_value(const ListAttributeDesc& desc, ListFields& f, uint32_t op,
                             const char* text, int32_t* threshold) {
  f.op = op;
  f.level = 0;
  ElementRef element;
  pmlib_error_t result = list_value_text(f.list, text, desc.ranged, &element, &f.id);
  if (result != 0) return PMATTR_FAIL(result);
  if (element.get() == nullptr) {
    // A bare number that is no element of the list (or with no list) compares as itself.
    f.low = f.id;
    f.high = f.id;
    if (f.list != nullptr) find_element_by_id(f.list, f.id, 0, &element);
  }
  if (element.get() != nullptr && (result = take_element(desc, f, element.get())) != 0) {
    return PMATTR_FAIL(result);
  }
  if (op == kOpLike) {
    if (threshold != nullptr) *threshold = kThresholdLike;
    if (f.correlates == nullptr) return PMATTR_FAIL(kErrNoLocale);
    result = load_set(f);
    if (result != 0) return PMATTR_FAIL(result);
  }
  return 0;
}

pmlib_error_t list_seed_lookup(const ListAttributeDesc& desc, ListFields& f, uint32_t id) {
  f.id = id;
  f.level = 0;
  // A year that is no element compares as itself, as it would written in the statement.
  f.low = id;
  f.high = id;
  if (f.list == nullptr) return 0;
  ElementRef element;
  pmlib_error_t result = find_element_by_id(f.list, id, 0, &element);
  if (result == 0) {
    result = take_element(desc, f, element.get());
    return result == 0 ? 0 : PMATTR_FAIL(result);
  }
  if (frame::is_not_found(result)) {
    PMATTR_WARN_ID(desc.warn_no_element, id);
    return desc.ranged ? 0 : kErrNoValue;
  }
  return PMATTR_FAIL(result);
}

pmlib_error_t list_seed_set(const ListAttributeDesc& desc, ListFields& f, uint32_t id,
                            int32_t* threshold) {
  if (threshold != nullptr) *threshold = kThresholdLike;
  if (f.correlates == nullptr) return PMATTR_FAIL(kErrNoLocale);
  pmlib_error_t result = load_set(f);
  if (frame::is_not_found(result)) {
    PMATTR_WARN_ID(desc.warn_no_set, id);
    return kErrNoValue;
  }
  return result == 0 ? 0 : PMATTR_FAIL(result);
}

pmlib_error_t list_set_seed(const ListAttributeDesc& desc, ListFields& f, uint32_t op,
                            pmlib_mdo_handle_t seed, int32_t* threshold) {
  f.op = op;
  uint32_t id = 0;
  if (object_value(desc, seed, &id, service_reader()) != 0) return PMATTR_FAIL(kErrNoValue);
  pmlib_error_t result = list_seed_lookup(desc, f, id);
  // For LIKE a correlates set of the id decides, even when the list lacks the id.
  if (op == kOpLike) result = list_seed_set(desc, f, id, threshold);
  return result;
}

namespace {

// What list_score_number reads of an item's element: its id at the criterion's level and its
// bounds. A value that is no element leaves *value and the bounds as they are; an element of a
// ranged list without bounds fails as element_range does. Through element handles:
pmlib_error_t read_by_handle(const ListAttributeDesc& desc, const ListFields& f, uint32_t* value,
                             uint32_t* low, uint32_t* high) {
  ElementRef element;
  pmlib_error_t result = find_element_by_id(f.list, *value, f.level, &element);
  // An element without an ancestor at that level (a decade against a year) keeps its own range.
  if (desc.ranged && frame::is_not_found(result) && f.level != 0) {
    result = find_element_by_id(f.list, *value, 0, &element);
  }
  if (frame::is_not_found(result)) return 0;
  if (result != 0) return result;
  result = list_service().element_id(element.get(), value);
  if (result == 0 && desc.ranged) result = list_service().element_range(element.get(), low, high);
  return result;
}

// The same in one call of the manager's list information service, without a handle per value
// (evaluation reads every distinct value it scores); through handles where the manager has no
// such service or the list belongs to a list service a host registered instead.
pmlib_error_t read_element(const ListAttributeDesc& desc, const ListFields& f, uint32_t* value,
                           uint32_t* low, uint32_t* high) {
  const pmlib_list_info_service_t* service = list_info_service();
  if (service == nullptr) return read_by_handle(desc, f, value, low, high);
  uint32_t id = 0;
  uint32_t has_range = 0;
  uint32_t element_low = 0;
  uint32_t element_high = 0;
  pmlib_error_t result =
      service->element_info(f.list, *value, f.level, &id, &element_low, &element_high, &has_range);
  if (desc.ranged && frame::is_not_found(result) && f.level != 0) {
    result = service->element_info(f.list, *value, 0, &id, &element_low, &element_high, &has_range);
  }
  if (result == PMLIB_MANAGER_E_BAD_HANDLE) return read_by_handle(desc, f, value, low, high);
  if (frame::is_not_found(result)) return 0;
  if (result != 0) return result;
  *value = id;
  if (desc.ranged) {
    if (has_range == 0) return PMLIB_MANAGER_E_NOT_FOUND;  // as element_range answers
    *low = element_low;
    *high = element_high;
  }
  return 0;
}

}  // namespace

pmlib_error_t list_score_number(const ListAttributeDesc& desc, const ListFields& f, uint32_t value,
                                int32_t* out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  // A year that is no element of the list (or with no list) is the range of that year alone.
  uint32_t item_low = value;
  uint32_t item_high = value;
  if (f.list != nullptr) {
    // Compare at the criterion's level: an item stored with a sub-genre counts as its ancestor.
    pmlib_error_t result = read_element(desc, f, &value, &item_low, &item_high);
    if (result != 0) return PMATTR_FAIL(result);
  }
  switch (f.op) {
    case kOpEqual:
    case kOpNotEqual: {
      const bool equal =
          desc.ranged ? range_passes(kOpEqual, item_low, item_high, f.low, f.high) : value == f.id;
      *out = (equal == (f.op == kOpEqual)) ? kScoreFullMatch : kScoreNoMatch;
      return 0;
    }
    case kOpLike: {
      if (f.set == nullptr) return PMATTR_FAIL(kErrNoLocale);
      int32_t score = 0;
      pmlib_error_t result = list_service().correlation(f.set, value, &score);
      if (result != 0) return PMATTR_FAIL(result);
      *out = score;
      return 0;
    }
    case kOpGreater:
    case kOpGreaterEqual:
    case kOpLess:
    case kOpLessEqual:
      if (desc.ranged) {
        *out = range_passes(f.op, item_low, item_high, f.low, f.high) ? kScoreFullMatch
                                                                      : kScoreNoMatch;
        return 0;
      }
      return PMATTR_FAIL(kErrOperator);
    default:
      return PMATTR_FAIL(kErrOperator);
  }
}

pmlib_error_t list_full_match_numbers(const ListAttributeDesc& desc, const ListFields& f,
                                      uint32_t* out, uint32_t capacity, uint32_t* out_count) {
  if (out_count == nullptr || (capacity != 0 && out == nullptr)) return PMATTR_FAIL(kErrArgument);
  if (f.op != kOpEqual || desc.ranged) return kNoticeNotFound;
  // A value read as the criterion's id scores a full match, any other none: its ancestor at the
  // criterion's level where it has one (the elements under the criterion's, itself among them),
  // else the value itself (the id alone).
  uint32_t under = 0;
  if (f.list != nullptr && f.level != 0) {
    const pmlib_list_info_service_t* service = list_info_service();
    if (service == nullptr || service->elements_under == nullptr ||
        service->elements_under(f.list, f.id, f.level, out, capacity, &under) != 0) {
      return kNoticeNotFound;
    }
  }
  if (under == 0) {
    if (capacity != 0) out[0] = f.id;
    under = 1;
  }
  *out_count = under;
  return 0;
}

pmlib_error_t list_value_number(const ListAttributeDesc& desc, pmcore_stringmap_t* cache,
                                uint32_t value, const char* key, pmlib_locale_handle_t locale,
                                const char** out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  if (pmcore_string_equal(key, desc.value_key, false) ||
      (desc.decimal_key != nullptr && pmcore_string_equal(key, desc.decimal_key, false))) {
    pmlib_error_t result = cache_number(cache, value, out);
    return result == 0 ? 0 : PMATTR_FAIL(result);
  }
  bool known = false;
  uint32_t level = 0;
  for (uint32_t i = 0; i < desc.level_key_count && !known; ++i) {
    if (pmcore_string_equal(key, desc.level_keys[i].key, false)) {
      known = true;
      level = desc.level_keys[i].level;
    }
  }
  if (!known && pmcore_string_equal(key, desc.name_key, desc.name_key_any_case)) {
    known = true;
    level = desc.name_key_level;
  }
  if (!known) return kNoticeNotFound;
  if (locale == nullptr) return PMATTR_FAIL(kErrNoLocale);

  const pmlib_list_service_t& lists = list_service();
  const char* property1 = nullptr;
  const char* property2 = nullptr;
  const char* property3 = nullptr;
  pmlib_error_t result = lists.locale_info(locale, 0, &property1, &property2, &property3, 0);
  if (result != 0) return PMATTR_FAIL(desc.locale_failure_unchanged ? result : kErrNoLocale);
  pmlib_list_handle_t list = nullptr;
  result = lists.list_load(desc.list_type, property1, property2, property3, 0, 0, 0, &list);
  if (result != 0) return PMATTR_FAIL(result);
  {
    ElementRef element;
    const char* display = nullptr;
    result = find_element_by_id(list, value, level, &element);
    if (result == 0) result = lists.element_display(element.get(), &display);
    if (result == 0) result = cache_text(cache, display, out);
  }
  lists.list_release(list);
  return result == 0 ? 0 : PMATTR_FAIL(result);
}

void list_release_fields(ListFields& f) {
  const pmlib_list_service_t& lists = list_service();
  pmcore_stringmap_delete(f.cache);
  if (f.list != nullptr) lists.list_release(f.list);
  if (f.set != nullptr) lists.set_release(f.set);
  if (f.correlates != nullptr) lists.correlates_release(f.correlates);
  f.cache = nullptr;
  f.list = nullptr;
  f.set = nullptr;
  f.correlates = nullptr;
}

pmlib_error_t list_criterion_release(const ListAttributeDesc& desc, Criterion criterion) {
  ListCriterion* record = list_criterion_cast(desc, criterion);
  if (record == nullptr) return criterion == nullptr ? 0 : PMATTR_FAIL(kErrArgument);
  list_release_fields(record->f);
  pmcore::mem_delete(record);
  return 0;
}

}  // namespace pmlib::attributes
