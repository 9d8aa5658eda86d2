// Finding the music files under folders and reading their tags on several threads.
#ifndef PMLIB_CLI_MUSIC_SCAN_H_
#define PMLIB_CLI_MUSIC_SCAN_H_

#include <filesystem>
#include <string>
#include <vector>

#include "tag_reader.h"

namespace pmcli {

// Every music file (is_music_file) under the folders, as absolute normal paths, sorted, each
// once even when folders overlap. Symbolic links to files are followed, links to folders are
// not (so that a loop cannot make the walk endless). Folders that cannot be read are named in
// `problems` and skipped.
std::vector<std::filesystem::path> find_music_files(const std::vector<std::string>& folders,
                                                    std::vector<std::string>* problems);

// Reads every file on `jobs` threads (0: one per processor), answering in the order of `paths`;
// with `progress`, a bar shows the files done, files per second and the time left.
std::vector<ScannedFile> read_music_files(const std::vector<std::filesystem::path>& paths,
                                          unsigned jobs, bool progress);

}  // namespace pmcli

#endif  // PMLIB_CLI_MUSIC_SCAN_H_
