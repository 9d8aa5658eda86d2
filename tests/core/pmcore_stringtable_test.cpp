// The string table: ids from 1 never reused, the buffer image byte for byte, removal with its
// gaps, enumeration and positions, texts whose hashes collide, loading images (malformed ones
// refused), round trips, and failures that leave the table as it was.
#include "core/pmcore_stringtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/container_fixture.h"
#include "core/pmcore_vector.h"
#include "core/pmcore_vector2.h"

namespace {

using namespace std::string_literals;

// Gives each test an empty table in table_ and helpers that read it back. Most helpers check the
// call's code with EXPECT, so a failed call marks the test failed but still answers a value and
// the test goes on.
class StringtableTest : public pmtest::ContainerTest {
 protected:
  // The base SetUp has to come first: it starts the container package that the create call belongs
  // to.
  void SetUp() override {
    pmtest::ContainerTest::SetUp();
    ASSERT_EQ(pmcore_stringtable_create(&table_, 0), 0u);
    // The kept delete runs in TearDown, before the package stops, and its code is checked there,
    // so a test must not delete table_ itself.
    keep(table_, pmcore_stringtable_delete);
  }

  uint32_t add(const std::string& text) {
    uint32_t id = 0;
    EXPECT_EQ(pmcore_stringtable_add(table_, text.c_str(), &id), 0u) << text;
    return id;
  }
  std::string image() const { return image_of(table_); }
  // The image holds NULs, so the string is built from pointer and length; a plain C string would
  // end at the first byte. For size 0 the pointer is not used at all, as it may still be null.
  static std::string image_of(pmcore_stringtable_t table) {
    const char* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(pmcore_stringtable_buffer(table, &data, &size, nullptr), 0u);
    return size == 0 ? std::string() : std::string(data, size);
  }
  // Outputs of the buffer call that are not wanted may be null; here only the gap flag is asked
  // for.
  bool has_gaps() const {
    bool gaps = false;
    EXPECT_EQ(pmcore_stringtable_buffer(table_, nullptr, nullptr, &gaps), 0u);
    return gaps;
  }
  uint32_t count() const { return count_of(table_); }
  static uint32_t count_of(pmcore_stringtable_t table) {
    // Starts at 99 so that a call that succeeds without writing cannot pass for an empty table.
    uint32_t n = 99;
    EXPECT_EQ(pmcore_stringtable_count(table, &n), 0u);
    return n;
  }
  // Answers the text, or the code in angle brackets when get refuses the id, so that one
  // comparison covers both outcomes. absent_code() builds the same form for the expected side.
  std::string text(uint32_t id) const {
    const char* t = nullptr;
    pmlib_error_t code = pmcore_stringtable_get(table_, id, &t);
    return code == 0 ? std::string(t) : "<" + std::to_string(code) + ">";
  }
  // "id:text" for every live text in enumeration order.
  static std::vector<std::string> listing(pmcore_stringtable_t table) {
    std::vector<std::string> out;
    // Positions run from 0 to the live count less one and skip removed ids: with ids 1 to 3 given
    // and 2 removed, positions 0 and 1 answer ids 1 and 3.
    uint32_t n = count_of(table);
    for (uint32_t position = 0; position < n; ++position) {
      uint32_t id = 0;
      const char* t = nullptr;
      EXPECT_EQ(pmcore_stringtable_enum(table, position, &id, &t), 0u);
      out.push_back(std::to_string(id) + ":" + t);
    }
    return out;
  }
  pmlib_error_t load(const std::string& bytes) {
    return pmcore_stringtable_load(table_, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  pmcore_stringtable_t table_ = nullptr;
};

std::string absent_code(pmlib_error_t code) { return "<" + std::to_string(code) + ">"; }

TEST_F(StringtableTest, EqualTextsShareAnIdAndCaseMatters) {
  EXPECT_EQ(add("x"), 1u);
  EXPECT_EQ(add("x"), 1u);
  EXPECT_EQ(add("X"), 2u);
  uint32_t id = 0;
  ASSERT_EQ(pmcore_stringtable_find(table_, "X", &id), 0u);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(pmcore_stringtable_find(table_, "y", &id), PMCORE_DT_NOT_FOUND);
  EXPECT_EQ(count(), 2u);
}

TEST_F(StringtableTest, BufferHoldsEachTextAfterANul) {
  EXPECT_EQ(image(), "");
  add("a");
  add("bc");
  add("d");
  // The s suffix keeps the NULs: these are 8 bytes, one leading NUL and then each text with its
  // own closing NUL. The texts in such literals start with letters because a digit from 0 to 7
  // after \0 would be read as part of the escape.
  EXPECT_EQ(image(), "\0a\0bc\0d\0"s);
  EXPECT_FALSE(has_gaps());
  EXPECT_EQ(text(2), "bc");
}

TEST_F(StringtableTest, RemoveLeavesAGapAndIdsAreNeverReused) {
  add("a");
  add("bc");
  add("d");
  ASSERT_EQ(pmcore_stringtable_remove(table_, 2), 0u);
  // The removed text goes together with one NUL and the rest closes up, 8 bytes becoming 5, while
  // "d" keeps id 3.
  EXPECT_EQ(image(), "\0a\0d\0"s);
  EXPECT_EQ(text(3), "d");
  EXPECT_EQ(text(1), "a");
  EXPECT_EQ(text(2), absent_code(PMCORE_DT_NOT_FOUND));
  EXPECT_EQ(count(), 2u);
  EXPECT_TRUE(has_gaps());
  // The next id follows the highest one given so far (3), not the live count (2).
  EXPECT_EQ(add("e"), 4u);
  EXPECT_EQ(add("bc"), 5u) << "a removed text comes back under a new id";

  uint32_t id = 0;
  const char* t = nullptr;
  ASSERT_EQ(pmcore_stringtable_enum(table_, 1, &id, &t), 0u);
  EXPECT_EQ(id, 3u);
  EXPECT_STREQ(t, "d");
  // The two calls count differently: enum takes positions from 0, position answers them from 1. So
  // id 3, the second live text, is enum position 1 but position 2 here.
  uint32_t position = 0;
  ASSERT_EQ(pmcore_stringtable_position(table_, 3, &position), 0u);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(listing(table_), (std::vector<std::string>{"1:a", "3:d", "4:e", "5:bc"}));
}

TEST_F(StringtableTest, RemovingEveryTextEmptiesTheBuffer) {
  add("only");
  add("two");
  ASSERT_EQ(pmcore_stringtable_remove(table_, 1), 0u);
  ASSERT_EQ(pmcore_stringtable_remove(table_, 2), 0u);
  // With no live text left even the leading NUL is gone, yet the ids go on from 3.
  EXPECT_EQ(image(), "");
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(add("three"), 3u);
  EXPECT_EQ(image(), "\0three\0"s);
}

TEST_F(StringtableTest, IdCodes) {
  add("a");
  add("b");
  ASSERT_EQ(pmcore_stringtable_remove(table_, 1), 0u);
  struct Case {
    uint32_t id;
    pmlib_error_t code;
  };
  // Ids 1 and 2 were given and 1 was removed. So 0 is never a valid id, 1 is known but gone, and 3
  // is the first id beyond those given. The three calls below must agree on each.
  const std::vector<Case> cases = {
      {0, PMCORE_DT_ERR_ARGUMENT},
      {1, PMCORE_DT_NOT_FOUND},
      {3, PMCORE_DT_OUT_OF_RANGE},
      {1000, PMCORE_DT_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const char* t = nullptr;
    uint32_t position = 0;
    EXPECT_EQ(pmcore_stringtable_get(table_, c.id, &t), c.code);
    EXPECT_EQ(pmcore_stringtable_position(table_, c.id, &position), c.code);
    EXPECT_EQ(pmcore_stringtable_remove(table_, c.id), c.code);
  }
  uint32_t id = 0;
  // One text is live, so position 1 is already past the end although id 2 exists: enum counts live
  // texts, not ids.
  EXPECT_EQ(pmcore_stringtable_enum(table_, 1, &id, nullptr), PMCORE_DT_OUT_OF_RANGE);
  EXPECT_EQ(text(2), "b");
}

TEST_F(StringtableTest, AViewGivesWhatGetGives) {
  // Texts added, some removed, more added after a load from an image: for every id around them
  // the view answers get's text, or nothing where get answers a code.
  std::mt19937 random(11);
  // At most 200 different texts are drawn, so ids end at 201 at the latest and the loop to 259
  // below also asks beyond them. The removals reach id 143, so the draws must give at least that
  // many ids; the fixed seed keeps this the same on each run.
  for (int i = 0; i < 300; ++i) add("text " + std::to_string(random() % 200));
  for (uint32_t id = 3; id < 150; id += 7) ASSERT_EQ(pmcore_stringtable_remove(table_, id), 0u);
  add("after the removals");
  pmcore_stringtable_view_t view;
  ASSERT_EQ(pmcore_stringtable_view(table_, &view), 0u);
  for (uint32_t id = 0; id < 260; ++id) {
    SCOPED_TRACE(id);
    const char* got = nullptr;
    const pmlib_error_t code = pmcore_stringtable_get(table_, id, &got);
    const char* seen = pmcore_stringtable_view_text(view, id);
    if (code != 0) {
      EXPECT_EQ(nullptr, seen);
    } else {
      // Both sides are const char*, so this compares addresses: the view must point at the very
      // bytes get answers, not at an equal copy. The view is taken after the last add and removal.
      EXPECT_EQ(got, seen);
    }
  }
  pmcore_stringtable_t empty = nullptr;
  ASSERT_EQ(pmcore_stringtable_create(&empty, 0), 0u);
  keep(empty, pmcore_stringtable_delete);
  ASSERT_EQ(pmcore_stringtable_view(empty, &view), 0u);
  EXPECT_EQ(nullptr, pmcore_stringtable_view_text(view, 1));
  EXPECT_EQ(PMCORE_DT_ERR_ARGUMENT, pmcore_stringtable_view(table_, nullptr));
}

TEST_F(StringtableTest, EmptyTextsAreRefused) {
  // The cast gives the null pointer the type of the other entries; a bare nullptr would keep the
  // list's element type from being deduced. The last two texts are refused for their first byte,
  // which is above 0x7f.
  for (const char* empty :
       {static_cast<const char*>(nullptr), "", "\x80name", "\xf0\x9f\x8e\xb5"}) {
    uint32_t id = 0;
    EXPECT_EQ(pmcore_stringtable_add(table_, empty, &id), PMCORE_DT_ERR_ARGUMENT);
  }
  EXPECT_EQ(count(), 0u);
  // Bytes above 0x7f are accepted later in a text, and id 1 shows that the refused adds used up no
  // id.
  EXPECT_EQ(add("caf\xc3\xa9"), 1u);
}

// "Ez" and "FY" hash alike (69 x 33 + 122 = 70 x 33 + 89), and so does every text made of them
// pairwise: look-ups must compare the texts, not only the hashes.
TEST_F(StringtableTest, TextsWithTheSameHashStayApart) {
  // The four long texts share one hash and the two short ones share another, so there are two
  // groups of collisions.
  const std::vector<std::string> texts = {"EzEz", "EzFY", "FYEz", "FYFY", "Ez", "FY"};
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(add(texts[i]), i + 1);
  // Adding again must find each text inside its group, not just the first one with that hash.
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(add(texts[i]), i + 1) << texts[i];
  // Takes one text out of each group; the others with the same hash must still be found
  // afterwards.
  ASSERT_EQ(pmcore_stringtable_remove(table_, 2), 0u);
  ASSERT_EQ(pmcore_stringtable_remove(table_, 5), 0u);
  uint32_t id = 0;
  EXPECT_EQ(pmcore_stringtable_find(table_, "EzFY", &id), PMCORE_DT_NOT_FOUND);
  EXPECT_EQ(pmcore_stringtable_find(table_, "Ez", &id), PMCORE_DT_NOT_FOUND);
  for (uint32_t expected : {1u, 3u, 4u, 6u}) {
    ASSERT_EQ(pmcore_stringtable_find(table_, texts[expected - 1].c_str(), &id), 0u);
    EXPECT_EQ(id, expected);
  }
  EXPECT_EQ(add("EzFY"), 7u);
}

TEST_F(StringtableTest, LoadAcceptsWellFormedImagesOnly) {
  struct Case {
    std::string bytes;
    pmlib_error_t code;
    std::vector<std::string> texts;
  };
  // A good image starts with a NUL, holds at least one text and closes each with a NUL; more NULs
  // may follow the last text. "\0a\0\0b\0" is refused because a text follows the doubled NUL,
  // "\0a\0\0" is taken because nothing does.
  const std::vector<Case> cases = {
      {"\0a\0\0"s, 0, {"1:a"}},
      {"\0a\0bc\0d\0"s, 0, {"1:a", "2:bc", "3:d"}},
      {"\0dup\0dup\0"s, 0, {"1:dup", "2:dup"}},  // equal texts are not merged
      {"\0\0a\0"s, PMCORE_DT_ERR_ARGUMENT, {}},
      {"a\0b\0"s, PMCORE_DT_ERR_ARGUMENT, {}},
      {"\0a\0\0b\0"s, PMCORE_DT_ERR_ARGUMENT, {}},
      {"\0ab"s, PMCORE_DT_ERR_ARGUMENT, {}},
      {"\0\0"s, PMCORE_DT_ERR_ARGUMENT, {}},
      {"\0\0\0\0"s, PMCORE_DT_ERR_ARGUMENT, {}},
      {"\0a"s, PMCORE_DT_ERR_ARGUMENT, {}},
      {""s, PMCORE_DT_ERR_ARGUMENT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    pmcore_stringtable_t table = nullptr;
    ASSERT_EQ(pmcore_stringtable_create(&table, 0), 0u);
    uint32_t id = 0;
    // The earlier text tells the outcomes apart: a good image replaces it and numbers its texts
    // from 1, a refused one leaves it as id 1.
    ASSERT_EQ(pmcore_stringtable_add(table, "old", &id), 0u);
    EXPECT_EQ(pmcore_stringtable_load(table, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
              c.code);
    if (c.code == 0) {
      EXPECT_EQ(listing(table), c.texts);
    } else {
      EXPECT_EQ(listing(table), (std::vector<std::string>{"1:old"})) << "a refused image changes "
                                                                        "nothing";
    }
    EXPECT_EQ(pmcore_stringtable_delete(table), 0u);
  }
  EXPECT_EQ(pmcore_stringtable_load(table_, nullptr, 5), PMCORE_DT_ERR_ARGUMENT);
}

TEST_F(StringtableTest, LoadDropsTrailingNulsAndTakesNewAdds) {
  // Two of the three closing NULs are surplus. If they stayed, the text added next would follow an
  // empty one and the image could not be loaded again.
  ASSERT_EQ(load("\0one\0two\0\0\0"s), 0u);
  EXPECT_EQ(image(), "\0one\0two\0"s);
  EXPECT_EQ(add("two"), 2u);
  EXPECT_EQ(add("three"), 3u);
  uint32_t id = 0;
  ASSERT_EQ(pmcore_stringtable_find(table_, "one", &id), 0u);
  EXPECT_EQ(id, 1u);
  EXPECT_FALSE(has_gaps());
}

TEST_F(StringtableTest, BufferRoundTripKeepsIdsOrRenumbersAfterGaps) {
  // 211 is prime and 37 is not a multiple of it, so the 200 values of i give 200 different texts,
  // in mixed order: i = 5 gives 185, i = 6 gives 222 - 211 = 11. The removals below rely on ids 1
  // to 200 all being given.
  for (int i = 0; i < 200; ++i) add("ident-" + std::to_string(i * 37 % 211));
  pmcore_stringtable_t copy = nullptr;
  ASSERT_EQ(pmcore_stringtable_create(&copy, 0), 0u);
  std::string bytes = image();
  ASSERT_EQ(pmcore_stringtable_load(copy, bytes.data(), static_cast<uint32_t>(bytes.size())), 0u);
  EXPECT_EQ(listing(copy), listing(table_));
  EXPECT_EQ(image_of(copy), bytes);

  // After removals the live texts load as 1..count, in id order.
  for (uint32_t id : {1u, 50u, 51u, 200u}) ASSERT_EQ(pmcore_stringtable_remove(table_, id), 0u);
  ASSERT_TRUE(has_gaps());
  bytes = image();
  ASSERT_EQ(pmcore_stringtable_load(copy, bytes.data(), static_cast<uint32_t>(bytes.size())), 0u);
  std::vector<std::string> before = listing(table_);
  std::vector<std::string> after = listing(copy);
  ASSERT_EQ(after.size(), 196u);
  for (size_t i = 0; i < after.size(); ++i) {
    // Keeps the colon, so that putting the new number in front makes a whole entry. With id 1
    // removed, "2:ident-37" has to come back as "1:ident-37".
    std::string text_before = before[i].substr(before[i].find(':'));
    EXPECT_EQ(after[i], std::to_string(i + 1) + text_before);
  }
  for (size_t i = 0; i < after.size(); ++i) {
    uint32_t id = 0;
    std::string t = after[i].substr(after[i].find(':') + 1);
    ASSERT_EQ(pmcore_stringtable_find(copy, t.c_str(), &id), 0u);
    EXPECT_EQ(id, i + 1);
  }
  EXPECT_EQ(pmcore_stringtable_delete(copy), 0u);
}

// Random byte images: each is refused or loads into texts that rebuild the same image; nothing
// is read outside the bytes given (checked by the address sanitizer build).
TEST_F(StringtableTest, LoadOfArbitraryBytesNeverMisreads) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    size_t size = random() % 24;
    std::string bytes(size, '\0');
    for (char& b : bytes) {
      uint32_t r = random() % 4;
      b = r == 0 ? '\0' : static_cast<char>('a' + random() % 3);
    }
    // Forcing a NUL at either end half of the time lets far more images load; by chance alone only
    // a quarter of the bytes are NUL.
    if (size > 0 && random() % 2 == 0) bytes[0] = '\0';
    if (size > 0 && random() % 2 == 0) bytes[size - 1] = '\0';
    // A copy on the heap of exactly this size, so that a read past its end is caught.
    std::vector<char> exact(bytes.begin(), bytes.end());
    // An empty vector may have a null data address, so "" stands in and the image is refused for
    // its size, not for a null pointer.
    pmlib_error_t code = pmcore_stringtable_load(table_, exact.empty() ? "" : exact.data(),
                                                 static_cast<uint32_t>(exact.size()));
    if (code != 0) {
      ASSERT_EQ(code, PMCORE_DT_ERR_ARGUMENT);
      continue;
    }
    std::string rebuilt = "\0"s;
    for (const std::string& entry : listing(table_))
      rebuilt += entry.substr(entry.find(':') + 1) + '\0';
    ASSERT_EQ(image(), rebuilt);
    // Only the front of the input is compared, since a load drops surplus NULs at the end.
    ASSERT_EQ(bytes.substr(0, rebuilt.size()), rebuilt);
  }
}

// Each allocation of a sequence of adds and a load fails in turn: a failed add or load leaves the
// table as it was, and an id is never handed out twice.
TEST_F(StringtableTest, FailuresLeaveTheTableAsItWas) {
  // Each round allows one more allocation than the last; the loop ends with the first round in
  // which no add and no load failed.
  for (int64_t budget = 0;; ++budget) {
    pmcore_stringtable_t table = nullptr;
    ASSERT_EQ(pmcore_stringtable_create(&table, 0), 0u);
    // Set after the create, so that the budget is spent on the adds and the load alone.
    memory().fail_after(budget);
    bool failed = false;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 30; ++i) {
      std::string before = image_of(table);
      std::vector<std::string> listed = listing(table);
      uint32_t id = 0;
      std::string t = "text number " + std::to_string(i);
      pmlib_error_t code = pmcore_stringtable_add(table, t.c_str(), &id);
      if (code != 0) {
        EXPECT_EQ(code & 0xffffu, 2u) << "a memory failure";
        EXPECT_EQ(image_of(table), before);
        EXPECT_EQ(listing(table), listed);
        failed = true;
        continue;
      }
      // A removed id stays in ids, so this also catches an id handed out again after its text was
      // removed.
      for (uint32_t earlier : ids) EXPECT_NE(earlier, id);
      ids.push_back(id);
      // After each fifth add, if it succeeded, an id from the middle goes: with no failures, i = 4
      // sees five ids and removes the third. Later adds then work on a table with gaps.
      if (i % 5 == 4) pmcore_stringtable_remove(table, ids[ids.size() / 2]);
    }
    std::string before = image_of(table);
    std::vector<std::string> listed = listing(table);
    const std::string fresh = "\0alpha\0beta\0gamma\0"s;
    pmlib_error_t code =
        pmcore_stringtable_load(table, fresh.data(), static_cast<uint32_t>(fresh.size()));
    if (code != 0) {
      EXPECT_EQ(code & 0xffffu, 2u);
      EXPECT_EQ(image_of(table), before);
      EXPECT_EQ(listing(table), listed);
      failed = true;
    } else {
      EXPECT_EQ(listing(table), (std::vector<std::string>{"1:alpha", "2:beta", "3:gamma"}));
    }
    // The limit has to be lifted before the next round, whose create must succeed.
    memory().fail_after(-1);
    EXPECT_EQ(pmcore_stringtable_delete(table), 0u);
    if (!failed) break;
  }
}

// The plain form of the table's look-up: {hash, slot} pairs kept in hash order in a sorted
// vector, searched from the first pair of the text's hash, loads sorting the pairs once. The
// table answers exactly as this does, also for images that hold a text more than once.
class SortedPairsTable {
 public:
  SortedPairsTable() { reset_pairs(); }
  ~SortedPairsTable() { pmcore_vector2_delete(pairs_); }

  // An id is the slot number plus one. A removal leaves the slot in slots_, so its size only grows
  // between loads and no id comes twice. A live equal text answers its own id and adds no pair.
  uint32_t add(const std::string& text) {
    int64_t slot = search(text);
    if (slot >= 0) return static_cast<uint32_t>(slot) + 1;
    Pair pair{hash(text), static_cast<uint32_t>(slots_.size())};
    slots_.push_back(text);
    live_.push_back(true);
    EXPECT_EQ(pmcore_vector2_add(pairs_, &pair, sizeof pair, nullptr), 0u);
    return pair.slot + 1;
  }
  std::string find(const std::string& text) const {
    int64_t slot = search(text);
    return slot < 0 ? absent_code(PMCORE_DT_NOT_FOUND) : std::to_string(slot + 1);
  }
  pmlib_error_t remove(uint32_t id) {
    // The order of the checks matters: 0 would wrap in id - 1, and live_ may be read only once the
    // id is known to be within slots_.
    if (id == 0) return PMCORE_DT_ERR_ARGUMENT;
    if (id > slots_.size()) return PMCORE_DT_OUT_OF_RANGE;
    if (!live_[id - 1]) return PMCORE_DT_NOT_FOUND;
    // Starts at the first pair of this hash and walks on to the one with this slot. The walk needs
    // no end check because a live slot has exactly one pair.
    uint32_t index = first_pair(hash(slots_[id - 1]));
    while (pair_at(index).slot != id - 1) ++index;
    EXPECT_EQ(pmcore_vector2_remove(pairs_, index), 0u);
    live_[id - 1] = false;
    return 0;
  }
  // Replaces all texts, so ids start at 1 again. Equal texts each get a slot and a pair, unlike in
  // add().
  void load(const std::vector<std::string>& texts) {
    slots_ = texts;
    live_.assign(texts.size(), true);
    reset_pairs();
    pmcore_vector2_sort(pairs_, nullptr, false);
    for (uint32_t slot = 0; slot < texts.size(); ++slot) {
      Pair pair{hash(texts[slot]), slot};
      pmcore_vector2_add(pairs_, &pair, sizeof pair, nullptr);
    }
    // The sort looks at hashes only. For a text held twice, find() answers the pair that comes
    // first, so its id depends on the order the sort leaves equal hashes in.
    pmcore_vector2_sort(pairs_, compare_pairs, true);
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
      if (live_[slot]) out.push_back(std::to_string(slot + 1) + ":" + slots_[slot]);
    }
    return out;
  }

 private:
  struct Pair {
    uint32_t hash;
    uint32_t slot;
  };
  // Compares the hashes instead of subtracting them, as a difference of two 32-bit unsigned values
  // need not fit an int. The slot is left out, so a key with slot 0 matches any pair of its hash.
  static int compare_pairs(const void* a, const void* b) {
    uint32_t x = static_cast<const Pair*>(a)->hash;
    uint32_t y = static_cast<const Pair*>(b)->hash;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Wraps at 32 bits by unsigned arithmetic. The bytes are taken as unsigned char, so those above
  // 0x7f count as 128 to 255. "a" gives 5381 x 33 + 97 = 177670.
  static uint32_t hash(const std::string& text) {
    uint32_t h = 5381;
    for (unsigned char c : text) h = h * 33 + c;
    return h;
  }
  void reset_pairs() {
    pmcore_vector2_delete(pairs_);
    pairs_ = nullptr;
    EXPECT_EQ(
        pmcore_vector2_create(&pairs_, sizeof(Pair), PMCORE_FLAG_SORTED, compare_pairs, nullptr),
        0u);
  }
  Pair pair_at(uint32_t index) const {
    void* record = nullptr;
    EXPECT_EQ(pmcore_vector2_get(pairs_, index, &record), 0u);
    return *static_cast<Pair*>(record);
  }
  // Relies on find answering the first of several pairs with equal hashes. UINT32_MAX means none,
  // and it fails the index check in search() at once.
  uint32_t first_pair(uint32_t h) const {
    Pair key{h, 0};
    uint32_t index = 0;
    return pmcore_vector2_find(pairs_, &key, &index) == 0 ? index : UINT32_MAX;
  }
  // Walks the run of pairs with this hash and compares the texts. Answers the slot, or -1 when no
  // live text matches; 64 bits hold both -1 and every slot number.
  int64_t search(const std::string& text) const {
    const uint32_t h = hash(text);
    uint32_t count = 0;
    pmcore_vector2_count(pairs_, &count);
    for (uint32_t index = first_pair(h); index < count && pair_at(index).hash == h; ++index) {
      if (slots_[pair_at(index).slot] == text) return pair_at(index).slot;
    }
    return -1;
  }

  // Texts by slot, removed ones included; live_ has the same length and tells which still count.
  std::vector<std::string> slots_;
  std::vector<bool> live_;
  pmcore_vector2_t pairs_ = nullptr;
};

// Random adds, finds, removals and loads (of the table's own image and of images that repeat
// texts), mostly of texts whose hashes collide: the table and the plain form answer alike.
TEST_F(StringtableTest, LookUpAnswersAsSortedPairs) {
  // "Ez" and "FY" hash alike, so every text made of the same number of them collides.
  std::vector<std::string> pool;
  // Makes 2 + 4 + 8 = 14 texts, one block per bit from the lowest: blocks = 2 and bits = 2 give
  // "EzFY". They take the first 14 places of the pool, which the loads with repeated texts draw
  // from.
  for (int blocks = 1; blocks <= 3; ++blocks) {
    for (int bits = 0; bits < (1 << blocks); ++bits) {
      std::string text;
      for (int b = 0; b < blocks; ++b) text += (bits >> b & 1) != 0 ? "FY" : "Ez";
      pool.push_back(text);
    }
  }
  for (int i = 0; i < 40; ++i) pool.push_back("text " + std::to_string(i));
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    pmcore_stringtable_t table = nullptr;
    ASSERT_EQ(pmcore_stringtable_create(&table, 0), 0u);
    SortedPairsTable plain;
    for (int step = 0; step < 300; ++step) {
      const std::string& text = pool[pick(pool.size())];
      // Of ten draws four add, two remove, two load and two change nothing; the checks after the
      // switch run in any case.
      switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {
          uint32_t id = 0;
          ASSERT_EQ(pmcore_stringtable_add(table, text.c_str(), &id), 0u);
          ASSERT_EQ(id, plain.add(text)) << "add " << text;
          break;
        }
        case 4:
        case 5: {
          // Runs from 0 to two above the live count, so it can hit id 0, a removed id or one never
          // given, and the codes are compared too.
          const uint32_t id = static_cast<uint32_t>(pick(listing(table).size() + 3));
          ASSERT_EQ(pmcore_stringtable_remove(table, id), plain.remove(id)) << "remove " << id;
          break;
        }
        case 6: {
          // The table's own image: kept ids, or renumbered after gaps.
          const std::string own = image_of(table);
          // An empty table has an empty image, which load refuses.
          if (own.empty()) break;
          std::vector<std::string> texts;
          // Starts behind the leading NUL and steps over each closing one: for "\0a\0bc\0" at is
          // 1, then 3, then 6, the size, which ends the loop.
          for (size_t at = 1; at < own.size(); at = own.find('\0', at) + 1) {
            texts.push_back(own.substr(at, own.find('\0', at) - at));
          }
          ASSERT_EQ(pmcore_stringtable_load(table, own.data(), static_cast<uint32_t>(own.size())),
                    0u);
          plain.load(texts);
          break;
        }
        case 7: {
          // An image that holds some texts more than once.
          std::vector<std::string> texts;
          std::string bytes(1, '\0');
          for (size_t n = 1 + pick(14); n > 0; --n) {
            // Half of the draws come from the 14 colliding texts alone, which makes repeats within
            // one image likely.
            texts.push_back(pool[pick(pick(2) == 0 ? 14 : pool.size())]);
            bytes += texts.back() + '\0';
          }
          ASSERT_EQ(
              pmcore_stringtable_load(table, bytes.data(), static_cast<uint32_t>(bytes.size())),
              0u);
          plain.load(texts);
          break;
        }
        default:
          break;
      }
      // The second probe goes round the 54 texts of the pool, so in 300 steps each is looked up at
      // least five times, whether it is in the table or not.
      for (const std::string& probe : {text, pool[step % pool.size()]}) {
        uint32_t id = 0;
        const pmlib_error_t code = pmcore_stringtable_find(table, probe.c_str(), &id);
        ASSERT_EQ(code == 0 ? std::to_string(id) : absent_code(code), plain.find(probe))
            << "find " << probe << " at step " << step;
      }
      ASSERT_EQ(listing(table), plain.listing()) << "step " << step;
      // Whether some live text is held under two ids.
      std::vector<std::string> live;
      // Cuts off the id, so that one text under two ids gives two equal strings, which lie side by
      // side after the sort.
      for (const std::string& entry : plain.listing())
        live.push_back(entry.substr(entry.find(':')));
      std::sort(live.begin(), live.end());
      const bool twice = std::adjacent_find(live.begin(), live.end()) != live.end();
      // Starts as the wrong answer, so a call that succeeds without writing it fails the next
      // check.
      bool repeats = !twice;
      ASSERT_EQ(pmcore_stringtable_repeats(table, &repeats), 0u);
      ASSERT_EQ(repeats, twice) << "step " << step;
    }
    EXPECT_EQ(pmcore_stringtable_delete(table), 0u);
  }
}

TEST_F(StringtableTest, ManyIdentsAreFoundByText) {
  const uint32_t n = 20000;
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(add("track-" + std::to_string(i)), i + 1);
  // Removes the texts with i = 0, 3, 6 and so on, whose ids are 1, 4, 7, which leaves gaps all
  // through a large table.
  for (uint32_t i = 0; i < n; i += 3) ASSERT_EQ(pmcore_stringtable_remove(table_, i + 1), 0u);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t id = 0;
    std::string t = "track-" + std::to_string(i);
    pmlib_error_t code = pmcore_stringtable_find(table_, t.c_str(), &id);
    if (i % 3 == 0) {
      ASSERT_EQ(code, PMCORE_DT_NOT_FOUND);
    } else {
      ASSERT_EQ(code, 0u);
      ASSERT_EQ(id, i + 1);
      ASSERT_EQ(text(id), t);
    }
  }
}

