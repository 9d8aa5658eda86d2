// Reading real-world values of tracks.
#include "track_values.h"

#include <taglib/id3v1genres.h>

#include <algorithm>
#include <cmath>

#include "text_util.h"

namespace pmcli {
namespace {

// Turns loosely written tag text into the numbers, names and lists that a LibraryTrack holds. Text
// that does not fit gives nullopt, 0 or an empty result, except in the genre readers, which hand
// unknown text back trimmed. No state is kept between calls. genre_names cuts values into pieces
// for id3_genre_name, genre_key builds on with_and_spelt, and set_track_artists falls back on
// featured_contributors when the tags name fewer than two members.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_alnum_ascii(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Lower-case ASCII text with "&", "'n'", "’n’" and "n'" written as " and ".
std::string with_and_spelt(std::string_view name) {
  std::string text = lower_ascii(name);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // compare() stops at the end of the text, so a piece longer than what is left is no match and
    // needs no bounds check.
    auto at = [&](std::string_view piece) { return text.compare(i, piece.size(), piece) == 0; };
    // "n'" only as a word of its own ("rock n' roll"), never inside a word ("kin'").
    const bool word_start = i == 0 || !is_alnum_ascii(text[i - 1]);
    if (text[i] == '&') {
      // The blanks keep the words apart here and are dropped again by genre_key: "r&b" becomes "r
      // and b", then "randb".
      out += " and ";
      i += 1;
    } else if (at("'n'")) {
      out += " and ";
      i += 3;
    } else if (at("\xE2\x80\x99n\xE2\x80\x99")) {  // ’n’
      out += " and ";
      // Three bytes for each ’ and one for the n.
      i += 7;
    } else if (word_start && at("n'") && (i + 2 == text.size() || !is_alnum_ascii(text[i + 2]))) {
      out += " and ";
      i += 2;
    } else {
      out.push_back(text[i]);
      i += 1;
    }
  }
  return out;
}

}  // namespace

// Only the first four digits and the character after them are looked at, so the month and day are
// not checked. "20190501" is refused because its fifth character is a digit, not a separator.
std::optional<uint32_t> year_of(std::string_view text) {
  std::string date = trim(text);
  if (date.size() < 4) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    if (!is_digit(date[i])) return std::nullopt;
  }
  if (date.size() > 4) {
    const char next = date[4];
    if (next != '-' && next != '/' && next != '.' && next != 'T' && next != ' ') {
      return std::nullopt;
    }
  }
  const auto year = static_cast<uint32_t>((date[0] - '0') * 1000 + (date[1] - '0') * 100 +
                                          (date[2] - '0') * 10 + (date[3] - '0'));
  if (year == 0) return std::nullopt;
  return year;
}

