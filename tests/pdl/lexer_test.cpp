// The statement lexer: token kinds and texts for operators, numbers, strings and words, keyword
// abbreviations, the "80s" rule, unterminated strings and the end of a statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdl/playlist_pdl_lexer.h"
#include "pdl/playlist_pdl_model.h"

namespace pdltest {
namespace {

namespace p = pmlib::pdl;

// The table is indexed by the numeric token kind, so its order has to match the kind constants: 0
// is "invalid" and 33 is "end". A kind added or moved in the middle shifts the names after it, and
// the expected lists below then fail even if the lexer is right.
const char* kind_name(uint32_t kind) {
  static const char* const kNames[] = {"invalid", "GENERATE", "PLAYLIST", "GENPL",  "(4)",  "WHERE",
                                       "AND",     "OR",       "ORDER",    "*",      "/",    "+",
                                       "-",       "ident",    "string",   "number", "RAND", "SEED",
                                       "dquote",  "squote",   ",",        "(",      ")",    "=",
                                       "!=",      "<",        "<=",       ">",      ">=",   "LIKE",
                                       "LIMIT",   "PER",      "RESULTS",  "end"};
  return kind < sizeof(kNames) / sizeof(kNames[0]) ? kNames[kind] : "?";
}

// The tokens of a statement as "kind" or "kind:text" (for words, numbers, strings and invalid
// tokens), up to and including the first end, or "FAIL" when the lexer fails.
std::vector<std::string> tokens(const char* statement, size_t limit = 20) {
  p::Lexer lexer{};
  p::lexer_init(&lexer, statement);
  std::vector<std::string> out;
  // The limit is what ends the loop when the lexer stops advancing: for "x #" the same invalid
  // token comes back on each call, so the list would fill to 20 entries without an "end".
  while (out.size() < limit) {
    if (p::lexer_next(&lexer) != 0) {
      out.push_back("FAIL");
      break;
    }
    std::string token = kind_name(lexer.kind);
    const uint32_t kind = lexer.kind;
    if (kind == p::kKindIdentifier || kind == p::kKindNumber || kind == p::kKindString ||
        kind == p::kKindInvalid) {
      // The text is the half-open range from start to end within the statement. For a string it
      // leaves out the quotes; the opening quote is a token of its own and the closing one is
      // never reported.
      token += ":" + std::string(lexer.start, lexer.end);
    }
    out.push_back(token);
    if (kind == p::kKindEnd) break;
  }
  return out;
}

using Tokens = std::vector<std::string>;

TEST(Lexer, TokensOfStatements) {
  struct Case {
    const char* statement;
    Tokens expected;
  };
  // "=" and "==" give the same kind, and the longer spelling is taken first, so "x===y" yields two
  // "=" tokens. A minus directly before a digit belongs to the number whatever precedes it: "3-2"
  // is 3 and -2, with no operator between them. A signed number may also run into a word, so
  // "-5abc" splits in two. A ";" inside quotes counts as the end of the statement, which leaves
  // the string unterminated.
  const Case cases[] = {
      {"", {"end"}},
      {" \t\r\n", {"end"}},
      {"x=5", {"ident:x", "=", "number:5", "end"}},
      {"x = 5", {"ident:x", "=", "number:5", "end"}},
      {"x==5", {"ident:x", "=", "number:5", "end"}},
      {"x\t==\n5", {"ident:x", "=", "number:5", "end"}},
      {"x===y", {"ident:x", "=", "=", "ident:y", "end"}},
      {"x != y", {"ident:x", "!=", "ident:y", "end"}},
      {"x ! = y", {"ident:x", "invalid:!", "=", "ident:y", "end"}},
      {"< <= > >= <>", {"<", "<=", ">", ">=", "<", ">", "end"}},
      {"(*/+,)", {"(", "*", "/", "+", ",", ")", "end"}},
      {"-7", {"number:-7", "end"}},
      {"- 7", {"-", "number:7", "end"}},
      {"-x", {"-", "ident:x", "end"}},
      {"-5abc", {"number:-5", "ident:abc", "end"}},
      {"3-2", {"number:3", "number:-2", "end"}},
      {"80 x", {"number:80", "ident:x", "end"}},
      {"007", {"number:007", "end"}},
      {"'it' 's'", {"squote", "string:it", "squote", "string:s", "end"}},
      {"\"Rock'n'Roll\"", {"dquote", "string:Rock'n'Roll", "end"}},
      {"''", {"squote", "string:", "end"}},
      {"'a;b'", {"squote", "FAIL"}},
      {"\"open", {"dquote", "FAIL"}},
      {"'mixed\"", {"squote", "FAIL"}},
      {"GENPL;", {"GENPL", "end"}},
      {"PM_Genre_2 x9", {"ident:PM_Genre_2", "ident:x9", "end"}},
      {"_x", {"ident:_x", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(tokens(c.statement), c.expected);
  }
}

// A word matches a keyword when it is a case-insensitive prefix of it, and the first match wins.
// "G" and "Gen" fit both GENPL and GENERATE and give GENPL; only "GENE" singles out GENERATE.
// Likewise "P" is PLAYLIST, "L" is LIKE, "R" is RAND and "O" is OR, so reordering the keywords
// changes what short forms mean. A word longer than the keyword, such as "seeds", is an
// identifier.
TEST(Lexer, KeywordsMatchAnyLeadingPartInTableOrder) {
  struct Case {
    const char* word;
    uint32_t kind;
  };
  const Case cases[] = {
      {"GENPL", p::kKindGenpl},
      {"genpl", p::kKindGenpl},
      {"Gen", p::kKindGenpl},
      {"G", p::kKindGenpl},
      {"GENE", p::kKindGenerate},
      {"generate", p::kKindGenerate},
      {"P", p::kKindPlaylist},
      {"play", p::kKindPlaylist},
      {"PE", p::kKindPer},
      {"per", p::kKindPer},
      {"W", p::kKindWhere},
      {"L", p::kKindLike},
      {"lik", p::kKindLike},
      {"LIM", p::kKindLimit},
      {"lim", p::kKindLimit},
      {"S", p::kKindSeed},
      {"R", p::kKindRand},
      {"ran", p::kKindRand},
      {"RE", p::kKindResults},
      {"result", p::kKindResults},
      {"A", p::kKindAnd},
      {"an", p::kKindAnd},
      {"O", p::kKindOr},
      {"or", p::kKindOr},
      {"ORD", p::kKindOrder},
      {"order", p::kKindOrder},
      {"GENERATED", p::kKindIdentifier},
      {"ORDERS", p::kKindIdentifier},
      {"PM_Genre", p::kKindIdentifier},
      {"Limits", p::kKindIdentifier},
      {"seeds", p::kKindIdentifier},
      {"x", p::kKindIdentifier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    p::Lexer lexer{};
    p::lexer_init(&lexer, c.word);
    ASSERT_EQ(p::lexer_next(&lexer), 0u);
    EXPECT_EQ(lexer.kind, c.kind);
    // Words keep the case they were written in.
    EXPECT_EQ(std::string(lexer.start, lexer.end), c.word);
  }
}

TEST(Lexer, EndRepeatsAndASemicolonIsConsumed) {
  p::Lexer lexer{};
  p::lexer_init(&lexer, "");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(p::lexer_next(&lexer), 0u);
    EXPECT_EQ(lexer.kind, p::kKindEnd);
  }
  // The ";" ends the statement; the lexer itself would read on, but the parser never asks.
  p::lexer_init(&lexer, "x; y");
  ASSERT_EQ(p::lexer_next(&lexer), 0u);
  ASSERT_EQ(p::lexer_next(&lexer), 0u);
  EXPECT_EQ(lexer.kind, p::kKindEnd);
  // The cursor stands on the space after the ";", at offset 2, which shows that the semicolon was
  // consumed.
  EXPECT_EQ(*lexer.cursor, ' ');
}

// A digit run that runs into a letter, and any byte the language does not know, give an invalid
// token that consumes nothing; the digit case keeps the previous token's text.
TEST(Lexer, InvalidTokensConsumeNothing) {
  struct Case {
    const char* statement;
    std::string previous;  // text of the token read first
    std::string invalid;   // text of the invalid token
    char cursor;           // byte the cursor stays at
  };
  // In the first two rows start and end are left untouched, so the old text shows through; in the
  // others the range is empty. The last row stops at the first byte of a two-byte character.
  const Case cases[] = {
      {"LIMIT 80s", "LIMIT", "LIMIT", '8'},
      {"x 12_", "x", "x", '1'},
      {"x .5", "x", "", '.'},
      {"x #", "x", "", '#'},
      {"x \xc3\xa9", "x", "", '\xc3'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    p::Lexer lexer{};
    p::lexer_init(&lexer, c.statement);
    ASSERT_EQ(p::lexer_next(&lexer), 0u);
    EXPECT_EQ(std::string(lexer.start, lexer.end), c.previous);
    // The second read must give the same result as the first, which proves that the cursor did not
    // move. An invalid token still returns 0; it is a kind, not a failure.
    for (int again = 0; again < 2; ++again) {
      ASSERT_EQ(p::lexer_next(&lexer), 0u);
      EXPECT_EQ(lexer.kind, p::kKindInvalid);
      EXPECT_EQ(std::string(lexer.start, lexer.end), c.invalid);
      EXPECT_EQ(*lexer.cursor, c.cursor);
    }
  }
}

TEST(Lexer, AnUnterminatedStringLeavesTheQuoteCurrent) {
  const char* statement = "x == 'Rock";
  p::Lexer lexer{};
  p::lexer_init(&lexer, statement);
  ASSERT_EQ(p::lexer_next(&lexer), 0u);
  ASSERT_EQ(p::lexer_next(&lexer), 0u);
  ASSERT_EQ(p::lexer_next(&lexer), 0u);
  ASSERT_EQ(lexer.kind, p::kKindSingleQuote);
  // The copy holds pointers into the same statement, so comparing them afterwards checks
  // positions, not just equal text.
  const p::Lexer before = lexer;
  EXPECT_EQ(p::lexer_next(&lexer), p::kErrStatement);
  EXPECT_EQ(lexer.kind, p::kKindSingleQuote);
  EXPECT_EQ(lexer.start, before.start);
  EXPECT_EQ(lexer.end, before.end);
  EXPECT_EQ(lexer.cursor, before.cursor);
  // The quote is at offset 5 of "x == 'Rock". Since it stays current after the failure, an error
  // message can start at the quote.
  EXPECT_EQ(lexer.start, statement + 5);
}

// The same bytes that give an invalid token outside quotes are ordinary string content here,
// copied unchanged up to the closing quote.
TEST(Lexer, BytesOutsideAsciiStayInsideStrings) {
  EXPECT_EQ(tokens("'Caf\xc3\xa9 \xe2\x82\xac'"),
            (Tokens{"squote", "string:Caf\xc3\xa9 \xe2\x82\xac", "end"}));
}

}  // namespace
}  // namespace pdltest
