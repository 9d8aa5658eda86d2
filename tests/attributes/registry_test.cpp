// The attribute registry and what every implementation shares: registration order, lookup by
// name, refusal of incomplete records, the operator lists and the LIKE threshold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attr_fixture.h"

namespace pmlib::attributes::testing {
namespace {

using RegistryTest = AttributeTest;

// A null name becomes an empty string, because building a std::string from a null pointer is
// undefined; the caller's comparison then fails in the normal way.
std::string name_of(const AttributeImpl& impl) {
  const char* name = nullptr;
  EXPECT_EQ(0u, impl.get_name(&name));
  return name == nullptr ? "" : name;
}

// Position is checked as well as presence, so a newly registered attribute also needs its place in
// this list. Index 8, one past the end, must give null.
TEST_F(RegistryTest, ListsTheEightAttributesInRegistrationOrder) {
  const std::vector<std::string> expected = {"PM_AlbumName", "PM_ArtistName", "PM_ArtistType",
                                             "PM_Era",       "PM_Genre",      "PM_Origin",
                                             "PM_Mood",      "PM_Tempo"};
  ASSERT_EQ(expected.size(), registry_count());
  for (uint32_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(nullptr, registry_get(i));
    EXPECT_EQ(expected[i], name_of(*registry_get(i)));
  }
  EXPECT_EQ(nullptr, registry_get(static_cast<uint32_t>(expected.size())));
}

TEST_F(RegistryTest, FindsByNameIgnoringAsciiCase) {
  const AttributeImpl* found = nullptr;
  ASSERT_EQ(0u, registry_find("pm_genre", &found));
  EXPECT_EQ("PM_Genre", name_of(*found));
  ASSERT_EQ(0u, registry_find("PM_TEMPO", &found));
  EXPECT_EQ("PM_Tempo", name_of(*found));

  // Only the whole name matches: a missing last letter, a trailing space and the empty string are
  // refused.
  const char* missing[] = {"PM_Colour", "PM_Genr", "PM_Genre ", ""};
  for (const char* name : missing) {
    SCOPED_TRACE(name);
    EXPECT_EQ(0x90890003u, registry_find(name, &found));
  }
}

// Counts the init calls of the record under test.
int g_init_calls = 0;
// init is a plain function pointer and cannot carry a counter, so the count lives in a global that
// each test resets first. 0x90890042 differs from the registry's own refusal, 0x90890001, which
// tells the two failures apart.
pmlib_error_t failing_init(const AttributeImpl*) {
  ++g_init_calls;
  return 0x90890042u;
}

// The check for required entries must come before init, hence the expected call count of 0. Each
// case clears one entry in a fresh copy of the genre record, so the gaps do not add up from case
// to case.
TEST_F(RegistryTest, RefusesRecordsWithoutARequiredEntry) {
  struct Case {
    const char* missing;
    void (*clear)(AttributeImpl&);
  };
  const Case cases[] = {
      {"get_name", [](AttributeImpl& r) { r.get_name = nullptr; }},
      {"enum_operator", [](AttributeImpl& r) { r.enum_operator = nullptr; }},
      {"extract_values", [](AttributeImpl& r) { r.extract_values = nullptr; }},
      {"criterion_create", [](AttributeImpl& r) { r.criterion_create = nullptr; }},
  };
  const uint32_t before = registry_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    AttributeImpl record = kGenreAttribute;
    record.init = failing_init;  // must not even be called
    c.clear(record);
    g_init_calls = 0;
    EXPECT_EQ(0x90890001u, registry_register(&record));
    EXPECT_EQ(0, g_init_calls);
  }
  EXPECT_EQ(0x90890001u, registry_register(nullptr));
  EXPECT_EQ(before, registry_count());
}

// Here the record is complete, so init runs once, its error comes back unchanged and the count
// stays as it was.
TEST_F(RegistryTest, ARecordWhoseInitFailsIsNotAdded) {
  AttributeImpl record = kGenreAttribute;
  record.init = failing_init;
  g_init_calls = 0;
  const uint32_t before = registry_count();
  EXPECT_EQ(0x90890042u, registry_register(&record));
  EXPECT_EQ(1, g_init_calls);
  EXPECT_EQ(before, registry_count());
}

// The lists are compared in order. The code that ends the enumeration depends on the attribute:
// 0x9089000b for the two name attributes, 0x10890003 for the other six.
TEST_F(RegistryTest, EnumeratesOperatorsAsEachAttributeSupportsThem) {
  const std::vector<uint32_t> names = {10, 11, 20, 30, 31};
  const std::vector<uint32_t> plain = {10, 11, 20};
  const std::vector<uint32_t> ranged = {10, 11, 20, 12, 13, 14, 15};
  struct Case {
    const char* attribute;
    const std::vector<uint32_t>& operators;
    pmlib_error_t end;
  };
  const Case cases[] = {
      {"PM_AlbumName", names, 0x9089000bu},  {"PM_ArtistName", names, 0x9089000bu},
      {"PM_ArtistType", plain, 0x10890003u}, {"PM_Genre", plain, 0x10890003u},
      {"PM_Origin", plain, 0x10890003u},     {"PM_Mood", plain, 0x10890003u},
      {"PM_Era", ranged, 0x10890003u},       {"PM_Tempo", ranged, 0x10890003u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    const AttributeImpl& attribute = impl(c.attribute);
    std::vector<uint32_t> listed;
    uint32_t op = 0;
    uint32_t index = 0;
    pmlib_error_t result = 0;
    // The bound of 32 stops an enumerator that does not end; result is then still 0, which fails
    // the comparison with c.end.
    while ((result = attribute.enum_operator(index, &op)) == 0 && index < 32) {
      listed.push_back(op);
      ++index;
    }
    EXPECT_EQ(c.operators, listed);
    EXPECT_EQ(c.end, result);
  }
}

// A literal each attribute accepts for any operator it lists (LIKE needs a correlates set).
struct Literal {
  const char* attribute;
  const char* text;
};
// Three tests below loop over this table, so an attribute without a row here is skipped by all of
// them.
const Literal kLiterals[] = {
    {"PM_AlbumName", "Blue Train"}, {"PM_ArtistName", "Coltrane"},
    {"PM_ArtistType", "Male"},      {"PM_Era", "1990s"},
    {"PM_Genre", "Jazz"},           {"PM_Origin", "Western Europe"},
    {"PM_Mood", "Happy"},           {"PM_Tempo", "120"},
};

TEST_F(RegistryTest, LikeLowersThePassThresholdTo600OnEveryAttribute) {
  for (const Literal& literal : kLiterals) {
    SCOPED_TRACE(literal.attribute);
    const AttributeImpl& attribute = impl(literal.attribute);
    uint32_t op = 0;
    for (uint32_t index = 0; attribute.enum_operator(index, &op) == 0; ++index) {
      if (op == kOpUnmapped30 || op == kOpUnmapped31) continue;
      SCOPED_TRACE(op);
      // A new criterion for each operator keeps a threshold lowered by LIKE from carrying over to
      // the next one.
      Crit criterion(attribute);
      EXPECT_EQ(0u, criterion.set_value(op, literal.text));
      EXPECT_EQ(op == kOpLike ? kThresholdLike : kThresholdPass, criterion.threshold());
    }
  }
}

// set_value accepts the operator even on attributes that do not list it; the refusal comes at
// scoring time. An attribute with both scorers is tried through score_number alone.
TEST_F(RegistryTest, ScorersRefuseOperatorsTheyDoNotHandle) {
  for (const Literal& literal : kLiterals) {
    SCOPED_TRACE(literal.attribute);
    const AttributeImpl& attribute = impl(literal.attribute);
    Crit criterion(attribute);
    ASSERT_EQ(0u, criterion.set_value(kOpUnmapped30, literal.text));
    int32_t score = 0;
    const pmlib_error_t result = attribute.score_number != nullptr
                                     ? attribute.score_number(criterion.get(), 1, &score)
                                     : attribute.score_text(criterion.get(), "x", &score);
    EXPECT_EQ(0x9089003cu, result);
  }
}

TEST_F(RegistryTest, CriteriaSurviveMemoryRunningOutAtAnyPoint) {
  // Each step either succeeds or answers "memory ran out"; the fixture checks that nothing leaks.
  for (const Literal& literal : kLiterals) {
    SCOPED_TRACE(literal.attribute);
    const AttributeImpl& attribute = impl(literal.attribute);
    bool completed = false;
    // Raising the budget by one each round moves the failure further along the sequence, until a
    // round gets through. If none of the 64 rounds does, completed stays false and the test fails.
    for (int64_t budget = 0; !completed && budget < 64; ++budget) {
      SCOPED_TRACE(budget);
      memory().fail_after(budget);
      Criterion criterion = nullptr;
      pmlib_error_t result = attribute.criterion_create(&criterion);
      // Once created, the criterion is released whatever the later steps answer, so a half-filled
      // one must be releasable too.
      if (result == 0) {
        int32_t threshold = kThresholdPass;
        result = attribute.criterion_set_value(criterion, kOpEqual, literal.text, &threshold);
        const char* text = nullptr;
        if (result == 0 && attribute.value_text != nullptr) {
          result = attribute.value_text(criterion, "shown", "pmlib_val_display", locale(), &text);
          if (result == 0x10890003u) result = 0;  // mood shows only its profiles
        }
        if (result == 0 && attribute.value_number != nullptr) {
          result = attribute.value_number(criterion, 1994, literal.attribute, locale(), &text);
          // Only the low 16 bits are tested, so 0x10890003 and 0x90890003 are both tolerated.
          if ((result & 0xffffu) == 3u) result = 0;  // 1994 is no element of most lists
        }
        attribute.criterion_release(criterion);
      }
      completed = result == 0;
      // The module's own code, or a core container's, which the boundary maps to 0x90890002.
      if (!completed) {
        // The upper half of the code may vary with where the allocation failed, so only the low 16
        // bits must be 2.
        EXPECT_EQ(2u, result & 0xffffu) << std::hex << result;
      }
      memory().fail_after(-1);
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
}  // namespace pmlib::attributes::testing
