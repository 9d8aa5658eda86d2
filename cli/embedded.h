// Files built into the tool (the sample library, the list data), so that it works from any
// directory without installed data.
#ifndef PMLIB_CLI_EMBEDDED_H_
#define PMLIB_CLI_EMBEDDED_H_

#include <cstddef>
#include <string_view>

namespace pmcli {

// The built-in files, written at build time by cmake/embed_files.cmake.
struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// The content of a built-in file by its name ("sample/library.jsonl", "lists/genres.json");
// empty when there is none.
std::string_view embedded_file(std::string_view name);

}  // namespace pmcli

#endif  // PMLIB_CLI_EMBEDDED_H_