TEST_F(StringtableTest, ArgumentAndMarkerCodes) {
  uint32_t id = 0;
  const char* t = nullptr;
  EXPECT_EQ(pmcore_stringtable_add(nullptr, "a", &id), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringtable_find(table_, "a", nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringtable_find(table_, nullptr, &id), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringtable_get(table_, 1, nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringtable_count(table_, nullptr), PMCORE_DT_ERR_ARGUMENT);
  // The id output of enum is required, while its text output may be null.
  EXPECT_EQ(pmcore_stringtable_enum(table_, 0, nullptr, &t), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringtable_create(nullptr, 0), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringtable_delete(nullptr), 0u);
  EXPECT_EQ(pmcore_stringtable_add(table_, "b", nullptr), 0u);  // the id output is optional
  // Shows that the add without an id output did store "b", and that the refused calls before it
  // used no id.
  EXPECT_EQ(add("b"), 1u);

  pmcore_vector_t other = nullptr;
  ASSERT_EQ(pmcore_vector_create(&other, 0, nullptr, nullptr), 0u);
  // A live container of another kind: each call must notice this from the handle and answer the
  // marker code.
  auto wrong = reinterpret_cast<pmcore_stringtable_t>(other);
  uint32_t n = 0;
  EXPECT_EQ(pmcore_stringtable_add(wrong, "a", &id), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringtable_find(wrong, "a", &id), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringtable_get(wrong, 1, &t), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringtable_remove(wrong, 1), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringtable_count(wrong, &n), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringtable_enum(wrong, 0, &id, &t), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringtable_position(wrong, 1, &n), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringtable_buffer(wrong, nullptr, nullptr, nullptr), PMCORE_DT_ERR_BAD_MARKER);
  // The image is well formed, so the handle is the only thing wrong.
  EXPECT_EQ(pmcore_stringtable_load(wrong, "\0a\0", 3), PMCORE_DT_ERR_BAD_MARKER);
  // The refused delete must leave the vector whole, as the next line deletes it properly.
  EXPECT_EQ(pmcore_stringtable_delete(wrong), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector_delete(other), 0u);
}

}  // namespace
