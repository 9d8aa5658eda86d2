// The core library's printf-style formatter. It reads its format as UTF-8 and appends to a string
// buffer. Besides the usual conversions (d i u o x X c s f e E g G % and p, which prints a pointer
// in upper-case hex) it has "%w" (the first word of a text), "%h" (signed decimal), "%b" (binary)
// and the flag "!" (a second alternate form: "%!g" keeps "2.0"). Lengths "ll" (64-bit integers),
// "h" and "hh" (the magnitude cut to 16 and 8 bits); "l" has no effect, so 32-bit arguments go
// with d, u, x. Widths and precisions count bytes. "%c" of a code point writes its UTF-8 form, and
// a precision repeats it that many times.
#ifndef PMLIB_CORE_PMCORE_FORMAT_H_
#define PMLIB_CORE_PMCORE_FORMAT_H_

#include <cstdarg>
#include <cstdint>

#include "core/pmcore_string.h"
#include "pmlib/services.h"

// The engine: appends the formatted text to buffer and answers 0. Output the buffer cannot take
// for lack of memory is dropped. Keeps no state; may run on several threads, each with its buffer.
pmlib_error_t pmcore_format(pmcore_strbuf_t buffer, const char* format, va_list args);

// Missing buffer: PMCORE_STRING_ERR_ARGUMENT; missing format: nothing, 0. Unlike the engine it
// does not lose output silently: when memory runs out it answers PMCORE_STRING_ERR_MEMORY and the
// buffer keeps the text it had before the call.
pmlib_error_t pmcore_strbuf_append_format(pmcore_strbuf_t buffer, const char* format, ...);

// Formats into a new manager-memory text that the caller frees with pmcore::mem_free (short texts
// are built in a fixed area first). Answers length + 1, 0 for an empty text (*out then holds ""),
// or -1 when memory ran out (*out untouched).
int32_t pmcore_string_format_alloc(char** out, const char* format, va_list args);

// The formatted text in manager memory (the caller frees it), or nullptr for a missing format or
// when memory ran out.
char* pmcore_string_mprintf(const char* format, ...);

#endif  // PMLIB_CORE_PMCORE_FORMAT_H_
