// Generation through the public API: the argument and handle checks of the generation and
// results calls, statements that need a seed, statement messages in the error information,
// results that outlive their collections, joined collections, and more like this (its options
// and its playlists over a library of a few hundred tracks).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/host_support.h"
#include "support/module_fixture.h"
#include "support/playlist_fixture.h"
#include "support/track_library.h"

namespace {

// All four codes share the high half 0x9089 and differ in the low half alone, which is why
// is_refusal can recognise the family by masking off the low sixteen bits.
constexpr pmlib_error_t kArgument = 0x90890001u;
constexpr pmlib_error_t kIndex = 0x90890361u;
constexpr pmlib_error_t kNeedsSeed = 0x90890600u;
constexpr pmlib_error_t kStatement = 0x90890601u;

// These are the keys for the option calls, taken from the public header's macros. Being constexpr
// arrays they need the macros to be string literals, so a macro changed to another kind of
// constant stops the build here.
constexpr char kMaxTracks[] = PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS;
constexpr char kMaxPerArtist[] = PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ARTIST;
constexpr char kMaxPerAlbum[] = PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ALBUM;
constexpr char kRandom[] = PMLIB_PLAYLIST_MORELIKETHIS_OPTION_RANDOM;

// Accepts any nonzero code of the 0x9089 family. kArgument passes too: 0x90890001 masked is
// 0x90890000. A test that must tell a refused handle from a plain argument error therefore has to
// look at the error information as well.
bool is_refusal(pmlib_error_t code) { return (code & 0xffff0000u) == 0x90890000u && code != 0; }

using Generation = pmtest::PlaylistFixture;
using pmtest::PlaylistItem;

// The three tracks carry one and the same genre id, so a condition on PM_Genre takes all of them
// or none: 'Rock' gives 3 items in the tests below and 'Jazz' gives 0. Tests that count results
// rely on this; a track of another genre added here would shift their numbers.
class GenerationCalls : public Generation {
 protected:
  // Three tracks of the genre Alternative Rock.
  pmlib_playlist_collection_handle_t three_tracks(const char* name = "three") {
    pmlib_playlist_collection_handle_t collection = create(name);
    for (const char* ident : {"t1", "t2", "t3"}) {
      add(collection, ident,
          R"({"context": "pmlib_ctx_track", "values": {"_sdkmgr_val_list_genre_id": "170100"}})");
    }
    return collection;
  }
};

// Runs one table of bad calls in which each row spoils one thing, and separates two kinds of
// failure: empty or null arguments answer kArgument and leave the error information alone, while
// non-null handles of the wrong kind are refused and reported there.
TEST_F(GenerationCalls, GenerateChecksItsArgumentsBeforeAnyParse) {
  pmlib_playlist_collection_handle_t collection = three_tracks();
  pmlib_playlist_results_handle_t results = nullptr;
  // A real result set is made first so that a live handle of another type can be offered as a
  // collection. It has to stay unreleased until the table has run, or that row would test a dead
  // handle instead.
  ASSERT_EQ(pmlib_playlist_generate_playlist(nullptr, "GENPL", collection, nullptr, &results), 0u);
  pmlib_mdo_handle_t seed = track(R"("_sdkmgr_val_list_genre_id": "170100")");
  // The address of a local variable, cast to a handle: not null, and not a value that a library
  // call handed out. It gets past a null check and must be caught by the check of the handle
  // itself.
  auto* stray = reinterpret_cast<pmlib_playlist_collection_handle_t>(&results);

  struct Case {
    const char* name;
    const char* statement;
    pmlib_playlist_collection_handle_t collection;
    pmlib_mdo_handle_t seed;
    // False passes a null out pointer. The local out then cannot be written, so for that row the
    // null check after the call holds by itself and the returned code is what counts.
    bool with_out;
    bool refusal;  // a handle refused: a 0x9089xxxx code with error information
  };
  const Case cases[] = {
      {"empty statement", "", collection, nullptr, true, false},
      {"missing statement", nullptr, collection, nullptr, true, false},
      {"missing out", "GENPL", collection, nullptr, false, false},
      {"missing collection", "GENPL", nullptr, nullptr, true, false},
      {"results handle as collection", "GENPL",
       reinterpret_cast<pmlib_playlist_collection_handle_t>(results), nullptr, true, true},
      {"stray collection", "GENPL", stray, nullptr, true, true},
      {"collection as seed", "GENPL", collection, reinterpret_cast<pmlib_mdo_handle_t>(collection),
       true, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Planted before each call, so that an untouched error record can be told from one written
    // with the expected code. Without a fresh sentinel per row, a record left by an earlier row
    // could satisfy a later one.
    pmtest::set_error_info_sentinel();
    pmlib_playlist_results_handle_t out = nullptr;
    pmlib_error_t code = pmlib_playlist_generate_playlist(
        nullptr, test.statement, test.collection, test.seed, test.with_out ? &out : nullptr);
    // Out started as null, so this shows that a failing call hands out no result set that the
    // caller would have to release.
    EXPECT_EQ(out, nullptr);
    if (test.refusal) {
      EXPECT_TRUE(is_refusal(code)) << std::hex << code;
      EXPECT_EQ(pmlib_manager_error_info()->error_code, code);
    } else {
      EXPECT_EQ(code, kArgument);
      EXPECT_TRUE(pmtest::error_info_is_sentinel());
    }
  }
  // A valid seed is accepted although the statement does not use it.
  EXPECT_EQ(idents(playlist("GENPL", collection, seed)).size(), 3u);
  EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
}

// Playlist generation accepts a null user, a real one and a pointer that is no user at all, with
// the same three tracks each time. The more-like-this call is stricter: GenerationChecksItsHandles
// below expects it to refuse both a null and a wrong user handle.
TEST_F(GenerationCalls, UserHandleDoesNotChangeTheOutcome) {
  pmlib_playlist_collection_handle_t collection = three_tracks();
  int not_a_user = 0;
  const pmlib_user_handle_t users[] = {nullptr, user(),
                                       reinterpret_cast<pmlib_user_handle_t>(&not_a_user)};
  for (pmlib_user_handle_t who : users) {
    pmlib_playlist_results_handle_t results = nullptr;
    ASSERT_EQ(pmlib_playlist_generate_playlist(who, "GENPL WHERE PM_Genre == 'Rock'", collection,
                                               nullptr, &results),
              0u);
    EXPECT_EQ(read(results).size(), 3u);
    EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
  }
}

// Validation and generation treat the same statement differently when there is no seed: validating
// succeeds and reports the need through its flag, generating fails with kNeedsSeed.
TEST_F(GenerationCalls, StatementNeedingASeedIsRefusedWithoutOne) {
  pmlib_playlist_collection_handle_t collection = three_tracks();
  const char statement[] = "GENERATE PLAYLIST WHERE PM_Genre LIKE SEED";
  // Starts at 7, which is neither answer, so that the 1 expected below must have been written by
  // the call.
  pmlib_bool_t needs_seed = 7;
  EXPECT_EQ(pmlib_playlist_statement_validate(statement, collection, &needs_seed), 0u);
  EXPECT_EQ(needs_seed, 1u);
  pmlib_error_t code = 0;
  // The helper returns an empty list here and gives the error through its last argument. An empty
  // list alone would not prove a failure, since a statement that matches nothing gives one too;
  // the code is checked for that reason.
  EXPECT_TRUE(playlist(statement, collection, nullptr, &code).empty());
  EXPECT_EQ(code, kNeedsSeed);
  pmtest::expect_error_info(kNeedsSeed, kNeedsSeed, nullptr, nullptr);
  // With a seed it runs.
  pmlib_mdo_handle_t seed = track(R"("_sdkmgr_val_list_genre_id": "170101")");
  // The seed's genre id is 170101 and the tracks have 170100, yet all three are expected. LIKE
  // SEED is thus a test of nearness, not of equal ids.
  EXPECT_EQ(playlist(statement, collection, seed).size(), 3u);
}

// Validation checks the syntax and finds out whether a seed is needed, but does not look values
// up. The unknown genre accepted here is the same one that
// GenerationFailuresCarryTheStatementMessage expects generation to reject.
TEST_F(GenerationCalls, ValidateParsesOnly) {
  pmlib_playlist_collection_handle_t collection = three_tracks();
  struct Case {
    const char* statement;
    pmlib_error_t code;
    int needs_seed;  // -1: not written
    const char* message;
  };
  const Case cases[] = {
      {"GENERATE PLAYLIST WHERE PM_Genre == 'Rock'", 0, 0, nullptr},
      {"GENPL ORDER PM_Tempo LIKE SEED", 0, 1, nullptr},
      // Values are not looked up without preparing.
      {"GENERATE PLAYLIST WHERE PM_Genre == 'no such genre'", 0, 0, nullptr},
      {"GENERATE LIST", kStatement, -1, "unexpected symbol 'LIST'"},
      {"GENERATE", kStatement, -1, "unexpected end of statement"},
      {"GENERATE PLAYLIST LIMIT ten RESULTS", kStatement, -1, "expected number at 'ten RESULTS'"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.statement);
    pmlib_bool_t needs_seed = 7;
    EXPECT_EQ(pmlib_playlist_statement_validate(test.statement, collection, &needs_seed),
              test.code);
    // For a row with needs_seed -1 the flag must still hold the 7 it started with, so a failed
    // parse leaves the caller's variable alone. Rows with 0 or 1 expect that very number.
    EXPECT_EQ(needs_seed, test.needs_seed < 0 ? 7u : static_cast<unsigned>(test.needs_seed));
    // Checked for the successful rows as well, with code 0, before the second call with a null
    // flag can replace the record.
    pmtest::expect_error_info(test.code, test.code, "pmlib_playlist_statement_validate",
                              test.message);
    // The flag is optional.
    EXPECT_EQ(pmlib_playlist_statement_validate(test.statement, collection, nullptr), test.code);
  }
  // One sentinel covers both calls below: an empty statement and a null collection are turned away
  // before the error information is touched, unlike the syntax errors above, which do write it.
  pmtest::set_error_info_sentinel();
  EXPECT_EQ(pmlib_playlist_statement_validate("", collection, nullptr), kArgument);
  EXPECT_EQ(pmlib_playlist_statement_validate("GENPL", nullptr, nullptr), kArgument);
  EXPECT_TRUE(pmtest::error_info_is_sentinel());
}

// Two boundaries are fixed here. A statement of blanks is not an empty argument: it reaches the
// parser and gives kStatement, where "" gives kArgument. And an unknown value gets its own code,
// 0x9089000b, because generation prepares the statement after parsing it.
TEST_F(GenerationCalls, GenerationFailuresCarryTheStatementMessage) {
  pmlib_playlist_collection_handle_t collection = three_tracks();
  struct Case {
    const char* statement;
    pmlib_error_t code;
    const char* message;
  };
  const Case cases[] = {
      {"GENERATE LIST", kStatement, "unexpected symbol 'LIST'"},
      {"  \t ", kStatement, "unexpected end of statement"},
      {"GENERATE PLAYLIST WHERE PM_Genre == 'no such genre'", 0x9089000bu,
       "unsupported value 'no such genre' for attribute 'PM_Genre'"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.statement);
    pmlib_error_t code = 0;
    EXPECT_TRUE(playlist(test.statement, collection, nullptr, &code).empty());
    EXPECT_EQ(code, test.code);
    pmtest::expect_error_info(test.code, test.code, nullptr, test.message);
  }
}

// Takes the count, enum and release calls through null arguments, a handle of another type,
// indexes at the edge and a handle already released. A result set with no entries is used for the
// first part, to show that it is a valid handle like any other.
TEST_F(GenerationCalls, ResultsCallsCheckTheirArguments) {
  pmlib_playlist_collection_handle_t collection = three_tracks();
  pmlib_playlist_results_handle_t empty = nullptr;
  ASSERT_EQ(pmlib_playlist_generate_playlist(nullptr, "GENPL WHERE PM_Genre == 'Jazz'", collection,
                                             nullptr, &empty),
            0u);
  auto* collection_as_results = reinterpret_cast<pmlib_playlist_results_handle_t>(collection);
  // Starts at 9 so that the 0 read below has to come from the call.
  uint32_t count = 9;
  const char* ident = nullptr;

  EXPECT_EQ(pmlib_playlist_results_count(empty, &count), 0u);
  EXPECT_EQ(count, 0u);
  // With no entries, even index 0 is past the end. This is the index code and not kArgument, so a
  // caller can use it to end a loop.
  EXPECT_EQ(pmlib_playlist_results_enum(empty, 0, &ident, nullptr), kIndex);

  // One sentinel spans the five calls that follow. Releasing null is among them: it succeeds and
  // does nothing, so clean-up code may release a handle that was never filled in.
  pmtest::set_error_info_sentinel();
  EXPECT_EQ(pmlib_playlist_results_count(empty, nullptr), kArgument);
  EXPECT_EQ(pmlib_playlist_results_count(nullptr, &count), kArgument);
  EXPECT_EQ(pmlib_playlist_results_enum(empty, 0, nullptr, nullptr), kArgument);
  EXPECT_EQ(pmlib_playlist_results_enum(nullptr, 0, &ident, nullptr), kArgument);
  EXPECT_EQ(pmlib_playlist_results_release(nullptr), 0u);
  EXPECT_TRUE(pmtest::error_info_is_sentinel());

  // The three calls all run, left to right, before the first code is checked. The release comes
  // last on purpose: if it were accepted, it would act on the collection, which the generation
  // after the loop still needs.
  for (pmlib_error_t code : {pmlib_playlist_results_count(collection_as_results, &count),
                             pmlib_playlist_results_enum(collection_as_results, 0, &ident, nullptr),
                             pmlib_playlist_results_release(collection_as_results)}) {
    EXPECT_TRUE(is_refusal(code)) << std::hex << code;
  }
  // The collection survived being offered as a results handle.
  EXPECT_EQ(playlist("GENPL", collection).size(), 3u);

  pmlib_playlist_results_handle_t full = nullptr;
  ASSERT_EQ(pmlib_playlist_generate_playlist(nullptr, "GENPL", collection, nullptr, &full), 0u);
  // Three tracks give the indexes 0 to 2. Index 2 is the last one accepted and 3 the first
  // refused, which pins the bound on both sides.
  EXPECT_EQ(pmlib_playlist_results_enum(full, 2, &ident, nullptr), 0u);
  EXPECT_EQ(pmlib_playlist_results_enum(full, 3, &ident, nullptr), kIndex);
  EXPECT_EQ(pmlib_playlist_results_release(full), 0u);
  EXPECT_EQ(pmlib_playlist_results_release(empty), 0u);
  // A released handle is refused.
  EXPECT_TRUE(is_refusal(pmlib_playlist_results_count(empty, &count)));
}

TEST_F(GenerationCalls, EmptyCollectionGivesAnEmptyPlaylist) {
  EXPECT_TRUE(playlist("GENPL", create("nothing")).empty());
}

// The ident t2 is put in both collections to show that a join does not merge equal idents: the
// item of each collection is listed on its own.
TEST_F(GenerationCalls, JoinedIdentIsListedOncePerCollection) {
  pmlib_playlist_collection_handle_t own = three_tracks("own");
  pmlib_playlist_collection_handle_t other = create("other");
  add(other, "t2", R"({"context": "pmlib_ctx_track"})");
  add(other, "t9", R"({"context": "pmlib_ctx_track"})");
  ASSERT_EQ(pmlib_playlist_collection_join(own, other), 0u);
  std::vector<PlaylistItem> items = playlist("GENPL", own);
  // A multiset of "collection/ident" keeps repeats, so an item listed twice would make the
  // comparison fail, where a plain set would hide it. It also leaves the order of the list out of
  // the test. Five entries are expected, 3 of own and 2 of other.
  std::multiset<std::string> listed;
  for (const PlaylistItem& item : items) listed.insert(item.collection + "/" + item.ident);
  EXPECT_EQ(listed,
            (std::multiset<std::string>{"own/t1", "own/t2", "own/t3", "other/t2", "other/t9"}));
  // The member's items hold no genre, so a condition on it leaves them out.
  EXPECT_EQ(playlist("GENPL WHERE PM_Genre == 'Rock'", own).size(), 3u);
}

TEST_F(GenerationCalls, ResultsOutliveTheirReleasedCollections) {
  pmlib_playlist_collection_handle_t own = three_tracks("own");
  pmlib_playlist_collection_handle_t other = create("other");
  add(other, "o1", R"({"context": "pmlib_ctx_track"})");
  ASSERT_EQ(pmlib_playlist_collection_join(own, other), 0u);
  pmlib_playlist_results_handle_t results = nullptr;
  ASSERT_EQ(pmlib_playlist_generate_playlist(nullptr, "GENPL", own, nullptr, &results), 0u);
  // Released before any entry is read. The idents and collection names read next, those of the
  // joined collection included, can then be there only because the result set keeps what it refers
  // to alive.
  release(own);
  std::vector<PlaylistItem> items = read(results);
  std::multiset<std::string> listed;
  for (const PlaylistItem& item : items) listed.insert(item.collection + "/" + item.ident);
  EXPECT_EQ(listed, (std::multiset<std::string>{"own/t1", "own/t2", "own/t3", "other/o1"}));
  // The last reference goes with the results; the fixture's shutdown then finds nothing live.
  EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
}

// An ident handed out by the results stays readable while the result set lives, also after the
// collection grew (its ident storage moves then; the sanitizer builds catch a stale text).
TEST_F(GenerationCalls, IdentsHandedOutSurviveLaterAddsToTheCollection) {
  pmlib_playlist_collection_handle_t collection = three_tracks();
  pmlib_playlist_results_handle_t results = nullptr;
  ASSERT_EQ(pmlib_playlist_generate_playlist(nullptr, "GENPL", collection, nullptr, &results), 0u);
  // Keeps the raw pointers and not copies of the text. Copying into strings at this point would
  // read the idents before the collection grows and the test would prove nothing.
  std::vector<const char*> handed_out(3, nullptr);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(pmlib_playlist_results_enum(results, i, &handed_out[i], nullptr), 0u);
  }
  for (int i = 0; i < 2000; ++i) {
    add(collection, "grown-" + std::to_string(i), R"({"context": "pmlib_ctx_track"})");
  }
  // The old pointers are read here, after 2000 adds, when the strings are built from them.
  std::multiset<std::string> seen(handed_out.begin(), handed_out.end());
  EXPECT_EQ(seen, (std::multiset<std::string>{"t1", "t2", "t3"}));
  // Asking again hands out the same text.
  const char* again = nullptr;
  ASSERT_EQ(pmlib_playlist_results_enum(results, 0, &again, nullptr), 0u);
  // Compares addresses, not characters: asking twice for entry 0 must give the very same text and
  // not a second copy.
  EXPECT_EQ(again, handed_out[0]);
  EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
}

// Idents are copied for runs of entries at once: whatever order the entries are read in (the
// middle first, then down to the top, over two joined collections), each gives its own ident,
// the same text each time it is asked; an item removed before its entry is read fails only
// that entry, also where a neighbour's run passed over it.
TEST_F(GenerationCalls, EntriesReadInAnyOrderGiveTheirOwnIdents) {
  pmlib_playlist_collection_handle_t own = create("own");
  pmlib_playlist_collection_handle_t other = create("other");
  for (int i = 0; i < 70; ++i)
    add(own, "t" + std::to_string(i), R"({"context": "pmlib_ctx_track"})");
  for (int i = 0; i < 12; ++i)
    add(other, "o" + std::to_string(i), R"({"context": "pmlib_ctx_track"})");
  ASSERT_EQ(pmlib_playlist_collection_join(own, other), 0u);
  // The reference list, read from a result set of its own while every item still exists. Later
  // reads are compared with it index by index, which works because the same statement over the
  // same items gives the same order.
  const std::vector<PlaylistItem> expected = playlist("GENPL", own);
  std::multiset<std::string> listed;
  for (const PlaylistItem& item : expected) listed.insert(item.collection + "/" + item.ident);
  std::multiset<std::string> added;
  for (int i = 0; i < 70; ++i) added.insert("own/t" + std::to_string(i));
  for (int i = 0; i < 12; ++i) added.insert("other/o" + std::to_string(i));
  // Stops the test unless all 70 + 12 = 82 entries are present, since the loops below index the
  // reference list up to 81.
  ASSERT_EQ(listed, added);
  // The fill lists items by ident id: the same statement gives the same order again.
  const uint32_t removed = 37;
  // The removal below is made on own, so the entry chosen has to belong to it. Index 37 also lies
  // inside the stretch read upwards from 20, so its neighbours on the near side, such as 36, are
  // asked for before it.
  ASSERT_EQ(expected[removed].collection, "own");

  pmlib_playlist_results_handle_t results = nullptr;
  ASSERT_EQ(pmlib_playlist_generate_playlist(nullptr, "GENPL", own, nullptr, &results), 0u);
  // Comes after the generation and before the first read. The result set thus still counts 82
  // entries, one of which points at an item that no longer exists.
  ASSERT_EQ(pmlib_playlist_collection_ident_remove(own, expected[removed].ident.c_str()), 0u);
  std::vector<uint32_t> order;
  for (uint32_t i = 20; i < 82; ++i) order.push_back(i);
  // Counts down without an unsigned index going wrong: the test compares before the decrement, so
  // the body sees 19 first and 0 last. With the 62 indexes from 20 to 81 above, every entry is
  // visited once per round.
  for (uint32_t i = 20; i-- > 0;) order.push_back(i);
  std::vector<const char*> first(82, nullptr);
  // The first round records the pointer each entry hands out; the second must get the same
  // pointers back. The removed entry has to fail in both rounds, so an earlier failure does not
  // turn into a success when asked again.
  for (int round = 0; round < 2; ++round) {
    for (uint32_t i : order) {
      const char* ident = nullptr;
      const char* name = nullptr;
      const pmlib_error_t code = pmlib_playlist_results_enum(results, i, &ident, &name);
      if (i == removed) {
        EXPECT_NE(code, 0u);
        continue;
      }
      ASSERT_EQ(code, 0u) << i;
      EXPECT_EQ((PlaylistItem{ident, name}), expected[i]) << i;
      if (round == 0) first[i] = ident;
      EXPECT_EQ(ident, first[i]) << i;
    }
  }
  EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
}

// Raises the number of allocations allowed by one per attempt until the call succeeds, so that
// each allocation of the call is in turn the first to be refused. Collection, seed and user are
// made beforehand, to keep their own allocations out of the count.
TEST_F(GenerationCalls, MemoryRunningOutAtAnyStepLeavesNothingBehind) {
  pmlib_playlist_collection_handle_t collection = three_tracks();
  pmlib_mdo_handle_t seed = track(
      R"("_sdkmgr_val_list_genre_id": "170101", "_sdkmgr_val_list_mood_id": "101",
         "_sdkmgr_val_list_mood_data": "101:60,102:40", "pmlib_val_year": "1994")");
  pmlib_user_handle_t who = user();
  struct Case {
    const char* name;
    bool more_like_this;
  };
  const Case cases[] = {{"generate", false}, {"more like this", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    bool done = false;
    // The bound of 400 ends the loop if the call never succeeds; done then stays false and the
    // check after the loop reports it. A call that comes to need 400 or more allocations needs a
    // higher bound here.
    for (int64_t budget = 0; !done && budget < 400; ++budget) {
      pmlib_playlist_results_handle_t results = nullptr;
      memory().fail_after(budget);
      pmlib_error_t code =
          test.more_like_this
              ? pmlib_playlist_generate_morelikethis(who, collection, seed, &results)
              : pmlib_playlist_generate_playlist(
                    nullptr,
                    "GENPL WHERE PM_Genre LIKE SEED ORDER PM_Era LIKE SEED LIMIT 2 RESULTS",
                    collection, seed, &results);
      // Lifted straight after the call. Reading the results and the checks themselves allocate,
      // and would otherwise fail in place of the code under test.
      memory().fail_after(-1);
      if (code == 0) {
        // LIMIT 2 RESULTS cuts the three matching tracks to 2. The more-like-this call runs with
        // the default options, among them one track per album, and is expected to give 1.
        EXPECT_EQ(read(results).size(), test.more_like_this ? 1u : 2u) << budget;
        EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
        done = true;
      } else {
        EXPECT_EQ(results, nullptr) << budget;
        // Takes any code with the top bit set, not one particular memory code: what matters is
        // that the call reports an error and hands nothing out.
        EXPECT_NE(code & 0x80000000u, 0u) << budget << ": " << std::hex << code;
      }
    }
    EXPECT_TRUE(done);
  }
}

// ---- More like this ----------------------------------------------------------------------

class MoreLikeThis : public Generation {
 protected:
  std::string option(pmlib_playlist_collection_handle_t collection, const char* key) {
    const char* value = nullptr;
    EXPECT_EQ(pmlib_playlist_morelikethis_option_get(collection, key, &value), 0u) << key;
    // A null value becomes a visible text, because building a std::string from a null pointer is
    // undefined.
    return value != nullptr ? value : "<null>";
  }

  // The library as a collection; tracks_ keeps the tracks by ident.
  pmlib_playlist_collection_handle_t library(uint32_t artists, uint32_t seed) {
    pmlib_playlist_collection_handle_t collection = create("library");
    for (const pmtest::LibraryTrack& t : pmtest::make_track_library(artists, seed)) {
      // Playlists come back as idents alone, so the tests look up artist, album, genre and mood
      // here. They do it with at(), which throws for an ident that was never added, so a foreign
      // ident cannot pass unnoticed.
      tracks_[t.ident] = t;
      add(collection, t.ident, pmtest::track_json(t));
    }
    return collection;
  }

  std::vector<std::string> more_like(pmlib_playlist_collection_handle_t collection,
                                     pmlib_mdo_handle_t seed) {
    pmlib_playlist_results_handle_t results = nullptr;
    pmlib_error_t code = pmlib_playlist_generate_morelikethis(user(), collection, seed, &results);
    EXPECT_EQ(code, 0u) << std::hex << code << " "
                        << (pmlib_manager_error_info()->error_description != nullptr
                                ? pmlib_manager_error_info()->error_description
                                : "");
    // Returns an empty list after the failure has been recorded, since there is no result set to
    // read or release. Callers that need entries check for an empty list or a minimum size
    // themselves.
    if (code != 0) return {};
    // Copied into strings before the release, because the texts handed out are good only as long
    // as the result set.
    std::vector<std::string> out = idents(read(results));
    EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
    return out;
  }

  std::map<std::string, pmtest::LibraryTrack> tracks_;
};

// The table in OptionSetFollowsItsRules starts from these values: its refused settings expect to
// read back "25" and "2" from a collection that was never changed.
TEST_F(MoreLikeThis, NewCollectionHoldsTheDefaults) {
  pmlib_playlist_collection_handle_t collection = create("defaults");
  EXPECT_EQ(option(collection, kMaxTracks), "25");
  EXPECT_EQ(option(collection, kMaxPerArtist), "2");
  EXPECT_EQ(option(collection, kMaxPerAlbum), "1");
  EXPECT_EQ(option(collection, kRandom), "0");
}

// All rows work on one collection, in order, so what a row expects to read may come from an
// earlier one: random reads "1" after a refused "0" because the first row stored it. Moving,
// adding or removing a row can change the expectations of those after it.
TEST_F(MoreLikeThis, OptionSetFollowsItsRules) {
  struct Case {
    const char* key;
    const char* value;
    pmlib_error_t code;
    const char* message;  // of the error information; nullptr: the call sets none
    // Separate from key because some rows use a key that cannot be read back. They name a real
    // option instead, to show that the refused call changed nothing there.
    const char* read_key;
    const char* stored;  // what the option reads afterwards
  };
  const Case cases[] = {
      {kRandom, "1", 0, nullptr, kRandom, "1"},
      {kRandom, "0", kArgument, "option_value has to be numeric and not evaluate to 0", kRandom,
       "1"},
      {kRandom, "zero", kArgument, "option_value has to be numeric and not evaluate to 0", kRandom,
       "1"},
      // A negative number would cap nothing; a huge one is a cap like any other.
      {kMaxTracks, "-5", kArgument, "option_value has to be numeric and not evaluate below 0",
       kMaxTracks, "25"},
      {kMaxPerArtist, " -1 per artist", kArgument,
       "option_value has to be numeric and not evaluate below 0", kMaxPerArtist, "2"},
      {kMaxPerAlbum, "4294967295", 0, nullptr, kMaxPerAlbum, "4294967295"},
      {kMaxPerAlbum, "1", 0, nullptr, kMaxPerAlbum, "1"},
      // The same number written otherwise keeps the text stored.
      {kMaxTracks, "025", 0, nullptr, kMaxTracks, "25"},
      {kMaxTracks, " 25", 0, nullptr, kMaxTracks, "25"},
      {kMaxTracks, "10 tracks", 0, nullptr, kMaxTracks, "10 tracks"},
      {kMaxTracks, "10", 0, nullptr, kMaxTracks, "10 tracks"},
      // Keys ignore ASCII case.
      {"PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ALBUM", "3", 0, nullptr, kMaxPerAlbum, "3"},
      {"pmlib_playlist_morelikethis_option_colour", "3", kArgument,
       "option_key is an invalid option", kMaxPerAlbum, "3"},
      {"", "3", kArgument, "option_key is empty or null", kMaxPerAlbum, "3"},
      {nullptr, "3", kArgument, "option_key is empty or null", kMaxPerAlbum, "3"},
      {kMaxPerArtist, "", kArgument, "option_value is empty or null", kMaxPerArtist, "2"},
      {kMaxPerArtist, "\xff", kArgument, "option_value is empty or null", kMaxPerArtist, "2"},
      {kMaxPerArtist, "4\xff", kArgument, "option_value is an invalid utf8 string", kMaxPerArtist,
       "2"},
      // The key is looked at after the value.
      {"no such option", "0", kArgument, "option_value has to be numeric and not evaluate to 0",
       kMaxPerArtist, "2"},
  };
  pmlib_playlist_collection_handle_t collection = create("options");
  for (const Case& test : cases) {
    // Guards the key alone, since a row may have a null key. A row with a null value would need
    // the same guard here.
    SCOPED_TRACE(std::string(test.key != nullptr ? test.key : "(null)") + " = " + test.value);
    // Set anew for each row, as a successful set must leave the error information untouched. That
    // differs from statement validation, whose record is checked after a success too.
    pmtest::set_error_info_sentinel();
    EXPECT_EQ(pmlib_playlist_morelikethis_option_set(collection, test.key, test.value), test.code);
    if (test.message != nullptr) {
      pmtest::expect_error_info(test.code, test.code, "pmlib_playlist_morelikethis_option_set",
                                test.message);
    } else {
      EXPECT_TRUE(pmtest::error_info_is_sentinel());
    }
    // Read after refused calls as well. The text is compared, not the number, which is how the
    // rows for "025" and " 25" can tell that the stored "25" was kept.
    EXPECT_EQ(option(collection, test.read_key), test.stored);
  }
}

TEST_F(MoreLikeThis, OptionGetChecksKeyAndOut) {
  pmlib_playlist_collection_handle_t collection = create("options");
  const char* value = nullptr;
  struct Case {
    const char* key;
    const char** out;
    const char* message;
  };
  const Case cases[] = {
      {"", &value, "option_key is empty or null"},
      {kRandom, nullptr, "p_option_value is null"},
      {"random", &value, "option_key is an invalid option"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    EXPECT_EQ(pmlib_playlist_morelikethis_option_get(collection, test.key, test.out), kArgument);
    pmtest::expect_error_info(kArgument, kArgument, "pmlib_playlist_morelikethis_option_get",
                              test.message);
  }
  // The two rows with a bad key passed &value, so a null here shows that a failed get writes
  // nothing through the out pointer.
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(pmlib_playlist_morelikethis_option_get(nullptr, kRandom, &value), kArgument);
  EXPECT_EQ(option(collection, "PMLIB_PLAYLIST_MORELIKETHIS_OPTION_RANDOM"), "0");
}

// Null handles come first and give kArgument; then a collection is offered as user and as seed,
// which must be refused. One results variable serves all the calls, so the null check at the end
// covers every one that was given it.
TEST_F(MoreLikeThis, GenerationChecksItsHandles) {
  pmlib_playlist_collection_handle_t collection = create("checks");
  add(collection, "t1", R"({"context": "pmlib_ctx_track"})");
  pmlib_mdo_handle_t seed = track(R"("_sdkmgr_val_list_genre_id": "170100")");
  pmlib_user_handle_t who = user();
  pmlib_playlist_results_handle_t results = nullptr;
  EXPECT_EQ(pmlib_playlist_generate_morelikethis(who, collection, nullptr, &results), kArgument);
  EXPECT_EQ(pmlib_playlist_generate_morelikethis(nullptr, collection, seed, &results), kArgument);
  EXPECT_EQ(pmlib_playlist_generate_morelikethis(who, nullptr, seed, &results), kArgument);
  EXPECT_EQ(pmlib_playlist_generate_morelikethis(who, collection, seed, nullptr), kArgument);
  EXPECT_TRUE(is_refusal(pmlib_playlist_generate_morelikethis(
      reinterpret_cast<pmlib_user_handle_t>(collection), collection, seed, &results)));
  EXPECT_TRUE(is_refusal(pmlib_playlist_generate_morelikethis(
      who, collection, reinterpret_cast<pmlib_mdo_handle_t>(collection), &results)));
  EXPECT_EQ(results, nullptr);
}

TEST_F(MoreLikeThis, OptionTextThatDoesNotFitTheStatementFailsTheParse) {
  pmlib_playlist_collection_handle_t collection = create("bad option");
  add(collection, "t1", R"({"context": "pmlib_ctx_track"})");
  // The set accepts "12abc" because a number at the front is enough for it. The text is stored as
  // it stands, and the trouble shows only when generation puts it into its statement and the
  // parser meets the letters.
  ASSERT_EQ(pmlib_playlist_morelikethis_option_set(collection, kMaxTracks, "12abc"), 0u);
  pmlib_playlist_results_handle_t results = nullptr;
  pmlib_mdo_handle_t seed = track(R"("_sdkmgr_val_list_genre_id": "170100")");
  EXPECT_EQ(pmlib_playlist_generate_morelikethis(user(), collection, seed, &results), kStatement);
  EXPECT_EQ(results, nullptr);
  EXPECT_NE(pmlib_manager_error_info()->error_description, nullptr);
}

// Takes two settings of the caps and four seeds over one library, and checks each playlist by
// looking its idents up in tracks_ rather than against a fixed list, so the ranking may be tuned
// without rewriting this test.
TEST_F(MoreLikeThis, PlaylistRespectsEveryCapAndStaysNearTheSeed) {
  pmlib_playlist_collection_handle_t collection = library(50, 7);
  ASSERT_GE(tracks_.size(), 300u);
  struct Options {
    const char* max_tracks;
    const char* per_artist;
    const char* per_album;
    // The caps are held twice, as the text the option call takes and as the number the checks use.
    // Both must be changed together.
    size_t tracks;
    int artist_cap;
    int album_cap;
  };
  const Options settings[] = {{"25", "2", "1", 25, 2, 1}, {"12", "3", "2", 12, 3, 2}};
  // Seeds from different genre and mood families.
  const char* const seeds[] = {"track-1", "track-60", "track-130", "track-250"};
  for (const Options& o : settings) {
    ASSERT_EQ(pmlib_playlist_morelikethis_option_set(collection, kMaxTracks, o.max_tracks), 0u);
    ASSERT_EQ(pmlib_playlist_morelikethis_option_set(collection, kMaxPerArtist, o.per_artist), 0u);
    ASSERT_EQ(pmlib_playlist_morelikethis_option_set(collection, kMaxPerAlbum, o.per_album), 0u);
    for (const char* seed_ident : seeds) {
      SCOPED_TRACE(std::string(seed_ident) + " max " + o.max_tracks);
      const pmtest::LibraryTrack& seed_track = tracks_.at(seed_ident);
      std::vector<std::string> list = more_like(collection, mdo(pmtest::track_json(seed_track)));
      // The caps can leave fewer related tracks than the most asked for, but not many fewer in
      // a library this size.
      EXPECT_LE(list.size(), o.tracks);
      // At least four fifths of the most asked for, in whole numbers: for 25 tracks 20 are enough
      // (100 against 100), for 12 it takes 10 (50 against 48, where 9 gives 45).
      EXPECT_GE(list.size() * 5, o.tracks * 4);
      std::map<std::string, int> per_artist;
      std::map<std::string, int> per_album;
      int same_genre_family = 0;
      for (const std::string& ident : list) {
        const pmtest::LibraryTrack& t = tracks_.at(ident);
        // The count is raised before it is compared, so it includes the current track, and a new
        // artist starts from 0 in the map. With a cap of 2 the third track of an artist is the
        // first to fail.
        EXPECT_LE(++per_artist[t.artist], o.artist_cap) << ident;
        EXPECT_LE(++per_album[t.album], o.album_cap) << ident;
        bool genre_related = pmtest::genre_top(t.genre) == pmtest::genre_top(seed_track.genre);
        bool mood_related = pmtest::mood_top(t.mood) == pmtest::mood_top(seed_track.mood);
        // Being near in either genre or mood is enough. The check after the loop then asks for
        // more than half to share the genre: 11 of 20, for example, as 10 would only equal the
        // list size when doubled.
        EXPECT_TRUE(genre_related || mood_related) << ident << " is unrelated to the seed";
        same_genre_family += genre_related ? 1 : 0;
      }
      EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size());
      // Ranking favours the seed's genre family over tracks related by mood only.
      EXPECT_GT(same_genre_family * 2, static_cast<int>(list.size()));
    }
  }
}

// A dozen tracks that show what the ranking is for: nearness in tempo and mood counts for more
// than the same year alone, the seed's own sub-genre ranks above a sibling, and the album cap
// keeps the album's best track.
TEST_F(MoreLikeThis, RanksByWhatAListenerHears) {
  constexpr uint32_t kGrunge = 170104, kBritpop = 170101, kJazz = 100000, kTechno = 70000;
  const pmtest::LibraryTrack seed = {"seed", "Seed Band",      "Seed Album", kGrunge,
                                     401,    "400:60,1300:40", 1991,         120};
  // Twelve tracks stay well below the default maximum of 25, so a track that is left out was
  // dropped by a condition or by a cap per artist or album, not for want of room. The seed itself
  // is one of them and is expected at the front.
  const pmtest::LibraryTrack tracks[] = {
      seed,
      // Close in tempo and mood, eight years apart.
      {"near", "Near Band", "Near Album", kGrunge, 401, "400:58,1300:42", 1983, 122},
      // The seed's year and moods, but mixed otherwise and 20 beats a minute faster.
      {"same-year", "Year Band", "Year Album", kGrunge, 401, "400:30,1300:70", 1991, 140},
      // The same values under the seed's sub-genre and under a sibling.
      {"own-genre", "Own Band", "Own Album", kGrunge, 401, "400:50,1300:50", 1993, 126},
      {"sibling", "Sibling Band", "Sibling Album", kBritpop, 401, "400:50,1300:50", 1993, 126},
      // One album, its best track and a worse one: the cap of one per album keeps the best.
      {"album-best", "Cap Band", "Cap Album", kGrunge, 401, "400:62,1300:38", 1990, 119},
      {"album-worse", "Cap Band", "Cap Album", kGrunge, 301, "300:70,1400:30", 1975, 80},
      // Other tracks of the branch and two unrelated to the seed in genre and mood.
      {"filler-1", "Filler One", "Filler A", kGrunge, 1101, "1100:100", 1999, 100},
      {"filler-2", "Filler Two", "Filler B", kBritpop, 1101, "1100:100", 2001, 140},
      {"filler-3", "Filler Three", "Filler C", kGrunge, 2301, "2300:100", 1980, 90},
      {"unrelated-1", "Jazz Band", "Jazz Album", kJazz, 2401, "2400:100", 1960, 120},
      {"unrelated-2", "Techno Band", "Techno Album", kTechno, 1501, "1500:100", 2010, 128},
  };
  pmlib_playlist_collection_handle_t collection = create("dozen");
  for (const pmtest::LibraryTrack& t : tracks) add(collection, t.ident, pmtest::track_json(t));
  const std::vector<std::string> list = more_like(collection, mdo(pmtest::track_json(seed)));
  // Gives the list size for an ident that is not listed. Below, rank equal to list.size()
  // therefore means left out, and a smaller rank means listed. A comparison of two ranks also
  // demands that the first track is listed, but not the second.
  auto rank = [&list](const char* ident) {
    return static_cast<size_t>(std::find(list.begin(), list.end(), ident) - list.begin());
  };
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), "seed");
  EXPECT_LT(rank("near"), rank("same-year"));
  EXPECT_LT(rank("own-genre"), rank("sibling"));
  // Needed besides the comparison above, which would also hold if the sibling were left out
  // altogether.
  EXPECT_LT(rank("sibling"), list.size());
  EXPECT_LT(rank("album-best"), list.size());
  // It shares the seed's genre, and two tracks of one artist are within the default artist cap of
  // 2, so it is the album cap of 1 that keeps it out.
  EXPECT_EQ(rank("album-worse"), list.size());
  EXPECT_EQ(rank("unrelated-1"), list.size());
  EXPECT_EQ(rank("unrelated-2"), list.size());
}

