// Collections through the public API: the collection object, the ident sequence over joined
// collections, joins, attribute enumeration, items as data objects and synchronisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "collections/collection_fixture.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/host_support.h"
#include "support/module_fixture.h"

namespace {

constexpr pmlib_error_t kArgument = 0x90890001u;
constexpr pmlib_error_t kNotFound = 0x90890003u;
// Differs from kNotFound only in the top bit. It is still not zero, so a check for 0 fails on it
// too.
constexpr pmlib_error_t kNotice = 0x10890003u;
constexpr pmlib_error_t kIndex = 0x90890361u;

// The order matters: the tests compare by index, so PM_Genre has to be number 4 in both
// enumerations. A change to the registered attributes needs this list and the counts of 8 changed
// together.
const char* const kAttributeNames[] = {"PM_AlbumName", "PM_ArtistName", "PM_ArtistType",
                                       "PM_Era",       "PM_Genre",      "PM_Origin",
                                       "PM_Mood",      "PM_Tempo"};

// Both arguments are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string track(const char* ident, const char* genre) {
  return std::string(R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": ")") + ident +
         R"(", "_sdkmgr_val_list_genre_id": ")" + genre + R"("}})";
}

class Collections : public colltest::CollectionFixture {
 protected:
  // A collection holding the idents given, each added from a track of genre 10100.
  pmlib_playlist_collection_handle_t filled(const char* name, std::vector<const char*> idents) {
    // The idents are added in the order given, and the tests rely on that order when they
    // enumerate or synchronise the collection.
    pmlib_playlist_collection_handle_t handle = create(name);
    for (const char* ident : idents) add(handle, ident, track(ident, "10100"));
    return handle;
  }

  // Returns a copy, so the result can still be used after the collection is renamed or released.
  static std::string name_of(pmlib_playlist_collection_handle_t collection) {
    const char* name = nullptr;
    EXPECT_EQ(pmlib_playlist_collection_get_name(collection, &name), 0u);
    return name != nullptr ? name : "<null>";
  }

  // For a collection with joined members this is the sum over the whole sequence, with an ident
  // held by two members counted twice.
  static uint32_t ident_count(pmlib_playlist_collection_handle_t collection) {
    uint32_t count = 0;
    EXPECT_EQ(pmlib_playlist_collection_ident_count(collection, &count), 0u);
    return count;
  }

  // Lists the joined members in join order, without the collection itself.
  static std::vector<std::string> join_names(pmlib_playlist_collection_handle_t collection) {
    std::vector<std::string> names;
    uint32_t count = 0;
    EXPECT_EQ(pmlib_playlist_collection_join_count(collection, &count), 0u);
    for (uint32_t i = 0; i < count; ++i) {
      pmlib_playlist_collection_handle_t member = nullptr;
      EXPECT_EQ(pmlib_playlist_collection_join_enum(collection, i, &member), 0u);
      names.push_back(name_of(member));
      // The enumeration hands out a reference of its own. Left unreleased, it would keep the
      // member alive beyond the test.
      pmlib_playlist_collection_release(member);
    }
    return names;
  }
};

// ---- The collection object and attribute enumeration ----

TEST_F(Collections, NewCollectionIsNamedEmptyAndCarriesEveryAttributeInRegistryOrder) {
  pmlib_playlist_collection_handle_t collection = create("Living Room");
  EXPECT_EQ(name_of(collection), "Living Room");
  EXPECT_EQ(ident_count(collection), 0u);

  uint32_t registered = 0;
  ASSERT_EQ(pmlib_playlist_attributes_count(&registered), 0u);
  uint32_t carried = 0;
  ASSERT_EQ(pmlib_playlist_collection_attributes_count(collection, &carried), 0u);
  EXPECT_EQ(registered, 8u);
  EXPECT_EQ(carried, 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const char* name = nullptr;
    ASSERT_EQ(pmlib_playlist_attributes_enum(i, &name), 0u);
    EXPECT_STREQ(name, kAttributeNames[i]);
    // Cleared so that the second enumeration has to supply the name itself and cannot pass on the
    // pointer from the first.
    name = nullptr;
    ASSERT_EQ(pmlib_playlist_collection_attributes_enum(collection, i, &name), 0u);
    EXPECT_STREQ(name, kAttributeNames[i]);
  }
  const char* name = nullptr;
  // Index 8 is one past the last attribute, and both enumerations answer the index code rather
  // than the not-found code.
  EXPECT_EQ(pmlib_playlist_attributes_enum(8, &name), kIndex);
  EXPECT_EQ(pmlib_playlist_collection_attributes_enum(collection, 8, &name), kIndex);
  EXPECT_EQ(pmlib_manager_error_info()->error_code, kIndex);
}

TEST_F(Collections, RenameKeepsTheNameWhenTheNewOneIsEmpty) {
  pmlib_playlist_collection_handle_t collection = create("before");
  // The third text is a lone 0xff byte, which cannot occur in UTF-8. It is refused just like a
  // null or an empty name, and the old name has to survive all three.
  for (const char* empty : {static_cast<const char*>(nullptr), "", "\xff"}) {
    EXPECT_EQ(pmlib_playlist_collection_update_name(collection, empty), kArgument);
    EXPECT_EQ(name_of(collection), "before");
  }
  ASSERT_EQ(pmlib_playlist_collection_update_name(collection, "after"), 0u);
  EXPECT_EQ(name_of(collection), "after");
  // Releasing no collection counts as success, so clean-up code need not test for null.
  EXPECT_EQ(pmlib_playlist_collection_release(nullptr), 0u);
}

