// Interned texts with stable numeric ids from 1, never reused after a removal. Texts are found by
// hash, ids directly. All texts live in one buffer (a NUL, then each text and a NUL, in the order
// added) that is also the table's serialised image. Not locked: the owner serialises access.
#ifndef PMLIB_CORE_PMCORE_STRINGTABLE_H_
#define PMLIB_CORE_PMCORE_STRINGTABLE_H_

#include <cstdint>

#include "pmcore_datatypes.h"

typedef struct pmcore_stringtable_s* pmcore_stringtable_t;

// A new empty table; flags are kept but change nothing. Answers PMCORE_DT_ERR_ARGUMENT without out,
// PMCORE_DT_ERR_NOT_INITIALIZED or PMCORE_DT_ERR_MEMORY (nothing handed out).
pmlib_error_t pmcore_stringtable_create(pmcore_stringtable_t* out, uint32_t flags);
// Frees the table. NULL succeeds.
pmlib_error_t pmcore_stringtable_delete(pmcore_stringtable_t table);
// The id of text, given a new one when absent (texts compare byte for byte). An empty text (NULL,
// "" or not starting with valid UTF-8): PMCORE_DT_ERR_ARGUMENT. id_out optional.
pmlib_error_t pmcore_stringtable_add(pmcore_stringtable_t table, const char* text,
                                     uint32_t* id_out);
// The id of text; PMCORE_DT_NOT_FOUND when absent.
pmlib_error_t pmcore_stringtable_find(pmcore_stringtable_t table, const char* text,
                                      uint32_t* id_out);
// The text of id, pointing into the buffer. id 0: PMCORE_DT_ERR_ARGUMENT; an id never given:
// PMCORE_DT_OUT_OF_RANGE; a removed id: PMCORE_DT_NOT_FOUND.
pmlib_error_t pmcore_stringtable_get(pmcore_stringtable_t table, uint32_t id,
                                     const char** text_out);
// Removes the text of id; codes as for get. The id is never given again.
pmlib_error_t pmcore_stringtable_remove(pmcore_stringtable_t table, uint32_t id);
// The number of live texts.
pmlib_error_t pmcore_stringtable_count(pmcore_stringtable_t table, uint32_t* count_out);
// The live texts' slots in position order, each id minus 1 (ascending), for walking every id
// without a call per position; valid until the table next changes. 0 texts: nullptr and 0.
pmlib_error_t pmcore_stringtable_slots(pmcore_stringtable_t table, const uint32_t** slots_out,
                                       uint32_t* count_out);
// The texts by id as they are now, read without a call per text; valid until the table next
// changes. view_text gives what pmcore_stringtable_get gives, or nullptr where get answers a
// code (get then tells which).
struct pmcore_stringtable_view_t {
  const uint32_t* offsets = nullptr;  // per id from 1: the text's offset, 0 once removed
  uint32_t count = 0;
  const char* data = nullptr;
  uint32_t size = 0;
};
pmlib_error_t pmcore_stringtable_view(pmcore_stringtable_t table, pmcore_stringtable_view_t* out);
inline const char* pmcore_stringtable_view_text(const pmcore_stringtable_view_t& view,
                                                uint32_t id) {
  if (id == 0 || id > view.count) return nullptr;
  const uint32_t offset = view.offsets[id - 1];
  if (offset == 0 || offset >= view.size || view.data[offset - 1] != '\0') return nullptr;
  return view.data + offset;
}
// The live text at position (from 0) in ascending id order: its id and (optional) text.
// PMCORE_DT_OUT_OF_RANGE when position >= count.
pmlib_error_t pmcore_stringtable_enum(pmcore_stringtable_t table, uint32_t position,
                                      uint32_t* id_out, const char** text_out);
// The position (from 1) of id among the live ids; codes as for get.
pmlib_error_t pmcore_stringtable_position(pmcore_stringtable_t table, uint32_t id,
                                          uint32_t* position_out);
// The buffer, its size (counting the final NUL; 0 when empty) and whether some id was removed
// (then a load of the buffer renumbers the ids). Each output optional.
pmlib_error_t pmcore_stringtable_buffer(pmcore_stringtable_t table, const char** data_out,
                                        uint32_t* size_out, bool* has_gaps_out);
// Whether some text is held under more than one live id, which only a loaded image can make (then
// find answers one of those ids for all of them).
pmlib_error_t pmcore_stringtable_repeats(pmcore_stringtable_t table, bool* out);
// Replaces the whole content by the texts of a buffer image, ids 1, 2, ... in buffer order. A
// malformed image (too short, not NUL at both ends, an empty text) answers PMCORE_DT_ERR_ARGUMENT
// and leaves the table unchanged. Out of memory after validation leaves the texts rebuilt so far.
pmlib_error_t pmcore_stringtable_load(pmcore_stringtable_t table, const void* data, uint32_t size);

#endif  // PMLIB_CORE_PMCORE_STRINGTABLE_H_
