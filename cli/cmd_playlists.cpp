// Saved playlists: named statements kept beside the store ("pmplaylist-playlists.json"), and
// update, which writes each one's playlist file again from the collection as it is now.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "playlist_files.h"

namespace pmcli {
namespace {

namespace fs = std::filesystem;

// The playlist of a saved statement over its collection (with its seed track, if any).
std::vector<PlaylistEntry> generated_playlist(const GlobalOptions& global, Engine& engine,
                                              ListResolver& lists, OpenedCollection& opened,
                                              const std::string& statement,
                                              const std::string& seed) {
  // Both run_save and run_update come through here, so an empty statement, which from_json yields
  // for a missing key, is refused before the engine is asked for anything.
  if (statement.empty()) throw Failure(kExitUsage, "bad statement: the statement is empty");
  MdoRef seed_mdo;
  // Without a seed the lookup is skipped and the MdoRef goes on as it was constructed; a statement
  // need not have a seed track.
  if (!seed.empty()) item_mdo(engine, opened, seed, "seed", &seed_mdo);
  return statement_playlist(global, engine, lists, opened, seed_mdo.get(), statement);
}

fs::path saved_file(const std::string& store_dir) {
  return fs::path(store_dir) / "pmplaylist-playlists.json";
}

// A name becomes a file name: letters, digits, blanks and "-", "_", "." ("." not first), at most
// 100 bytes, so that no name can reach outside the folder update writes to.
bool usable_name(const std::string& name) {
  // The limit counts bytes, not letters: in UTF-8 "Été 80" is 6 characters but 8 bytes. A leading
  // blank is refused as well as a leading dot.
  if (name.empty() || name.size() > 100 || name[0] == '.' || name[0] == ' ') return false;
  // The bytes are read as unsigned so that those of a multi-byte UTF-8 character compare as 0x80
  // or more; as a signed char they would be negative and fail the test.
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ' ' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

// Gives the text that from_json hands back to parse_sort. The names are indexed by the numeric
// value of the key's field, so their order must follow that enumeration, and a new field needs a
// name here. A descending key with field value 1 becomes "tempo-"; no key gives an empty text.
std::string sort_text(const std::optional<SortKey>& key) {
  if (!key) return {};
  static const char* const kNames[] = {"year", "tempo", "artist", "duration"};
  return std::string(kNames[static_cast<int>(key->field)]) + (key->descending ? "-" : "");
}

// Optional settings are written only when set, and from_json fills in the same defaults for absent
// keys, so the two must change together. The ordered type keeps the keys in the order they are
// inserted here.
nlohmann::ordered_json to_json(const SavedPlaylist& saved) {
  nlohmann::ordered_json item;
  item["name"] = saved.name;
  item["statement"] = saved.statement;
  if (!saved.collection.empty()) item["collection"] = saved.collection;
  if (!saved.seed.empty()) item["seed"] = saved.seed;
  item["kind"] = saved.kind;
  if (saved.options.shape.allow_duplicates) item["allow_duplicates"] = true;
  if (saved.options.shape.max_seconds) item["max_seconds"] = *saved.options.shape.max_seconds;
  if (saved.options.shape.sort) item["sort"] = sort_text(saved.options.shape.sort);
  if (saved.options.absolute) item["absolute"] = true;
  return item;
}

SavedPlaylist from_json(const nlohmann::json& item) {
  SavedPlaylist saved;
  saved.name = item.value("name", "");
  saved.statement = item.value("statement", "");
  saved.collection = item.value("collection", "");
  saved.seed = item.value("seed", "");
  saved.kind = item.value("kind", "m3u8");
  saved.options.shape.allow_duplicates = item.value("allow_duplicates", false);
  // Assigned only when the key is there, so that "no limit given" stays distinct from a limit of
  // 0.
  if (item.contains("max_seconds")) saved.options.shape.max_seconds = item.value("max_seconds", 0u);
  if (item.contains("sort")) saved.options.shape.sort = parse_sort(item.value("sort", ""));
  saved.options.absolute = item.value("absolute", false);
  return saved;
}

// A file that cannot be opened counts as an empty list, which is the normal state before the first
// save.
std::vector<SavedPlaylist> read_saved(const std::string& store_dir) {
  std::vector<SavedPlaylist> all;
  std::ifstream in(saved_file(store_dir), std::ios::binary);
  if (!in) return all;
  // With exceptions turned off, a syntax error gives a discarded value. That is not an array
  // either, so the one check below covers both broken JSON and a document of the wrong shape.
  nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  if (!document.is_array()) {
    throw Failure(kExitFailure,
                  "cannot read the saved playlists in " + saved_file(store_dir).string());
  }
  for (const nlohmann::json& item : document) {
    if (item.is_object()) all.push_back(from_json(item));
  }
  return all;
}

void write_saved(const std::string& store_dir, const std::vector<SavedPlaylist>& all) {
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  for (const SavedPlaylist& saved : all) document.push_back(to_json(saved));
  const fs::path path = saved_file(store_dir);
  fs::path partial = path;
  // Appends to the file name itself, giving "pmplaylist-playlists.json.partial" in the same
  // directory, so the rename stays within one file system.
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    // The replace handler puts a substitute character for bytes that are not valid UTF-8, where
    // the default handler would throw.
    out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    // Closed before the check, so that an error in flushing the last buffered bytes is seen too.
    // On failure the throw comes before the rename and the old list stays in place.
    out.close();
    if (!out) throw Failure(kExitFailure, "cannot write " + partial.string());
  }
  // Replaced in one step: a reader sees the old list or the new one.
  fs::rename(partial, path);
}

}  // namespace

int run_save(const GlobalOptions& global, const SavedPlaylist& saved) {
  if (!usable_name(saved.name)) {
    throw Failure(kExitUsage, "cannot save a playlist named '" + saved.name +
                                  "': use letters, digits, blanks, '-', '_' and '.' (not first)");
  }
  if (!playlist_file_kind("x." + saved.kind)) {
    throw Failure(kExitUsage,
                  "unknown playlist kind '" + saved.kind + "': m3u8, m3u, xspf or json");
  }
  Engine engine(engine_options(global));
  ListResolver lists;
  SourceOptions source;
  source.collection = saved.collection;
  // The statement is checked now, against its collection, so that update never meets a bad one.
  OpenedCollection opened = open_collection(engine, lists, source);
  // The resulting playlist is dropped; only a failure matters, and it leaves the function before
  // the saved list is read or written.
  generated_playlist(global, engine, lists, opened, saved.statement, saved.seed);

  std::error_code error;
  fs::create_directories(engine.store_dir(), error);
  std::vector<SavedPlaylist> all = read_saved(engine.store_dir());
  bool replaced = false;
  // A playlist saved under an existing name takes over that entry's place in the list, so the
  // order in which update writes the files does not change.
  for (SavedPlaylist& other : all) {
    if (other.name == saved.name) {
      other = saved;
      replaced = true;
    }
  }
  if (!replaced) all.push_back(saved);
  write_saved(engine.store_dir(), all);
  std::cout << (replaced ? "replaced" : "saved") << " playlist '" << saved.name << "'\n";
  return 0;
}

// Writes the playlists named, or all of them when no name is given. The names are all looked up
// before the folder is made, so one misspelt name stops the run with no file written.
int run_update(const GlobalOptions& global, const std::vector<std::string>& names,
               const std::string& dir) {
  Engine engine(engine_options(global));
  const std::vector<SavedPlaylist> all = read_saved(engine.store_dir());
  for (const std::string& name : names) {
    bool known = false;
    for (const SavedPlaylist& saved : all) known = known || saved.name == name;
    if (!known)
      throw Failure(kExitFailure, "no saved playlist '" + name + "' (see 'pmplaylist save')");
  }
  // Reached with an empty list only when no names were given, as any name would have failed the
  // lookup above.
  if (all.empty()) {
    std::cout << "no saved playlists\n";
    return 0;
  }
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw Failure(kExitFailure, "cannot make " + dir + ": " + error.message());
  ListResolver lists;
  for (const SavedPlaylist& saved : all) {
    // The loop goes by the saved list, not by the arguments: files are written in saved order, and
    // a name given twice is still handled once.
    if (!names.empty() && std::find(names.begin(), names.end(), saved.name) == names.end()) {
      continue;
    }
    // A name read back from the file is checked again: the file may have been edited by hand.
    if (!usable_name(saved.name) || !playlist_file_kind("x." + saved.kind)) {
      std::cerr << "pmplaylist: saved playlist '" << saved.name
                << "' skipped: unusable name or kind\n";
      continue;
    }
    SourceOptions source;
    source.collection = saved.collection;
    // Opened anew for each playlist, since each one names its own collection; only the engine and
    // the list resolver are shared between them.
    OpenedCollection opened = open_collection(engine, lists, source);
    // A copy, because the output path belongs to this run and is not among the settings to_json
    // stores. With folder "out", name "Evening" and kind "m3u8" it becomes "out/Evening.m3u8".
    PlaylistOptions options = saved.options;
    options.output = (fs::path(dir) / (saved.name + "." + saved.kind)).string();
    write_playlist_output(shaped_playlist(generated_playlist(global, engine, lists, opened,
                                                             saved.statement, saved.seed),
                                          options),
                          options, OutputFormat::kTable);
  }
  return 0;
}

}  // namespace pmcli