TEST_F(Collections, CreateRefusesAnEmptyName) {
  pmlib_playlist_collection_handle_t collection = nullptr;
  EXPECT_EQ(pmlib_playlist_collection_create("", &collection), kArgument);
  // A refused create must leave the caller's handle null, so that nothing looks like a collection
  // to release.
  EXPECT_EQ(collection, nullptr);
  EXPECT_EQ(pmlib_playlist_collection_create("x", nullptr), kArgument);
}

// Missing handles answer 0x90890001 without error information; missing outs with it, carrying
// the message of the call where it has one.
TEST_F(Collections, ArgumentChecks) {
  pmlib_playlist_collection_handle_t collection = create("checks");
  uint32_t count = 0;
  const char* text = nullptr;
  pmlib_playlist_collection_handle_t member = nullptr;
  // This variable hides the track() helper for the rest of the test, so the cases below cannot
  // call it.
  pmlib_mdo_handle_t track = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &track), 0u);
  // With error_info false the call must leave the error information untouched. With it true, a
  // null message means that a code is recorded without a description.
  struct Case {
    const char* what;
    std::function<pmlib_error_t()> call;
    bool error_info;
    const char* message;
  };
  // The calls capture the locals by reference and run only in the loop below, so those variables
  // have to stay alive until it ends.
  const std::vector<Case> cases = {
      {"ident count without collection",
       [&] { return pmlib_playlist_collection_ident_count(nullptr, &count); }, false, nullptr},
      {"attributes enum without collection",
       [&] { return pmlib_playlist_collection_attributes_enum(nullptr, 0, &text); }, false,
       nullptr},
      {"get name without out",
       [&] { return pmlib_playlist_collection_get_name(collection, nullptr); }, true, nullptr},
      {"ident enum without out",
       [&] { return pmlib_playlist_collection_ident_enum(collection, 0, nullptr, nullptr); }, true,
       nullptr},
      {"ident find with invalid text",
       [&] {
         // The byte 0xc3 opens a two-byte UTF-8 sequence, and the text ends before its second
         // byte.
         return pmlib_playlist_collection_ident_find(collection, "a\xc3", 0, nullptr, nullptr);
       },
       true, nullptr},
      {"join count without out",
       [&] { return pmlib_playlist_collection_join_count(collection, nullptr); }, true,
       "'p_count' cannot be null"},
      {"join enum without out",
       [&] { return pmlib_playlist_collection_join_enum(collection, 0, nullptr); }, true,
       "'p_joined_collection' cannot be null"},
      {"join get without out",
       [&] { return pmlib_playlist_collection_join_get(collection, "x", nullptr); }, true,
       "'p_joined_collection' cannot be null"},
      {"join get without name",
       [&] { return pmlib_playlist_collection_join_get(collection, "", &member); }, true,
       "'collection_name' cannot be null or empty"},
      {"join remove without name",
       [&] { return pmlib_playlist_collection_join_remove(collection, nullptr); }, true,
       "'collection_name' cannot be null or empty"},
      {"join without the collection to join",
       [&] { return pmlib_playlist_collection_join(collection, nullptr); }, false, nullptr},
      {"add without data object",
       [&] { return pmlib_playlist_collection_add_mdo(collection, "i", nullptr); }, false, nullptr},
      // Find would never match it, so an ident that is not UTF-8 throughout is not added.
      {"add with an ident that is not UTF-8 throughout",
       [&] { return pmlib_playlist_collection_add_mdo(collection, "a\xc3", track); }, true,
       nullptr},
      {"sync process without callback",
       [&] { return pmlib_playlist_collection_sync_process(collection, nullptr, nullptr); }, true,
       nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Set anew for each case, as nearly all of them answer the same code and information left by
    // the case before would pass for this one's.
    pmtest::set_error_info_sentinel();
    EXPECT_EQ(test.call(), kArgument);
    if (!test.error_info) {
      EXPECT_TRUE(pmtest::error_info_is_sentinel());
      continue;
    }
    const pmlib_error_info_t* info = pmlib_manager_error_info();
    EXPECT_EQ(info->error_code, kArgument);
    if (test.message == nullptr) {
      EXPECT_EQ(info->error_description, nullptr);
    } else {
      ASSERT_NE(info->error_description, nullptr);
      EXPECT_STREQ(info->error_description, test.message);
    }
  }
  // Neither of the refused adds may have left an ident behind.
  ASSERT_EQ(pmlib_playlist_collection_ident_count(collection, &count), 0u);
  EXPECT_EQ(count, 0u);
  pmlib_manager_mdo_release(track);
}

TEST_F(Collections, ReleasedOrForeignHandlesAreRefused) {
  // Created without the helper because the test releases this collection itself and then uses the
  // dead handle on purpose.
  pmlib_playlist_collection_handle_t gone = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_create("gone", &gone), 0u);
  ASSERT_EQ(pmlib_playlist_collection_release(gone), 0u);
  uint32_t count = 0;
  pmlib_error_t refused = pmlib_playlist_collection_ident_count(gone, &count);
  // Only the upper half of the code is fixed here. Which refusal the lower half names is left
  // open, except that it must not be zero.
  EXPECT_EQ(refused & 0xffff0000u, 0x90890000u);
  EXPECT_NE(refused, 0x90890000u);
  EXPECT_EQ(pmlib_manager_error_info()->error_code, refused);
  pmlib_mdo_handle_t not_a_collection = mdo(R"({"context": "pmlib_ctx_track"})");
  // A live handle of another kind must be told from a collection and refused, although the cast
  // gets it past the compiler.
  pmlib_error_t foreign = pmlib_playlist_collection_release(
      reinterpret_cast<pmlib_playlist_collection_handle_t>(not_a_collection));
  EXPECT_EQ(foreign & 0xffff0000u, 0x90890000u);
  EXPECT_NE(foreign, 0u);
}

