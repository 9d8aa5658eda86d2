// The hash table: key case rules, the rebuild points of the bucket array, insertion-order
// enumeration with the memo, replacing and appending values, deferred release in locked tables,
// clear order, flags, codes and failed adds.
#include "core/pmcore_hashtable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/container_fixture.h"
#include "core/pmcore_vector.h"

namespace {

// What the release function saw, as "data text" entries (values in these tests are texts).
std::vector<std::string>& release_log() {
  // The log is one function-local static shared by the whole test program, so entries outlive a
  // test. SetUp empties it, and tests that loop over cases clear it again themselves.
  static std::vector<std::string> log;
  return log;
}

// Takes the length from size because put stores texts without a NUL. The log keeps its own copy of
// the bytes, so an entry stays readable whatever happens to the block after the release.
void release_text(void* data, uint32_t size) {
  release_log().emplace_back(static_cast<const char*>(data), size);
}

// The key hash: h = h * 33 + b from 5381, "a" to "z" counted upper case.
uint32_t folded_hash(const std::string& key) {
  // Used to predict buckets, so it must agree with the table's own hash. "a" and "A" both give
  // 5381 * 33 + 65 = 177638, which is bucket 6 of 16 (177638 & 15). Longer keys wrap modulo 2^32.
  uint32_t h = 5381;
  // Reading the bytes as unsigned keeps those from 0x80 up at 128 to 255. A signed char would add
  // a negative number and change the hash.
  for (unsigned char b : key) {
    uint32_t c = b;
    if (c >= 'a' && c <= 'z') c -= 32;
    h = h * 33 + c;
  }
  return h;
}

// Fixture for the table tests: make creates a table and registers its delete function through
// keep, put and get work on plain texts, and walk turns the whole content into a list that one
// comparison can check.
class HashtableTest : public pmtest::ContainerTest {
 protected:
  void SetUp() override {
    pmtest::ContainerTest::SetUp();
    release_log().clear();
  }

  // Tables log their releases by default. Tests that pass nullptr as the release function leave no
  // trace in the log.
  pmcore_hashtable_t make(uint32_t flags, pmcore_hashtable_release_fn release = release_text) {
    pmcore_hashtable_t t = nullptr;
    EXPECT_EQ(pmcore_hashtable_create(&t, flags, release), 0u);
    return keep(t, pmcore_hashtable_delete);
  }

  // Adds a copy of the text (without its NUL) under key.
  static pmlib_error_t put(pmcore_hashtable_t t, const char* key, const char* text) {
    // The text must not be empty: a non-null pointer with size 0 is refused with the argument
    // code, as ArgumentCodes checks.
    return pmcore_hashtable_add(t, key, text, static_cast<uint32_t>(std::strlen(text)), true);
  }

  static std::string get(pmcore_hashtable_t t, const char* key, uint32_t index = 0) {
    void* data = nullptr;
    uint32_t size = 0;
    pmlib_error_t code = pmcore_hashtable_get(t, key, index, &data, &size);
    // A failure comes back as the code in angle brackets, so one string comparison covers both a
    // found value and an expected error.
    if (code != 0) return "<" + std::to_string(code) + ">";
    return std::string(static_cast<const char*>(data), size);
  }

