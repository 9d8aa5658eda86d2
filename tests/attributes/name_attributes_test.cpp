// The name attributes (album name and artist name): the titles and contributor names they read,
// equality ignoring ASCII case, LIKE by string similarity, seeds, and the texts they hand out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attr_fixture.h"

namespace pmlib::attributes::testing {
namespace {

// The text is pasted in unescaped, so it must not contain a quote or a backslash.
std::string title(const std::string& text) {
  return R"({"context": "pmlib_ctx_title", "values": {"pmlib_val_display": ")" + text + "\"}}";
}
// An empty text means no title child at all, not a title with empty text; album_titled("") has
// "children": []. The comma is added only when a title precedes more_children, as a leading one
// would break the JSON.
std::string album_titled(const std::string& text, const std::string& more_children = "") {
  std::string children = text.empty() ? "" : title(text);
  if (!more_children.empty()) children += (children.empty() ? "" : ",") + more_children;
  return R"({"context": "pmlib_ctx_album", "children": [)" + children + "]}";
}
std::string name(const std::string& text) {
  return R"({"context": "pmlib_ctx_name", "values": {"pmlib_val_display": ")" + text + "\"}}";
}
// A contributor with its own name and member contributors, each with a name.
std::string contributor(const std::string& own, const std::vector<std::string>& members = {}) {
  std::string children = name(own);
  for (const std::string& member : members) {
    children += R"(, {"context": "pmlib_ctx_contributor", "children": [)" + name(member) + "]}";
  }
  return R"({"context": "pmlib_ctx_contributor", "children": [)" + children + "]}";
}
std::string artist(const std::string& contributor_json) {
  return R"({"context": "pmlib_ctx_artist", "children": [)" + contributor_json + "]}";
}
// children is a ready comma-separated run of nodes; an empty string gives a track without albums
// or artists.
std::string track(const std::string& ident, const std::string& children) {
  return R"({"context": "pmlib_ctx_track", "values": {"pmlib_val_ident": ")" + ident +
         R"("}, "children": [)" + children + "]}";
}

class NameTest : public AttributeTest {
 protected:
  void SetUp() override {
    AttributeTest::SetUp();
    album_name_ = &impl("PM_AlbumName");
    artist_name_ = &impl("PM_ArtistName");
  }
  const AttributeImpl* album_name_ = nullptr;
  const AttributeImpl* artist_name_ = nullptr;
};

// A track adds one text for each album that has a title, in document order, and passes over an
// untitled one without stopping. The pldata object adds nothing here, although the same object
// works as a seed.
TEST_F(NameTest, AlbumTitlesComeFromTheAlbumOrEveryAlbumOfATrack) {
  struct Case {
    const char* name;
    std::string mdo;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"album", album_titled("Blue Train"), {"Blue Train"}},
      {"track on two albums",
       track("t1", album_titled("Blue Train") + "," + album_titled("Jazz Classics")),
       {"Blue Train", "Jazz Classics"}},
      {"track whose first album has no title",
       track("t1", album_titled("") + "," + album_titled("Jazz Classics")),
       {"Jazz Classics"}},
      {"pldata adds nothing",
       R"({"context": "pmlib_ctx_pldata", "values": {"PM_AlbumName": "Blue Train"}})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo mdo(c.mdo);
    EXPECT_EQ(c.texts, extract(*album_name_, "t1", mdo.get()).texts);
  }
}

// Equality yields 1000 or -1000 and compares whole strings, so "Blue Trains" fails "Blue Train".
// LIKE is graded: "abc" against "abd" gives 500, and strings with nothing in common give 0 rather
// than -1000.
TEST_F(NameTest, EqualityIgnoresAsciiCaseAndLikeUsesSimilarity) {
  struct Case {
    const char* attribute;
    uint32_t op;
    const char* condition;
    const char* item;
    int32_t score;
  };
  const Case cases[] = {
      {"PM_AlbumName", kOpEqual, "Blue Train", "BLUE TRAIN", 1000},
      {"PM_AlbumName", kOpEqual, "Blue Train", "Blue Trains", -1000},
      {"PM_AlbumName", kOpNotEqual, "Blue Train", "blue train", -1000},
      {"PM_AlbumName", kOpNotEqual, "Blue Train", "Giant Steps", 1000},
      {"PM_AlbumName", kOpLike, "Blue Train", "Blue Train", 1000},
      {"PM_AlbumName", kOpLike, "abc", "abd", 500},
      {"PM_AlbumName", kOpLike, "abc", "xyz", 0},
      {"PM_ArtistName", kOpEqual, "John Coltrane", "john coltrane", 1000},
      {"PM_ArtistName", kOpEqual, "John Coltrane", "Alice Coltrane", -1000},
      {"PM_ArtistName", kOpNotEqual, "John Coltrane", "JOHN COLTRANE", -1000},
      {"PM_ArtistName", kOpLike, "abc", "abd", 500},
      {"PM_ArtistName", kOpLike, "abc", "xyz", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " op " + std::to_string(c.op) + " " + c.item);
    Crit criterion(impl(c.attribute));
    ASSERT_EQ(0u, criterion.set_value(c.op, c.condition));
    EXPECT_EQ(c.score, criterion.text(c.item));
  }
}

