// Fuzzes the core formatter with arbitrary formats and arguments. The arguments are made to match
// what the format asks for (reading the format the way the formatter does), because a format
// that takes a text where the caller passed a number is the caller's fault in any printf; every
// other combination of flags, widths, precisions, lengths, unknown conversions, broken UTF-8 and
// memory running out must format without a fault, into a NUL-terminated text of the length the
// formatter reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/pmcore_format.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "fuzz_support.h"

namespace {

// The arguments a format may take; unsigned conversions read the int and long long forms. kStar is
// an int read for a "*" width or precision.
enum class Arg : uint8_t { kInt, kLong, kDouble, kText, kStar };
// Texts are padded to their width however wide (only numbers are cut to a bounded width), so a
// format asking for gigabytes of blanks gets them; that is the caller's choice, not a fault.
constexpr uint32_t kMaxTextWidth = 4096;
constexpr size_t kMaxArgs = 4;

// Length in bytes of the UTF-8 character at p as the formatter's reader accepts it, or 0.
size_t char_length(const char* p) {
  const char* next = p;
  uint32_t length = 0;
  pmcore_string_next_char(&next, &length);
  return length;
}

// The argument types the format consumes, in order. Answers the length of the format prefix to
// use: it ends before the conversion that would need more than kMaxArgs arguments.
size_t plan(const char* format, std::vector<Arg>* args) {
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      size_t length = char_length(p);
      if (length == 0) break;  // the formatter stops at a broken character
      p += length;
      continue;
    }
    const char* start = p++;
    std::vector<Arg> needed;
    while (*p != '\0' && std::strchr("-+ #0!", *p) != nullptr) ++p;
    uint64_t width = 0;
    if (*p == '*') {
      needed.push_back(Arg::kStar);
      ++p;
    } else {
      for (; *p >= '0' && *p <= '9'; ++p) {
        width = width > kMaxTextWidth ? width : width * 10 + static_cast<uint64_t>(*p - '0');
      }
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        needed.push_back(Arg::kStar);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') ++p;
      }
    }
    bool long_long = false;
    if (*p == 'l') {
      ++p;
      if (*p == 'l') {
        long_long = true;
        ++p;
      }
    } else if (*p == 'h') {
      ++p;
      if (*p == 'h') ++p;
    }
    // The letter is read as the formatter reads it, as one UTF-8 character: an overlong form
    // such as "\xC1\xA4" is "d" and takes an argument like "d".
    const char* after = p;
    uint32_t letter_length = 0;
    const uint32_t letter = *p != '\0' ? pmcore_string_next_char(&after, &letter_length) : 0;
    if (letter_length != 0) {
      switch (letter) {
        case 'd':
        case 'i':
        case 'h':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'b':
          needed.push_back(long_long ? Arg::kLong : Arg::kInt);
          break;
        case 'c':
          needed.push_back(Arg::kInt);
          break;
        case 's':
        case 'w':
          if (width > kMaxTextWidth) return static_cast<size_t>(start - format);
          needed.push_back(Arg::kText);
          break;
        case 'p':
          needed.push_back(Arg::kText);
          break;
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
          needed.push_back(Arg::kDouble);
          break;
        default:
          break;
      }
    }
    if (args->size() + needed.size() > kMaxArgs) return static_cast<size_t>(start - format);
    args->insert(args->end(), needed.begin(), needed.end());
    if (letter_length == 0) break;
    p = after;
  }
  return static_cast<size_t>(p - format);
}

struct Values {
  std::string format;
  std::vector<Arg> types;
  int ints[kMaxArgs];
  long long longs[kMaxArgs];
  double doubles[kMaxArgs];
  std::string texts[kMaxArgs];
  bool null_text[kMaxArgs];
  pmcore_strbuf_t buffer;
};

int32_t format_alloc(char** out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t size = pmcore_string_format_alloc(out, format, args);
  va_end(args);
  return size;
}

template <typename... Args>
void format_with(const Values& values, Args... args) {
  // Into a buffer that grows through the manager: on success the text is NUL-terminated at the
  // buffer's length; on failure the buffer keeps what it held before.
  pmcore_strbuf_t buffer = values.buffer;
  const uint32_t before = buffer->length;
  pmlib_error_t code = pmcore_strbuf_append_format(buffer, values.format.c_str(), args...);
  if (code != 0 && buffer->length != before) __builtin_trap();
  if (buffer->data != nullptr && buffer->data[buffer->length] != '\0') __builtin_trap();
  // Into a new text: the same bytes, when neither ran out of memory.
  char* text = nullptr;
  int32_t size = format_alloc(&text, values.format.c_str(), args...);
  if (size < 0) return;
  const uint32_t length = size == 0 ? 0 : static_cast<uint32_t>(size - 1);
  if (text[length] != '\0') __builtin_trap();
  if (code == 0 && fuzzsupport::budget() < 0 &&
      (length != buffer->length - before ||
       (length > 0 && std::memcmp(text, buffer->data + before, length) != 0))) {
    __builtin_trap();
  }
  pmcore::mem_free(text);
}

template <typename... Args>
void dispatch(const Values& values, size_t index, Args... args) {
  if constexpr (sizeof...(Args) >= kMaxArgs) {
    format_with(values, args...);
  } else {
    if (index >= values.types.size()) {
      format_with(values, args...);
      return;
    }
    switch (values.types[index]) {
      case Arg::kInt:
        dispatch(values, index + 1, args..., values.ints[index]);
        break;
      case Arg::kStar:
        dispatch(values, index + 1, args...,
                 static_cast<int>(values.ints[index] % static_cast<int>(kMaxTextWidth)));
        break;
      case Arg::kLong:
        dispatch(values, index + 1, args..., values.longs[index]);
        break;
      case Arg::kDouble:
        dispatch(values, index + 1, args..., values.doubles[index]);
        break;
      case Arg::kText:
        dispatch(values, index + 1, args...,
                 values.null_text[index] ? static_cast<const char*>(nullptr)
                                         : values.texts[index].c_str());
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::manager_with_core();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Values values{};
  // A budget of allocations for the run, sometimes small enough to run out mid-format.
  const int64_t budget = input.ConsumeBool() ? input.ConsumeIntegralInRange<int64_t>(0, 8) : -1;
  for (size_t i = 0; i < kMaxArgs; ++i) {
    values.ints[i] = input.ConsumeIntegral<int>();
    values.longs[i] = input.ConsumeIntegral<long long>();
    // Any bit pattern: infinities, NaNs and subnormals included.
    const uint64_t bits = input.ConsumeIntegral<uint64_t>();
    std::memcpy(&values.doubles[i], &bits, sizeof(bits));
    values.null_text[i] = input.ConsumeBool();
    values.texts[i] = input.ConsumeRandomLengthString(64);
  }
  std::string format = input.ConsumeRemainingBytesAsString();
  values.format = format.substr(0, plan(format.c_str(), &values.types));

  if (pmcore_strbuf_create(&values.buffer, nullptr, 16) != 0) return 0;
  fuzzsupport::budget() = budget;
  dispatch(values, 0);
  fuzzsupport::budget() = -1;
  pmcore_strbuf_delete(values.buffer);
  return 0;
}
