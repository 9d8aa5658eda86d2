// beets' items and their flexible attributes, read through SQLite with bound parameters.
#include "beets_library.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "engine.h"
#include "text_util.h"
#include "track_values.h"

namespace pmcli {
namespace {

// Turns a beets SQLite database into library tracks. The reader opens the file read-only, asks
// which columns the items table has, and builds its SELECT from those alone. It loads the flexible
// attributes into a map keyed by item id first, then walks the items in id order and joins each
// one to its attributes from that map. SQLite errors met on the way are thrown as a Failure, and
// the owning pointers close the connection and finalize statements during unwinding.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The columns of beets' items table the tool reads, in the order they are selected. Older
// libraries may lack some; only those present are asked for.
constexpr const char* kColumns[] = {"id",          "path",  "title", "artist",        "album",
                                    "albumartist", "genre", "year",  "original_year", "bpm",
                                    "length",      "track", "disc",  "mb_trackid"};

// The flexible attributes the tool reads, kept by beets in item_attributes.
constexpr const char* kFlexible[] = {"mood", "play_count", "rating"};

// Call this straight after the failing SQLite call: sqlite3_errmsg describes the latest call on
// the connection. The text is copied into the Failure before unwinding closes the connection. A
// null handle means SQLite could not even allocate one.
[[noreturn]] void fail(sqlite3* db, const std::string& path, const std::string& what) {
  throw Failure(kExitFailure,
                path + ": " + what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// On an error raw stays null, so there is nothing to finalize before fail throws.
Statement prepare(sqlite3* db, const std::string& path, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    fail(db, path, "cannot read the beets library");
  }
  return Statement(raw);
}

// The bytes are copied because SQLite's pointer dies at the next step or finalize. A number comes
// back as its decimal text, and a NULL gives an empty string.
std::string text_column(sqlite3_stmt* statement, int column) {
  // Paths are bytes in beets; texts come as they are stored.
  const void* bytes = sqlite3_column_blob(statement, column);
  // Asked after the blob call, so that the size belongs to the form just fetched; the explicit
  // length also keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(statement, column);
  return bytes == nullptr ? std::string()
                          : std::string(static_cast<const char*>(bytes), static_cast<size_t>(size));
}

// A count or year stored as a whole or decimal number; 0 for none, a negative or a text.
uint32_t whole_column(sqlite3_stmt* statement, int column) {
  // The type has to be read before any converting read, after which SQLite no longer defines it.
  const int type = sqlite3_column_type(statement, column);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return 0;
  const double value = std::round(sqlite3_column_double(statement, column));
  // The bounds keep the cast inside uint32_t: 127.6 rounds to 128, 0.4 rounds to 0 and counts as
  // none, and 4294967295 itself is refused.
  return value > 0 && value < 4294967295.0 ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

std::string default_beets_library() {
  namespace fs = std::filesystem;
  // An empty BEETSDIR counts as unset. The path is only composed here; whether the file exists is
  // checked by read_beets_library.
  if (const char* dir = std::getenv("BEETSDIR"); dir != nullptr && dir[0] != 0) {
    return (fs::path(dir) / "library.db").string();
  }
  // A relative XDG_CONFIG_HOME is passed over, as the XDG rules ask.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return (fs::path(config) / "beets" / "library.db").string();
  }
  const char* home = std::getenv("HOME");
  return (fs::path(home != nullptr ? home : ".") / ".config" / "beets" / "library.db").string();
}

std::vector<LibraryTrack> read_beets_library(const std::string& path, const LineReporter& report) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw Failure(kExitFailure,
                  "no beets library at " + path + " (name its library.db, or set BEETSDIR)");
  }
  sqlite3* raw = nullptr;
  // Read-only: the library is beets', and beets may be running.
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Ownership is taken before the result is tested, because SQLite can hand out a handle even when
  // opening fails; it must still be closed, and fail reads its message.
  Db db(raw);
  if (opened != SQLITE_OK) fail(db.get(), path, "cannot open the beets library");
  // Wait up to five seconds for a lock held by another process instead of failing at once.
  sqlite3_busy_timeout(db.get(), 5000);

