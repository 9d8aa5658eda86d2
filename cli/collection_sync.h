// Keeping a stored collection in step with a source of tracks (music folders, MPD's database):
// the idents the source holds now are reported through the collection's synchronisation calls,
// which answer what the collection lacks and what it holds that the source no longer has.
#ifndef PMLIB_CLI_COLLECTION_SYNC_H_
#define PMLIB_CLI_COLLECTION_SYNC_H_

#include <string>
#include <vector>

#include "pmlib/playlist.h"

namespace pmcli {

struct SyncDifferences {
  std::vector<std::string> reported_absent;  // in the source, not in the collection: to add
  std::vector<std::string> unreported;       // in the collection, gone from the source: to remove
};

// Reports `idents` and processes the report; `what` names the comparison in a failure's message
// ("comparing the collection with the folders"). An empty source leaves every item unreported.
// Throws Failure when a call fails.
SyncDifferences sync_with_source(pmlib_playlist_collection_handle_t collection,
                                 const std::vector<std::string>& idents, const std::string& what);

// Every ident of a collection (its own, not its joined members').
std::vector<std::string> collection_idents(pmlib_playlist_collection_handle_t collection);

}  // namespace pmcli

#endif  // PMLIB_CLI_COLLECTION_SYNC_H_
