// The list-hierarchy attributes (genre, artist type, origin, era) over the built-in lists: what
// they read from data objects, how conditions compare ids at the condition's level, seeds and
// their warnings, era ranges, and the texts value_number renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attr_fixture.h"

namespace pmlib::attributes::testing {
namespace {

// Exercises the attribute implementations found in the registry from two sides. On the scoring
// side a criterion gets one condition, from a text or from a seed object, and then scores bare ids
// or years, 1000 standing for a match and -1000 for a miss. On the reading side a data object
// built by the JSON helpers below goes through extraction with a fixed item ident, and the numbers
// added are compared as a whole, so an extra number fails as much as a missing one. Element ids
// are mostly looked up by display text at run time, which ties the tests to the names and nesting
// of the built-in lists rather than to their numbering.
constexpr char kGenres[] = "pmlib_list_type_genres";
constexpr char kEras[] = "pmlib_list_type_eras";
constexpr char kArtistTypes[] = "pmlib_list_type_artist_types";
constexpr char kOrigins[] = "pmlib_list_type_origins";

std::string num(uint32_t value) { return std::to_string(value); }

// A track with an ident and extra JSON values (a leading comma-free list of "key": value).
std::string track(const std::string& ident, const std::string& values,
                  const std::string& children = "") {
  // The ident is written first in every case, which is why extra values can be appended with a
  // leading comma. track("t1", "") gives {"context": "pmlib_ctx_track", "values":
  // {"pmlib_val_ident": "t1"}}. Nothing is escaped, so a quote or backslash in an argument would
  // break the JSON.
  std::string json =
      R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": ")" + ident + "\"";
  if (!values.empty()) json += ", " + values;
  json += "}";
  if (!children.empty()) json += R"(, "children": [)" + children + "]";
  return json + "}";
}

// Unlike track(), this writes no ident, so values stands alone between the braces and may be
// empty. Several children are passed as one text, already joined by commas, and the "children"
// member is left out when there are none.
std::string album(const std::string& values, const std::string& children) {
  std::string json = R"({"context": "pmlib_ctx_album", "values": {)" + values + "}";
  if (!children.empty()) json += R"(, "children": [)" + children + "]";
  return json + "}";
}

// An artist whose first contributor carries the given values.
std::string artist_with(const std::string& contributor_values) {
  // The line break inside the raw string falls between two JSON tokens, where whitespace has no
  // meaning. The closing text ends, in order, the values, the contributor, the child array and the
  // artist.
  return R"({"context": "pmlib_ctx_artist", "children": [{"context": "pmlib_ctx_contributor",
            "values": {)" +
         contributor_values + "}}]}";
}

// Yields one member without a comma, fit for the values argument of track() or album(). The id is
// written as a JSON string and is not checked against the list, which lets the seed test pass 999
// as a genre the list does not have.
std::string genre_value(uint32_t id) {
  return R"("_sdkmgr_val_list_genre_id": ")" + num(id) + "\"";
}

// Looks up one branch of the genre tree at three levels plus an unrelated top genre, so a test can
// ask about an ancestor, a descendant and a stranger. The artist type and origin tests use it too,
// and simply ignore the genre ids.
class GenreTest : public AttributeTest {
 protected:
  void SetUp() override {
    // Must come first: it brings up the manager and the playlist module, which the registry and
    // list lookups below depend on.
    AttributeTest::SetUp();
    genre_ = &impl("PM_Genre");
    rock_ = list_id(kGenres, "Rock");
    alternative_ = list_id(kGenres, "Alternative Rock");
    britpop_ = list_id(kGenres, "Britpop");  // Rock > Alternative Rock > Britpop
    jazz_ = list_id(kGenres, "Jazz");
  }

  const AttributeImpl* genre_ = nullptr;
  uint32_t rock_ = 0;
  uint32_t alternative_ = 0;
  uint32_t britpop_ = 0;
  uint32_t jazz_ = 0;
};

