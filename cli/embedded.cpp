// Finds a built-in file of the tool by its name.
#include "embedded.h"

namespace pmcli {

std::string_view embedded_file(std::string_view name) {
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& entry = kEmbeddedFiles[i];
    if (name == entry.name) return {reinterpret_cast<const char*>(entry.data), entry.size};
  }
  return {};
}

}  // namespace pmcli
