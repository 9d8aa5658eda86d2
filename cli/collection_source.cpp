// Opening a command's collection and reading what the tool shows of its tracks.
#include "collection_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "embedded.h"
#include "text_util.h"
#include "track_store.h"

namespace pmcli {
namespace {

// Opens the collection a command works on and gathers the fields shown for its tracks. A stored
// collection is loaded with an empty catalogue, which load_catalogue fills for chosen idents; a
// library file or the sample is imported into a new collection, and its catalogue is filled at
// once. The `stored` flag set on opening decides which way track_display and load_catalogue go, so
// for a stored collection load_catalogue has to run before track_display if titles and paths are
// to appear. Problems in a library are collected during reading and importing and printed
// together.
bool is_not_found(pmlib_error_t code) { return (code & 0xFFFFu) == 3; }

// The first text of a data object under `key`, asking as many ordinals as `count_key` has values.
std::string first_value(pmlib_mdo_handle_t mdo, const char* key, const char* count_key) {
  uint32_t count = 0;
  // The count only decides whether there is anything to ask for; a single value is then requested.
  // The two keys may differ, as when an id is read under one key and counted under its attribute.
  if (pmlib_manager_mdo_value_count(mdo, count_key, &count) != 0 || count == 0) return {};
  std::vector<std::string> values = mdo_values(mdo, key, 1);
  return values.empty() ? std::string() : values.front();
}

// Text that does not parse gives 0, which the genre code in track_display takes to mean no value.
uint32_t number_of(const std::string& text) {
  uint32_t number = 0;
  return parse_decimal(text, &number) ? number : 0;
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(kExitFailure, "cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  // Only the input stream is tested. Inserting an empty file's buffer sets the fail bit on `text`,
  // not on `in`, so an empty file correctly gives an empty string.
  if (in.bad()) throw Failure(kExitFailure, "cannot read " + path);
  return text.str();
}

namespace {

// What makes reports alike: the message with its quoted names and its numbers taken out
// ("unknown field '' ignored").
std::string report_kind(const std::string& message) {
  std::string kind;
  bool quoted = false;
  for (char c : message) {
    if (c == '\'') {
      // The quote marks stay in the kind while what they enclose is dropped, so messages that
      // differ only in a quoted name share one count.
      quoted = !quoted;
      kind.push_back(c);
    } else if (!quoted && (c < '0' || c > '9')) {
      kind.push_back(c);
    }
  }
  return kind;
}

}  // namespace

void LibraryReports::print() const {
  std::vector<std::pair<size_t, std::string>> sorted = reports_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A few of each kind are shown; the rest is counted, so that a file with a hundred thousand
  // unknown columns does not print a hundred thousand lines.
  constexpr size_t kShownPerKind = 5;
  std::map<std::string, size_t> seen;
  // The map is ordered by text, so this list keeps the order in which the kinds first appeared,
  // for the closing counts.
  std::vector<std::pair<std::string, std::string>> order;  // kind, first message
  for (const auto& [line, message] : sorted) {
    const std::string kind = report_kind(message);
    const size_t count = ++seen[kind];
    if (count == 1) order.emplace_back(kind, message);
    if (count > kShownPerKind) continue;
    if (line == 0) {
      std::cerr << source_ << ": " << message << '\n';
    } else {
      std::cerr << source_ << ':' << line << ": " << message << '\n';
    }
  }
  for (const auto& [kind, first] : order) {
    const size_t count = seen[kind];
    // Eight reports of one kind give five printed lines and then "3 more like" the first of them.
    if (count <= kShownPerKind) continue;
    std::cerr << source_ << ": " << count - kShownPerKind << " more like \"" << first
              << "\" not shown\n";
  }
}

std::vector<LibraryTrack> LibraryReports::read(std::string_view text, LibraryFormat format,
                                               const std::string& consequence) {
  try {
    // On success nothing is printed yet: the caller prints after the import has added its own
    // reports. On a LibraryError the caller never gets that far, so the reports are printed here
    // first.
    return read_library(text, format, reporter_);
  } catch (const LibraryError& error) {
    print();
    throw Failure(kExitFailure, source_ + ":" + std::to_string(error.line()) + ": " + error.what() +
                                    "; " + consequence);
  }
}

OpenedCollection open_collection(Engine& engine, ListResolver& lists, const SourceOptions& source) {
  OpenedCollection opened;
  // A stored collection takes precedence when both names are given; the library is then not looked
  // at.
  if (!source.collection.empty()) {
    pmlib_error_t code =
        pmlib_playlist_storage_load_collection(source.collection.c_str(), opened.ref.out());
    if (is_not_found(code)) {
      throw Failure(kExitFailure, "no collection '" + source.collection + "' in the store at " +
                                      engine.store_dir() + " (see 'pmplaylist collections')");
    }
    check(code, "loading collection '" + source.collection + "'");
    opened.name = source.collection;
    // The catalogue is still empty at this point, and this flag is what lets load_catalogue fill
    // it later.
    opened.stored = true;
    return opened;
  }

  std::string text;
  std::string label;
  LibraryFormat format = LibraryFormat::kJsonLines;
  if (!source.library.empty()) {
    text = read_file(source.library);
    label = source.library;
    format = format_for_path(source.library);
    // The collection is named after the file without folder and extension: "music/rock.csv" gives
    // "rock".
    opened.name = std::filesystem::path(source.library).stem().string();
    if (opened.name.empty()) opened.name = "library";
  } else {
    text = std::string(embedded_file("sample/library.jsonl"));
    label = "sample library";
    opened.name = kSampleCollection;
  }
  LibraryReports reports(label);
  std::vector<LibraryTrack> tracks = reports.read(text, format, "the library is not used");
  check(pmlib_playlist_collection_create(opened.name.c_str(), opened.ref.out()),
        "creating collection '" + opened.name + "'");
  import_tracks(opened.ref.get(), tracks, lists, reports.reporter(), &opened.catalogue, true);
  reports.print();
  return opened;
}

void item_mdo(Engine& engine, const OpenedCollection& opened, const std::string& ident,
              const char* role, MdoRef* out) {
  pmlib_error_t code =
      pmlib_playlist_collection_get_mdo(opened.ref.get(), engine.user(), ident.c_str(), out->out());
  // Only a not-found code means an unknown track; any other failure goes to the general check
  // below, so that a read error is not reported as a wrong ident.
  if (code != 0 && is_not_found(code)) {
    throw Failure(kExitFailure, std::string("unknown ") + role + " '" + ident + "': collection '" +
                                    opened.name + "' has no track with this ident");
  }
  check(code, "reading track '" + ident + "'");
}

TrackDisplay track_display(Engine& engine, ListResolver& lists, OpenedCollection& opened,
                           const std::string& ident) {
  auto known = opened.catalogue.find(ident);
  // A library's catalogue already has the display fields, so nothing is read from the collection.
  // An ident it lacks gives an empty record, not a failure.
  if (!opened.stored) return known != opened.catalogue.end() ? known->second : TrackDisplay{};

  TrackDisplay shown;
  std::string credited;
  if (known != opened.catalogue.end()) {
    shown.title = known->second.title;
    shown.path = known->second.path;
    shown.duration_ms = known->second.duration_ms;
    shown.play_count = known->second.play_count;
    shown.rating = known->second.rating;
    credited = known->second.artist;
  }
  MdoRef mdo;
  if (pmlib_playlist_collection_get_mdo(opened.ref.get(), engine.user(), ident.c_str(),
                                        mdo.out()) != 0) {
    // Without the data object the kept fields are still returned, but the artist, album, genre,
    // year and tempo stay unset, even if a credited artist is known.
    return shown;
  }
  uint32_t count = 0;
  if (pmlib_manager_mdo_value_count(mdo.get(), PMLIB_PLAYLIST_ATTR_ARTIST_NAME, &count) == 0) {
    // A collaboration holds its members' names beside the name it is credited under, in no
    // order the tool can rely on: the credited name kept at import picks it out.
    std::vector<std::string> names = mdo_values(mdo.get(), PMLIB_PLAYLIST_ATTR_ARTIST_NAME, count);
    // With the names A and B: credited B shows "B", no credited name shows "A", and a credited
    // name that is neither shows "A, B". An empty list falls through to the loop and leaves the
    // artist empty.
    if (names.size() == 1 || (!names.empty() && credited.empty())) {
      shown.artist = names.front();
    } else if (std::find(names.begin(), names.end(), credited) != names.end()) {
      shown.artist = credited;
    } else {
      for (const std::string& name : names)
        shown.artist += (shown.artist.empty() ? "" : ", ") + name;
    }
  }
  shown.album =
      first_value(mdo.get(), PMLIB_PLAYLIST_ATTR_ALBUM_NAME, PMLIB_PLAYLIST_ATTR_ALBUM_NAME);
  const uint32_t genre =
      number_of(first_value(mdo.get(), "_sdkmgr_val_list_genre_id", PMLIB_PLAYLIST_ATTR_GENRE));
  // The data object gives an id, which the resolver turns into a name to show; 0 means there was
  // none, and the genre stays empty.
  if (genre != 0) shown.genre = lists.display(ListKind::kGenre, genre);
  shown.year =
      number_of(first_value(mdo.get(), "_sdkmgr_val_list_era_id", PMLIB_PLAYLIST_ATTR_ERA));
  shown.tempo =
      number_of(first_value(mdo.get(), "_sdkmgr_val_list_tempo_value", PMLIB_PLAYLIST_ATTR_TEMPO));
  return shown;
}

void load_catalogue(Engine& engine, OpenedCollection& opened,
                    const std::vector<std::string>& idents) {
  if (!opened.stored) return;
  // The set drops repeated idents, and those already in the catalogue are skipped: a, b, a with b
  // known leaves only a to read. Repeated calls therefore read only what is new.
  std::set<std::string> wanted;
  for (const std::string& ident : idents) {
    if (opened.catalogue.count(ident) == 0) wanted.insert(ident);
  }
  if (wanted.empty()) return;
  // Taken from the loaded collection itself, so the details asked for are those kept for exactly
  // this version and not for one stored before or after it.
  const std::string version = collection_version(opened.ref.get());
  for (auto& [ident, shown] : TrackStore(engine).read(opened.name, version, &wanted)) {
    opened.catalogue.insert_or_assign(ident, std::move(shown));
  }
}

}  // namespace pmcli