TEST_F(GenreTest, ConditionsCompareAtTheLevelOfTheNamedGenre) {
  struct Case {
    const char* condition;
    uint32_t op;
    uint32_t item;
    int32_t score;
  };
  // The item is lifted to the condition's level before the ids are compared. Britpop sits at level
  // 3, so against "Rock" at level 1 it becomes Rock and scores 1000 for equal and -1000 for not
  // equal. Lifting goes upwards only, so a condition on Britpop does not accept its parent.
  const Case cases[] = {
      {"Rock", kOpEqual, britpop_, 1000},
      {"Rock", kOpNotEqual, britpop_, -1000},
      {"rock", kOpEqual, britpop_, 1000},  // display texts match ignoring case
      {"Alternative Rock", kOpEqual, britpop_, 1000},
      {"Rock", kOpEqual, rock_, 1000},
      {"Jazz", kOpEqual, britpop_, -1000},
      {"Jazz", kOpNotEqual, britpop_, 1000},
      // An item above the condition's level has no ancestor there and is not that genre.
      {"Britpop", kOpEqual, alternative_, -1000},
      {"Britpop", kOpEqual, britpop_, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " op " + num(c.op) + " item " + num(c.item));
    // A new criterion for each row keeps the condition and threshold of one case from reaching the
    // next.
    Crit criterion(*genre_);
    ASSERT_EQ(0u, criterion.set_value(c.op, c.condition));
    EXPECT_EQ(c.score, criterion.number(c.item));
  }
}

TEST_F(GenreTest, AValueTextIsAnIdByItsLeadingDigitsElseADisplayText) {
  {
    // A display text that begins with digits names its element, in any letter case.
    SCOPED_TRACE("2 Tone");
    const uint32_t two_tone = list_id(kGenres, "2 Tone");
    for (const char* text : {"2 Tone", "2 TONE"}) {
      Crit criterion(*genre_);
      ASSERT_EQ(0u, criterion.set_value(kOpEqual, text));
      EXPECT_EQ(1000, criterion.number(two_tone));
      // Id 2 is what the leading digit of "2 Tone" would give. The miss shows that a matching
      // display text wins over the digits.
      EXPECT_EQ(-1000, criterion.number(2));
    }
  }
  {
    SCOPED_TRACE("digits then letters");
    Crit criterion(*genre_);
    // No display text matches here, so the digits up to the first letter count and the condition
    // becomes id 12. The neighbour 13 is scored as well, to show that the condition is not simply
    // true for any number.
    ASSERT_EQ(0u, criterion.set_value(kOpEqual, "12abc"));
    EXPECT_EQ(1000, criterion.number(12));
    EXPECT_EQ(-1000, criterion.number(13));
  }
  {
    SCOPED_TRACE("an element id takes the element's level");
    Crit criterion(*genre_);
    // The id of Rock written as decimal text behaves like the name "Rock". Were the level not
    // taken from the element, Britpop would be compared by its own id and miss.
    ASSERT_EQ(0u, criterion.set_value(kOpEqual, num(rock_).c_str()));
    EXPECT_EQ(1000, criterion.number(britpop_));
  }
  Crit unknown(*genre_);
  EXPECT_EQ(0x9089000bu, unknown.set_value(kOpEqual, "Polka Trance Fusion"));
  // Digits alone are an id; 0 is none, so it is a display text no genre has.
  Crit zero(*genre_);
  EXPECT_EQ(0x9089000bu, zero.set_value(kOpEqual, "0"));
}

TEST_F(GenreTest, LikeScoresTheCorrelationAtTheConditionsLevel) {
  Crit criterion(*genre_);
  ASSERT_EQ(0u, criterion.set_value(kOpLike, "Rock"));
  // Correlations are graded, so a LIKE condition has to replace the pass threshold of 1000 the
  // criterion starts with; otherwise only full matches could pass.
  EXPECT_EQ(kThresholdLike, criterion.threshold());
  // Britpop counts as Rock, so it correlates fully.
  EXPECT_EQ(1000, criterion.number(britpop_));

  const pmlib_list_service_t& lists = *frame::services().lists;
  pmlib_correlates_handle_t correlates = nullptr;
  pmlib_correlation_set_handle_t set = nullptr;
  int32_t expected = 0;
  // The expected score is read from the list service instead of being written down, so the test
  // holds whatever the correlates data says about Rock and Jazz. The set and the correlates are
  // released before the criterion scores, so its answer cannot lean on the handles taken here.
  ASSERT_EQ(0u, lists.correlates_load("pmlib_correlates_genre", 0, 0, 0, &correlates));
  ASSERT_EQ(0u, lists.correlates_set(correlates, rock_, &set));
  ASSERT_EQ(0u, lists.correlation(set, jazz_, &expected));
  lists.set_release(set);
  lists.correlates_release(correlates);
  EXPECT_EQ(expected, criterion.number(jazz_));
  // Keeps the comparison meaningful: if the two genres correlated at 1000, the score could not be
  // told apart from that of a full match.
  EXPECT_LT(expected, 1000);
}

