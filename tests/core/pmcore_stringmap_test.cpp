// The string map: copied and referenced values, values set as none, key case, enumeration, the
// check that a stored value is still a text, and handed-out values in a locked map.
#include "core/pmcore_stringmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/container_fixture.h"
#include "core/pmcore_vector.h"

namespace {

class StringmapTest : public pmtest::ContainerTest {
 protected:
  // Creates a map with the given flags and registers its delete function, so a test can hold
  // several maps with different flags and needs no delete call of its own. It uses EXPECT because
  // gtest's ASSERT macros can't be used in a function that returns a value.
  pmcore_stringmap_t make(uint32_t flags) {
    pmcore_stringmap_t m = nullptr;
    EXPECT_EQ(pmcore_stringmap_create(&m, flags), 0u);
    return keep(m, pmcore_stringmap_delete);
  }
};

TEST_F(StringmapTest, SetReplacesAndGetIgnoresCaseByDefault) {
  pmcore_stringmap_t m = make(0);
  ASSERT_EQ(pmcore_stringmap_set(m, "Mood", "calm"), 0u);
  ASSERT_EQ(pmcore_stringmap_set(m, "Tempo", "fast"), 0u);
  ASSERT_EQ(pmcore_stringmap_set(m, "MOOD", "lively"), 0u);
  const char* value = nullptr;
  ASSERT_EQ(pmcore_stringmap_get(m, "mood", 0, &value), 0u);
  EXPECT_STREQ(value, "lively");
  uint32_t count = 0;
  ASSERT_EQ(pmcore_stringmap_count(m, &count), 0u);
  // Three sets leave two entries, since "MOOD" matched "Mood" and replaced its value.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(pmcore_stringmap_get(m, "Era", 0, &value), PMCORE_DT_NOT_FOUND);
  // With 1 as the third argument the look-up no longer ignores case, and after the set under
  // "MOOD" the first spelling isn't found.
  EXPECT_EQ(pmcore_stringmap_get(m, "Mood", 1, &value), PMCORE_DT_NOT_FOUND);

  pmcore_stringmap_t exact = make(PMCORE_HASH_CASE_SENSITIVE);
  ASSERT_EQ(pmcore_stringmap_set(exact, "Mood", "calm"), 0u);
  // In a map created as case sensitive, 0 as the third argument doesn't loosen the match.
  EXPECT_EQ(pmcore_stringmap_get(exact, "MOOD", 0, &value), PMCORE_DT_NOT_FOUND);
}

TEST_F(StringmapTest, ValuesAreCopiedUnlessKeptByReference) {
  char mine[] = "original";
  pmcore_stringmap_t copied = make(0);
  pmcore_stringmap_t referenced = make(PMCORE_STRINGMAP_VALUES_BY_REFERENCE);
  ASSERT_EQ(pmcore_stringmap_set(copied, "k", mine), 0u);
  ASSERT_EQ(pmcore_stringmap_set(referenced, "k", mine), 0u);
  // Changed after both sets, so the two maps now differ: one still points at this array, the other
  // holds the text as it was.
  mine[0] = 'O';
  const char* value = nullptr;
  ASSERT_EQ(pmcore_stringmap_get(referenced, "k", 0, &value), 0u);
  // Compares pointers, not texts: the map must return the caller's own array, which therefore has
  // to outlive its use in the map.
  EXPECT_EQ(value, mine);
  ASSERT_EQ(pmcore_stringmap_get(copied, "k", 0, &value), 0u);
  EXPECT_NE(value, mine);
  EXPECT_STREQ(value, "original");
}

TEST_F(StringmapTest, ValueSetAsNoneReadsBackAsNone) {
  pmcore_stringmap_t m = make(0);
  ASSERT_EQ(pmcore_stringmap_set(m, "k", nullptr), 0u);
  // Preset to a text so that the null has to come from the call. The code 0 tells a key without a
  // value from a missing key, which gives PMCORE_DT_NOT_FOUND.
  const char* value = "preset";
  ASSERT_EQ(pmcore_stringmap_get(m, "k", 0, &value), 0u);
  EXPECT_EQ(value, nullptr);
  const char* key = nullptr;
  value = "preset";
  ASSERT_EQ(pmcore_stringmap_enum(m, 0, &key, &value), 0u);
  EXPECT_STREQ(key, "k");
  EXPECT_EQ(value, nullptr);
}

TEST_F(StringmapTest, EnumeratesInInsertionOrderWithMultipleValues) {
  pmcore_stringmap_t m = make(PMCORE_HASH_MULTI_VALUE);
  ASSERT_EQ(pmcore_stringmap_set(m, "b", "1"), 0u);
  ASSERT_EQ(pmcore_stringmap_set(m, "a", "2"), 0u);
  ASSERT_EQ(pmcore_stringmap_set(m, "B", "3"), 0u);
  std::vector<std::string> seen;
  const char* key = nullptr;
  const char* value = nullptr;
  for (uint32_t i = 0; pmcore_stringmap_enum(m, i, &key, &value) == 0; ++i) {
    seen.push_back(std::string(key) + "=" + value);
  }
  // "B" matches the key "b", so its value is listed right after that key's first value and under
  // the first spelling, ahead of "a", though it was set last. The index counts values, not keys:
  // three values make 3 the first index out of range.
  EXPECT_EQ(seen, (std::vector<std::string>{"b=1", "b=3", "a=2"}));
  EXPECT_EQ(pmcore_stringmap_enum(m, 3, &key, &value), PMCORE_DT_OUT_OF_RANGE);
}

// A value kept by reference that its owner changed so that the recorded size no longer ends in
// a NUL is refused rather than handed out as a text.
TEST_F(StringmapTest, RefusesAValueThatIsNoLongerAText) {
  pmcore_stringmap_t m = make(PMCORE_STRINGMAP_VALUES_BY_REFERENCE);
  // The text ends at the NUL at index 3, and a second NUL ends the array. Once index 3 is
  // overwritten, a plain scan would run on and find "abcxdef", so the refusal has to come from the
  // recorded size.
  char mine[] = "abc\0def";
  ASSERT_EQ(pmcore_stringmap_set(m, "k", mine), 0u);
  mine[3] = 'x';
  const char* value = nullptr;
  EXPECT_EQ(pmcore_stringmap_get(m, "k", 0, &value), PMCORE_DT_ERR_NOT_TEXT);
  // The key output is optional: passing null for it still gets as far as the check of the value.
  EXPECT_EQ(pmcore_stringmap_enum(m, 0, nullptr, &value), PMCORE_DT_ERR_NOT_TEXT);
}

// In a locked map a text handed out stays readable after another caller replaces it.
TEST_F(StringmapTest, LockedMapKeepsHandedOutTextsUntilDelete) {
  pmcore_stringmap_t m = make(PMCORE_FLAG_LOCKED);
  ASSERT_EQ(pmcore_stringmap_set(m, "limit", "25"), 0u);
  const char* before = nullptr;
  ASSERT_EQ(pmcore_stringmap_get(m, "limit", 0, &before), 0u);
  ASSERT_EQ(pmcore_stringmap_set(m, "limit", "50"), 0u);
  // Reads through the pointer obtained before the replacement, so the old text must still be
  // allocated and unchanged.
  EXPECT_STREQ(before, "25");
  const char* after = nullptr;
  ASSERT_EQ(pmcore_stringmap_get(m, "limit", 0, &after), 0u);
  EXPECT_STREQ(after, "50");
}

TEST_F(StringmapTest, ArgumentAndMarkerCodes) {
  pmcore_stringmap_t m = make(0);
  const char* value = nullptr;
  uint32_t count = 0;
  // An empty key is refused like a null one, whereas a null value is accepted by set.
  EXPECT_EQ(pmcore_stringmap_set(m, "", "v"), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringmap_set(m, nullptr, "v"), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringmap_set(nullptr, "k", "v"), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringmap_get(nullptr, "k", 0, &value), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringmap_enum(nullptr, 0, nullptr, &value), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringmap_count(nullptr, &count), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringmap_count(m, nullptr), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringmap_create(nullptr, 0), PMCORE_DT_ERR_ARGUMENT);
  EXPECT_EQ(pmcore_stringmap_delete(nullptr), 0u);

  // The vector is a valid object of another kind, so the calls can read it and must refuse it by
  // its marker. Its own delete at the end shows that the refused delete left it alone.
  pmcore_vector_t other = nullptr;
  ASSERT_EQ(pmcore_vector_create(&other, 0, nullptr, nullptr), 0u);
  auto wrong = reinterpret_cast<pmcore_stringmap_t>(other);
  EXPECT_EQ(pmcore_stringmap_set(wrong, "k", "v"), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringmap_get(wrong, "k", 0, &value), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringmap_enum(wrong, 0, nullptr, &value), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringmap_count(wrong, &count), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_stringmap_delete(wrong), PMCORE_DT_ERR_BAD_MARKER);
  EXPECT_EQ(pmcore_vector_delete(other), 0u);
}

}  // namespace
