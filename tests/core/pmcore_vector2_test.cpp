// The record vector: positions of sorted and unique adds, the first-of-equals search, range
// removal, growth steps, the sorted state, release calls, codes and failure behaviour.
#include "core/pmcore_vector2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/container_fixture.h"
#include "core/pmcore_vector.h"

namespace {

using pmtest::released;

// Drives the record vector through its handle functions, using two-field records as probes. The
// key is the part compare_key orders by, while the tag tells apart records whose keys are equal.
// The fixture's make creates a vector, add puts one record in and returns the index reported, and
// tags turns the contents into a short string, so a whole layout is checked as text such as
// "adcbe". Released records leave their tags in a shared list, which shows both which records were
// released and in what order. Growth and failure are observed through the fixture's allocator, by
// counting allocations or making them fail.
struct Entry {
  uint32_t key;
  uint32_t tag;
};

// Compares explicitly because an unsigned difference turned into an int can have the wrong sign: 0
// - 0x80000001 wraps to 0x7fffffff, which would rank key 0 above the larger key. The tag takes no
// part, so records with the same key are equal to the vector.
int compare_key(const void* a, const void* b) {
  uint32_t x = static_cast<const Entry*>(a)->key;
  uint32_t y = static_cast<const Entry*>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Frees nothing: it notes the tag while the record can still be read, so the shared list shows the
// order of the release calls.
void release_entry(void* record) { released().push_back(static_cast<Entry*>(record)->tag); }

class Vector2Test : public pmtest::ContainerTest {
 protected:
  // Hands the new vector to keep together with its delete function. Tests that call delete
  // themselves create their vector directly instead of coming through here.
  pmcore_vector2_t make(uint32_t flags, pmcore_vector2_compare_fn compare = compare_key,
                        pmcore_vector2_release_fn release = release_entry) {
    pmcore_vector2_t v = nullptr;
    EXPECT_EQ(pmcore_vector2_create(&v, sizeof(Entry), flags, compare, release), 0u);
    return keep(v, pmcore_vector2_delete);
  }

  // The record is a local that is gone on return, so later checks rely on the vector having stored
  // its own copy. The index starts at 0xffffffff so that a call which never writes it cannot pass
  // for a small valid position.
  static uint32_t add(pmcore_vector2_t v, uint32_t key, uint32_t tag) {
    Entry e{key, tag};
    uint32_t index = 0xffffffffu;
    EXPECT_EQ(pmcore_vector2_add(v, &e, sizeof(e), &index), 0u);
    return index;
  }

  // Copies the records out, so the result stays usable after the vector changes or its block
  // moves. The reported size is in bytes: three 8-byte entries give 24.
  static std::vector<Entry> contents(pmcore_vector2_t v) {
    void* data = nullptr;
    uint32_t size = 0;
    uint32_t count = 0;
    EXPECT_EQ(pmcore_vector2_info(v, &data, &size, &count), 0u);
    EXPECT_EQ(size, count * sizeof(Entry));
    const Entry* entries = static_cast<const Entry*>(data);
    return std::vector<Entry>(entries, entries + count);
  }

  // Works only for tags that fit in a char. Tests with numeric tags, such as the find and shortcut
  // tests, use contents or the index instead.
  static std::string tags(pmcore_vector2_t v) {
    std::string out;
    for (const Entry& e : contents(v)) out += static_cast<char>(e.tag);
    return out;
  }
};

TEST_F(Vector2Test, UniqueSortedAddKeepsOneRecordAndReportsItsIndex) {
  pmcore_vector2_t v = make(PMCORE_FLAG_SORTED | PMCORE_FLAG_UNIQUE);
  EXPECT_EQ(add(v, 5, 'a'), 0u);
  // A duplicate is not stored, and the index answered is that of the record already there. Below,
  // the second 9 answers 2 rather than 1 because key 1 has meanwhile gone in at the front.
  EXPECT_EQ(add(v, 5, 'b'), 0u);
  EXPECT_EQ(tags(v), "a");
  EXPECT_EQ(add(v, 9, 'c'), 1u);
  EXPECT_EQ(add(v, 1, 'd'), 0u);
  EXPECT_EQ(add(v, 9, 'e'), 2u);
  EXPECT_EQ(tags(v), "dac");
}

// With no order to search by, the duplicate must be found by comparing records one by one: 2 is
// appended after 5, and the second 5 answers index 0 with 'a' still in place.
TEST_F(Vector2Test, UniqueWithoutSortedScansAndAppends) {
  pmcore_vector2_t v = make(PMCORE_FLAG_UNIQUE);
  EXPECT_EQ(add(v, 5, 'a'), 0u);
  EXPECT_EQ(add(v, 2, 'b'), 1u);
  EXPECT_EQ(add(v, 5, 'c'), 0u);
  EXPECT_EQ(tags(v), "ab");
}

TEST_F(Vector2Test, SortedAddGoesBeforeTheEqualRecordItMeets) {
  pmcore_vector2_t v = make(PMCORE_FLAG_SORTED);
  for (auto [key, tag] :
       std::vector<std::pair<uint32_t, char>>{{3, 'e'}, {1, 'a'}, {2, 'b'}, {2, 'c'}, {2, 'd'}}) {
    add(v, key, static_cast<uint32_t>(tag));
  }
  // Each later 2 goes in before the first 2 the binary search meets: keys 1, 2, 2, 2, 3.
  ASSERT_EQ(tags(v), "adcbe");
  uint32_t index = 0;
  Entry two{2, 0};
  ASSERT_EQ(pmcore_vector2_find(v, &two, &index), 0u);
  EXPECT_EQ(index, 1u);
  // The 2s occupy indexes 1 to 3, and the new one takes index 1, the same index find gave, moving
  // the whole run right by one.
  EXPECT_EQ(add(v, 2, 'n'), 1u);
  EXPECT_EQ(tags(v), "andcbe");
}

TEST_F(Vector2Test, AppendPutsARunAfterEveryRecordAndRefusesOneOutOfOrder) {
  pmcore_vector2_t v = make(PMCORE_FLAG_SORTED);
  add(v, 1, 'a');
  add(v, 2, 'b');
  // Records equal to the last go after it, and after each other, in the order given.
  const Entry run[] = {{2, 'c'}, {2, 'd'}, {5, 'e'}};
  ASSERT_EQ(pmcore_vector2_append(v, run, 3), 0u);
  EXPECT_EQ(tags(v), "abcde");
  // Key 3 lands between the last 2 and the 5. Had the append dropped the sorted state, the record
  // would have gone to index 5.
  EXPECT_EQ(add(v, 3, 'f'), 4u);  // still in the sorted state
  EXPECT_EQ(tags(v), "abcdfe");
  // An empty run succeeds and changes nothing, although the run's first key, 2, is below the last
  // record's key, 5.
  EXPECT_EQ(pmcore_vector2_append(v, run, 0), 0u);
  // The last key held is 5. The first run fails against that record; the second starts above it at
  // 6 but drops from 7 back to 6, so each record must also be checked against the one before it in
  // the run.
  const struct {
    const char* what;
    std::vector<Entry> run;
  } refused[] = {
      {"below the last record", {{4, 'x'}}},
      {"falling inside the run", {{6, 'x'}, {7, 'y'}, {6, 'z'}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pmcore_vector2_append(v, c.run.data(), static_cast<uint32_t>(c.run.size())),
              PMCORE_DT_ERR_ARGUMENT);
    // A refused run leaves no part behind: 'x' and 'y' were in order, yet neither may appear.
    EXPECT_EQ(tags(v), "abcdfe");
  }
  // Without the sorted state any order goes; a unique vector refuses appends.
  pmcore_vector2_t plain = make(0);
  const Entry backwards[] = {{9, 'p'}, {1, 'q'}};
  ASSERT_EQ(pmcore_vector2_append(plain, backwards, 2), 0u);
  EXPECT_EQ(tags(plain), "pq");
  pmcore_vector2_t unique = make(PMCORE_FLAG_SORTED | PMCORE_FLAG_UNIQUE);
  // The single record would be in order in an empty vector, so the refusal comes from the unique
  // flag and not from the data.
  EXPECT_EQ(pmcore_vector2_append(unique, run, 1), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(tags(unique), "");
}

// One record is held and 41 must fit. Growing step by step through 8, 16, 32 and 64 would allocate
// several times, so a difference of exactly one shows that the needed room is worked out before
// allocating.
TEST_F(Vector2Test, AppendGrowsOnceAndAFailedGrowthChangesNothing) {
  pmcore_vector2_t v = make(PMCORE_FLAG_SORTED);
  add(v, 0, 'a');
  std::vector<Entry> run;
  for (uint32_t i = 1; i <= 40; ++i) run.push_back(Entry{i, 'b'});
  // While this is set the growth fails; the call with -1 lifts it again, so that the same append
  // can then succeed.
  memory().fail_after(0);
  EXPECT_EQ(pmcore_vector2_append(v, run.data(), 40), PMCORE_DT_ERR_MEMORY);
  memory().fail_after(-1);
  EXPECT_EQ(tags(v), "a");
  // Read after the failed attempt, so that attempt cannot count towards the difference.
  const int64_t before = memory().allocations();
  ASSERT_EQ(pmcore_vector2_append(v, run.data(), 40), 0u);
  EXPECT_EQ(memory().allocations() - before, 1);
  EXPECT_EQ(contents(v).size(), 41u);
  EXPECT_EQ(contents(v).back().key, 40u);
}

// Both extends: the new records follow the old ones, zeroed or as the caller writes them, one
// growth at most; neither takes a vector that keeps an order, and a failed growth changes nothing.
TEST_F(Vector2Test, ExtendHandsOutRoomAfterTheRecords) {
  using Extend = pmlib_error_t (*)(pmcore_vector2_t, uint32_t, void**);
  // The flag says whether the caller may rely on zeroed room. Everything else must hold for both
  // functions, so one loop body covers them.
  const std::pair<Extend, bool> cases[] = {{pmcore_vector2_extend, true},
                                           {pmcore_vector2_extend_unset, false}};
  for (const auto& [extend, zeroed] : cases) {
    SCOPED_TRACE(zeroed);
    pmcore_vector2_t v = make(0, compare_key, nullptr);
    add(v, 1, 'a');
    void* first = nullptr;
    memory().fail_after(0);
    EXPECT_EQ(extend(v, 50, &first), PMCORE_DT_ERR_MEMORY);
    memory().fail_after(-1);
    EXPECT_EQ(tags(v), "a");
    const int64_t before = memory().allocations();
    ASSERT_EQ(extend(v, 50, &first), 0u);
    EXPECT_EQ(memory().allocations() - before, 1);
    auto* room = static_cast<Entry*>(first);
    // Only the zeroing variant is read before being written. The other one's room has unspecified
    // contents until the caller fills it.
    if (zeroed) {
      for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(room[i].key + room[i].tag, 0u);
    }
    // Writes keys 2 to 51 straight into the vector's block, behind the existing key 1. The records
    // already count as held, so contents sees 51 of them with no further call.
    for (uint32_t i = 0; i < 50; ++i) room[i] = Entry{i + 2, 'b'};
    const std::vector<Entry> all = contents(v);
    ASSERT_EQ(all.size(), 51u);
    EXPECT_EQ(all[0].key, 1u);
    EXPECT_EQ(all[50].key, 51u);
    // Asking for no room succeeds and overwrites the earlier pointer with null, so a caller must
    // not write through it.
    EXPECT_EQ(extend(v, 0, &first), 0u);
    EXPECT_EQ(first, nullptr);
    pmcore_vector2_t sorted = make(PMCORE_FLAG_SORTED);
    EXPECT_EQ(extend(sorted, 3, &first), PMCORE_DT_ERR_ARGUMENT);
  }
}

TEST_F(Vector2Test, FindAnswersTheFirstOfARunOfEqualRecords) {
  // Runs of different lengths, so that the walk back takes every combination of steps.
  pmcore_vector2_t v = make(PMCORE_FLAG_SORTED, compare_key, nullptr);
  std::vector<uint32_t> first_index;
  uint32_t total = 0;
  for (uint32_t key = 0; key < 40; ++key) {
    first_index.push_back(total);
    // Lengths run from 1 to 23. Since 7 and 23 share no factor, keys 0 to 22 meet each length
    // once: 1, 8, 15, 22, 6 and so on.
    uint32_t run = 1 + (key * 7) % 23;
    // Keys are doubled to leave every odd key absent. They arrive in ascending order, so a run
    // starts at the total before it, however its equal records are arranged among themselves.
    for (uint32_t i = 0; i < run; ++i) add(v, key * 2, total + i);
    total += run;
  }
  for (uint32_t key = 0; key < 40; ++key) {
    SCOPED_TRACE(key);
    Entry probe{key * 2, 0};
    uint32_t index = 0;
    ASSERT_EQ(pmcore_vector2_find(v, &probe, &index), 0u);
    EXPECT_EQ(index, first_index[key]);
    // Falls in the gap just after this run; for the last key, 79 lies above every record.
    Entry absent{key * 2 + 1, 0};
    EXPECT_EQ(pmcore_vector2_find(v, &absent, &index), PMCORE_DT_NOT_FOUND);
  }
}

// The shortcut from the end against the binary search alone: sorted vectors of every small size
// with runs of equal keys (the end run included), keys below, inside, equal to and above the
// last, and then the vector each way of adding builds. Position and found must agree every time.
TEST_F(Vector2Test, ShortcutFromTheEndAnswersAsTheBinarySearch) {
  for (uint32_t size = 1; size <= 70; ++size) {
    // The step widens with the run to keep the number of cases down: 1, 2, 3, 4, 6, 8, 11, 14, 18,
    // 23 and so on up to the size.
    for (uint32_t run = 1; run <= size; run += 1 + run / 4) {
      SCOPED_TRACE("size " + std::to_string(size) + ", run " + std::to_string(run));
      pmcore_vector2_t v = make(PMCORE_FLAG_SORTED, compare_key, nullptr);
      // Keys 0, 2, 4, ... with some repeated, then `run` records of the last key.
      std::vector<Entry> records;
      // Fills the part before the end run, three records to a key. Size 10 with run 4 gives 0, 0,
      // 0, 2, 2, 2 and then four records of key 4.
      for (uint32_t i = 0; i + run < size; ++i) records.push_back({(i / 3) * 2, i});
      // When the run takes up the whole vector there is no earlier key to build on, so 10 is used,
      // which leaves keys below it to probe.
      const uint32_t last = records.empty() ? 10 : records.back().key + 2;
      for (uint32_t i = 0; i < run; ++i) records.push_back({last, 100 + i});
      for (const Entry& e : records) add(v, e.key, e.tag);
      // Covers present even keys, absent odd ones, the last key itself and, with last + 1, a key
      // above everything.
      for (uint32_t key = 0; key <= last + 1; ++key) {
        Entry probe{key, 0};
        uint32_t fast = 0;
        uint32_t plain = 0;
        bool fast_found = false;
        bool plain_found = false;
        ASSERT_EQ(pmcore_vector2_position(v, &probe, false, &fast, &fast_found), 0u);
        // Passing true asks for the plain binary search, which serves as the reference answer.
        ASSERT_EQ(pmcore_vector2_position(v, &probe, true, &plain, &plain_found), 0u);
        // The position is compared even when nothing is found, because it is then the place where
        // an add would insert.
        ASSERT_EQ(fast, plain) << "key " << key;
        ASSERT_EQ(fast_found, plain_found) << "key " << key;
      }
    }
  }

  // Adding at the end, as items are added: the order of equal records is the binary search's.
  pmcore_vector2_t fast = make(PMCORE_FLAG_SORTED, compare_key, nullptr);
  std::vector<Entry> plain;
  for (uint32_t i = 0; i < 3000; ++i) {
    // Five records share each key, and the tag is the running number, so the tags show how equal
    // records were arranged.
    const Entry e{i / 5, i};
    pmcore_vector2_t probe_in = fast;
    uint32_t position = 0;
    bool found = false;
    // Must be asked before the add below, while the vector still has the contents the add will
    // search. The answer places the record in the ordinary std::vector that acts as the model.
    ASSERT_EQ(pmcore_vector2_position(probe_in, &e, true, &position, &found), 0u);
    plain.insert(plain.begin() + position, e);
    add(fast, e.key, e.tag);
  }
  const std::vector<Entry> built = contents(fast);
  ASSERT_EQ(built.size(), plain.size());
  for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(built[i].tag, plain[i].tag) << i;
}

// Key 7 stands at indexes 0 and 2, and the scan answers the first. The index starts at 9, so the
// expected 0 has to be written by the call.
TEST_F(Vector2Test, UnsortedFindScansFromTheFront) {
  pmcore_vector2_t v = make(0, compare_key, nullptr);
  add(v, 7, 'a');
  add(v, 3, 'b');
  add(v, 7, 'c');
  Entry seven{7, 0};
  uint32_t index = 9;
  ASSERT_EQ(pmcore_vector2_find(v, &seven, &index), 0u);
  EXPECT_EQ(index, 0u);
  Entry absent{4, 0};
  EXPECT_EQ(pmcore_vector2_find(v, &absent, &index), PMCORE_DT_NOT_FOUND);
}

TEST_F(Vector2Test, RemoveRangeCutsReleasesInOrderAndClosesTheGap) {
  // Both ends are inclusive. A last index past the end is cut to the final record, so 1..100
  // removes four of five; a last below the first removes nothing and succeeds; a first equal to
  // the count, 5, is out of range.
  struct Case {
    uint32_t first;
    uint32_t last;
    pmlib_error_t code;
    std::string left;
    std::string released_tags;
  };
  const std::vector<Case> cases = {
      {1, 100, 0, "a", "bcde"}, {3, 2, 0, "abcde", ""}, {5, 6, PMCORE_DT_OUT_OF_RANGE, "abcde", ""},
      {0, 0, 0, "bcde", "a"},   {1, 3, 0, "ae", "bcd"}, {4, 4, 0, "abcd", "e"},
      {0, 4, 0, "", "abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    pmcore_vector2_t v = make(0);
    for (char tag : std::string("abcde")) add(v, 0, static_cast<uint32_t>(tag));
    // The list is shared by all cases, so it is emptied just before the call being checked.
    released().clear();
    EXPECT_EQ(pmcore_vector2_remove_range(v, c.first, c.last), c.code);
    EXPECT_EQ(tags(v), c.left);
    EXPECT_EQ(std::string(released().begin(), released().end()), c.released_tags);
  }
}

TEST_F(Vector2Test, RemoveReleasesOneRecord) {
  pmcore_vector2_t v = make(0);
  for (char tag : std::string("abc")) add(v, 0, static_cast<uint32_t>(tag));
  EXPECT_EQ(pmcore_vector2_remove(v, 1), 0u);
  EXPECT_EQ(tags(v), "ac");
  EXPECT_EQ(std::string(released().begin(), released().end()), "b");
  // Two records remain after the removal, so index 2, valid at the start, is now one past the end.
  EXPECT_EQ(pmcore_vector2_remove(v, 2), PMCORE_DT_OUT_OF_RANGE);
}

TEST_F(Vector2Test, ClearAndDeleteReleaseEveryRecordInIndexOrder) {
  pmcore_vector2_t v = make(0);
  for (char tag : std::string("xyz")) add(v, 0, static_cast<uint32_t>(tag));
  ASSERT_EQ(pmcore_vector2_clear(v), 0u);
  EXPECT_EQ(std::string(released().begin(), released().end()), "xyz");
  // Starts at a value other than 0, so the check proves that the count was written.
  uint32_t count = 9;
  ASSERT_EQ(pmcore_vector2_count(v, &count), 0u);
  EXPECT_EQ(count, 0u);
  // Clear keeps the compare and release functions.
  add(v, 0, 'q');
  released().clear();
  // Created directly because the test deletes it itself. The list was emptied first, so the 'k'
  // can only come from this delete.
  pmcore_vector2_t own = nullptr;
  ASSERT_EQ(pmcore_vector2_create(&own, sizeof(Entry), 0, nullptr, release_entry), 0u);
  Entry e{1, 'k'};
  ASSERT_EQ(pmcore_vector2_add(own, &e, sizeof(e), nullptr), 0u);
  ASSERT_EQ(pmcore_vector2_delete(own), 0u);
  EXPECT_EQ(std::string(released().begin(), released().end()), "k");
}

// The block grows to 8, then doubles below 0x100000 records, then grows by 0x100000: each growth
// is one reallocation, so the allocator sees exactly when it happens.
TEST_F(Vector2Test, GrowsBy8ThenDoublingThenLinearSteps) {
  pmcore_vector2_t v = nullptr;
  // One-byte records keep the block small, about 3 MB for the more than three million adds below.
  ASSERT_EQ(pmcore_vector2_create(&v, 1, 0, nullptr, nullptr), 0u);
  std::vector<uint32_t> growth_at;  // the count that needed new room
  const uint32_t n = 0x300001;
  unsigned char byte = 1;
  for (uint32_t i = 0; i < n; ++i) {
    // Sampled around each single add, which pins a growth to the exact record that caused it.
    int64_t before = memory().allocations();
    ASSERT_EQ(pmcore_vector2_add(v, &byte, 1, nullptr), 0u);
    if (memory().allocations() != before) growth_at.push_back(i + 1);
  }
  // Each entry is one more than a full capacity: the first record needs a block, the 9th overflows
  // 8, the 17th overflows 16. The loop goes on with 65, 129 and so on up to 0x80001.
  std::vector<uint32_t> expected = {1, 9, 17, 33};
  for (uint32_t c = 64; c < 0x100000; c *= 2) expected.push_back(c + 1);
  expected.push_back(0x100001);  // 0x100000 -> 0x200000
  expected.push_back(0x200001);  // -> 0x300000 (linear from here)
  expected.push_back(0x300001);  // -> 0x400000
  // Compares the whole list, so an extra growth fails the test just as a missing or late one does.
  EXPECT_EQ(growth_at, expected);
  ASSERT_EQ(pmcore_vector2_delete(v), 0u);
}

TEST_F(Vector2Test, ReserveSetsTheExactCapacity) {
  pmcore_vector2_t v = make(0, nullptr, nullptr);
  ASSERT_EQ(pmcore_vector2_reserve(v, 10), 0u);
  // Taken after the reserve, so its own allocation is not counted. Room rounded up to 16 would
  // show at the 11th add, which would then need no growth.
  int64_t before = memory().allocations();
  for (uint32_t i = 0; i < 10; ++i) add(v, i, 0);
  EXPECT_EQ(memory().allocations(), before) << "10 records fit the reserved room";
  add(v, 10, 0);
  EXPECT_EQ(memory().allocations(), before + 1) << "the 11th record grows the block";
  // Below the count: nothing changes.
  EXPECT_EQ(pmcore_vector2_reserve(v, 3), 0u);
  EXPECT_EQ(contents(v).size(), 11u);
  EXPECT_EQ(pmcore_vector2_reserve(nullptr, 3), 0u);
}

TEST_F(Vector2Test, SortEntersTheSortedStateAndAddsFollowIt) {
  pmcore_vector2_t v = make(0, nullptr, nullptr);
  // The tag is the digit of the key, so the string from tags reads as the list of keys.
  for (uint32_t key : {4u, 1u, 3u}) add(v, key, key + '0');
  EXPECT_EQ(add(v, 2, '2'), 3u) << "unsorted: appended";
  ASSERT_EQ(pmcore_vector2_sort(v, compare_key, false), 0u);
  EXPECT_EQ(tags(v), "1234");
  EXPECT_EQ(add(v, 0, '0'), 0u) << "sorted: inserted in order";
  // Sorting with no compare forgets the order: adds append again.
  ASSERT_EQ(pmcore_vector2_sort(v, nullptr, false), 0u);
  // Five records are held, so index 5 means appended; in the sorted state key 0 would have gone to
  // the front.
  EXPECT_EQ(add(v, 0, 'z'), 5u);
}

TEST_F(Vector2Test, SortWithoutForceDoesNotResortAnOrderedVector) {
  pmcore_vector2_t v = make(0, nullptr, nullptr);
  for (uint32_t key : {3u, 2u, 1u}) add(v, key, key + '0');
  ASSERT_EQ(pmcore_vector2_sort(v, compare_key, false), 0u);
  // Disturb the order behind the vector's back.
  void* record = nullptr;
  ASSERT_EQ(pmcore_vector2_get(v, 0, &record), 0u);
  static_cast<Entry*>(record)->key = 9;
  static_cast<Entry*>(record)->tag = '9';
  // The vector goes by its remembered state and does not look at the records, so 9, 2, 3 stays as
  // it is. Code that changes keys through a pointer from get must force the sort, as the next call
  // does.
  ASSERT_EQ(pmcore_vector2_sort(v, compare_key, false), 0u);
  EXPECT_EQ(tags(v), "923");
  ASSERT_EQ(pmcore_vector2_sort(v, compare_key, true), 0u);
  EXPECT_EQ(tags(v), "239");
}

TEST_F(Vector2Test, GetHandsOutTheRecordInside) {
  pmcore_vector2_t v = make(0);
  add(v, 1, 'a');
  add(v, 2, 'b');
  void* record = nullptr;
  ASSERT_EQ(pmcore_vector2_get(v, 1, &record), 0u);
  EXPECT_EQ(static_cast<Entry*>(record)->tag, static_cast<uint32_t>('b'));
  // Index 2 equals the count, the first position that holds no record.
  EXPECT_EQ(pmcore_vector2_get(v, 2, &record), PMCORE_DT_OUT_OF_RANGE);
  EXPECT_EQ(pmcore_vector2_get(v, 0, nullptr), PMCORE_DT_ERR_ARGUMENT);
}

// Adding a record that lives inside the vector itself, just when the block must grow.
TEST_F(Vector2Test, AddsACopyOfItsOwnRecordWhileGrowing) {
  pmcore_vector2_t v = make(0, nullptr, nullptr);
  // Eight records fill the first block exactly, so the next add has to reallocate.
  for (uint32_t i = 0; i < 8; ++i) add(v, i, 'a' + i);
  void* record = nullptr;
  ASSERT_EQ(pmcore_vector2_get(v, 3, &record), 0u);
  // The source pointer points into the block being replaced, so the record's bytes must survive
  // the move. Index 3 holds 'd', which is why the result ends in a second 'd'.
  ASSERT_EQ(pmcore_vector2_add(v, record, sizeof(Entry), nullptr), 0u);
  EXPECT_EQ(tags(v), "abcdefghd");
}

TEST_F(Vector2Test, ArgumentAndMarkerCodes) {
  pmcore_vector2_t v = make(0);
  Entry e{1, 1};
  uint32_t count = 7;
  EXPECT_EQ(pmcore_vector2_add(v, &e, sizeof(e) + 1, nullptr), PMCORE_DT_ERR_RECORD_SIZE);
  EXPECT_EQ(pmcore_vector2_add(v, nullptr, sizeof(e), nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_vector2_add(nullptr, &e, sizeof(e), nullptr), PMCORE_DT_ERR_ARGUMENT);
  // A null vector counts as empty here and writes 0, whereas add treats it as an argument error.
  EXPECT_EQ(pmcore_vector2_count(nullptr, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(pmcore_vector2_count(v, nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_vector2_delete(nullptr), 0u);
  EXPECT_EQ(pmcore_vector2_info(nullptr, nullptr, nullptr, nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_vector2_create(nullptr, 4, 0, nullptr, nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_vector2_find(v, nullptr, nullptr), PMCORE_DT_ERR_ARGUMENT);

  // A container of another kind carries another marker.
  pmcore_vector_t other = nullptr;
  ASSERT_EQ(pmcore_vector_create(&other, 0, nullptr, nullptr), 0u);
  // The cast is needed because the two handle types differ. It makes a live object of the wrong
  // kind, which the marker check must tell from a real record vector.
  auto wrong = reinterpret_cast<pmcore_vector2_t>(other);
  void* record = nullptr;
  // Delete, info, reserve and add answer the bad-record code for a wrong marker, while the
  // operations from get onwards answer the bad-marker code. Both sets are pinned, so merging the
  // two codes would break this test.
  EXPECT_EQ(pmcore_vector2_delete(wrong), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_vector2_info(wrong, nullptr, nullptr, nullptr), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_vector2_reserve(wrong, 4), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_vector2_add(wrong, &e, sizeof(e), nullptr), PMCORE_DT_ERR_BAD_RECORD);
  EXPECT_EQ(pmcore_vector2_get(wrong, 0, &record), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector2_count(wrong, &count), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector2_find(wrong, &e, nullptr), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector2_remove(wrong, 0), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector2_remove_range(wrong, 0, 1), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector2_clear(wrong), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector2_sort(wrong, nullptr, false), PMCORE_DT_ERR_BAD_MARKER);
  // The refused calls, delete and clear among them, must leave the other container intact enough
  // for its own delete to succeed.
  EXPECT_EQ(pmcore_vector_delete(other), 0u);
}

TEST_F(Vector2Test, FailedGrowthLeavesTheVectorAsItWas) {
  pmcore_vector2_t v = make(PMCORE_FLAG_SORTED);
  for (uint32_t i = 0; i < 8; ++i) add(v, i * 10, 'a' + i);
  memory().fail_after(0);
  // Key 35 belongs at index 4, in the middle of a full block of eight. Growth has to succeed
  // before any record is shifted, or the failure would leave a gap or a repeated record.
  Entry e{35, 'x'};
  EXPECT_EQ(pmcore_vector2_add(v, &e, sizeof(e), nullptr), PMCORE_DT_ERR_MEMORY);
  memory().fail_after(-1);
  EXPECT_EQ(tags(v), "abcdefgh");
  // On failure the record still belongs to the caller, who would otherwise find it released behind
  // their back.
  EXPECT_TRUE(released().empty()) << "the caller's record is not released";
}

TEST_F(Vector2Test, LockedVectorSerialisesAddsFromSeveralThreads) {
  pmcore_vector2_t v = make(PMCORE_FLAG_LOCKED | PMCORE_FLAG_SORTED, compare_key, nullptr);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([v, t] {
      for (uint32_t i = 0; i < 500; ++i) {
        // Thread t adds the keys that leave remainder t when divided by 4, so the four threads
        // together supply 0 to 1999 once each.
        Entry e{i * 4 + t, t};
        EXPECT_EQ(pmcore_vector2_add(v, &e, sizeof(e), nullptr), 0u);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Read only after every thread has joined, because contents copies through a raw pointer once
  // the info call has returned.
  std::vector<Entry> all = contents(v);
  ASSERT_EQ(all.size(), 2000u);
  // Key equal to index throughout means no add was lost, doubled or put out of order.
  for (uint32_t i = 0; i < 2000; ++i) EXPECT_EQ(all[i].key, i);
}

}  // namespace