TEST_F(NameTest, ATrackOnTwoAlbumsMatchesEitherTitle) {
  Mdo mdo(track("t1", album_titled("Blue Train") + "," + album_titled("Jazz Classics")));
  const Extracted added = extract(*album_name_, "t1", mdo.get());
  const char* conditions[] = {"blue train", "JAZZ CLASSICS"};
  for (const char* condition : conditions) {
    SCOPED_TRACE(condition);
    Crit criterion(*album_name_);
    ASSERT_EQ(0u, criterion.set_value(kOpEqual, condition));
    // Starting from the lowest equality score makes an empty list of texts fail. For "blue train"
    // the two titles score 1000 and -1000, and the better one decides.
    int32_t best = -1000;
    for (const std::string& text : added.texts) best = std::max(best, criterion.text(text.c_str()));
    EXPECT_EQ(1000, best);
  }
}

// Extraction collects the title of each album, but a seed keeps one: had "Later" been taken, "Jazz
// Classics" would score -1000 under equality. A null title marks a seed that is refused, leaving
// nothing to score. In the last case the track's name child is not taken for an album title.
TEST_F(NameTest, AnAlbumNameSeedGivesTheFirstTitleFound) {
  struct Case {
    const char* name;
    std::string seed;
    pmlib_error_t result;
    const char* title;
  };
  const Case cases[] = {
      {"album", album_titled("Blue Train"), 0, "Blue Train"},
      {"track: first album with a title",
       track("s",
             album_titled("") + "," + album_titled("Jazz Classics") + "," + album_titled("Later")),
       0, "Jazz Classics"},
      {"pldata", R"({"context": "pmlib_ctx_pldata", "values": {"PM_AlbumName": "Blue Train"}})", 0,
       "Blue Train"},
      {"album without title", album_titled(""), 0x908901a4u, nullptr},
      {"track without albums", track("s", name("x")), 0x908901a4u, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo seed(c.seed);
    Crit criterion(*album_name_);
    ASSERT_EQ(c.result, criterion.set_seed(kOpEqual, seed.get()));
    if (c.title != nullptr) {
      EXPECT_EQ(1000, criterion.text(c.title));
    }
  }
}

// Comparing whole vectors fixes the order too: members first, the collaboration's own name last.
TEST_F(NameTest, ACollaborationYieldsItsMembersAndItsOwnName) {
  Mdo mdo(track("t1", artist(contributor("Duo X", {"Ann", "Bob"}))));
  const std::vector<std::string> expected = {"Ann", "Bob", "Duo X"};
  EXPECT_EQ(expected, extract(*artist_name_, "t1", mdo.get()).texts);
}

// The matching track wins over the album, so neither "Various" nor "Other" shows up in the first
// case; the album's artist steps in when that track has none. An artist, contributor or name
// object is read directly, and a pldata value may be an array that gives several names.
TEST_F(NameTest, ArtistNamesComeFromTheItemsTrackElseTheAlbum) {
  struct Case {
    const char* name;
    std::string mdo;
    std::vector<std::string> texts;
  };
  const std::string album_artist = artist(contributor("Various"));
  const Case cases[] = {
      {"album: the matching track's artist",
       R"({"context": "pmlib_ctx_album", "children": [)" + album_artist + "," +
           track("x", artist(contributor("Other"))) + "," +
           track("t1", artist(contributor("Ann"))) + "]}",
       {"Ann"}},
      {"album: its own artist when the track has none",
       R"({"context": "pmlib_ctx_album", "children": [)" + album_artist + "," + track("t1", "") +
           "]}",
       {"Various"}},
      {"artist", artist(contributor("Ann")), {"Ann"}},
      {"contributor", contributor("Ann", {"Bob"}), {"Bob", "Ann"}},
      {"name", name("Ann"), {"Ann"}},
      {"pldata",
       R"({"context": "pmlib_ctx_pldata", "values": {"PM_ArtistName": ["Ann", "Bob"]}})",
       {"Ann", "Bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo mdo(c.mdo);
    EXPECT_EQ(c.texts, extract(*artist_name_, "t1", mdo.get()).texts);
  }
}

// All names of the seed go into one set, and an item equal to any of them scores 1000. With no
// ident to choose by, an album seed tries its first track, here "x", before its own artist. An
// empty not_in_set makes no claim.
TEST_F(NameTest, ArtistSeedsFillTheNameSet) {
  struct Case {
    const char* name;
    std::string seed;
    std::vector<std::string> in_set;
    std::vector<std::string> not_in_set;
  };
  const Case cases[] = {
      {"pldata with two names",
       R"({"context": "pmlib_ctx_pldata", "values": {"PM_ArtistName": ["Ann", "Bob"]}})",
       {"ann", "BOB"},
       {"Cid"}},
      {"album: its first track's artist",
       R"({"context": "pmlib_ctx_album", "children": [)" + artist(contributor("Various")) + "," +
           track("x", artist(contributor("Ann"))) + "]}",
       {"Ann"},
       {"Various"}},
      {"album: its own artist when the first track has none",
       R"({"context": "pmlib_ctx_album", "children": [)" + artist(contributor("Various")) + "," +
           track("x", "") + "]}",
       {"Various"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo seed(c.seed);
    Crit criterion(*artist_name_);
    ASSERT_EQ(0u, criterion.set_seed(kOpEqual, seed.get()));
    for (const std::string& text : c.in_set) EXPECT_EQ(1000, criterion.text(text.c_str())) << text;
    for (const std::string& text : c.not_in_set) {
      EXPECT_EQ(-1000, criterion.text(text.c_str())) << text;
    }
  }
  // With no artist and no album below the track there is no name for the set, so the seed is
  // refused instead of leaving a criterion without names.
  Mdo nameless(track("s", ""));
  Crit criterion(*artist_name_);
  EXPECT_EQ(0x908901a4u, criterion.set_seed(kOpEqual, nameless.get()));
}

// Each name is compared and the highest score wins: for "abd", "abc" gives 500, while "xyz" shares
// no letter with it. The better name stands second, so keeping only the first would not reach 500.
// "ABC" scores 1000, so similarity ignores ASCII case too.
TEST_F(NameTest, LikeTakesTheBestNameOfTheSet) {
  Mdo seed(R"({"context": "pmlib_ctx_pldata", "values": {"PM_ArtistName": ["xyz", "abc"]}})");
  Crit criterion(*artist_name_);
  ASSERT_EQ(0u, criterion.set_seed(kOpLike, seed.get()));
  EXPECT_EQ(kThresholdLike, criterion.threshold());
  EXPECT_EQ(500, criterion.text("abd"));
  EXPECT_EQ(1000, criterion.text("ABC"));
}

// A returned text must depend neither on the caller's buffer nor on a later call, so the criterion
// has to keep each copy it hands out. The display key must match exactly, its upper-case form
// being refused, while the attribute's name is accepted in another case. A null locale is accepted
// for both keys.
TEST_F(NameTest, ValueTextHandsOutCopiesThatLastUntilRelease) {
  struct Case {
    const char* attribute;
    const char* name_key;
  };
  const Case cases[] = {{"PM_AlbumName", "pm_albumname"}, {"PM_ArtistName", "PM_ARTISTNAME"}};
  for (const Case& c : cases) {
    const AttributeImpl& attribute = impl(c.attribute);
    SCOPED_TRACE(c.name_key);
    Crit criterion(attribute);
    std::string first_source = "First";
    std::string second_source = "Second";
    const char* first = nullptr;
    const char* second = nullptr;
    ASSERT_EQ(0u, attribute.value_text(criterion.get(), first_source.c_str(), "pmlib_val_display",
                                       nullptr, &first));
    ASSERT_EQ(0u, attribute.value_text(criterion.get(), second_source.c_str(), c.name_key, nullptr,
                                       &second));
    // The replacements are as long as the originals, 5 and 6 characters, so they overwrite the
    // same buffers in place. A result that merely pointed into them would now read "XXXXX".
    first_source.assign("XXXXX");
    second_source.assign("YYYYYY");
    EXPECT_STREQ("First", first);
    EXPECT_STREQ("Second", second);
    const char* ignored = nullptr;
    EXPECT_EQ(0x10890003u,
              attribute.value_text(criterion.get(), "x", "PMLIB_VAL_DISPLAY", nullptr, &ignored));
    EXPECT_EQ(0x10890003u,
              attribute.value_text(criterion.get(), "x", "PM_Genre", nullptr, &ignored));
  }
}

}  // namespace
}  // namespace pmlib::attributes::testing