// A plain TEST without the fixture, so nothing has brought the module up when these calls are
// made.
TEST(CollectionsWithoutModule, AnswerNotInitialised) {
  constexpr pmlib_error_t kDown = 0x90890007u;
  uint32_t count = 0;
  const char* name = nullptr;
  pmtest::set_error_info_sentinel();
  EXPECT_EQ(pmlib_playlist_attributes_count(&count), kDown);
  EXPECT_EQ(pmlib_manager_error_info()->error_code, kDown);
  // Both calls record the same code, so without this reset the second check would pass on what the
  // first call left.
  pmtest::set_error_info_sentinel();
  EXPECT_EQ(pmlib_playlist_attributes_enum(0, &name), kDown);
  EXPECT_EQ(pmlib_manager_error_info()->error_code, kDown);
  pmlib_playlist_collection_handle_t collection = nullptr;
  EXPECT_EQ(pmlib_playlist_collection_create("x", &collection), kDown);
  // No collection was created, yet the answer is not the argument code: the check for the module
  // comes before the check of the handle.
  EXPECT_EQ(pmlib_playlist_collection_ident_count(collection, &count), kDown);
}

// ---- Ident sequence over joined collections ----

TEST_F(Collections, IdentSequenceRunsOverTheJoinedMembers) {
  pmlib_playlist_collection_handle_t first = filled("First", {"a", "b"});
  pmlib_playlist_collection_handle_t second = filled("Second", {"b", "c"});
  ASSERT_EQ(pmlib_playlist_collection_join(first, second), 0u);
  // The sequence is a, b, b, c. An ident held by two members is counted and enumerated once for
  // each of them.
  EXPECT_EQ(ident_count(first), 4u);
  // Joining works in one direction only: the joined collection does not take on the idents of the
  // one it was joined to.
  EXPECT_EQ(ident_count(second), 2u);

  const std::pair<const char*, const char*> expected[] = {
      {"a", "First"}, {"b", "First"}, {"b", "Second"}, {"c", "Second"}};
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const char* ident = nullptr;
    const char* name = nullptr;
    // The collection's own idents come first, then those of the member. The name returned tells
    // which collection the occurrence belongs to.
    ASSERT_EQ(pmlib_playlist_collection_ident_enum(first, i, &ident, &name), 0u);
    EXPECT_STREQ(ident, expected[i].first);
    EXPECT_STREQ(name, expected[i].second);
  }
  const char* ident = nullptr;
  EXPECT_EQ(pmlib_playlist_collection_ident_enum(first, 4, &ident, nullptr), kIndex);

  // The start is the number of leading places to skip, and the position answered counts from 1.
  // The start belongs to the sequence over all members, not to a single collection.
  struct Find {
    const char* ident;
    uint32_t start;
    pmlib_error_t result;
    uint32_t position;
    const char* name;
  };
  // Passing the last position as the next start walks through the occurrences. For b, start 0
  // answers 2, start 2 answers 3 in the second collection, and start 3 finds nothing more.
  const Find finds[] = {
      {"b", 0, 0, 2, "First"},  {"b", 2, 0, 3, "Second"},        {"b", 3, kNotFound, 0, nullptr},
      {"a", 0, 0, 1, "First"},  {"a", 1, kNotFound, 0, nullptr}, {"c", 0, 0, 4, "Second"},
      {"c", 3, 0, 4, "Second"}, {"c", 4, kNotFound, 0, nullptr}, {"z", 0, kNotFound, 0, nullptr},
  };
  for (const Find& find : finds) {
    SCOPED_TRACE(std::string(find.ident) + " from " + std::to_string(find.start));
    uint32_t position = 0;
    const char* name = nullptr;
    ASSERT_EQ(pmlib_playlist_collection_ident_find(first, find.ident, find.start, &position, &name),
              find.result);
    // When nothing is found, only the code is checked. The position and name in those rows are
    // fillers.
    if (find.result != 0) continue;
    EXPECT_EQ(position, find.position);
    EXPECT_STREQ(name, find.name);
    // The position answered, minus 1, is the enumeration index of that occurrence.
    const char* at = nullptr;
    ASSERT_EQ(pmlib_playlist_collection_ident_enum(first, position - 1, &at, nullptr), 0u);
    EXPECT_STREQ(at, find.ident);
  }
}

TEST_F(Collections, IdentOrderIsTheOrderFirstAddedAfterRemovals) {
  pmlib_playlist_collection_handle_t collection = filled("c", {"x", "y", "z"});
  ASSERT_EQ(pmlib_playlist_collection_ident_remove(collection, "y"), 0u);
  // The removed y comes back as a new ident at the end, while x, which was still present, keeps
  // its first place. The order is therefore x, z, y.
  add(collection, "y", track("y", "10200"));
  add(collection, "x", track("x", "10200"));
  std::vector<std::string> order;
  for (uint32_t i = 0; i < ident_count(collection); ++i) {
    const char* ident = nullptr;
    ASSERT_EQ(pmlib_playlist_collection_ident_enum(collection, i, &ident, nullptr), 0u);
    order.emplace_back(ident);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"x", "z", "y"}));
  uint32_t position = 0;
  ASSERT_EQ(pmlib_playlist_collection_ident_find(collection, "y", 0, &position, nullptr), 0u);
  EXPECT_EQ(position, 3u);
  // Removing an ident that is not there answers the notice, not the not-found error.
  EXPECT_EQ(pmlib_playlist_collection_ident_remove(collection, "gone"), kNotice);
}

