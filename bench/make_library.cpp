// Writes a synthetic music library as JSON Lines, one track a line, for importing with pmplaylist:
//   pmlib_make_library [--seed N] [--count N] [--output FILE]
// Defaults: seed 1, 100000 tracks, standard output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "library_generator.h"
#include "pmlib/manager.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: pmlib_make_library [--seed N] [--count N] [--output FILE]\n");
  return 2;
}

// Accepts the text only when strtoull consumes all of it, so "12x" is refused along with null and
// empty text. The limit matters for --count: 4294967296 is one above UINT32_MAX and fails here,
// which keeps the later cast to uint32_t lossless.
bool parse_number(const char* text, uint64_t max, uint64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  uint64_t count = 100000;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    // Null when the option is the last argument; parse_number and the --output test both refuse
    // it, so a missing value ends in the usage text.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argv[i], "--seed") == 0 && parse_number(value, UINT64_MAX, &seed)) {
      ++i;
    } else if (std::strcmp(argv[i], "--count") == 0 && parse_number(value, UINT32_MAX, &count)) {
      ++i;
    } else if (std::strcmp(argv[i], "--output") == 0 && value != nullptr) {
      output = value;
      ++i;
    } else {
      return usage();
    }
  }

  pmlib_manager_handle_t manager = nullptr;
  pmlib_error_t code = pmlib_manager_initialize(nullptr, &manager);
  if (code != 0) {
    std::fprintf(stderr, "pmlib_make_library: the manager did not start (0x%08x)\n", code);
    return 1;
  }
  if (output != nullptr) {
    // Binary mode keeps line ends from being translated on platforms that do so.
    std::ofstream file(output, std::ios::binary);
    code = file ? pmtracks::write_json_lines(file, seed, static_cast<uint32_t>(count))
                : PMLIB_MANAGER_E_ARGUMENT;
    if (code == 0) {
      // Buffered bytes may reach the disk only on closing, so the stream is tested again
      // afterwards; otherwise a disk that fills up at the end would pass as success.
      file.close();
      if (!file) code = PMLIB_MANAGER_E_STATE;
    }
  } else {
    code = pmtracks::write_json_lines(std::cout, seed, static_cast<uint32_t>(count));
    std::cout.flush();
  }
  pmlib_manager_shutdown(manager);
  if (code != 0) {
    std::fprintf(stderr, "pmlib_make_library: writing the library failed (0x%08x)\n", code);
    return 1;
  }
  return 0;
}
