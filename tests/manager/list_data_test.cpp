// The list data the service loads: the built-in files as shipped, a host's file named by
// list_data_path in their place, and files the service refuses at start.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "list_fixture.h"

namespace {

using listtest::kBadData;
using listtest::kEras;
using listtest::kGenres;
using listtest::kIo;
using listtest::kNotFound;
using listtest::ListServiceTest;
using nlohmann::json;

// A file that cannot be opened only records a failure here. The caller still gets a value back, so
// it has to check what it got before using it.
json read_json(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.is_open()) << path;
  // With exceptions turned off, broken or missing JSON gives a discarded value instead of a throw.
  // Such a value is not an object, which is how the caller's is_object check stops the test.
  return json::parse(file, nullptr, false);
}

// A file in the test's temporary directory, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    // mkstemp overwrites the six X characters in place, so the name has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/pmlib_list_data_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    // The descriptor has done its work once the file exists under a unique name. The text is
    // written through a separate stream below.
    if (fd >= 0) close(fd);
    path_ = name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // whole text is on disk before anyone can ask for path().
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using BuiltinLists = ListServiceTest;

// Every element of the shipped files answers by id and by text with the level and parent the
// file gives it, and the lists have the size and depth a host can rely on.
TEST_F(BuiltinLists, EveryElementOfTheDataFilesAnswers) {
  // The two min_ fields are lower bounds, so the data may gain elements without a change here.
  // levels is compared exactly: a deeper or shallower tree fails.
  struct Shape {
    const char* file;
    const char* type;
    size_t min_elements;
    uint32_t levels;
    size_t min_top;  // elements at level 1
  };
  const Shape shapes[] = {
      {"genres.json", kGenres, 200, 3, 15},
      {"eras.json", kEras, 169, 3, 13},
      {"tempos.json", listtest::kTempos, 312, 3, 3},
      {"origins.json", listtest::kOrigins, 80, 3, 8},
      {"artist_types.json", listtest::kArtistTypes, 12, 2, 4},
      {"moods.json", listtest::kMoods, 104, 2, 24},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.file);
    const json doc = read_json(std::string(PMLIB_SOURCE_DIR) + "/data/lists/" + shape.file);
    ASSERT_TRUE(doc.is_object());
    const json& elements = doc["lists"][0]["elements"];
    ASSERT_EQ(doc["lists"][0]["type"], shape.type);
    EXPECT_GE(elements.size(), shape.min_elements);

    // Maps each id to its parent, with 0 for a top element. The map is ordered, so its last key is
    // the largest id, which the search for absent ids below relies on.
    std::map<uint32_t, uint32_t> parent_of;
    for (const json& e : elements) parent_of[e["id"]] = e.value("parent", 0u);
    std::map<uint32_t, size_t> per_level;
    std::set<std::string> texts;
    const pmlib_list_handle_t handle = list(shape.type);
    for (const json& e : elements) {
      const uint32_t id = e["id"];
      const std::string display = e["display"];
      uint32_t expected_level = 1;
      // Counts the steps up to a top element: a top has parent 0 and stays at 1, its child makes
      // one step and gets 2, a grandchild gets 3. The walk ends only because the parents form no
      // cycle.
      for (uint32_t at = parent_of[id]; at != 0; at = parent_of[at]) ++expected_level;
      per_level[expected_level]++;
      EXPECT_TRUE(texts.insert(display).second) << "display text repeated: " << display;

      pmlib_list_element_handle_t element = nullptr;
      // Level 0 asks for the element itself, whatever its depth, as the level check below
      // confirms.
      ASSERT_EQ(lists_->element_by_id(handle, id, 0, &element), 0u) << id;
      uint32_t level = 0;
      EXPECT_EQ(lists_->element_level(element, &level), 0u);
      EXPECT_EQ(level, expected_level) << display;
      EXPECT_EQ(lists_->element_release(element), 0u);
      // The way back from text to id can only give this id if no other element has the same text,
      // which is why repeated texts are reported above.
      EXPECT_EQ(id_of(shape.type, display.c_str()), id) << display;
      if (expected_level > 1) {
        // A level other than 0 asks for the ancestor at that level. One level up is the direct
        // parent: for an element at level 3 this asks for level 2. Top elements are skipped, since
        // their level minus one would be 0 and mean the element itself.
        ASSERT_EQ(lists_->element_by_id(handle, id, expected_level - 1, &element), 0u);
        uint32_t parent = 0;
        EXPECT_EQ(lists_->element_id(element, &parent), 0u);
        EXPECT_EQ(parent, parent_of[id]) << display;
        EXPECT_EQ(lists_->element_release(element), 0u);
      }
    }
    // The keys are ordered, so the last one is the deepest level that occurs.
    EXPECT_EQ(per_level.rbegin()->first, shape.levels);
    EXPECT_GE(per_level[1], shape.min_top);

    // Every other id is found nowhere: all of them up to past the largest, and the extremes.
    const uint32_t largest = parent_of.rbegin()->first;
    std::vector<uint32_t> absent = {UINT32_MAX, 0x80000000u, largest + 1000u};
    // Starts at 0, which is no element's id but the mark for no parent, and so must not be found
    // either. Gaps between the used ids are covered as well as the 64 ids past the largest.
    for (uint32_t id = 0; id <= largest + 64; ++id) {
      if (parent_of.count(id) == 0) absent.push_back(id);
    }
    int found = 0;
    for (uint32_t id : absent) {
      pmlib_list_element_handle_t element = nullptr;
      // The count goes up for each id that wrongly answers, but only the first three are reported
      // one by one, so a broken lookup does not flood the output.
      if (lists_->element_by_id(handle, id, 0, &element) != kNotFound && ++found <= 3) {
        ADD_FAILURE() << "id " << id << " answers";
      }
    }
    EXPECT_EQ(found, 0);
  }
}