// ---- Joins ----

TEST_F(Collections, JoinedMemberIsFoundByIndexAndName) {
  pmlib_playlist_collection_handle_t a = create("A");
  pmlib_playlist_collection_handle_t b = create("B");
  ASSERT_EQ(pmlib_playlist_collection_join(a, b), 0u);
  EXPECT_EQ(join_names(a), std::vector<std::string>{"B"});

  pmlib_playlist_collection_handle_t found = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_join_get(a, "B", &found), 0u);
  // A successful get hands out a reference, which is kept here for release at the end of the test.
  keep(found);
  EXPECT_EQ(found, b);
  // The lookup by name also finds the collection itself, although the member list above shows only
  // B.
  ASSERT_EQ(pmlib_playlist_collection_join_get(a, "A", &found), 0u);
  keep(found);
  EXPECT_EQ(found, a);
  EXPECT_EQ(pmlib_playlist_collection_join_get(a, "b", &found), kNotFound);  // names keep case
  pmlib_playlist_collection_handle_t member = nullptr;
  EXPECT_EQ(pmlib_playlist_collection_join_enum(a, 1, &member), kIndex);
}

TEST_F(Collections, JoinCopiesTheMembershipOnce) {
  pmlib_playlist_collection_handle_t a = create("A");
  pmlib_playlist_collection_handle_t b = create("B");
  pmlib_playlist_collection_handle_t e = create("E");
  pmlib_playlist_collection_handle_t later = create("Later");
  ASSERT_EQ(pmlib_playlist_collection_join(a, b), 0u);
  ASSERT_EQ(pmlib_playlist_collection_join(e, a), 0u);
  // Joining A brings in A first and then the members A has at that moment, so E gets both with one
  // call.
  EXPECT_EQ(join_names(e), (std::vector<std::string>{"A", "B"}));
  // Joining to A afterwards does not reach E.
  ASSERT_EQ(pmlib_playlist_collection_join(a, later), 0u);
  EXPECT_EQ(join_names(e), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(join_names(a), (std::vector<std::string>{"B", "Later"}));
}

TEST_F(Collections, JoinRefusesAnyNameTwice) {
  pmlib_playlist_collection_handle_t a = create("A");
  pmlib_playlist_collection_handle_t b = create("B");
  // A second, separate collection of the same name, so that the refusal can be seen to go by name
  // and not by handle.
  pmlib_playlist_collection_handle_t other_b = create("B");
  ASSERT_EQ(pmlib_playlist_collection_join(a, b), 0u);
  struct Case {
    pmlib_playlist_collection_handle_t destination;
    pmlib_playlist_collection_handle_t source;
    const char* message;
  };
  const Case cases[] = {
      {a, b, "Destination collection already has collection named 'B'"},
      {a, other_b, "Destination collection already has collection named 'B'"},
      // B's list would take A, whose list holds a collection named like B.
      {b, a, "Destination collection already has collection named 'A'"},
      {a, a, "Destination collection already has collection named 'A'"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    EXPECT_EQ(pmlib_playlist_collection_join(test.destination, test.source), kArgument);
    const pmlib_error_info_t* info = pmlib_manager_error_info();
    EXPECT_EQ(info->error_code, kArgument);
    ASSERT_NE(info->error_description, nullptr);
    EXPECT_STREQ(info->error_description, test.message);
  }
  // The refused joins must leave both lists as they were, with no part of a membership copied.
  EXPECT_EQ(join_names(a), std::vector<std::string>{"B"});
  EXPECT_EQ(join_names(b), std::vector<std::string>{});
}

TEST_F(Collections, JoinRemoveTakesOutTheFirstMemberOfThatName) {
  pmlib_playlist_collection_handle_t a = create("A");
  ASSERT_EQ(pmlib_playlist_collection_join(a, create("B")), 0u);
  ASSERT_EQ(pmlib_playlist_collection_join(a, create("C")), 0u);
  // A's own name is not found here, although the lookup by name does find it: a collection cannot
  // be taken out of its own sequence.
  EXPECT_EQ(pmlib_playlist_collection_join_remove(a, "A"), kNotFound);
  EXPECT_EQ(pmlib_playlist_collection_join_remove(a, "Z"), kNotFound);
  ASSERT_EQ(pmlib_playlist_collection_join_remove(a, "B"), 0u);
  EXPECT_EQ(join_names(a), std::vector<std::string>{"C"});
  // With B gone, its name is answered like one that was not joined at all.
  EXPECT_EQ(pmlib_playlist_collection_join_remove(a, "B"), kNotFound);
}

TEST_F(Collections, MemberOutlivesTheHostsHandleAndFollowsItsRename) {
  pmlib_playlist_collection_handle_t a = filled("A", {"a1"});
  pmlib_playlist_collection_handle_t b = nullptr;
  // Created without the helper because the test gives up its handle while A still holds the
  // collection.
  ASSERT_EQ(pmlib_playlist_collection_create("B", &b), 0u);
  add(b, "b1", track("b1", "10300"));
  ASSERT_EQ(pmlib_playlist_collection_join(a, b), 0u);
  ASSERT_EQ(pmlib_playlist_collection_release(b), 0u);  // A still holds it
  EXPECT_EQ(ident_count(a), 2u);

  pmlib_playlist_collection_handle_t member = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_join_enum(a, 0, &member), 0u);
  // Renamed through the reference just handed out. The join holds the collection and not a copy of
  // its name, so lookup and enumeration follow the new name at once.
  ASSERT_EQ(pmlib_playlist_collection_update_name(member, "Renamed"), 0u);
  pmlib_playlist_collection_release(member);
  EXPECT_EQ(join_names(a), std::vector<std::string>{"Renamed"});
  pmlib_playlist_collection_handle_t found = nullptr;
  EXPECT_EQ(pmlib_playlist_collection_join_get(a, "B", &found), kNotFound);
  ASSERT_EQ(pmlib_playlist_collection_join_get(a, "Renamed", &found), 0u);
  keep(found);
  const char* ident = nullptr;
  const char* name = nullptr;
  // Index 0 is A's own a1, so index 1 is the first ident of the member.
  ASSERT_EQ(pmlib_playlist_collection_ident_enum(a, 1, &ident, &name), 0u);
  EXPECT_STREQ(ident, "b1");
  EXPECT_STREQ(name, "Renamed");
  // Removing the member drops the last reference: the fixture's shutdown finds no live handle.
  ASSERT_EQ(pmlib_playlist_collection_join_remove(a, "Renamed"), 0u);
}

// ---- Items as data objects ----

class CollectionDataObjects : public Collections {
 protected:
  // The user is created after the base set-up and released before the base tear-down, because it
  // may only live while the module is up.
  void SetUp() override {
    Collections::SetUp();
    ASSERT_EQ(pmlib_manager_user_create(&user_), 0u);
  }
  void TearDown() override {
    pmlib_manager_user_release(user_);
    Collections::TearDown();
  }

  // Takes the expected text from the list itself, so that a test can compare a rendered value with
  // what the list shows for the same id.
  static std::string display_of(const char* list, uint32_t id) {
    pmlib_list_element_handle_t element = nullptr;
    EXPECT_EQ(pmlib_manager_list_element_get(list, id, &element), 0u);
    const char* display = nullptr;
    EXPECT_EQ(pmlib_manager_list_element_display(element, &display), 0u);
    // Copied before the element is released, so the text does not depend on the element any
    // longer.
    std::string text = display != nullptr ? display : "<null>";
    pmlib_manager_list_element_release(element);
    return text;
  }

  pmlib_user_handle_t user_ = nullptr;
};

TEST_F(CollectionDataObjects, ItemValuesReadByAttributeNameAndByValueKey) {
  pmlib_playlist_collection_handle_t collection = create("c");
  add(collection, "t1", R"({"context": "pmlib_ctx_track",
    "values": {"_sdkmgr_val_list_genre_id": "10300", "_sdkmgr_val_list_tempo_value": "128"},
    "children": [{"context": "pmlib_ctx_album", "children": [
      {"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "Blue Train"}}]}]})");
  pmlib_mdo_handle_t item = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_get_mdo(collection, user_, "t1", &item), 0u);
  const char* type = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_get_type(item, &type), 0u);
  EXPECT_STREQ(type, "pmlib_ctx_pldata");

  // The expected text is a std::string because some rows compute it through display_of, whose
  // result would not outlive the table as a plain pointer.
  struct Case {
    const char* key;
    std::string expected;
  };
  // Genre 10300 is read in four ways: as display text, as its id, as its parent 10000 on level one
  // and as itself on level two. The last two rows show that the attribute name is matched without
  // regard to case.
  const Case cases[] = {
      // The attribute name renders the genre as its display text in the item's locale...
      {"PM_Genre", display_of("pmlib_list_type_genres", 10300)},
      // ...the list value key maps to the same attribute and renders what that key means.
      {"_sdkmgr_val_list_genre_id", "10300"},
      {"_sdkmgr_val_list_tempo_value", "128"},
      // A level key reaches its attribute too: Afrobeat's top genre, the tempo's coarse band.
      {"pmlib_val_list_l1genre", display_of("pmlib_list_type_genres", 10000)},
      {"pmlib_val_list_l2genre", display_of("pmlib_list_type_genres", 10300)},
      {"pmlib_val_l1tempo", "Medium"},
      {"PM_AlbumName", "Blue Train"},
      {"pm_albumname", "Blue Train"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.key);
    const char* value = nullptr;
    ASSERT_EQ(pmlib_manager_mdo_value_get(item, test.key, 1, &value), 0u);
    EXPECT_EQ(value, test.expected);
    // Values are numbered from 1. The item has a single value for each key, so number 2 has to
    // answer the notice.
    EXPECT_EQ(pmlib_manager_mdo_value_get(item, test.key, 2, &value), kNotice);
  }
  // Ties the computed text to a literal. Otherwise a lookup giving the same wrong text on both
  // sides of the comparison above would go unnoticed.
  EXPECT_EQ(display_of("pmlib_list_type_genres", 10300), "Afrobeat");
  // No value of that attribute, and no attribute of that name.
  const char* value = nullptr;
  // An attribute without a value and a name that is no attribute get the same answer, so a caller
  // cannot tell them apart here.
  EXPECT_EQ(pmlib_manager_mdo_value_get(item, "PM_Mood", 1, &value), kNotice);
  EXPECT_EQ(pmlib_manager_mdo_value_get(item, "PM_Loudness", 1, &value), kNotice);
  // Counting looks the key up as given: the mapped key counts nothing.
  uint32_t count = 7;
  ASSERT_EQ(pmlib_manager_mdo_value_count(item, "PM_Genre", &count), 0u);
  EXPECT_EQ(count, 1u);
  // Reading this key above gave 10300, so a count of 0 does not mean that a get with the same key
  // fails.
  ASSERT_EQ(pmlib_manager_mdo_value_count(item, "_sdkmgr_val_list_genre_id", &count), 0u);
  EXPECT_EQ(count, 0u);
  pmlib_manager_mdo_release(item);
}

TEST_F(CollectionDataObjects, IndexSelectsAmongSeveralValues) {
  pmlib_playlist_collection_handle_t collection = create("c");
  add(collection, "t1", track("t1", "10300"));
  // Adding under an ident already present adds to its values instead of replacing them, so the
  // item now has two genres.
  add(collection, "t1", track("t1", "10700"));
  pmlib_mdo_handle_t item = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_get_mdo(collection, user_, "t1", &item), 0u);
  std::vector<std::string> seen;
  for (uint32_t index = 1; index <= 2; ++index) {
    const char* value = nullptr;
    ASSERT_EQ(pmlib_manager_mdo_value_get(item, "_sdkmgr_val_list_genre_id", index, &value), 0u);
    seen.emplace_back(value);
  }
  // Sorted because the test makes no demand on the order in which the two values are numbered.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"10300", "10700"}));
  const char* value = nullptr;
  EXPECT_EQ(pmlib_manager_mdo_value_get(item, "PM_Genre", 3, &value), kNotice);
  pmlib_manager_mdo_release(item);
}

TEST_F(CollectionDataObjects, UnknownIdentAndArgumentChecks) {
  pmlib_playlist_collection_handle_t collection = filled("c", {"t1"});
  pmlib_mdo_handle_t item = nullptr;
  // An unknown ident is a notice and hands out no object. The argument code is kept for the calls
  // below, where something is missing.
  EXPECT_EQ(pmlib_playlist_collection_get_mdo(collection, user_, "nope", &item), kNotice);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(pmlib_playlist_collection_get_mdo(collection, user_, "", &item), kArgument);
  EXPECT_EQ(pmlib_playlist_collection_get_mdo(collection, user_, "t1", nullptr), kArgument);
  EXPECT_EQ(pmlib_playlist_collection_get_mdo(collection, nullptr, "t1", &item), kArgument);
  EXPECT_EQ(pmlib_playlist_collection_get_mdo(nullptr, user_, "t1", &item), kArgument);
}

// The item's values are copied into the data object, which stays readable when the collection
// changes or goes away before it.
TEST_F(CollectionDataObjects, DataObjectOutlivesItsCollection) {
  // Created without the helper, since the collection has to be released in the middle of the test.
  pmlib_playlist_collection_handle_t collection = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_create("short-lived", &collection), 0u);
  add(collection, "t1", R"({"context": "pmlib_ctx_album", "children": [
      {"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "Kind of Blue"}}]})");
  pmlib_mdo_handle_t item = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_get_mdo(collection, user_, "t1", &item), 0u);
  for (int i = 0; i < 50; ++i) {  // grows the collection's text table
    std::string ident = "x" + std::to_string(i);
    add(collection, ident.c_str(),
        R"({"context": "pmlib_ctx_album", "children": [{"context": "pmlib_ctx_title",
            "values": {"pmlib_val_display": "Title )" +
            ident + R"("}}]})");
  }
  // The item is still held at this point. What is read below can only come from its own copy of
  // the values.
  ASSERT_EQ(pmlib_playlist_collection_release(collection), 0u);
  const char* value = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_value_get(item, "PM_AlbumName", 1, &value), 0u);
  EXPECT_STREQ(value, "Kind of Blue");
  pmlib_manager_mdo_release(item);
}

