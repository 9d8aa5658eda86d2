// What the attribute implementations share: the codes they answer, reading data objects and lists
// through the manager's services (with holders that give references back), the locale of the
// list attributes, the matching track of an album, the contributor path, and the per-criterion
// cache of texts handed out.
#ifndef PMLIB_ATTRIBUTES_PLAYLIST_ATTR_COMMON_H_
#define PMLIB_ATTRIBUTES_PLAYLIST_ATTR_COMMON_H_

#include <cstdint>

#include "attributes/playlist_impl_attributes.h"
#include "attributes/playlist_mdo_reader.h"
#include "core/pmcore_log.h"
#include "core/pmcore_stringmap.h"
#include "frame/playlist_error_map.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"

namespace pmlib::attributes {

// Codes the attributes answer.
inline constexpr pmlib_error_t kErrArgument = PMLIB_PLAYLIST_E_ARGUMENT;
inline constexpr pmlib_error_t kErrMemory = PMLIB_PLAYLIST_E_MEMORY;
inline constexpr pmlib_error_t kErrNotFound = PMLIB_PLAYLIST_E_NOT_FOUND;
// Answer without the failure bit: no such value or key.
inline constexpr pmlib_error_t kNoticeNotFound = PMLIB_PLAYLIST_NOTICE_NOT_FOUND;
// The value text names no element of the attribute's list; also the end of the name attributes'
// operator list.
inline constexpr pmlib_error_t kErrUnsupportedValue = PMLIB_PLAYLIST_E_UNSUPPORTED;
// A scorer given an operator it does not handle.
inline constexpr pmlib_error_t kErrOperator = PMLIB_PLAYLIST_E_INVALID_STATE;
// The seed or value gives no value for the attribute: the condition is dropped without an error.
inline constexpr pmlib_error_t kErrNoValue = PMLIB_PLAYLIST_E_NO_VALUE;
// No list or correlates are loaded for the locale.
inline constexpr pmlib_error_t kErrNoLocale = PMLIB_PLAYLIST_E_NO_LIST;

// Logs a failure as an error inside the module (only failures, bit 31 set, are logged) and
// answers it, so a failing path reads `return PMATTR_FAIL(code);`.
#define PMATTR_FAIL(code) ::pmlib::attributes::log_failure(__LINE__, PMCORE_LOG_FILE, (code))
pmlib_error_t log_failure(uint32_t line, const char* file, pmlib_error_t code);
// Logs a warning (level 2, code 0x890000) whose format takes one number, the criterion's id.
#define PMATTR_WARN_ID(format, id) \
  ::pmlib::attributes::log_warning_id(__LINE__, PMCORE_LOG_FILE, (format), (id))
void log_warning_id(uint32_t line, const char* file, const char* format, uint32_t id);

// The list service every attribute reads through (data objects are read through an MdoReader).
// Valid while the module is initialised.
const pmlib_list_service_t& list_service();
// The manager's list information service, or nullptr when it has none.
const pmlib_list_info_service_t* list_info_service();

// The kind of a data object (kOther when its type cannot be read or is none of the above).
MdoKind mdo_kind(pmlib_mdo_handle_t mdo, const MdoReader& reader = service_reader());

// Holds one reference to a data object and gives it back through the reader it came from.
class MdoRef {
 public:
  MdoRef() = default;
  explicit MdoRef(const MdoReader& reader) : reader_(&reader) {}
  MdoRef(const MdoReader& reader, pmlib_mdo_handle_t mdo) : reader_(&reader), mdo_(mdo) {}
  MdoRef(const MdoRef&) = delete;
  MdoRef& operator=(const MdoRef&) = delete;
  ~MdoRef() { reset(); }
  pmlib_mdo_handle_t get() const { return mdo_; }
  explicit operator bool() const { return mdo_ != nullptr; }
  // Takes over a reference the caller holds, giving back the one held before.
  void adopt(pmlib_mdo_handle_t mdo) {
    reset();
    mdo_ = mdo;
  }
  void reset();
  const MdoReader& reader() const { return *reader_; }

 private:
  const MdoReader* reader_ = &service_reader();
  pmlib_mdo_handle_t mdo_ = nullptr;
};

// Holds one list element and gives it back through the list service.
class ElementRef {
 public:
  ElementRef() = default;
  ElementRef(const ElementRef&) = delete;
  ElementRef& operator=(const ElementRef&) = delete;
  ~ElementRef() { reset(); }
  pmlib_list_element_handle_t get() const { return element_; }
  void adopt(pmlib_list_element_handle_t element) {
    reset();
    element_ = element;
  }
  void reset();

