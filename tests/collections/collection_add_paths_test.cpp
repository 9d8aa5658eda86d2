// Adds that read each data object from the tree the manager hands over in one pass, against adds
// that read it call by call through the MDO service: the same idents, texts and value entries, in
// the same order, for data objects of every shape the attributes look at; and the tree reader
// answering every read as the service does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attributes/playlist_mdo_reader.h"
#include "collection_test_util.h"
#include "collections/playlist_collection.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/playlist_fixture.h"
#include "support/track_library.h"

namespace colltest {
namespace {

namespace a = pmlib::attributes;

std::string display_child(const char* context, const std::string& text) {
  return R"({"context": ")" + std::string(context) + R"(", "values": {"pmlib_val_display": ")" +
         text + R"("}})";
}

std::string contributor(const std::string& name, const std::string& extra,
                        const std::vector<std::string>& members = {}) {
  std::string children = display_child("pmlib_ctx_name", name);
  for (const std::string& member : members) {
    children += R"(, {"context": "pmlib_ctx_contributor", "children": [)" +
                display_child("pmlib_ctx_name", member) + "]}";
  }
  return R"({"context": "pmlib_ctx_contributor", "values": {)" + extra + R"(}, "children": [)" +
         children + "]}";
}

std::string artist(const std::string& name, const std::string& extra,
                   const std::vector<std::string>& members = {}) {
  return R"({"context": "pmlib_ctx_artist", "children": [)" + contributor(name, extra, members) +
         "]}";
}

std::string album(const std::string& title, const std::string& values, const std::string& more) {
  return R"({"context": "pmlib_ctx_album", "values": {)" + values + R"(}, "children": [)" +
         display_child("pmlib_ctx_title", title) + more + "]}";
}

std::string track(const std::string& values, const std::string& children) {
  return R"({"context": "pmlib_ctx_track", "values": {)" + values + R"(}, "children": [)" +
         children + "]}";
}

// Items as (ident, data object): every kind the attributes tell apart, values missing, given
// twice or several times under one key, an album whose tracks name other idents, a track on two
// albums, collaborations, trees too large for one pass, and idents added a second time.
std::vector<std::pair<std::string, std::string>> shaped_items() {
  const std::string origin = R"("_sdkmgr_val_list_origin_id": "3", )"
                             R"("_sdkmgr_val_list_artist_type_id": "2")";
  std::vector<std::pair<std::string, std::string>> items = {
      {"bare track", R"({"context": "pmlib_ctx_track"})"},
      {"unknown kind",
       R"({"context": "pmlib_ctx_elsewhere", "values": {"pmlib_val_year": "1999"}})"},
      {"full track",
       track(
           R"("pmlib_val_year": "1987", "_sdkmgr_val_list_genre_id": ["10100", "10100", "20000"],)"
           R"( "_sdkmgr_val_list_mood_id": "65322", "_sdkmgr_val_list_mood_data": "65322:30",)"
           R"( "_sdkmgr_val_list_tempo_value": "128 BPM")",
           album("First", R"("pmlib_val_year": "1986")", "") + ", " +
               album("Second", R"("pmlib_val_year": "1990")", "") + ", " +
               artist("The Band", origin, {"Ann", "Bob"}))},
      {"album item",
       album("Whole Album", R"("pmlib_val_year": "1975", "_sdkmgr_val_list_genre_id": "30000")",
             ", " +
                 track(R"("pmlib_val_ident": "other", "_sdkmgr_val_list_genre_id": "40000")",
                       artist("Someone Else", "")) +
                 ", " +
                 track(R"("pmlib_val_ident": "album item", "_sdkmgr_val_list_tempo_value": "90",)"
                       R"( "_sdkmgr_val_list_mood_data": "65322:10")",
                       artist("Own Artist", R"("_sdkmgr_val_list_origin_id": "7")")) +
                 ", " + artist("Album Artist", origin))},
      {"album without its track", album("Lonely", R"("_sdkmgr_val_list_genre_id": "10000")",
                                        ", " + artist("Album Artist", origin))},
      {"artist item", artist("Solo", origin)},
      {"contributor item", contributor("Group", origin, {"One", "Two", "Three"})},
      {"name item", display_child("pmlib_ctx_name", "Just A Name")},
      {"title-less album",
       R"({"context": "pmlib_ctx_album", "values": {"pmlib_val_year": "2001"}})"},
      {"full track", track(R"("_sdkmgr_val_list_genre_id": "50000", "pmlib_val_year": "1987")",
                           album("Third", "", "") + ", " + artist("Guest", "", {"Ann"}))},
  };
  // More objects and more values than one pass takes: read call by call.
  std::string many_albums;
  for (int i = 0; i < 60; ++i) {
    many_albums += (i == 0 ? "" : ", ") + album("Box " + std::to_string(i), "", "");
  }
  items.emplace_back("many albums", track(R"("pmlib_val_year": "1960")", many_albums));
  std::string many_values = R"("_sdkmgr_val_list_genre_id": [)";
  for (int i = 0; i < 200; ++i) many_values += (i == 0 ? "\"" : ", \"") + std::to_string(i) + "\"";
  items.emplace_back("many values", track(many_values + "]", artist("Wide", origin)));
  for (const pmtest::LibraryTrack& library : pmtest::make_track_library(6, 17)) {
    items.emplace_back(library.ident, pmtest::track_json(library));
  }
  return items;
}

