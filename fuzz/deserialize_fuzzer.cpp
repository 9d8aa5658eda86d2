// Fuzzes the deserialisation of arbitrary bytes (seeded with images of real collections). Bytes
// are either refused with a failure code, or give a collection that answers consistently: its
// idents enumerate, a playlist of all of them generates, and serialising it gives bytes that
// deserialise again into a collection that serialises to the very same bytes.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "pmlib/playlist.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::vector<uint8_t> serialize(pmlib_playlist_collection_handle_t collection) {
  size_t size = 0;
  check(pmlib_playlist_collection_serialize_size(collection, &size) == 0);
  std::vector<uint8_t> bytes(size);
  check(pmlib_playlist_collection_serialize(collection, bytes.data(), &size) == 0);
  check(size <= bytes.size());
  bytes.resize(size);
  return bytes;
}

// Well-formed UTF-8 throughout as the module reads it: characters of one to three bytes (up to
// U+FFFF; a four-byte sequence is no character to it), shortest forms, no surrogates.
bool valid_utf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    uint32_t length = *p < 0x80 ? 1 : (*p >> 5) == 6 ? 2 : (*p >> 4) == 14 ? 3 : 0;
    if (length == 0) return false;
    uint32_t code = length == 1 ? *p : *p & (0x7f >> length);
    for (uint32_t i = 1; i < length; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3f);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800};
    if (code < smallest[length] || (code >= 0xd800 && code <= 0xdfff)) return false;
    p += length;
  }
  return true;
}

uint32_t ident_count(pmlib_playlist_collection_handle_t collection) {
  uint32_t count = 0;
  check(pmlib_playlist_collection_ident_count(collection, &count) == 0);
  for (uint32_t i = 0; i < count; ++i) {
    const char* ident = nullptr;
    check(pmlib_playlist_collection_ident_enum(collection, i, &ident, nullptr) == 0);
    // Find takes only idents that are UTF-8 throughout; enumeration hands out whatever is held.
    if (!valid_utf8(ident)) continue;
    uint32_t position = 0;
    check(pmlib_playlist_collection_ident_find(collection, ident, 0, &position, nullptr) == 0);
    check(position == i + 1);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::module_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pmlib_playlist_collection_handle_t collection = nullptr;
  pmlib_error_t code = pmlib_playlist_collection_deserialize(data, size, &collection);
  if (code != 0) {
    check((code & 0xffff0000u) == 0x90890000u);
    check(collection == nullptr);
    return 0;
  }
  check(collection != nullptr);
  const uint32_t count = ident_count(collection);

  pmlib_playlist_results_handle_t results = nullptr;
  check(pmlib_playlist_generate_playlist(nullptr, "GENPL", collection, nullptr, &results) == 0);
  uint32_t listed = 0;
  check(pmlib_playlist_results_count(results, &listed) == 0);
  check(listed == count);
  check(pmlib_playlist_results_release(results) == 0);

  const std::vector<uint8_t> once = serialize(collection);
  pmlib_playlist_collection_handle_t again = nullptr;
  check(pmlib_playlist_collection_deserialize(once.data(), once.size(), &again) == 0);
  check(ident_count(again) == count);
  check(serialize(again) == once);
  check(pmlib_playlist_collection_release(again) == 0);
  check(pmlib_playlist_collection_release(collection) == 0);
  return 0;
}
