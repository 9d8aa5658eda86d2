// The core library's printf-style formatter and its wrappers. Numbers are built in a fixed local
// area and written, with their padding, straight into the caller's string buffer, so formatting
// allocates nothing beyond the buffer's own growth.
#include "core/pmcore_format.h"

#include <cmath>
#include <cstring>

#include "core/pmcore_memory.h"

namespace {

// Selects the formatting routine in run(). It also decides whether width and precision are capped
// there: kText and kWord are exempt, the other kinds are not.
enum class Kind { kInteger, kText, kWord, kCharacter, kFixed, kExponential, kGeneral, kPercent };

// One row of the conversion table. The row fixes how the argument is read and written, so a new
// integer letter needs only a row, while a new Kind also needs a case in run().
struct Conversion {
  char letter;
  Kind kind;
  bool is_signed;
  uint32_t base;
  bool upper;          // digits and exponent letter
  const char* prefix;  // with "#", or nullptr
  bool pointer;        // reads a pointer-sized argument whatever the length
};

// In lookup order.
constexpr Conversion kConversions[] = {
    {'d', Kind::kInteger, true, 10, false, nullptr, false},
    {'s', Kind::kText, false, 0, false, nullptr, false},
    {'w', Kind::kWord, false, 0, false, nullptr, false},
    {'g', Kind::kGeneral, false, 0, false, nullptr, false},
    {'c', Kind::kCharacter, false, 0, false, nullptr, false},
    {'o', Kind::kInteger, false, 8, false, "0", false},
    {'u', Kind::kInteger, false, 10, false, nullptr, false},
    {'x', Kind::kInteger, false, 16, false, "0x", false},
    {'X', Kind::kInteger, false, 16, true, "0X", false},
    {'h', Kind::kInteger, true, 10, false, nullptr, false},
    {'b', Kind::kInteger, false, 2, false, nullptr, false},
    {'f', Kind::kFixed, false, 0, false, nullptr, false},
    {'e', Kind::kExponential, false, 0, false, nullptr, false},
    {'E', Kind::kExponential, false, 0, true, nullptr, false},
    {'G', Kind::kGeneral, false, 0, true, nullptr, false},
    {'i', Kind::kInteger, true, 10, false, nullptr, false},
    {'%', Kind::kPercent, false, 0, false, nullptr, false},
    {'p', Kind::kInteger, false, 16, true, "0x", true},
};

// Upper-case digits come first and lower-case ones start at offset 16; format_integer picks the
// half by the conversion's `upper`.
constexpr char kDigits[] = "0123456789ABCDEF0123456789abcdef";
constexpr char kSpaces[] = "                             ";  // 29
constexpr uint32_t kSpaceRun = sizeof(kSpaces) - 1;
// These caps keep what is built in the kAreaSize area within bounds. run() applies the width and
// precision caps, and format_floating lowers its precision further to kMaxFloatPrecision.
constexpr uint32_t kMaxWidth = 340;
constexpr uint32_t kMaxPrecision = 310;
constexpr int32_t kMaxFloatPrecision = 165;
// The longest number: a sign, 309 integer digits of the largest double, the point, 165 decimals
// and an exponent, or a zero-padded width; the area holds any of them with room to spare.
constexpr uint32_t kAreaSize = 512;

// A single "l" has no value of its own: read_directive consumes it and leaves kLengthNone, so the
// argument is read as an int.
enum Length { kLengthNone, kLengthLongLong, kLengthShort, kLengthChar };

// What one "%" directive asked for. run() makes a fresh one per directive, so no flag carries over
// to the next.
struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  bool alternate2 = false;  // "!"
  uint32_t width = 0;
  // Set by "*". format_text and format_word then also use the width as a length limit when no
  // precision is given.
  bool width_from_argument = false;
  // -1 means not given, which differs from 0: "%.0f" prints no decimals, while "%f" falls back to
  // 6.
  int32_t precision = -1;
  Length length = kLengthNone;
  const Conversion* conversion = nullptr;
};

// Output into the caller's buffer; a piece the buffer cannot take is dropped and remembered.
struct Output {
  pmcore_strbuf_t buffer;
  bool dropped = false;