  std::set<std::string> present;
  {
    Statement columns = prepare(db.get(), path, "SELECT name FROM pragma_table_info('items')");
    while (sqlite3_step(columns.get()) == SQLITE_ROW) present.insert(text_column(columns.get(), 0));
  }
  // A missing table yields no column names and ends up here too. Without id, the at.at("id")
  // lookup below would throw.
  if (present.count("id") == 0 || present.count("path") == 0) {
    throw Failure(kExitFailure, path + ": not a beets library (no table of items)");
  }
  // The names come from the fixed list above, never from the file.
  std::string sql = "SELECT ";
  // Maps each selected column to its position in the SELECT. Absent columns shift the later ones:
  // without genre, year is at 6 rather than 7.
  std::map<std::string, int> at;
  for (const char* column : kColumns) {
    if (present.count(column) == 0) continue;
    if (!at.empty()) sql += ", ";
    sql += column;
    at.emplace(column, static_cast<int>(at.size()));
  }
  sql += " FROM items ORDER BY id";

  std::map<int64_t, std::map<std::string, std::string>> flexible;
  {
    Statement attributes =
        prepare(db.get(), path,
                "SELECT entity_id, key, value FROM item_attributes WHERE key IN (?1, ?2, ?3)");
    // SQLite numbers parameters from 1. The 3 must match both kFlexible and the placeholders in
    // the query. SQLITE_STATIC is enough because the literals outlive the statement.
    for (int i = 0; i < 3; ++i) {
      sqlite3_bind_text(attributes.get(), i + 1, kFlexible[i], -1, SQLITE_STATIC);
    }
    int step = 0;
    while ((step = sqlite3_step(attributes.get())) == SQLITE_ROW) {
      flexible[sqlite3_column_int64(attributes.get(), 0)][text_column(attributes.get(), 1)] =
          trim(text_column(attributes.get(), 2));
    }
    // The loop ends on an error as well as at the end of the rows; only SQLITE_DONE means
    // everything was read.
    if (step != SQLITE_DONE) fail(db.get(), path, "cannot read the beets library");
  }

  std::vector<LibraryTrack> tracks;
  Statement items = prepare(db.get(), path, sql);
  auto text = [&](const char* column) {
    auto found = at.find(column);
    return found == at.end() ? std::string() : trim(text_column(items.get(), found->second));
  };
  auto whole = [&](const char* column) {
    auto found = at.find(column);
    return found == at.end() ? 0u : whole_column(items.get(), found->second);
  };
  int step = 0;
  while ((step = sqlite3_step(items.get())) == SQLITE_ROW) {
    LibraryTrack track;
    track.line = tracks.size() + 1;
    const int64_t id = sqlite3_column_int64(items.get(), at.at("id"));
    track.path = text("path");
    // An item without a path still needs an ident, so id 42 becomes "beets:42".
    track.ident = track.path.empty() ? "beets:" + std::to_string(id) : track.path;
    track.title = text("title");
    set_track_artists({text("artist")}, {}, text("albumartist"), &track);
    track.album = text("album");
    track.genre = genre_names({text("genre")});
    track.genre_is_path = false;
    track.year = whole("year");
    if (track.year == 0) track.year = whole("original_year");
    if (const uint32_t bpm = whole("bpm"); bpm != 0) track.tempo = std::to_string(bpm);
    if (auto found = at.find("length"); found != at.end()) {
      const double seconds = sqlite3_column_double(items.get(), found->second);
      // Read as a decimal to keep the fraction: 215.304 seconds become 215304 ms. The upper limit
      // keeps the milliseconds below 1e9, which fits uint32_t.
      if (seconds > 0 && seconds < 1e6) {
        track.duration_ms = static_cast<uint32_t>(std::lround(seconds * 1000));
      }
    }
    track.track_number = whole("track");
    track.disc_number = whole("disc");
    track.musicbrainz_recording = text("mb_trackid");
    if (auto found = flexible.find(id); found != flexible.end()) {
      // The reference is not const because operator[] adds an empty string for an attribute the
      // item lacks, which then reads as not given.
      std::map<std::string, std::string>& values = found->second;
      track.mood = values["mood"];
      if (!values["play_count"].empty()) {
        uint32_t count = 0;
        if (parse_decimal(values["play_count"], &count)) {
          track.play_count = count;
        } else {
          report(track.line, "play_count '" + values["play_count"] + "' is no count; left out");
        }
      }
      track.rating = values["rating"];
    }
    tracks.push_back(std::move(track));
  }
  if (step != SQLITE_DONE) fail(db.get(), path, "cannot read the beets library");
  return tracks;
}

}  // namespace pmcli
