// Synchronising a collection with a source: the report, and the differences it answers.
#include "collection_sync.h"

#include "engine.h"

namespace pmcli {
namespace {

void on_sync_event(void* data, pmlib_playlist_collection_handle_t /*collection*/, const char* ident,
                   uint32_t event, pmlib_bool_t* /*abort*/) {
  auto* differences = static_cast<SyncDifferences*>(data);
  if (ident == nullptr) return;
  // The texts are the module's; copies are kept, as the items are removed after processing.
  if (event == PMLIB_PLAYLIST_SYNC_EVENT_ABSENT) {
    differences->reported_absent.emplace_back(ident);
  } else if (event == PMLIB_PLAYLIST_SYNC_EVENT_UNREPORTED) {
    differences->unreported.emplace_back(ident);
  }
}

}  // namespace

SyncDifferences sync_with_source(pmlib_playlist_collection_handle_t collection,
                                 const std::vector<std::string>& idents, const std::string& what) {
  SyncDifferences differences;
  if (idents.empty()) {
    // Nothing to report: every item is gone from the source.
    differences.unreported = collection_idents(collection);
    return differences;
  }
  for (const std::string& ident : idents) {
    check(pmlib_playlist_collection_sync_ident_add(collection, ident.c_str()), what);
  }
  check(pmlib_playlist_collection_sync_process(collection, on_sync_event, &differences), what);
  return differences;
}

std::vector<std::string> collection_idents(pmlib_playlist_collection_handle_t collection) {
  uint32_t count = 0;
  check(pmlib_playlist_collection_ident_count(collection, &count), "reading the collection");
  std::vector<std::string> idents;
  idents.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const char* ident = nullptr;
    check(pmlib_playlist_collection_ident_enum(collection, i, &ident, nullptr),
          "reading the collection");
    idents.emplace_back(ident != nullptr ? ident : "");
  }
  return idents;
}

}  // namespace pmcli