TEST_F(GenreTest, SeedsGiveTheirGenreOrDropTheCondition) {
  struct Case {
    const char* name;
    std::string seed;
    uint32_t op;
    pmlib_error_t result;
    const char* warning;  // nullptr: no warning
  };
  // A seed that lacks a genre drops the condition silently, while one whose genre is not in the
  // list drops it with the same code and a warning. The wording of the warning depends on the
  // operator, because equality needs a list element and LIKE needs a correlates set.
  const Case cases[] = {
      {"seed with a genre", track("s", genre_value(britpop_)), kOpEqual, 0, nullptr},
      {"seed without genre", track("s", ""), kOpEqual, 0x908901a4u, nullptr},
      {"genre absent from the list", track("s", genre_value(999)), kOpEqual, 0x908901a4u,
       "Failed to find a list element for Genre. (criteria:999)"},
      {"LIKE on a genre absent from the list", track("s", genre_value(999)), kOpLike, 0x908901a4u,
       "Failed to find a correlates set for Genre. (criteria:999)"},
      {"LIKE on a genre", track("s", genre_value(rock_)), kOpLike, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log capture spans the whole test, so warnings of earlier rows are still in it. A row
    // that expects none therefore compares against the count at its own start, not against zero.
    const size_t warnings_before = warning_count();
    Mdo seed(c.seed);
    // Declared after the seed so that it is destroyed first. The seed's destructor then checks
    // that no reference to the object is left, which would fail if the criterion were still
    // holding one.
    Crit criterion(*genre_);
    EXPECT_EQ(c.result, criterion.set_seed(c.op, seed.get()));
    if (c.warning != nullptr) {
      EXPECT_TRUE(logged_warning(c.warning));
    } else {
      EXPECT_EQ(warnings_before, warning_count());
    }
  }
}

TEST_F(GenreTest, ASeedConditionMatchesItsGenreAndItsDescendants) {
  // The seed's genre is at level 2. Britpop lifts to Alternative Rock and matches, while Rock at
  // level 1 has no ancestor at level 2 and misses.
  Mdo seed(track("s", genre_value(alternative_)));
  Crit criterion(*genre_);
  ASSERT_EQ(0u, criterion.set_seed(kOpEqual, seed.get()));
  EXPECT_EQ(1000, criterion.number(britpop_));
  EXPECT_EQ(-1000, criterion.number(rock_));
}

TEST_F(GenreTest, AnAlbumItemTakesItsTracksGenreElseTheAlbums) {
  const std::string album_genre = genre_value(jazz_);
  struct Case {
    const char* name;
    std::string mdo;
    std::vector<uint32_t> added;
  };
  // The item's ident is "t1" in every row. In the first one the Rock track "x" comes earlier in
  // the album but is passed over for "t1", which gives Britpop. The row for a track without ident
  // spells out its JSON because track() always writes one.
  const Case cases[] = {
      {"matching track with a genre",
       album(album_genre,
             track("x", genre_value(rock_)) + "," + track("t1", genre_value(britpop_))),
       {britpop_}},
      {"matching track without genre", album(album_genre, track("t1", "")), {jazz_}},
      {"no matching track", album(album_genre, track("x", genre_value(rock_))), {jazz_}},
      {"a track without ident matches any item",
       album(album_genre, R"({"context": "pmlib_ctx_track", "values": )"
                          "{" +
                              genre_value(rock_) + "}}"),
       {rock_}},
      {"album without genre and no track", album("", ""), {}},
      {"a track", track("t1", genre_value(britpop_)), {britpop_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo mdo(c.mdo);
    EXPECT_EQ(c.added, extract(*genre_, "t1", mdo.get()).numbers);
  }
}

TEST_F(GenreTest, AListElementAddsItsIdOnlyWhenItIsAGenre) {
  pmlib_list_element_handle_t genre_element = nullptr;
  pmlib_list_element_handle_t era_element = nullptr;
  ASSERT_EQ(0u, pmlib_manager_list_element_get(kGenres, britpop_, &genre_element));
  ASSERT_EQ(0u, pmlib_manager_list_element_find(kEras, "1990s", &era_element));
  EXPECT_EQ(std::vector<uint32_t>{britpop_},
            extract(*genre_, "t1", nullptr, genre_element).numbers);
  // An element of another list is not an error: extract() still expects code 0, and the item just
  // gets no number.
  EXPECT_TRUE(extract(*genre_, "t1", nullptr, era_element).numbers.empty());
  // The fake callback hands the element out without adding a reference, unlike the one for data
  // objects, so the references taken above are the only ones to give back, and only after both
  // extractions.
  pmlib_manager_list_element_release(genre_element);
  pmlib_manager_list_element_release(era_element);
}

// The numbers a "==" condition tells are exactly the ones that score 1000, and all others score
// -1000, among every element of the lists and numbers around them; other conditions cannot tell.
TEST_F(GenreTest, EqualityTellsTheNumbersThatFullyMatch) {
  std::vector<uint32_t> numbers;
  for (uint32_t n = 0; n <= 3000; ++n) numbers.push_back(n);
  for (uint32_t a = 1; a < 20; ++a) {
    for (uint32_t b = 0; b < 50; ++b) {
      for (uint32_t c = 0; c < 100; ++c) numbers.push_back(a * 10000 + b * 100 + c);
    }
  }
  struct Case {
    const char* attribute;
    uint32_t op;
    const char* condition;
    bool told;
  };
  const Case cases[] = {
      {"PM_Genre", kOpEqual, "Rock", true},              // a top genre and all under it
      {"PM_Genre", kOpEqual, "Alternative Rock", true},  // a middle one
      {"PM_Genre", kOpEqual, "Britpop", true},           // a leaf
      {"PM_Genre", kOpEqual, "123456", true},            // a number that is no element
      {"PM_ArtistType", kOpEqual, "Male", true},
      {"PM_Origin", kOpEqual, "North America", true},
      {"PM_Origin", kOpEqual, "California", true},
      {"PM_Genre", kOpNotEqual, "Rock", false},
      {"PM_Genre", kOpLike, "Rock", false},
      {"PM_Era", kOpEqual, "1990s", false},  // ranges overlap: no few numbers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " " + c.condition);
    const AttributeImpl& attribute = impl(c.attribute);
    ASSERT_NE(nullptr, attribute.full_match_numbers);
    Crit criterion(attribute);
    ASSERT_EQ(0u, criterion.set_value(c.op, c.condition));
    uint32_t count = 0;
    const pmlib_error_t told = attribute.full_match_numbers(criterion.get(), nullptr, 0, &count);
    if (!c.told) {
      EXPECT_EQ(PMLIB_PLAYLIST_NOTICE_NOT_FOUND, told);
      continue;
    }
    ASSERT_EQ(0u, told);
    std::vector<uint32_t> few(count + 1, 7);
    uint32_t written = 0;
    ASSERT_EQ(0u, attribute.full_match_numbers(criterion.get(), few.data(), count, &written));
    EXPECT_EQ(written, count);
    EXPECT_EQ(few.back(), 7u) << "written past the capacity";
    few.pop_back();
    std::sort(few.begin(), few.end());
    few.erase(std::unique(few.begin(), few.end()), few.end());
    std::vector<uint32_t> scoring;
    for (uint32_t n : numbers) {
      const int32_t score = criterion.number(n);
      if (score == -1000) continue;
      EXPECT_EQ(score, 1000) << n;
      scoring.push_back(n);
    }
    EXPECT_FALSE(scoring.empty());
    EXPECT_EQ(few, scoring);
  }
}

// value_number for the list attributes: decimal keys, level keys and the attribute's name key.
TEST_F(GenreTest, RendersStoredValuesUnderTheirKeys) {
  const uint32_t male_vocalist = list_id(kArtistTypes, "Male Vocalist");
  const uint32_t california = list_id(kOrigins, "California");
  struct Case {
    const char* attribute;
    uint32_t value;
    const char* key;
    pmlib_error_t result;
    const char* text;
  };
  // A row with result 0 and no text expects the stored number in decimal. The genre's name key
  // renders the level 2 ancestor, so Britpop comes out as "Alternative Rock", and it is matched
  // with case, whereas the artist type, origin and era rows accept their name in another case.
  const Case cases[] = {
      {"PM_Genre", britpop_, "_sdkmgr_val_list_genre_id", 0, nullptr},
      {"PM_Genre", britpop_, "pmlib_val_list_l1genre", 0, "Rock"},
      {"PM_Genre", britpop_, "pmlib_val_list_l2genre", 0, "Alternative Rock"},
      {"PM_Genre", britpop_, "pmlib_val_list_l3genre", 0, "Britpop"},
      {"PM_Genre", britpop_, "PM_Genre", 0, "Alternative Rock"},
      {"PM_Genre", britpop_, "pm_genre", 0x10890003u, nullptr},
      {"PM_Genre", britpop_, "pmlib_val_display", 0x10890003u, nullptr},
      {"PM_ArtistType", male_vocalist, "pm_artisttype", 0, "Male Vocalist"},
      {"PM_ArtistType", male_vocalist, "pmlib_val_list_l1arttype", 0, "Male"},
      {"PM_Origin", california, "PM_ORIGIN", 0, "California"},
      {"PM_Origin", california, "pmlib_val_list_l1origin", 0, "North America"},
      {"PM_Origin", california, "pmlib_val_list_l2origin", 0, "United States"},
      {"PM_Era", 1994, "pmlib_val_desc_l1era", 0, "1990s"},
      {"PM_Era", 1994, "pm_era", 0, "1994"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + " " + c.key);
    const AttributeImpl& attribute = impl(c.attribute);
    // No condition is set: rendering takes the value as an argument and needs the criterion only
    // as the holder of the text it returns.
    Crit criterion(attribute);
    const char* text = nullptr;
    ASSERT_EQ(c.result, attribute.value_number(criterion.get(), c.value, c.key, locale(), &text));
    if (c.result != 0) continue;
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(c.text != nullptr ? std::string(c.text) : num(c.value), text);
  }
}

TEST_F(GenreTest, RenderedTextsStayValidUntilTheCriterionIsReleased) {
  Crit criterion(*genre_);
  const char* top = nullptr;
  const char* middle = nullptr;
  const char* again = nullptr;
  ASSERT_EQ(0u, genre_->value_number(criterion.get(), britpop_, "pmlib_val_list_l1genre", locale(),
                                     &top));
  ASSERT_EQ(0u, genre_->value_number(criterion.get(), britpop_, "pmlib_val_list_l2genre", locale(),
                                     &middle));
  ASSERT_EQ(
      0u, genre_->value_number(criterion.get(), rock_, "pmlib_val_list_l1genre", locale(), &again));
  // The texts are compared only after all three calls. If a later rendering reused the storage of
  // an earlier one, top would no longer read "Rock" once middle had been produced.
  EXPECT_STREQ("Rock", top);
  EXPECT_STREQ("Alternative Rock", middle);
  EXPECT_STREQ("Rock", again);
}

TEST_F(GenreTest, NameKeysNeedALocale) {
  const char* attributes[] = {"PM_Genre", "PM_ArtistType", "PM_Origin", "PM_Era"};
  const char* keys[] = {"pmlib_val_list_l1genre", "PM_ArtistType", "PM_Origin", "PM_Era"};
  // The two arrays run in parallel, and the bound must follow their length. Genre is asked by a
  // level key and the other three by their own name, so both kinds of key are covered.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(attributes[i]);
    const AttributeImpl& attribute = impl(attributes[i]);
    Crit criterion(attribute);
    const char* text = nullptr;
    EXPECT_EQ(0x908902d3u, attribute.value_number(criterion.get(), 1, keys[i], nullptr, &text));
  }
}

// Artist type and origin read the contributor path: album or track, its artist, the contributor.
TEST_F(GenreTest, ArtistTypeAndOriginFollowTheContributorPath) {
  const uint32_t band = list_id(kArtistTypes, "Band");
  const uint32_t duo = list_id(kArtistTypes, "Duo");
  const std::string band_value = R"("_sdkmgr_val_list_artist_type_id": ")" + num(band) + "\"";
  const std::string duo_value = R"("_sdkmgr_val_list_artist_type_id": ")" + num(duo) + "\"";
  struct Case {
    const char* name;
    std::string mdo;
    std::vector<uint32_t> added;
  };
  // The value counts only on the contributor, reached through the artist, or on an object that is
  // itself a contributor or pldata. In the album rows the album's own artist is a Duo: the
  // matching track's Band wins over it, and the Duo is used only when that track has no artist.
  const Case cases[] = {
      {"track", track("t1", "", artist_with(band_value)), {band}},
      {"artist", artist_with(band_value), {band}},
      {"contributor",
       R"({"context": "pmlib_ctx_contributor", "values": {)" + band_value + "}}",
       {band}},
      {"pldata", R"({"context": "pmlib_ctx_pldata", "values": {)" + band_value + "}}", {band}},
      {"value on the track itself is not read", track("t1", band_value), {}},
      {"album: the matching track's artist",
       album("", artist_with(duo_value) + "," + track("t1", "", artist_with(band_value))),
       {band}},
      {"album: the album's artist when the track has none",
       album("", artist_with(duo_value) + "," + track("t1", "")),
       {duo}},
      {"a type id 0 is no value",
       track("t1", "", artist_with(R"("_sdkmgr_val_list_artist_type_id": "0")")),
       {}},
  };
  const AttributeImpl& artist_type = impl("PM_ArtistType");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo mdo(c.mdo);
    EXPECT_EQ(c.added, extract(artist_type, "t1", mdo.get()).numbers);
  }

  const uint32_t france = list_id(kOrigins, "France");
  Mdo origin_track(
      track("t1", "", artist_with(R"("_sdkmgr_val_list_origin_id": ")" + num(france) + "\"")));
  EXPECT_EQ(std::vector<uint32_t>{france},
            extract(impl("PM_Origin"), "t1", origin_track.get()).numbers);
}