  // Every value by index as "key=value".
  static std::vector<std::string> walk(pmcore_hashtable_t t) {
    std::vector<std::string> out;
    // Has no bound of its own and ends at the out-of-range code. Walking also moves the
    // enumeration memo and, in a locked table, counts as handing out each value, so a later
    // replacement there is deferred.
    for (uint32_t i = 0;; ++i) {
      const char* key = nullptr;
      void* data = nullptr;
      uint32_t size = 0;
      pmlib_error_t code = pmcore_hashtable_enum(t, i, &key, &data, &size);
      if (code == PMCORE_DT_OUT_OF_RANGE) break;
      EXPECT_EQ(code, 0u);
      out.push_back(std::string(key) + "=" + std::string(static_cast<const char*>(data), size));
    }
    return out;
  }
};

TEST_F(HashtableTest, KeysIgnoreAsciiCaseUnlessCaseSensitive) {
  // The probe is looked up in a table holding the single key "Mood". "Moo" shows that a prefix of
  // a stored key does not match.
  struct Case {
    uint32_t flags;
    const char* probe;
    bool found;
  };
  const std::vector<Case> cases = {
      {0, "MOOD", true},
      {0, "mood", true},
      {0, "Mood", true},
      {0, "Moo", false},
      {PMCORE_HASH_CASE_SENSITIVE, "MOOD", false},
      {PMCORE_HASH_CASE_SENSITIVE, "Mood", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.probe) + " flags " + std::to_string(c.flags));
    // Case handling is fixed by the flags at creation, so each case needs a table of its own.
    pmcore_hashtable_t t = make(c.flags);
    ASSERT_EQ(put(t, "Mood", "calm"), 0u);
    EXPECT_EQ(get(t, c.probe), c.found ? "calm" : "<" + std::to_string(PMCORE_DT_NOT_FOUND) + ">");
  }
  // Only ASCII letters fold: bytes of other characters compare as they are.
  pmcore_hashtable_t t = make(0);
  // The key ends in the two UTF-8 bytes of a small e-acute, C3 A9. The capital is C3 89, so "CAF"
  // folds and matches while the differing last byte does not.
  ASSERT_EQ(put(t, "caf\xc3\xa9", "e-acute"), 0u);
  EXPECT_EQ(get(t, "CAF\xc3\xa9"), "e-acute");
  EXPECT_EQ(get(t, "CAF\xc3\x89"), "<" + std::to_string(PMCORE_DT_NOT_FOUND) + ">");
}

// Keys k0, k1, ... sorted into the bucket they take in an array of `buckets` entries.
std::vector<std::string> keys_in_distinct_buckets(uint32_t n, uint32_t buckets,
                                                  std::string* colliding) {
  // Takes k0, k1, ... in turn and keeps the first n that land in unused buckets. The mask needs
  // buckets to be a power of two, and n must not exceed buckets or the loop cannot finish.
  std::vector<std::string> keys;
  std::vector<bool> used(buckets, false);
  colliding->clear();
  for (uint32_t i = 0; keys.size() < n || colliding->empty(); ++i) {
    // With 16 buckets, k0 to k9 take buckets 0 to 9, k10 to k18 fall into 1 to 9 and are skipped,
    // and k19 takes 10. For n = 11 that completes the set, and k20, in bucket 2, becomes the
    // colliding key.
    std::string key = "k" + std::to_string(i);
    uint32_t bucket = folded_hash(key) & (buckets - 1);
    if (!used[bucket] && keys.size() < n) {
      used[bucket] = true;
      keys.push_back(key);
    } else if (used[bucket] && colliding->empty() && keys.size() == n) {
      *colliding = key;
    }
  }
  return keys;
}