std::optional<uint32_t> tempo_of(std::string_view text) {
  std::string number = trim(text);
  size_t i = 0;
  uint64_t whole = 0;
  // The bound stops the loop once six significant digits are read, so whole cannot overflow. A
  // seventh digit is left over and fails the end-of-text test below.
  while (i < number.size() && is_digit(number[i]) && whole < 100000) {
    whole = whole * 10 + static_cast<uint64_t>(number[i] - '0');
    ++i;
  }
  if (i == 0) return std::nullopt;
  bool round_up = false;
  if (i < number.size() && (number[i] == '.' || number[i] == ',')) {
    ++i;
    const size_t first_decimal = i;
    while (i < number.size() && is_digit(number[i])) ++i;
    // The first decimal alone settles the rounding: "95,5" gives 96, "95.49" gives 95, and "95."
    // with no decimals stays 95.
    round_up = i > first_decimal && number[first_decimal] >= '5';
  }
  if (i != number.size()) return std::nullopt;
  const uint64_t tempo = whole + (round_up ? 1 : 0);
  if (tempo == 0 || tempo > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(tempo);
}

std::optional<uint32_t> duration_of(std::string_view text) {
  std::string length = lower_ascii(trim(text));
  if (length.empty()) return std::nullopt;
  uint64_t seconds = 0;
  if (length.find(':') != std::string::npos) {
    // "m:ss" or "h:mm:ss"; every field but the first has two digits.
    std::vector<uint64_t> fields;
    size_t start = 0;
    for (;;) {
      const size_t end = length.find(':', start);
      const std::string field =
          length.substr(start, end == std::string::npos ? length.npos : end - start);
      uint32_t value = 0;
      // The first field may exceed 59, so "90:00" is accepted, while "1:5" and "1:75" are refused.
      if (!parse_decimal(field, &value) || (!fields.empty() && (field.size() != 2 || value > 59))) {
        return std::nullopt;
      }
      fields.push_back(value);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (fields.size() > 3) return std::nullopt;
    // Each step moves the earlier fields up one unit: "1:30:00" goes 1, 90, 5400, and "90:00" goes
    // 90, 5400.
    for (uint64_t field : fields) seconds = seconds * 60 + field;
  } else {
    // Numbers each followed by a unit h, m or s, in that order; a bare number is minutes.
    size_t i = 0;
    int last_unit = -1;
    while (i < length.size()) {
      uint64_t value = 0;
      const size_t start = i;
      // At most seven significant digits are taken; an eighth is then read as the unit and
      // refused. This keeps value * scale well within 64 bits.
      while (i < length.size() && is_digit(length[i]) && value < 1000000) {
        value = value * 10 + static_cast<uint64_t>(length[i] - '0');
        ++i;
      }
      if (i == start) return std::nullopt;
      int unit = 1;  // minutes
      uint64_t scale = 60;
      if (i < length.size()) {
        const char c = length[i++];
        if (c == 'h') {
          unit = 0;
          scale = 3600;
        } else if (c == 'm') {
          if (i < length.size() && length[i] == 'i') {  // "min"
            // The "m" is already consumed, so i stands on the "i", and only a full "in" may
            // follow.
            if (length.compare(i, 2, "in") != 0) return std::nullopt;
            i += 2;
          }
        } else if (c == 's') {
          unit = 2;
          scale = 1;
        } else {
          return std::nullopt;
        }
      } else if (last_unit >= 0) {
        return std::nullopt;  // "1h30" leaves the unit of 30 unsaid
      }
      // Units must strictly descend in size, which refuses both "5m1h" and a repeated "1h1h".
      // "1h30m" adds 3600 and 1800 to give 5400.
      if (unit <= last_unit) return std::nullopt;
      last_unit = unit;
      seconds += value * scale;
    }
  }
  // The sum is kept in 64 bits so that a length too big for the result, such as "9999999h", is
  // refused here and not wrapped.
  if (seconds == 0 || seconds > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(seconds);
}

std::string genre_key(std::string_view name) {
  std::string key;
  // The cast to unsigned char matters where char is signed: bytes from 0x80 up would be negative
  // and fail the comparison. A name made of marks alone gives an empty key.
  for (char c : with_and_spelt(name)) {
    // Letters beyond ASCII stay as their bytes; marks and blanks between words go.
    if (is_alnum_ascii(c) || static_cast<unsigned char>(c) >= 0x80) key.push_back(c);
  }
  return key;
}

std::string id3_genre_name(std::string_view text) {
  std::string name = trim(text);
  std::string number = name;
  if (!name.empty() && name.front() == '(') {
    const size_t close = name.find(')');
    // An unclosed "(" is no genre reference, so the text is kept whole.
    if (close == std::string::npos) return name;
    number = name.substr(1, close - 1);
    std::string rest = trim(std::string_view(name).substr(close + 1));
    // "(17)Rock": the text after the number is the name the tagger meant.
    if (!rest.empty()) return rest;
    if (number == "RX" || number == "CR") return {};
  }
  uint32_t index = 0;
  if (!parse_decimal(number, &index)) return name;
  // ID3v1 stores the genre in one byte. A larger number is kept as text, unlike one within range
  // that has no table entry, which gives an empty name.
  if (index > 255) return name;
  const TagLib::String genre = TagLib::ID3v1::genre(static_cast<int>(index));
  return genre.isEmpty() ? std::string() : genre.to8Bit(true);
}

std::vector<std::string> featured_contributors(std::string_view credit) {
  static const char* const kWords[] = {" featuring ", " feat. ", " feat ",       " ft. ",   " ft ",
                                       " (feat. ",    " (ft. ",  " (featuring ", " [feat. "};
  // Positions found in the lower-cased copy are used to cut the original, so lower-casing must not
  // change the length in bytes.
  const std::string lower = lower_ascii(credit);
  size_t at = std::string::npos;
  size_t word_length = 0;
  for (const char* word : kWords) {
    const size_t found = lower.find(word);
    // The earliest featuring word in the credit wins, whatever its place in kWords; npos is the
    // largest size_t, so the first hit is taken.
    if (found != std::string::npos && found < at) {
      at = found;
      word_length = std::string_view(word).size();
    }
  }
  if (at == std::string::npos || at == 0) return {};
  std::vector<std::string> names;
  std::string main = trim(credit.substr(0, at));
  if (main.empty()) return {};
  names.push_back(main);
  std::string rest(credit.substr(at + word_length));
  // Drops the bracket that closes "(feat. B)" along with trailing blanks, leaving "B".
  while (!rest.empty() && (rest.back() == ')' || rest.back() == ']' || rest.back() == ' ')) {
    rest.pop_back();
  }
  // The featured part lists names with ",", " & " and " and ".
  std::string separated;
  // Both joining words are turned into commas so that one split handles them all: "B, C & D"
  // becomes "B, C,D" and gives three names.
  const std::string lower_rest = lower_ascii(rest);
  for (size_t i = 0; i < rest.size();) {
    if (lower_rest.compare(i, 3, " & ") == 0) {
      separated.push_back(',');
      i += 3;
    } else if (lower_rest.compare(i, 5, " and ") == 0) {
      separated.push_back(',');
      i += 5;
    } else {
      separated.push_back(rest[i]);
      i += 1;
    }
  }
  size_t start = 0;
  for (;;) {
    const size_t end = separated.find(',', start);
    std::string name = trim(std::string_view(separated).substr(
        start, end == std::string::npos ? separated.npos : end - start));
    if (!name.empty()) names.push_back(std::move(name));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The result is either empty or holds the main credit and at least one featured name;
  // set_track_artists relies on this.
  if (names.size() < 2) return {};
  return names;
}

uint32_t leading_number(std::string_view text) {
  uint32_t number = 0;
  // Without a "/", find gives npos and substr keeps the whole text.
  return parse_decimal(trim(text.substr(0, text.find('/'))), &number) ? number : 0;
}

std::vector<std::string> genre_names(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    size_t start = 0;
    for (;;) {
      const size_t end = value.find_first_of(";,", start);
      std::string name = id3_genre_name(std::string_view(value).substr(
          start, end == std::string::npos ? value.npos : end - start));
      // Repeats are compared after numbers are resolved, so "17;Rock" gives Rock once. The match
      // is exact, including case, and first-seen order is kept.
      if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) {
        out.push_back(std::move(name));
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

// Neither field of the track is cleared first, so what it already holds stays unless replaced
// here.
void set_track_artists(const std::vector<std::string>& artists, std::vector<std::string> members,
                       const std::string& album_artist, LibraryTrack* track) {
  if (artists.size() == 1) {
    track->artist = artists.front();
    // Two or more tagged members take precedence over names read from the credit. With fewer, "A
    // feat. B" stays as the artist while A and B become the contributors.
    if (members.size() < 2) members = featured_contributors(track->artist);
  } else if (artists.size() > 1) {
    // Several artist values and no one credit: a collaboration credited to them all.
    if (members.size() < 2) members = artists;
  }
  // A lone member is not stored, since a list of contributors means a collaboration.
  if (members.size() > 1) track->artists = std::move(members);
  if (track->artist.empty() && track->artists.empty()) track->artist = album_artist;
}

}  // namespace pmcli
