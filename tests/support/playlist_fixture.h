// A module fixture for playlist tests through the public API: it owns the collections, data
// objects and user handles a test makes and gives them back at the end (before the module's
// shutdown checks that no handle is left), and reads generated playlists back into plain lists.
// Header-only, so that it links against either build of the module.
#ifndef PMLIB_TESTS_SUPPORT_PLAYLIST_FIXTURE_H_
#define PMLIB_TESTS_SUPPORT_PLAYLIST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/module_fixture.h"

namespace pmtest {

// One item of a playlist as the host reads it.
struct PlaylistItem {
  std::string ident;
  std::string collection;
  bool operator==(const PlaylistItem& other) const {
    return ident == other.ident && collection == other.collection;
  }
};

inline std::ostream& operator<<(std::ostream& out, const PlaylistItem& item) {
  return out << item.collection << "/" << item.ident;
}

// The serialised bytes of a collection, through the size call and the serialise call.
inline std::vector<uint8_t> bytes_of(pmlib_playlist_collection_handle_t collection) {
  size_t size = 0;
  EXPECT_EQ(pmlib_playlist_collection_serialize_size(collection, &size), 0u);
  std::vector<uint8_t> bytes(size);
  EXPECT_EQ(pmlib_playlist_collection_serialize(collection, bytes.data(), &size), 0u);
  bytes.resize(size);
  return bytes;
}

class PlaylistFixture : public ModuleTest {
 protected:
  void TearDown() override {
    for (pmlib_mdo_handle_t mdo : mdos_) pmlib_manager_mdo_release(mdo);
    for (pmlib_playlist_collection_handle_t handle : collections_) {
      pmlib_playlist_collection_release(handle);
    }
    for (pmlib_user_handle_t user : users_) pmlib_manager_user_release(user);
    mdos_.clear();
    collections_.clear();
    users_.clear();
    ModuleTest::TearDown();
  }

  // A new collection released at the end of the test.
  pmlib_playlist_collection_handle_t create(const char* name) {
    pmlib_playlist_collection_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_playlist_collection_create(name, &handle), 0u) << name;
    if (handle != nullptr) collections_.push_back(handle);
    return handle;
  }

  // Gives a collection back before the end of the test (the tear-down then leaves it alone).
  void release(pmlib_playlist_collection_handle_t handle) {
    for (auto it = collections_.begin(); it != collections_.end(); ++it) {
      if (*it == handle) {
        collections_.erase(it);
        break;
      }
    }
    EXPECT_EQ(pmlib_playlist_collection_release(handle), 0u);
  }

  // A data object from its JSON form, released at the end of the test.
  pmlib_mdo_handle_t mdo(const std::string& json) {
    pmlib_mdo_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_manager_mdo_from_json(json.c_str(), &handle), 0u) << json;
    if (handle != nullptr) mdos_.push_back(handle);
    return handle;
  }

  // A track data object with the given values ("key": "value" pairs of the JSON "values").
  pmlib_mdo_handle_t track(const std::string& values) {
    return mdo(R"({"context": "pmlib_ctx_track", "values": {)" + values + "}}");
  }

  // Adds the data object made from json under ident.
  void add(pmlib_playlist_collection_handle_t collection, const std::string& ident,
           const std::string& json) {
    EXPECT_EQ(pmlib_playlist_collection_add_mdo(collection, ident.c_str(), mdo(json)), 0u) << ident;
  }

  pmlib_user_handle_t user() {
    pmlib_user_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_manager_user_create(&handle), 0u);
    if (handle != nullptr) users_.push_back(handle);
    return handle;
  }

  // Every item of a results handle in playlist order.
  static std::vector<PlaylistItem> read(pmlib_playlist_results_handle_t results) {
    std::vector<PlaylistItem> items;
    uint32_t count = 0;
    EXPECT_EQ(pmlib_playlist_results_count(results, &count), 0u);
    for (uint32_t i = 0; i < count; ++i) {
      const char* ident = nullptr;
      const char* name = nullptr;
      EXPECT_EQ(pmlib_playlist_results_enum(results, i, &ident, &name), 0u) << i;
      items.push_back({ident != nullptr ? ident : "<null>", name != nullptr ? name : "<null>"});
    }
    return items;
  }

  // Generates a playlist, reads it and releases the results handle. *code (optional) receives the
  // answer; a failed generation must hand out no handle.
  std::vector<PlaylistItem> playlist(const std::string& statement,
                                     pmlib_playlist_collection_handle_t collection,
                                     pmlib_mdo_handle_t seed = nullptr,
                                     pmlib_error_t* code = nullptr) {
    pmlib_playlist_results_handle_t results = nullptr;
    pmlib_error_t answer =
        pmlib_playlist_generate_playlist(nullptr, statement.c_str(), collection, seed, &results);
    if (code != nullptr) {
      *code = answer;
    } else {
      EXPECT_EQ(answer, 0u) << statement << ": "
                            << (pmlib_manager_error_info()->error_description != nullptr
                                    ? pmlib_manager_error_info()->error_description
                                    : "");
    }
    if (answer != 0) {
      EXPECT_EQ(results, nullptr) << "a failed generation handed out results";
      return {};
    }
    std::vector<PlaylistItem> items = read(results);
    EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
    return items;
  }

  // The idents of a playlist, in order.
  static std::vector<std::string> idents(const std::vector<PlaylistItem>& items) {
    std::vector<std::string> out;
    for (const PlaylistItem& item : items) out.push_back(item.ident);
    return out;
  }

 private:
  std::vector<pmlib_playlist_collection_handle_t> collections_;
  std::vector<pmlib_mdo_handle_t> mdos_;
  std::vector<pmlib_user_handle_t> users_;
};

}  // namespace pmtest

#endif  // PMLIB_TESTS_SUPPORT_PLAYLIST_FIXTURE_H_