class AddPaths : public CollectionTest {
 protected:
  void TearDown() override {
    c::set_plain_add(false);
    CollectionTest::TearDown();
  }
};

TEST_F(AddPaths, TreeAndCallByCallAddTheSameValuesInTheSameOrder) {
  pmlib_playlist_collection_handle_t plain = create("plain");
  pmlib_playlist_collection_handle_t tree = create("tree");
  for (const auto& [ident, json] : shaped_items()) {
    SCOPED_TRACE(ident);
    pmlib_mdo_handle_t object = mdo(json);
    c::set_plain_add(true);
    ASSERT_EQ(pmlib_playlist_collection_add_mdo(plain, ident.c_str(), object), 0u);
    c::set_plain_add(false);
    ASSERT_EQ(pmlib_playlist_collection_add_mdo(tree, ident.c_str(), object), 0u);
    ASSERT_EQ(all_entries(tree), all_entries(plain));
  }
  // A served data object (an item of another collection) is read call by call on both roads.
  pmlib_playlist_collection_handle_t source = create("source");
  add(source, "full track", shaped_items()[2].second);
  pmlib_user_handle_t user = nullptr;
  ASSERT_EQ(pmlib_manager_user_create(&user), 0u);
  pmlib_mdo_handle_t served = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_get_mdo(source, user, "full track", &served), 0u);
  c::set_plain_add(true);
  EXPECT_EQ(pmlib_playlist_collection_add_mdo(plain, "served", served), 0u);
  c::set_plain_add(false);
  EXPECT_EQ(pmlib_playlist_collection_add_mdo(tree, "served", served), 0u);
  EXPECT_EQ(pmlib_manager_mdo_release(served), 0u);
  EXPECT_EQ(pmlib_manager_user_release(user), 0u);
  EXPECT_EQ(item_values(tree, "PM_ArtistName", "served"),
            item_values(plain, "PM_ArtistName", "served"));
  // Names aside, the bytes hold every ident, text and entry in order.
  ASSERT_EQ(pmlib_playlist_collection_update_name(tree, "plain"), 0u);
  EXPECT_EQ(pmtest::bytes_of(tree), pmtest::bytes_of(plain));
}