 private:
  pmlib_list_element_handle_t element_ = nullptr;
};

// Child and value keys the attributes read.
inline constexpr char kChildTrackMatching[] = "pmlib_ctx_track!matching";
inline constexpr char kChildAlbum[] = "pmlib_ctx_album!";
inline constexpr char kChildArtist[] = "pmlib_ctx_artist!";
inline constexpr char kChildContributor[] = "pmlib_ctx_contributor!";
inline constexpr char kChildName[] = "pmlib_ctx_name!off";
inline constexpr char kChildTitle[] = "pmlib_ctx_title!off";
inline constexpr char kKeyIdent[] = "pmlib_val_ident";
inline constexpr char kKeyDisplay[] = "pmlib_val_display";
inline constexpr char kKeyYear[] = "pmlib_val_year";

// Value key at index 1 of a data object; nullptr when it cannot be read.
const char* mdo_value(pmlib_mdo_handle_t mdo, const char* key,
                      const MdoReader& reader = service_reader());
// The child at an index (from 1) into *out, read through out's reader; the reader's answer.
pmlib_error_t mdo_child(pmlib_mdo_handle_t mdo, const char* child_key, uint32_t index, MdoRef* out);

// The element of a list with an id (level 0: the element itself, else its ancestor at that level),
// or whose display text matches; the service's answer.
pmlib_error_t find_element_by_id(pmlib_list_handle_t list, uint32_t id, uint32_t level,
                                 ElementRef* out);
pmlib_error_t find_element_by_text(pmlib_list_handle_t list, const char* text, ElementRef* out);

// The unsigned decimal number formed by the text's leading digits; 0 when there are none (or no
// text). Saturates at 0xffffffff rather than wrapping into another id.
uint32_t leading_number(const char* text);

// The track of an album chosen for an item: the first "pmlib_ctx_track!matching" child whose
// "pmlib_val_ident" cannot be read or equals ident exactly; tracks passed over are released.
// Not found when there is none. Read through out's reader.
pmlib_error_t matching_track(pmlib_mdo_handle_t album, const char* ident, MdoRef* out);

// The number of value key on the contributor path of a data object: read from a pldata object or
// a contributor; an album or track goes through its first artist, an artist through its first
// contributor. kNoticeNotFound when no text was read or its number is 0.
pmlib_error_t contributor_value(pmlib_mdo_handle_t mdo, const char* key, uint32_t* out,
                                const MdoReader& reader = service_reader());

// Loads "pmlib_locale_playlist", else "pmlib_locale_music"; the list service's answer of the last
// attempt on failure.
pmlib_error_t load_module_locale(pmlib_locale_handle_t* out);
// Loads a list of a type for a locale (its three properties). The properties' failure is
// answered as it came.
pmlib_error_t load_list_for_locale(pmlib_locale_handle_t locale, const char* list_type,
                                   pmlib_list_handle_t* out);

// Texts a criterion hands out: interned once, valid until the cache is deleted (a text handed out
// is never replaced). The map is made on first use.
pmlib_error_t cache_text(pmcore_stringmap_t* cache, const char* text, const char** out);
// The decimal form of a number, through the cache.
pmlib_error_t cache_number(pmcore_stringmap_t* cache, uint32_t value, const char** out);

// get_name of every attribute: the static name into *out.
pmlib_error_t answer_name(const char* name, const char** out);

// The item's ident as the extract callbacks give it, or nullptr.
const char* item_ident(ExtractContext context, const ExtractCallbacks* callbacks);
// The reader the item's data object is read through, as the extract callbacks give it (the MDO
// service when they give none).
const MdoReader& item_reader(ExtractContext context, const ExtractCallbacks* callbacks);

// The object holding a track's own values (mood, tempo): for an album the item's matching track
// (held in *track, read through its reader), a track or pldata object itself, otherwise nullptr.
pmlib_mdo_handle_t track_values_source(pmlib_mdo_handle_t mdo, const char* ident, MdoRef* track);

// The operators of the name attributes: 10, 11, 20, 30, 31, then PMLIB_PLAYLIST_E_UNSUPPORTED
// (logged).
pmlib_error_t name_enum_operator(uint32_t index, uint32_t* out);

// value_text of the name attributes: for "pmlib_val_display" (exact case) or the attribute's own
// name (any case) a copy of the text, kept in *values until the criterion is released; other
// keys PMLIB_PLAYLIST_NOTICE_NOT_FOUND.
pmlib_error_t name_value_text(pmcore_stringmap_t* values, const char* attribute, const char* text,
                              const char* key, const char** out);

}  // namespace pmlib::attributes

#endif  // PMLIB_ATTRIBUTES_PLAYLIST_ATTR_COMMON_H_