// ---- Synchronisation ----

struct Event {
  std::string ident;
  // 11 stands for an item of the collection that was not reported, 10 for a reported ident that
  // the collection lacks.
  uint32_t code;
  // Lets a test compare whole event lists, which checks the order as well as the contents.
  bool operator==(const Event& other) const { return ident == other.ident && code == other.code; }
};

// The host side of a synchronisation. The test passes its address as the callback data, and the
// callback records what it is told and reacts as the flags say.
struct SyncHost {
  std::vector<Event> events;
  int abort_at = -1;           // index of the event whose callback sets the abort byte
  bool remove_told = false;    // removes each unreported item it is told about
  bool add_on_absent = false;  // adds each reported ident the collection lacks

  static void callback(void* data, pmlib_playlist_collection_handle_t collection, const char* ident,
                       uint32_t event, pmlib_bool_t* p_abort) {
    // The callback is static because the call takes a plain function pointer, so its state arrives
    // through the data pointer.
    auto* host = static_cast<SyncHost*>(data);
    EXPECT_EQ(*p_abort, 0);
    // Recorded before anything else, because the ident is copied here and the steps below rely on
    // this event being the last in the list.
    host->events.push_back({ident, event});
    if (host->remove_told && event == 11) {
      EXPECT_EQ(pmlib_playlist_collection_ident_remove(collection, ident), 0u);
      // The ident pointer has to stay readable after the item it names is removed, so it is
      // compared with the copy made above.
      EXPECT_STREQ(host->events.back().ident.c_str(), ident);
    }
    if (host->add_on_absent && event == 10) {
      pmlib_mdo_handle_t object = nullptr;
      // On failure this leaves the callback at once, so no add is tried with a missing object.
      ASSERT_EQ(pmlib_manager_mdo_from_json(track(ident, "10100").c_str(), &object), 0u);
      EXPECT_EQ(pmlib_playlist_collection_add_mdo(collection, ident, object), 0u);
      pmlib_manager_mdo_release(object);
    }
    // The index of the current event is the list size minus 1, so the first event is 0. The
    // default of -1 cannot match, since the list holds at least one event by now.
    if (static_cast<int>(host->events.size()) - 1 == host->abort_at) *p_abort = 1;
  }
};

