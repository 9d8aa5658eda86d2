// Helpers shared by the attribute implementations: service access, data-object walks, the locale of
// the list attributes and the text cache of criteria.
#include "attributes/playlist_attr_common.h"

#include <cassert>
#include <cstring>

#include "core/pmcore_log.h"
#include "core/pmcore_string.h"
#include "frame/playlist_module_state.h"

namespace pmlib::attributes {

// Hands the code back unchanged, so a caller can log and return in one expression; a code that
// PMLIB_FAILED does not count as a failure passes through without a log line. The line and file
// are parameters so that the entry points at the failing caller, not at this helper.
pmlib_error_t log_failure(uint32_t line, const char* file, pmlib_error_t code) {
  if (PMLIB_FAILED(code)) PMCORE_LOG(line, file, PMCORE_LOG_LEVEL_ERROR, code, nullptr);
  return code;
}

// The format must consume exactly one int. An id above 2147483647 arrives negative: 4294967295 is
// passed as -1.
void log_warning_id(uint32_t line, const char* file, const char* format, uint32_t id) {
  PMCORE_LOG(line, file, PMCORE_LOG_LEVEL_WARNING, PMCORE_LOG_MODULE_CODE, format,
             static_cast<int>(id));
}

// Precondition: the module state already holds the list service. The assert checks this only in
// builds without NDEBUG, since the reference returned cannot express absence.
const pmlib_list_service_t& list_service() {
  const pmlib_list_service_t* service = frame::services().lists;
  assert(service != nullptr);
  return *service;
}

// Returned unchecked, unlike list_service(), so callers must be ready for null.
const pmlib_list_info_service_t* list_info_service() { return frame::services().list_info; }

MdoKind mdo_kind(pmlib_mdo_handle_t mdo, const MdoReader& reader) { return reader.kind(mdo); }

// The handle goes back through the reader this reference was built with. Clearing it afterwards
// makes a second reset do nothing.
void MdoRef::reset() {
  if (mdo_ != nullptr) reader_->release(mdo_);
  mdo_ = nullptr;
}

void ElementRef::reset() {
  if (element_ != nullptr) list_service().element_release(element_);
  element_ = nullptr;
}

// Null covers a null mdo, a failed read and a value left unset alike; a null mdo never reaches the
// reader. Callers can therefore chain it into leading_number, which accepts null.
const char* mdo_value(pmlib_mdo_handle_t mdo, const char* key, const MdoReader& reader) {
  const char* value = nullptr;
  if (mdo == nullptr || reader.get_value(mdo, key, 1, &value) != 0) return nullptr;
  return value;
}

pmlib_error_t mdo_child(pmlib_mdo_handle_t mdo, const char* child_key, uint32_t index,
                        MdoRef* out) {
  pmlib_mdo_handle_t child = nullptr;
  // The child is fetched with out's own reader because MdoRef::reset later releases it through
  // that same reader.
  pmlib_error_t result = out->reader().get_child(mdo, child_key, index, &child);
  // Never hold what a failed call may have written.
  out->adopt(result == 0 ? child : nullptr);
  return result;
}

pmlib_error_t find_element_by_id(pmlib_list_handle_t list, uint32_t id, uint32_t level,
                                 ElementRef* out) {
  pmlib_list_element_handle_t element = nullptr;
  pmlib_error_t result = list_service().element_by_id(list, id, level, &element);
  // As in mdo_child, a failed lookup leaves null in out, whatever the service wrote to the local
  // handle.
  out->adopt(result == 0 ? element : nullptr);
  return result;
}

pmlib_error_t find_element_by_text(pmlib_list_handle_t list, const char* text, ElementRef* out) {
  pmlib_list_element_handle_t element = nullptr;
  pmlib_error_t result = list_service().element_by_text(list, text, 0, &element);
  out->adopt(result == 0 ? element : nullptr);
  return result;
}

// Reads decimal digits up to the first other character, without skipping spaces or signs: "12/30"
// gives 12, "-5" and null give 0.
uint32_t leading_number(const char* text) {
  if (text == nullptr) return 0;
  uint32_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    const uint32_t digit = static_cast<uint32_t>(*p - '0');
    // Tests before multiplying, so the value saturates instead of wrapping. After 429496729, a
    // digit 5 still fits and gives 4294967295; a digit 6 lowers the limit to 429496728 and returns
    // 0xffffffff.
    if (value > (0xffffffffu - digit) / 10u) return 0xffffffffu;
    value = value * 10u + digit;
  }
  return value;
}

// Walks the matching tracks from index 1 until one fits or mdo_child fails; that failure code is
// the only way out without a match. A track with no ident of its own is accepted as a match.
pmlib_error_t matching_track(pmlib_mdo_handle_t album, const char* ident, MdoRef* out) {
  for (uint32_t index = 1;; ++index) {
    pmlib_error_t result = mdo_child(album, kChildTrackMatching, index, out);
    if (result != 0) return result;
    const char* track_ident = mdo_value(out->get(), kKeyIdent, out->reader());
    if (track_ident == nullptr || pmcore_string_equal(track_ident, ident, false)) return 0;
    out->reset();
  }
}