// Bucket array of 16: a new key rebuilds it (to 32) once occupied buckets plus collisions,
// counting the new key's own collision, reach 12.
TEST_F(HashtableTest, RebuildsAtItsGrowthPoints) {
  pmcore_hashtable_t t = make(0, nullptr);
  // Creating a table allocates no bucket array; the first add brings it to 16.
  EXPECT_EQ(pmcore::hashtable_bucket_count(t), 0u);
  std::string colliding;
  std::vector<std::string> keys = keys_in_distinct_buckets(11, 16, &colliding);
  for (const std::string& key : keys) ASSERT_EQ(put(t, key.c_str(), "v"), 0u);
  EXPECT_EQ(pmcore::hashtable_bucket_count(t), 16u) << "11 occupied buckets";
  // Eleven buckets are occupied and this key adds one collision: 11 + 1 = 12, so the array
  // doubles.
  ASSERT_EQ(put(t, colliding.c_str(), "v"), 0u);
  EXPECT_EQ(pmcore::hashtable_bucket_count(t), 32u) << "the 12th key collided";

  pmcore_hashtable_t u = make(0, nullptr);
  keys = keys_in_distinct_buckets(13, 16, &colliding);
  // The twelfth key finds 11 occupied buckets and no collision, which is below 12. The bucket a
  // new key is about to occupy does not count towards its own check, so the rebuild waits for the
  // thirteenth key, which finds 12.
  for (size_t i = 0; i < 12; ++i) ASSERT_EQ(put(u, keys[i].c_str(), "v"), 0u);
  EXPECT_EQ(pmcore::hashtable_bucket_count(u), 16u) << "12 keys in 12 buckets still fit";
  ASSERT_EQ(put(u, keys[12].c_str(), "v"), 0u);
  EXPECT_EQ(pmcore::hashtable_bucket_count(u), 32u) << "the 13th key rebuilds";

  // A present key never rebuilds, and every key survives the rebuilds in insertion order.
  ASSERT_EQ(put(u, keys[0].c_str(), "w"), 0u);
  EXPECT_EQ(pmcore::hashtable_bucket_count(u), 32u);
  std::vector<std::string> order = walk(u);
  ASSERT_EQ(order.size(), 13u);
  // Replacing the value leaves the key at its original place in the order instead of moving it to
  // the end.
  EXPECT_EQ(order[0], keys[0] + "=w");
  for (size_t i = 1; i < 13; ++i) EXPECT_EQ(order[i], keys[i] + "=v");
}

TEST_F(HashtableTest, ManyKeysStayFoundAndInInsertionOrder) {
  pmcore_hashtable_t t = make(PMCORE_HASH_CASE_SENSITIVE, nullptr);
  const uint32_t n = 5000;
  for (uint32_t i = 0; i < n; ++i) {
    // 100003 is prime and 7919 is not a multiple of it, so the 5000 keys are distinct although
    // their numbers jump about: 0, 7919, ..., 95028, then 2944 for i = 13. The largest product,
    // 4999 * 7919, fits in 32 bits.
    std::string key = "key-" + std::to_string(i * 7919 % 100003);
    ASSERT_EQ(put(t, key.c_str(), std::to_string(i).c_str()), 0u);
  }
  uint32_t count = 0;
  ASSERT_EQ(pmcore_hashtable_count(t, &count), 0u);
  EXPECT_EQ(count, n);
  std::vector<std::string> order = walk(t);
  ASSERT_EQ(order.size(), n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string key = "key-" + std::to_string(i * 7919 % 100003);
    // Insertion order differs from numeric key order here, so an enumeration that followed buckets
    // or sorted keys would fail.
    ASSERT_EQ(order[i], key + "=" + std::to_string(i));
    ASSERT_EQ(get(t, key.c_str()), std::to_string(i));
  }
}

