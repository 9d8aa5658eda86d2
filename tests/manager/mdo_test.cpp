// Data objects: built from JSON or call by call, read through the host calls and the MDO service,
// and served by a module's provider table.
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "manager_fixture.h"

namespace {

using pmtest::low_bits;

// The track of the public documentation: an ident, a genre id, a tempo given as a number, and an
// album with a title child.
constexpr const char* kTrackJson = R"({"context": "pmlib_ctx_track",
 "values": {"pmlib_val_ident": "t1", "_sdkmgr_val_list_genre_id": "1104", "_sdkmgr_val_list_tempo_value": 128},
 "children": [{"context": "pmlib_ctx_album", "children": [
     {"context": "pmlib_ctx_title", "values": {"pmlib_val_display": "Blue Train"}}]}]})";

// Fixture with shorthands over the host calls. Each helper folds a call's error code into its
// result, or records a failure when the call is expected to work, so a test can compare the answer
// in a single line.
class MdoTest : public pmtest::ManagerTest {
 protected:
  // A refused document is recorded as a failure but does not end the test, so callers check the
  // result for null before using it. The handle carries one reference, which the caller gives back
  // with a release.
  pmlib_mdo_handle_t from_json(const char* json) {
    pmlib_mdo_handle_t mdo = nullptr;
    EXPECT_EQ(pmlib_manager_mdo_from_json(json, &mdo), 0u) << json;
    return mdo;
  }
  // Ordinals count from 1. A failure comes back as text holding the low bits of the code, so a
  // missing value can be compared like a real one: 0x90890003 from served_value_get reads as
  // "<error 3>".
  std::string value(pmlib_mdo_handle_t mdo, const char* key, uint32_t ordinal) {
    const char* text = nullptr;
    pmlib_error_t code = pmlib_manager_mdo_value_get(mdo, key, ordinal, &text);
    return code == 0 ? std::string(text) : "<error " + std::to_string(low_bits(code)) + ">";
  }
  // The text is copied into a string, so the result no longer depends on the object. Any failure
  // gives "<error>", which is also how the tests recognise a handle that has been released.
  std::string type(pmlib_mdo_handle_t mdo) {
    const char* text = nullptr;
    return pmlib_manager_mdo_get_type(mdo, &text) == 0 ? text : "<error>";
  }
  uint32_t child_count(pmlib_mdo_handle_t mdo, const char* key) {
    // Starts at a value that no test expects, so a call that reports success without writing the
    // count cannot pass for 0.
    uint32_t count = 99;
    EXPECT_EQ(pmlib_manager_mdo_child_count(mdo, key, &count), 0u) << key;
    return count;
  }
};

