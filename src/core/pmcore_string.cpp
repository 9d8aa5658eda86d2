// Texts of the core library: tests, comparisons, the UTF-8 layer, the string buffer, number
// conversions and the similarity measure, and the string package's start-up.
#include "core/pmcore_string.h"

#include <algorithm>
#include <cstring>

#include "core/pmcore_memory.h"
#include "core/pmcore_thread.h"

namespace {

// Decodes one character of 1 to 3 bytes; answers its byte length, or 0 when the sequence is
// invalid (a continuation byte or 0xF0 and above as lead, or a missing continuation byte). The NUL
// decodes as a 1-byte character. A NUL inside a sequence is not a continuation byte, so decoding
// never reads past the terminator.
uint32_t decode(const unsigned char* p, uint32_t* code_point) {
  unsigned char lead = p[0];
  // A lead below 0x80 includes the NUL, which gives length 1. Callers that walk a text therefore
  // test for the NUL before they call decode; without that test they would step past the
  // terminator.
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    // The bytes C3 A9 pass this test and give (3 << 6) | 0x29 = 0xE9.
    if ((p[1] & 0xC0) != 0x80) return 0;
    *code_point = (static_cast<uint32_t>(lead & 0x1F) << 6) | (p[1] & 0x3Fu);
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    // The || stops at a bad second byte, so p[2] is read only when p[1] is a continuation byte and
    // thus not the terminator. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    *code_point = (static_cast<uint32_t>(lead & 0x0F) << 12) |
                  (static_cast<uint32_t>(p[1] & 0x3F) << 6) | (p[2] & 0x3Fu);
    return 3;
  }
  return 0;
}

// Length of the sequence a lead byte announces, 0 for a byte that cannot lead.
uint32_t sequence_length(unsigned char lead) {
  // Looks at the lead alone; pmcore_string_ncopy, which uses it, checks the continuation bytes
  // itself.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 0;
}

