// Attribute implementations and their registry: each kind of attribute (genre, era, mood, album
// name, ...) is one table of 13 operations that reads values from data objects, lists the
// operators it supports, scores item values against a condition and renders stored values.
#ifndef PMLIB_ATTRIBUTES_PLAYLIST_IMPL_ATTRIBUTES_H_
#define PMLIB_ATTRIBUTES_PLAYLIST_IMPL_ATTRIBUTES_H_

#include <cstdint>

#include "pmlib/manager.h"
#include "pmlib/services.h"

namespace pmlib::attributes {

// Operator codes as the parser maps them, reading the condition with the attribute on the left.
inline constexpr uint32_t kOpEqual = 10;
inline constexpr uint32_t kOpNotEqual = 11;
inline constexpr uint32_t kOpGreater = 12;
inline constexpr uint32_t kOpGreaterEqual = 13;
inline constexpr uint32_t kOpLess = 14;
inline constexpr uint32_t kOpLessEqual = 15;
inline constexpr uint32_t kOpLike = 20;
// Listed by the two name attributes but produced by no statement operator and never scored.
inline constexpr uint32_t kOpUnmapped30 = 30;
inline constexpr uint32_t kOpUnmapped31 = 31;

// An item value with this bit set is a text: bits 0..30 index the collection's string table.
// With the bit clear it is a number (list element id, year or tempo).
inline constexpr uint32_t kItemValueTextBit = 0x80000000u;

// Scores run from kScoreNoMatch to kScoreFullMatch; kScoreNotCompared marks a value of a kind the
// criterion does not compare (it never matches).
inline constexpr int32_t kScoreNoMatch = -1000;
inline constexpr int32_t kScoreFullMatch = 1000;
inline constexpr int32_t kScoreNotCompared = -10001;
// The caller sets the pass threshold to kThresholdPass before set_value/set_seed; every attribute
// lowers it to kThresholdLike for LIKE.
inline constexpr int32_t kThresholdPass = 1000;
inline constexpr int32_t kThresholdLike = 600;

// A per-condition record made by one implementation's criterion_create and given back only through
// the same implementation's criterion_release. Each record begins with a marker word of its own.
struct CriterionRecord;
using Criterion = CriterionRecord*;

// Made by the caller of extract_values (the collection): carries the collection, the item, its
// ident and the data object or list element being added.
using ExtractContext = void*;
class MdoReader;

// What an implementation may ask of the item being added. Each takes the extract context first.
struct ExtractCallbacks {
  // The item's ident (owned by the caller).
  pmlib_error_t (*get_ident)(ExtractContext context, const char** out);
  // The data object being added, with a reference the attribute gives back through the release of
  // get_reader's reader; PMLIB_PLAYLIST_NOTICE_NOT_FOUND when there is none.
  pmlib_error_t (*get_mdo)(ExtractContext context, pmlib_mdo_handle_t* out);
  // The list element being added (not referenced); PMLIB_PLAYLIST_NOTICE_NOT_FOUND when there is
  // none.
  pmlib_error_t (*get_list_element)(ExtractContext context, pmlib_list_element_handle_t* out);
  // Adds a number to the item; bit 31 set is refused (PMLIB_PLAYLIST_E_BAD_DATA); duplicates are
  // not added twice.
  pmlib_error_t (*add_number)(ExtractContext context, uint32_t number);
  // Interns the text in the collection's string table and adds its index with bit 31 set.
  pmlib_error_t (*add_text)(ExtractContext context, const char* text);
  // How the data object of get_mdo is read (and its reference given back).
  pmlib_error_t (*get_reader)(ExtractContext context, const MdoReader** out);
};

struct AttributeImpl;

// The 13 operations of one attribute kind, in table order, and one that evaluation may use to
// score fewer values. Empty (nullptr) entries are allowed where noted; the registry refuses a
// record without get_name, enum_operator, extract_values or criterion_create.
struct AttributeImpl {
  // 1, optional: called once when the record is registered; non-zero keeps it out of the registry.
  pmlib_error_t (*init)(const AttributeImpl* impl);
  // 2, optional: called when the registry is destroyed.
  pmlib_error_t (*shutdown)(const AttributeImpl* impl);
  // 3: the attribute name ("PM_Genre", ...), static text.
  pmlib_error_t (*get_name)(const char** out);
  // 4: the operator at an index from 0, or the attribute's end code past the last one.
  pmlib_error_t (*enum_operator)(uint32_t index, uint32_t* out);
  // 5: reads the item's values and adds them through the callbacks.
  pmlib_error_t (*extract_values)(ExtractContext context, const ExtractCallbacks* callbacks);
  // 6: a new criterion; PMLIB_PLAYLIST_E_MEMORY when memory runs out.
  pmlib_error_t (*criterion_create)(Criterion* out);
  // 7: the condition from a literal; the threshold is lowered to 600 for LIKE.
  pmlib_error_t (*criterion_set_value)(Criterion criterion, uint32_t op, const char* text,
                                       int32_t* threshold);
  // 8: the condition from a seed data object (not consumed); the threshold as for set_value.
  pmlib_error_t (*criterion_set_seed)(Criterion criterion, uint32_t op, pmlib_mdo_handle_t seed,
                                      int32_t* threshold);
  // 9, optional (empty: every number scores -1000): scores a number value.
  pmlib_error_t (*score_number)(Criterion criterion, uint32_t value, int32_t* out);
  // 10, optional (empty: every text scores -1000): scores a text value.
  pmlib_error_t (*score_text)(Criterion criterion, const char* text, int32_t* out);
  // 11, optional: renders a number value under a key; the text is owned by the criterion until it
  // is released. Unknown keys answer PMLIB_PLAYLIST_NOTICE_NOT_FOUND.
  pmlib_error_t (*value_number)(Criterion criterion, uint32_t value, const char* key,
                                pmlib_locale_handle_t locale, const char** out);
  // 12, optional: renders a text value under a key, as value_number.
  pmlib_error_t (*value_text)(Criterion criterion, const char* text, const char* key,
                              pmlib_locale_handle_t locale, const char** out);
  // 13: releases the criterion and everything it holds.
  pmlib_error_t (*criterion_release)(Criterion criterion);
  // Optional, beside the table: where the criterion scores 1000 for a few numbers and -1000 for
  // every other, without fail, those numbers (in any order, perhaps some twice): *out_count is
  // their number and the first `capacity` of them are written to out (which may be null when
  // capacity is 0). PMLIB_PLAYLIST_NOTICE_NOT_FOUND where the attribute cannot tell.
  pmlib_error_t (*full_match_numbers)(Criterion criterion, uint32_t* out, uint32_t capacity,
                                      uint32_t* out_count);
};

// The eight implementations of the module.
extern const AttributeImpl kAlbumNameAttribute;
extern const AttributeImpl kArtistNameAttribute;
extern const AttributeImpl kArtistTypeAttribute;
extern const AttributeImpl kEraAttribute;
extern const AttributeImpl kGenreAttribute;
extern const AttributeImpl kOriginAttribute;
extern const AttributeImpl kMoodAttribute;
extern const AttributeImpl kTempoAttribute;

// The registry. Created at initialise and destroyed at the last shutdown (under the module's init
// lock); in between it is only read, without locks.

// Creates the registry and registers the eight attributes in the order album name, artist name,
// artist type, era, genre, origin, mood, tempo. Answers the vector's creation failure or the result
// of the last registration.
pmlib_error_t registry_create();
// Releases every record, calling shutdown where filled. Safe when no registry exists.
void registry_destroy();
// Calls init (when filled) and appends a copy of the record. PMLIB_PLAYLIST_E_ARGUMENT for a
// missing record or a missing required entry.
pmlib_error_t registry_register(const AttributeImpl* impl);
// Number of registered records (0 without a registry).
uint32_t registry_count();
// The record at an index in registration order, or nullptr past the end. The pointer stays valid
// until registry_destroy.
const AttributeImpl* registry_get(uint32_t index);
// Whether the record is one of the registry's (the address registry_get answers).
bool registry_holds(const AttributeImpl* impl);
// The first record whose name equals the text ignoring ASCII case; PMLIB_PLAYLIST_E_NOT_FOUND when
// none has it.
pmlib_error_t registry_find(const char* name, const AttributeImpl** out);

}  // namespace pmlib::attributes

#endif  // PMLIB_ATTRIBUTES_PLAYLIST_IMPL_ATTRIBUTES_H_