TEST_F(MdoTest, DocumentedTrackReadsBack) {
  pmlib_mdo_handle_t track = from_json(kTrackJson);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(type(track), "pmlib_ctx_track");
  EXPECT_EQ(value(track, "pmlib_val_ident", 1), "t1");
  EXPECT_EQ(value(track, "_sdkmgr_val_list_genre_id", 1), "1104");
  EXPECT_EQ(value(track, "_sdkmgr_val_list_tempo_value", 1), "128") << "numbers read as text";
  EXPECT_EQ(value(track, "pmlib_val_ident", 2), "<error 3>") << "past the last value";
  EXPECT_EQ(value(track, "pmlib_val_year", 1), "<error 3>") << "a key it does not have";
  uint32_t count = 0;
  ASSERT_EQ(pmlib_manager_mdo_value_count(track, "pmlib_val_ident", &count), 0u);
  EXPECT_EQ(count, 1u);
  // The count still holds 1 from the call before, so reading 0 shows that it was written. A
  // missing key is an error for value_get but a successful count of 0 here.
  ASSERT_EQ(pmlib_manager_mdo_value_count(track, "pmlib_val_year", &count), 0u);
  EXPECT_EQ(count, 0u);

  // Child keys match the context before "!"; what follows is ignored.
  for (const char* key : {"pmlib_ctx_album!", "pmlib_ctx_album", "pmlib_ctx_album!matching"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(child_count(track, key), 1u);
    pmlib_mdo_handle_t album = nullptr;
    ASSERT_EQ(pmlib_manager_mdo_child_get(track, key, 1, &album), 0u);
    EXPECT_EQ(type(album), "pmlib_ctx_album");
    pmlib_mdo_handle_t title = nullptr;
    // child_get hands out a reference of its own for album and for title, so both are released in
    // every round of the loop while the track keeps its children for the next key.
    ASSERT_EQ(pmlib_manager_mdo_child_get(album, "pmlib_ctx_title!off", 1, &title), 0u);
    EXPECT_EQ(value(title, "pmlib_val_display", 1), "Blue Train");
    pmlib_mdo_handle_t none = nullptr;
    EXPECT_EQ(low_bits(pmlib_manager_mdo_child_get(track, key, 2, &none)), 3u);
    EXPECT_EQ(pmlib_manager_mdo_release(title), 0u);
    EXPECT_EQ(pmlib_manager_mdo_release(album), 0u);
  }
  // Near misses that must not match: the object's own context, a cut-off name, a longer name, and
  // nothing before the "!". They count as 0 without an error, unlike the wholly empty key, which
  // is an argument error.
  for (const char* key :
       {"pmlib_ctx_track!matching", "pmlib_ctx_albu", "pmlib_ctx_album_x!", "!pmlib_ctx_album"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(child_count(track, key), 0u);
  }
  EXPECT_EQ(pmlib_manager_mdo_release(track), 0u);
}

TEST_F(MdoTest, ValuesAndChildrenKeepTheirOrder) {
  // Strings and numbers are mixed in one list, and a contributor stands between the two names, so
  // order must hold across value types and across children of another context.
  pmlib_mdo_handle_t artist = from_json(R"({"context": "pmlib_ctx_artist",
      "values": {"PM_ArtistName": ["Miles", 7, "Coltrane", 2.5]},
      "children": [{"context": "pmlib_ctx_name", "values": {"pmlib_val_display": "first"}},
                   {"context": "pmlib_ctx_contributor"},
                   {"context": "pmlib_ctx_name", "values": {"pmlib_val_display": "second"}}]})");
  ASSERT_NE(artist, nullptr);
  // Adding to a key that came from JSON appends to its list: the four parsed values keep ordinals
  // 1 to 4 and "added" becomes ordinal 5.
  ASSERT_EQ(pmlib_manager_mdo_value_add(artist, "PM_ArtistName", "added"), 0u);
  const char* expected[] = {"Miles", "7", "Coltrane", "2.5", "added"};
  uint32_t count = 0;
  ASSERT_EQ(pmlib_manager_mdo_value_count(artist, "PM_ArtistName", &count), 0u);
  ASSERT_EQ(count, 5u);
  for (uint32_t i = 0; i < count; ++i)
    EXPECT_EQ(value(artist, "PM_ArtistName", i + 1), expected[i]);

  EXPECT_EQ(child_count(artist, "pmlib_ctx_name!off"), 2u);
  EXPECT_EQ(child_count(artist, "pmlib_ctx_contributor!"), 1u);
  const char* names[] = {"first", "second"};
  for (uint32_t i = 0; i < 2; ++i) {
    pmlib_mdo_handle_t name = nullptr;
    // Ordinals count only the children that match the key. "second" is the third entry of the
    // array but number 2 here, because the contributor is skipped.
    ASSERT_EQ(pmlib_manager_mdo_child_get(artist, "pmlib_ctx_name!off", i + 1, &name), 0u);
    EXPECT_EQ(value(name, "pmlib_val_display", 1), names[i]);
    EXPECT_EQ(pmlib_manager_mdo_release(name), 0u);
  }
  EXPECT_EQ(pmlib_manager_mdo_release(artist), 0u);
}

TEST_F(MdoTest, TextsStayValidWhileValuesAreAdded) {
  pmlib_mdo_handle_t mdo = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &mdo), 0u);
  ASSERT_EQ(pmlib_manager_mdo_value_add(mdo, "k", "short"), 0u);
  const char* first = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_value_get(mdo, "k", 1, &first), 0u);
  // Even rounds put 500 more values under "k"; odd rounds spread the other 500 over 25 new keys,
  // key1, key3 and so on to key49. Both the list that holds the first text and the set of keys
  // therefore grow while the pointer is held.
  for (int i = 0; i < 1000; ++i) {
    std::string key = "key" + std::to_string(i % 50);
    ASSERT_EQ(pmlib_manager_mdo_value_add(mdo, i % 2 == 0 ? "k" : key.c_str(), "more"), 0u);
  }
  EXPECT_STREQ(first, "short");
  const char* again = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_value_get(mdo, "k", 1, &again), 0u);
  // Compares addresses, not texts: a second read must hand out the very same pointer, so the
  // stored text was neither moved nor replaced.
  EXPECT_EQ(again, first);
  EXPECT_EQ(pmlib_manager_mdo_release(mdo), 0u);
}