// The unsigned view keeps bytes from 0x80 up positive, which the range tests and subtractions on
// them need where plain char is signed.
const unsigned char* bytes_of(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

// Folds ASCII letters only; other characters must match exactly. Folding down decides the order
// against the signs between 'Z' and 'a': '_' (95) comes before "A", which is compared as 97.
uint32_t fold_lower(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Works on single bytes. Those of multi-byte characters are 0x80 or above and pass through
// unchanged, so pmcore_string_equal can fold without decoding.
unsigned char fold_upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

int sign_of(int64_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Case-insensitive comparison of at most `limit` characters; a character that fails to decode
// ends its text there.
int compare_nocase(const char* a, const char* b, uint64_t limit) {
  // Two null pointers are equal here, and a null orders before any text, the empty one included.
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  const unsigned char* pa = bytes_of(a);
  const unsigned char* pb = bytes_of(b);
  // Signed 64 bits, because subtracting two uint32_t code points would wrap instead of going
  // negative.
  int64_t difference = 0;
  uint64_t counted = 0;
  bool a_ended = false;
  bool b_ended = false;
  while (difference == 0 && counted < limit) {
    uint32_t ca = 0;
    uint32_t cb = 0;
    // The NUL is tested first because decode would answer 1 for it. Length 0 then means "ended"
    // both for the terminator and for an undecodable sequence.
    uint32_t la = *pa == 0 ? 0 : decode(pa, &ca);
    uint32_t lb = *pb == 0 ? 0 : decode(pb, &cb);
    a_ended = la == 0;
    b_ended = lb == 0;
    if (a_ended || b_ended) break;
    difference = static_cast<int64_t>(fold_lower(ca)) - static_cast<int64_t>(fold_lower(cb));
    pa += la;
    pb += lb;
    ++counted;
  }
  // Reached by the limit or by a difference, this gives the sign of the last pair compared; a
  // limit of 0 gives 0. Below it, the loop was left by an ended text, and the one that still has
  // characters is the greater.
  if (counted >= limit || difference != 0) return sign_of(difference);
  if (!a_ended) return 1;
  if (!b_ended) return -1;
  return 0;
}

}  // namespace

// ---- Package ----

namespace {
pmcore_package_t g_string_package;
// The package holds one acquire of the manager core, which string_teardown gives back, so the two
// must stay paired. random_startup takes its own acquire besides starting this package.
pmlib_error_t string_startup() { return pmlib_manager_core_acquire(nullptr); }
pmlib_error_t string_teardown() { return pmlib_manager_core_release(); }
}  // namespace

pmlib_error_t pmcore_string_initialize(void) {
  return pmcore_package_initialize(&g_string_package, string_startup);
}

pmlib_error_t pmcore_string_shutdown(void) {
  return pmcore_package_shutdown(&g_string_package, string_teardown);
}

// ---- Tests and comparisons ----

bool pmcore_string_isempty(const char* text) {
  // Besides null and "", a text whose first character does not decode counts as empty. Later
  // characters are not looked at.
  if (text == nullptr || text[0] == '\0') return true;
  uint32_t code_point;
  return decode(bytes_of(text), &code_point) == 0;
}

bool pmcore_string_isvalid_utf8(const char* text) {
  if (text == nullptr) return true;
  const unsigned char* p = bytes_of(text);
  // The loop has to stop on the NUL itself, since decode accepts it as a character. A null text
  // and an empty one are both valid.
  while (*p != 0) {
    uint32_t code_point;
    uint32_t length = decode(p, &code_point);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

bool pmcore_string_equal(const char* a, const char* b, bool ignore_case) {
  // Covers two nulls. A single null differs from every text, even from "".
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  if (!ignore_case) return std::strcmp(a, b) == 0;
  const unsigned char* pa = bytes_of(a);
  const unsigned char* pb = bytes_of(b);
  // Goes byte by byte without decoding, so malformed bytes are compared as well, whereas
  // compare_nocase ends a text at the first of them.
  for (; *pa != 0 && *pb != 0; ++pa, ++pb) {
    if (fold_upper(*pa) != fold_upper(*pb)) return false;
  }
  // At least one side is at its NUL here; they are equal only when both are, so a prefix does not
  // match the longer text.
  return *pa == *pb;
}

int pmcore_string_compare(const char* a, const char* b) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  // strcmp compares as unsigned char and a prefix orders first.
  return sign_of(std::strcmp(a, b));
}

int pmcore_string_compare_nocase(const char* a, const char* b) {
  return compare_nocase(a, b, UINT64_MAX);
}

// The limit n counts characters, not bytes. With n = 0 two texts compare equal, but a null against
// a text still gives -1 or 1, as the null checks come first.
int pmcore_string_ncompare_nocase(const char* a, const char* b, uint32_t n) {
  return compare_nocase(a, b, n);
}

const char* pmcore_string_find_char(const char* text, uint32_t code_point) {
  if (text == nullptr) return nullptr;
  const unsigned char* p = bytes_of(text);
  // Ends before the terminator is compared, so a search for code point 0 answers nullptr rather
  // than the end of the text.
  while (*p != 0) {
    uint32_t c;
    uint32_t length = decode(p, &c);
    // An undecodable sequence ends the search; a match behind it is not reported.
    if (length == 0) return nullptr;
    if (c == code_point) return reinterpret_cast<const char*>(p);
    p += length;
  }
  return nullptr;
}

// ---- Lengths, copies, conversions ----

uint32_t pmcore_string_length(const char* text) {
  if (text == nullptr) return 0;
  // The result is in bytes. Its upper bound is UINT32_MAX - 1 so that pmcore_string_size can add
  // the NUL without wrapping to 0.
  size_t length = std::strlen(text);
  // Texts of 4 GiB and more do not occur; saturate rather than wrap.
  return length >= UINT32_MAX ? UINT32_MAX - 1 : static_cast<uint32_t>(length);
}

uint32_t pmcore_string_size(const char* text) {
  // "abc" gives 4 and "" gives 1, so 0 is left to mean a null text.
  return text == nullptr ? 0 : pmcore_string_length(text) + 1;
}

uint32_t pmcore_string_nbytes(const char* text, uint32_t n) {
  if (text == nullptr) return 0;
  const unsigned char* p = bytes_of(text);
  uint32_t total = 0;
  // Converts a count of characters to bytes: for C3 A9 61 62 and n = 2 the answer is 3. A short or
  // malformed text yields the bytes of its good characters up to that point.
  for (uint32_t i = 0; i < n && p[total] != 0; ++i) {
    uint32_t c;
    uint32_t length = decode(p + total, &c);
    if (length == 0) break;
    total += length;
  }
  return total;
}

uint32_t pmcore_string_next_char(const char** cursor, uint32_t* out_length) {
  uint32_t code_point = 0;
  uint32_t length = 0;
  if (cursor != nullptr && *cursor != nullptr) {
    // At the NUL this answers code 0 with length 1 and moves the cursor past the terminator, so a
    // loop must stop on code 0. An invalid sequence also answers code 0, but with length 0 and the
    // cursor left in place.
    length = decode(bytes_of(*cursor), &code_point);
    *cursor += length;
  }
  if (out_length != nullptr) *out_length = length;
  return code_point;
}

pmlib_error_t pmcore_string_utf8_decode(const char** cursor, uint32_t* out_code_point) {
  if (cursor == nullptr || *cursor == nullptr || out_code_point == nullptr) {
    return PMCORE_STRING_ERR_ARGUMENT;
  }
  uint32_t code_point;
  uint32_t length = decode(bytes_of(*cursor), &code_point);
  // On failure neither the cursor nor the output has been touched, so the caller can decide how to
  // skip the byte. The NUL decodes successfully as 0.
  if (length == 0) return PMCORE_STRING_ERR_UTF8;
  *cursor += length;
  *out_code_point = code_point;
  return 0;
}

pmlib_error_t pmcore_string_utf8_encode(uint32_t code_point, char* buffer, uint32_t size,
                                        uint32_t* out_length) {
  if (buffer == nullptr) return PMCORE_STRING_ERR_ARGUMENT;
  // Shortest form: each extra byte carries 6 bits, and the lead byte loses one bit per byte.
  static const uint32_t kLimits[] = {0x80u, 0x800u, 0x10000u, 0x200000u, 0x4000000u, 0x80000000u};
  // Indexed, like kLimits, by the number of continuation bytes. For 0x20AC the search passes 0x80
  // and 0x800 and stops at 0x10000, giving count 2 and the lead 0xE0.
  static const unsigned char kLeads[] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  uint32_t count = 0;
  while (count < 6 && code_point >= kLimits[count]) ++count;
  if (count == 6) return PMCORE_STRING_ERR_UTF8;  // beyond what 6 bytes can carry
  uint32_t length = count + 1;
  // The NUL needs a byte too, so a three-byte character takes a size of 4. The test precedes the
  // first write, and a refused call leaves the buffer as it was.
  if (size < length + 1) return PMCORE_STRING_ERR_NO_ROOM;
  // Fills from the last byte back, taking the low 6 bits each time. 0x20AC writes AC, then 82, and
  // leaves 2 for the lead, 0xE0 | 2 = E2.
  for (uint32_t i = length - 1; i > 0; --i) {
    buffer[i] = static_cast<char>(0x80u | (code_point & 0x3Fu));
    code_point >>= 6;
  }
  buffer[0] = static_cast<char>(kLeads[count] | code_point);
  buffer[length] = '\0';
  if (out_length != nullptr) *out_length = length;
  return 0;
}

char* pmcore_string_ncopy(char* destination, uint32_t size, const char* source, uint32_t n) {
  if (destination == nullptr) return nullptr;
  // With a null source the destination is returned untouched, without even a NUL being written.
  if (source == nullptr) return destination;
  const unsigned char* p = bytes_of(source);
  uint32_t written = 0;
  uint32_t characters = 0;
  // Whole characters only, so the destination is valid UTF-8 whatever the size.
  while (size >= 2 && written <= size - 2 && characters < n && *p != 0) {
    uint32_t length = sequence_length(*p);
    // The loop condition keeps size - 1 - written at 1 or more, so it cannot wrap. With size 4,
    // 'a' and a two-byte character fill the three usable bytes and the copy stops; a three-byte
    // character after 'a' would be left out whole.
    if (length == 0 || length > size - 1 - written) break;
    uint32_t i = 1;
    while (i < length && (p[i] & 0xC0) == 0x80) ++i;
    if (i < length) break;  // cut short by the end of the source, or malformed
    std::memcpy(destination + written, p, length);
    written += length;
    p += length;
    ++characters;
  }
  // A size of 1 yields just the NUL, and a size of 0 writes nothing.
  if (size >= 1) destination[written] = '\0';
  return destination;
}

// UINT32_MAX stands for no limit on characters; the destination size is what ends a long copy.
char* pmcore_string_copy(char* destination, uint32_t size, const char* source) {
  return pmcore_string_ncopy(destination, size, source, UINT32_MAX);
}

// The copy comes from the manager, so the caller must free it through mem_free. The answer nullptr
// means a null text or no memory.
char* pmcore_string_dup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(pmcore::mem_alloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

namespace {

// Base-10 reading as the 32-bit C library does it: leading white space, an optional sign, digits
// up to the first non-digit; a magnitude that overflows saturates.
const unsigned char* read_decimal(const char* text, bool* negative, uint64_t* magnitude,
                                  bool* overflow) {
  const unsigned char* p = bytes_of(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  *negative = false;
  // Takes one sign at most. A second sign, or a text without digits, leaves the magnitude at 0.
  if (*p == '+' || *p == '-') {
    *negative = *p == '-';
    ++p;
  }
  *magnitude = 0;
  *overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once past 32 bits the magnitude stops growing, so a long run of digits cannot wrap the
    // 64-bit value; the remaining digits are still skipped.
    if (!*overflow) {
      *magnitude = *magnitude * 10 + (*p - '0');
      if (*magnitude > UINT32_MAX) *overflow = true;
    }
  }
  return p;
}

}  // namespace

int32_t pmcore_string_to_int(const char* text) {
  if (text == nullptr) return 0;
  bool negative;
  uint64_t magnitude;
  bool overflow;
  read_decimal(text, &negative, &magnitude, &overflow);
  if (negative) {
    // A magnitude of exactly 0x80000000 is allowed through, as it is INT32_MIN. It is negated in
    // 64 bits because 2147483648 does not fit an int32_t.
    if (overflow || magnitude > 0x80000000u) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  if (overflow || magnitude > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(magnitude);
}

uint32_t pmcore_string_to_uint(const char* text) {
  if (text == nullptr) return 0;
  bool negative;
  uint64_t magnitude;
  bool overflow;
  read_decimal(text, &negative, &magnitude, &overflow);
  // Overflow takes precedence over the sign: "-4294967296" gives UINT32_MAX, while "-1" gives
  // 4294967295 by negation.
  if (overflow) return UINT32_MAX;
  uint32_t value = static_cast<uint32_t>(magnitude);
  // As strtoul: a minus sign negates in the unsigned type.
  return negative ? 0u - value : value;
}

char* pmcore_string_from_uint(uint32_t value, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  uint32_t count = 0;
  // Digits come out lowest first and are reversed at the end. The do loop makes 0 print as "0". A
  // buffer that is too small keeps the low digits: 12345 with size 4 becomes "345". Eleven bytes
  // hold any value.
  do {
    if (count >= size - 1) break;
    buffer[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  buffer[count] = '\0';
  std::reverse(buffer, buffer + count);
  return buffer;
}

// ---- Similarity ----

namespace {

constexpr uint32_t kScratchItems = 200;

uint32_t single(uint32_t c) { return c; }
// The halves stay apart only while both values fit 16 bits, which the mask in make_items ensures.
// Items are plain numbers, so they can be sorted and compared directly.
uint32_t pair(uint32_t p, uint32_t c) { return p + c * 65536u; }

// Fills items (room for length + 2) and answers their count.
uint32_t make_items(const char* text, bool word_mode, uint32_t* items) {
  const unsigned char* p = bytes_of(text);
  uint32_t count = 0;
  uint32_t previous = 0;
  bool in_word = false;
  while (*p != 0) {
    uint32_t c;
    uint32_t length = decode(p, &c);
    if (length == 0) break;
    p += length;
    c = fold_lower(c) & 0xFFFFu;
    if (word_mode && c >= 1 && c <= 32) {
      // A word of k characters gives k + 1 items: its first character, each neighbouring pair, and
      // its last character. "ab" gives 'a', the pair ab and 'b'. No pair crosses a separator, so
      // the order of words does not matter in word mode.
      if (in_word) items[count++] = single(previous);
      in_word = false;
      continue;
    }
    items[count++] = in_word ? pair(previous, c) : single(c);
    in_word = true;
    previous = c;
  }
  // Closes the word still open at the end. Outside word mode the whole text is one word and spaces
  // are ordinary characters.
  if (in_word) items[count++] = single(previous);
  return count;
}

// Items shared by two sorted lists, counted with multiplicity.
uint32_t common_items(const uint32_t* a, uint32_t na, const uint32_t* b, uint32_t nb) {
  uint32_t i = 0;
  uint32_t j = 0;
  uint32_t common = 0;
  // A merge walk that needs both lists in ascending order. A match uses up one item on each side:
  // {1, 1, 2} and {1, 2, 2} share two items, not three.
  while (i < na && j < nb) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  return common;
}

// Item storage: the scratch array for short texts, manager memory otherwise.
struct ItemList {
  uint32_t scratch[kScratchItems];
  pmcore::MemPtr<uint32_t> heap;
  // After reserve this may point at the object's own scratch, so the list must stay where it is
  // while items is in use.
  uint32_t* items = nullptr;

  bool reserve(uint32_t text_length) {
    // A text gives at most one item more than it has bytes, so 199 bytes need 200 items and just
    // fit.
    if (text_length < kScratchItems) {
      items = scratch;
      return true;
    }
    heap.reset(static_cast<uint32_t*>(
        pmcore::mem_alloc((static_cast<size_t>(text_length) + 2) * sizeof(uint32_t))));
    items = heap.get();
    return items != nullptr;
  }
};

}  // namespace

uint32_t pmcore_string_similarity(const char* a, const char* b, bool word_mode,
                                  uint32_t* out_percent_a, uint32_t* out_percent_b) {
  // This exit and the later ones that answer 0 leave both percentages unwritten, so callers should
  // preset them. Lack of memory is also answered as 0.
  if (pmcore_string_isempty(a) || pmcore_string_isempty(b)) return 0;
  ItemList list_a;
  ItemList list_b;
  if (!list_a.reserve(pmcore_string_length(a)) || !list_b.reserve(pmcore_string_length(b))) {
    return 0;
  }
  uint32_t na = make_items(a, word_mode, list_a.items);
  uint32_t nb = make_items(b, word_mode, list_b.items);
  // A text of separators alone has no items in word mode: nothing to share.
  if (na == 0 || nb == 0) return 0;
  std::sort(list_a.items, list_a.items + na);
  std::sort(list_b.items, list_b.items + nb);
  uint64_t common = common_items(list_a.items, na, list_b.items, nb);
  if (out_percent_a != nullptr) *out_percent_a = static_cast<uint32_t>(common * 100 / na);
  if (out_percent_b != nullptr) *out_percent_b = static_cast<uint32_t>(common * 100 / nb);
  // Twice the shared items over all items, as a percentage rounded down. "ab" has 3 items and
  // "abc" has 4; they share 'a' and ab, which gives 400 / 7 = 57, with 66 for the first text and
  // 50 for the second.
  return static_cast<uint32_t>(common * 200 / (static_cast<uint64_t>(na) + nb));
}

// ---- String buffer ----

namespace {

// Makes room for `added` more bytes and the NUL. A caller's block is never reallocated: the text
// moves to an owned area. On failure the buffer is as it was.
pmlib_error_t reserve(pmcore_strbuf_t buffer, uint32_t added) {
  // Computed in 64 bits so that a length near the 32-bit limit cannot wrap and pass the capacity
  // test. Capacity includes the NUL.
  uint64_t needed = static_cast<uint64_t>(buffer->length) + added + 1;
  if (needed <= buffer->capacity) return 0;
  // Doubling spares repeated appends a reallocation each: length 10 plus 5 bytes needs 16 and gets
  // 32. Where the double does not fit 32 bits, the exact size is tried.
  uint64_t capacity = needed * 2;
  if (capacity > UINT32_MAX) capacity = needed;
  if (capacity > UINT32_MAX) return PMCORE_STRING_ERR_MEMORY;
  char* data;
  if (buffer->data_owned) {
    data = static_cast<char*>(pmcore::mem_realloc(buffer->data, static_cast<size_t>(capacity)));
    if (data == nullptr) return PMCORE_STRING_ERR_MEMORY;
  } else {
    data = static_cast<char*>(pmcore::mem_alloc(static_cast<size_t>(capacity)));
    if (data == nullptr) return PMCORE_STRING_ERR_MEMORY;
    // Data is null for a record created with size 0 and after a detach; such a buffer gets its
    // first area here. The ownership flag is set only once the allocation has succeeded.
    if (buffer->data != nullptr) std::memcpy(data, buffer->data, buffer->length);
    data[buffer->length] = '\0';
    buffer->data_owned = 1;
  }
  buffer->data = data;
  buffer->capacity = static_cast<uint32_t>(capacity);
  return 0;
}

pmlib_error_t append_raw(pmcore_strbuf_t buffer, const void* bytes, uint32_t count,
                         char** out_data) {
  if (buffer == nullptr) return PMCORE_STRING_ERR_ARGUMENT;
  // Nothing to add counts as success and allocates nothing, so *out_data may then be null. The
  // bytes must not lie in the buffer's own text, because reserve can move that text before they
  // are copied.
  if (bytes != nullptr && count != 0) {
    pmlib_error_t code = reserve(buffer, count);
    if (code != 0) return code;
    std::memcpy(buffer->data + buffer->length, bytes, count);
    buffer->length += count;
    buffer->data[buffer->length] = '\0';
  }
  if (out_data != nullptr) *out_data = buffer->data;
  return 0;
}

// An empty buffer has size 0, not 1, although its data may hold a NUL.
uint32_t size_of(pmcore_strbuf_t buffer) { return buffer->length == 0 ? 0 : buffer->length + 1; }

}  // namespace

pmlib_error_t pmcore_strbuf_create(pmcore_strbuf_t* out, void* block, uint32_t size) {
  if (out == nullptr) return PMCORE_STRING_ERR_ARGUMENT;
  if (block != nullptr) {
    // The record needs its own alignment; the bytes skipped for it do not count as data.
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // Rounds up to the record's alignment: with an alignment of 8, a block at 0x1003 starts its
    // record at 0x1008 and 5 bytes are skipped.
    uintptr_t aligned = (start + alignof(pmcore_strbuf_s) - 1) & ~(alignof(pmcore_strbuf_s) - 1);
    uint64_t skipped = aligned - start;
    // A block too small for the record is ignored and the buffer comes from the manager instead.
    // The capacity computed below relies on this test to stay above 0.
    if (size >= skipped + PMCORE_STRBUF_MIN_BLOCK) {
      auto* buffer = reinterpret_cast<pmcore_strbuf_s*>(aligned);
      buffer->length = 0;
      buffer->capacity = static_cast<uint32_t>(size - skipped - sizeof(pmcore_strbuf_s));
      buffer->data = reinterpret_cast<char*>(buffer + 1);
      buffer->data[0] = '\0';
      // With both flags clear, pmcore_strbuf_delete frees nothing, and the block must outlive the
      // buffer. The record stays in the block even after the text has outgrown it.
      buffer->record_owned = 0;
      buffer->data_owned = 0;
      *out = buffer;
      return 0;
    }
  }
  auto* buffer =
      static_cast<pmcore_strbuf_s*>(pmcore::mem_alloc_zeroed(1, sizeof(pmcore_strbuf_s)));
  if (buffer == nullptr) return PMCORE_STRING_ERR_MEMORY;
  buffer->record_owned = 1;
  if (size > 0) {
    // The NUL makes the capacity size + 1, which would wrap to 0 here.
    if (size == UINT32_MAX) {
      pmcore::mem_free(buffer);
      return PMCORE_STRING_ERR_MEMORY;
    }
    buffer->data = static_cast<char*>(pmcore::mem_alloc(static_cast<size_t>(size) + 1));
    if (buffer->data == nullptr) {
      pmcore::mem_free(buffer);
      return PMCORE_STRING_ERR_MEMORY;
    }
    buffer->data[0] = '\0';
    buffer->capacity = size + 1;
    buffer->data_owned = 1;
  }
  *out = buffer;
  return 0;
}

pmlib_error_t pmcore_strbuf_delete(pmcore_strbuf_t buffer) {
  if (buffer == nullptr) return 0;
  // The data goes first, since its pointer is in the record. The flags are separate because a
  // record in a caller's block can own a text that has moved to manager memory.
  if (buffer->data_owned) pmcore::mem_free(buffer->data);
  if (buffer->record_owned) pmcore::mem_free(buffer);
  return 0;
}

pmlib_error_t pmcore_strbuf_append(pmcore_strbuf_t buffer, const char* text, char** out_data) {
  return append_raw(buffer, text, pmcore_string_length(text), out_data);
}

pmlib_error_t pmcore_strbuf_append_n(pmcore_strbuf_t buffer, const char* text, uint32_t n,
                                     char** out_data) {
  // Here n counts characters, so the text is cut between characters and also ends at the first
  // malformed one. A null text has no bytes and succeeds without change.
  return append_raw(buffer, text, pmcore_string_nbytes(text, n), out_data);
}

pmlib_error_t pmcore_strbuf_append_bytes(pmcore_strbuf_t buffer, const void* bytes, uint32_t count,
                                         char** out_data) {
  return append_raw(buffer, bytes, count, out_data);
}

pmlib_error_t pmcore_strbuf_size(pmcore_strbuf_t buffer, uint32_t* out_size) {
  if (buffer == nullptr || out_size == nullptr) return PMCORE_STRING_ERR_ARGUMENT;
  *out_size = size_of(buffer);
  return 0;
}

pmlib_error_t pmcore_strbuf_get(pmcore_strbuf_t buffer, char** out_data, uint32_t* out_size) {
  if (buffer == nullptr) return PMCORE_STRING_ERR_ARGUMENT;
  // The pointer still belongs to the buffer: it is good until an append has to grow the area, or
  // until detach or delete.
  if (out_data != nullptr) *out_data = buffer->data;
  if (out_size != nullptr) *out_size = size_of(buffer);
  return 0;
}

pmlib_error_t pmcore_strbuf_detach(pmcore_strbuf_t buffer, char** out_text, uint32_t* out_size) {
  if (buffer == nullptr || out_text == nullptr) return PMCORE_STRING_ERR_ARGUMENT;
  size_t bytes = static_cast<size_t>(buffer->length) + 1;
  char* text;
  if (buffer->data_owned && buffer->data != nullptr) {
    text = static_cast<char*>(pmcore::mem_realloc(buffer->data, bytes));
    // Shrinking is a courtesy: a refused one hands the larger block over as it is.
    if (text == nullptr) text = buffer->data;
  } else {
    // Text in a caller's block cannot be given away, so it is copied. An empty buffer still yields
    // an allocated "", reported with size 0. In both branches the caller frees the text through
    // the manager.
    text = static_cast<char*>(pmcore::mem_alloc(bytes));
    if (text == nullptr) return PMCORE_STRING_ERR_MEMORY;
    if (buffer->data != nullptr) std::memcpy(text, buffer->data, buffer->length);
    text[buffer->length] = '\0';
  }
  if (out_size != nullptr) *out_size = size_of(buffer);
  *out_text = text;
  // Giving up the pointer keeps a later delete from freeing the caller's text. The record remains
  // usable and must still be deleted; its next append allocates a new area.
  buffer->length = 0;
  buffer->capacity = 0;
  buffer->data = nullptr;
  buffer->data_owned = 0;
  return 0;
}

pmlib_error_t pmcore_strbuf_erase(pmcore_strbuf_t buffer, uint32_t start, uint32_t count,
                                  uint32_t* out_removed) {
  if (buffer == nullptr || count == 0 ||
      static_cast<uint64_t>(start) + count > static_cast<uint64_t>(buffer->length) + 1) {
    return PMCORE_STRING_ERR_ARGUMENT;
  }
  // The range may include the terminator, which is not removed: with length 5, start 3 and count 3
  // pass the check and 2 bytes go. Start 5 with count 1 succeeds and removes nothing.
  uint32_t removed = std::min(count, buffer->length - start);
  if (removed > 0) {
    // The tail moves down together with its NUL.
    pmcore::mem_move(buffer->data + start, buffer->data + start + removed,
                     static_cast<size_t>(buffer->length - start - removed) + 1);
    buffer->length -= removed;
  }
  if (out_removed != nullptr) *out_removed = removed;
  return 0;
}

pmlib_error_t pmcore_strbuf_clear(pmcore_strbuf_t buffer) {
  if (buffer == nullptr) return PMCORE_STRING_ERR_ARGUMENT;
  buffer->length = 0;
  // The area is kept for reuse, so refilling up to the same capacity needs no allocation. A buffer
  // without data has no byte to terminate.
  if (buffer->data != nullptr && buffer->capacity > 0) buffer->data[0] = '\0';
  return 0;
}
