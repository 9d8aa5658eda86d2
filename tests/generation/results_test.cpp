// Result sets: the references they hold on collections, copying entries between sets, removing
// duplicate items, ordering by score, and failing cleanly when memory runs out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/playlist_api_call.h"
#include "frame/playlist_module_state.h"
#include "generation_fixture.h"
#include "pdl/playlist_pdl_results.h"

namespace gentest {
namespace {

using Results = GenerationTest;

bool alive(pmlib_playlist_collection_handle_t handle) {
  return pmlib::frame::services().handles->validate(handle, pmlib::collections::kCollectionMagic) ==
         0;
}

// (collection, ident id, score) of every entry, in order.
struct Row {
  c::Collection* collection;
  uint32_t ident_id;
  int32_t score;
  bool operator==(const Row& other) const {
    return collection == other.collection && ident_id == other.ident_id && score == other.score;
  }
};

std::vector<Row> rows(const pdl::ResultSet* results) {
  std::vector<Row> out;
  for (uint32_t i = 0; i < pdl::results_count(results); ++i) {
    const pdl::ResultEntry* entry = pdl::results_entry(results, i);
    out.push_back({entry->collection, entry->ident_id, entry->score});
  }
  return out;
}

pdl::ResultSet* make(c::Collection* collection, const std::vector<Row>& entries) {
  pdl::ResultSet* results = nullptr;
  EXPECT_EQ(pdl::results_create(collection, &results), 0u);
  for (const Row& row : entries) {
    EXPECT_EQ(pdl::results_add(results, row.collection, row.ident_id, row.score), 0u);
  }
  return results;
}

TEST_F(Results, KeepTheCollectionsOfTheSetAndOfEveryEntryAlive) {
  pmlib_playlist_collection_handle_t own = create("own");
  pmlib_playlist_collection_handle_t member = create("member");
  pdl::ResultSet* results = make(c::from_handle(own), {{c::from_handle(member), 1, 5}});
  release(own);
  release(member);
  EXPECT_TRUE(alive(own));
  EXPECT_TRUE(alive(member));
  // The set references each member once, for as long as it lives: dropping the entry keeps it.
  EXPECT_EQ(pdl::results_truncate(results, 0), 0u);
  EXPECT_TRUE(alive(member));
  EXPECT_TRUE(alive(own));
  pdl::results_destroy(results);
  EXPECT_FALSE(alive(member));
  EXPECT_FALSE(alive(own));
}

TEST_F(Results, MergeAndReplaceCopyEntriesWithReferencesOfTheirOwn) {
  c::Collection* a = c::from_handle(create("a"));
  pmlib_playlist_collection_handle_t b_handle = create("b");
  c::Collection* b = c::from_handle(b_handle);
  pdl::ResultSet* source = make(a, {{a, 1, 10}, {b, 2, 20}});
  pdl::ResultSet* target = make(a, {{a, 3, 30}});

  ASSERT_EQ(pdl::results_merge(target, source), 0u);
  EXPECT_EQ(rows(target), (std::vector<Row>{{a, 3, 30}, {a, 1, 10}, {b, 2, 20}}));
  EXPECT_EQ(pdl::results_entry(target, 2)->grouping_value, 0u);

  ASSERT_EQ(pdl::results_replace(target, source), 0u);
  EXPECT_EQ(rows(target), rows(source));

  // Merging a set into itself doubles it once.
  ASSERT_EQ(pdl::results_merge(source, source), 0u);
  EXPECT_EQ(rows(source), (std::vector<Row>{{a, 1, 10}, {b, 2, 20}, {a, 1, 10}, {b, 2, 20}}));

  // The copies in target keep b alive after the source and the host let go of it.
  pdl::results_destroy(source);
  release(b_handle);
  EXPECT_TRUE(alive(b_handle));
  pdl::results_destroy(target);
  EXPECT_FALSE(alive(b_handle));
}

TEST_F(Results, TakeMovesEntriesIntoAnEmptySetAndMergesIntoAnyOther) {
  c::Collection* a = c::from_handle(create("a"));
  pmlib_playlist_collection_handle_t b_handle = create("b");
  c::Collection* b = c::from_handle(b_handle);
  pdl::ResultSet* source = make(a, {{a, 1, 10}, {b, 2, 20}});
  pdl::ResultSet* moved = make(a, {});
  ASSERT_EQ(pdl::results_take(moved, source), 0u);
  EXPECT_EQ(rows(moved), (std::vector<Row>{{a, 1, 10}, {b, 2, 20}}));
  EXPECT_EQ(pdl::results_count(source), 0u);
  EXPECT_EQ(moved->deduplicated, 0u);  // as results_add left the source

  // The entries took b's reference along: b lives on in them alone.
  pdl::results_destroy(source);
  release(b_handle);
  EXPECT_TRUE(alive(b_handle));

  // Into a set with entries, or of another collection: copies, the source keeps its own.
  pdl::ResultSet* held = make(a, {{a, 3, 30}});
  ASSERT_EQ(pdl::results_take(held, moved), 0u);
  EXPECT_EQ(rows(held), (std::vector<Row>{{a, 3, 30}, {a, 1, 10}, {b, 2, 20}}));
  pdl::ResultSet* other = make(b, {});
  ASSERT_EQ(pdl::results_take(other, moved), 0u);
  EXPECT_EQ(rows(other), rows(moved));
  pdl::results_destroy(moved);
  pdl::results_destroy(held);
  EXPECT_TRUE(alive(b_handle));
  pdl::results_destroy(other);
  EXPECT_FALSE(alive(b_handle));
}

TEST_F(Results, DeduplicateKeepsOneEntryPerItemOfEachCollection) {
  c::Collection* a = c::from_handle(create("a"));
  c::Collection* b = c::from_handle(create("b"));
  struct Case {
    const char* name;
    std::vector<Row> input;
    // How many items (collection, ident id) stay.
    size_t expected_count;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one entry", {{a, 4, 1}}, 1},
      {"the same item twice", {{a, 4, 1}, {a, 4, 2}}, 1},
      {"one ident in two collections", {{a, 4, 1}, {b, 4, 2}}, 2},
      {"duplicates apart",
       {{a, 1, 1}, {a, 9, 2}, {b, 1, 3}, {a, 1, 4}, {a, 9, 5}, {b, 5, 6}, {b, 1, 7}},
       4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    pdl::ResultSet* results = make(a, test.input);
    ASSERT_EQ(pdl::results_deduplicate(results), 0u);
    std::vector<Row> out = rows(results);
    EXPECT_EQ(out.size(), test.expected_count);
    std::set<std::pair<c::Collection*, uint32_t>> items;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_TRUE(items.insert({out[i].collection, out[i].ident_id}).second) << "listed twice";
      if (i > 0) {
        EXPECT_GE(out[i - 1].ident_id, out[i].ident_id);
      }
      // The survivor carries the score of one of the entries of its item.
      bool from_input = false;
      for (const Row& row : test.input) from_input = from_input || row == out[i];
      EXPECT_TRUE(from_input);
    }
    // Every item of the input is still there.
    for (const Row& row : test.input) EXPECT_EQ(items.count({row.collection, row.ident_id}), 1u);
    // The set is left in append mode: a new entry goes to the end whatever its ident.
    ASSERT_EQ(pdl::results_add(results, b, 1000, 0), 0u);
    EXPECT_EQ(pdl::results_entry(results, pdl::results_count(results) - 1)->ident_id, 1000u);
    pdl::results_destroy(results);
  }
}

TEST_F(Results, SortByScoreHighestFirstThenAppendAgain) {
  c::Collection* a = c::from_handle(create("a"));
  pdl::ResultSet* results =
      make(a, {{a, 1, -5}, {a, 2, 1000}, {a, 3, 0}, {a, 4, -10001}, {a, 5, 700}});
  ASSERT_EQ(pdl::results_sort_by_score(results), 0u);
  std::vector<int32_t> scores;
  for (const Row& row : rows(results)) scores.push_back(row.score);
  EXPECT_EQ(scores, (std::vector<int32_t>{1000, 700, 0, -5, -10001}));
  ASSERT_EQ(pdl::results_add(results, a, 6, 5000), 0u);
  EXPECT_EQ(rows(results).back(), (Row{a, 6, 5000}));
  pdl::results_destroy(results);
}

TEST_F(Results, RemoveAndTruncateOutsideTheEntries) {
  c::Collection* a = c::from_handle(create("a"));
  pdl::ResultSet* results = make(a, {{a, 1, 1}, {a, 2, 2}});
  EXPECT_EQ(pdl::results_remove(results, 2), 0x100d0361u);
  EXPECT_EQ(pdl::results_truncate(results, 5), 0u);
  EXPECT_EQ(pdl::results_count(results), 2u);
  EXPECT_EQ(pdl::results_remove(results, 0), 0u);
  EXPECT_EQ(rows(results), (std::vector<Row>{{a, 2, 2}}));
  EXPECT_EQ(pdl::results_entry(results, 1), nullptr);
  pdl::results_destroy(results);
  pdl::results_destroy(nullptr);
}

TEST_F(Results, FailingAllocationsLeaveNoSetAndNoReference) {
  pmlib_playlist_collection_handle_t handle = create("a");
  c::Collection* a = c::from_handle(handle);
  pdl::ResultSet* source = make(a, {{a, 1, 1},
                                    {a, 2, 2},
                                    {a, 3, 3},
                                    {a, 4, 4},
                                    {a, 5, 5},
                                    {a, 6, 6},
                                    {a, 7, 7},
                                    {a, 8, 8},
                                    {a, 9, 9}});
  bool done = false;
  for (int64_t budget = 0; !done && budget < 64; ++budget) {
    SCOPED_TRACE(budget);
    memory().fail_after(budget);
    pdl::ResultSet* results = nullptr;
    pmlib_error_t code = pdl::results_create(a, &results);
    if (code == 0) code = pdl::results_merge(results, source);
    memory().fail_after(-1);
    if (code == 0) {
      EXPECT_EQ(rows(results), rows(source));
      done = true;
    } else {
      EXPECT_EQ(code & 0xffffu, 2u) << std::hex << code;
    }
    pdl::results_destroy(results);
  }
  EXPECT_TRUE(done);
  pdl::results_destroy(source);
  // Every reference taken was given back: the host's release is the last one.
  release(handle);
  EXPECT_FALSE(alive(handle));
}

}  // namespace
}  // namespace gentest