// A two-level list of our own: two tops with two children each, one explicit pair, and another
// locale.
constexpr const char* kCustomData = R"({
  "locale": {"language": "de", "region": "AT", "script": "Latn"},
  "lists": [
    {"type": "pmlib_list_type_genres", "elements": [
      {"id": 1, "display": "Volksmusik"},
      {"id": 11, "display": "Jodler", "parent": 1},
      {"id": 12, "display": "Blasmusik", "parent": 1},
      {"id": 2, "display": "Schlager"},
      {"id": 21, "display": "Discofox", "parent": 2}]}],
  "correlates": [
    {"name": "pmlib_correlates_genre", "list": "pmlib_list_type_genres",
     "pairs": [[12, 21, 300]]}]
})";

class CustomLists : public ListServiceTest {
 protected:
  // The path has to be set in the constructor, because GoogleTest calls SetUp only afterwards. The
  // file is a member, so it stays on disk until the fixture is destroyed, after TearDown.
  CustomLists() : file_(kCustomData) { list_data_path_ = file_.path(); }
  TempFile file_;
};

TEST_F(CustomLists, AFileNamedInTheConfigReplacesTheBuiltInData) {
  // Jodler (11) seen at level 1 is its parent, element 1.
  EXPECT_EQ(display_at(kGenres, 11, 1), "Volksmusik");
  // The file spells it Discofox, so this also shows that the text lookup ignores case.
  EXPECT_EQ(id_of(kGenres, "discofox"), 21u);
  EXPECT_EQ(id_of(kGenres, "Rock"), 0u) << "the built-in genres are gone";
  pmlib_list_handle_t eras = nullptr;
  EXPECT_EQ(lists_->list_load(kEras, "de", "AT", "Latn", 0, 0, 0, &eras), kNotFound)
      << "the file has no eras, and nothing built in is merged in";
  pmlib_correlates_handle_t correlates = nullptr;
  EXPECT_EQ(lists_->correlates_load("pmlib_correlates_mood", 0, 0, 0, &correlates), kNotFound);

  ASSERT_EQ(lists_->correlates_load("pmlib_correlates_genre", 0, 0, 0, &correlates), 0u);
  struct Case {
    uint32_t a;
    uint32_t b;
    int32_t expected;
  };
  // Only 12/21 is listed in the file, with 300. The other scores follow from the tree: 11 and 12
  // share parent 1 and get 700, 11 and its own parent get 800, 11 and 21 lie under different tops
  // and get -500, and an element with itself gets 1000.
  for (const Case& c : {Case{12, 21, 300}, Case{11, 12, 700}, Case{11, 1, 800}, Case{11, 21, -500},
                        Case{2, 2, 1000}}) {
    SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.b));
    EXPECT_EQ(correlate(correlates, c.a, c.b), c.expected);
    // The file gives the pair as 12, 21 only, so the swapped order must find the same score.
    EXPECT_EQ(correlate(correlates, c.b, c.a), c.expected);
  }
  EXPECT_EQ(lists_->correlates_release(correlates), 0u);

  pmlib_locale_handle_t locale = nullptr;
  ASSERT_EQ(lists_->locale_load("pmlib_locale_playlist", &locale), 0u);
  const char* language = nullptr;
  const char* region = nullptr;
  EXPECT_EQ(lists_->locale_info(locale, 0, &language, &region, nullptr, 0), 0u);
  EXPECT_STREQ(language, "de");
  EXPECT_STREQ(region, "AT");
  EXPECT_EQ(lists_->locale_release(locale), 0u);
}

