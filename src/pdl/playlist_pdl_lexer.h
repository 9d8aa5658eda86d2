// The lexer of the playlist definition language: cuts a statement into tokens, one each time the
// parser asks, in place (it copies and allocates nothing and writes no message).
#ifndef PMLIB_PDL_PLAYLIST_PDL_LEXER_H_
#define PMLIB_PDL_PLAYLIST_PDL_LEXER_H_

#include <cstdint>

#include "pdl/playlist_pdl_model.h"
#include "pmlib/services.h"

namespace pmlib::pdl {

// The current token of a statement. The text of the token is the bytes [start, end); both point
// into the statement, so printing from start runs to the statement's end.
struct Lexer {
  const char* statement;  // NUL-terminated, owned by the caller, never modified
  const char* cursor;     // where the next token is read
  uint32_t kind;          // kind of the current token (kKind...); 0 before the first one
  const char* start;
  const char* end;
};

// Starts a lexer on statement: no current token yet, cursor and token at the statement's start.
void lexer_init(Lexer* lexer, const char* statement);

// Reads the next token. Answers 0, or kErrStatement when the current token is a quote and the
// string after it is not terminated before a ";" or the end of the text (the quote then stays the
// current token). Invalid input gives an invalid token (kind 0), never a failure.
pmlib_error_t lexer_next(Lexer* lexer);

// The number of bytes of the current token's text.
inline uint32_t lexer_length(const Lexer* lexer) {
  return static_cast<uint32_t>(lexer->end - lexer->start);
}

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_LEXER_H_