  // A failed append does not stop the formatting: later pieces are still tried, and run() reports
  // the loss at the end through `dropped`.
  void write(const char* bytes, uint32_t count) {
    if (count == 0) return;
    if (pmcore_strbuf_append_bytes(buffer, bytes, count, nullptr) != 0) dropped = true;
  }
  void spaces(uint32_t count) {
    while (count > 0) {
      uint32_t piece = count < kSpaceRun ? count : kSpaceRun;
      write(kSpaces, piece);
      count -= piece;
    }
  }
  // A converted text with its padding to the width.
  void padded(const Directive& directive, const char* text, uint32_t length) {
    // Width and length both count bytes, so a text with multi-byte UTF-8 characters gets fewer
    // spaces than its visible width suggests.
    uint32_t pad = directive.width > length ? directive.width - length : 0;
    if (!directive.left) spaces(pad);
    write(text, length);
    if (directive.left) spaces(pad);
  }
};

// `letter` is a whole code point, so a character outside ASCII matches no row and comes back as
// nullptr, which run() writes out as an unknown conversion.
const Conversion* find_conversion(uint32_t letter) {
  for (const Conversion& conversion : kConversions) {
    if (static_cast<unsigned char>(conversion.letter) == letter) return &conversion;
  }
  return nullptr;
}

// The minus wins over both flags and "+" wins over the space; 0 means that no sign character is
// written.
char sign_for(const Directive& directive, bool negative) {
  if (negative) return '-';
  if (directive.plus) return '+';
  if (directive.space) return ' ';
  return 0;
}

// ---- Integers ----

void format_integer(Output& out, const Directive& directive, va_list* args) {
  const Conversion& conversion = *directive.conversion;
  uint64_t magnitude;
  bool negative = false;
  if (conversion.pointer) {
    // Always takes a pointer from the list, so a length modifier cannot make the read use the
    // wrong size.
    magnitude = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
  } else if (conversion.is_signed) {
    int64_t value =
        directive.length == kLengthLongLong ? va_arg(*args, long long) : va_arg(*args, int);
    negative = value < 0;
    // Negating in unsigned arithmetic also covers the smallest 64-bit value, whose magnitude 2^63
    // has no positive signed counterpart.
    magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  } else {
    magnitude = directive.length == kLengthLongLong ? va_arg(*args, unsigned long long)
                                                    : va_arg(*args, unsigned int);
  }
  char sign = conversion.is_signed ? sign_for(directive, negative) : 0;
  // The masks cut the magnitude, after the sign has been taken from the full value: 70000 under
  // "%hd" leaves 4464.
  if (directive.length == kLengthShort) magnitude &= 0xFFFFu;
  if (directive.length == kLengthChar) magnitude &= 0xFFu;
  // Zero gets no prefix: "%#x" writes 0 as "0" but 255 as "0xff".
  bool alternate = directive.alternate && magnitude != 0;
  int64_t precision = directive.precision;
  // Zero padding becomes a minimum digit count, with one place kept for the sign: "%05d" of -42
  // asks for 4 digits and gives "-0042". The prefix is not counted, so "%#06x" of 255 gives
  // "0x0000ff". A larger explicit precision wins.
  if (directive.zero) {
    int64_t minimum = static_cast<int64_t>(directive.width) - (sign != 0 ? 1 : 0);
    if (precision < minimum) precision = minimum;
  }
  // Built from the last digit backwards.
  char area[kAreaSize];
  char* end = area + sizeof(area);
  char* p = end;
  const char* digits = conversion.upper ? kDigits : kDigits + 16;
  // The body runs at least once, so zero still produces the digit "0".
  do {
    *--p = digits[magnitude % conversion.base];
    magnitude /= conversion.base;
  } while (magnitude != 0);
  while (end - p < precision) *--p = '0';
  if (sign != 0) *--p = sign;
  // Sign and prefix never meet: the table gives a prefix only to unsigned conversions.
  if (alternate && conversion.prefix != nullptr) {
    size_t length = std::strlen(conversion.prefix);
    p -= length;
    std::memcpy(p, conversion.prefix, length);
  }
  out.padded(directive, p, static_cast<uint32_t>(end - p));
}

// ---- Characters and texts ----

