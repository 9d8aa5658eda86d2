// The playlist output formats.
#include "output.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "playlist_files.h"
#include "text_util.h"

namespace pmcli {
namespace {

// Zero means the value is not known, so the table shows an empty cell for it.
std::string number_or_blank(uint32_t value) {
  return value == 0 ? std::string() : std::to_string(value);
}

// Widest a table cell gets, in characters, so that a row fits a wide terminal.
constexpr size_t kTableCellWidth = 34;

}  // namespace

// Names match exactly, so "JSON" is no format; the caller decides what to do with an empty answer.
std::optional<OutputFormat> parse_output_format(const std::string& name) {
  if (name == "table") return OutputFormat::kTable;
  if (name == "json") return OutputFormat::kJson;
  if (name == "m3u") return OutputFormat::kM3u;
  if (name == "ids") return OutputFormat::kIds;
  return std::nullopt;
}

// Works in two passes: the first cleans and shortens the cells and finds each column's widest one,
// the second pads and writes. Nothing is written until all rows are measured.
void write_columns(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                   const std::vector<bool>& right, size_t max_width) {
  std::vector<size_t> widths;
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows) {
    std::vector<std::string> fitted;
    for (size_t i = 0; i < row.size(); ++i) {
      // A line break or tab inside a cell would break the row.
      std::string cell = row[i];
      for (char& c : cell) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      }
      // A `max_width` of 0 means no limit.
      fitted.push_back(max_width == 0 ? cell : utf8_fit(cell, max_width));
      // Rows may differ in length; a longer row adds columns as it goes.
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], utf8_width(fitted.back()));
    }
    cells.push_back(std::move(fitted));
  }
  for (const auto& row : cells) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      // The column's width is the largest of its cells, so this subtraction cannot go below zero.
      // In a column 3 wide, "7" gets two spaces, put before it when aligned right.
      const std::string padding(widths[i] - utf8_width(row[i]), ' ');
      // Columns past the end of `right` are aligned left.
      const bool align_right = i < right.size() && right[i];
      if (i > 0) line += "  ";
      line += align_right ? padding + row[i] : row[i] + padding;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  }
}

void write_playlist(std::ostream& out, OutputFormat format,
                    const std::vector<PlaylistEntry>& entries) {
  switch (format) {
    case OutputFormat::kTable: {
      if (entries.empty()) {
        out << "no tracks\n";
        return;
      }
      std::vector<std::vector<std::string>> rows;
      rows.push_back({"#", "Artist", "Title", "Album", "Genre", "Year", "Tempo"});
      for (const PlaylistEntry& e : entries) {
        // A track without a title shows its ident, so the row can still be told apart.
        rows.push_back({std::to_string(e.rank), e.shown.artist,
                        e.shown.title.empty() ? e.ident : e.shown.title, e.shown.album,
                        e.shown.genre, number_or_blank(e.shown.year),
                        number_or_blank(e.shown.tempo)});
      }
      // The flags follow the header's order: rank, year and tempo are aligned right.
      write_columns(out, rows, {true, false, false, false, false, true, true}, kTableCellWidth);
      return;
    }
    case OutputFormat::kJson: {
      // The ordered type writes keys in the order they are added below. Starting from array()
      // makes an empty playlist print as [] and not null.
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const PlaylistEntry& e : entries) {
        nlohmann::ordered_json item;
        item["rank"] = e.rank;
        item["ident"] = e.ident;
        item["collection"] = e.collection;
        // From here on, unknown values are left out instead of written as empty strings or zeros;
        // rank, ident and collection are present in each item.
        if (!e.shown.artist.empty()) item["artist"] = e.shown.artist;
        if (!e.shown.title.empty()) item["title"] = e.shown.title;
        if (!e.shown.album.empty()) item["album"] = e.shown.album;
        if (!e.shown.genre.empty()) item["genre"] = e.shown.genre;
        if (e.shown.year != 0) item["year"] = e.shown.year;
        if (e.shown.tempo != 0) item["tempo"] = e.shown.tempo;
        // Milliseconds are rounded to the nearest second: 200499 gives 200 and 200500 gives 201.
        if (e.shown.duration_ms != 0) item["duration"] = (e.shown.duration_ms + 500) / 1000;
        if (e.shown.play_count != 0) item["play_count"] = e.shown.play_count;
        if (!e.shown.rating.empty()) item["rating"] = e.shown.rating;
        if (!e.shown.path.empty()) item["path"] = e.shown.path;
        list.push_back(std::move(item));
      }
      // Tags may hold bytes that are not valid UTF-8. With `replace` they become the replacement
      // character, where the default handler would throw and lose the whole list. Other non-ASCII
      // text is written as it is, not escaped.
      out << list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
      return;
    }
    case OutputFormat::kM3u:
      // On standard output there is no playlist folder: locations are written as kept.
      out << m3u_text(entries, "/", true);
      return;
    case OutputFormat::kIds:
      // An empty playlist writes nothing here, unlike the table's "no tracks", so a script reading
      // idents never takes a message for one.
      for (const PlaylistEntry& e : entries) out << e.ident << '\n';
      return;
  }
}

}  // namespace pmcli
