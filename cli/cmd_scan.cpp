// The scan command: a collection from the tags of the music files under folders, kept in step
// with them by later scans through the collection's synchronisation calls.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "collection_sync.h"
#include "commands.h"
#include "music_scan.h"
#include "track_store.h"

namespace pmcli {
namespace {

namespace fs = std::filesystem;

// Reports every file found and answers the differences the collection sees.
SyncDifferences sync_with_files(pmlib_playlist_collection_handle_t collection,
                                const std::vector<fs::path>& files) {
  std::vector<std::string> idents;
  idents.reserve(files.size());
  for (const fs::path& file : files) idents.push_back(file.string());
  return sync_with_source(collection, idents, "comparing the collection with the folders");
}

}  // namespace

int run_scan(const GlobalOptions& global, const ScanOptions& scan) {
  check_collection_name(scan.collection);
  for (const std::string& folder : scan.folders) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      throw Failure(kExitUsage, "no folder " + folder);
    }
  }
  const EngineOptions options = engine_options(global);
  std::error_code error;
  fs::create_directories(options.store_dir, error);
  if (error) {
    throw Failure(kExitFailure,
                  "cannot make the store directory " + options.store_dir + ": " + error.message());
  }
  Engine engine(options);

  std::vector<std::string> problems;
  const std::vector<fs::path> files = find_music_files(scan.folders, &problems);
  for (const std::string& problem : problems) std::cerr << "pmplaylist: " << problem << '\n';
  std::map<std::string, FileStamp> stamps;
  for (const fs::path& file : files) {
    FileStamp stamp;
    if (file_stamp(file, &stamp)) stamps.emplace(file.string(), stamp);
  }

  // The collection and the details kept of its tracks by the scan before, if any.
  const std::vector<std::string> stored = stored_names();
  const bool rescan = std::find(stored.begin(), stored.end(), scan.collection) != stored.end();
  // Held from reading the stored version to storing the new one, so that no import or other scan
  // of the store interleaves.
  StoreWriterLock writer(engine.store_dir());
  CollectionRef collection;
  Catalogue catalogue;
  if (rescan) {
    check(pmlib_playlist_storage_load_collection(scan.collection.c_str(), collection.out()),
          "loading collection '" + scan.collection + "'");
    catalogue =
        TrackStore(engine).read(scan.collection, collection_version(collection.get()), nullptr);
  } else {
    check(pmlib_playlist_collection_create(scan.collection.c_str(), collection.out()),
          "creating collection '" + scan.collection + "'");
  }

  // Files the details do not know, or whose size or modification time changed, are read.
  std::vector<fs::path> to_read;
  for (const fs::path& file : files) {
    auto known = catalogue.find(file.string());
    auto stamp = stamps.find(file.string());
    if (known == catalogue.end() || stamp == stamps.end() ||
        !(known->second.stamp == stamp->second)) {
      to_read.push_back(file);
    }
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<ScannedFile> read = read_music_files(to_read, scan.jobs, true);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::map<std::string, size_t> read_index;
  for (size_t i = 0; i < to_read.size(); ++i) read_index.emplace(to_read[i].string(), i);

  // What changed: through the collection's sync report on a rescan; everything on a first scan.
  std::set<std::string> to_add;
  std::vector<std::string> removed;
  std::vector<std::string> updated;
  if (rescan) {
    SyncDifferences differences = sync_with_files(collection.get(), files);
    for (const std::string& ident : differences.unreported) {
      check(pmlib_playlist_collection_ident_remove(collection.get(), ident.c_str()),
            "removing '" + ident + "'");
      catalogue.erase(ident);
      removed.push_back(ident);
    }
    to_add.insert(differences.reported_absent.begin(), differences.reported_absent.end());
    // A changed file the collection holds: its item is made again from the new tags.
    for (const fs::path& file : to_read) {
      const std::string ident = file.string();
      if (to_add.count(ident) != 0) continue;
      check(pmlib_playlist_collection_ident_remove(collection.get(), ident.c_str()),
            "removing '" + ident + "'");
      catalogue.erase(ident);
      updated.push_back(ident);
      to_add.insert(ident);
    }
  } else {
    for (const fs::path& file : files) to_add.insert(file.string());
  }

  // The tracks to add, numbered from 1 for the reports ("line" n is the n-th of `names`).
  std::vector<LibraryTrack> tracks;
  std::vector<std::string> names;
  std::vector<std::string> unreadable;
  size_t untagged = 0;
  for (const std::string& ident : to_add) {
    auto at = read_index.find(ident);
    // A file the details knew unchanged but the collection lacked is read now.
    ScannedFile scanned =
        at != read_index.end() ? std::move(read[at->second]) : read_music_file(fs::path(ident));
    if (scanned.outcome == ScannedFile::Outcome::kUnreadable) {
      unreadable.push_back(ident + ": " + scanned.problem);
      continue;
    }
    untagged += scanned.outcome == ScannedFile::Outcome::kUntagged;
    names.push_back(ident);
    scanned.track.line = names.size();
    scanned.track.genre_is_path = false;
    tracks.push_back(std::move(scanned.track));
  }
  std::vector<std::pair<size_t, std::string>> reports;
  const LineReporter reporter = [&reports](size_t line, const std::string& message) {
    reports.emplace_back(line, message);
  };
  ListResolver lists;
  Catalogue added;
  ImportSummary summary = import_tracks(collection.get(), tracks, lists, reporter, &added, true);
  for (auto& [ident, shown] : added) {
    auto stamp = stamps.find(ident);
    if (stamp != stamps.end()) shown.stamp = stamp->second;
    catalogue.insert_or_assign(ident, std::move(shown));
  }
  for (const auto& [line, message] : reports) {
    std::cerr << (line >= 1 && line <= names.size() ? names[line - 1] : std::string("scan")) << ": "
              << message << '\n';
  }

  store_with_details(engine, collection.get(), scan.collection, catalogue);

  // Counted from what the collection holds now: a changed file that can no longer be read is
  // gone from it.
  size_t added_count = 0;
  size_t updated_count = 0;
  std::vector<std::pair<std::string, std::string>> changes;
  std::set<std::string> updated_set(updated.begin(), updated.end());
  for (const std::string& ident : to_add) {
    const bool was_updated = updated_set.count(ident) != 0;
    if (catalogue.count(ident) != 0) {
      (was_updated ? updated_count : added_count) += 1;
      changes.emplace_back(ident, was_updated ? "updated" : "added");
    } else if (was_updated) {
      removed.push_back(ident);
    }
  }
  for (const std::string& ident : removed) changes.emplace_back(ident, "removed");
  std::sort(changes.begin(), changes.end());
  size_t unchanged = 0;
  for (const fs::path& file : files) unchanged += to_add.count(file.string()) == 0;

  std::cout << "found " << files.size() << " music files; read " << to_read.size();
  if (!to_read.empty() && seconds > 0) {
    std::cout << " in "
              << (seconds < 10 ? std::to_string(static_cast<int>(seconds * 1000)) + " ms"
                               : std::to_string(static_cast<int>(seconds)) + " s")
              << " (" << static_cast<long>(static_cast<double>(to_read.size()) / seconds)
              << " files/s)";
  }
  std::cout << '\n';
  if (rescan) {
    std::cout << "collection '" << scan.collection << "': " << added_count << " added, "
              << updated_count << " updated, " << removed.size() << " removed, " << unchanged
              << " unchanged\n";
  } else {
    std::cout << "collection '" << scan.collection << "': " << summary.added << " tracks (store "
              << engine.store_dir() << ")\n";
  }
  if (global.verbose && rescan) {
    for (const auto& [ident, what] : changes) std::cout << "  " << what << "  " << ident << '\n';
  }
  if (summary.added != 0) write_value_shares(std::cout, summary);
  if (untagged != 0) {
    std::cout << untagged << " files without tags, kept under their file names\n";
  }
  if (!unreadable.empty()) {
    std::cout << unreadable.size() << " files could not be read"
              << (global.verbose ? ":" : " (-v lists them)") << '\n';
    if (global.verbose) {
      for (const std::string& line : unreadable) std::cout << "  " << line << '\n';
    }
  }
  if (summary.failed != 0) std::cout << summary.failed << " tracks refused\n";
  return 0;
}

}  // namespace pmcli