// Objects with many keys find each key through an index; it must know every key, whether the key
// came from JSON or from a later value_add, so that a key is never held twice.
TEST_F(MdoTest, ManyKeysAreEachFoundOnce) {
  // The same 300 keys are built twice, once as JSON text and once through value_add, and both
  // objects must then pass the same checks.
  const int kKeys = 300;
  std::string json = "{\"context\": \"pmlib_ctx_track\", \"values\": {";
  for (int i = 0; i < kKeys; ++i) {
    // Appends one member per round, such as "k0": "v0", with a leading comma from the second one
    // on.
    json += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": \"v" + std::to_string(i) + "\"";
  }
  json += ", \"k7\": \"again\"}}";  // a repeated name keeps its place and takes the last value
  pmlib_mdo_handle_t from_text = from_json(json.c_str());
  ASSERT_NE(from_text, nullptr);
  pmlib_mdo_handle_t by_calls = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &by_calls), 0u);
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "k" + std::to_string(i);
    // value_add would append a second value under k7, whereas the repeated JSON name replaces the
    // first. Storing "again" at once makes both objects equal.
    const std::string text = i == 7 ? "again" : "v" + std::to_string(i);
    ASSERT_EQ(pmlib_manager_mdo_value_add(by_calls, key.c_str(), text.c_str()), 0u);
  }
  for (pmlib_mdo_handle_t mdo : {from_text, by_calls}) {
    // Every key, the first ones (held before the index was made) and the last ones, takes a
    // second value under the same key.
    for (int i : {0, 1, 7, 16, 17, 150, kKeys - 1}) {
      SCOPED_TRACE(i);
      const std::string key = "k" + std::to_string(i);
      EXPECT_EQ(value(mdo, key.c_str(), 1), i == 7 ? "again" : "v" + std::to_string(i));
      ASSERT_EQ(pmlib_manager_mdo_value_add(mdo, key.c_str(), "second"), 0u);
      uint32_t count = 0;
      ASSERT_EQ(pmlib_manager_mdo_value_count(mdo, key.c_str(), &count), 0u);
      // The added text has to land beside the existing one. A count of 2, with "second" at ordinal
      // 2, shows that add, count and get all reach the same entry.
      EXPECT_EQ(count, 2u);
      EXPECT_EQ(value(mdo, key.c_str(), 2), "second");
    }
    // "k" is the beginning of every key and k300 is one past the last, k299. Neither may be found,
    // so keys match only as a whole.
    EXPECT_EQ(value(mdo, "k", 1), "<error 3>");
    EXPECT_EQ(value(mdo, "k300", 1), "<error 3>");
    EXPECT_EQ(pmlib_manager_mdo_release(mdo), 0u);
  }
}

