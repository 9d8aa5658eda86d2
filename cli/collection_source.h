// Where a command's collection comes from: the built-in sample library, a library file, or a
// collection kept in the store; and what the tool shows of one of its tracks.
#ifndef PMLIB_CLI_COLLECTION_SOURCE_H_
#define PMLIB_CLI_COLLECTION_SOURCE_H_

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "library_import.h"
#include "list_names.h"

namespace pmcli {

// The name of the collection built from the sample library.
constexpr const char* kSampleCollection = "sample";

struct SourceOptions {
  std::string collection;  // a stored collection
  std::string library;     // a library file, built into a collection for this run only
};

struct OpenedCollection {
  CollectionRef ref;
  std::string name;
  // For a library: every display field. For a stored collection: the titles, credited artists
  // and paths kept beside the store at import (the collection holds no titles), when there are.
  Catalogue catalogue;
  bool stored = false;
  bool all_details = false;  // a stored collection's catalogue holds every item's details
};

// Reads a whole file; throws a Failure (exit status 1) when it cannot.
std::string read_file(const std::string& path);

// Collects the problems of a library file, reading and resolving it, and prints them on
// standard error in line order, as "<source>:<line>: ...".
class LibraryReports {
 public:
  explicit LibraryReports(std::string source) : source_(std::move(source)) {}
  const LineReporter& reporter() const { return reporter_; }
  // Prints the reports; of many alike (the same message but for names and numbers) the first
  // few, then how many more there are.
  void print() const;
  // Reads a library text, its problems reported here. A text that cannot be used at all is a
  // Failure (exit status 1) naming the line, with `consequence` ("nothing stored") after it,
  // once the reports so far are printed.
  std::vector<LibraryTrack> read(std::string_view text, LibraryFormat format,
                                 const std::string& consequence);

 private:
  std::string source_;
  std::vector<std::pair<size_t, std::string>> reports_;
  LineReporter reporter_ = [this](size_t line, const std::string& message) {
    reports_.emplace_back(line, message);
  };
};

// Opens the collection the options name (none: the sample library). A library's problems are
// reported on standard error; a stored collection that is not there is a Failure.
OpenedCollection open_collection(Engine& engine, ListResolver& lists, const SourceOptions& source);

// The display fields of a track: from the catalogue for a library; for a stored collection the
// artist, album, genre, year and tempo are read through the item's data object and the title and
// path from the catalogue (which also tells which of a collaboration's names it is credited to).
TrackDisplay track_display(Engine& engine, ListResolver& lists, OpenedCollection& opened,
                           const std::string& ident);

// Reads the track details of these idents for a stored collection, those kept for the version the
// store holds (the details of a large collection are not read as a whole for a playlist of a few
// tracks); nothing for a library.
void load_catalogue(Engine& engine, OpenedCollection& opened,
                    const std::vector<std::string>& idents);

// The data object of an item, or a Failure (exit status 1) naming the ident when the collection
// has no such item; `role` says what the item is for in that message ("seed", "track").
void item_mdo(Engine& engine, const OpenedCollection& opened, const std::string& ident,
              const char* role, MdoRef* out);

}  // namespace pmcli

#endif  // PMLIB_CLI_COLLECTION_SOURCE_H_