TEST_F(GenreTest, AnAlbumSeedOfArtistTypeUsesTheAlbumsOwnArtist) {
  const uint32_t band = list_id(kArtistTypes, "Band");
  const uint32_t duo = list_id(kArtistTypes, "Duo");
  // The same shape of album gives Band when read as an item in the test above. An item has an
  // ident that picks a track, but set_seed receives only the object, so the album's own artist
  // decides and the Duo is matched.
  Mdo seed(album(
      "", artist_with(R"("_sdkmgr_val_list_artist_type_id": ")" + num(duo) + "\"") + "," +
              track("t1", "",
                    artist_with(R"("_sdkmgr_val_list_artist_type_id": ")" + num(band) + "\""))));
  Crit criterion(impl("PM_ArtistType"));
  ASSERT_EQ(0u, criterion.set_seed(kOpEqual, seed.get()));
  EXPECT_EQ(1000, criterion.number(duo));
  EXPECT_EQ(-1000, criterion.number(band));
}

using EraTest = AttributeTest;

TEST_F(EraTest, ConditionsAndItemsCompareAsRanges) {
  const uint32_t decade = list_id(kEras, "1990s");
  const std::string nineties = num(decade);
  struct Case {
    std::string condition;
    uint32_t op;
    uint32_t year;
    int32_t score;
  };
  // The 1990s cover 1990 to 1999. Greater and less need the item to lie wholly outside that range,
  // so 1994 fails both, while the forms with equality also accept a year inside it. In the last
  // rows the decade is the item: against 1994 it is not wholly earlier, so less fails and greater
  // or equal passes, but it does not fit within the single year, so equal fails.
  const Case cases[] = {
      {nineties, kOpEqual, 1994, 1000},
      {nineties, kOpEqual, 2001, -1000},
      {nineties, kOpNotEqual, 2001, 1000},
      {nineties, kOpNotEqual, 1999, -1000},
      {nineties, kOpGreater, 2005, 1000},
      {nineties, kOpGreater, 1994, -1000},
      {nineties, kOpGreaterEqual, 1994, 1000},
      {nineties, kOpGreaterEqual, 1985, -1000},
      {nineties, kOpLess, 1985, 1000},
      {nineties, kOpLess, 1994, -1000},
      {nineties, kOpLessEqual, 1999, 1000},
      {nineties, kOpLessEqual, 2003, -1000},
      {"Early 1990s", kOpEqual, 1993, 1000},
      {"Early 1990s", kOpEqual, 1996, -1000},
      {"1994", kOpEqual, 1994, 1000},
      {"1994", kOpEqual, 1995, -1000},
      {"1994", kOpGreater, 1995, 1000},
      // A name that begins with digits is the decade, not the year its digits spell.
      {"1990s", kOpEqual, 1990, 1000},
      {"1990s", kOpEqual, 1994, 1000},
      {"1990S", kOpEqual, 1999, 1000},
      {"1990s", kOpEqual, 2000, -1000},
      // A year the era list lacks compares as itself, as item and as condition.
      {nineties, kOpEqual, 1850, -1000},
      {nineties, kOpLess, 1850, 1000},
      {nineties, kOpGreater, 2031, 1000},
      {"1850", kOpEqual, 1850, 1000},
      {"1850", kOpLess, 1850, -1000},
      {"1850", kOpLess, 1849, 1000},
      {"2031", kOpEqual, 2031, 1000},
      {"2031", kOpGreaterEqual, 2030, -1000},
      // 0 is a number: every dated item is after it.
      {"0", kOpGreater, 1994, 1000},
      {"0", kOpEqual, 1994, -1000},
      // A decade against a year keeps the decade's own range.
      {"1994", kOpGreaterEqual, decade, 1000},
      {"1994", kOpLess, decade, -1000},
      {"1994", kOpEqual, decade, -1000},
  };
  const AttributeImpl& era = impl("PM_Era");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition + " op " + num(c.op) + " year " + num(c.year));
    Crit criterion(era);
    // Must succeed for years the list lacks and for "0" as well, where a genre condition on "0" is
    // refused with 0x9089000b.
    ASSERT_EQ(0u, criterion.set_value(c.op, c.condition.c_str()));
    EXPECT_EQ(c.score, criterion.number(c.year));
  }
}

