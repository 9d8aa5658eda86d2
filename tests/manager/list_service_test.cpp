// The list service over the built-in list data: elements by id, by id at a level and by text,
// ranges, correlations, locales, counted handles and the host's list element calls.
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "list_fixture.h"

namespace {

using listtest::kArtistTypes;
using listtest::kBadHandle;
using listtest::kEras;
using listtest::kGenres;
using listtest::kMoods;
using listtest::kNotFound;
using listtest::kOrigins;
using listtest::kTempos;
using listtest::ListServiceTest;
using listtest::low_bits;

using ListService = ListServiceTest;

// Checks the list service by comparing its answers with expected values written as tables in the
// tests, or with a second route to the same answer. A test gets a list with list(), turns display
// text into an id with id_of(), asks for an element, reads it and releases it. The correlation
// tests load a correlates handle first and score a pair of ids from it. Further tests count
// references, share one element between threads, and run the exported host calls and the
// element_info call against the same lists.
TEST_F(ListService, ElementByIdAnswersTheAncestorAtTheLevel) {
  struct Case {
    const char* type;
    const char* element;  // display text of the element asked for
    uint32_t level;
    const char* expected;  // display text of the answer; "" for not found
  };
  // Level 0 asks for the element itself, a level from 1 up for its ancestor there. Grunge sits at
  // level 3, so level 2 gives Alternative Rock and level 1 gives Rock. Rock sits at level 1, so
  // levels 2, 3 and 4 are not found: the look-up goes up the hierarchy and does not pick a child.
  const Case cases[] = {
      {kGenres, "Grunge", 0, "Grunge"},
      {kGenres, "Grunge", 3, "Grunge"},
      {kGenres, "Grunge", 2, "Alternative Rock"},
      {kGenres, "Grunge", 1, "Rock"},
      {kGenres, "Bebop", 1, "Jazz"},
      {kGenres, "Bebop", 3, ""},  // a level-2 genre has nothing at level 3
      {kGenres, "Rock", 1, "Rock"},
      {kGenres, "Rock", 2, ""},
      {kGenres, "Rock", 3, ""},
      {kGenres, "Rock", 4, ""},
      {kOrigins, "Tennessee", 1, "North America"},
      {kOrigins, "Tennessee", 2, "United States"},
      {kArtistTypes, "Mixed Choir", 1, "Mixed"},
      {kMoods, "Wistful", 1, "Melancholic"},
      {kMoods, "Melancholic", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " at level " + std::to_string(c.level));
    const uint32_t id = id_of(c.type, c.element);
    // id_of gives 0 for a text that is not in the list, so this stops the test before a misspelt
    // row is looked up as id 0.
    ASSERT_NE(id, 0u);
    EXPECT_EQ(display_at(c.type, id, c.level), c.expected);
    // An empty text does not say which error caused it, so the same question goes to element_by_id
    // again to pin the exact code.
    if (*c.expected == '\0') {
      pmlib_list_element_handle_t element = nullptr;
      EXPECT_EQ(lists_->element_by_id(list(c.type), id, c.level, &element), kNotFound);
    }
  }
}

TEST_F(ListService, YearsAndTemposAreElementsUnderTheirBands) {
  struct Case {
    const char* type;
    uint32_t id;  // a year or a tempo
    uint32_t level;
    const char* expected;
    // Both bounds are inclusive. A single year or tempo has low equal to high.
    uint32_t low;
    uint32_t high;
  };
  // Many rows sit on band edges: 1994 and 1995 lie on the two sides of the half-decade split, 89
  // and 90 on the two sides of Slow and Medium. For 1994 the range narrows from 1990-1999 at level
  // 1 to 1990-1994 at level 2 and to 1994 alone at level 3. Level 0 answers like level 3 because a
  // year is itself an element of level 3.
  const Case cases[] = {
      {kEras, 1994, 1, "1990s", 1990, 1999},
      {kEras, 1994, 2, "Early 1990s", 1990, 1994},
      {kEras, 1995, 2, "Late 1990s", 1995, 1999},
      {kEras, 1994, 3, "1994", 1994, 1994},
      {kEras, 1994, 0, "1994", 1994, 1994},
      {kEras, 1900, 1, "1900s", 1900, 1909},
      {kEras, 2029, 1, "2020s", 2020, 2029},
      {kTempos, 120, 1, "Medium", 90, 129},
      {kTempos, 120, 2, "Steady", 115, 129},
      {kTempos, 120, 3, "120 BPM", 120, 120},
      {kTempos, 1, 1, "Slow", 1, 89},
      {kTempos, 89, 1, "Slow", 1, 89},
      {kTempos, 90, 1, "Medium", 90, 129},
      {kTempos, 300, 1, "Fast", 130, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " at level " + std::to_string(c.level));
    pmlib_list_element_handle_t element = nullptr;
    // This is an ASSERT because the reads below need an element to work on.
    ASSERT_EQ(lists_->element_by_id(list(c.type), c.id, c.level, &element), 0u);
    const char* display = nullptr;
    uint32_t low = 0, high = 0;
    EXPECT_EQ(lists_->element_display(element, &display), 0u);
    EXPECT_STREQ(display, c.expected);
    EXPECT_EQ(lists_->element_range(element, &low, &high), 0u);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
    // The release comes after the comparison of display, so the text is not read once the
    // reference has been given back.
    EXPECT_EQ(lists_->element_release(element), 0u);
  }
}

// Every year and every tempo is its own element, and the coarser elements above them take ids
// that no year or tempo can have, so a stored number is never mistaken for a band.
TEST_F(ListService, EveryYearAndTempoIsAnElementWithItsOwnRange) {
  // first and last are both inclusive, so the two spans cover 130 years and 300 tempos.
  struct Span {
    const char* type;
    uint32_t first;
    uint32_t last;
  };
  for (const Span& span : {Span{kEras, 1900, 2029}, Span{kTempos, 1, 300}}) {
    SCOPED_TRACE(span.type);
    const pmlib_list_handle_t handle = list(span.type);
    for (uint32_t n = span.first; n <= span.last; ++n) {
      pmlib_list_element_handle_t element = nullptr;
      ASSERT_EQ(lists_->element_by_id(handle, n, 0, &element), 0u) << n;
      uint32_t level = 0, low = 0, high = 0;
      EXPECT_EQ(lists_->element_level(element, &level), 0u);
      // The element reports its own depth, 3, and not the level 0 used in the request.
      EXPECT_EQ(level, 3u) << n;
      EXPECT_EQ(lists_->element_range(element, &low, &high), 0u);
      EXPECT_EQ(low, n);
      EXPECT_EQ(high, n);
      EXPECT_EQ(lists_->element_release(element), 0u);
      // Both bands above n must contain it. For tempo 120 the level 2 band is 115 to 129 and the
      // level 1 band 90 to 129. The largest number stored as itself is 2029, so an id above 10000
      // cannot collide with one.
      for (uint32_t up = 1; up <= 2; ++up) {
        // element is reused for the bands, so the handle from the look-up before has to be
        // released before this call overwrites it.
        ASSERT_EQ(lists_->element_by_id(handle, n, up, &element), 0u) << n;
        uint32_t id = 0;
        EXPECT_EQ(lists_->element_id(element, &id), 0u);
        EXPECT_GT(id, 10000u) << n << " at level " << up;
        EXPECT_EQ(lists_->element_range(element, &low, &high), 0u);
        EXPECT_LE(low, n);
        EXPECT_GE(high, n);
        EXPECT_EQ(lists_->element_release(element), 0u);
      }
    }
    // Asks for 1899 and 2030, then for 0 and 301. Both spans start at 1 or higher, so the unsigned
    // subtraction does not wrap.
    for (uint32_t outside : {span.first - 1, span.last + 1}) {
      pmlib_list_element_handle_t element = nullptr;
      EXPECT_EQ(lists_->element_by_id(handle, outside, 0, &element), kNotFound) << outside;
    }
  }
}

TEST_F(ListService, TextLookUpIgnoresAsciiCaseOnly) {
  // This id is the reference: the other spellings must lead to the same element, not merely to
  // some element.
  const uint32_t hip_hop = id_of(kGenres, "Hip Hop");
  ASSERT_NE(hip_hop, 0u);
  for (const char* text : {"hip hop", "HIP HOP", "hIp HoP"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(id_of(kGenres, text), hip_hop);
  }
  const uint32_t coupe = id_of(kGenres, "Coupé-Décalé");
  ASSERT_NE(coupe, 0u);
  // The ASCII letters change case here while each é keeps its stored bytes, so the match still
  // holds.
  EXPECT_EQ(id_of(kGenres, "COUPé-DéCALé"), coupe);
  // Letters outside ASCII compare exactly.
  EXPECT_EQ(id_of(kGenres, "COUPÉ-DÉCALÉ"), 0u);
  EXPECT_EQ(id_of(kMoods, "wistful"), id_of(kMoods, "Wistful"));
}

// The refused look-ups are not followed by a release. The calls that do succeed, the load of the
// genre correlates and the look-up of Jazz, are each paired with one.
TEST_F(ListService, UnknownNamesTextsAndIdsAreNotFound) {
  const pmlib_list_handle_t genres = list(kGenres);
  pmlib_list_element_handle_t element = nullptr;
  pmlib_list_handle_t other = nullptr;
  pmlib_correlates_handle_t correlates = nullptr;
  pmlib_correlation_set_handle_t set = nullptr;
  pmlib_locale_handle_t locale = nullptr;
  uint32_t low = 0, high = 0;

  EXPECT_EQ(low_bits(lists_->element_by_text(genres, "Polka Fusion 3000", 0, &element)), 3u);
  EXPECT_EQ(low_bits(lists_->element_by_text(genres, "", 0, &element)), 3u);
  // The trailing space is enough to miss Hip Hop, so callers have to trim their text themselves.
  EXPECT_EQ(low_bits(lists_->element_by_text(genres, "Hip Hop ", 0, &element)), 3u);
  // 1994 is an element of the eras list but not of the genres, which shows that an id has a
  // meaning only within its own list. The extreme values 0 and 0xffffffff are answered in the same
  // way.
  for (uint32_t id : {0u, 1u, 1994u, 0x7fffffffu, 0xffffffffu}) {
    EXPECT_EQ(low_bits(lists_->element_by_id(genres, id, 0, &element)), 3u) << id;
  }
  EXPECT_EQ(
      low_bits(lists_->list_load("pmlib_list_type_polkas", "en", "US", "Latn", 0, 0, 0, &other)),
      3u);
  EXPECT_EQ(low_bits(lists_->correlates_load("pmlib_correlates_polka", 0, 0, 0, &correlates)), 3u);
  EXPECT_EQ(low_bits(lists_->locale_load("pmlib_locale_polka", &locale)), 3u);
  // This load has to succeed, so that the failure below is down to the row id 1994 and not to the
  // correlates.
  ASSERT_EQ(lists_->correlates_load("pmlib_correlates_genre", 0, 0, 0, &correlates), 0u);
  EXPECT_EQ(low_bits(lists_->correlates_set(correlates, 1994, &set)), 3u);
  EXPECT_EQ(lists_->correlates_release(correlates), 0u);
  // A genre has no numeric bounds.
  ASSERT_EQ(lists_->element_by_text(genres, "Jazz", 0, &element), 0u);
  // The element is valid and still gives an error here. The element_info test further down works
  // out its expected has_range from this same result.
  EXPECT_EQ(low_bits(lists_->element_range(element, &low, &high)), 3u);
  EXPECT_EQ(lists_->element_release(element), 0u);
}

TEST_F(ListService, ElementsKnowTheirListLevelAndId) {
  const pmlib_list_handle_t genres = list(kGenres);
  pmlib_list_element_handle_t element = nullptr;
  // The text is asked for in lower case, while the display text read below must come back in its
  // stored spelling.
  ASSERT_EQ(lists_->element_by_text(genres, "post-grunge", 0, &element), 0u);
  const char* type = nullptr;
  const char* display = nullptr;
  uint32_t id = 0, level = 0;
  EXPECT_EQ(lists_->element_type(element, &type), 0u);
  EXPECT_STREQ(type, kGenres);
  EXPECT_EQ(lists_->element_display(element, &display), 0u);
  EXPECT_STREQ(display, "Post-Grunge");
  EXPECT_EQ(lists_->element_level(element, &level), 0u);
  EXPECT_EQ(level, 3u);
  EXPECT_EQ(lists_->element_id(element, &id), 0u);
  // The same element comes back as the same handle by id.
  pmlib_list_element_handle_t again = nullptr;
  ASSERT_EQ(lists_->element_by_id(genres, id, 0, &again), 0u);
  EXPECT_EQ(again, element);
  // Both look-ups gave the same pointer, but each took a reference of its own, so two releases are
  // due.
  EXPECT_EQ(lists_->element_release(again), 0u);
  EXPECT_EQ(lists_->element_release(element), 0u);
}

// One correlation look-up of the genre correlates, from the row of a to b.
class GenreCorrelation : public ListServiceTest {
 protected:
  // The base fixture is set up first because the load goes through its lists_.
  void SetUp() override {
    ListServiceTest::SetUp();
    ASSERT_EQ(lists_->correlates_load("pmlib_correlates_genre", 0, 0, 0, &correlates_), 0u);
  }
  // Runs in the reverse order of SetUp: the correlates go back before the base fixture is torn
  // down, while lists_ can still be called.
  void TearDown() override {
    EXPECT_EQ(lists_->correlates_release(correlates_), 0u);
    ListServiceTest::TearDown();
  }
  // Takes the ids as they are, so a test can also score an id that is not in the list.
  int32_t score(uint32_t a, uint32_t b) { return correlate(correlates_, a, b); }
  // Resolves both texts and passes the ids to the other overload. An unknown text is recorded as a
  // failure but does not stop the call, which then scores with id 0.
  int32_t score(const char* a, const char* b) {
    const uint32_t id_a = id_of(listtest::kGenres, a);
    const uint32_t id_b = id_of(listtest::kGenres, b);
    EXPECT_NE(id_a, 0u) << a;
    EXPECT_NE(id_b, 0u) << b;
    return score(id_a, id_b);
  }
  // Holds one reference from SetUp to TearDown, and both score overloads use it.
  pmlib_correlates_handle_t correlates_ = nullptr;
};

// Pairs that no explicit correlation names follow the nearest common ancestor; explicit pairs
// override it. Every answer is symmetric.
TEST_F(GenreCorrelation, FollowsTheNearestCommonAncestorUnlessAPairIsGiven) {
  struct Case {
    const char* a;
    const char* b;
    int32_t expected;
    const char* why;
  };
  // Without an explicit pair the score follows the distance: 1000 for the same element, 800 to the
  // parent, 700 between siblings, 600 to the grandparent, 500 within one top element and -500
  // across top elements. Shoegaze and Dream Pop would get 700 as siblings, but their explicit pair
  // gives 800. Blues Rock and Hard Rock would get -500, and their pair lifts that to 700.
  const Case cases[] = {
      {"Grunge", "Grunge", 1000, "the same element"},
      {"Grunge", "Alternative Rock", 800, "child and parent"},
      {"Grunge", "Rock", 600, "two levels apart on one line"},
      {"Grunge", "Britpop", 700, "siblings"},
      {"Delta Blues", "Chicago Blues", 700, "siblings at level 2"},
      {"Grunge", "Hard Rock", 500, "same top element"},
      {"Grunge", "Thrash Metal", 500, "same top element, different level-2 parents"},
      {"Grunge", "Bebop", -500, "different top elements"},
      {"Rock", "Jazz", -500, "different top elements at level 1"},
      {"Blues Rock", "Hard Rock", 700, "explicit pair across two tops"},
      {"Shoegaze", "Dream Pop", 800, "explicit pair over siblings"},
      {"Classical", "Heavy Metal", -800, "explicit negative pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + ": " + c.why);
    EXPECT_EQ(score(c.a, c.b), c.expected);
    // A pair given in one order must answer for the other order too.
    EXPECT_EQ(score(c.b, c.a), c.expected);
  }
}

TEST_F(GenreCorrelation, AnIdOutsideTheListCorrelatesLowest) {
  const uint32_t jazz = id_of(kGenres, "Jazz");
  // The unknown id still gets a score, lower than the -500 of different top elements and the -800
  // of the explicit negative pair. It is the second argument here; as a row, 1994 is refused by
  // correlates_set in an earlier test.
  EXPECT_EQ(score(jazz, 1994), -1000);
  EXPECT_EQ(score(jazz, 0), -1000);
}

TEST_F(ListService, EraAndMoodCorrelatesSpanTheirHierarchies) {
  struct Case {
    const char* correlates;
    uint32_t a;
    uint32_t b;
    int32_t expected;
  };
  const uint32_t happy = id_of(kMoods, "Happy");
  const uint32_t sad = id_of(kMoods, "Sad");
  const uint32_t joyful = id_of(kMoods, "Joyful");
  const Case cases[] = {
      // Years are graded by distance, across half-decade and decade borders alike.
      {"pmlib_correlates_era", 1993, 1994, 900},   {"pmlib_correlates_era", 1994, 1995, 900},
      {"pmlib_correlates_era", 1989, 1990, 900},   {"pmlib_correlates_era", 1990, 1994, 600},
      {"pmlib_correlates_era", 1990, 2000, 0},     {"pmlib_correlates_era", 1990, 2005, -250},
      {"pmlib_correlates_era", 1990, 2020, -500},  // far apart
      {"pmlib_correlates_mood", happy, sad, -900}, {"pmlib_correlates_mood", happy, joyful, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.correlates) + " " + std::to_string(c.a) + "/" + std::to_string(c.b));
    pmlib_correlates_handle_t correlates = nullptr;
    ASSERT_EQ(lists_->correlates_load(c.correlates, 0, 0, 0, &correlates), 0u);
    EXPECT_EQ(correlate(correlates, c.a, c.b), c.expected);
    EXPECT_EQ(correlate(correlates, c.b, c.a), c.expected);
    EXPECT_EQ(lists_->correlates_release(correlates), 0u);
  }
}

// Loading and releasing is what this test covers. Scores for genre, era and mood are checked by
// the tests above.
TEST_F(ListService, CorrelatesOfEveryHierarchyAttributeLoad) {
  for (const char* name :
       {"pmlib_correlates_genre", "pmlib_correlates_era", "pmlib_correlates_origin",
        "pmlib_correlates_arttype", "pmlib_correlates_mood"}) {
    SCOPED_TRACE(name);
    pmlib_correlates_handle_t correlates = nullptr;
    ASSERT_EQ(lists_->correlates_load(name, 0, 0, 0, &correlates), 0u);
    EXPECT_EQ(lists_->correlates_release(correlates), 0u);
  }
}

TEST_F(ListService, BothLocalesGiveTheirThreeProperties) {
  for (const char* name : {"pmlib_locale_playlist", "pmlib_locale_music"}) {
    SCOPED_TRACE(name);
    pmlib_locale_handle_t locale = nullptr;
    ASSERT_EQ(lists_->locale_load(name, &locale), 0u);
    const char* language = nullptr;
    const char* region = nullptr;
    const char* script = nullptr;
    EXPECT_EQ(lists_->locale_info(locale, 0, &language, &region, &script, 0), 0u);
    EXPECT_STREQ(language, "en");
    EXPECT_STREQ(region, "US");
    EXPECT_STREQ(script, "Latn");
    // The properties load the lists of the locale.
    pmlib_list_handle_t genres = nullptr;
    EXPECT_EQ(lists_->list_load(listtest::kGenres, language, region, script, 0, 0, 0, &genres), 0u);
    EXPECT_EQ(lists_->list_release(genres), 0u);
    // The load gave one reference and this call adds a second, so two releases succeed and a third
    // is refused. The strings are used before this point, while a reference is still held.
    EXPECT_EQ(lists_->locale_addref(locale), 0u);
    EXPECT_EQ(lists_->locale_release(locale), 0u);
    EXPECT_EQ(lists_->locale_release(locale), 0u);
    EXPECT_EQ(lists_->locale_release(locale), kBadHandle) << "no reference is left";
  }
}

// Each kind of handle gives back exactly the references handed out, and the service refuses a
// pointer it did not hand out without reading through it.
TEST_F(ListService, HandlesAreCountedAndForeignPointersRefused) {
  const pmlib_list_handle_t genres = list(kGenres);
  pmlib_list_element_handle_t element = nullptr;
  ASSERT_EQ(lists_->element_by_text(genres, "Jazz", 0, &element), 0u);
  EXPECT_EQ(handles_->validate_list_element(element), 0u);
  EXPECT_EQ(lists_->element_release(element), 0u);
  // The one reference is gone, so the pointer now counts as foreign although it was a real handle
  // a moment ago.
  EXPECT_EQ(lists_->element_release(element), kBadHandle);

  // Pointers that are not element records: inside one, a local, and other kinds of handle.
  int local = 0;
  // element has been released and just provides an address to offset by one byte. genres is a live
  // handle of another kind, so being known to the service is not enough: the kind has to match as
  // well.
  const void* foreign[] = {reinterpret_cast<const char*>(element) + 1, &local, genres, nullptr};
  for (const void* pointer : foreign) {
    SCOPED_TRACE(pointer);
    auto* forged = static_cast<pmlib_list_element_handle_t>(const_cast<void*>(pointer));
    uint32_t id = 0;
    const char* text = nullptr;
    // No exact code is asked of the validation, while the list service has to answer kBadHandle
    // for each of these pointers, null included.
    EXPECT_NE(handles_->validate_list_element(forged), 0u);
    EXPECT_EQ(lists_->element_id(forged, &id), kBadHandle);
    EXPECT_EQ(lists_->element_display(forged, &text), kBadHandle);
    EXPECT_EQ(lists_->element_release(forged), kBadHandle);
  }
  auto* forged_list = reinterpret_cast<pmlib_list_handle_t>(&local);
  // 1994 is a good id in the eras list, so the refusal is down to the list handle.
  EXPECT_EQ(lists_->element_by_id(forged_list, 1994, 0, &element), kBadHandle);
  EXPECT_EQ(lists_->list_release(forged_list), kBadHandle);
  auto* forged_set = reinterpret_cast<pmlib_correlation_set_handle_t>(&local);
  int32_t value = 0;
  EXPECT_EQ(lists_->correlation(forged_set, 1, &value), kBadHandle);
  EXPECT_EQ(lists_->set_release(forged_set), kBadHandle);

  pmlib_list_handle_t extra = nullptr;
  // Loading a list that is already held gives the same handle, and this extra reference needs a
  // release of its own.
  ASSERT_EQ(lists_->list_load(kGenres, "en", "US", "Latn", 0, 0, 0, &extra), 0u);
  EXPECT_EQ(extra, genres);
  EXPECT_EQ(lists_->list_release(extra), 0u);
}

TEST_F(ListService, ConcurrentReferencesStayExact) {
  const pmlib_list_handle_t eras = list(kEras);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  // The threads count their failures here, and the assertion on the total runs in the test's own
  // thread after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Capturing by reference works because the threads are joined before eras and failures go out
    // of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        pmlib_list_element_handle_t element = nullptr;
        // All threads take and drop the same element, the 1990s, so 8 * 2000 = 16000 takes and as
        // many releases meet on one count. If the look-up fails, the || skips the release, as
        // there is no element to give back.
        if (lists_->element_by_id(eras, 1994, 1, &element) != 0 ||
            lists_->element_release(element) != 0) {
          failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // With an exact count, one take and one release end at zero. Had a release been lost between the
  // threads, the second release here would still succeed.
  pmlib_list_element_handle_t decade = nullptr;
  ASSERT_EQ(lists_->element_by_id(eras, 1994, 1, &decade), 0u);
  EXPECT_EQ(lists_->element_release(decade), 0u);
  EXPECT_EQ(lists_->element_release(decade), kBadHandle);
}

TEST_F(ListService, HostCallsFindGetAndReadElements) {
  pmlib_list_element_handle_t element = nullptr;
  // The host calls take the name of a list and no list or manager handle. They work on the manager
  // that the fixture keeps running.
  ASSERT_EQ(pmlib_manager_list_element_find(kGenres, "BEBOP", &element), 0u);
  const char* display = nullptr;
  uint32_t id = 0, level = 0;
  EXPECT_EQ(pmlib_manager_list_element_display(element, &display), 0u);
  EXPECT_STREQ(display, "Bebop");
  EXPECT_EQ(pmlib_manager_list_element_level(element, &level), 0u);
  EXPECT_EQ(level, 2u);
  EXPECT_EQ(pmlib_manager_list_element_id(element, &id), 0u);
  EXPECT_EQ(id, id_of(kGenres, "Bebop"));
  // What the host finds is a list element the handle service accepts.
  EXPECT_EQ(handles_->validate_list_element(element), 0u);
  EXPECT_EQ(pmlib_manager_list_element_release(element), 0u);

  // element is overwritten here, which is why the Bebop element had to be released above.
  ASSERT_EQ(pmlib_manager_list_element_get(kEras, 1994, &element), 0u);
  EXPECT_EQ(pmlib_manager_list_element_display(element, &display), 0u);
  EXPECT_STREQ(display, "1994");
  EXPECT_EQ(pmlib_manager_list_element_release(element), 0u);
  EXPECT_EQ(pmlib_manager_list_element_release(element), kBadHandle);

  EXPECT_EQ(pmlib_manager_list_element_find(kGenres, "Polka Fusion 3000", &element), kNotFound);
  // Read straight after the failed call, before the failing calls below can replace the recorded
  // error.
  EXPECT_EQ(pmlib_manager_error_info()->error_code, kNotFound);
  EXPECT_EQ(pmlib_manager_list_element_get(kGenres, 1994, &element), kNotFound);
  EXPECT_EQ(pmlib_manager_list_element_get("pmlib_list_type_polkas", 1, &element), kNotFound);
  // A null argument has a code of its own, distinct from the not-found answers above for a list or
  // element that does not exist.
  EXPECT_EQ(pmlib_manager_list_element_find(nullptr, "Jazz", &element), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(pmlib_manager_list_element_get(kEras, 1994, nullptr), PMLIB_MANAGER_E_ARGUMENT);
}

// Ids 0 to 3000 (years and tempos are themselves) and the ids of the other lists, which number
// an element by its place at each of up to three levels (10000, 100, 1): up to `tops`, `middles`
// and `leaves` places at each.
std::vector<uint32_t> ids_around_elements(uint32_t tops, uint32_t middles, uint32_t leaves) {
  std::vector<uint32_t> ids;
  for (uint32_t id = 0; id <= 3000; ++id) ids.push_back(id);
  for (uint32_t a = 0; a < tops; ++a) {
    for (uint32_t b = 0; b < middles; ++b) {
      for (uint32_t c = 0; c < leaves; ++c) ids.push_back(a * 10000 + b * 100 + c);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The one-call read of an element answers what the handle road answers, for every id the lists
// hold (and ids around them) at every level, and refuses what element_by_id refuses.
TEST_F(ListService, ElementInfoAnswersAsTheHandleRoad) {
  const void* table = nullptr;
  ASSERT_EQ(manager_->get_interface(PMLIB_SERVICE_LIST_INFO, 0, 0, &table), 0u);
  const auto* info_service = static_cast<const pmlib_list_info_service_t*>(table);
  const auto element_info = info_service->element_info;
  const std::vector<uint32_t> ids = ids_around_elements(100, 100, 12);
  for (const char* type : {kGenres, kEras, kTempos, kMoods, kOrigins, kArtistTypes}) {
    SCOPED_TRACE(type);
    const pmlib_list_handle_t handle = list(type);
    uint32_t found = 0;
    for (uint32_t id : ids) {
      for (uint32_t level = 0; level <= 4; ++level) {
        pmlib_list_element_handle_t element = nullptr;
        const pmlib_error_t by_id = lists_->element_by_id(handle, id, level, &element);
        uint32_t info_id = 0;
        uint32_t low = 7;
        uint32_t high = 7;
        uint32_t has_range = 9;
        const pmlib_error_t info =
            element_info(handle, id, level, &info_id, &low, &high, &has_range);
        ASSERT_EQ(info, by_id) << id << " at " << level;
        if (by_id != 0) continue;
        ++found;
        uint32_t expected_id = 0;
        uint32_t expected_low = 7;
        uint32_t expected_high = 7;
        EXPECT_EQ(lists_->element_id(element, &expected_id), 0u);
        const pmlib_error_t range = lists_->element_range(element, &expected_low, &expected_high);
        EXPECT_EQ(lists_->element_release(element), 0u);
        ASSERT_EQ(info_id, expected_id) << id << " at " << level;
        ASSERT_EQ(has_range, range == 0 ? 1u : 0u) << id << " at " << level;
        ASSERT_EQ(low, expected_low) << id << " at " << level;
        ASSERT_EQ(high, expected_high) << id << " at " << level;
      }
    }
    EXPECT_GT(found, 10u);
  }
  uint32_t id = 0;
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t has_range = 0;
  const uint32_t rock = id_of(kGenres, "Rock");
  EXPECT_EQ(element_info(list(kGenres), rock, 0, nullptr, &low, &high, &has_range),
            PMLIB_MANAGER_E_ARGUMENT);
  int not_a_list = 0;
  EXPECT_EQ(element_info(reinterpret_cast<pmlib_list_handle_t>(&not_a_list), rock, 0, &id, &low,
                         &high, &has_range),
            kBadHandle);
  EXPECT_EQ(info_service->release(info_service), 0u);
}

// The elements under an element are exactly the ids whose ancestor at its level is that element,
// as element_info tells it, ascending; nothing is under an id that is no element at the level
// asked.
TEST_F(ListService, ElementsUnderAreTheIdsWhoseAncestorIsTheElement) {
  const void* table = nullptr;
  ASSERT_EQ(manager_->get_interface(PMLIB_SERVICE_LIST_INFO, 0, 0, &table), 0u);
  const auto* info_service = static_cast<const pmlib_list_info_service_t*>(table);
  // Every element of the built-in lists (their places stay below 20, 50 and 100).
  const std::vector<uint32_t> ids = ids_around_elements(20, 50, 100);
  for (const char* type : {kGenres, kEras, kTempos, kMoods, kOrigins, kArtistTypes}) {
    SCOPED_TRACE(type);
    const pmlib_list_handle_t handle = list(type);
    // (level, ancestor id) -> the ids under it, ascending.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> expected;
    for (uint32_t id : ids) {
      for (uint32_t level = 1; level <= 4; ++level) {
        uint32_t ancestor = 0;
        uint32_t low = 0;
        uint32_t high = 0;
        uint32_t has_range = 0;
        if (info_service->element_info(handle, id, level, &ancestor, &low, &high, &has_range) ==
            0) {
          expected[{level, ancestor}].push_back(id);
        }
      }
    }
    ASSERT_FALSE(expected.empty());
    for (const auto& [key, under] : expected) {
      const auto [level, ancestor] = key;
      uint32_t count = 0;
      ASSERT_EQ(info_service->elements_under(handle, ancestor, level, nullptr, 0, &count), 0u);
      ASSERT_EQ(count, under.size()) << ancestor << " at " << level;
      std::vector<uint32_t> got(count + 1, 7);
      ASSERT_EQ(info_service->elements_under(handle, ancestor, level, got.data(), count, &count),
                0u);
      EXPECT_EQ(got.back(), 7u) << "written past the capacity";
      got.pop_back();
      ASSERT_EQ(got, under) << ancestor << " at " << level;
      // A short buffer keeps the count whole and holds the first ones.
      if (count > 2) {
        uint32_t two[3] = {7, 7, 7};
        uint32_t whole = 0;
        ASSERT_EQ(info_service->elements_under(handle, ancestor, level, two, 2, &whole), 0u);
        EXPECT_EQ(whole, count);
        EXPECT_EQ(two[0], under[0]);
        EXPECT_EQ(two[1], under[1]);
        EXPECT_EQ(two[2], 7u);
      }
      // At another level the same id names nothing to be under.
      uint32_t none = 9;
      ASSERT_EQ(info_service->elements_under(handle, ancestor, level + 1, nullptr, 0, &none), 0u);
      EXPECT_EQ(none, 0u) << ancestor << " at " << level + 1;
    }
  }
  const uint32_t rock = id_of(kGenres, "Rock");
  uint32_t count = 9;
  EXPECT_EQ(info_service->elements_under(list(kGenres), 1234567, 1, nullptr, 0, &count), 0u);
  EXPECT_EQ(count, 0u);
  uint32_t out[4];
  EXPECT_EQ(info_service->elements_under(list(kGenres), rock, 0, out, 4, &count),
            PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(info_service->elements_under(list(kGenres), rock, 1, nullptr, 4, &count),
            PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(info_service->elements_under(list(kGenres), rock, 1, out, 4, nullptr),
            PMLIB_MANAGER_E_ARGUMENT);
  int not_a_list = 0;
  EXPECT_EQ(info_service->elements_under(reinterpret_cast<pmlib_list_handle_t>(&not_a_list), rock,
                                         1, out, 4, &count),
            kBadHandle);
  EXPECT_EQ(info_service->release(info_service), 0u);
}

// Runs without a fixture, so it starts no manager itself and depends on earlier tests having shut
// theirs down. The arguments would be good with a running manager, which leaves the stopped
// manager as the reason for the error.
TEST(ListServiceStopped, HostCallsNeedARunningManager) {
  pmlib_list_element_handle_t element = nullptr;
  EXPECT_EQ(pmlib_manager_list_element_find(kGenres, "Jazz", &element),
            PMLIB_MANAGER_E_NOT_INITIALIZED);
  EXPECT_EQ(pmlib_manager_list_element_get(kEras, 1994, &element), PMLIB_MANAGER_E_NOT_INITIALIZED);
}

}  // namespace