void format_character(Output& out, const Directive& directive, va_list* args) {
  uint32_t code_point = va_arg(*args, unsigned int);
  char encoded[8];
  uint32_t length = 0;
  // A value no UTF-8 form can carry writes nothing.
  if (pmcore_string_utf8_encode(code_point, encoded, sizeof(encoded), &length) != 0) length = 0;
  // For a character the precision is a repeat count: "%.3c" writes it three times and "%.0c"
  // writes only the padding. run() has capped the count at kMaxPrecision, which keeps the product
  // below small.
  uint32_t repeat = directive.precision < 0 ? 1 : static_cast<uint32_t>(directive.precision);
  uint32_t total = length * repeat;
  uint32_t pad = directive.width > total ? directive.width - total : 0;
  if (!directive.left) out.spaces(pad);
  for (uint32_t i = 0; i < repeat; ++i) out.write(encoded, length);
  if (directive.left) out.spaces(pad);
}

// The limit is tested before the byte is read, so a text cut by a precision needs no terminating
// NUL within that many bytes.
uint32_t bounded_length(const char* text, uint64_t limit) {
  uint64_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return static_cast<uint32_t>(length);
}

void format_text(Output& out, const Directive& directive, va_list* args) {
  const char* text = va_arg(*args, const char*);
  if (text == nullptr) text = "(null)";
  // Precision takes priority over a width given by argument. "%*s" with 3 and "abcdef" writes
  // "abc", and with 0 it writes nothing; a width written in the format, as in "%3s", only pads.
  uint64_t limit = UINT64_MAX;
  if (directive.precision >= 0) {
    limit = static_cast<uint64_t>(directive.precision);
  } else if (directive.width_from_argument) {
    // Deliberate: a width given by argument both pads and cuts the text.
    limit = directive.width;
  }
  out.padded(directive, text, bounded_length(text, limit));
}

void format_word(Output& out, const Directive& directive, va_list* args) {
  const char* text = va_arg(*args, const char*);
  if (text == nullptr) text = "(null)";
  // Read as unsigned so that UTF-8 bytes from 0x80 up count as part of the word instead of
  // comparing as negative.
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p >= 1 && *p <= 32) ++p;
  // A precision or no limit ends the word at the first byte of 32 or below, so "  foo bar" gives
  // "foo". A width given by argument stops only at the NUL or the width: with 5, "foo bar" gives
  // "foo b".
  uint64_t length = 0;
  if (directive.precision >= 0) {
    while (length < static_cast<uint64_t>(directive.precision) && p[length] > 32) ++length;
  } else if (directive.width_from_argument) {
    while (length < directive.width && p[length] != 0) ++length;
  } else {
    while (p[length] > 32) ++length;
  }
  out.padded(directive, reinterpret_cast<const char*>(p), static_cast<uint32_t>(length));
}

// ---- Floating point ----

