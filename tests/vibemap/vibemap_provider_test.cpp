// The vibemap data-source provider as the vibemap module meets it: collections found through the
// manager's interface calls, their properties, queries built from include/exclude conditions,
// their statements, generation with progress and abort, and the results.
#include "pmlib/vibemap_provider.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "collections/collection_fixture.h"
#include "core/pmcore_string.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/host_support.h"
#include "vibemap/playlist_impl_intf_vibemap.h"

namespace {

// The expected error values are written out as literals, so a changed value in the library fails
// these tests instead of being followed silently.
constexpr pmlib_error_t kArgument = 0x90890001u;
constexpr pmlib_error_t kMemory = 0x90890002u;
constexpr pmlib_error_t kUnsupported = 0x9089000bu;
constexpr pmlib_error_t kNotGenerated = 0x9089000du;
constexpr pmlib_error_t kGeneratedOnce = 0x9089003cu;
constexpr pmlib_error_t kAborted = 0x908901a0u;
constexpr pmlib_error_t kIndex = 0x90890361u;
constexpr pmlib_error_t kStatement = 0x90890601u;

// These two come from the public header. The tests of refused conditions spell near misses out by
// hand, because the match is exact, including case and trailing blanks.
constexpr char kInclude[] = PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE;
constexpr char kExclude[] = PMLIB_VIBEMAP_FILTER_CONDITION_EXCLUDE;
constexpr char kGenres[] = "pmlib_list_type_genres";
constexpr char kEras[] = "pmlib_list_type_eras";
// Accepted as a condition but left out of the statement that is built, so it never narrows a
// result.
constexpr char kArtistTypes[] = "pmlib_list_type_artist_types";
// Element ids of the built-in lists: the top genres Rock and Jazz, the era 1990s.
constexpr char kRock[] = "170000";
constexpr char kJazz[] = "130000";
constexpr char kNineties[] = "11990";
constexpr char kMale[] = "100";

// One condition as passed to query_add_condition. It holds bare pointers, which here point at
// literals and constants that live as long as the program.
struct ConditionCase {
  const char* list_type;
  const char* value;
  const char* condition;
};

// What the progress callback saw, and the stage at which it asks to stop (0: never).
struct ProgressLog {
  // One invocation with its arguments as received. abort_on_entry is the value of the abort flag
  // before the callback writes to it.
  struct Call {
    void* data;
    uint32_t stage;
    uint32_t percent;
    uint32_t reserved1;
    uint32_t reserved2;
    pmlib_bool_t abort_on_entry;
  };
  std::vector<Call> calls;
  // Generation reports stages 1 to 3, so 0 matches none of them. The callback reads this on each
  // call, so a test may change it between two generations of the same query.
  uint32_t abort_at = 0;

  // Static, so that it can be passed as a plain function pointer; the log it belongs to travels
  // through data.
  static void callback(void* data, uint32_t stage, uint32_t percent, uint32_t reserved1,
                       uint32_t reserved2, pmlib_bool_t* p_abort) {
    auto* log = static_cast<ProgressLog*>(data);
    // Recorded before the flag is set below, so that abort_on_entry shows what the provider handed
    // in and not this callback's own request.
    log->calls.push_back({data, stage, percent, reserved1, reserved2, *p_abort});
    if (stage == log->abort_at) *p_abort = 1;
  }
  // The stage numbers in the order reported, repeats included, for comparison with an expected
  // list.
  std::vector<uint32_t> stages() const {
    std::vector<uint32_t> out;
    for (const Call& call : calls) out.push_back(call.stage);
    return out;
  }
};

// The JSON description of one track. The arguments are pasted in unescaped, so they must not
// contain quotes or backslashes. track("170104", "1991") gives a values object with "170104" as
// the genre id and "1991" as the year.
std::string track(const char* genre, const char* year) {
  return std::string(
             R"({"context": "pmlib_ctx_track", "values": {"_sdkmgr_val_list_genre_id": ")") +
         genre + R"(", "pmlib_val_year": ")" + year + R"("}})";
}

// Gives each test a user, finds the provider table through the manager and keeps track of the
// queries to release. The table is known only once registered() has seen a collection, which
// provider_of() and query() take care of; result_idents(), release_query() and table() rely on
// that having happened.
class VibemapProvider : public colltest::CollectionFixture {
 protected:
  void SetUp() override {
    colltest::CollectionFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be looked
    // for here before going on.
    if (HasFatalFailure()) return;
    ASSERT_EQ(pmlib_manager_user_create(&user_), 0u);
  }
  // googletest runs this even after SetUp failed, hence the null check on the user. The queries
  // were created with that user and on the fixture's collections, so they go first, then the user,
  // then what the base class holds.
  void TearDown() override {
    // Queries first: their results hold references on the collections.
    for (pmlib_vibemap_query_t query : queries_) table_->query_release(query);
    queries_.clear();
    if (user_ != nullptr) pmlib_manager_user_release(user_);
    colltest::CollectionFixture::TearDown();
  }