pmlib_error_t contributor_value(pmlib_mdo_handle_t mdo, const char* key, uint32_t* out,
                                const MdoReader& reader) {
  // Both references live outside the switch because source only borrows the contributor's handle,
  // which must stay held until the value is read below.
  MdoRef artist(reader);
  MdoRef contributor(reader);
  pmlib_mdo_handle_t source = nullptr;
  switch (mdo_kind(mdo, reader)) {
    case MdoKind::kPldata:
    case MdoKind::kContributor:
      source = mdo;
      break;
    case MdoKind::kAlbum:
    case MdoKind::kTrack:
      if (mdo_child(mdo, kChildArtist, 1, &artist) != 0) return kNoticeNotFound;
      if (mdo_child(artist.get(), kChildContributor, 1, &contributor) != 0) return kNoticeNotFound;
      source = contributor.get();
      break;
    case MdoKind::kArtist:
      if (mdo_child(mdo, kChildContributor, 1, &contributor) != 0) return kNoticeNotFound;
      source = contributor.get();
      break;
    default:
      return kNoticeNotFound;
  }
  const uint32_t value = leading_number(mdo_value(source, key, reader));
  // Zero stands for no value, so missing text, text without leading digits and a literal "0" all
  // end as not found, with the caller's out untouched.
  if (value == 0) return kNoticeNotFound;
  *out = value;
  return 0;
}

pmlib_error_t load_module_locale(pmlib_locale_handle_t* out) {
  *out = nullptr;
  pmlib_error_t result = list_service().locale_load("pmlib_locale_playlist", out);
  if (result == 0) return 0;
  *out = nullptr;
  // The music locale is tried only after the playlist locale fails, and its code is the one
  // reported when both fail.
  result = list_service().locale_load("pmlib_locale_music", out);
  if (result != 0) *out = nullptr;
  return result;
}

pmlib_error_t load_list_for_locale(pmlib_locale_handle_t locale, const char* list_type,
                                   pmlib_list_handle_t* out) {
  const char* property1 = nullptr;
  const char* property2 = nullptr;
  const char* property3 = nullptr;
  *out = nullptr;
  // The locale's three properties choose which variant of list_type is loaded, so the list agrees
  // with the locale.
  pmlib_error_t result =
      list_service().locale_info(locale, 0, &property1, &property2, &property3, 0);
  if (result != 0) return result;
  result = list_service().list_load(list_type, property1, property2, property3, 0, 0, 0, out);
  if (result != 0) *out = nullptr;
  return result;
}

// The map is created on first use, and null text is stored as "". The answer is read back from the
// map, not taken from the argument, because callers such as cache_number pass a buffer that ends
// with their call.
pmlib_error_t cache_text(pmcore_stringmap_t* cache, const char* text, const char** out) {
  if (text == nullptr) text = "";
  if (*cache == nullptr) {
    // Case-sensitive: "Rock" and "ROCK" are two texts, and a text handed out is never replaced.
    pmlib_error_t result = pmcore_stringmap_create(cache, PMCORE_HASH_CASE_SENSITIVE);
    if (result != 0) {
      *cache = nullptr;
      return result;
    }
  }
  if (pmcore_stringmap_get(*cache, text, 0, out) == 0 && *out != nullptr) return 0;
  pmlib_error_t result = pmcore_stringmap_set(*cache, text, text);
  if (result != 0) return result;
  return pmcore_stringmap_get(*cache, text, 0, out);
}

pmlib_error_t cache_number(pmcore_stringmap_t* cache, uint32_t value, const char** out) {
  // The largest uint32_t, 4294967295, needs ten digits and a terminator, so 16 bytes suffice.
  char digits[16];
  pmcore_string_from_uint(value, digits, sizeof digits);
  return cache_text(cache, digits, out);
}

pmlib_error_t answer_name(const char* name, const char** out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  *out = name;
  return 0;
}

const char* item_ident(ExtractContext context, const ExtractCallbacks* callbacks) {
  const char* ident = nullptr;
  if (callbacks->get_ident(context, &ident) != 0) return nullptr;
  return ident;
}

const MdoReader& item_reader(ExtractContext context, const ExtractCallbacks* callbacks) {
  const MdoReader* reader = nullptr;
  // Items whose callbacks supply no reader are read through the service's reader, so callers
  // always get a usable reference.
  if (callbacks->get_reader(context, &reader) != 0 || reader == nullptr) return service_reader();
  return *reader;
}

// For an album the handle returned is owned by track, so the caller must keep track alive while
// using it; otherwise it is mdo itself and track stays unused.
pmlib_mdo_handle_t track_values_source(pmlib_mdo_handle_t mdo, const char* ident, MdoRef* track) {
  switch (mdo_kind(mdo, track->reader())) {
    case MdoKind::kAlbum:
      // An album item speaks only through its own track.
      return matching_track(mdo, ident, track) == 0 ? track->get() : nullptr;
    case MdoKind::kTrack:
    case MdoKind::kPldata:
      return mdo;
    default:
      return nullptr;
  }
}

pmlib_error_t name_enum_operator(uint32_t index, uint32_t* out) {
  static constexpr uint32_t kOperators[] = {kOpEqual, kOpNotEqual, kOpLike, kOpUnmapped30,
                                            kOpUnmapped31};
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  // Indexes 0 to 4 name an operator; 5 and above are refused, leaving out unwritten.
  if (index >= sizeof kOperators / sizeof kOperators[0]) return PMATTR_FAIL(kErrUnsupportedValue);
  *out = kOperators[index];
  return 0;
}

pmlib_error_t name_value_text(pmcore_stringmap_t* values, const char* attribute, const char* text,
                              const char* key, const char** out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  // A key that is neither the display key nor the attribute's own name is an ordinary miss, so it
  // gets a plain notice without PMATTR_FAIL.
  if (!pmcore_string_equal(key, kKeyDisplay, false) && !pmcore_string_equal(key, attribute, true)) {
    return kNoticeNotFound;
  }
  pmlib_error_t result = cache_text(values, text, out);
  return result == 0 ? 0 : PMATTR_FAIL(result);
}

}  // namespace pmlib::attributes