TEST_F(MdoTest, RepeatedMembersTakeTheLastValue) {
  struct Case {
    const char* json;
    const char* type;
    const char* value;  // of key "k", ordinal 1
    uint32_t values;    // of key "k"
    uint32_t children;  // of context "d"
  };
  // The last member of a name replaces the earlier one whole; nothing is merged. In the second
  // case "k" ends with the list 2, 3, so ordinal 1 is "2" and the count is 2. In the third, the
  // later "values" holds only "j", so "k" is gone. The last case shows that the context may follow
  // the children.
  const Case cases[] = {
      {R"({"context": "a", "context": "b"})", "b", "<error 3>", 0, 0},
      {R"({"context": "c", "values": {"k": "1", "k": ["2", "3"]}})", "c", "2", 2, 0},
      {R"({"context": "c", "values": {"k": "1"}, "values": {"j": "2"}})", "c", "<error 3>", 0, 0},
      {R"({"context": "c", "children": [{"context": "d"}], "children": []})", "c", "<error 3>", 0,
       0},
      {R"({"children": [{"context": "d"}, {"context": "d"}], "context": "c"})", "c", "<error 3>", 0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    pmlib_mdo_handle_t mdo = from_json(c.json);
    ASSERT_NE(mdo, nullptr);
    EXPECT_EQ(type(mdo), c.type);
    EXPECT_EQ(value(mdo, "k", 1), c.value);
    uint32_t count = 99;
    ASSERT_EQ(pmlib_manager_mdo_value_count(mdo, "k", &count), 0u);
    EXPECT_EQ(count, c.values);
    EXPECT_EQ(child_count(mdo, "d"), c.children);
    EXPECT_EQ(pmlib_manager_mdo_release(mdo), 0u);
  }
}

TEST_F(MdoTest, MalformedJsonIsRefusedWithoutLeaks) {
  // Depth is tested in two forms: bare arrays, and objects that are well formed at each level. The
  // second gives 301 nested objects, each with a context, so only the depth is left as a reason to
  // refuse it.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  std::string nested = "{\"context\":\"c\"}";
  for (int i = 0; i < 300; ++i) nested = "{\"context\":\"c\",\"children\":[" + nested + "]}";
  const std::string cases[] = {
      "",
      "not json",
      "{\"context\": \"pmlib_ctx_track\"",  // cut short
      "[]",
      "{}",
      "{\"context\": \"\"}",
      "{\"context\": 5}",
      "{\"context\": \"c\", \"values\": []}",
      "{\"context\": \"c\", \"values\": {\"k\": true}}",
      "{\"context\": \"c\", \"values\": {\"k\": null}}",
      "{\"context\": \"c\", \"values\": {\"k\": [\"a\", [\"b\"]]}}",
      "{\"context\": \"c\", \"values\": {\"k\": {\"a\": 1}}}",
      "{\"context\": \"c\", \"values\": {\"\": \"a\"}}",
      "{\"context\": \"c\", \"children\": {}}",
      "{\"context\": \"c\", \"children\": [\"x\"]}",
      // the failure comes after objects were made: they are given back
      "{\"context\": \"c\", \"values\": {\"k\": \"v\"}, \"children\": [{\"context\": \"d\"}, {}]}",
      "{\"context\": \"c\", \"value\": {\"k\": \"v\"}}",  // misspelt member
      deep,
      nested,
      // Far deeper than any stack would take a recursive walk: read and freed without one.
      "{\"context\": \"c\", \"values\": {\"k\": " + std::string(200000, '[') +
          std::string(200000, ']') + "}}",
  };
  for (const std::string& json : cases) {
    // Only the start is shown in the trace, since the longest case runs to more than 400000
    // characters.
    SCOPED_TRACE(json.substr(0, 80));
    pmlib_mdo_handle_t mdo = nullptr;
    EXPECT_EQ(pmlib_manager_mdo_from_json(json.c_str(), &mdo), PMLIB_MANAGER_E_BAD_DATA);
    // The handle stays null on failure even when part of the tree had already been built, so a
    // caller has nothing to release.
    EXPECT_EQ(mdo, nullptr);
  }
  pmlib_mdo_handle_t mdo = nullptr;
  // A null text is a wrong argument, while the empty string, first in the table, is text that
  // fails to parse and gives the bad data code.
  EXPECT_EQ(pmlib_manager_mdo_from_json(nullptr, &mdo), PMLIB_MANAGER_E_ARGUMENT);
}

TEST_F(MdoTest, ParentKeepsItsChildAlive) {
  pmlib_mdo_handle_t album = nullptr;
  pmlib_mdo_handle_t track = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_album", &album), 0u);
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &track), 0u);
  ASSERT_EQ(pmlib_manager_mdo_value_add(track, "pmlib_val_ident", "t9"), 0u);
  // The parent takes its own reference to the child, which is why the caller can drop its
  // reference right after and still find the track through the album.
  ASSERT_EQ(pmlib_manager_mdo_child_add(album, track), 0u);
  ASSERT_EQ(pmlib_manager_mdo_release(track), 0u);  // the caller's reference

  pmlib_mdo_handle_t child = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_child_get(album, "pmlib_ctx_track!matching", 1, &child), 0u);
  // child_get returns the same handle that was added, with one more reference, and not a copy of
  // the object.
  EXPECT_EQ(child, track);
  EXPECT_EQ(value(child, "pmlib_val_ident", 1), "t9");
  // Releasing the album also drops its reference to the track. The one from child_get remains, so
  // the track is still readable until the next release.
  ASSERT_EQ(pmlib_manager_mdo_release(album), 0u);
  EXPECT_EQ(value(child, "pmlib_val_ident", 1), "t9") << "the child's own reference keeps it";
  ASSERT_EQ(pmlib_manager_mdo_release(child), 0u);
  EXPECT_EQ(type(child), "<error>") << "released for good";
  // A handle whose object is gone is answered with an error code, so releasing once too often does
  // not disturb anything.
  EXPECT_EQ(pmlib_manager_mdo_release(child), PMLIB_MANAGER_E_BAD_HANDLE);
}

