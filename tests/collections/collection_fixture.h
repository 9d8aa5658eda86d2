// A module fixture for collection tests through the public API: it owns the collections and data
// objects a test makes (and the handles it obtains) and gives them back at the end, before the
// module's shutdown checks that no handle is left.
#ifndef PMLIB_TESTS_COLLECTIONS_COLLECTION_FIXTURE_H_
#define PMLIB_TESTS_COLLECTIONS_COLLECTION_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/module_fixture.h"

namespace colltest {

class CollectionFixture : public pmtest::ModuleTest {
 protected:
  void TearDown() override {
    for (pmlib_mdo_handle_t mdo : mdos_) pmlib_manager_mdo_release(mdo);
    for (pmlib_playlist_collection_handle_t handle : collections_) {
      pmlib_playlist_collection_release(handle);
    }
    mdos_.clear();
    collections_.clear();
    pmtest::ModuleTest::TearDown();
  }

  // A new collection released at the end of the test.
  pmlib_playlist_collection_handle_t create(const char* name) {
    pmlib_playlist_collection_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_playlist_collection_create(name, &handle), 0u) << name;
    keep(handle);
    return handle;
  }

  // A data object from its JSON form, released at the end of the test.
  pmlib_mdo_handle_t mdo(const std::string& json) {
    pmlib_mdo_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_manager_mdo_from_json(json.c_str(), &handle), 0u) << json;
    if (handle != nullptr) mdos_.push_back(handle);
    return handle;
  }

  void add(pmlib_playlist_collection_handle_t collection, const char* ident,
           const std::string& json) {
    EXPECT_EQ(pmlib_playlist_collection_add_mdo(collection, ident, mdo(json)), 0u) << ident;
  }

  // Hands a collection handle the test obtained (join enum or get) over to the tear-down.
  void keep(pmlib_playlist_collection_handle_t handle) {
    if (handle != nullptr) collections_.push_back(handle);
  }

 private:
  std::vector<pmlib_playlist_collection_handle_t> collections_;
  std::vector<pmlib_mdo_handle_t> mdos_;
};

}  // namespace colltest

#endif  // PMLIB_TESTS_COLLECTIONS_COLLECTION_FIXTURE_H_
