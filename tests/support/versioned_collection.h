// Collections written in numbered versions, each of which can be told whole from what a store
// gives back: version v holds size_of(v) items "v<v>-0" onwards, every one on the album
// "Album <v>" by "Artist <v>". The crash tests write them and check what a kill left.
#ifndef PMLIB_TESTS_SUPPORT_VERSIONED_COLLECTION_H_
#define PMLIB_TESTS_SUPPORT_VERSIONED_COLLECTION_H_

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace versioned {

inline uint32_t size_of(uint32_t version) { return 3 + version % 5; }

inline std::string item_json(uint32_t version, uint32_t k) {
  const std::string v = std::to_string(version);
  return R"({"context": "pmlib_ctx_track", "values": {"_sdkmgr_val_list_genre_id": )" +
         std::to_string(k % 2 == 0 ? 170000 : 130000) + R"(, "_sdkmgr_val_list_tempo_value": )" +
         std::to_string(80 + k) +
         R"(}, "children": [{"context": "pmlib_ctx_album", "children": [{"context": )"
         R"("pmlib_ctx_title", "values": {"pmlib_val_display": "Album )" +
         v +
         R"("}}]}, {"context": "pmlib_ctx_artist", "children": [{"context": )"
         R"("pmlib_ctx_contributor", "children": [{"context": "pmlib_ctx_name", "values": )"
         R"({"pmlib_val_display": "Artist )" +
         v + R"("}}]}]}]})";
}

// Stores version `version` of the collection `name`, replacing the record of that name (a new
// collection has no stored name). Answers the first failure.
inline pmlib_error_t store_version(const std::string& name, uint32_t version) {
  pmlib_playlist_collection_handle_t collection = nullptr;
  pmlib_error_t code = pmlib_playlist_collection_create(name.c_str(), &collection);
  for (uint32_t k = 0; code == 0 && k < size_of(version); ++k) {
    pmlib_mdo_handle_t mdo = nullptr;
    code = pmlib_manager_mdo_from_json(item_json(version, k).c_str(), &mdo);
    const std::string ident = "v" + std::to_string(version) + "-" + std::to_string(k);
    if (code == 0) code = pmlib_playlist_collection_add_mdo(collection, ident.c_str(), mdo);
    pmlib_manager_mdo_release(mdo);
  }
  if (code == 0) code = pmlib_playlist_storage_store_collection(collection);
  pmlib_playlist_collection_release(collection);
  return code;
}

// The version the collection holds whole: its idents, their values and its texts all of one
// version. 0 and `problem` set when it is no such thing.
inline uint32_t whole_version(pmlib_playlist_collection_handle_t collection, std::string* problem) {
  uint32_t count = 0;
  if (pmlib_playlist_collection_ident_count(collection, &count) != 0) {
    *problem = "its idents cannot be counted";
    return 0;
  }
  std::set<uint32_t> versions;
  std::set<uint32_t> positions;
  for (uint32_t i = 0; i < count; ++i) {
    const char* ident = nullptr;
    unsigned version = 0;
    unsigned k = 0;
    if (pmlib_playlist_collection_ident_enum(collection, i, &ident, nullptr) != 0 ||
        std::sscanf(ident, "v%u-%u", &version, &k) != 2) {
      *problem = "an ident that no version writes";
      return 0;
    }
    versions.insert(version);
    positions.insert(k);
  }
  if (versions.size() != 1) {
    *problem = "idents of " + std::to_string(versions.size()) + " versions";
    return 0;
  }
  const uint32_t version = *versions.begin();
  if (count != size_of(version) || positions.size() != count) {
    *problem = std::to_string(count) + " items of version " + std::to_string(version);
    return 0;
  }
  // Its values and texts are of the same version: every item is on that version's album.
  const std::string statement =
      "GENERATE PLAYLIST WHERE PM_AlbumName == 'Album " + std::to_string(version) + "'";
  pmlib_playlist_results_handle_t results = nullptr;
  uint32_t listed = 0;
  if (pmlib_playlist_generate_playlist(nullptr, statement.c_str(), collection, nullptr, &results) !=
          0 ||
      pmlib_playlist_results_count(results, &listed) != 0 || listed != count) {
    *problem = "values of another version than version " + std::to_string(version);
    if (results != nullptr) pmlib_playlist_results_release(results);
    return 0;
  }
  pmlib_playlist_results_release(results);
  return version;
}

}  // namespace versioned

#endif  // PMLIB_TESTS_SUPPORT_VERSIONED_COLLECTION_H_
