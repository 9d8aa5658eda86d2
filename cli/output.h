// Writing a generated playlist: as a table for people, JSON for programs, an M3U playlist for
// players, or bare idents.
#ifndef PMLIB_CLI_OUTPUT_H_
#define PMLIB_CLI_OUTPUT_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "library_import.h"

namespace pmcli {

enum class OutputFormat { kTable, kJson, kM3u, kIds };

// "table", "json", "m3u" or "ids".
std::optional<OutputFormat> parse_output_format(const std::string& name);

struct PlaylistEntry {
  size_t rank = 0;  // from 1
  std::string ident;
  std::string collection;
  TrackDisplay shown;
};

void write_playlist(std::ostream& out, OutputFormat format,
                    const std::vector<PlaylistEntry>& entries);

// Rows of text cells as aligned columns separated by two spaces; `right` marks the columns
// aligned to the right. Cells are cut to `max_width` characters (0: no limit).
void write_columns(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                   const std::vector<bool>& right, size_t max_width);

}  // namespace pmcli

#endif  // PMLIB_CLI_OUTPUT_H_