// A start with a file the service cannot use fails with a code and leaves the manager stopped;
// the next start with good data works.
TEST(ListDataFile, ABadFileIsRefusedAtStart) {
  struct Case {
    const char* what;
    const char* text;
  };
  // Some entries are subtle. 2147483648 is 2 to the power 31, the first id with bit 31 set. The
  // cycle 2 to 3 to 2 stands beside a valid top element, so having a top is not enough to pass.
  // The pair given twice is written as 1, 2 and then 2, 1, which count as the same pair despite
  // their different scores.
  const Case cases[] = {
      {"not JSON", R"({"lists": [)"},
      {"not an object", R"([1, 2])"},
      {"lists not an array", R"({"lists": {}})"},
      {"a list without type", R"({"lists": [{"elements": []}]})"},
      {"a list without elements", R"({"lists": [{"type": "t"}]})"},
      {"the same list twice",
       R"({"lists": [{"type": "t", "elements": []}, {"type": "t", "elements": []}]})"},
      {"an element without id", R"({"lists": [{"type": "t", "elements": [{"display": "a"}]}]})"},
      {"id 0", R"({"lists": [{"type": "t", "elements": [{"id": 0, "display": "a"}]}]})"},
      {"id with bit 31",
       R"({"lists": [{"type": "t", "elements": [{"id": 2147483648, "display": "a"}]}]})"},
      {"negative id", R"({"lists": [{"type": "t", "elements": [{"id": -4, "display": "a"}]}]})"},
      {"fractional id", R"({"lists": [{"type": "t", "elements": [{"id": 1.5, "display": "a"}]}]})"},
      {"id as text", R"({"lists": [{"type": "t", "elements": [{"id": "1", "display": "a"}]}]})"},
      {"no display", R"({"lists": [{"type": "t", "elements": [{"id": 1}]}]})"},
      {"empty display", R"({"lists": [{"type": "t", "elements": [{"id": 1, "display": ""}]}]})"},
      {"the same id twice", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "a"}, {"id": 1, "display": "b"}]}]})"},
      {"an unknown parent", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "a", "parent": 9}]}]})"},
      {"its own parent", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "a", "parent": 1}]}]})"},
      {"parents in a cycle", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "top"}, {"id": 2, "display": "a", "parent": 3},
         {"id": 3, "display": "b", "parent": 2}]}]})"},
      {"a range low above high", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "a", "range": [1999, 1990]}]}]})"},
      {"a range of one number", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "a", "range": [1990]}]}]})"},
      {"correlates of an unknown list",
       R"({"correlates": [{"name": "c", "list": "t", "pairs": []}]})"},
      {"a pair naming an unknown element", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "a"}]}],
         "correlates": [{"name": "c", "list": "t", "pairs": [[1, 2, 100]]}]})"},
      {"a pair of an element with itself", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "a"}]}],
         "correlates": [{"name": "c", "list": "t", "pairs": [[1, 1, 100]]}]})"},
      {"a score above 1000", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "a"}, {"id": 2, "display": "b"}]}],
         "correlates": [{"name": "c", "list": "t", "pairs": [[1, 2, 1001]]}]})"},
      {"a pair given twice", R"({"lists": [{"type": "t", "elements": [
         {"id": 1, "display": "a"}, {"id": 2, "display": "b"}]}],
         "correlates": [{"name": "c", "list": "t", "pairs": [[1, 2, 100], [2, 1, 200]]}]})"},
      {"a locale without script", R"({"locale": {"language": "en", "region": "US"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the config, which only borrows the path's characters, so the file and its
    // name last through the start.
    TempFile file(c.text);
    pmlib_manager_config_t config{};
    config.list_data_path = file.path().c_str();
    pmlib_manager_handle_t manager = nullptr;
    EXPECT_EQ(pmlib_manager_initialize(&config, &manager), kBadData);
    pmlib_list_element_handle_t element = nullptr;
    // Era 1994 exists in the built-in data, so a manager left running on that data would answer
    // with an element instead of this code.
    EXPECT_EQ(pmlib_manager_list_element_get(kEras, 1994, &element),
              PMLIB_MANAGER_E_NOT_INITIALIZED)
        << "the manager is not left running";
  }

  pmlib_manager_config_t missing{};
  missing.list_data_path = "/nonexistent/pmlib/lists.json";
  pmlib_manager_handle_t manager = nullptr;
  const pmlib_error_t code = pmlib_manager_initialize(&missing, &manager);
  // Bit 31 marks a code as a failure. It is checked separately because the next comparison looks
  // at the low bits alone.
  EXPECT_NE(code & 0x80000000u, 0u);
  EXPECT_EQ(listtest::low_bits(code), listtest::low_bits(kIo)) << "a file that cannot be read";

  // A null config selects the built-in data. Running this after all the refused starts, in the
  // same process, shows that none of them left anything behind that blocks a good one.
  ASSERT_EQ(pmlib_manager_initialize(nullptr, &manager), 0u);
  pmlib_list_element_handle_t element = nullptr;
  EXPECT_EQ(pmlib_manager_list_element_get(kEras, 1994, &element), 0u);
  EXPECT_EQ(pmlib_manager_list_element_release(element), 0u);
  EXPECT_EQ(pmlib_manager_shutdown(manager), 0u);
}

}  // namespace