std::vector<std::string> idents_of(pmlib_playlist_collection_handle_t collection) {
  std::vector<std::string> idents;
  for (uint32_t i = 0;; ++i) {
    const char* ident = nullptr;
    // Walks until the enumeration fails, so no count is needed. Any error ends the list, not just
    // the one for running past the end.
    if (pmlib_playlist_collection_ident_enum(collection, i, &ident, nullptr) != 0) break;
    idents.emplace_back(ident);
  }
  return idents;
}

using Sync = Collections;

TEST_F(Sync, ReportsUnreportedItemsFirstThenReportedIdentsTheCollectionLacks) {
  struct Case {
    const char* what;
    std::vector<const char*> reported;
    std::vector<Event> expected;
  };
  // With b and d reported against a, b and c, the event 11 goes to a and c, and d gets the event
  // 10. Reporting an ident twice changes nothing. The unreported items follow the collection's
  // order, the absent idents the order of the report.
  const Case cases[] = {
      {"b and d", {"b", "d"}, {{"a", 11}, {"c", 11}, {"d", 10}}},
      {"b twice", {"b", "b", "d", "d"}, {{"a", 11}, {"c", 11}, {"d", 10}}},
      {"every ident and nothing else", {"c", "a", "b"}, {}},
      {"in report order",
       {"z", "y", "a", "x"},
       {{"b", 11}, {"c", 11}, {"z", 10}, {"y", 10}, {"x", 10}}},
  };
  // Shared by all the cases, which works because this host only records and leaves the collection
  // as it was.
  pmlib_playlist_collection_handle_t collection = filled("c", {"a", "b", "c"});
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    for (const char* ident : test.reported) {
      ASSERT_EQ(pmlib_playlist_collection_sync_ident_add(collection, ident), 0u);
    }
    SyncHost host;
    ASSERT_EQ(pmlib_playlist_collection_sync_process(collection, SyncHost::callback, &host), 0u);
    // Compared before the second call below, which is given the same host and could add to its
    // list.
    EXPECT_EQ(host.events, test.expected);
    // The report is gone after processing.
    EXPECT_EQ(pmlib_playlist_collection_sync_process(collection, SyncHost::callback, &host),
              0x9089000du);
    EXPECT_EQ(pmlib_manager_error_info()->error_code, 0x9089000du);
  }
  // Being told about absent or unreported idents changes nothing by itself. That is left to the
  // callback.
  EXPECT_EQ(idents_of(collection), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Sync, AbortStopsTheWalk) {
  pmlib_playlist_collection_handle_t collection = filled("c", {"a", "b", "c"});
  struct Case {
    int abort_at;
    pmlib_error_t result;
    std::vector<Event> expected;
  };
  const Case cases[] = {
      {0, 0x908901a0u, {{"a", 11}}},               // no event 10 follows
      {2, 0u, {{"a", 11}, {"c", 11}, {"d", 10}}},  // a stop among events 10 is no failure
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.abort_at);
    // With b, d and e reported, a full run would give a, c, d, e. The ident e is there so that a
    // stop at d leaves something out.
    for (const char* ident : {"b", "d", "e"}) {
      ASSERT_EQ(pmlib_playlist_collection_sync_ident_add(collection, ident), 0u);
    }
    SyncHost host;
    host.abort_at = test.abort_at;
    // A stop at index 0 comes among the events 11 and is answered with an error. A stop at index 2
    // comes after them, at d, and the call still answers 0.
    EXPECT_EQ(pmlib_playlist_collection_sync_process(collection, SyncHost::callback, &host),
              test.result);
    EXPECT_EQ(host.events, test.expected);
    // An aborted run uses up the report too, so the host has to report its idents again before
    // another try.
    EXPECT_EQ(pmlib_playlist_collection_sync_process(collection, SyncHost::callback, &host),
              0x9089000du);
  }
}