TEST_F(EraTest, ReadsTheContributorsEraElseTheReleaseYear) {
  const uint32_t nineties = list_id(kEras, "1990s");
  const std::string era_value = R"("_sdkmgr_val_list_era_id": ")" + num(nineties) + "\"";
  struct Case {
    const char* name;
    std::string mdo;
    std::vector<uint32_t> added;
  };
  // The number added is either the id of an era element or a bare year, and both go into the same
  // list, which is why the range cases above score both kinds. The era id wins where both are
  // present. For an album the matching track's 1994 is preferred to the album's 1980.
  const Case cases[] = {
      {"track with a year", track("t1", R"("pmlib_val_year": "1994")"), {1994}},
      {"the contributor's era wins over the year",
       track("t1", R"("pmlib_val_year": "1994")", artist_with(era_value)),
       {nineties}},
      {"album: the matching track's year",
       album(R"("pmlib_val_year": "1980")", track("t1", R"("pmlib_val_year": "1994")")),
       {1994}},
      {"album: its own year when the track has none",
       album(R"("pmlib_val_year": "1980")", track("t1", "")),
       {1980}},
      {"pldata reads the era id only",
       R"({"context": "pmlib_ctx_pldata", "values": {"pmlib_val_year": "1994", )" + era_value +
           "}}",
       {nineties}},
      {"nothing", track("t1", ""), {}},
  };
  const AttributeImpl& era = impl("PM_Era");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo mdo(c.mdo);
    EXPECT_EQ(c.added, extract(era, "t1", mdo.get()).numbers);
  }
}