// A seed profile that weighs nothing drops the mood condition, as a seed without a mood does: the
// playlist comes from the genre alone. A seed tempo the tempo list lacks still counts.
TEST_F(MoreLikeThis, SeedsWhoseMoodProfileWeighsNothingStillGiveAPlaylist) {
  pmlib_playlist_collection_handle_t collection = library(20, 5);
  // A copy, as its profile and tempo are changed below while tracks_ must keep the track as it was
  // added.
  pmtest::LibraryTrack seed_track = tracks_.at("track-1");
  // Names two moods, each with weight 0: a mood of 401 gives "401:0,402:0". The profile is present
  // and well formed, but its weights add up to nothing.
  seed_track.mood_profile =
      std::to_string(seed_track.mood) + ":0," + std::to_string(seed_track.mood + 1) + ":0";
  // Both tempos are put into the list before the first round, so assigning to seed_track.tempo
  // inside the loop does not alter the values still to come.
  for (uint32_t tempo : {seed_track.tempo, 400u}) {
    SCOPED_TRACE(tempo);
    seed_track.tempo = tempo;
    std::vector<std::string> list = more_like(collection, mdo(pmtest::track_json(seed_track)));
    EXPECT_FALSE(list.empty());
    for (const std::string& ident : list) {
      // Genre has to match for every track here. A match by mood is not accepted in its place, as
      // it is in the test of the caps, because this seed's moods weigh nothing.
      EXPECT_EQ(pmtest::genre_top(tracks_.at(ident).genre), pmtest::genre_top(seed_track.genre))
          << ident;
    }
  }
}