TEST_F(Sync, CallbackMayChangeTheCollection) {
  pmlib_playlist_collection_handle_t collection = filled("c", {"a", "b", "c", "d"});
  for (const char* ident : {"b", "new1", "new2"}) {
    ASSERT_EQ(pmlib_playlist_collection_sync_ident_add(collection, ident), 0u);
  }
  SyncHost host;
  // Both flags are on, so the collection shrinks during the events 11 and grows during the events
  // 10 of the same walk.
  host.remove_told = true;
  host.add_on_absent = true;
  ASSERT_EQ(pmlib_playlist_collection_sync_process(collection, SyncHost::callback, &host), 0u);
  // c and d are neighbours: removing c while the walk stands on it must not make it skip d.
  EXPECT_EQ(host.events,
            (std::vector<Event>{{"a", 11}, {"c", 11}, {"d", 11}, {"new1", 10}, {"new2", 10}}));
  EXPECT_EQ(idents_of(collection), (std::vector<std::string>{"b", "new1", "new2"}));
}

TEST_F(Sync, ItemRemovedAfterItsReportIsNotMentioned) {
  pmlib_playlist_collection_handle_t collection = filled("c", {"a", "b", "c"});
  ASSERT_EQ(pmlib_playlist_collection_sync_ident_add(collection, "b"), 0u);
  // The ident b is reported while present and then removed. It must not come up as absent, and c,
  // removed without a report, must not come up as unreported. Only a is left to mention.
  ASSERT_EQ(pmlib_playlist_collection_ident_remove(collection, "b"), 0u);
  ASSERT_EQ(pmlib_playlist_collection_ident_remove(collection, "c"), 0u);
  SyncHost host;
  ASSERT_EQ(pmlib_playlist_collection_sync_process(collection, SyncHost::callback, &host), 0u);
  EXPECT_EQ(host.events, (std::vector<Event>{{"a", 11}}));
}

