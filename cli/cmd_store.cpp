// The commands that work on the store: import and collections (list, remove, compact, check).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "kept_tables.h"
#include "text_util.h"
#include "track_store.h"

namespace pmcli {
namespace {

// Carries out the store commands: importing a library file, and listing, removing, compacting and
// checking stored collections. Each command builds an Engine from the global options before it
// calls the storage functions, which take no store argument of their own. Import builds its
// collection and track details completely in memory, then takes the writer lock only to store
// both; removal also works under that lock. Failures leave as exceptions, while a not-found code,
// recognised by its low 16 bits being 3 whatever the upper bits hold, gets its own message in each
// command that tests for it.
bool is_not_found(pmlib_error_t code) { return (code & 0xFFFFu) == 3; }

// A share with one decimal, never rounded up to a whole 100% or down to 0%.
std::string percent(size_t part, size_t whole) {
  // With no whole there is no share to give, and the division below would be by zero.
  if (whole == 0) return "-";
  // Counts in tenths of a percent, adding half the divisor to round to nearest: 2 of 3 gives 2001
  // / 3 = 667, shown as 66.7%.
  size_t tenths = (part * 1000 + whole / 2) / whole;
  // 9999 of 10000 rounds to 1000 tenths and is shown as 99.9%; 1 of 10000 rounds to 0 and becomes
  // 0.1%. Only exact all and none read 100.0% and 0.0%.
  if (tenths == 1000 && part != whole) tenths = 999;
  if (tenths == 0 && part != 0) tenths = 1;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

// The whole name of the stored collection at `index`.
std::string stored_name(uint32_t index) {
  std::vector<char> buffer(256);
  for (;;) {
    check(pmlib_playlist_storage_enum_collections(index, buffer.data(), buffer.size()),
          "reading the store");
    const size_t length = std::strlen(buffer.data());
    // A name cut to the buffer ends less than one character (three bytes) before its end, the
    // copy keeping whole characters only: it is asked for again with more room.
    if (length + 4 < buffer.size()) return std::string(buffer.data(), length);
    // With 256 bytes, a name of 251 is accepted and one of 252 is asked for again with 1024, even
    // if it was complete. The extra call costs little; accepting a cut name would make later
    // lookups by it miss.
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace

// Asks for the count first and then for each index below it, so the two must describe the same
// store state. The import calls this under the writer lock for that reason among others.
std::vector<std::string> stored_names() {
  uint32_t count = 0;
  check(pmlib_playlist_storage_count_collections(&count), "reading the store");
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) names.push_back(stored_name(i));
  return names;
}

// Every share is taken of the tracks added, not of those read, so refused tracks do not lower it.
// With nothing added, each share is shown as a dash.
void write_value_shares(std::ostream& out, const ImportSummary& summary) {
  std::vector<std::vector<std::string>> rows = {
      {"genre", std::to_string(summary.with_genre), percent(summary.with_genre, summary.added)},
      {"year", std::to_string(summary.with_year), percent(summary.with_year, summary.added)},
      {"origin", std::to_string(summary.with_origin), percent(summary.with_origin, summary.added)},
      {"artist type", std::to_string(summary.with_artist_type),
       percent(summary.with_artist_type, summary.added)},
      {"mood", std::to_string(summary.with_mood), percent(summary.with_mood, summary.added)},
      {"tempo", std::to_string(summary.with_tempo), percent(summary.with_tempo, summary.added)},
  };
  // The extra row appears only when the two genre counts differ, directly below the genre row that
  // it qualifies.
  if (summary.with_finest_genre != summary.with_genre) {
    rows.insert(rows.begin() + 1,
                {"  at the finest level given", std::to_string(summary.with_finest_genre),
                 percent(summary.with_finest_genre, summary.added)});
  }
  out << "tracks with a value for\n";
  // Puts an indenting cell in front, which makes four cells in each row to go with the four flags
  // passed below.
  for (auto& row : rows) row.insert(row.begin(), " ");
  write_columns(out, rows, {false, false, true, true}, 0);
  if (summary.genre_conflicts != 0) {
    out << summary.genre_conflicts
        << " tracks name a finer genre under another top genre than the broad one they give:"
           " the broad genre kept\n";
  }
}

void check_collection_name(const std::string& name) {
  if (name.empty()) throw Failure(kExitUsage, "the collection name is empty");
  // This check runs before the control character loop and gives a zero-based offset; the message
  // adds 1, so a bad first byte is reported at position 1.
  const size_t at = first_byte_outside_utf8_bmp(name);
  char byte[8];
  if (at != std::string::npos) {
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(name[at]));
    throw Failure(kExitUsage, "collection name refused, nothing stored: the byte " +
                                  std::string(byte) + " at position " + std::to_string(at + 1) +
                                  " does not begin a UTF-8 character of up to three bytes "
                                  "(U+0000 to U+FFFF), which is what the store gives back");
  }
  // A line break or another control character would break the list of collections apart.
  for (size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes of 0x80 and above are negative and would pass for control
    // characters in the comparison below. The cast keeps names with accented letters acceptable.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(byte, sizeof byte, "0x%02X", c);
      throw Failure(kExitUsage, "collection name refused, nothing stored: the control character " +
                                    std::string(byte) + " at position " + std::to_string(i + 1) +
                                    " cannot be shown in the list of collections");
    }
  }
}

std::string default_store_dir() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored like an unset one; otherwise the store would move with the
  // working directory.
  if (data_home != nullptr && data_home[0] == '/') {
    return (std::filesystem::path(data_home) / "pmplaylist").string();
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != 0) {
    return (std::filesystem::path(home) / ".local" / "share" / "pmplaylist").string();
  }
  // With neither variable usable, the store is a directory relative to wherever the command is
  // run.
  return "pmplaylist";
}

// A store directory given in the global options wins over the environment. All commands here go
// through this function, so they agree on which store they mean.
EngineOptions engine_options(const GlobalOptions& global) {
  EngineOptions options;
  options.store_dir = global.store_dir.empty() ? default_store_dir() : global.store_dir;
  options.verbose = global.verbose;
  return options;
}

int run_import(const GlobalOptions& global, const std::string& library,
               const std::string& collection, const std::string& genre_map) {
  check_collection_name(collection);
  // Read before the directory is made, so a library path that cannot be opened leaves no empty
  // store directory behind.
  const std::string text = read_file(library);
  const EngineOptions options = engine_options(global);
  std::error_code error;
  std::filesystem::create_directories(options.store_dir, error);
  // The error code is tested, not the returned bool, because create_directories also returns false
  // when the directory already exists.
  if (error) {
    throw Failure(kExitFailure,
                  "cannot make the store directory " + options.store_dir + ": " + error.message());
  }
  Engine engine(options);
  // One collector serves both the reading and the import below, so that the problems of both come
  // out together, sorted by line.
  LibraryReports reports(library);
  std::vector<LibraryTrack> tracks = reports.read(text, format_for_path(library), "nothing stored");

  CollectionRef made;
  check(pmlib_playlist_collection_create(collection.c_str(), made.out()),
        "creating collection '" + collection + "'");
  ListResolver lists;
  // The map must be in the resolver before import_tracks uses it. All its problems are printed
  // before the command gives up, so that they can be corrected in one go.
  if (!genre_map.empty()) {
    const std::vector<std::string> problems = load_genre_map(read_file(genre_map), lists);
    for (const std::string& problem : problems) std::cerr << genre_map << ':' << problem << '\n';
    if (!problems.empty())
      throw Failure(kExitUsage, genre_map + ": genre map not usable; nothing stored");
  }
  Catalogue catalogue;
  ImportSummary summary =
      import_tracks(made.get(), tracks, lists, reports.reporter(), &catalogue, true);
  // Printed before the test for an empty result, so that the user sees why no track was taken.
  reports.print();
  if (summary.added == 0) {
    throw Failure(kExitFailure, library + ": no track could be read; nothing stored");
  }
  // Declared outside the block because the closing message needs it after the lock has been
  // released.
  bool replaces = false;
  {
    // Covers both the listing and the storing: if another writer came between them, the message
    // could wrongly say whether a collection was replaced.
    StoreWriterLock writer(engine.store_dir());
    const std::vector<std::string> before = stored_names();
    replaces = std::find(before.begin(), before.end(), collection) != before.end();
    store_with_details(engine, made.get(), collection, catalogue);
  }

  std::cout << "imported " << summary.added << " tracks into collection '" << collection << "' ("
            << (replaces ? "replacing the one stored before, " : "") << "store "
            << engine.store_dir() << ")\n";
  write_value_shares(std::cout, summary);
  // Refused tracks are only counted here; the exit status stays 0 as long as at least one track
  // was added.
  if (summary.failed != 0) std::cout << summary.failed << " tracks refused\n";
  if (summary.unknown_names != 0) {
    std::cout << summary.unknown_names << " names or ids not in the list data (see above)\n";
  }
  return 0;
}

int run_collections_list(const GlobalOptions& global) {
  Engine engine(engine_options(global));
  std::vector<std::string> names;
  // A store that does not exist yet holds no collections.
  if (std::filesystem::exists(engine.store_dir())) names = stored_names();
  if (names.empty()) {
    std::cout << "no collections in the store at " << engine.store_dir() << '\n';
    return 0;
  }
  std::vector<std::vector<std::string>> rows = {{"Collection", "Tracks"}};
  for (const std::string& name : names) {
    CollectionRef loaded;
    uint32_t count = 0;
    pmlib_error_t code = pmlib_playlist_storage_load_collection(name.c_str(), loaded.out());
    // Asked only after a successful load, so that `code` keeps the first failure. That goes into
    // the row as text, and one unreadable collection does not end the listing of the others.
    if (code == 0) code = pmlib_playlist_collection_ident_count(loaded.get(), &count);
    rows.push_back(
        {name, code == 0 ? std::to_string(count) : "unreadable: " + describe_error(code)});
  }
  write_columns(std::cout, rows, {false, true}, 0);
  return 0;
}

int run_collections_remove(const GlobalOptions& global, const std::string& name) {
  Engine engine(engine_options(global));
  bool present = false;
  // Looked up before the lock is taken, so a missing store or a mistyped name is answered without
  // touching the store for writing. The answer can be out of date by the time of the removal,
  // hence the second test below.
  if (std::filesystem::exists(engine.store_dir())) {
    for (const std::string& stored : stored_names()) present = present || stored == name;
  }
  if (!present) {
    throw Failure(kExitFailure,
                  "no collection '" + name + "' in the store at " + engine.store_dir());
  }
  StoreWriterLock writer(engine.store_dir());
  const pmlib_error_t code = pmlib_playlist_storage_remove_collection(name.c_str());
  // The store answers a notice, no failure, for a name it does not hold (removed meanwhile).
  if (is_not_found(code)) {
    throw Failure(kExitFailure,
                  "no collection '" + name + "' in the store at " + engine.store_dir());
  }
  check_store_write(code, "removing collection '" + name + "'", engine.store_dir());
  // The collection goes first: a kill in between leaves unused details, never a collection
  // without its details.
  TrackStore(engine).remove(name);
  std::cout << "removed collection '" << name << "'\n";
  return 0;
}

int run_collections_compact(const GlobalOptions& global) {
  Engine engine(engine_options(global));
  pmlib_error_t code = pmlib_playlist_storage_compact();
  // Having no store is not an error for this command: it says so and exits with 0. The test must
  // come before check_store_write, which is given every other code.
  if (is_not_found(code)) {
    std::cout << "no store at " << engine.store_dir() << ": nothing to compact\n";
    return 0;
  }
  check_store_write(code, "compacting the store", engine.store_dir());
  std::cout << "compacted the store at " << engine.store_dir() << '\n';
  return 0;
}

int run_collections_check(const GlobalOptions& global) {
  Engine engine(engine_options(global));
  pmlib_playlist_storage_report_t report{};
  pmlib_error_t code = pmlib_playlist_storage_validate(&report);
  if (is_not_found(code)) {
    std::cout << "no store at " << engine.store_dir() << '\n';
    return 0;
  }
  check(code, "checking the store");
  // The first value is 1 for a sound store; the next five are the figures printed below, in the
  // same order.
  const uint32_t* v = report.values;
  std::cout << "store " << engine.store_dir() << ": " << (v[0] == 1 ? "sound" : "DAMAGED") << '\n';
  write_columns(std::cout,
                {{" ", "pages", std::to_string(v[1])},
                 {" ", "free pages", std::to_string(v[2])},
                 {" ", "page size", std::to_string(v[3])},
                 {" ", "tables", std::to_string(v[4])},
                 {" ", "problems", std::to_string(v[5])}},
                {false, false, true}, 0);
  // Thrown only after the figures are printed, so a damaged store still shows its counts and the
  // exit status reports failure. The kept tables are described for a sound store only.
  if (v[0] != 1) throw Failure(kExitFailure, "the store at " + engine.store_dir() + " is damaged");
  std::cout << describe_kept_tables(kept_collection_tables(engine), engine.store_dir());
  return 0;
}

}  // namespace pmcli
