// The track details of stored collections: what the tool shows of a track and a collection does
// not hold (titles, credited artists, paths). They are kept beside the collections, in the store
// directory's "pmplaylist-tracks.qdb", through the manager's storage service.
//
// Details are kept per collection version, the digest of the bytes the store holds for the
// collection, so that a stored collection always finds the details written for it: an import puts
// the new version's details first, then stores the collection, then removes the other versions
// (store_with_details). A kill or a failure at any point leaves the details of whichever version
// the store holds.
#ifndef PMLIB_CLI_TRACK_STORE_H_
#define PMLIB_CLI_TRACK_STORE_H_

#include <set>
#include <string>

#include "engine.h"
#include "library_import.h"

namespace pmcli {

// The version of a collection as the store holds it: the digest of its serialised bytes. For a
// collection loaded from the store it names the stored record.
std::string collection_version(pmlib_playlist_collection_handle_t collection);

// The version a collection built in memory will have once stored and loaded again (its bytes are
// read back once, as a load reads them).
std::string stored_version(pmlib_playlist_collection_handle_t collection);

// The details store of one engine session. Every call throws a Failure (exit status 1) saying
// what could not be done and why.
class TrackStore {
 public:
  explicit TrackStore(Engine& engine) : engine_(engine) {}

  // Keeps `details` as the details of this version of the collection, replacing any kept for the
  // same version; one write, so a reader sees the old details or the new ones.
  void put(const std::string& collection, const std::string& version, const Catalogue& details);

  // The details of this version whose idents `wanted` holds (all when it is null); none when no
  // details are kept for it. Needs no write access to the store.
  Catalogue read(const std::string& collection, const std::string& version,
                 const std::set<std::string>* wanted) const;

  // Removes the details of every version of the collection except `keep` (all when it is empty).
  void remove(const std::string& collection, const std::string& keep = {});

 private:
  Engine& engine_;
};

// Held by the tool's commands that change the store (import, remove) for as long as they change
// it, so that one's store and clean-up never interleave with another's: otherwise a second import
// of the same name could remove the details of the version the first one stored. Readers need no
// lock. Throws a Failure when the lock file cannot be made.
class StoreWriterLock {
 public:
  explicit StoreWriterLock(const std::string& store_dir);
  ~StoreWriterLock();
  StoreWriterLock(const StoreWriterLock&) = delete;
  StoreWriterLock& operator=(const StoreWriterLock&) = delete;

 private:
  int fd_ = -1;
};

// Stores the collection under its name with its details as one unit: the details first, then the
// collection, then the details of other versions are removed. When storing fails nothing of the
// import is left and the Failure says what the store holds. Call with the StoreWriterLock held.
void store_with_details(Engine& engine, pmlib_playlist_collection_handle_t collection,
                        const std::string& name, const Catalogue& details);

}  // namespace pmcli

#endif  // PMLIB_CLI_TRACK_STORE_H_