TEST_F(Sync, ProcessingWithoutReportAnswersNothingReported) {
  pmlib_playlist_collection_handle_t collection = filled("c", {"a"});
  SyncHost host;
  // Without a report the call is refused. Otherwise a host that reported nothing would be told
  // that its whole collection is unreported, and might remove it.
  EXPECT_EQ(pmlib_playlist_collection_sync_process(collection, SyncHost::callback, &host),
            0x9089000du);
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(pmlib_playlist_collection_sync_ident_add(collection, ""), kArgument);
}

// ---- Memory running out ----

// Sweeps the failure point of the host allocator through each operation until it succeeds: every
// refusal answers 0x90890002 (or, for an add, drops only values) and leaves nothing behind; the
// fixture's end checks that no block is left.
TEST_F(CollectionDataObjects, EveryOperationSurvivesMemoryRunningOut) {
  pmlib_playlist_collection_handle_t collection = filled("sweep", {"a", "b", "c"});
  // Holds an ident of its own, so a successful join makes the count of the first collection grow
  // until the undo takes it back.
  pmlib_playlist_collection_handle_t member = filled("member", {"m"});
  const std::string album = R"({"context": "pmlib_ctx_album", "values":
      {"_sdkmgr_val_list_genre_id": "10300"}, "children": [{"context": "pmlib_ctx_title",
      "values": {"pmlib_val_display": "A rather long album title for the text table"}}]})";
  pmlib_mdo_handle_t object = mdo(album);
  // One pass may run an operation hundreds of times, so a success has to be undone before the next
  // try or that try would start from a different state.
  struct Operation {
    const char* what;
    std::function<pmlib_error_t()> run;
    std::function<void()> undo;  // gives back what a success made
  };
  pmlib_playlist_collection_handle_t made = nullptr;
  pmlib_mdo_handle_t item = nullptr;
  std::vector<Event> events;
  const Operation operations[] = {
      {"create", [&] { return pmlib_playlist_collection_create("new", &made); },
       [&] { pmlib_playlist_collection_release(made); }},
      {"add", [&] { return pmlib_playlist_collection_add_mdo(collection, "new-item", object); },
       [&] { pmlib_playlist_collection_ident_remove(collection, "new-item"); }},
      {"join", [&] { return pmlib_playlist_collection_join(collection, member); },
       [&] { pmlib_playlist_collection_join_remove(collection, "member"); }},
      {"get data object",
       [&] { return pmlib_playlist_collection_get_mdo(collection, user_, "a", &item); },
       [&] { pmlib_manager_mdo_release(item); }},
      {"synchronise",
       [&] {
         // A run refused after this add may leave b reported. The next run then reports it again,
         // which does no harm since a repeated ident counts once.
         pmlib_error_t result = pmlib_playlist_collection_sync_ident_add(collection, "b");
         if (result == 0) result = pmlib_playlist_collection_sync_ident_add(collection, "z");
         if (result != 0) return result;
         SyncHost host;
         result = pmlib_playlist_collection_sync_process(collection, SyncHost::callback, &host);
         // Replaced on each run that gets this far, so after the sweep the list holds the events
         // of the successful run.
         events = host.events;
         return result;
       },
       [&] {}},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.what);
    bool succeeded = false;
    // The limit only keeps the loop from running on for ever. An operation that still fails at 399
    // is caught by the check after the loop.
    for (int64_t budget = 0; budget < 400 && !succeeded; ++budget) {
      const int64_t before = memory().allocations();
      memory().fail_after(budget);
      pmlib_error_t result = operation.run();
      // The limit is lifted before anything else, so that the undo and the checks below can
      // allocate freely.
      memory().fail_after(-1);
      // Fewer allocations than the budget: none was refused.
      bool refused = memory().allocations() - before >= budget;
      // An operation that needs three allocations uses up a budget of exactly 3, which counts as
      // refused here. It is undone and run again with 4, where 3 is below the budget and the sweep
      // ends.
      if (result == 0 && !refused) {
        succeeded = true;
        operation.undo();
        break;
      }
      if (result != 0) {
        // Only the memory code is accepted. Any other error would mean that a refused allocation
        // was taken for something else.
        ASSERT_EQ(result, 0x90890002u) << "budget " << budget;
      } else {
        operation.undo();  // an add that lost values to the failure still succeeds
      }
      // The collection still answers consistently after the failure.
      EXPECT_EQ(ident_count(collection) >= 3u, true);
    }
    EXPECT_TRUE(succeeded);
  }
  // The refused runs must not have disturbed the report: a and c are unreported, and z is the one
  // ident the collection lacks.
  EXPECT_EQ(events, (std::vector<Event>{{"a", 11}, {"c", 11}, {"z", 10}}));
  // Starts at a value that is not expected, so the 0 checked below has to come from the call. It
  // shows that no join from the sweep was left behind.
  uint32_t joined = 9;
  ASSERT_EQ(pmlib_playlist_collection_join_count(collection, &joined), 0u);
  EXPECT_EQ(joined, 0u);
}

}  // namespace
