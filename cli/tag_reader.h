// Reading the tags of one music file through TagLib into a library track, with the file's
// length and the size and modification time a later scan compares.
#ifndef PMLIB_CLI_TAG_READER_H_
#define PMLIB_CLI_TAG_READER_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "library_reader.h"

namespace pmcli {

// What tells a later scan whether a file changed.
struct FileStamp {
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
  bool operator==(const FileStamp&) const = default;
};

struct ScannedFile {
  enum class Outcome {
    kTagged,      // tags read
    kUntagged,    // audio without a title or artist: kept under its file name
    kUnreadable,  // no audio TagLib can read
  };
  Outcome outcome = Outcome::kUnreadable;
  LibraryTrack track;   // ident and path: the file's path
  std::string problem;  // for kUnreadable: why
};

// The extensions (lower case, with the dot) a scan reads.
bool is_music_file(const std::filesystem::path& path);

// The stamp of a file; false when it cannot be read.
bool file_stamp(const std::filesystem::path& path, FileStamp* out);

// Reads the tags and length of one file. Several values of a field (artists, genres) are kept
// in order; an artist credited "A feat. B" becomes a collaboration of A and B; ID3 genre numbers
// are resolved; a date gives its year; a decimal tempo is rounded. Safe to call from several
// threads for different files.
ScannedFile read_music_file(const std::filesystem::path& path);

}  // namespace pmcli

#endif  // PMLIB_CLI_TAG_READER_H_