TEST_F(HashtableTest, EnumeratesValuesInKeyInsertionOrder) {
  pmcore_hashtable_t t = make(PMCORE_HASH_MULTI_VALUE);
  ASSERT_EQ(put(t, "k1", "a"), 0u);
  ASSERT_EQ(put(t, "k2", "b"), 0u);
  ASSERT_EQ(put(t, "k3", "d"), 0u);
  // Added last and in another case, yet it joins the existing key: the walk lists it right after
  // "b", ahead of k3's value, and under the spelling stored first, "k2".
  ASSERT_EQ(put(t, "K2", "c"), 0u);
  EXPECT_EQ(walk(t), (std::vector<std::string>{"k1=a", "k2=b", "k2=c", "k3=d"}));
  // Indexes run over values, not keys: three keys hold four values, so 4 is the first index past
  // the end.
  EXPECT_EQ(pmcore_hashtable_enum(t, 4, nullptr, nullptr, nullptr), PMCORE_DT_OUT_OF_RANGE);
  uint32_t count = 0;
  ASSERT_EQ(pmcore_hashtable_value_count(t, "k2", &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(get(t, "k2", 1), "c");
  EXPECT_EQ(get(t, "k2", 2), "<" + std::to_string(PMCORE_DT_NOT_FOUND) + ">");
}

// The memo remembers where the last index walk stood; a value added under an earlier key moves
// every later index, and the next walk must still see each value at its new place.
TEST_F(HashtableTest, EnumerationMemoFollowsAddsBeforeIt) {
  pmcore_hashtable_t t = make(PMCORE_HASH_MULTI_VALUE);
  for (const char* key : {"a", "b", "c", "d"}) ASSERT_EQ(put(t, key, key), 0u);
  const char* key = nullptr;
  ASSERT_EQ(pmcore_hashtable_enum(t, 3, &key, nullptr, nullptr), 0u);  // memo at "d"
  EXPECT_STREQ(key, "d");
  // The new value takes index 1, so "d" moves from 3 to 4 and index 3 now belongs to "c". A memo
  // still pairing 3 with "d" would give wrong answers.
  ASSERT_EQ(put(t, "a", "a2"), 0u);
  EXPECT_EQ(walk(t), (std::vector<std::string>{"a=a", "a=a2", "b=b", "c=c", "d=d"}));
  // Walking backwards and jumping about gives the same answers as a fresh walk.
  std::vector<std::string> backwards;
  // The test and decrement in one step visit 4 down to 0 without the unsigned index wrapping
  // inside the body. Inserting at the front turns the result back into forward order.
  for (uint32_t i = 5; i-- > 0;) {
    void* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(pmcore_hashtable_enum(t, i, &key, &data, &size), 0u);
    backwards.insert(backwards.begin(),
                     std::string(key) + "=" + std::string(static_cast<char*>(data), size));
  }
  EXPECT_EQ(backwards, walk(t));
}

// The second add spells the key "K", so each policy is also checked through case folding. The walk
// still shows "k", the spelling of the first add.
TEST_F(HashtableTest, PresentKeyIsReplacedAppendedOrRefusedByFlag) {
  struct Case {
    const char* name;
    uint32_t flags;
    pmlib_error_t code;
    std::vector<std::string> values;
    std::vector<std::string> released_at_add;
  };
  const std::vector<Case> cases = {
      {"default replaces the first value", 0, 0, {"k=new"}, {"old"}},
      {"multi-value appends", PMCORE_HASH_MULTI_VALUE, 0, {"k=old", "k=new"}, {}},
      {"unique refuses", PMCORE_HASH_UNIQUE, PMCORE_DT_ERR_KEY_PRESENT, {"k=old"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not once per case, so entries of the previous case have
    // to be dropped here.
    release_log().clear();
    pmcore_hashtable_t t = make(c.flags);
    ASSERT_EQ(put(t, "k", "old"), 0u);
    EXPECT_EQ(put(t, "K", "new"), c.code);
    EXPECT_EQ(release_log(), c.released_at_add);
    EXPECT_EQ(walk(t), c.values);
    uint32_t count = 0;
    ASSERT_EQ(pmcore_hashtable_count(t, &count), 0u);
    // The count is of values, not keys: the multi-value case has one key and expects 2.
    EXPECT_EQ(count, c.values.size());
  }
}

// A reader of a locked table that got a value's address keeps a valid block when another caller
// replaces the value: the old value is released at the next clear, unless the table releases at
// once. Tables without the lock release at once.
TEST_F(HashtableTest, ReplacedHandedOutValuesWaitForClearInLockedTables) {
  // Each row differs in what decides the moment of release: the lock, the release-at-once flag,
  // and whether a get happened before the replacement.
  struct Case {
    const char* name;
    uint32_t flags;
    bool handed_out;
    bool released_at_replace;
  };
  const std::vector<Case> cases = {
      {"locked, handed out", PMCORE_FLAG_LOCKED, true, false},
      {"locked, never handed out", PMCORE_FLAG_LOCKED, false, true},
      {"locked, release at once", PMCORE_FLAG_LOCKED | PMCORE_HASH_RELEASE_AT_ONCE, true, true},
      {"not locked", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    release_log().clear();
    pmcore_hashtable_t t = make(c.flags);
    ASSERT_EQ(put(t, "k", "first"), 0u);
    void* data = nullptr;
    uint32_t size = 0;
    if (c.handed_out) {
      // This lookup is what marks the value as handed out. The row without it releases the old
      // value during the replacement even though the table is locked.
      ASSERT_EQ(pmcore_hashtable_get(t, "k", 0, &data, &size), 0u);
    }
    ASSERT_EQ(put(t, "k", "second"), 0u);
    EXPECT_EQ(release_log().size(), c.released_at_replace ? 1u : 0u);
    if (c.handed_out && !c.released_at_replace) {
      EXPECT_EQ(std::string(static_cast<char*>(data), size), "first") << "still readable";
    }
    EXPECT_EQ(get(t, "k"), "second");
    ASSERT_EQ(pmcore_hashtable_clear(t), 0u);
    // The final log is the same for every row, whether "first" was released at the replacement or
    // at the clear. It shows that each value is released exactly once and the older one first.
    EXPECT_EQ(release_log(), (std::vector<std::string>{"first", "second"}));
  }
}

TEST_F(HashtableTest, EnumerationAlsoHandsOut) {
  pmcore_hashtable_t t = make(PMCORE_FLAG_LOCKED);
  ASSERT_EQ(put(t, "k", "first"), 0u);
  // Null output pointers still count as handing out. Without this call the replacement below would
  // release "first" at once.
  ASSERT_EQ(pmcore_hashtable_enum(t, 0, nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(put(t, "k", "second"), 0u);
  EXPECT_TRUE(release_log().empty());
}

TEST_F(HashtableTest, ClearReleasesDeferredFirstThenValuesInOrder) {
  pmcore_hashtable_t t = make(PMCORE_FLAG_LOCKED | PMCORE_HASH_MULTI_VALUE);
  ASSERT_EQ(put(t, "x", "x1"), 0u);
  ASSERT_EQ(put(t, "y", "y1"), 0u);
  ASSERT_EQ(put(t, "x", "x2"), 0u);
  ASSERT_EQ(put(t, "z", "z1"), 0u);
  pmcore_hashtable_t replace = make(PMCORE_FLAG_LOCKED);
  for (const char* key : {"p", "q"}) ASSERT_EQ(put(replace, key, key), 0u);
  // Replaces in the order q, p, opposite to key insertion, so the deferred values can be told
  // apart from a release in key order.
  for (const char* key : {"q", "p"}) {
    ASSERT_EQ(pmcore_hashtable_get(replace, key, 0, nullptr, nullptr), 0u);
    ASSERT_EQ(put(replace, key, (std::string(key) + "2").c_str()), 0u);
  }
  ASSERT_EQ(pmcore_hashtable_clear(t), 0u);
  // "x2" was added after "y1" but is released before it: values go key by key in insertion order,
  // then by their order within the key.
  EXPECT_EQ(release_log(), (std::vector<std::string>{"x1", "x2", "y1", "z1"}));
  release_log().clear();
  ASSERT_EQ(pmcore_hashtable_clear(replace), 0u);
  // The deferred values come first, in the order they were replaced (q, p), then the current ones
  // in key order (p2, q2).
  EXPECT_EQ(release_log(), (std::vector<std::string>{"q", "p", "p2", "q2"}));
  // A cleared table keeps its buckets and takes keys again.
  uint32_t buckets = pmcore::hashtable_bucket_count(t);
  EXPECT_EQ(buckets, 16u);
  ASSERT_EQ(put(t, "x", "again"), 0u);
  EXPECT_EQ(walk(t), (std::vector<std::string>{"x=again"}));
  EXPECT_EQ(pmcore::hashtable_bucket_count(t), buckets);
}

TEST_F(HashtableTest, ValuesAreCopiedOrKeptByReference) {
  pmcore_hashtable_t t = make(0, nullptr);
  char mine[] = "bytes";
  ASSERT_EQ(pmcore_hashtable_add(t, "copy", mine, 5, true), 0u);
  ASSERT_EQ(pmcore_hashtable_add(t, "ref", mine, 5, false), 0u);
  // Null data is accepted together with size 0, even when a copy is asked for, and reads back as
  // null and 0.
  ASSERT_EQ(pmcore_hashtable_add(t, "empty", nullptr, 0, true), 0u);
  // Changing the buffer after the adds separates the two modes: the copied value must still read
  // "bytes".
  mine[0] = 'B';
  void* data = nullptr;
  uint32_t size = 9;
  ASSERT_EQ(pmcore_hashtable_get(t, "ref", 0, &data, &size), 0u);
  EXPECT_EQ(data, static_cast<void*>(mine));
  ASSERT_EQ(pmcore_hashtable_get(t, "copy", 0, &data, &size), 0u);
  EXPECT_NE(data, static_cast<void*>(mine));
  EXPECT_EQ(std::string(static_cast<char*>(data), size), "bytes");
  ASSERT_EQ(pmcore_hashtable_get(t, "empty", 0, &data, &size), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(HashtableTest, KeysAreCopiedUnlessKeptByReference) {
  for (uint32_t flags : {0u, PMCORE_HASH_KEYS_BY_REFERENCE}) {
    SCOPED_TRACE(flags);
    pmcore_hashtable_t t = make(flags, nullptr);
    // Static storage keeps the key text valid for as long as a by-reference table can hold its
    // address.
    static const char kKey[] = "Genre";
    ASSERT_EQ(put(t, kKey, "v"), 0u);
    const char* key = nullptr;
    ASSERT_EQ(pmcore_hashtable_enum(t, 0, &key, nullptr, nullptr), 0u);
    EXPECT_STREQ(key, "Genre");
    // Compares addresses, not text: the enumerated key is the caller's own pointer exactly when
    // the by-reference flag is set.
    EXPECT_EQ(key == kKey, flags != 0);
  }
}

TEST_F(HashtableTest, ArgumentCodes) {
  pmcore_hashtable_t t = make(0, nullptr);
  char byte = 'x';
  EXPECT_EQ(pmcore_hashtable_add(t, "", &byte, 1, true), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_hashtable_add(t, nullptr, &byte, 1, true), PMCORE_DT_ERR_ARGUMENT);
  // Data and size must agree: a pointer with size 0 and a null pointer with size 1 are both
  // refused.
  EXPECT_EQ(pmcore_hashtable_add(t, "k", &byte, 0, true), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_hashtable_add(t, "k", nullptr, 1, true), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_hashtable_add(nullptr, "k", &byte, 1, true), PMCORE_DT_ERR_ARGUMENT);
  uint32_t count = 0;
  ASSERT_EQ(pmcore_hashtable_count(t, &count), 0u);
  EXPECT_EQ(count, 0u) << "refused adds store nothing";

  // A null table gives get the not-found code, while add, count, enum and clear answer the
  // argument code for it, and delete accepts it with 0.
  EXPECT_EQ(pmcore_hashtable_get(nullptr, "k", 0, nullptr, nullptr), PMCORE_DT_NOT_FOUND);
  EXPECT_EQ(pmcore_hashtable_get(t, "k", 0, nullptr, nullptr), PMCORE_DT_NOT_FOUND);
  uint32_t preset = 77;
  // An absent key is a success that writes nothing, so callers have to preset the count before
  // asking.
  EXPECT_EQ(pmcore_hashtable_value_count(t, "absent", &preset), 0u);
  EXPECT_EQ(preset, 77u) << "an absent key leaves the caller's preset";
  EXPECT_EQ(pmcore_hashtable_value_count(t, "k", nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_hashtable_count(nullptr, &count), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_hashtable_enum(nullptr, 0, nullptr, nullptr, nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_hashtable_clear(nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_hashtable_delete(nullptr), 0u);
  EXPECT_EQ(pmcore_hashtable_create(nullptr, 0, nullptr), PMCORE_DT_ERR_ARGUMENT);

  pmcore_vector_t other = nullptr;
  ASSERT_EQ(pmcore_vector_create(&other, 0, nullptr, nullptr), 0u);
  // A live vector passed as a table: each call must recognise the foreign marker and refuse it
  // before using the object as a table.
  auto wrong = reinterpret_cast<pmcore_hashtable_t>(other);
  EXPECT_EQ(pmcore_hashtable_add(wrong, "k", &byte, 1, true), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_hashtable_get(wrong, "k", 0, nullptr, nullptr), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_hashtable_value_count(wrong, "k", &count), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_hashtable_count(wrong, &count), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_hashtable_enum(wrong, 0, nullptr, nullptr, nullptr), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_hashtable_clear(wrong), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_hashtable_delete(wrong), PMCORE_DT_ERR_BAD_MARKER);
  // Succeeds because the refused calls above, including the table's delete, left the vector
  // intact.
  EXPECT_EQ(pmcore_vector_delete(other), 0u);
}

// Every allocation of a series of adds fails in turn: each failed add answers the memory code and
// leaves the table exactly as it was, without releasing the caller's value.
TEST_F(HashtableTest, FailedAddsLeaveTheTableAsItWas) {
  for (uint32_t flags : {0u, PMCORE_HASH_MULTI_VALUE, PMCORE_FLAG_LOCKED}) {
    SCOPED_TRACE(flags);
    // Each pass starts with a new table and lets one more allocation through, moving the failure
    // further along the series. The first pass in which no add fails ends the loop, as every
    // failure point has then been met.
    for (int64_t budget = 0;; ++budget) {
      release_log().clear();
      pmcore_hashtable_t t = nullptr;
      // Created before the budget is set, so that creation itself cannot fail and the budget is
      // spent on the adds.
      ASSERT_EQ(pmcore_hashtable_create(&t, flags, release_text), 0u);
      std::vector<std::string> expected;
      memory().fail_after(budget);
      bool failed = false;
      // Thirty keys outgrow the first bucket array, so rebuilds are among the steps that fail.
      // Adds 30 to 39 return to key0 to key9 and so replace or append, depending on the flags.
      for (int i = 0; i < 40; ++i) {
        std::string key = "key" + std::to_string(i % 30);
        std::string value = "v" + std::to_string(i);
        if (i % 7 == 0) pmcore_hashtable_get(t, key.c_str(), 0, nullptr, nullptr);
        // The snapshot also hands out every value, so replacements in the locked table go through
        // the deferred release and its allocations are covered too.
        std::vector<std::string> before = walk(t);
        size_t released_before = release_log().size();
        pmlib_error_t code = put(t, key.c_str(), value.c_str());
        if (code != 0) {
          EXPECT_EQ(code, PMCORE_DT_ERR_MEMORY);
          EXPECT_EQ(walk(t), before);
          EXPECT_EQ(release_log().size(), released_before);
          failed = true;
        }
      }
      // Lifts the limit before the delete, so that neither the cleanup nor the next pass's create
      // runs under it.
      memory().fail_after(-1);
      EXPECT_EQ(pmcore_hashtable_delete(t), 0u);
      if (!failed) break;
    }
  }
}

TEST_F(HashtableTest, LockedTableTakesAddsFromSeveralThreads) {
  pmcore_hashtable_t t = make(PMCORE_FLAG_LOCKED | PMCORE_HASH_MULTI_VALUE, nullptr);
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    // All four threads add to the same 300 keys in the same order, which makes them meet on the
    // same key. The lookup must succeed at once because nothing here removes a value.
    threads.emplace_back([t, n] {
      for (int i = 0; i < 300; ++i) {
        std::string key = "k" + std::to_string(i);
        std::string value = std::to_string(n);
        EXPECT_EQ(put(t, key.c_str(), value.c_str()), 0u);
        EXPECT_EQ(pmcore_hashtable_get(t, key.c_str(), 0, nullptr, nullptr), 0u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  uint32_t count = 0;
  ASSERT_EQ(pmcore_hashtable_count(t, &count), 0u);
  // 4 threads * 300 adds, with none lost.
  EXPECT_EQ(count, 1200u);
  for (int i = 0; i < 300; ++i) {
    uint32_t values = 0;
    ASSERT_EQ(pmcore_hashtable_value_count(t, ("k" + std::to_string(i)).c_str(), &values), 0u);
    // Checked per key because the total cannot show a key stored twice: two entries for "k5" would
    // still add up to 1200 but split its four values.
    EXPECT_EQ(values, 4u);
  }
}

}  // namespace
