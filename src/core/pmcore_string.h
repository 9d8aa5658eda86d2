// Texts of the core library: tests and comparisons of NUL-terminated UTF-8 texts, the UTF-8 layer
// (validation, decoding, encoding, bounded copies), a growable string buffer, number conversions
// and a text similarity measure. Lengths, sizes and positions count bytes unless they say
// characters. A missing text (nullptr) is a valid argument to every test and comparison.
#ifndef PMLIB_CORE_PMCORE_STRING_H_
#define PMLIB_CORE_PMCORE_STRING_H_

#include <cstddef>
#include <cstdint>

#include "pmlib/services.h"

// Codes of the string package (package 0x05).
#define PMCORE_STRING_ERR_ARGUMENT 0x90050001u  // missing buffer or output; erase range outside
#define PMCORE_STRING_ERR_MEMORY 0x90050002u    // out of memory
#define PMCORE_STRING_ERR_NO_ROOM 0x90050008u   // no room for an encoded character and a NUL
#define PMCORE_STRING_ERR_UTF8 0x900503a0u      // invalid UTF-8 sequence

// ---- Package ----

// Counted initialise/shutdown (see pmcore_package_t): start-up acquires the manager's core.
pmlib_error_t pmcore_string_initialize(void);
pmlib_error_t pmcore_string_shutdown(void);

// ---- Tests and comparisons (none fails) ----

// True for nullptr, "" and a text whose first character is not valid UTF-8.
bool pmcore_string_isempty(const char* text);
// True when every character decodes (nullptr and "" are valid).
bool pmcore_string_isvalid_utf8(const char* text);
// Same address: true; either nullptr: false; otherwise bytes equal, folding only a-z to A-Z when
// ignoring case.
bool pmcore_string_equal(const char* a, const char* b, bool ignore_case);
// -1, 0, 1 by unsigned bytes; nullptr orders first; a prefix orders before the longer text.
int pmcore_string_compare(const char* a, const char* b);
// -1, 0, 1 character by character, folding only A-Z; a character that fails to decode ends the
// text there. The n form looks at the first n characters only.
int pmcore_string_compare_nocase(const char* a, const char* b);
int pmcore_string_ncompare_nocase(const char* a, const char* b, uint32_t n);
// The first character equal to the code point; nullptr when absent, behind an invalid sequence,
// or for nullptr/"".
const char* pmcore_string_find_char(const char* text, uint32_t code_point);

// ---- Lengths, copies, conversions ----

// Bytes before the NUL (nullptr: 0).
uint32_t pmcore_string_length(const char* text);
// Bytes including the NUL (nullptr: 0, "": 1).
uint32_t pmcore_string_size(const char* text);
// Bytes spanned by the first n characters, stopping at the end or before an invalid sequence.
uint32_t pmcore_string_nbytes(const char* text, uint32_t n);
// Decodes the character at *cursor and moves past it; at the NUL answers 0 and moves past it
// (length 1); at an invalid sequence answers 0, leaves the cursor and reports length 0.
uint32_t pmcore_string_next_char(const char** cursor, uint32_t* out_length);
// One character at *cursor into *out_code_point, moving the cursor past it (the NUL decodes as 0
// with length 1). PMCORE_STRING_ERR_UTF8 for an invalid sequence (cursor unchanged),
// PMCORE_STRING_ERR_ARGUMENT for a missing cursor or output.
pmlib_error_t pmcore_string_utf8_decode(const char** cursor, uint32_t* out_code_point);
// Writes the code point in its shortest UTF-8 form (1 to 6 bytes) and a NUL into buffer;
// PMCORE_STRING_ERR_NO_ROOM when the sequence and the NUL do not fit (nothing written).
pmlib_error_t pmcore_string_utf8_encode(uint32_t code_point, char* buffer, uint32_t size,
                                        uint32_t* out_length);