// Every read the attributes can make of an object of the tree, by the tree reader and by the
// service, down to the codes of reads that find nothing or are refused.
TEST_F(AddPaths, TreeReaderAnswersEveryReadAsTheService) {
  const a::MdoReader& service = a::service_reader();
  const char* keys[] = {"pmlib_val_ident",
                        "pmlib_val_year",
                        "pmlib_val_display",
                        "_sdkmgr_val_list_genre_id",
                        "_sdkmgr_val_list_mood_id",
                        "_sdkmgr_val_list_tempo_value",
                        "_sdkmgr_val_list_origin_id",
                        "pmlib_val",
                        "",
                        nullptr};
  const char* child_keys[] = {"pmlib_ctx_track!matching",
                              "pmlib_ctx_album!",
                              "pmlib_ctx_artist!",
                              "pmlib_ctx_contributor!",
                              "pmlib_ctx_name!off",
                              "pmlib_ctx_title!off",
                              "pmlib_ctx_album",
                              "pmlib_ctx_",
                              "!",
                              ""};
  for (const auto& [ident, json] : shaped_items()) {
    SCOPED_TRACE(ident);
    pmlib_mdo_handle_t root = mdo(json);
    a::MdoTreeReader tree;
    if (ident == "many albums" || ident == "many values") {
      EXPECT_FALSE(tree.read(root));
      continue;
    }
    ASSERT_TRUE(tree.read(root));
    // Walk the objects through the service, asking both readers the same at each one.
    std::vector<pmlib_mdo_handle_t> pending = {root};
    while (!pending.empty()) {
      pmlib_mdo_handle_t object = pending.back();
      pending.pop_back();
      EXPECT_EQ(tree.kind(object), service.kind(object));
      const char* type = nullptr;
      const char* tree_type = nullptr;
      EXPECT_EQ(tree.get_type(object, &tree_type), service.get_type(object, &type));
      EXPECT_STREQ(tree_type, type);
      for (const char* key : keys) {
        for (uint32_t index = 0; index <= 3; ++index) {
          const char* text = nullptr;
          const char* tree_text = nullptr;
          EXPECT_EQ(tree.get_value(object, key, index, &tree_text),
                    service.get_value(object, key, index, &text))
              << (key == nullptr ? "(none)" : key) << " " << index;
          EXPECT_EQ(tree_text, text);
        }
      }
      for (const char* key : child_keys) {
        for (uint32_t index = 0; index <= 4; ++index) {
          pmlib_mdo_handle_t child = nullptr;
          pmlib_mdo_handle_t tree_child = nullptr;
          EXPECT_EQ(tree.get_child(object, key, index, &tree_child),
                    service.get_child(object, key, index, &child))
              << key << " " << index;
          EXPECT_EQ(tree_child, child);
          if (child != nullptr) {
            pending.push_back(child);
            service.release(child);  // the parent holds it for the rest of the test
          }
        }
      }
    }
  }
}

// Values given to a key after other keys' values are read in the key's order by both readers.
TEST_F(AddPaths, TreeReaderKeepsLaterValuesWithTheirKey) {
  pmlib_mdo_handle_t object = mdo(R"({"context": "pmlib_ctx_track"})");
  const std::pair<const char*, const char*> added[] = {
      {"pmlib_val_year", "1990"}, {"pmlib_val_ident", "a"},   {"pmlib_val_year", "1991"},
      {"pmlib_val_ident", "b"},   {"pmlib_val_year", "1992"}, {"pmlib_val_display", "c"},
  };
  for (const auto& [key, value] : added) {
    ASSERT_EQ(pmlib_manager_mdo_value_add(object, key, value), 0u);
  }
  a::MdoTreeReader tree;
  ASSERT_TRUE(tree.read(object));
  for (const char* key : {"pmlib_val_year", "pmlib_val_ident", "pmlib_val_display"}) {
    for (uint32_t index = 1; index <= 4; ++index) {
      SCOPED_TRACE(std::string(key) + " " + std::to_string(index));
      const char* text = nullptr;
      const char* tree_text = nullptr;
      EXPECT_EQ(tree.get_value(object, key, index, &tree_text),
                a::service_reader().get_value(object, key, index, &text));
      EXPECT_EQ(tree_text, text);
    }
  }
}

}  // namespace
}  // namespace colltest
