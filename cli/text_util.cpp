// The tool's text helpers.
#include "text_util.h"

namespace pmcli {
namespace {

// Byte-wise text helpers that do not depend on the locale. The UTF-8 ones advance by
// sequence_length, which answers at least 1 and never reaches past the end, so their loops finish
// even on broken text. It checks only the lead byte and the continuation bits;
// first_byte_outside_utf8_bmp adds the tests for overlong forms and surrogates, which utf8_width
// and utf8_fit count as one character.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Length of the UTF-8 sequence that starts at text[i]: 1 for a byte that starts none.
size_t sequence_length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 1;
  // A sequence cut off by the end of the text counts byte by byte: a final E2 80 has width 2.
  if (i + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

std::string trim(std::string_view text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && is_blank(text[start])) ++start;
  while (end > start && is_blank(text[end - 1])) --end;
  return std::string(text.substr(start, end - start));
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool parse_decimal(std::string_view text, uint32_t* out) {
  // Ten digits cannot overflow the 64-bit sum, so the range test can wait until after the loop;
  // 4294967296 fails there. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

size_t utf8_width(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size(); i += sequence_length(text, i)) ++width;
  return width;
}

size_t first_byte_outside_utf8_bmp(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const size_t length = sequence_length(text, i);
    if (length != 2 && length != 3) return i;
    // Keeps the lead byte's payload bits; E2 80 A6 goes 0x2, 0x80, 0x2026.
    uint32_t code = length == 2 ? lead & 0x1Fu : lead & 0x0Fu;
    for (size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    // Overlong forms and surrogates are no characters.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

std::string utf8_fit(std::string_view text, size_t width) {
  if (utf8_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  std::string fitted;
  size_t i = 0;
  // Stops one character short to leave room for the ellipsis: "abcdef" at width 4 keeps "abc".
  for (size_t count = 0; count + 1 < width && i < text.size(); ++count) {
    size_t length = sequence_length(text, i);
    fitted.append(text.substr(i, length));
    i += length;
  }
  fitted.append("\xE2\x80\xA6");  // U+2026 HORIZONTAL ELLIPSIS
  return fitted;
}

}  // namespace pmcli
