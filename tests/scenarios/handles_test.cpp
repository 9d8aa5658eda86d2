// Handles the host gets wrong: every call that takes a handle, given one already released, one of
// another kind (a results handle for a collection and the reverse, a data object, a user) or a
// forged pointer (a record that starts with the right magic word, a stray address), answers the
// handle service's refusal and changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/vibemap_provider.h"
#include "support/module_fixture.h"
#include "support/provider_table.h"

namespace {

// The handle service refuses an unknown handle with its low bits 0x320; the module answers them
// under its own package.
constexpr pmlib_error_t kRefused = 0x90890320u;

// Turns the table's untyped pointer into whatever handle type a call takes: the const_cast drops
// the const, the reinterpret_cast changes the type. Nothing is checked or adjusted, so a results
// handle passed through as<C> reaches the collection call with its address unchanged, which is
// what the tests need.
template <typename T>
T as(const void* handle) {
  return reinterpret_cast<T>(const_cast<void*>(handle));
}

using C = pmlib_playlist_collection_handle_t;

// Records that look like the module's own: the magic word in the first field, as a collection or
// a result set starts, but never registered.
struct ForgedRecord {
  // The magic has to stay the first member, because the forgery works only if the word sits at
  // offset 0. The 63 words after it bring the record to 256 bytes, so code that trusted the magic
  // and read a little further would still read memory the fixture owns.
  uint32_t magic;
  uint32_t words[63];
};

// SetUp makes live objects of several kinds and fills bad_ with values that are wrong for at least
// one kind of call. A test wraps its calls as Call entries, expect_refused crosses them with bad_,
// and expect_unchanged then checks that the live objects kept their state.
class Handles : public pmtest::ModuleTest {
 protected:
  void SetUp() override {
    pmtest::ModuleTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // lines below would go on to call a module that may not be up.
    if (HasFatalFailure()) return;
    ASSERT_EQ(pmlib_playlist_collection_create("Live", &collection_), 0u);
    ASSERT_EQ(pmlib_playlist_collection_create("Other", &other_), 0u);
    ASSERT_EQ(pmlib_manager_mdo_from_json(
                  R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": "t1",
                      "_sdkmgr_val_list_genre_id": "170000"}})",
                  &mdo_),
              0u);
    // This is the collection's only item. The count of 1 in expect_unchanged and the one entry of
    // the result set generated next both rest on it, so adding another item here means changing
    // those numbers.
    ASSERT_EQ(pmlib_playlist_collection_add_mdo(collection_, "t1", mdo_), 0u);
    // The null user and null seed are accepted here. That is why bad_ has no null entry: for these
    // arguments null means "none given" and would not earn the refusal.
    ASSERT_EQ(pmlib_playlist_generate_playlist(nullptr, "GENPL", collection_, nullptr, &results_),
              0u);
    ASSERT_EQ(pmlib_manager_user_create(&user_), 0u);
    ASSERT_EQ(pmlib_manager_list_element_get("pmlib_list_type_genres", 170000, &element_), 0u);

    // The released handles are made after the live ones, which stay held, so a released value
    // cannot coincide with a live handle and be skipped or accepted by mistake. Each release must
    // answer 0, otherwise the value would still be a valid handle.
    pmlib_playlist_collection_handle_t gone_collection = nullptr;
    ASSERT_EQ(pmlib_playlist_collection_create("Gone", &gone_collection), 0u);
    ASSERT_EQ(pmlib_playlist_collection_release(gone_collection), 0u);
    pmlib_playlist_results_handle_t gone_results = nullptr;
    ASSERT_EQ(
        pmlib_playlist_generate_playlist(nullptr, "GENPL", collection_, nullptr, &gone_results),
        0u);
    ASSERT_EQ(pmlib_playlist_results_release(gone_results), 0u);
    pmlib_mdo_handle_t gone_mdo = nullptr;
    ASSERT_EQ(pmlib_manager_mdo_create("pmlib_ctx_track", &gone_mdo), 0u);
    ASSERT_EQ(pmlib_manager_mdo_release(gone_mdo), 0u);

    // The first two records carry the words that a real collection and a real result set start
    // with, so a check of the magic alone would let them through. The third carries 0 and stands
    // for a readable record of no known kind.
    forged_collection_.magic = 0xc011c011u;
    forged_results_.magic = 0x65488654u;
    forged_mdo_.magic = 0;
    // Two addresses that belong to no object: 0x10, close to null, and one 16 bytes below the top
    // of the address space, 0xfffffffffffffff0 with 64-bit pointers. A call that read through the
    // pointer before looking it up would most likely crash here instead of answering.
    const void* const stray = reinterpret_cast<const void*>(uintptr_t{0x10});
    const void* const unmapped = reinterpret_cast<const void*>(~uintptr_t{0} - 15);
    // Released handles of every kind, live handles of the other kinds, forged records, strays.
    bad_ = {
        {"a released collection", gone_collection},
        {"a released result set", gone_results},
        {"a released data object", gone_mdo},
        {"a collection", collection_},
        {"a result set", results_},
        {"a data object", mdo_},
        {"a user", user_},
        {"a list element", element_},
        {"a forged collection", &forged_collection_},
        {"a forged result set", &forged_results_},
        {"a forged record", &forged_mdo_},
        {"an address in the middle of a collection",
         reinterpret_cast<const char*>(collection_) + 8},
        {"a stray address", stray},
        {"an unmapped address", unmapped},
    };
  }

  // GoogleTest runs TearDown even when SetUp stopped at a fatal assertion, so some handles may
  // still be null. The base TearDown comes last because the releases need the module and the
  // manager still running.
  void TearDown() override {
    // Each release is expected to succeed; a handle the set-up never made is skipped.
    auto release = [](const void* handle, auto release_fn, auto cast) {
      // The handle types differ, so each caller passes the matching as<> instance along with its
      // release function, and one generic lambda serves them all.
      if (handle != nullptr) {
        EXPECT_EQ(release_fn(cast(handle)), 0u);
      }
    };
    release(results_, pmlib_playlist_results_release, as<pmlib_playlist_results_handle_t>);
    release(collection_, pmlib_playlist_collection_release, as<C>);
    release(other_, pmlib_playlist_collection_release, as<C>);
    release(mdo_, pmlib_manager_mdo_release, as<pmlib_mdo_handle_t>);
    release(user_, pmlib_manager_user_release, as<pmlib_user_handle_t>);
    release(element_, pmlib_manager_list_element_release, as<pmlib_list_element_handle_t>);
    pmtest::ModuleTest::TearDown();
  }

  // One wrong value and the words that describe it in a failure trace. The pointer is only
  // borrowed: it may refer to a live object, a member of the fixture or nothing at all, so it must
  // not be released or read through the table.
  struct Bad {
    const char* what;
    const void* handle;
  };
  // Wraps one API call so that the value under test lands in exactly one argument. The other
  // handles in the call are live ones, so a refusal can be put down to that argument alone.
  struct Call {
    const char* name;
    std::function<pmlib_error_t(const void*)> call;
  };

  // Every call given every bad value that is not a valid handle of the kind it takes (`valid`
  // names the live handles of that kind, which the table skips) answers the refusal.
  void expect_refused(const std::vector<Call>& calls, std::vector<const void*> valid) {
    // The table has 14 entries. For the collection calls only collection_ is skipped, as other_ is
    // not in the table, which leaves 13 refusals for each call. The skip also matters for the
    // release calls: given the live handle, they would really release it and spoil the rest of the
    // test.
    for (const Call& call : calls) {
      for (const Bad& bad : bad_) {
        if (std::find(valid.begin(), valid.end(), bad.handle) != valid.end()) continue;
        SCOPED_TRACE(std::string(call.name) + " given " + bad.what);
        // EXPECT lets the loop run on after a wrong answer, so one run reports each failing pair,
        // for example "collection_release given a stray address".
        EXPECT_EQ(call.call(bad.handle), kRefused);
      }
    }
  }

  // The live objects are untouched: the collection still holds its item, the result set its
  // entry, the collection has no member.
  void expect_unchanged() {
    uint32_t count = 0;
    // A count of 1 shows both that no "t9" was added and that "t1" was not removed by any of the
    // refused calls.
    EXPECT_EQ(pmlib_playlist_collection_ident_count(collection_, &count), 0u);
    EXPECT_EQ(count, 1u);
    // The join calls pair a bad handle with collection_ or other_. A member count of 0 shows that
    // none of them was carried out on the live collection.
    EXPECT_EQ(pmlib_playlist_collection_join_count(collection_, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(pmlib_playlist_results_count(results_, &count), 0u);
    EXPECT_EQ(count, 1u);
    const char* name = nullptr;
    // The rename call tries to set "New", so reading "Live" back shows that no refused call
    // reached this collection by another route.
    EXPECT_EQ(pmlib_playlist_collection_get_name(collection_, &name), 0u);
    EXPECT_STREQ(name, "Live");
  }

  pmlib_playlist_collection_handle_t collection_ = nullptr;
  // A second valid collection, used as the member when the join's destination is the bad argument.
  // It is left out of bad_, yet a test of collection calls still lists it as valid.
  pmlib_playlist_collection_handle_t other_ = nullptr;
  pmlib_playlist_results_handle_t results_ = nullptr;
  pmlib_mdo_handle_t mdo_ = nullptr;
  pmlib_user_handle_t user_ = nullptr;
  pmlib_list_element_handle_t element_ = nullptr;
  // The records are members because bad_ keeps their addresses for the whole test. The braces zero
  // the words, so only the magic set in SetUp differs from zero.
  ForgedRecord forged_collection_{};
  ForgedRecord forged_results_{};
  ForgedRecord forged_mdo_{};
  std::vector<Bad> bad_;
};

TEST_F(Handles, CallsOnACollectionRefuseAnythingElse) {
  // The lambdas capture these outputs by reference and share them across the whole run. Those that
  // receive handles start as null, so a call that handed one out despite its refusal shows up in
  // the checks at the end.
  uint32_t count = 0;
  const char* text = nullptr;
  const char* name = nullptr;
  C member = nullptr;
  pmlib_mdo_handle_t item = nullptr;
  pmlib_bool_t flag = 0;
  pmlib_playlist_results_handle_t results = nullptr;
  size_t size = 0;
  uint8_t buffer[512];
  // An empty callback without captures, so that it converts to a plain function pointer. The sync
  // call then has a usable callback, and only its collection argument is wrong.
  auto sync = [](void*, C, const char*, uint32_t, pmlib_bool_t*) {};
  const std::vector<Call> calls = {
      {"collection_attributes_count",
       [&](const void* h) { return pmlib_playlist_collection_attributes_count(as<C>(h), &count); }},
      {"collection_attributes_enum",
       [&](const void* h) {
         return pmlib_playlist_collection_attributes_enum(as<C>(h), 0, &text);
       }},
      {"collection_release",
       [&](const void* h) { return pmlib_playlist_collection_release(as<C>(h)); }},
      {"collection_get_name",
       [&](const void* h) { return pmlib_playlist_collection_get_name(as<C>(h), &name); }},
      {"collection_update_name",
       [&](const void* h) { return pmlib_playlist_collection_update_name(as<C>(h), "New"); }},
      {"collection_add_mdo",
       [&](const void* h) { return pmlib_playlist_collection_add_mdo(as<C>(h), "t9", mdo_); }},
      {"collection_add_list_element",
       [&](const void* h) {
         return pmlib_playlist_collection_add_list_element(as<C>(h), "t9", element_);
       }},
      {"collection_ident_find",
       [&](const void* h) {
         return pmlib_playlist_collection_ident_find(as<C>(h), "t1", 0, &count, &name);
       }},
      {"collection_ident_count",
       [&](const void* h) { return pmlib_playlist_collection_ident_count(as<C>(h), &count); }},
      {"collection_ident_enum",
       [&](const void* h) {
         return pmlib_playlist_collection_ident_enum(as<C>(h), 0, &text, &name);
       }},
      {"collection_ident_remove",
       [&](const void* h) { return pmlib_playlist_collection_ident_remove(as<C>(h), "t1"); }},
      {"collection_join as the destination",
       [&](const void* h) { return pmlib_playlist_collection_join(as<C>(h), other_); }},
      {"collection_join as the member",
       [&](const void* h) { return pmlib_playlist_collection_join(collection_, as<C>(h)); }},
      {"collection_join_count",
       [&](const void* h) { return pmlib_playlist_collection_join_count(as<C>(h), &count); }},
      {"collection_join_enum",
       [&](const void* h) { return pmlib_playlist_collection_join_enum(as<C>(h), 0, &member); }},
      {"collection_join_get",
       [&](const void* h) {
         return pmlib_playlist_collection_join_get(as<C>(h), "Live", &member);
       }},
      {"collection_join_remove",
       [&](const void* h) { return pmlib_playlist_collection_join_remove(as<C>(h), "Other"); }},
      {"collection_get_mdo",
       [&](const void* h) {
         return pmlib_playlist_collection_get_mdo(as<C>(h), user_, "t1", &item);
       }},
      {"collection_sync_ident_add",
       [&](const void* h) { return pmlib_playlist_collection_sync_ident_add(as<C>(h), "t1"); }},
      {"collection_sync_process",
       [&](const void* h) {
         return pmlib_playlist_collection_sync_process(as<C>(h), sync, nullptr);
       }},
      {"collection_serialize_size",
       [&](const void* h) { return pmlib_playlist_collection_serialize_size(as<C>(h), &size); }},
      {"collection_serialize",
       [&](const void* h) {
         // The size goes in by address and is shared with the serialize_size call above, so it is
         // set again to the buffer's real 512 bytes before each use.
         size = sizeof(buffer);
         return pmlib_playlist_collection_serialize(as<C>(h), buffer, &size);
       }},
      {"storage_store_collection",
       [&](const void* h) { return pmlib_playlist_storage_store_collection(as<C>(h)); }},
      {"generate_playlist",
       [&](const void* h) {
         return pmlib_playlist_generate_playlist(user_, "GENPL", as<C>(h), nullptr, &results);
       }},
      {"statement_validate",
       [&](const void* h) { return pmlib_playlist_statement_validate("GENPL", as<C>(h), &flag); }},
      {"morelikethis_option_set",
       [&](const void* h) {
         return pmlib_playlist_morelikethis_option_set(
             as<C>(h), PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS, "5");
       }},
      {"morelikethis_option_get",
       [&](const void* h) {
         return pmlib_playlist_morelikethis_option_get(
             as<C>(h), PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS, &text);
       }},
      {"generate_morelikethis",
       [&](const void* h) {
         return pmlib_playlist_generate_morelikethis(user_, as<C>(h), mdo_, &results);
       }},
  };
  expect_refused(calls, {collection_, other_});
  expect_unchanged();
  EXPECT_EQ(results, nullptr) << "a refused generation handed out a result set";
  EXPECT_EQ(member, nullptr);
  EXPECT_EQ(item, nullptr);
}

TEST_F(Handles, CallsOnAResultSetRefuseAnythingElse) {
  using R = pmlib_playlist_results_handle_t;
  // Only results_ is valid here, so the live collection counts as a wrong handle too. A release
  // that wrongly accepted another value could destroy an object that expect_unchanged reads
  // afterwards.
  uint32_t count = 0;
  const char* ident = nullptr;
  const char* name = nullptr;
  const std::vector<Call> calls = {
      {"results_count",
       [&](const void* h) { return pmlib_playlist_results_count(as<R>(h), &count); }},
      {"results_enum",
       [&](const void* h) { return pmlib_playlist_results_enum(as<R>(h), 0, &ident, &name); }},
      {"results_release", [&](const void* h) { return pmlib_playlist_results_release(as<R>(h)); }},
  };
  expect_refused(calls, {results_});
  expect_unchanged();
}

// Data objects (the item added, the seed), users and list elements are validated by the handle
// service's own checks for their kinds.
TEST_F(Handles, DataObjectUserAndListElementArgumentsRefuseAnythingElse) {
  using M = pmlib_mdo_handle_t;
  // Shared by the three groups below and checked once at the end: neither a bad data object nor a
  // bad user may lead to a result set or an item being handed out.
  pmlib_playlist_results_handle_t results = nullptr;
  pmlib_mdo_handle_t item = nullptr;
  const std::vector<Call> data_objects = {
      {"collection_add_mdo",
       [&](const void* h) {
         // The ident is one the collection does not hold, so an add that went through in spite of
         // its answer would raise the item count from 1 to 2 and be caught by expect_unchanged.
         return pmlib_playlist_collection_add_mdo(collection_, "t9", as<M>(h));
       }},
      {"generate_playlist's seed",
       [&](const void* h) {
         return pmlib_playlist_generate_playlist(user_, "GENPL", collection_, as<M>(h), &results);
       }},
      {"generate_morelikethis's seed",
       [&](const void* h) {
         return pmlib_playlist_generate_morelikethis(user_, collection_, as<M>(h), &results);
       }},
  };
  expect_refused(data_objects, {mdo_});
  using U = pmlib_user_handle_t;
  const std::vector<Call> users = {
      {"collection_get_mdo's user",
       [&](const void* h) {
         return pmlib_playlist_collection_get_mdo(collection_, as<U>(h), "t1", &item);
       }},
      {"generate_morelikethis's user",
       [&](const void* h) {
         return pmlib_playlist_generate_morelikethis(as<U>(h), collection_, mdo_, &results);
       }},
  };
  expect_refused(users, {user_});
  using L = pmlib_list_element_handle_t;
  const std::vector<Call> elements = {
      {"collection_add_list_element",
       [&](const void* h) {
         return pmlib_playlist_collection_add_list_element(collection_, "t9", as<L>(h));
       }},
  };
  expect_refused(elements, {element_});
  expect_unchanged();
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(item, nullptr);
}

// The provider table a collection registers is reached with that collection as its context: a
// table kept past its collection, or called with another context, is refused the same way.
TEST_F(Handles, ProviderEntriesRefuseAContextThatIsNoLiveCollection) {
  // The table comes from the live collection, but its entries take the context as an argument. One
  // table can therefore be called with each wrong context in turn.
  const pmlib_vibemap_provider_t* provider = pmtest::provider_table_of(collection_);
  ASSERT_NE(provider, nullptr);
  for (const Bad& bad : bad_) {
    if (bad.handle == collection_) continue;
    SCOPED_TRACE(bad.what);
    void* context = const_cast<void*>(bad.handle);
    const char* name = nullptr;
    EXPECT_EQ(provider->get_property(nullptr, context, PMLIB_VIBEMAP_PROPERTY_NAME, &name),
              kRefused);
    // A query only keeps its context; generating it is where the context is checked.
    pmlib_vibemap_query_t query = nullptr;
    // Creation answers 0 even for a bad context, so the refusal must not be expected here. The
    // assertion is fatal because the calls below need a real query.
    ASSERT_EQ(provider->query_create(nullptr, context, &query, user_, nullptr, nullptr), 0u);
    EXPECT_EQ(provider->query_add_condition(query, "pmlib_list_type_genres", "170000",
                                            PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE, 1),
              0u);
    EXPECT_EQ(provider->query_generate(query), kRefused);
    uint32_t results = 0;
    // After the refused generation the query reports that it has nothing, rather than a success
    // with a count of 0.
    EXPECT_EQ(provider->query_result_count(query, &results), PMLIB_PLAYLIST_E_NOTHING_REPORTED);
    // The query itself is a valid handle even though its context is not, so it has to be released
    // in each round and the release must succeed.
    EXPECT_EQ(provider->query_release(query), 0u);
  }
  expect_unchanged();
}

// Queries handed back by the vibemap module are handles too: a released query, one of another
// kind or a forged pointer is refused by every query entry and nothing is read through it.
TEST_F(Handles, QueryEntriesRefuseAnythingButALiveQuery) {
  const pmlib_vibemap_provider_t* provider = pmtest::provider_table_of(collection_);
  ASSERT_NE(provider, nullptr);
  pmlib_vibemap_query_t released = nullptr;
  ASSERT_EQ(provider->query_create(nullptr, collection_, &released, user_, nullptr, nullptr), 0u);
  ASSERT_EQ(provider->query_release(released), 0u);
  // No entry of bad_ is a query, so nothing is skipped here and even the live collection must be
  // refused. With the released query added there are 15 candidates.
  std::vector<Bad> bad = bad_;
  bad.push_back({"a released query", released});
  for (const Bad& candidate : bad) {
    SCOPED_TRACE(candidate.what);
    auto query = reinterpret_cast<pmlib_vibemap_query_t>(const_cast<void*>(candidate.handle));
    uint32_t count = 0;
    const char* ident = nullptr;
    EXPECT_EQ(provider->query_add_condition(query, "pmlib_list_type_genres", "170000",
                                            PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE, 1),
              kRefused);
    EXPECT_EQ(provider->query_generate(query), kRefused);
    EXPECT_EQ(provider->query_generate_and_count(query, &count), kRefused);
    EXPECT_EQ(provider->query_result_count(query, &count), kRefused);
    EXPECT_EQ(provider->query_result_get(query, 0, &ident, nullptr), kRefused);
    // The release comes last and must be refused as well: accepting collection_ or user_ as a
    // query would free an object that the fixture still has to release.
    EXPECT_EQ(provider->query_release(query), kRefused);
  }
  expect_unchanged();
}

}  // namespace
