// The fixture of the generation tests: the public-API playlist fixture plus a run of the
// generation core that also reads each item's score, and a small shelf of tracks whose genres sit
// at every level of the built-in genre list.
#ifndef PMLIB_TESTS_GENERATION_GENERATION_FIXTURE_H_
#define PMLIB_TESTS_GENERATION_GENERATION_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "collections/playlist_collection.h"
#include "core/pmcore_stringtable.h"
#include "frame/playlist_lock_guard.h"
#include "generation/playlist_api_generate.h"
#include "pdl/playlist_pdl_results.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/playlist_fixture.h"

namespace gentest {

namespace g = pmlib::generation;
namespace pdl = pmlib::pdl;
namespace c = pmlib::collections;

struct ScoredItem {
  std::string ident;
  std::string collection;
  int32_t score;
};

// What one run of the generation core gave: its raw code, the items with their scores in result
// order, and the message it recorded in the error information.
struct Generated {
  pmlib_error_t code = 0;
  std::vector<ScoredItem> items;
  bool has_message = false;
  std::string message;

  std::map<std::string, int32_t> scores() const {
    std::map<std::string, int32_t> out;
    for (const ScoredItem& item : items) out[item.ident] = item.score;
    return out;
  }
  std::vector<std::string> idents() const {
    std::vector<std::string> out;
    for (const ScoredItem& item : items) out.push_back(item.ident);
    return out;
  }
};

// Every entry of a result set with its ident text and collection name.
inline std::vector<ScoredItem> entries_of(const pdl::ResultSet* results) {
  std::vector<ScoredItem> items;
  for (uint32_t i = 0; i < pdl::results_count(results); ++i) {
    const pdl::ResultEntry* entry = pdl::results_entry(results, i);
    const char* ident = nullptr;
    EXPECT_EQ(pmcore_stringtable_get(entry->collection->idents, entry->ident_id, &ident), 0u);
    items.push_back({ident != nullptr ? ident : "<null>", entry->collection->name, entry->score});
  }
  return items;
}

class GenerationTest : public pmtest::PlaylistFixture {
 protected:
  // Runs the generation core as the generation call does (under the collection's reader lock).
  Generated run(const std::string& statement, pmlib_playlist_collection_handle_t collection,
                pmlib_mdo_handle_t seed = nullptr) {
    Generated out;
    c::Collection* record = c::from_handle(collection);
    pdl::ResultSet* results = nullptr;
    {
      pmlib::frame::ReadGuard guard(record->lock);
      EXPECT_TRUE(guard.ok());
      out.code = g::pdl_generate(statement.c_str(), seed, record, &results);
    }
    const pmlib_error_info_t* info = pmlib_manager_error_info();
    out.has_message = info->error_description != nullptr;
    if (out.has_message) out.message = info->error_description;
    if (out.code == 0) {
      out.items = entries_of(results);
      pdl::results_destroy(results);
    } else {
      EXPECT_EQ(results, nullptr);
    }
    return out;
  }

  // Runs a statement that must succeed.
  Generated ok(const std::string& statement, pmlib_playlist_collection_handle_t collection,
               pmlib_mdo_handle_t seed = nullptr) {
    Generated out = run(statement, collection, seed);
    EXPECT_EQ(out.code, 0u) << statement << ": " << out.message;
    return out;
  }

  // The shelf: Alternative Rock, Britpop (under it), Art Rock (another Rock genre), Bebop (Jazz),
  // an item holding the two top genres Pop and Rock, and an item without any value.
  pmlib_playlist_collection_handle_t shelf(const char* name = "shelf") {
    pmlib_playlist_collection_handle_t collection = create(name);
    struct Item {
      const char* ident;
      const char* values;
    };
    const Item items[] = {
        {"altrock", R"("_sdkmgr_val_list_genre_id": "170100", "_sdkmgr_val_list_mood_id": "101",
                       "_sdkmgr_val_list_tempo_value": "120")"},
        {"britpop", R"("_sdkmgr_val_list_genre_id": "170101", "_sdkmgr_val_list_mood_id": "102",
                       "_sdkmgr_val_list_tempo_value": "128")"},
        {"artrock", R"("_sdkmgr_val_list_genre_id": "170200", "_sdkmgr_val_list_mood_id": "201",
                       "_sdkmgr_val_list_tempo_value": "90")"},
        {"bebop", R"("_sdkmgr_val_list_genre_id": "130300", "_sdkmgr_val_list_mood_id": "401",
                     "_sdkmgr_val_list_tempo_value": "200")"},
        {"mixed", R"("_sdkmgr_val_list_genre_id": "150000", "_sdkmgr_val_list_mood_id": "301")"},
        {"mixed", R"("_sdkmgr_val_list_genre_id": "170000")"},
        {"bare", R"("pmlib_val_ident": "bare")"},
    };
    for (const Item& item : items) {
      EXPECT_EQ(pmlib_playlist_collection_add_mdo(collection, item.ident, track(item.values)), 0u);
    }
    return collection;
  }
};

}  // namespace gentest

#endif  // PMLIB_TESTS_GENERATION_GENERATION_FIXTURE_H_