TEST_F(EraTest, ASeedYearTakesTheYearsElementElseItself) {
  Mdo seed(track("s", R"("pmlib_val_year": "1994")"));
  Crit criterion(impl("PM_Era"));
  ASSERT_EQ(0u, criterion.set_seed(kOpEqual, seed.get()));
  EXPECT_EQ(1000, criterion.number(1994));
  EXPECT_EQ(-1000, criterion.number(1993));

  // A year the list lacks still compares, as the same year written in the statement does.
  Mdo unknown(track("s", R"("pmlib_val_year": "1850")"));
  Crit itself(impl("PM_Era"));
  // Answers 0 although the lookup fails and a warning is logged. A genre seed in the same position
  // drops its condition with 0x908901a4.
  EXPECT_EQ(0u, itself.set_seed(kOpEqual, unknown.get()));
  EXPECT_TRUE(logged_warning("Failed to find a list element for Era. (criteria:1850)"));
  EXPECT_EQ(1000, itself.number(1850));
  EXPECT_EQ(-1000, itself.number(1851));
  // A second criterion on the same seed shows that the unlisted year also works as a bound: 1849
  // lies before 1850 and passes, 1994 does not.
  Crit before(impl("PM_Era"));
  EXPECT_EQ(0u, before.set_seed(kOpLess, unknown.get()));
  EXPECT_EQ(1000, before.number(1849));
  EXPECT_EQ(-1000, before.number(1994));
}

}  // namespace
}  // namespace pmlib::attributes::testing