void format_floating(Output& out, const Directive& directive, va_list* args) {
  const Kind kind = directive.conversion->kind;
  double value = va_arg(*args, double);
  int32_t precision = directive.precision < 0 ? 6 : directive.precision;
  if (precision > kMaxFloatPrecision) precision = kMaxFloatPrecision;

  // Negative zero is not below zero, so it prints without a minus.
  bool negative = value < 0;
  if (negative) value = -value;
  char sign = sign_for(directive, negative);
  // In the general form the precision counts significant digits; one of them stands before the
  // point, so the rest of the routine works with one less.
  if (kind == Kind::kGeneral && precision > 0) --precision;

  // Half a unit of the last printed place: 0.005 for precision 2. The fixed form counts places
  // from the decimal point and adds it before scaling; the other forms count from the leading
  // digit and add it after scaling.
  double rounder = 0.5;
  for (int32_t i = 0; i < precision; ++i) rounder *= 0.1;
  if (kind == Kind::kFixed) value += rounder;

  // Must come before the scaling: comparisons with NaN are false, so it would skip the `value > 0`
  // block and print as a number.
  if (std::isnan(value)) {
    out.padded(directive, "NaN", 3);
    return;
  }
  int32_t exponent = 0;
  // Scales the value into 1 to 10 and keeps the power of ten in `exponent`: 1234.5 becomes 1.2345
  // with exponent 3. The large steps come first to keep the multiplications few. Zero is skipped,
  // since multiplying it would never reach 1.
  if (value > 0) {
    while (value >= 1e32 && exponent <= 350) {
      value *= 1e-32;
      exponent += 32;
    }
    while (value >= 1e8 && exponent <= 350) {
      value *= 1e-8;
      exponent += 8;
    }
    while (value >= 10 && exponent <= 350) {
      value *= 0.1;
      exponent += 1;
    }
    while (value < 1e-8) {
      value *= 1e8;
      exponent -= 8;
    }
    while (value < 1) {
      value *= 10;
      exponent -= 1;
    }
    // A finite double has an exponent of at most 308, so only infinity, which no scaling makes
    // smaller, runs past 350. A sign from the space flag is not written here.
    if (exponent > 350) {
      if (sign == '-') {
        out.padded(directive, "-Inf", 4);
      } else if (sign == '+') {
        out.padded(directive, "+Inf", 4);
      } else {
        out.padded(directive, "Inf", 3);
      }
      return;
    }
  }
  if (kind != Kind::kFixed) {
    value += rounder;
    // Rounding can carry into a new leading digit: 9.9999996 with precision 6 becomes 10.0000001,
    // which is brought back to 1.0 with the exponent raised by one.
    if (value >= 10) {
      value *= 0.1;
      exponent += 1;
    }
  }
  bool exponential = kind == Kind::kExponential;
  bool strip_zeros = false;
  if (kind == Kind::kGeneral) {
    strip_zeros = !directive.alternate;
    // `precision` now becomes the number of decimals. "%g" arrives with 5: 1234.5 has exponent 3
    // and keeps 2 decimals, "1234.50", later stripped to "1234.5"; 1234567 has exponent 6 and is
    // written as "1.23457e+06".
    if (exponent < -4 || exponent > precision) {
      exponential = true;
    } else {
      precision -= exponent;
    }
  }

  char area[kAreaSize];
  uint32_t n = 0;
  if (sign != 0) area[n++] = sign;
  uint32_t significant = 0;
  // One digit of the value; past the 16th significant digit the double holds only noise.
  auto next_digit = [&]() {
    if (significant >= 16) return '0';
    int digit = static_cast<int>(value);
    // Scaling and subtracting in floating point can leave the value slightly outside its range;
    // the clamps keep the result a decimal digit.
    if (digit > 9) digit = 9;
    if (digit < 0) digit = 0;
    value = (value - digit) * 10.0;
    ++significant;
    return static_cast<char>('0' + digit);
  };

  if (exponential) {
    area[n++] = next_digit();
  } else if (exponent < 0) {
    // The leading "0" is written without taking a digit from `value`, whose first significant
    // digit belongs further right.
    area[n++] = '0';
  } else {
    for (int32_t i = 0; i <= exponent; ++i) area[n++] = next_digit();
  }
  bool point = precision > 0 || directive.alternate || directive.alternate2;
  if (point) area[n++] = '.';
  // Example for 0.05 with "%.3f": exponent -2 puts one "0" after the point, which leaves 2 places
  // for the digits "5" and "0", giving "0.050".
  int32_t remaining = precision;
  if (!exponential && exponent < 0) {
    // Zeros up to the first significant digit, counted against the precision.
    for (int32_t i = -1; i > exponent && remaining > 0; --i, --remaining) area[n++] = '0';
  }
  for (; remaining > 0; --remaining) area[n++] = next_digit();

  // Only zeros after a point may go. "%.3g" of 100 has no point and must stay "100"; "%g" of 100
  // is built as "100.000", where the loop stops at the point. This has to precede the exponent,
  // whose own zeros must stay.
  if (strip_zeros && point) {
    while (area[n - 1] == '0') --n;
    if (area[n - 1] == '.') {
      // With "!" at least one decimal remains, so 100 becomes "100.0" instead of "100".
      if (directive.alternate2) {
        area[n++] = '0';
      } else {
        --n;
      }
    }
  }
  // At least two exponent digits are written, a third only when needed: "e+06", "e-12", "e+100".
  if (exponential) {
    area[n++] = directive.conversion->upper ? 'E' : 'e';
    area[n++] = exponent < 0 ? '-' : '+';
    uint32_t magnitude = static_cast<uint32_t>(exponent < 0 ? -exponent : exponent);
    if (magnitude >= 100) area[n++] = static_cast<char>('0' + magnitude / 100);
    area[n++] = static_cast<char>('0' + magnitude / 10 % 10);
    area[n++] = static_cast<char>('0' + magnitude % 10);
  }
  // Zeros go between the sign and the digits: "-1.50" at width 8 becomes "-0001.50". The width cap
  // in run() keeps the shifted text inside the area, and "-" turns this filling off.
  if (directive.zero && !directive.left && n < directive.width) {
    uint32_t insert = directive.width - n;
    uint32_t at = sign != 0 ? 1 : 0;
    std::memmove(area + at + insert, area + at, n - at);
    std::memset(area + at, '0', insert);
    n += insert;
  }
  out.padded(directive, area, n);
}