TEST_F(MdoTest, CyclesAreRefused) {
  pmlib_mdo_handle_t a = nullptr;
  pmlib_mdo_handle_t b = nullptr;
  pmlib_mdo_handle_t c = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_a", &a), 0u);
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_b", &b), 0u);
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_c", &c), 0u);
  // Builds the chain a, b, c. Parents hold references to their children, so objects in a ring
  // would keep each other alive after all callers had let go.
  ASSERT_EQ(pmlib_manager_mdo_child_add(a, b), 0u);
  ASSERT_EQ(pmlib_manager_mdo_child_add(b, c), 0u);
  // a reaches c only by way of b, so the check has to look through all levels below the new child
  // and not just at its direct children.
  EXPECT_EQ(pmlib_manager_mdo_child_add(c, a), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_child_add(a, a), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_child_add(a, c), 0u) << "a second path is no cycle";
  // Releasing a first drops its references to b and c, yet both still have the one from their
  // creation, so each release in turn succeeds.
  for (pmlib_mdo_handle_t mdo : {a, b, c}) EXPECT_EQ(pmlib_manager_mdo_release(mdo), 0u);
}

TEST_F(MdoTest, ArgumentsAreChecked) {
  pmlib_mdo_handle_t mdo = from_json(kTrackJson);
  const char* text = nullptr;
  uint32_t count = 0;
  pmlib_mdo_handle_t child = nullptr;
  // Ordinal 0 is a wrong argument, which differs from an ordinal past the end: that is a valid
  // question answered with code 3.
  EXPECT_EQ(pmlib_manager_mdo_value_get(mdo, "pmlib_val_ident", 0, &text),
            PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_value_get(mdo, nullptr, 1, &text), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_value_get(mdo, "pmlib_val_ident", 1, nullptr),
            PMLIB_MANAGER_E_ARGUMENT);
  // A null handle counts as a wrong argument, while a handle that has been released gives the bad
  // handle code.
  EXPECT_EQ(pmlib_manager_mdo_value_count(nullptr, "k", &count), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_child_get(mdo, "pmlib_ctx_album", 0, &child),
            PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_child_count(mdo, "", &count), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_create("", &child), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_value_add(mdo, "", "v"), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_child_add(mdo, nullptr), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_mdo_release(mdo), 0u);
}

