// Text tests, comparisons, the UTF-8 layer, number conversions and the similarity measure of the
// core library.
#include <cstring>
#include <string>

#include "core/manager_core_fixture.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"

namespace {

// "é" (U+00E9), "É" (U+00C9), "€" (U+20AC) in UTF-8.
constexpr const char* kEAcute = "\xC3\xA9";
constexpr const char* kEAcuteUpper = "\xC3\x89";
constexpr const char* kEuro = "\xE2\x82\xAC";

TEST(StringTests, EmptyAndValid) {
  struct Case {
    const char* name;
    const char* text;
    bool empty;
    bool valid;
  };
  // A text counts as empty when no character can be read at its start, so "\x80abc" is empty
  // although it has bytes. Validity looks at the whole text: "ab\xC3(" is not empty, but it is
  // invalid because of what follows. Sequences of four bytes are refused, while an overlong or
  // surrogate form passes as long as its byte pattern is right.
  const Case cases[] = {
      {"none", nullptr, true, true},
      {"no characters", "", true, true},
      {"continuation byte first",
       "\x80"
       "abc",
       true, false},
      {"four-byte lead", "\xF0\x9F\x98\x80", true, false},
      {"ascii", "a", false, true},
      {"two-byte character", kEAcute, false, true},
      {"three-byte character", kEuro, false, true},
      {"cut-short sequence first", "\xC3", true, false},
      {"invalid later on", "ab\xC3(", false, false},
      {"cut short at the end", "ab\xE2\x82", false, false},
      {"overlong form is accepted", "\xC0\x80", false, true},
      {"surrogate is accepted", "\xED\xA0\x80", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pmcore_string_isempty(c.text), c.empty);
    EXPECT_EQ(pmcore_string_isvalid_utf8(c.text), c.valid);
  }
}

TEST(StringCompare, Equal) {
  const char* same = "Genre";
  struct Case {
    const char* a;
    const char* b;
    bool ignore_case;
    bool equal;
  };
  // Null equals null, but it does not equal an empty text, with or without case. The bracket rows
  // guard the folding: "[" is 0x5B and "{" is 0x7B, the same distance of 32 as between "A" and
  // "a", so folding by that bit alone would wrongly match them.
  const Case cases[] = {
      {same, same, false, true},
      {nullptr, nullptr, false, true},  // the same address
      {nullptr, "", false, false},
      {"", nullptr, true, false},
      {"GENRE", "Genre", true, true},
      {"GENRE", "Genre", false, false},
      {"Genre", "Genre", false, true},
      {kEAcute, kEAcuteUpper, true, false},  // only ASCII letters fold
      {"[", "{", true, false},               // 32 apart but not letters
      {"@", "`", true, false},
      {"abc", "abcd", true, false},
      {"abcd", "abc", false, false},
  };
  for (const Case& c : cases) {
    // std::string cannot be built from null, so missing texts get a printable label.
    SCOPED_TRACE(std::string(c.a ? c.a : "(none)") + " / " + (c.b ? c.b : "(none)"));
    EXPECT_EQ(pmcore_string_equal(c.a, c.b, c.ignore_case), c.equal);
  }
}

TEST(StringCompare, OrderWithAndWithoutCase) {
  const char* same = "x";
  struct Case {
    const char* a;
    const char* b;
    int exact;
    int nocase;
  };
  // The third column is the exact order and the fourth the order without case. "Z" against "a"
  // gives -1 because 90 < 97, but 1 once both are folded, since z follows a. For "a\x80" against
  // "ab" the exact order compares 0x80 with 0x62 as unsigned bytes and gives 1. Without case the
  // text ends after "a", so it is the shorter one and gives -1.
  const Case cases[] = {
      {same, same, 0, 0},     {nullptr, "a", -1, -1}, {"a", nullptr, 1, 1},  {"abc", "ABD", 1, -1},
      {"ab", "AB", 1, 0},     {"abc", "ab", 1, 1},    {"ab", "abc", -1, -1}, {"", "a", -1, -1},
      {kEAcute, "z", 1, 1},  // bytes and code points above ASCII order after it
      {"Z", "a", -1, 1},      {"[", "{", -1, -1},  // not letters: no folding
      {"a\x80", "a", 1, 0},                        // an undecodable character ends the text there
      {"a\x80", "ab", 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(none)") + " / " + (c.b ? c.b : "(none)"));
    EXPECT_EQ(pmcore_string_compare(c.a, c.b), c.exact);
    EXPECT_EQ(pmcore_string_compare_nocase(c.a, c.b), c.nocase);
  }
}

TEST(StringCompare, LimitCountsCharacters) {
  // The table stores pointers into these two strings, so they must outlive it.
  std::string e_x = std::string(kEAcute) + "x";
  std::string e_y = std::string(kEAcute) + "Y";
  struct Case {
    const char* a;
    const char* b;
    uint32_t n;
    int expected;
  };
  // The limit may go past the end of a text, where the shorter one sorts first. The last row tells
  // characters from bytes: with n = 2 the comparison reaches "x" against "Y" and gives -1, whereas
  // a limit of two bytes would stop after the accented letter and give 0.
  const Case cases[] = {
      {"abc", "abd", 2, 0},
      {"abc", "ABD", 3, -1},
      {"abc", "abd", 0, 0},
      {"ab", "abc", 2, 0},
      {"ab", "abc", 5, -1},
      {"abc", "ab", 3, 1},
      {e_x.c_str(), e_y.c_str(), 1, 0},  // one character is two bytes here
      {e_x.c_str(), e_y.c_str(), 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " n=" + std::to_string(c.n));
    EXPECT_EQ(pmcore_string_ncompare_nocase(c.a, c.b, c.n), c.expected);
  }
}

TEST(StringTests, FindChar) {
  std::string mixed = std::string("a") + kEAcute + "b";
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape.
  const char* broken =
      "a\x80"
      "b";
  struct Case {
    const char* name;
    const char* text;
    uint32_t code_point;
    int offset;  // -1: none
  };
  // Offsets are in bytes. In the mixed text "b" is the third character but sits at offset 3, after
  // 1 + 2 bytes. An invalid sequence ends the search, so a match behind it is not found.
  const Case cases[] = {
      {"ascii", "abc", 'b', 1},
      {"first of two", "abab", 'b', 1},
      {"two-byte character", mixed.c_str(), 0xE9, 1},
      {"after a two-byte character", mixed.c_str(), 'b', 3},
      {"absent", "abc", 'z', -1},
      {"behind an invalid sequence", broken, 'b', -1},
      {"no text", nullptr, 'a', -1},
      {"empty text", "", 'a', -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* found = pmcore_string_find_char(c.text, c.code_point);
    if (c.offset < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // The result points into the searched text itself, not into a copy.
      EXPECT_EQ(found, c.text + c.offset);
    }
  }
}

TEST(StringLengths, BytesAndCharacters) {
  std::string mixed = std::string("a") + kEAcute + kEuro;  // 1 + 2 + 3 bytes
  struct Case {
    const char* name;
    const char* text;
    uint32_t n;
    uint32_t length;
    uint32_t size;
    uint32_t nbytes;
  };
  // Size is length plus one for the NUL, except that a null text has size 0. Length counts bytes
  // up to the NUL and ignores validity, while nbytes measures the first n readable characters. So
  // "a\x80bc" has length 4, but nbytes stops after 1.
  const Case cases[] = {
      {"none", nullptr, 3, 0, 0, 0},
      {"empty", "", 3, 0, 1, 0},
      {"ascii, fewer characters", "abcd", 2, 4, 5, 2},
      {"mixed, two characters", mixed.c_str(), 2, 6, 7, 3},
      {"mixed, all characters", mixed.c_str(), 10, 6, 7, 6},
      {"zero characters", "abc", 0, 3, 4, 0},
      {"stops before an invalid sequence",
       "a\x80"
       "bc",
       5, 4, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pmcore_string_length(c.text), c.length);
    EXPECT_EQ(pmcore_string_size(c.text), c.size);
    EXPECT_EQ(pmcore_string_nbytes(c.text, c.n), c.nbytes);
  }
}

TEST(StringUtf8, NextCharWalksATextAndItsTerminator) {
  std::string text = std::string("a") + kEAcute + kEuro;
  const char* cursor = text.c_str();
  // Each pair is a code point and its length in bytes. The terminator is a step of its own, with
  // code point 0 and length 1.
  const uint32_t expected[][2] = {{'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0, 1}};
  for (const auto& step : expected) {
    uint32_t length = 99;
    EXPECT_EQ(pmcore_string_next_char(&cursor, &length), step[0]);
    EXPECT_EQ(length, step[1]);
  }
  // A caller must stop at code point 0, since another call from here would read behind the text.
  EXPECT_EQ(cursor, text.c_str() + text.size() + 1) << "the cursor moves past the NUL";

  // The lead byte 0xC3 announces a continuation byte, and "(" is not one. The answer is 0, as for
  // the terminator, and only the length separates the two: 0 here, 1 for a real NUL.
  const char* invalid = "\xC3(";
  cursor = invalid;
  uint32_t length = 99;
  EXPECT_EQ(pmcore_string_next_char(&cursor, &length), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(cursor, invalid) << "an invalid sequence does not move the cursor";
  // The length output is optional, and a missing cursor is answered with 0.
  EXPECT_EQ(pmcore_string_next_char(&cursor, nullptr), 0u);
  EXPECT_EQ(pmcore_string_next_char(nullptr, &length), 0u);
}

TEST(StringUtf8, DecodeAnswersCodes) {
  struct Case {
    const char* text;
    pmlib_error_t code;
    uint32_t code_point;
    uint32_t advance;
  };
  // On failure advance is 0, as the cursor must stay on the offending byte. Unlike next_char, this
  // call has a separate error code, so a caller can tell a bad sequence from a NUL.
  const Case cases[] = {
      {"A", 0, 'A', 1},
      {kEAcute, 0, 0xE9, 2},
      {kEuro, 0, 0x20AC, 3},
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3},  // the highest code point this layer reads
      {"\xF0\x9F\x98\x80", PMCORE_STRING_ERR_UTF8, 0, 0},
      {"\xBF", PMCORE_STRING_ERR_UTF8, 0, 0},
      {"\xE2\x82", PMCORE_STRING_ERR_UTF8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const char* cursor = c.text;
    // The preset value must survive a failed decode, which the check below compares against.
    uint32_t code_point = 12345;
    EXPECT_EQ(pmcore_string_utf8_decode(&cursor, &code_point), c.code);
    EXPECT_EQ(cursor, c.text + c.advance);
    EXPECT_EQ(code_point, c.code == 0 ? c.code_point : 12345u);
  }
  const char* cursor = "a";
  EXPECT_EQ(pmcore_string_utf8_decode(&cursor, nullptr), PMCORE_STRING_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_string_utf8_decode(nullptr, nullptr), PMCORE_STRING_ERR_ARGUMENT);
}

TEST(StringUtf8, EncodeShortestForm) {
  struct Case {
    uint32_t code_point;
    const char* bytes;
  };
  // The rows sit on the borders between lengths: 0x7F and 0x80, 0x7FF and 0x800. For 0xE9 the top
  // five of eleven bits are 00011 and the low six are 101001, giving 0xC3 0xA9. Encoding goes up
  // to six bytes, further than decoding, which refuses even the four-byte form of 0x1F600.
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, kEAcute},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, kEuro},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_point);
    // Eight bytes hold the longest sequence of six and its NUL.
    char buffer[8];
    uint32_t length = 0;
    uint32_t expected_length = static_cast<uint32_t>(std::strlen(c.bytes));
    ASSERT_EQ(pmcore_string_utf8_encode(c.code_point, buffer, sizeof buffer, &length), 0u);
    EXPECT_EQ(length, expected_length);
    EXPECT_STREQ(buffer, c.bytes);
    // The sequence and its NUL must fit; one byte less is refused and writes nothing.
    char tight[8];
    std::memset(tight, 'z', sizeof tight);
    // The size passed equals the sequence alone, which leaves no room for the NUL.
    EXPECT_EQ(pmcore_string_utf8_encode(c.code_point, tight, expected_length, &length),
              PMCORE_STRING_ERR_NO_ROOM);
    EXPECT_EQ(tight[0], 'z');
  }
  char buffer[8];
  // The six-byte form carries 1 + 5 * 6 = 31 bits, and this value needs 32.
  EXPECT_NE(pmcore_string_utf8_encode(0x80000000u, buffer, sizeof buffer, nullptr), 0u);
}

TEST(StringCopy, WholeCharactersOnly) {
  std::string a_e = std::string("a") + kEAcute;  // 3 bytes
  struct Case {
    const char* name;
    uint32_t size;
    const char* source;
    uint32_t n;
    const char* expected;
  };
  // The size includes the NUL and n limits the characters. In the first row, 3 bytes leave 2 for
  // text: "a" takes one, and the accented letter needs two, so it is left out whole instead of
  // being cut. Reading stops at the first sequence that cannot be decoded, and what came before it
  // is kept.
  const Case cases[] = {
      {"a two-byte character that does not fit", 3, a_e.c_str(), 10, "a"},
      {"everything fits", 4, a_e.c_str(), 10, a_e.c_str()},
      {"room for the NUL only", 1, "abc", 10, ""},
      {"size cuts ascii", 3, "hello", 10, "he"},
      {"character limit", 10, a_e.c_str(), 1, "a"},
      {"zero characters", 10, "abc", 0, ""},
      {"stops at an invalid sequence", 10,
       "ab\x80"
       "c",
       10, "ab"},
      {"stops at a sequence cut by the end", 10, "a\xC3", 10, "a"},
      {"stops at a four-byte lead", 10, "a\xF0\x9F\x98\x80", 10, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char destination[16];
    std::memset(destination, 'z', sizeof destination);
    EXPECT_EQ(pmcore_string_ncopy(destination, c.size, c.source, c.n), destination);
    EXPECT_STREQ(destination, c.expected);
    // The largest size in the table is 10, so this index stays inside the 16-byte array.
    EXPECT_EQ(destination[c.size], 'z') << "wrote beyond the destination size";
  }
  char untouched[4] = {'q', 'q', 'q', 'q'};
  // With size 0 there is no room even for a NUL, so the destination must not be written at all.
  EXPECT_EQ(pmcore_string_ncopy(untouched, 0, "abc", 10), untouched);
  EXPECT_EQ(untouched[0], 'q');
  // A null source leaves the destination as it was instead of emptying it, so a caller cannot
  // count on a terminated text afterwards.
  EXPECT_EQ(pmcore_string_copy(untouched, 4, nullptr), untouched);
  EXPECT_EQ(untouched[0], 'q');
  EXPECT_EQ(pmcore_string_copy(nullptr, 4, "abc"), nullptr);
  char whole[8];
  EXPECT_STREQ(pmcore_string_copy(whole, sizeof whole, "abc"), "abc");
}

// Tests that need the manager's memory, or want to make it fail, use this fixture. The others in
// this file run as plain tests without it.
class StringMemoryTest : public pmtest::ManagerCoreTest {};

TEST_F(StringMemoryTest, DupCopiesIntoManagerMemory) {
  const char* text = "playlist";
  char* copy = pmcore_string_dup(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  // The copy belongs to the caller and goes back through the manager's mem_free.
  pmcore::mem_free(copy);
  EXPECT_EQ(pmcore_string_dup(nullptr), nullptr);
  memory().fail_after(0);
  EXPECT_EQ(pmcore_string_dup(text), nullptr);
}

TEST(StringNumbers, TextToNumber) {
  struct Case {
    const char* text;
    int32_t as_int;
    uint32_t as_uint;
  };
  // Signed results clamp to the int32 range. Unsigned ones negate modulo 2^32, so -17 becomes
  // 4294967296 - 17 = 4294967279, but a magnitude too large for 32 bits gives the maximum whatever
  // the sign. Leading white space is skipped and reading ends at the first non-digit, so in "- 3"
  // the space after the sign leaves no digits and the result is 0.
  const Case cases[] = {
      {nullptr, 0, 0},
      {"", 0, 0},
      {"42", 42, 42},
      {"  -17xyz", -17, 4294967279u},
      {"\t\n+5", 5, 5},
      {"abc", 0, 0},
      {"- 3", 0, 0},
      {"2147483647", 2147483647, 2147483647u},
      {"2147483648", 2147483647, 2147483648u},
      {"-2147483648", INT32_MIN, 2147483648u},
      {"-2147483649", INT32_MIN, 2147483647u},
      {"4294967295", 2147483647, 4294967295u},
      {"4294967296", 2147483647, 4294967295u},
      {"-1", -1, 4294967295u},
      {"99999999999999999999", 2147483647, 4294967295u},
      {"-99999999999999999999", INT32_MIN, 4294967295u},
      {"007", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    EXPECT_EQ(pmcore_string_to_int(c.text), c.as_int);
    EXPECT_EQ(pmcore_string_to_uint(c.text), c.as_uint);
  }
}

TEST(StringNumbers, NumberToText) {
  struct Case {
    uint32_t value;
    uint32_t size;
    const char* expected;
  };
  // One byte of the size goes to the NUL. With size 3, 12345 keeps two digits, "45", so a buffer
  // that is too small yields a different number without an error. The largest value has ten digits
  // and needs 11 bytes.
  const Case cases[] = {
      {12345, 3, "45"},  // the lowest-order digits are kept
      {12345, 6, "12345"},
      {12345, 20, "12345"},
      {0, 2, "0"},
      {7, 1, ""},
      {4294967295u, 11, "4294967295"},
      {4294967295u, 10, "294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.size));
    char buffer[24];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(pmcore_string_from_uint(c.value, buffer, c.size), buffer);
    EXPECT_STREQ(buffer, c.expected);
  }
  char untouched[2] = {'q', 'q'};
  pmcore_string_from_uint(5, untouched, 0);
  EXPECT_EQ(untouched[0], 'q');
  EXPECT_EQ(pmcore_string_from_uint(5, nullptr, 4), nullptr);
}

TEST(StringSimilarity, SharedCharactersAndPairs) {
  struct Case {
    const char* a;
    const char* b;
    bool word_mode;
    uint32_t answer;
    uint32_t percent_a;
    uint32_t percent_b;
  };
  // A text's items are its first character, each adjacent pair and its last character. Each
  // percentage is the shared items over that text's own items, and the answer is twice the shared
  // over both together, rounded down. For "aaa" and "aa" the counts are 4 and 3 with 3 shared: 3/4
  // = 75, 3/3 = 100 and 6/7 = 85. Word mode builds the items per word, so word order and extra
  // spaces do not matter.
  const Case cases[] = {
      // a, ab, bc, c against a, ab, bd, d: two shared of eight.
      {"abc", "abd", false, 50, 50, 50},
      {"Mood", "MOOD", false, 100, 100, 100},
      {"xyz", "abc", false, 0, 0, 0},
      // a, aa, aa, a against a, aa, a: both a and one aa are shared.
      {"aaa", "aa", false, 85, 75, 100},
      // Plain mode pairs across the space; word mode does not.
      {"ab cd", "cd ab", false, 33, 33, 33},
      {"ab cd", "cd ab", true, 100, 100, 100},
      {"  ab   cd ", "ab cd", true, 100, 100, 100},
      // Only ASCII letters fold.
      {"\xC3\xA9", "\xC3\x89", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + (c.word_mode ? " (words)" : ""));
    uint32_t percent_a = 999;
    uint32_t percent_b = 999;
    EXPECT_EQ(pmcore_string_similarity(c.a, c.b, c.word_mode, &percent_a, &percent_b), c.answer);
    EXPECT_EQ(percent_a, c.percent_a);
    EXPECT_EQ(percent_b, c.percent_b);
    EXPECT_EQ(pmcore_string_similarity(c.b, c.a, c.word_mode, nullptr, nullptr), c.answer)
        << "the measure is symmetric";
  }
}

TEST(StringSimilarity, EmptyTextsAnswerZeroAndLeaveOutputs) {
  // The last row has bytes, but no character can be read at its start, so it counts as empty.
  const char* cases[][2] = {{"", "x"},
                            {"x", nullptr},
                            {nullptr, nullptr},
                            {"\x80"
                             "a",
                             "a"}};
  for (const auto& c : cases) {
    // The outputs are not written in these cases, so callers must preset them if they read them
    // after an answer of 0.
    uint32_t percent_a = 999;
    uint32_t percent_b = 999;
    EXPECT_EQ(pmcore_string_similarity(c[0], c[1], false, &percent_a, &percent_b), 0u);
    EXPECT_EQ(percent_a, 999u);
    EXPECT_EQ(percent_b, 999u);
  }
  // Separators alone have no items in word mode.
  EXPECT_EQ(pmcore_string_similarity("   ", "a", true, nullptr, nullptr), 0u);
}

TEST_F(StringMemoryTest, SimilarityOfLongTexts) {
  std::string long_a(300, 'a');
  std::string long_b = long_a;
  // Each text has 301 items. The changed letter turns two "aa" pairs into "ab" and "ba", leaving
  // 299 shared, and 299/301 gives 99, which lies between the bounds below.
  long_b[150] = 'b';
  // Long texts take their item lists from the manager.
  EXPECT_EQ(pmcore_string_similarity(long_a.c_str(), long_a.c_str(), false, nullptr, nullptr),
            100u);
  uint32_t similar =
      pmcore_string_similarity(long_a.c_str(), long_b.c_str(), false, nullptr, nullptr);
  EXPECT_GT(similar, 95u);
  EXPECT_LT(similar, 100u);
  memory().fail_after(0);
  // A refused allocation is answered with 0, even for identical texts. A caller cannot tell that
  // from two texts with nothing in common.
  EXPECT_EQ(pmcore_string_similarity(long_a.c_str(), long_a.c_str(), false, nullptr, nullptr), 0u);
  memory().fail_after(-1);
  // Short ones need no memory at all.
  memory().fail_after(0);
  EXPECT_EQ(pmcore_string_similarity("abc", "abc", false, nullptr, nullptr), 100u);
}

}  // namespace