  // The contexts of every provider registered with the manager, in registration order; every
  // registration must carry the one provider table.
  std::vector<void*> registered() {
    // Asks for the count and then fetches each index below it, so the order of the vector is the
    // manager's order. Several tests compare that order exactly.
    uint32_t count = 0;
    EXPECT_EQ(pmlib_manager_interface_count(PMLIB_VIBEMAP_PROVIDER_INTERFACE, &count), 0u);
    std::vector<void*> contexts;
    for (uint32_t i = 0; i < count; ++i) {
      const void* table = nullptr;
      void* context = nullptr;
      EXPECT_EQ(pmlib_manager_interface_get(PMLIB_VIBEMAP_PROVIDER_INTERFACE, i, &table, &context),
                0u);
      // The first table seen in a test is remembered. Every later registration, in this call or a
      // following one, is compared with it.
      if (table_ == nullptr) table_ = static_cast<const pmlib_vibemap_provider_t*>(table);
      EXPECT_EQ(table, table_);
      contexts.push_back(context);
    }
    return contexts;
  }

  // The provider table registered for collection, found as the vibemap module finds it.
  const pmlib_vibemap_provider_t* provider_of(pmlib_playlist_collection_handle_t collection) {
    // Called for its side effect as well: it fills table_. A collection that is not found is
    // reported, but the test runs on. The result is null when nothing has been registered yet, so
    // callers check it.
    std::vector<void*> contexts = registered();
    EXPECT_NE(std::find(contexts.begin(), contexts.end(), collection), contexts.end())
        << "the collection is not registered";
    return table_;
  }

  // Five tracks: two of them Rock from the 1990s (one stored with a level-2 sub-genre), one Rock
  // of the 1980s stored with a sub-genre, one plain Rock of the 1970s, one Jazz of the 1980s.
  pmlib_playlist_collection_handle_t shelf() {
    // The expected results in the tests below follow from these genres and years: Rock without the
    // 1990s leaves indie85 and rock77, Rock of the 1990s gives grunge91 and britpop95, and Jazz
    // gives bebop85 alone. A changed or added track means going through those lists again.
    pmlib_playlist_collection_handle_t collection = create("Shelf");
    add(collection, "grunge91", track("170104", "1991"));
    add(collection, "indie85", track("170109", "1985"));
    add(collection, "bebop85", track("130300", "1985"));
    add(collection, "rock77", track("170000", "1977"));
    add(collection, "britpop95", track("170101", "1995"));
    return collection;
  }

  // A query of collection with the conditions added; released at the end of the test.
  pmlib_vibemap_query_t query(pmlib_playlist_collection_handle_t collection,
                              const std::vector<ConditionCase>& conditions,
                              ProgressLog* progress = nullptr) {
    // Looking the provider up on each call also proves that the collection is registered at that
    // moment.
    const pmlib_vibemap_provider_t* table = provider_of(collection);
    if (table == nullptr) return nullptr;
    pmlib_vibemap_query_t created = nullptr;
    // The query is given the address of the log, which is a local of the test and gone by the time
    // TearDown releases the query. The log can therefore serve only generations run inside the
    // test body.
    EXPECT_EQ(table->query_create(nullptr, collection, &created, user_,
                                  progress != nullptr ? ProgressLog::callback : nullptr, progress),
              0u);
    if (created == nullptr) return nullptr;
    // Recorded before the conditions are added, so the query is released in TearDown even if one
    // of them is refused.
    queries_.push_back(created);
    for (const ConditionCase& condition_case : conditions) {
      // The last argument must not be 0: the provider refuses a condition with a reserved value of
      // 0, while 1 and 7 are both accepted.
      EXPECT_EQ(table->query_add_condition(created, condition_case.list_type, condition_case.value,
                                           condition_case.condition, 1),
                0u)
          << condition_case.list_type << " " << condition_case.value;
    }
    return created;
  }

  // The statement the query's conditions build.
  static std::string statement_of(pmlib_vibemap_query_t query, pmlib_error_t* result) {
    // Goes past the provider table and calls the statement builder directly, so the text can be
    // checked without parsing or running it.
    pmcore_strbuf_t buffer = nullptr;
    EXPECT_EQ(pmcore_strbuf_create(&buffer, nullptr, 0), 0u);
    *result = pmlib::vibemap::statement_build(pmlib::vibemap::query_from_handle(query), buffer);
    // The text is read whatever the builder returned, because the case without conditions expects
    // an error together with empty text. It is copied into a string before the buffer is deleted.
    char* data = nullptr;
    EXPECT_EQ(pmcore_strbuf_get(buffer, &data, nullptr), 0u);
    std::string text = data != nullptr ? data : "";
    pmcore_strbuf_delete(buffer);
    return text;
  }