TEST_F(MdoTest, ServiceTableReadsWhatTheHostCallsRead) {
  const pmlib_mdo_service_t* service = mdos();
  // The object is made by a host call and read through the service table, so both must work on the
  // same handles and the same reference counts.
  pmlib_mdo_handle_t track = from_json(kTrackJson);
  const char* text = nullptr;
  ASSERT_EQ(service->get_type(track, &text), 0u);
  EXPECT_STREQ(text, "pmlib_ctx_track");
  ASSERT_EQ(service->get_value(track, "_sdkmgr_val_list_genre_id", 1, &text), 0u);
  EXPECT_STREQ(text, "1104");
  EXPECT_EQ(low_bits(service->get_value(track, "_sdkmgr_val_list_genre_id", 2, &text)), 3u);
  pmlib_mdo_handle_t album = nullptr;
  ASSERT_EQ(service->get_child(track, "pmlib_ctx_album!", 1, 0, &album), 0u);
  EXPECT_EQ(type(album), "pmlib_ctx_album");
  // The failed call is given the album variable as its output and must leave it alone, because the
  // handle in it is released further down.
  EXPECT_EQ(low_bits(service->get_child(track, "pmlib_ctx_album!", 2, 0, &album)), 3u);
  // The count goes from 1 to 2 here, back to 1 with the next release, and to 0 with the last one,
  // after which the service refuses the handle.
  ASSERT_EQ(service->addref(track), 0u);
  ASSERT_EQ(service->release_mdo(track), 0u);
  ASSERT_EQ(service->release_mdo(album), 0u);
  ASSERT_EQ(service->release_mdo(track), 0u);
  EXPECT_EQ(service->get_type(track, &text), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(service->addref(track), PMLIB_MANAGER_E_BAD_HANDLE);
}

// A module's object: values by key, no children (answers as a collection item does), and a count
// of its releases.
struct Served {
  // served_value_get hands out pointers into these strings, so the map must not change while a
  // text that was read from it is in use.
  std::map<std::string, std::vector<std::string>> values;
  int releases = 0;
};

pmlib_error_t served_context(void*, const char** out) {
  *out = "pmlib_ctx_pldata";
  return 0;
}
pmlib_error_t served_child_count(void*, const char*, uint32_t* out) {
  *out = 0;
  return 0;
}
pmlib_error_t served_child_get(void*, const char*, uint32_t, pmlib_mdo_handle_t*) {
  // Differs in its upper bits from the code of served_value_get, so a test that compares the full
  // code can tell which answer was passed on.
  return 0x10890003u;
}
pmlib_error_t served_value_count(void* context, const char* key, uint32_t* out) {
  auto& values = static_cast<Served*>(context)->values;
  // Looks the key up without creating it; an unknown key counts as 0 and succeeds, as it does for
  // objects built from JSON.
  auto it = values.find(key);
  *out = it == values.end() ? 0 : static_cast<uint32_t>(it->second.size());
  return 0;
}
pmlib_error_t served_value_get(void* context, const char* key, uint32_t index, const char** out) {
  auto& values = static_cast<Served*>(context)->values;
  auto it = values.find(key);
  // Index 0 is turned away before 1 is subtracted from it, which would wrap around. With two
  // genres, index 2 reads element 1, "Blues", and index 3 gives the error.
  if (it == values.end() || index == 0 || index > it->second.size()) return 0x90890003u;
  *out = it->second[index - 1].c_str();
  return 0;
}
pmlib_error_t served_release(void* context) {
  // Only counts the call. The context belongs to the fixture, so there is nothing to free, and the
  // tests can check that the release ran exactly once.
  ++static_cast<Served*>(context)->releases;
  return 0;
}

class ServedMdoTest : public MdoTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since registering the client below goes through the manager.
    MdoTest::SetUp();
    provider_.get_context = served_context;
    provider_.child_count = served_child_count;
    provider_.child_get = served_child_get;
    provider_.value_count = served_value_count;
    provider_.value_get = served_value_get;
    provider_.release = served_release;
    served_.values["PM_Genre"] = {"Hard Rock", "Blues"};
    ASSERT_EQ(manager_->register_client(0x89, "module", nullptr, &client_), 0u);
  }
  pmlib_mdo_provider_t provider_{};
  Served served_;
  pmlib_client_t client_ = 0;
};