TEST_F(MoreLikeThis, RandomZeroRepeatsAndRandomOtherwiseMixes) {
  pmlib_playlist_collection_handle_t collection = library(50, 11);
  pmlib_mdo_handle_t seed = mdo(pmtest::track_json(tracks_.at("track-5")));
  std::vector<std::string> first = more_like(collection, seed);
  // Asks for a list long enough that two equal ones mean something; a very short list could repeat
  // by chance even if the order were random.
  ASSERT_GE(first.size(), 20u);
  EXPECT_EQ(more_like(collection, seed), first);
  // Draws from the shared generator in between change nothing with random 0.
  EXPECT_EQ(playlist("GENPL ORDER RAND(10)", collection).size(), tracks_.size());
  EXPECT_EQ(more_like(collection, seed), first);

  ASSERT_EQ(pmlib_playlist_morelikethis_option_set(collection, kRandom, "3"), 0u);
  std::set<std::vector<std::string>> seen;
  // Whole lists go into the set, order included, so runs that agree completely fall together into
  // one element and a changed order alone is enough to make a second.
  for (int run = 0; run < 4; ++run) seen.insert(more_like(collection, seed));
  // Four runs that all came out the same would mean no random term at all.
  EXPECT_GT(seen.size(), 1u);
  // The random term may change which tracks are chosen, but the default maximum of 25 still holds.
  for (const std::vector<std::string>& list : seen) EXPECT_LE(list.size(), 25u);
}

