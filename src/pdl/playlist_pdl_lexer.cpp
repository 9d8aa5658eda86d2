// The lexer of the playlist definition language. Keywords may be abbreviated to any leading part
// ("lim" is LIMIT), so the keyword table is searched in a fixed order and the first keyword that
// the word begins is taken: "G" is GENPL, not GENERATE.
#include "pdl/playlist_pdl_lexer.h"

#include <cstdint>

namespace pmlib::pdl {
namespace {

struct Keyword {
  const char* text;
  uint32_t kind;
};

// Searched in this order; the order decides what an abbreviation means.
constexpr Keyword kKeywords[] = {
    {"GENPL", kKindGenpl}, {"GENERATE", kKindGenerate}, {"PLAYLIST", kKindPlaylist},
    {"WHERE", kKindWhere}, {"LIKE", kKindLike},         {"SEED", kKindSeed},
    {"RAND", kKindRand},   {"AND", kKindAnd},           {"OR", kKindOr},
    {"ORDER", kKindOrder}, {"LIMIT", kKindLimit},       {"RESULTS", kKindResults},
    {"PER", kKindPer},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool starts_word(char c) { return is_letter(c) || c == '_'; }
bool continues_word(char c) { return starts_word(c) || is_digit(c); }

// Whether the n characters of a word (ASCII letters, digits and "_") begin the keyword text
// (upper-case letters), ignoring case: with bit 0x20 set a letter of either case reads as its
// lower case, while digits stay digits and "_" becomes a character no letter is. A word longer
// than the keyword meets the keyword's end and does not match.
bool begins_keyword(const char* word, uint32_t n, const char* text) {
  for (uint32_t i = 0; i < n; ++i) {
    if (text[i] == '\0' || (word[i] | 0x20) != (text[i] | 0x20)) return false;
  }
  return true;
}

// A word of n ASCII characters matches a keyword it equals or begins (ignoring case).
uint32_t word_kind(const char* word, uint32_t n) {
  for (const Keyword& keyword : kKeywords) {
    if (begins_keyword(word, n, keyword.text)) return keyword.kind;
  }
  return kKindIdentifier;
}

// Reads the string after an opening quote. There are no escapes, and a ";" always ends the
// statement, so it can never be part of a string.
pmlib_error_t read_string(Lexer* lexer) {
  const char quote = lexer->kind == kKindDoubleQuote ? '"' : '\'';
  const char* p = lexer->cursor;
  while (*p != quote && *p != ';' && *p != '\0') ++p;
  if (*p != quote) return kErrStatement;
  lexer->kind = kKindString;
  lexer->start = lexer->cursor;
  lexer->end = p;
  lexer->cursor = p + 1;
  return 0;
}

// Makes the current token the `length` bytes at the cursor and moves past them.
void take(Lexer* lexer, uint32_t kind, uint32_t length) {
  lexer->kind = kind;
  lexer->start = lexer->cursor;
  lexer->end = lexer->cursor + length;
  lexer->cursor = lexer->end;
}

// Tokens of one character. A ";" ends the statement: whatever follows it is never read.
struct Single {
  char character;
  uint32_t kind;
};
constexpr Single kSingles[] = {
    {';', kKindEnd},      {'(', kKindLeftParen},   {')', kKindRightParen},
    {'*', kKindMultiply}, {'/', kKindDivide},      {'+', kKindPlus},
    {',', kKindComma},    {'"', kKindDoubleQuote}, {'\'', kKindSingleQuote},
};

// Characters that form another token with an "=" right after them. A lone "!" is invalid (text
// "!"); "=" and "==" are one operator, so "===" is "==" followed by "=".
struct WithEqual {
  char character;
  uint32_t alone;
  uint32_t with_equal;
};
constexpr WithEqual kWithEqual[] = {
    {'!', kKindInvalid, kKindNotEqual},
    {'=', kKindEqual, kKindEqual},
    {'<', kKindLess, kKindLessEqual},
    {'>', kKindGreater, kKindGreaterEqual},
};

}  // namespace

void lexer_init(Lexer* lexer, const char* statement) {
  lexer->statement = statement;
  lexer->cursor = statement;
  lexer->kind = kKindInvalid;
  // Before the first token the "previous token" is an empty text at the statement's start, so a
  // message about a first token that consumes nothing still points into the statement.
  lexer->start = statement;
  lexer->end = statement;
}

pmlib_error_t lexer_next(Lexer* lexer) {
  if (lexer->kind == kKindDoubleQuote || lexer->kind == kKindSingleQuote) return read_string(lexer);

  const char* p = lexer->cursor;
  while (static_cast<unsigned char>(*p) >= 1 && static_cast<unsigned char>(*p) <= 32) ++p;
  lexer->cursor = p;
  lexer->kind = kKindInvalid;

  const char c = *p;
  if (c == '\0') {
    // The cursor stays, so every further call answers end again.
    lexer->kind = kKindEnd;
    lexer->start = p;
    lexer->end = p;
    return 0;
  }
  for (const Single& single : kSingles) {
    if (c == single.character) {
      take(lexer, single.kind, 1);
      return 0;
    }
  }
  for (const WithEqual& pair : kWithEqual) {
    if (c == pair.character) {
      if (p[1] == '=') {
        take(lexer, pair.with_equal, 2);
      } else {
        take(lexer, pair.alone, 1);
      }
      return 0;
    }
  }
  if (c == '-') {
    uint32_t length = 1;
    while (is_digit(p[length])) ++length;
    // A "-" directly before digits is part of the number; whatever follows the digits is the
    // next token's business ("-5abc" is -5, then abc).
    take(lexer, length > 1 ? kKindNumber : kKindMinus, length);
    return 0;
  }

  if (is_digit(c)) {
    uint32_t length = 0;
    while (is_digit(p[length])) ++length;
    // "80s": a number running into a word is invalid and consumes nothing; start and end keep the
    // previous token, so messages show the text before it.
    if (starts_word(p[length])) return 0;
    take(lexer, kKindNumber, length);
    return 0;
  }
  if (starts_word(c)) {
    uint32_t length = 0;
    while (continues_word(p[length])) ++length;
    take(lexer, word_kind(p, length), length);
    return 0;
  }
  // Any other byte (".", "#", a byte of 128 and above outside quotes): an invalid token with an
  // empty text at the cursor, nothing consumed.
  lexer->start = p;
  lexer->end = p;
  return 0;
}

}  // namespace pmlib::pdl