// Copies whole characters only, at most size - 1 bytes (and at most n characters), then a NUL
// when size >= 1. Destination nullptr: answers nullptr; source nullptr: destination untouched.
char* pmcore_string_ncopy(char* destination, uint32_t size, const char* source, uint32_t n);
char* pmcore_string_copy(char* destination, uint32_t size, const char* source);
// A copy in manager memory that the caller frees with pmcore::mem_free; nullptr for nullptr or no
// memory.
char* pmcore_string_dup(const char* text);
// Base-10 conversions as by strtol/strtoul (leading space and a sign accepted); nullptr: 0.
int32_t pmcore_string_to_int(const char* text);
uint32_t pmcore_string_to_uint(const char* text);
// Decimal digits of value into buffer, at most size - 1 (the lowest-order ones kept), NUL-ended.
// Buffer nullptr or size 0: nothing written. Answers buffer.
char* pmcore_string_from_uint(uint32_t value, char* buffer, uint32_t size);
// Similarity 0..100 of two texts by shared characters and character pairs, ignoring ASCII case;
// word mode does not pair characters across runs of spaces/control characters. The optional
// outputs get the shared share of each text in percent; an empty or missing text answers 0 and
// leaves them untouched.
uint32_t pmcore_string_similarity(const char* a, const char* b, bool word_mode,
                                  uint32_t* out_percent_a, uint32_t* out_percent_b);

// ---- String buffer ----

// The record, placed at the start of a caller's block or on the heap. Once any text was added,
// data holds the text followed by a NUL.
struct pmcore_strbuf_s {
  uint32_t length;    // bytes of text, not counting the NUL
  uint32_t capacity;  // bytes of the data area
  char* data;         // the data area, or nullptr
  uint8_t record_owned;
  uint8_t data_owned;
};
typedef struct pmcore_strbuf_s* pmcore_strbuf_t;

// A caller's block smaller than this (after aligning its start for the record) is not used.
#define PMCORE_STRBUF_MIN_BLOCK (sizeof(struct pmcore_strbuf_s) + 1u)

// With a block of at least PMCORE_STRBUF_MIN_BLOCK bytes the record sits at its start and the rest
// is the data area (nothing owned; the block must outlive the buffer). Otherwise a heap record with
// a heap data area of size + 1 bytes when size > 0. Missing output: PMCORE_STRING_ERR_ARGUMENT.
pmlib_error_t pmcore_strbuf_create(pmcore_strbuf_t* out, void* block, uint32_t size);
// Frees what the buffer owns; nullptr succeeds.
pmlib_error_t pmcore_strbuf_delete(pmcore_strbuf_t buffer);
// Appends (text nullptr: nothing); *out_data (optional) gets the data address. Every operation on a
// missing buffer answers PMCORE_STRING_ERR_ARGUMENT; memory failures answer
// PMCORE_STRING_ERR_MEMORY and leave the buffer as it was.
pmlib_error_t pmcore_strbuf_append(pmcore_strbuf_t buffer, const char* text, char** out_data);
// Appends the bytes of the first n characters.
pmlib_error_t pmcore_strbuf_append_n(pmcore_strbuf_t buffer, const char* text, uint32_t n,
                                     char** out_data);
// Appends count raw bytes, NUL bytes included.
pmlib_error_t pmcore_strbuf_append_bytes(pmcore_strbuf_t buffer, const void* bytes, uint32_t count,
                                         char** out_data);
// length + 1, or 0 when the buffer holds no text.
pmlib_error_t pmcore_strbuf_size(pmcore_strbuf_t buffer, uint32_t* out_size);
// The data address (may be nullptr before any append) and the size as above; both optional.
pmlib_error_t pmcore_strbuf_get(pmcore_strbuf_t buffer, char** out_data, uint32_t* out_size);
// Hands the text over as a manager-memory block of length + 1 bytes that the caller frees; the
// buffer is left empty with no data area. Missing output: PMCORE_STRING_ERR_ARGUMENT. An empty
// buffer hands over "".
pmlib_error_t pmcore_strbuf_detach(pmcore_strbuf_t buffer, char** out_text, uint32_t* out_size);
// Removes count bytes from start (a range reaching the NUL stops at the text's end); count 0 or
// start + count > length + 1: PMCORE_STRING_ERR_ARGUMENT. *out_removed (optional) gets the bytes
// removed.
pmlib_error_t pmcore_strbuf_erase(pmcore_strbuf_t buffer, uint32_t start, uint32_t count,
                                  uint32_t* out_removed);
// Length 0, text "".
pmlib_error_t pmcore_strbuf_clear(pmcore_strbuf_t buffer);

#endif  // PMLIB_CORE_PMCORE_STRING_H_