// Every generation, option and results call answers "not initialised" before initialise.
using WithoutModule = pmtest::HostManagerTest;

TEST_F(WithoutModule, GenerationCallsNeedTheModule) {
  pmlib_playlist_results_handle_t results = nullptr;
  const char* text = nullptr;
  uint32_t count = 0;
  // Lends its address to the handles below, so that they are not null and yet belong to no object.
  // The calls must answer without looking at what they point to.
  int stand_in = 0;
  auto* collection = reinterpret_cast<pmlib_playlist_collection_handle_t>(&stand_in);
  auto* handle = reinterpret_cast<pmlib_playlist_results_handle_t>(&stand_in);
  // Some of these calls also pass a null user, seed or flag. All are expected to give the same
  // code, which shows that the check for the module comes before the checks of arguments and
  // handles.
  const pmlib_error_t codes[] = {
      pmlib_playlist_generate_playlist(nullptr, "GENPL", collection, nullptr, &results),
      pmlib_playlist_statement_validate("GENPL", collection, nullptr),
      pmlib_playlist_morelikethis_option_set(collection, kRandom, "1"),
      pmlib_playlist_morelikethis_option_get(collection, kRandom, &text),
      pmlib_playlist_generate_morelikethis(nullptr, collection, nullptr, &results),
      pmlib_playlist_results_count(handle, &count),
      pmlib_playlist_results_enum(handle, 0, &text, nullptr),
      pmlib_playlist_results_release(handle),
  };
  for (pmlib_error_t code : codes) EXPECT_EQ(code, 0x90890007u);
}

}  // namespace