// ---- The engine ----

// Reads the conversion after a "%" at *cursor; false when the format ends inside it.
bool read_directive(const char** cursor, Directive* directive, va_list* args) {
  // Parts are taken in a fixed order: flags, width, precision, length. Flags may come in any order
  // and repeat; a leading "0" is therefore always a flag and not part of the width.
  const char* p = *cursor;
  for (;; ++p) {
    char c = *p;
    if (c == '-') {
      directive->left = true;
    } else if (c == '+') {
      directive->plus = true;
    } else if (c == ' ') {
      directive->space = true;
    } else if (c == '#') {
      directive->alternate = true;
    } else if (c == '0') {
      directive->zero = true;
    } else if (c == '!') {
      directive->alternate2 = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    int value = va_arg(*args, int);
    // A negative width argument means left alignment by its magnitude. Negating as unsigned also
    // handles the smallest int.
    if (value < 0) {
      directive->left = true;
      directive->width = 0u - static_cast<uint32_t>(value);
    } else {
      directive->width = static_cast<uint32_t>(value);
    }
    directive->width_from_argument = true;
    ++p;
  } else {
    uint64_t width = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      // Accumulation stops once the number exceeds 32 bits, so a long run of digits cannot wrap,
      // yet the digits are still consumed. The precision below is read in the same way.
      if (width <= UINT32_MAX) width = width * 10 + static_cast<uint64_t>(*p - '0');
    }
    directive->width = width > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(width);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      int value = va_arg(*args, int);
      // Deliberate: a negative precision counts by its magnitude, it does not vanish.
      int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
      directive->precision = magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
      ++p;
    } else {
      // A "." without digits leaves 0, so "%.f" behaves as "%.0f".
      int64_t precision = 0;
      for (; *p >= '0' && *p <= '9'; ++p) {
        if (precision <= INT32_MAX) precision = precision * 10 + (*p - '0');
      }
      directive->precision = precision > INT32_MAX ? INT32_MAX : static_cast<int32_t>(precision);
    }
  }
  if (*p == 'l') {
    ++p;
    if (*p == 'l') {
      directive->length = kLengthLongLong;
      ++p;
    }
  } else if (*p == 'h') {
    ++p;
    directive->length = kLengthShort;
    if (*p == 'h') {
      directive->length = kLengthChar;
      ++p;
    }
  }
  *cursor = p;
  // The cursor has moved even when this is false; run() relies on that to drop the incomplete
  // directive.
  return *p != '\0';
}