  // The idents of the query's results, sorted, each checked to come from collection_name.
  std::vector<std::string> result_idents(pmlib_vibemap_query_t query, const char* collection_name) {
    // Stays 0 if the call fails, so the loop is skipped and the caller compares against an empty
    // list.
    uint32_t count = 0;
    EXPECT_EQ(table_->query_result_count(query, &count), 0u);
    std::vector<std::string> idents;
    for (uint32_t i = 0; i < count; ++i) {
      const char* ident = nullptr;
      const char* name = nullptr;
      EXPECT_EQ(table_->query_result_get(query, i, &ident, &name), 0u);
      EXPECT_STREQ(name, collection_name);
      // A std::string must not be built from a null pointer. The placeholder makes a missing ident
      // show up as a readable mismatch.
      idents.emplace_back(ident != nullptr ? ident : "<null>");
    }
    // The order in which the provider returns items is not part of what is tested, so expected
    // lists have to be written in sorted order.
    std::sort(idents.begin(), idents.end());
    return idents;
  }

  // Releases a query made by query() before the end of the test.
  void release_query(pmlib_vibemap_query_t q) {
    // Taken off the list first, otherwise TearDown would release the same query a second time.
    queries_.erase(std::remove(queries_.begin(), queries_.end(), q), queries_.end());
    EXPECT_EQ(table_->query_release(q), 0u);
  }

  // Each test body is a class derived from this fixture and cannot reach the private fields, so it
  // reads them through these two.
  pmlib_user_handle_t user() const { return user_; }
  const pmlib_vibemap_provider_t* table() const { return table_; }

 private:
  pmlib_user_handle_t user_ = nullptr;
  // Null until registered() has met a first collection.
  const pmlib_vibemap_provider_t* table_ = nullptr;
  // Queries made by query() and not yet released. Tests that call query_create themselves release
  // their queries themselves.
  std::vector<pmlib_vibemap_query_t> queries_;
};

// ---- Registration ----------------------------------------------------------------------------

TEST_F(VibemapProvider, EveryCollectionIsRegisteredWithItselfAsContextUntilItsLastRelease) {
  // Nothing may be registered at the start of a test, since later comparisons expect the complete
  // list of contexts.
  EXPECT_TRUE(registered().empty());
  pmlib_playlist_collection_handle_t kept = create("Kept");
  pmlib_playlist_collection_handle_t dropped = nullptr;
  // Created with the library call because the test performs the release itself.
  ASSERT_EQ(pmlib_playlist_collection_create("Dropped", &dropped), 0u);
  EXPECT_EQ(registered(), (std::vector<void*>{kept, dropped}));

  ASSERT_EQ(pmlib_playlist_collection_release(dropped), 0u);
  EXPECT_EQ(registered(), (std::vector<void*>{kept}));
}

TEST_F(VibemapProvider, ACollectionStillHeldElsewhereStaysRegistered) {
  pmlib_playlist_collection_handle_t owner = nullptr;
  pmlib_playlist_collection_handle_t member = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_create("Owner", &owner), 0u);
  ASSERT_EQ(pmlib_playlist_collection_create("Member", &member), 0u);
  // From here the member has two holders, the host and the owner. The host's release leaves one,
  // and the end of the owner leaves none, which is when the member's registration goes.
  ASSERT_EQ(pmlib_playlist_collection_join(owner, member), 0u);

  // The join holds the member: the host's release is not its last.
  ASSERT_EQ(pmlib_playlist_collection_release(member), 0u);
  EXPECT_EQ(registered(), (std::vector<void*>{owner, member}));
  // Destroying the owner drops the member's last reference; both leave.
  ASSERT_EQ(pmlib_playlist_collection_release(owner), 0u);
  EXPECT_TRUE(registered().empty());
}

TEST_F(VibemapProvider, AQueryWithResultsKeepsItsCollectionRegisteredUntilReleased) {
  pmlib_playlist_collection_handle_t collection = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_create("Short-lived", &collection), 0u);
  const pmlib_vibemap_provider_t* provider = provider_of(collection);
  ASSERT_NE(provider, nullptr);
  pmlib_vibemap_query_t q = nullptr;
  // Made without the query() helper because releasing the query is a step of the test and must not
  // be left to TearDown.
  ASSERT_EQ(provider->query_create(nullptr, collection, &q, user(), nullptr, nullptr), 0u);
  ASSERT_EQ(provider->query_add_condition(q, kGenres, kRock, kInclude, 1), 0u);
  // It is the results that hold the collection, so the query has to be generated before the host
  // lets go of it below.
  ASSERT_EQ(provider->query_generate(q), 0u);

  ASSERT_EQ(pmlib_playlist_collection_release(collection), 0u);
  EXPECT_EQ(registered(), (std::vector<void*>{collection}));
  const char* name = nullptr;
  // The host has given up its handle by now. The collection still answers because the query's
  // results keep it alive.
  EXPECT_EQ(provider->get_property(nullptr, collection, PMLIB_VIBEMAP_PROPERTY_NAME, &name), 0u);
  EXPECT_STREQ(name, "Short-lived");

  EXPECT_EQ(provider->query_release(q), 0u);
  EXPECT_TRUE(registered().empty());
}

