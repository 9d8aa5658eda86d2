// The core library's formatter: agreement with the C library's snprintf over a generated sweep of
// the integer, character and text conversions, the places where this formatter's own rules differ
// (each checked against its expected text), the floating conversions, and the wrappers.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/manager_core_fixture.h"
#include "core/pmcore_format.h"
#include "core/pmcore_memory.h"

namespace {

// Checks the formatter by comparing texts. ours() runs a format through the shared string buffer
// and copies the result out; theirs() prints the same arguments with vsnprintf. The sweeps build
// formats from tables of widths and precisions, and integer_rules_differ() drops the combinations
// where the two sides follow different rules, so that the rest must match byte for byte. Those
// rules, and the conversions C lacks, are checked against literal texts through check_all(). The
// last tests call the appending and allocating wrappers, partly with the host allocator told to
// fail.
class FormatTest : public pmtest::ManagerCoreTest {
 protected:
  void SetUp() override {
    pmtest::ManagerCoreTest::SetUp();
    // The buffer takes its storage from the manager's counting allocator, so it is created after
    // the manager is up and deleted before the base class tear-down, which expects no live block.
    ASSERT_EQ(pmcore_strbuf_create(&buffer_, nullptr, 64), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(pmcore_strbuf_delete(buffer_), 0u);
    pmtest::ManagerCoreTest::TearDown();
  }

  // The formatter's output, embedded NUL bytes included.
  std::string ours(const char* format, ...) {
    // Starting from an empty buffer keeps calls independent. A table of cases can share the one
    // buffer because each call hands back a copied string.
    pmcore_strbuf_clear(buffer_);
    va_list args;
    va_start(args, format);
    EXPECT_EQ(pmcore_format(buffer_, format, args), 0u);
    va_end(args);
    // The length decides where the text ends, because %c of 0 writes a NUL that would otherwise
    // cut it short.
    return buffer_->length == 0 ? std::string() : std::string(buffer_->data, buffer_->length);
  }

  pmcore_strbuf_t buffer_ = nullptr;
};

// Prints twice: a first vsnprintf with no room only measures, a second one writes. For "[%6d]" and
// 42 the first answers 8, the string is made 9 long for the terminator, and the final resize takes
// it back to 8.
std::string theirs(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // A va_list is used up by the call that reads it, so the second pass needs its own copy, taken
  // before the first pass.
  va_copy(again, args);
  int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(needed));
  return text;
}

// ---- The sweep against snprintf ----

struct Width {
  const char* text;  // "" none, "*" by argument
  int argument;
};
struct Precision {
  const char* text;  // "" none, ".*" by argument
  int value;         // the precision it stands for (-1 none)
};

const Width kWidths[] = {{"", 0}, {"1", 0}, {"6", 0}, {"14", 0}, {"*", 9}, {"*", -9}};
const Precision kPrecisions[] = {{"", -1},  {".", 0},    {".0", 0}, {".1", 1},
                                 {".4", 4}, {".12", 12}, {".*", 5}};

// Bit n of the mask picks the character at index n, so counting the mask upwards yields every
// subset. Over "-+ 0", mask 9 has bits 0 and 3 set and gives "-0".
std::string flag_text(unsigned mask, const char* flags) {
  std::string text;
  for (unsigned bit = 0; flags[bit] != '\0'; ++bit) {
    if (mask & (1u << bit)) text += flags[bit];
  }
  return text;
}

// Zero counts as one digit. For 64 the loop goes 64, 8, 1 and answers 3, the length of octal 100.
uint32_t octal_digits(uint64_t value) {
  uint32_t digits = 1;
  while (value >= 8) {
    value /= 8;
    ++digits;
  }
  return digits;
}

// The rules by which this formatter deliberately prints something else than the C library;
// each has its own cases in IntegerDifferences.
bool integer_rules_differ(char conversion, const std::string& length, const std::string& flags,
                          bool left, int precision, bool negative, uint64_t magnitude,
                          int64_t c_value) {
  bool zero = flags.find('0') != std::string::npos;
  bool hash = flags.find('#') != std::string::npos;
  bool is_signed = conversion == 'd' || conversion == 'i';
  // "h" and "hh" cut the magnitude, keeping the sign, where C converts the value.
  if (is_signed && (length == "h" || length == "hh")) {
    // With "%hd" and 40000 this formatter keeps 40000, which fits in 16 bits, while C converts to
    // -25536, so the pair is left out. For 32767 both views agree and the comparison goes ahead.
    bool c_negative = c_value < 0;
    uint64_t c_magnitude = c_negative ? 0 - static_cast<uint64_t>(c_value) : uint64_t(c_value);
    if (c_negative != negative || c_magnitude != magnitude) return true;
  }
  if (precision == 0 && magnitude == 0) return true;  // at least one digit
  // C ignores the 0 flag as soon as a precision or left-justification is given: "%05.2d" of 7 is "
  // 07" there and "00007" here.
  if (zero && (precision >= 0 || left)) return true;  // zero padding raises the precision
  // In C the width covers the prefix as well. "%#06x" of 255 is "0x00ff" there, while here six
  // digits follow the prefix, "0x0000ff".
  if (zero && hash && magnitude != 0 && conversion != 'd' && conversion != 'i' &&
      conversion != 'u') {
    return true;  // the prefix goes in front of the zeros
  }
  // C adds a zero only if the digits do not already start with one: "%#.3o" of 8 is "010" there
  // and "0010" here. With precision 2 no zero leads, and both print "010".
  if (hash && conversion == 'o' && magnitude != 0 && precision > int(octal_digits(magnitude))) {
    return true;  // the "0" prefix is added even when zeros already lead
  }
  return false;
}

// Combines conversions, lengths, flags, widths, precisions and values into formats. For each value
// it first works out what the two sides read from the argument, then asks integer_rules_differ()
// whether the outputs can be compared.
TEST_F(FormatTest, IntegersAgreeWithTheCLibrary) {
  // The values sit around the 8, 16 and 32-bit limits, where a wrong cut or sign shows: 255 and
  // 256 for hh, 65535 and 65537 for h.
  const int64_t values[] = {0,         1,         -1,    7,      8,     42,         -42,
                            127,       128,       255,   256,    -129,  32767,      32768,
                            -32769,    65535,     65537, -65537, 99999, 2147483647, -2147483647 - 1,
                            123456789, -987654321};
  // Used with ll only. Cut to 32 bits, 2^40 + 5 would read as 5 and -2^33 as 0, so an argument
  // fetched too narrow shows up.
  const int64_t wide_values[] = {
      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
      -std::numeric_limits<int64_t>::max(), (int64_t{1} << 40) + 5, -(int64_t{1} << 33)};
  const char conversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
  const char* lengths[] = {"", "h", "hh", "ll"};
  uint64_t compared = 0;
  for (char conversion : conversions) {
    bool is_signed = conversion == 'd' || conversion == 'i';
    // "#" is not defined by C for decimal conversions; this formatter has no prefix there.
    const char* flags = is_signed || conversion == 'u' ? "-+ 0" : "-+ 0#";
    unsigned flag_sets = 1u << std::string(flags).size();
    for (const char* length : lengths) {
      std::string length_text = length;
      bool wide = length_text == "ll";
      std::vector<int64_t> sweep(std::begin(values), std::end(values));
      if (wide) sweep.insert(sweep.end(), std::begin(wide_values), std::end(wide_values));
      for (unsigned mask = 0; mask < flag_sets; ++mask) {
        std::string flag_chars = flag_text(mask, flags);
        for (const Width& width : kWidths) {
          for (const Precision& precision : kPrecisions) {
            std::string format =
                "[%" + flag_chars + width.text + precision.text + length_text + conversion + "]";
            for (int64_t value : sweep) {
              // What each side sees of the value.
              bool negative = false;
              uint64_t magnitude;
              int64_t c_value;
              if (wide) {
                negative = is_signed && value < 0;
                magnitude = negative ? 0 - static_cast<uint64_t>(value) : uint64_t(value);
                c_value = value;
              } else if (is_signed) {
                int32_t narrow = static_cast<int32_t>(value);
                negative = narrow < 0;
                magnitude =
                    negative ? 0 - static_cast<uint64_t>(int64_t{narrow}) : uint64_t(narrow);
                c_value = length_text == "h"    ? int64_t{static_cast<int16_t>(narrow)}
                          : length_text == "hh" ? int64_t{static_cast<int8_t>(narrow)}
                                                : narrow;
              } else {
                magnitude = static_cast<uint32_t>(value);
                c_value = static_cast<int64_t>(magnitude);
              }
              // The cut has to precede the rule check, which looks at zero and at the octal
              // length: 256 under hh becomes 0 and then falls under the rule for precision 0.
              if (length_text == "h") magnitude &= 0xFFFF;
              if (length_text == "hh") magnitude &= 0xFF;
              // A negative width by argument left-justifies like the "-" flag.
              bool left = flag_chars.find('-') != std::string::npos ||
                          (std::string(width.text) == "*" && width.argument < 0);
              if (integer_rules_differ(conversion, length_text, flag_chars, left, precision.value,
                                       negative, magnitude, c_value)) {
                continue;
              }
              std::string expected;
              std::string actual;
              const char* f = format.c_str();
              bool star_width = std::string(width.text) == "*";
              bool star_precision = std::string(precision.text) == ".*";
              // Arguments in the order the format takes them.
#define PMTEST_BOTH(...)               \
  do {                                 \
    expected = theirs(f, __VA_ARGS__); \
    actual = ours(f, __VA_ARGS__);     \
  } while (0)
// A macro, because the number of arguments varies with the stars, and the type of the last one
// with length and conversion. A width comes first, then a precision, then the value.
#define PMTEST_WITH(arg)                                 \
  do {                                                   \
    if (star_width && star_precision)                    \
      PMTEST_BOTH(width.argument, precision.value, arg); \
    else if (star_width)                                 \
      PMTEST_BOTH(width.argument, arg);                  \
    else if (star_precision)                             \
      PMTEST_BOTH(precision.value, arg);                 \
    else                                                 \
      PMTEST_BOTH(arg);                                  \
  } while (0)
              // Variable arguments are not converted to what the format expects, so each branch
              // casts to the type that is read. Under h and hh that is still int or unsigned int,
              // since C promotes smaller types.
              if (wide && is_signed) {
                PMTEST_WITH(static_cast<long long>(value));
              } else if (wide) {
                PMTEST_WITH(static_cast<unsigned long long>(value));
              } else if (is_signed) {
                PMTEST_WITH(static_cast<int>(value));
              } else {
                PMTEST_WITH(static_cast<unsigned int>(value));
              }
#undef PMTEST_WITH
#undef PMTEST_BOTH
              ++compared;
              if (actual != expected) {
                ADD_FAILURE() << format << " of " << value << ": \"" << actual << "\", C gives \""
                              << expected << "\"";
                return;  // one report is enough to start from
              }
            }
          }
        }
      }
    }
  }
  // Before exclusions the loops yield 586,656 combinations. This floor fails the test if
  // integer_rules_differ() ever grows so broad that little is left to compare.
  EXPECT_GT(compared, 100000u) << "the exclusions swallowed the sweep";
}

TEST_F(FormatTest, CharactersAndTextsAgreeWithTheCLibrary) {
  const char* flag_sets[] = {"", "-"};
  const Width widths[] = {{"", 0}, {"1", 0}, {"3", 0}, {"12", 0}, {"*", 4}, {"*", -4}};
  for (const char* flags : flag_sets) {
    for (const Width& width : widths) {
      std::string format = std::string("<%") + flags + width.text + "c>";
      bool star = std::string(width.text) == "*";
      // Code points up to 127 are one byte on both sides; NUL included.
      for (int c = 0; c < 128; ++c) {
        std::string expected =
            star ? theirs(format.c_str(), width.argument, c) : theirs(format.c_str(), c);
        std::string actual =
            star ? ours(format.c_str(), width.argument, c) : ours(format.c_str(), c);
        ASSERT_EQ(actual, expected) << format << " of " << c;
      }
    }
  }

  // The accented text has 5 bytes for 3 characters. Precision 1 or 4 cuts it inside a two-byte
  // sequence, so agreement requires that precisions count bytes and not characters.
  const char* texts[] = {"", "a", "abc", "hello world", "\xC3\xA9t\xC3\xA9", "tab\there"};
  const Width text_widths[] = {{"", 0}, {"2", 0}, {"8", 0}, {"15", 0}, {"*", 6}, {"*", -6}};
  for (const char* flags : flag_sets) {
    for (const Width& width : text_widths) {
      for (const Precision& precision : kPrecisions) {
        bool star_width = std::string(width.text) == "*";
        bool star_precision = std::string(precision.text) == ".*";
        // A width by argument without a precision also cuts the text here (see the differences).
        if (star_width && precision.value < 0) continue;
        std::string format = std::string("<%") + flags + width.text + precision.text + "s>";
        const char* f = format.c_str();
        for (const char* text : texts) {
          std::string expected;
          std::string actual;
          if (star_width && star_precision) {
            expected = theirs(f, width.argument, precision.value, text);
            actual = ours(f, width.argument, precision.value, text);
          } else if (star_width) {
            expected = theirs(f, width.argument, text);
            actual = ours(f, width.argument, text);
          } else if (star_precision) {
            expected = theirs(f, precision.value, text);
            actual = ours(f, precision.value, text);
          } else {
            expected = theirs(f, text);
            actual = ours(f, text);
          }
          ASSERT_EQ(actual, expected) << format << " of \"" << text << "\"";
        }
      }
    }
  }
}

// ---- Where this formatter's rules differ from the C library, and its own conversions ----

struct Expectation {
  const char* what;
  std::string actual;
  std::string expected;
};

void check_all(const std::vector<Expectation>& cases) {
  for (const Expectation& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST_F(FormatTest, IntegerDifferences) {
  // The h cases come from masking the magnitude: 65537 & 0xFFFF is 1, so -65537 gives -1, and for
  // hh 300 & 0xFF leaves 44. The sign is put back afterwards.
  check_all({
      {"a zero value with precision 0 still has a digit", ours("%.0d", 0), "0"},
      {"also in hex", ours("%.0x|%.u", 0u, 0u), "0|0"},
      {"zero padding raises the precision", ours("%05.2d", 7), "00007"},
      {"zero padding with a sign", ours("%05d", -42), "-0042"},
      {"zero padding wins over left-justify", ours("%-05d|", 42), "00042|"},
      {"the prefix goes in front of the zeros", ours("%#06x", 255), "0x0000ff"},
      {"octal prefix even after leading zeros", ours("%#.3o", 8), "0010"},
      {"a zero value cancels the alternate form", ours("%#x|%#o", 0u, 0u), "0|0"},
      {"h cuts the magnitude and keeps the sign", ours("%hd|%hd|%hd", 40000, 65537, -65537),
       "40000|1|-1"},
      {"hh likewise", ours("%hhd|%hhu", -300, 300u), "-44|44"},
      {"a negative precision by argument counts by its magnitude", ours("%.*d", -3, 5), "005"},
      {"widths are cut to 340", ours("%400d", 1), std::string(339, ' ') + "1"},
      {"precisions are cut to 310", ours("%.400u", 1u), std::string(309, '0') + "1"},
      {"the width by argument is cut too", ours("%*d", 1000, 7), std::string(339, ' ') + "7"},
  });
}

TEST_F(FormatTest, OwnConversions) {
  // In "%hhh" the first two letters are the length and the third is the conversion, so 300 is cut
  // to 44. The cast before the shift by 40 is needed because a plain int has too few bits.
  check_all({
      {"%b", ours("%b", 5u), "101"},
      {"%b has no prefix", ours("%#b|%08b", 5u, 5u), "101|00000101"},
      {"%llb", ours("%llb", (unsigned long long)1 << 40), "1" + std::string(40, '0')},
      {"%p is upper-case hex", ours("%p", reinterpret_cast<void*>(0x1a)), "1A"},
      {"%#p", ours("%#p", reinterpret_cast<void*>(0xbeef)), "0xBEEF"},
      {"%p of a full pointer is not cut", ours("%p", reinterpret_cast<void*>(~uintptr_t{0})),
       std::string(sizeof(void*) * 2, 'F')},
      {"%h as a conversion after a length", ours("%hhh", 300), "44"},
      {"%5d|%-5d|%05d", ours("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {"%#x", ours("%#x|%#X|%#o", 255u, 255u, 8u), "0xff|0XFF|010"},
      {"%lld of -2^63+1", ours("%lld", -9223372036854775807LL), "-9223372036854775807"},
      {"%lld of -2^63", ours("%lld", std::numeric_limits<long long>::min()),
       "-9223372036854775808"},
      {"%l has no effect", ours("%ld|%lu", 5, 6u), "5|6"},
  });
}

TEST_F(FormatTest, CharacterAndTextDifferences) {
  const char* none = nullptr;
  // Padding and cutting go by bytes: U+00E9 takes two, so a width of 3 adds a single space. A
  // width by argument also acts as a precision, so 2 cuts "abc" to "ab".
  check_all({
      {"%c of 65", ours("%c", 65), "A"},
      {"a precision repeats the character", ours("%.3c", 65), "AAA"},
      {"precision 0 writes nothing", ours("[%.0c]", 65), "[]"},
      {"%c of U+20AC", ours("%c", 0x20AC), "\xE2\x82\xAC"},
      {"%c of U+00E9 padded by bytes", ours("[%3c]", 0xE9), "[ \xC3\xA9]"},
      {"%c of a code point needing 4 bytes", ours("%c", 0x1F600), "\xF0\x9F\x98\x80"},
      {"%c repeats any character", ours("%.2c", 0xE9), "\xC3\xA9\xC3\xA9"},
      {"%s of none", ours("%s", none), "(null)"},
      {"%.2s", ours("%.2s", "abc"), "ab"},
      {"a width by argument also cuts", ours("[%*s]", 2, "abc"), "[ab]"},
      {"and pads", ours("[%*s]", 5, "abc"), "[  abc]"},
      {"a negative one left-justifies", ours("[%*s]", -5, "abc"), "[abc  ]"},
      {"%5s", ours("%5s", "abc"), "  abc"},
      {"text widths are not cut", ours("%400s", "a"), std::string(399, ' ') + "a"},
      {"text precisions are not cut", ours("%.400s", std::string(500, 'q').c_str()),
       std::string(400, 'q')},
      {"a cut none", ours("%.2s", none), "(n"},
  });
}

// %w skips leading blanks and stops at the next one. With a width by argument it does not stop
// there: of "  ab cd ef" it takes the 5 bytes "ab cd" that follow the leading blanks.
TEST_F(FormatTest, FirstWord) {
  const char* none = nullptr;
  check_all({
      {"leading blanks skipped", ours("%w", "  foo bar"), "foo"},
      {"a single character", ours("%w", "x"), "x"},
      {"none", ours("%w", none), "(null)"},
      {"precision", ours("%.2w", "foo"), "fo"},
      {"precision stops at a blank", ours("%.5w", "ab cd"), "ab"},
      {"control characters are blanks", ours("%w", "\t\n word\r\nnext"), "word"},
      {"a width by argument takes bytes up to the end", ours("[%*w]", 5, "  ab cd ef"), "[ab cd]"},
      {"a short text with a width by argument is padded", ours("[%*w]", 5, "ab"), "[   ab]"},
      {"a plain width pads", ours("[%5w]", "ab cd"), "[   ab]"},
      {"non-ASCII stays in the word", ours("%w", " \xC3\xA9t\xC3\xA9 x"), "\xC3\xA9t\xC3\xA9"},
      {"the rest of a statement", ours("unexpected symbol '%w'", "LIMIT 5 RESULTS"),
       "unexpected symbol 'LIMIT'"},
      {"only blanks", ours("[%w]", "   "), "[]"},
  });
}

TEST_F(FormatTest, FloatingConversions) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rounding exact halves to even would give 2 for 2.5; here 3 is expected. Beyond 16 significant
  // digits the number is cut and filled with zeros, not rounded: 123456789012345678 keeps
  // 1234567890123456 and ends in 00. %g has a default precision of 6, so exponent 5 still prints
  // fixed and exponent 6 does not.
  check_all({
      {"%f", ours("%f", 1.5), "1.500000"},
      {"the double nearest 2.675 lies below it", ours("%.2f", 2.675), "2.67"},
      {"halves round away from zero", ours("%.0f|%.0f|%.0f", 0.5, -0.5, 2.5), "1|-1|3"},
      {"%e", ours("%e", 12345.678), "1.234568e+04"},
      {"%E", ours("%E", 12345.678), "1.234568E+04"},
      {"%g small fixed", ours("%g", 0.0001), "0.0001"},
      {"%g small exponential", ours("%g", 1e-5), "1e-05"},
      {"%G", ours("%G", 1e-5), "1E-05"},
      {"%g at the precision", ours("%g", 100000.0), "100000"},
      {"%g past the precision", ours("%g", 1e6), "1e+06"},
      {"%g rounds", ours("%g", 123456789.0), "1.23457e+08"},
      {"%g of 0", ours("%g", 0.0), "0"},
      {"%!g keeps a point and one zero", ours("%!g", 2.0), "2.0"},
      {"%#g keeps its zeros", ours("%#g", 2.0), "2.00000"},
      {"%f of infinity", ours("%f", inf), "Inf"},
      {"%+f of infinity", ours("%+f", inf), "+Inf"},
      {"%e of minus infinity", ours("%e", -inf), "-Inf"},
      {"%f of not-a-number", ours("%f", nan), "NaN"},
      {"padded NaN", ours("[%5.1f]", nan), "[  NaN]"},
      {"%e of 0", ours("%e", 0.0), "0.000000e+00"},
      {"space sign", ours("% .3e", 0.0), " 0.000e+00"},
      {"three exponent digits", ours("%e|%e", 1e100, 1e-100), "1.000000e+100|1.000000e-100"},
      {"zeros after the sign", ours("%010.2f", -3.14159), "-000003.14"},
      {"left-justify wins over zeros", ours("[%-010.2f]", 3.14159), "[3.14      ]"},
      {"alternate form keeps the point", ours("%#.0f", 3.0), "3."},
      {"small fixed value", ours("%f", 0.001234), "0.001234"},
      {"digits past the 16th are zeros", ours("%.20f", 0.1), "0.10000000000000000000"},
      {"also in the integer part", ours("%.3f", 123456789012345678.0), "123456789012345600.000"},
      {"large exact value", ours("%f", 1e20), "100000000000000000000.000000"},
      {"precision is cut to 165", ours("%.200f", 1.0), "1." + std::string(165, '0')},
  });
}

// The longest fixed-form number: 309 integer digits and 165 decimals.
TEST_F(FormatTest, TheLongestNumbersFit) {
  std::string huge = ours("%.165f", 1e300);
  ASSERT_EQ(huge.size(), 301u + 1u + 165u);
  EXPECT_EQ(huge.substr(0, 4), "1000");
  // The plus flag adds a sign to the longest case: 1 + 309 + 1 + 165 makes 476 bytes. The minus
  // flag has nothing to pad without a width.
  std::string largest = ours("%-+.165f", std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 1u + 309u + 1u + 165u);
  EXPECT_EQ(largest.substr(0, 6), "+17976");
}

TEST_F(FormatTest, FormatText) {
  // An unknown conversion is written back as text, while a format that ends after a width, flag or
  // length drops the unfinished part. The expected UTF-8 text is split into two literals because a
  // hex escape would otherwise swallow the digit 1.
  check_all({
      {"unknown conversion", ours("%y"), "%y"},
      {"unknown conversion padded", ours("[%5y]"), "[   %y]"},
      {"percent at the end", ours("100%"), "100%"},
      {"percent", ours("%%"), "%"},
      {"padded percent", ours("[%3%]"), "[  %]"},
      {"a format ending inside a conversion", ours("abc%5"), "abc"},
      {"ending after a flag", ours("ab%-"), "ab"},
      {"ending after a length", ours("ab%ll"), "ab"},
      {"UTF-8 literals", ours("\xC3\xA9%d\xE2\x82\xAC", 1),
       "\xC3\xA9"
       "1\xE2\x82\xAC"},
      {"an invalid sequence ends the format", ours("ab\x80%d", 1), "ab"},
      {"separator and text", ours("%c%s", 0x1F, "item"),
       "\x1F"
       "item"},
  });
}

// ---- The wrappers ----

TEST_F(FormatTest, AppendFormatAddsToTheBuffer) {
  EXPECT_EQ(pmcore_strbuf_append_format(nullptr, "%d", 1), PMCORE_STRING_ERR_ARGUMENT);
  ASSERT_EQ(pmcore_strbuf_append(buffer_, "x=", nullptr), 0u);
  EXPECT_EQ(pmcore_strbuf_append_format(buffer_, nullptr), 0u);
  EXPECT_EQ(pmcore_strbuf_append_format(buffer_, "%d, %s", 7, "seven"), 0u);
  EXPECT_STREQ(buffer_->data, "x=7, seven");
}

TEST_F(FormatTest, AppendFormatWithoutMemoryKeepsTheOldText) {
  ASSERT_EQ(pmcore_strbuf_append(buffer_, "kept", nullptr), 0u);
  // Fifty bytes more than the current capacity cannot fit, so the append has to ask for memory.
  std::string long_text(buffer_->capacity + 50, 'z');
  memory().fail_after(0);
  EXPECT_EQ(pmcore_strbuf_append_format(buffer_, "%s", long_text.c_str()),
            PMCORE_STRING_ERR_MEMORY);
  EXPECT_STREQ(buffer_->data, "kept");
  // The engine itself drops the pieces that do not fit, keeps the rest and answers 0.
  EXPECT_EQ(ours("ab%sCD", long_text.c_str()), "abCD");
  // Allocation is allowed again before the tear-down, which deletes the buffer ahead of the base
  // class lifting the limit.
  memory().fail_after(-1);
}

// Joins text and size into one string so that a table case can check both: "12-ab" has 5
// characters and the reported size 6 counts the terminator, giving "12-ab/6".
std::string mprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int32_t size = pmcore_string_format_alloc(&text, format, args);
  va_end(args);
  std::string copy = text != nullptr ? std::string(text) : std::string("<none>");
  copy += "/" + std::to_string(size);
  pmcore::mem_free(text);
  return copy;
}

TEST_F(FormatTest, FormatAllocAnswersTheSize) {
  // 1000 letters and the two angle brackets make 1002 characters, 1003 with the terminator. An
  // empty text reports 0, not 1.
  std::string long_text(1000, 'L');
  check_all({
      {"a short text", mprintf("%d-%s", 12, "ab"), "12-ab/6"},
      {"an empty text", mprintf("%s", ""), "/0"},
      {"a text beyond the fixed area", mprintf("<%s>", long_text.c_str()),
       "<" + long_text + ">/1003"},
  });
  char* text = pmcore_string_mprintf("%s and %w", "this", " that one");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "this and that");
  pmcore::mem_free(text);
  EXPECT_EQ(pmcore_string_mprintf(nullptr), nullptr);
  text = pmcore_string_mprintf("");
  ASSERT_NE(text, nullptr) << "an empty text is a text, not a failure";
  EXPECT_STREQ(text, "");
  pmcore::mem_free(text);
}

// Failing at the first allocation, then at the second, and so on until one succeeds: every
// failure answers -1 (or none) and leaves nothing allocated.
TEST_F(FormatTest, FormatAllocWithoutMemory) {
  std::string long_text(1000, 'L');
  struct Case {
    const char* name;
    const char* argument;
    std::string expected;
  };
  const Case cases[] = {{"fits the fixed area", "short", "<short>"},
                        {"outgrows the fixed area", long_text.c_str(), "<" + long_text + ">"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager and the fixture's buffer hold blocks of their own, so the count is compared with
    // this starting value and not with zero.
    int64_t live = memory().live();
    // Raising the budget by one per round moves the failure to the next allocation. The first
    // success ends the rounds.
    for (int64_t budget = 0; budget < 100; ++budget) {
      memory().fail_after(budget);
      char* printed = pmcore_string_mprintf("<%s>", c.argument);
      memory().fail_after(-1);
      if (printed == nullptr) {
        EXPECT_EQ(memory().live(), live) << "a failure left a block behind";
        continue;
      }
      EXPECT_EQ(std::string(printed), c.expected);
      pmcore::mem_free(printed);
      break;
    }
    EXPECT_EQ(memory().live(), live);
  }
}

}  // namespace