bool run(pmcore_strbuf_t buffer, const char* format, va_list args) {
  Output out{buffer};
  va_list ap;
  // Works on a copy and hands its address to the format routines, so that each argument they read
  // advances the one shared list.
  va_copy(ap, args);
  const char* p = format;
  const char* literal = p;  // start of the literal run not yet written
  while (*p != '\0') {
    if (*p != '%') {
      const char* next = p;
      uint32_t length = 0;
      // Literal text is stepped over by whole characters and written in one piece at the next "%"
      // or at the end. What precedes an invalid sequence is still written, by the last write
      // below.
      pmcore_string_next_char(&next, &length);
      if (length == 0) break;  // an invalid sequence ends the format
      p = next;
      continue;
    }
    out.write(literal, static_cast<uint32_t>(p - literal));
    ++p;
    // A lone "%" at the very end stands for itself; moving `literal` keeps the final write from
    // repeating it.
    if (*p == '\0') {
      out.write("%", 1);
      literal = p;
      break;
    }
    Directive directive;
    if (!read_directive(&p, &directive, &ap)) {
      literal = p;  // the format ends inside the conversion: the incomplete one is not written
      break;
    }
    const char* letter_start = p;
    uint32_t letter_length = 0;
    uint32_t letter = pmcore_string_next_char(&p, &letter_length);
    if (letter_length == 0) {
      literal = p;
      break;
    }
    directive.conversion = find_conversion(letter);
    // Texts and words are written straight from the argument, so they keep their full width and
    // precision. The other kinds are cut to the caps, most of them because they are built in a
    // fixed local area.
    bool cut = directive.conversion == nullptr || (directive.conversion->kind != Kind::kText &&
                                                   directive.conversion->kind != Kind::kWord);
    if (cut) {
      if (directive.width > kMaxWidth) directive.width = kMaxWidth;
      if (directive.precision > static_cast<int32_t>(kMaxPrecision)) {
        directive.precision = static_cast<int32_t>(kMaxPrecision);
      }
    }
    if (directive.conversion == nullptr) {
      // An unknown conversion is echoed as "%" and its character, without the flags and numbers
      // but padded to the width: "%5y" gives three spaces and "%y". It reads no argument for
      // itself, though a "*" before it already has.
      char unknown[8] = {'%'};
      std::memcpy(unknown + 1, letter_start, letter_length);
      out.padded(directive, unknown, letter_length + 1);
    } else {
      switch (directive.conversion->kind) {
        case Kind::kInteger:
          format_integer(out, directive, &ap);
          break;
        case Kind::kText:
          format_text(out, directive, &ap);
          break;
        case Kind::kWord:
          format_word(out, directive, &ap);
          break;
        case Kind::kCharacter:
          format_character(out, directive, &ap);
          break;
        case Kind::kFixed:
        case Kind::kExponential:
        case Kind::kGeneral:
          format_floating(out, directive, &ap);
          break;
        case Kind::kPercent:
          out.padded(directive, "%", 1);
          break;
      }
    }
    literal = p;
  }
  out.write(literal, static_cast<uint32_t>(p - literal));
  va_end(ap);
  return !out.dropped;
}

// Formats into buffer; when output was dropped, the buffer goes back to its old text.
pmlib_error_t format_whole(pmcore_strbuf_t buffer, const char* format, va_list args) {
  // Appending leaves the earlier text in place, so putting back the length and the NUL is enough
  // to undo a partial result. Memory the buffer gained stays with it.
  uint32_t old_length = buffer->length;
  if (run(buffer, format, args)) return 0;
  buffer->length = old_length;
  if (buffer->data != nullptr) buffer->data[old_length] = '\0';
  return PMCORE_STRING_ERR_MEMORY;
}

constexpr uint32_t kFixedArea = 300;

}  // namespace

// Answers 0 in every case. If the buffer could not take a piece, whatever was written stays,
// unlike in pmcore_strbuf_append_format, which restores the old text and reports the failure.
pmlib_error_t pmcore_format(pmcore_strbuf_t buffer, const char* format, va_list args) {
  if (buffer == nullptr || format == nullptr) return 0;
  run(buffer, format, args);
  return 0;
}

pmlib_error_t pmcore_strbuf_append_format(pmcore_strbuf_t buffer, const char* format, ...) {
  if (buffer == nullptr) return PMCORE_STRING_ERR_ARGUMENT;
  // A missing format appends nothing and counts as success, while a missing buffer is an error.
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  pmlib_error_t code = format_whole(buffer, format, args);
  va_end(args);
  return code;
}

// Answers -1 on failure and sets *out only once the text has been detached, so a failing call
// leaves the caller's pointer as it was.
int32_t pmcore_string_format_alloc(char** out, const char* format, va_list args) {
  if (out == nullptr || format == nullptr) return -1;
  alignas(pmcore_strbuf_s) char area[kFixedArea];
  pmcore_strbuf_t buffer = nullptr;
  if (pmcore_strbuf_create(&buffer, area, sizeof(area)) != 0) return -1;
  int32_t answer = -1;
  if (format_whole(buffer, format, args) == 0) {
    char* text = nullptr;
    uint32_t size = 0;
    if (pmcore_strbuf_detach(buffer, &text, &size) == 0) {
      *out = text;
      // The size is held at INT32_MAX so that a huge one cannot turn negative and be taken for a
      // failure.
      answer = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    }
  }
  // The buffer is deleted on success as well, after the detached text has been handed to the
  // caller.
  pmcore_strbuf_delete(buffer);
  return answer;
}

char* pmcore_string_mprintf(const char* format, ...) {
  if (format == nullptr) return nullptr;
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int32_t size = pmcore_string_format_alloc(&text, format, args);
  va_end(args);
  // Decides by the size, not the text: a negative one is the only sign of failure, and the caller
  // then gets nullptr.
  return size < 0 ? nullptr : text;
}