TEST_F(ServedMdoTest, HostReadsAServedObjectLikeAnyOther) {
  pmlib_user_handle_t user = nullptr;
  ASSERT_EQ(pmlib_manager_user_create(&user), 0u);
  pmlib_mdo_handle_t mdo = nullptr;
  {
    // The service keeps its own copy of the table.
    pmlib_mdo_provider_t transient = provider_;
    ASSERT_EQ(mdos()->create(client_, &served_, &transient, user, "pmlib_locale_playlist", 0, &mdo),
              0u);
    // Wipes the caller's table while the object is alive. Every read below would fail if the
    // service had kept the pointer instead of the contents.
    std::memset(&transient, 0, sizeof transient);
  }
  EXPECT_EQ(handles()->validate_mdo(mdo), 0u);
  // The client counts as in use as long as an object it serves is alive, and is free again after
  // the last release.
  EXPECT_NE(manager_->client_in_use(client_), 0u);
  EXPECT_EQ(type(mdo), "pmlib_ctx_pldata");
  uint32_t count = 0;
  ASSERT_EQ(pmlib_manager_mdo_value_count(mdo, "PM_Genre", &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(value(mdo, "PM_Genre", 2), "Blues");
  EXPECT_EQ(value(mdo, "PM_Genre", 3), "<error 3>");
  EXPECT_EQ(child_count(mdo, "pmlib_ctx_track!matching"), 0u);
  pmlib_mdo_handle_t child = nullptr;
  EXPECT_EQ(pmlib_manager_mdo_child_get(mdo, "pmlib_ctx_track!matching", 1, &child), 0x10890003u)
      << "what the provider answers";
  // Values of a served object come from its provider, so the host cannot add to them and gets a
  // state error.
  EXPECT_EQ(pmlib_manager_mdo_value_add(mdo, "PM_Genre", "Jazz"), PMLIB_MANAGER_E_STATE);

  ASSERT_EQ(pmlib_manager_mdo_addref(mdo), 0u);
  ASSERT_EQ(mdos()->release_mdo(mdo), 0u);
  EXPECT_EQ(served_.releases, 0);
  ASSERT_EQ(pmlib_manager_mdo_release(mdo), 0u);
  EXPECT_EQ(served_.releases, 1) << "the provider's release runs at the last release";
  EXPECT_EQ(handles()->validate_mdo(mdo), PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(pmlib_manager_mdo_release(mdo), PMLIB_MANAGER_E_BAD_HANDLE);
  // The release that came too late was refused before it reached the provider, so the count stays
  // at 1.
  EXPECT_EQ(served_.releases, 1);
  EXPECT_EQ(manager_->client_in_use(client_), 0u);
  ASSERT_EQ(pmlib_manager_user_release(user), 0u);
}

TEST_F(ServedMdoTest, ServedObjectIsFoundAsAChildByItsContext) {
  pmlib_mdo_handle_t served = nullptr;
  ASSERT_EQ(
      mdos()->create(client_, &served_, &provider_, nullptr, "pmlib_locale_music", 0, &served), 0u);
  pmlib_mdo_handle_t parent = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_album", &parent), 0u);
  ASSERT_EQ(pmlib_manager_mdo_child_add(parent, served), 0u);
  ASSERT_EQ(pmlib_manager_mdo_release(served), 0u);
  EXPECT_EQ(served_.releases, 0);
  pmlib_mdo_handle_t child = nullptr;
  // The parent stores no context for this child. The name matched here is the one that the
  // provider's get_context answers.
  ASSERT_EQ(pmlib_manager_mdo_child_get(parent, "pmlib_ctx_pldata!", 1, &child), 0u);
  EXPECT_EQ(value(child, "PM_Genre", 1), "Hard Rock");
  ASSERT_EQ(pmlib_manager_mdo_release(child), 0u);
  ASSERT_EQ(pmlib_manager_mdo_release(parent), 0u);
  EXPECT_EQ(served_.releases, 1);
}

TEST_F(ServedMdoTest, CreateRefusesMissingTablesAndForgedUsers) {
  pmlib_mdo_handle_t mdo = nullptr;
  int forged = 0;
  EXPECT_EQ(mdos()->create(client_, &served_, nullptr, nullptr, nullptr, 0, &mdo),
            PMLIB_MANAGER_E_ARGUMENT);
  // The address of a local int stands in for a user handle and has to be recognised as unknown. A
  // null user, by contrast, is accepted, as the test above shows.
  EXPECT_EQ(mdos()->create(client_, &served_, &provider_,
                           reinterpret_cast<pmlib_user_handle_t>(&forged), nullptr, 0, &mdo),
            PMLIB_MANAGER_E_BAD_HANDLE);
  EXPECT_EQ(mdo, nullptr);
  // A refused create does not call the provider's release, so the context still belongs to the
  // caller.
  EXPECT_EQ(served_.releases, 0);
}

TEST_F(MdoTest, ReadersAndAWriterShareAnObject) {
  pmlib_mdo_handle_t mdo = nullptr;
  ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &mdo), 0u);
  // The value at ordinal n is the text of n - 1 from here on: "0" is ordinal 1, and the writer
  // adds "1" to "500" in order. Readers can therefore check any value they see without locking
  // against the writer.
  ASSERT_EQ(pmlib_manager_mdo_value_add(mdo, "k", "0"), 0u);
  constexpr int kAdds = 500;
  std::thread writer([&] {
    for (int i = 1; i <= kAdds; ++i) {
      pmlib_manager_mdo_value_add(mdo, "k", std::to_string(i).c_str());
    }
  });
  std::vector<std::thread> readers;
  // Shared by three reader threads, hence atomic; mismatches are summed here and checked once
  // after the joins.
  std::atomic<int> wrong{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) {
        uint32_t count = 0;
        const char* text = nullptr;
        if (pmlib_manager_mdo_value_count(mdo, "k", &count) != 0 || count == 0) ++wrong;
        // The count may be out of date by now, but values are only added, so that ordinal still
        // exists. The text is compared only when the read succeeded; with a count of 4 it must be
        // "3".
        if (pmlib_manager_mdo_value_get(mdo, "k", count, &text) != 0 ||
            std::to_string(count - 1) != text) {
          ++wrong;
        }
      }
    });
  }
  // All threads use the handle and the locals by reference, so they have to end before the final
  // checks and the release.
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
  uint32_t count = 0;
  ASSERT_EQ(pmlib_manager_mdo_value_count(mdo, "k", &count), 0u);
  // The first "0" plus 500 additions make 501. This also catches a failed add, since the writer
  // does not look at its results.
  EXPECT_EQ(count, uint32_t{kAdds + 1});
  ASSERT_EQ(pmlib_manager_mdo_release(mdo), 0u);
}

}  // namespace