TEST_F(VibemapProvider, CollectionsMadeFromBytesOrLoadedFromTheStoreRegisterToo) {
  pmlib_playlist_collection_handle_t original = shelf();
  // A writable array and not a pointer to a literal, because mkdtemp replaces the trailing X
  // characters in place.
  char dir_template[] = "/tmp/pmlib_vibemap_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  ASSERT_EQ(pmlib_playlist_storage_location_set(dir.c_str()), 0u);
  // Has to come before the loop: the second way loads this stored collection by its name.
  ASSERT_EQ(pmlib_playlist_storage_store_collection(original), 0u);

  // Two ways of obtaining a second collection with the same content. Both go through the same
  // checks below.
  struct Way {
    const char* what;
    std::function<pmlib_error_t(pmlib_playlist_collection_handle_t*)> make;
  };
  const Way ways[] = {
      {"deserialised",
       [&](pmlib_playlist_collection_handle_t* out) {
         // The size is asked for first to allocate the buffer, then passed again by address when
         // serialising. The value it holds after that is the length given to the deserialiser.
         size_t size = 0;
         pmlib_error_t result = pmlib_playlist_collection_serialize_size(original, &size);
         std::vector<uint8_t> bytes(size);
         if (result == 0)
           result = pmlib_playlist_collection_serialize(original, bytes.data(), &size);
         if (result == 0) result = pmlib_playlist_collection_deserialize(bytes.data(), size, out);
         return result;
       }},
      {"loaded",
       [&](pmlib_playlist_collection_handle_t* out) {
         return pmlib_playlist_storage_load_collection("Shelf", out);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    pmlib_playlist_collection_handle_t copy = nullptr;
    ASSERT_EQ(way.make(&copy), 0u);
    // The copy is listed after the original because it was registered later; having the same name
    // does not merge the two.
    EXPECT_EQ(registered(), (std::vector<void*>{original, copy}));
    // The copy answers as a source of its own.
    pmlib_vibemap_query_t q = query(copy, {{kGenres, kJazz, kInclude}});
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(table()->query_generate(q), 0u);
    EXPECT_EQ(result_idents(q, "Shelf"), (std::vector<std::string>{"bebop85"}));
    // The results hold references on the copy. Without this release the copy would outlive its own
    // release below and still be listed.
    release_query(q);
    ASSERT_EQ(pmlib_playlist_collection_release(copy), 0u);
    EXPECT_EQ(registered(), (std::vector<void*>{original}));
  }
  std::filesystem::remove_all(dir);
}

// ---- Properties and the entries without a task here ------------------------------------------

TEST_F(VibemapProvider, PropertiesAnswerTheCollectionsNameTypeAndNetworkUse) {
  pmlib_playlist_collection_handle_t collection = create("Kitchen");
  const pmlib_vibemap_provider_t* provider = provider_of(collection);
  ASSERT_NE(provider, nullptr);
  // with_out says whether an output pointer is passed at all. A null value means that the call is
  // refused and the output must stay untouched.
  struct Case {
    void* context;
    const char* key;
    bool with_out;
    pmlib_error_t result;
    const char* value;
  };
  // Keys match without regard to case but only as a whole: one missing the last letter is refused
  // just like an unknown, empty or null key.
  const Case cases[] = {
      {collection, "pmlib_vibemap_provider_name", true, 0, "Kitchen"},
      {collection, "PMLIB_VIBEMAP_PROVIDER_NAME", true, 0, "Kitchen"},
      {collection, "pmlib_vibemap_provider_type", true, 0, "pmlib_playlist"},
      {collection, "Pmlib_Vibemap_Provider_Type", true, 0, "pmlib_playlist"},
      {collection, "pmlib_vibemap_provider_network_use", true, 0, "FALSE"},
      {collection, "pmlib_vibemap_provider_version", true, kArgument, nullptr},
      {collection, "pmlib_vibemap_provider_nam", true, kArgument, nullptr},
      {collection, "", true, kArgument, nullptr},
      {collection, nullptr, true, kArgument, nullptr},
      {collection, "pmlib_vibemap_provider_type", false, kArgument, nullptr},
      {nullptr, "pmlib_vibemap_provider_type", true, kArgument, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key != nullptr ? c.key : "<null key>");
    // Reset for each case, so a refused call that wrote something would be noticed.
    const char* value = nullptr;
    EXPECT_EQ(provider->get_property(nullptr, c.context, c.key, c.with_out ? &value : nullptr),
              c.result);
    if (c.value != nullptr) {
      EXPECT_STREQ(value, c.value);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }

  // The name is the collection's current one.
  ASSERT_EQ(pmlib_playlist_collection_update_name(collection, "Pantry"), 0u);
  const char* name = nullptr;
  EXPECT_EQ(provider->get_property(nullptr, collection, PMLIB_VIBEMAP_PROPERTY_NAME, &name), 0u);
  EXPECT_STREQ(name, "Pantry");
}

TEST_F(VibemapProvider, EntriesWithoutATaskHereAnswerAsFixed) {
  pmlib_playlist_collection_handle_t collection = create("Any");
  const pmlib_vibemap_provider_t* provider = provider_of(collection);
  ASSERT_NE(provider, nullptr);
  provider->entry1(nullptr, collection);
  EXPECT_EQ(provider->entry2(nullptr, collection), 0u);
  // Capturing starts after the first two entries, so only the three unsupported ones can
  // contribute to the count below.
  pmtest::LogCapture log;
  EXPECT_EQ(provider->entry3(nullptr, collection), kUnsupported);
  EXPECT_EQ(provider->entry5(nullptr, collection), kUnsupported);
  EXPECT_EQ(provider->entry6(nullptr, collection), kUnsupported);
  // Counts only error lines that carry the unsupported code, so other messages do not disturb the
  // total. Three calls must give exactly three such lines.
  size_t logged = 0;
  for (const pmtest::LogLine& line : log.at_level(PMLIB_LOG_LEVEL_ERROR)) {
    if (line.code == kUnsupported) ++logged;
  }
  EXPECT_EQ(logged, 3u);
}

// ---- Building a query ------------------------------------------------------------------------

TEST_F(VibemapProvider, QueryCreateRequiresCollectionOutAndUser) {
  pmlib_playlist_collection_handle_t collection = create("Any");
  const pmlib_vibemap_provider_t* provider = provider_of(collection);
  ASSERT_NE(provider, nullptr);
  pmlib_vibemap_query_t q = nullptr;
  // Each of the three calls leaves out one required argument and supplies the others. The first
  // argument, the callback and its data are null here and also in calls that succeed elsewhere, so
  // they are optional.
  EXPECT_EQ(provider->query_create(nullptr, nullptr, &q, user(), nullptr, nullptr), kArgument);
  EXPECT_EQ(provider->query_create(nullptr, collection, nullptr, user(), nullptr, nullptr),
            kArgument);
  EXPECT_EQ(provider->query_create(nullptr, collection, &q, nullptr, nullptr, nullptr), kArgument);
  EXPECT_EQ(q, nullptr);
  // Release of nothing does nothing.
  EXPECT_EQ(provider->query_release(nullptr), 0u);
}

TEST_F(VibemapProvider, AddConditionAcceptsOnlyCompleteArgumentsAndTheTwoExactConditions) {
  pmlib_playlist_collection_handle_t collection = create("Any");
  // One query serves all the cases, so that the statement at the end shows whether a refused
  // condition was stored after all.
  pmlib_vibemap_query_t q = query(collection, {});
  ASSERT_NE(q, nullptr);
  struct Case {
    const char* what;
    bool with_query;
    const char* list_type;
    const char* value;
    const char* condition;
    uintptr_t reserved;
    pmlib_error_t result;
  };
  // An unknown list type is accepted here and merely leaves no trace in the statement. Each
  // refused case differs from the accepted first one in a single argument.
  const Case cases[] = {
      {"include", true, kGenres, kRock, kInclude, 1, 0},
      {"exclude", true, kEras, kNineties, kExclude, 7, 0},
      {"an unknown list type is accepted", true, "pmlib_list_type_colours", "3", kInclude, 1, 0},
      {"no query", false, kGenres, kRock, kInclude, 1, kArgument},
      {"empty list type", true, "", kRock, kInclude, 1, kArgument},
      {"missing list type", true, nullptr, kRock, kInclude, 1, kArgument},
      {"empty value", true, kGenres, "", kInclude, 1, kArgument},
      {"missing condition", true, kGenres, kRock, nullptr, 1, kArgument},
      {"reserved 0", true, kGenres, kRock, kInclude, 0, kArgument},
      {"condition in upper case", true, kGenres, kRock, "PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE", 1,
       kArgument},
      {"condition with a trailing blank", true, kGenres, kRock,
       "pmlib_vibemap_filter_condition_exclude ", 1, kArgument},
      {"another condition", true, kGenres, kRock, "pmlib_vibemap_filter_condition_maybe", 1,
       kArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table()->query_add_condition(c.with_query ? q : nullptr, c.list_type, c.value,
                                           c.condition, c.reserved),
              c.result);
  }
  // Only the three accepted conditions reached the query, in the order added.
  pmlib_error_t result = 1;
  // Rock is included and gives ==, the nineties are excluded and give !=, and the unknown list
  // type adds neither a condition nor an AND.
  EXPECT_EQ(statement_of(q, &result),
            "GENERATE PLAYLIST WHERE PM_GENRE == 170000 AND PM_ERA != 11990");
  EXPECT_EQ(result, 0u);
}

// Include becomes == and exclude becomes !=. AND is written only between conditions that appear in
// the text: with genre, artist type and era, the artist type drops out and one AND joins the other
// two.
TEST_F(VibemapProvider, ConditionsBuildTheStatementInTheOrderAdded) {
  pmlib_playlist_collection_handle_t collection = create("Any");
  struct Case {
    const char* what;
    std::vector<ConditionCase> conditions;
    pmlib_error_t result;
    const char* statement;
  };
  // No condition at all is an error with empty text, while a list holding only left-out conditions
  // succeeds and ends right after WHERE. Such a statement fails later, when generation checks it.
  const Case cases[] = {
      {"one mood",
       {{"pmlib_list_type_moods", "65322", kInclude}},
       0,
       "GENERATE PLAYLIST WHERE PM_MOOD == 65322"},
      {"one exclusion",
       {{"pmlib_list_type_origins", "2", kExclude}},
       0,
       "GENERATE PLAYLIST WHERE PM_ORIGIN != 2"},
      {"artist type between genre and era is left out",
       {{kGenres, kRock, kInclude}, {kArtistTypes, kMale, kInclude}, {kEras, kNineties, kExclude}},
       0,
       "GENERATE PLAYLIST WHERE PM_GENRE == 170000 AND PM_ERA != 11990"},
      {"a left-out first condition writes no AND",
       {{kArtistTypes, kMale, kInclude}, {kGenres, kJazz, kExclude}},
       0,
       "GENERATE PLAYLIST WHERE PM_GENRE != 130000"},
      {"list types ignore case, values are written as given",
       {{"PMLIB_LIST_TYPE_ERAS", "'1990s'", kInclude}, {"Pmlib_List_Type_Moods", "x y", kInclude}},
       0,
       "GENERATE PLAYLIST WHERE PM_ERA == '1990s' AND PM_MOOD == x y"},
      {"all four kinds",
       {{"pmlib_list_type_moods", "1", kInclude},
        {kGenres, "2", kInclude},
        {kEras, "3", kExclude},
        {"pmlib_list_type_origins", "4", kInclude}},
       0,
       "GENERATE PLAYLIST WHERE PM_MOOD == 1 AND PM_GENRE == 2 AND PM_ERA != 3 AND PM_ORIGIN == 4"},
      {"only left-out conditions",
       {{kArtistTypes, kMale, kInclude}},
       0,
       "GENERATE PLAYLIST WHERE "},
      {"no condition", {}, kArgument, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new query for each case, all on the same collection. Nothing is generated, so a value such
    // as x y, which is copied into the text as it stands, does no harm.
    pmlib_vibemap_query_t q = query(collection, c.conditions);
    ASSERT_NE(q, nullptr);
    pmlib_error_t result = 1;
    EXPECT_EQ(statement_of(q, &result), c.statement);
    EXPECT_EQ(result, c.result);
  }
}

// ---- Generating and reading a query --------------------------------------------------------

TEST_F(VibemapProvider, QueriesSelectTheItemsTheirConditionsDescribe) {
  pmlib_playlist_collection_handle_t collection = shelf();
  struct Case {
    const char* what;
    std::vector<ConditionCase> conditions;
    // In sorted order, as result_idents() returns them.
    std::vector<std::string> idents;
  };
  // Rock covers its sub-genres: 170104, 170109 and 170101 match 170000 as the plain id does. Of
  // those four tracks, excluding the nineties removes 1991 and 1995 and leaves 1985 and 1977.
  const Case cases[] = {
      {"rock but not the nineties",
       {{kGenres, kRock, kInclude}, {kEras, kNineties, kExclude}},
       {"indie85", "rock77"}},
      {"the artist type condition changes nothing",
       {{kGenres, kRock, kInclude}, {kArtistTypes, kMale, kInclude}, {kEras, kNineties, kExclude}},
       {"indie85", "rock77"}},
      {"rock of the nineties",
       {{kGenres, kRock, kInclude}, {kEras, kNineties, kInclude}},
       {"britpop95", "grunge91"}},
      {"everything but rock", {{kGenres, kRock, kExclude}}, {"bebop85"}},
      {"jazz of the nineties", {{kGenres, kJazz, kInclude}, {kEras, kNineties, kInclude}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pmlib_vibemap_query_t q = query(collection, c.conditions);
    ASSERT_NE(q, nullptr);
    // Starts at a number that no case expects. The case with no matches can then tell a count of 0
    // that was written from one that was never touched.
    uint32_t count = 99;
    ASSERT_EQ(table()->query_generate_and_count(q, &count), 0u);
    EXPECT_EQ(count, c.idents.size());
    EXPECT_EQ(result_idents(q, "Shelf"), c.idents);
  }
}

TEST_F(VibemapProvider, AQueryIsGeneratedOnceAndReadAnyNumberOfTimes) {
  pmlib_playlist_collection_handle_t collection = shelf();
  pmlib_vibemap_query_t q = query(collection, {{kGenres, kJazz, kInclude}});
  ASSERT_NE(q, nullptr);
  const char* ident = nullptr;
  const char* name = nullptr;
  // Stays at 99 through all the refused calls below, which must not write to it.
  uint32_t count = 99;
  // Nothing to read before generation; missing arguments come first.
  EXPECT_EQ(table()->query_result_count(q, &count), kNotGenerated);
  EXPECT_EQ(table()->query_result_get(q, 0, &ident, &name), kNotGenerated);
  EXPECT_EQ(table()->query_result_count(q, nullptr), kArgument);
  EXPECT_EQ(table()->query_result_count(nullptr, &count), kArgument);
  EXPECT_EQ(table()->query_result_get(nullptr, 0, &ident, &name), kArgument);
  // Refused for its missing output, and this must not use up the query's single generation, as the
  // successful call below shows.
  EXPECT_EQ(table()->query_generate_and_count(q, nullptr), kArgument);
  EXPECT_EQ(table()->query_generate(nullptr), kArgument);
  EXPECT_EQ(count, 99u);

  ASSERT_EQ(table()->query_generate(q), 0u);
  // The refusal also has to leave the first results in place; they are read back after this.
  EXPECT_EQ(table()->query_generate(q), kGeneratedOnce);
  EXPECT_EQ(table()->query_generate_and_count(q, &count), kGeneratedOnce);
  EXPECT_EQ(count, 99u);

  // The first results are still there, as often as asked.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(table()->query_result_count(q, &count), 0u);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(table()->query_result_get(q, 0, &ident, &name), 0u);
    EXPECT_STREQ(ident, "bebop85");
    EXPECT_STREQ(name, "Shelf");
  }
  // Cleared so that the ident left by the loop cannot pass for the answer of this call. The
  // collection name is an optional output, the ident is not.
  ident = nullptr;
  EXPECT_EQ(table()->query_result_get(q, 0, &ident, nullptr), 0u);
  EXPECT_STREQ(ident, "bebop85");
  // With one result the only valid index is 0, so 1 is the first one out of range.
  EXPECT_EQ(table()->query_result_get(q, 1, &ident, &name), kIndex);
  EXPECT_EQ(table()->query_result_get(q, 0, nullptr, &name), kArgument);
}

TEST_F(VibemapProvider, ProgressReportsEachStageAndItsAbortFlagStopsTheGeneration) {
  pmlib_playlist_collection_handle_t collection = shelf();
  // Only an artist type: the statement has no condition and does not parse.
  const std::vector<ConditionCase> unparsable = {{kArtistTypes, kMale, kInclude}};
  const std::vector<ConditionCase> rock = {{kGenres, kRock, kInclude}};
  // abort_at is handed to the ProgressLog, and stages lists what the callback must have seen by
  // the time generation ends.
  struct Case {
    const char* what;
    const std::vector<ConditionCase>* conditions;
    uint32_t abort_at;
    pmlib_error_t result;
    std::vector<uint32_t> stages;
    bool validated;  // the statement check ran (it sets the error information)
  };
  // The cases pin down the order of steps: report stage 1, look at the flag, check the statement,
  // report stage 2, look at the flag again, and report stage 3 without looking. That is why an
  // abort at stage 1 hides a bad statement and an abort at stage 3 still ends in success.
  const Case cases[] = {
      {"runs through", &rock, 0, 0, {1, 2, 3}, true},
      {"stop at the start, before the check", &rock, 1, kAborted, {1}, false},
      {"stop at the start wins over a bad statement", &unparsable, 1, kAborted, {1}, false},
      {"a bad statement stops after the start", &unparsable, 0, kStatement, {1}, true},
      {"stop after the check", &rock, 2, kAborted, {1, 2}, true},
      {"the flag is not looked at when done", &rock, 3, 0, {1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressLog progress;
    progress.abort_at = c.abort_at;
    pmlib_vibemap_query_t q = query(collection, *c.conditions, &progress);
    ASSERT_NE(q, nullptr);
    // Set directly before generation, so that nothing done while building the query can overwrite
    // it.
    pmtest::set_error_info_sentinel();
    EXPECT_EQ(table()->query_generate(q), c.result);
    // The sentinel survives only if the statement check never ran, which tells an early stop from
    // one after the check.
    EXPECT_EQ(pmtest::error_info_is_sentinel(), !c.validated);
    EXPECT_EQ(progress.stages(), c.stages);
    // Indexed by stage: stage 1 reports 0 percent, stage 2 reports 50 and stage 3 reports 100. The
    // first entry only fills index 0, which is not a stage.
    const uint32_t percents[] = {0, 0, 50, 100};
    for (const ProgressLog::Call& call : progress.calls) {
      SCOPED_TRACE(call.stage);
      EXPECT_EQ(call.data, &progress);
      EXPECT_EQ(call.percent, percents[call.stage]);
      EXPECT_EQ(call.reserved1, 0u);
      EXPECT_EQ(call.reserved2, 0u);
      // The flag arrives cleared at each stage, so a callback that does nothing lets the
      // generation go on.
      EXPECT_EQ(call.abort_on_entry, 0);
    }
    uint32_t count = 0;
    // A stopped or failed generation leaves the query as if it had never been generated.
    EXPECT_EQ(table()->query_result_count(q, &count), c.result == 0 ? 0u : kNotGenerated);
  }
}

TEST_F(VibemapProvider, AFailedGenerationCanBeTriedAgain) {
  pmlib_playlist_collection_handle_t collection = shelf();
  ProgressLog progress;
  // Stops after the statement check, the latest point at which the flag is still looked at.
  progress.abort_at = 2;
  pmlib_vibemap_query_t q =
      query(collection, {{kGenres, kRock, kInclude}, {kEras, kNineties, kExclude}}, &progress);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(table()->query_generate(q), kAborted);
  // The query still points at this log, so clearing the stage here is enough to let the second
  // attempt run through.
  progress.abort_at = 0;
  uint32_t count = 0;
  ASSERT_EQ(table()->query_generate_and_count(q, &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(result_idents(q, "Shelf"), (std::vector<std::string>{"indie85", "rock77"}));
}

TEST_F(VibemapProvider, RunningOutOfMemoryAnywhereLeavesNothingBehind) {
  pmlib_playlist_collection_handle_t collection = shelf();
  const pmlib_vibemap_provider_t* provider = provider_of(collection);
  ASSERT_NE(provider, nullptr);
  bool succeeded = false;
  // Each round allows one more allocation than the last, so the refusal moves step by step through
  // creating, adding and generating. The limit of 1000 only keeps the loop finite.
  for (int64_t budget = 0; budget < 1000 && !succeeded; ++budget) {
    SCOPED_TRACE(budget);
    const int64_t before = memory().allocations();
    memory().fail_after(budget);
    // The query() helper is not used because it expects every step to succeed, while here each of
    // them may fail.
    pmlib_vibemap_query_t q = nullptr;
    pmlib_error_t created =
        provider->query_create(nullptr, collection, &q, user(), nullptr, nullptr);
    pmlib_error_t added = 0;
    pmlib_error_t generated = 0;
    uint32_t count = 0;
    // A failure skips the steps after it and leaves their results at 0, so the checks below can
    // tell which step failed.
    if (created == 0) {
      added = provider->query_add_condition(q, kGenres, kRock, kInclude, 1);
      if (added == 0) added = provider->query_add_condition(q, kEras, kNineties, kExclude, 1);
      if (added == 0) generated = provider->query_generate_and_count(q, &count);
    }
    // Lifts the limit before any checks, so that the test's own work and the second attempt below
    // are not refused memory.
    memory().fail_after(-1);
    // Fewer allocations than the budget: none was refused.
    const bool refused = memory().allocations() - before >= budget;
    // Creating and adding may fail only for lack of memory; the first of the two to fail is the
    // one reported.
    if (created != 0 || added != 0) {
      EXPECT_EQ(created != 0 ? created : added, kMemory);
    } else if (generated != 0) {
      EXPECT_EQ(generated, kMemory);
      // The failure kept no results: the same query generates once memory is back.
      EXPECT_EQ(provider->query_generate_and_count(q, &count), 0u);
      EXPECT_EQ(count, 2u);
    } else if (!refused) {
      // If the steps take N allocations, a budget of N still counts as refused because the
      // comparison above includes equality. Such a round matches no branch and the loop moves on;
      // the budget of N + 1 is the one that ends it.
      EXPECT_EQ(count, 2u);
      succeeded = true;
    }
    // Runs in every round. When creation failed q is still null, which the provider accepts as
    // nothing to release.
    EXPECT_EQ(provider->query_release(q), 0u);
  }
  // Without this, a loop that never got as far as a run with enough memory would pass unnoticed.
  EXPECT_TRUE(succeeded);
}

}  // namespace
