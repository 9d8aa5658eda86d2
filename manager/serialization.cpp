// The serialization service "_pmlib_serialization_interface": base64 (RFC 4648, standard alphabet,
// with padding) between bytes and NUL-terminated texts held in manager memory.
#include <cstring>

#include "manager_internal.h"
#include "service_registry.h"

namespace pmmgr {
namespace {

// Converts bytes to base64 text and back, and offers both directions to the manager as a table of
// functions. Encoding reads the alphabet by index, while decoding uses a reverse table built from
// that same alphabet at compile time. Each direction clears its output pointer, allocates one
// block from manager memory and hands it over only on success; the caller then gives it back
// through the table's release entry. The service keeps no mutable state, so starting and stopping
// it do nothing.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kInvalid = -1;

struct DecodeTable {
  int8_t value[256];
  constexpr DecodeTable() : value{} {
    for (int i = 0; i < 256; ++i) value[i] = kInvalid;
    for (int i = 0; i < 64; ++i)
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr DecodeTable kDecode;

pmlib_error_t service_release(const pmlib_serialization_service_t*) { return kOk; }

pmlib_error_t encode(const void* bytes, size_t count, char** out_encoded, size_t* out_length) {
  if (out_encoded == nullptr || (bytes == nullptr && count != 0)) return kErrArgument;
  *out_encoded = nullptr;
  // Keeps both count + 2 and length + 1 below from wrapping: at the limit, length is at most
  // SIZE_MAX - 1, which leaves room for the NUL.
  if (count > (SIZE_MAX - 1) / 4 * 3 - 2) return kErrOverflow;
  size_t length = (count + 2) / 3 * 4;
  auto* text = static_cast<char*>(pmlib_manager_memory_alloc(length + 1));
  if (text == nullptr) return kErrMemory;
  const auto* in = static_cast<const unsigned char*>(bytes);
  char* out = text;
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = kAlphabet[(group >> 6) & 63];
    *out++ = kAlphabet[group & 63];
  }
  // One or two bytes are left over. The single byte 0x4D gives group 0x4D0000, so indices 19 and
  // 16, and the text "TQ==".
  if (size_t rest = count - i; rest != 0) {
    uint32_t group = uint32_t{in[i]} << 16;
    if (rest == 2) group |= uint32_t{in[i + 1]} << 8;
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = '\0';
  *out_encoded = text;
  if (out_length != nullptr) *out_length = length;
  return kOk;
}

// Strict: only the alphabet, a length that is a multiple of four, padding only at the very end,
// and unused bits of the last group zero (the canonical form), so one text has one meaning.
pmlib_error_t decode(const char* encoded, char** out_decoded, size_t* out_length) {
  if (encoded == nullptr || out_decoded == nullptr) return kErrArgument;
  *out_decoded = nullptr;
  size_t length = std::strlen(encoded);
  if (length % 4 != 0) {
    return set_last_error(kErrBadData, kErrBadData, "decode", "length is not a multiple of 4");
  }
  size_t padding = 0;
  if (length >= 4) {
    if (encoded[length - 1] == '=') ++padding;
    // Counted only behind a final '=', so in "TQ=A" padding stays 0 and the stray '=' fails the
    // table lookup.
    if (padding == 1 && encoded[length - 2] == '=') ++padding;
  }
  // "TQ==" gives 4 / 4 * 3 - 2 = 1 byte. An empty text gives 0 and still succeeds, with a block
  // holding just the NUL.
  size_t decoded_length = length / 4 * 3 - padding;
  auto* text = static_cast<char*>(pmlib_manager_memory_alloc(decoded_length + 1));
  if (text == nullptr) return kErrMemory;
  auto* out = reinterpret_cast<unsigned char*>(text);
  for (size_t i = 0; i < length; i += 4) {
    bool last = i + 4 == length;
    size_t pads = last ? padding : 0;
    uint32_t group = 0;
    bool bad = false;
    for (size_t j = 0; j < 4; ++j) {
      if (j >= 4 - pads) {
        group <<= 6;
        continue;
      }
      int8_t v = kDecode.value[static_cast<unsigned char>(encoded[i + j])];
      if (v == kInvalid) bad = true;
      group = (group << 6) | static_cast<uint32_t>(v < 0 ? 0 : v);
    }
    // Bits that no output byte carries must be zero. "TR==" gives group 0x4D1000, whose low 16
    // bits are not zero, so it is refused although it would yield the same byte as "TQ==".
    if (!bad && pads == 1 && (group & 0xFFu) != 0) bad = true;
    if (!bad && pads == 2 && (group & 0xFFFFu) != 0) bad = true;
    if (bad) {
      pmlib_manager_memory_free(text);
      return set_last_error(kErrBadData, kErrBadData, "decode",
                            "not canonical base64 (character, padding or trailing bits)");
    }
    *out++ = static_cast<unsigned char>(group >> 16);
    if (pads < 2) *out++ = static_cast<unsigned char>(group >> 8);
    if (pads < 1) *out++ = static_cast<unsigned char>(group);
  }
  *out = '\0';
  *out_decoded = text;
  // Decoded data may contain zero bytes, so only this length tells where it really ends.
  if (out_length != nullptr) *out_length = decoded_length;
  return kOk;
}

pmlib_error_t release_text(char* text) {
  pmlib_manager_memory_free(text);
  return kOk;
}

const pmlib_serialization_service_t kService = {service_release, encode, decode, release_text};

pmlib_error_t start(const pmlib_manager_config_t&) { return kOk; }
void stop() {}
const void* table() { return &kService; }

const ServiceModule kModule = {PMLIB_SERVICE_SERIALIZATION, start, stop, table, nullptr};
[[maybe_unused]] const bool kRegistered = (register_service_module(&kModule), true);

}  // namespace
}  // namespace pmmgr
