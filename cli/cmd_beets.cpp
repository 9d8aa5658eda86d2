// The import-beets command: a beets library as a stored collection.
#include <filesystem>
#include <iostream>

#include "beets_library.h"
#include "commands.h"
#include "track_store.h"

namespace pmcli {

// Imports a beets library into a new collection and writes it to the store as the last step. An
// empty library or one whose items are all refused throws before that step, so a collection
// already stored under the name is left as it was. The import fills a catalogue beside the
// collection, and both are stored together.
int run_import_beets(const GlobalOptions& global, const std::string& library,
                     const std::string& collection) {
  if (collection.empty()) throw Failure(kExitUsage, "the collection name is empty");
  const std::string path = library.empty() ? default_beets_library() : library;
  LibraryReports reports(path);
  std::vector<LibraryTrack> tracks = read_beets_library(path, reports.reporter());
  if (tracks.empty()) {
    reports.print();
    throw Failure(kExitFailure, path + ": the beets library has no items; nothing stored");
  }
  const EngineOptions options = engine_options(global);
  std::error_code error;
  std::filesystem::create_directories(options.store_dir, error);
  if (error) {
    throw Failure(kExitFailure,
                  "cannot make the store directory " + options.store_dir + ": " + error.message());
  }
  Engine engine(options);
  CollectionRef made;
  check(pmlib_playlist_collection_create(collection.c_str(), made.out()),
        "creating collection '" + collection + "'");
  ListResolver lists;
  Catalogue catalogue;
  ImportSummary summary =
      import_tracks(made.get(), tracks, lists, reports.reporter(), &catalogue, true);
  // Printed before the check on added items, so the reasons for refusals are seen even when the
  // command then fails.
  reports.print();
  if (summary.added == 0) {
    throw Failure(kExitFailure, path + ": no item could be added; nothing stored");
  }
  size_t rated = 0;
  size_t counted = 0;
  for (const auto& [ident, shown] : catalogue) {
    // Each comparison adds 0 or 1, so these are counts of items, not sums of ratings or plays.
    rated += !shown.rating.empty();
    counted += shown.play_count != 0;
  }
  bool replaces = false;
  {
    // The lock spans both the look for an earlier collection and the store, so another writer that
    // takes it cannot change the answer in between. The block releases it before the summary is
    // printed.
    StoreWriterLock writer(engine.store_dir());
    const std::vector<std::string> before = stored_names();
    replaces = std::find(before.begin(), before.end(), collection) != before.end();
    store_with_details(engine, made.get(), collection, catalogue);
  }
  std::cout << "imported " << summary.added << " items of the beets library " << path
            << " into collection '" << collection << "' ("
            << (replaces ? "replacing the one stored before, " : "") << "store "
            << engine.store_dir() << ")\n";
  write_value_shares(std::cout, summary);
  if (rated != 0 || counted != 0) {
    std::cout << rated << " items with a rating, " << counted
              << " with a play count (kept with the track details)\n";
  }
  // Refused items are only mentioned; the exit status stays 0 once at least one item was added.
  if (summary.failed != 0) std::cout << summary.failed << " items refused\n";
  if (summary.unknown_names != 0) {
    std::cout << summary.unknown_names << " names not in the list data (see above)\n";
  }
  return 0;
}

}  // namespace pmcli
