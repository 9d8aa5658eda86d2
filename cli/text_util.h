// Small text helpers of the tool: trimming, ASCII case, decimal numbers and the width of UTF-8
// text in a terminal column.
#ifndef PMLIB_CLI_TEXT_UTIL_H_
#define PMLIB_CLI_TEXT_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pmcli {

// The text without leading and trailing blanks (spaces, tabs, line breaks).
std::string trim(std::string_view text);

std::string lower_ascii(std::string_view text);

// A whole decimal number of digits only, fitting 32 bits; false for anything else.
bool parse_decimal(std::string_view text, uint32_t* out);

// The number of characters (code points) of a UTF-8 text; a byte that starts no valid sequence
// counts as one character.
size_t utf8_width(std::string_view text);

// The position of the first byte of the text that does not begin a well-formed UTF-8 character
// of one to three bytes (U+0000 to U+FFFF, surrogates excluded), or npos when every byte does.
size_t first_byte_outside_utf8_bmp(std::string_view text);

// The text cut to at most `width` characters, the last one then an ellipsis; never splits a
// character.
std::string utf8_fit(std::string_view text, size_t width);

}  // namespace pmcli

#endif  // PMLIB_CLI_TEXT_UTIL_H_
