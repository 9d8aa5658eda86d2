// The mood attribute (mood ids and mood profiles) and the tempo attribute (tempo ranges and the
// tempo curve) over the built-in lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attr_fixture.h"
#include "attributes/playlist_dsp.h"

namespace pmlib::attributes::testing {
namespace {

constexpr char kMoods[] = "pmlib_list_type_moods";
constexpr char kTempos[] = "pmlib_list_type_tempos";

std::string num(uint32_t value) { return std::to_string(value); }

// Pastes text into one JSON node, so both arguments must already be valid fragments: values is the
// inside of the braces, children a comma-separated run of whole nodes. Empty children leave the
// key out, while empty values still give "values": {}.
std::string object(const char* context, const std::string& values,
                   const std::string& children = "") {
  std::string json = std::string(R"({"context": ")") + context + R"(", "values": {)" + values + "}";
  if (!children.empty()) json += R"(, "children": [)" + children + "]";
  return json + "}";
}

// Id 0 and an empty profile mean "leave the key out", so mood_values("t1", 0, "") yields an ident
// and nothing else.
std::string mood_values(const std::string& ident, uint32_t id, const std::string& profile) {
  std::string values = R"("pmlib_val_ident": ")" + ident + "\"";
  if (id != 0) values += R"(, "_sdkmgr_val_list_mood_id": ")" + num(id) + "\"";
  if (!profile.empty()) values += R"(, "_sdkmgr_val_list_mood_data": ")" + profile + "\"";
  return values;
}

// Looks the mood ids up by name, so the expectations hold whatever ids the list assigns. The tests
// pass JSON through Mdo into extract or into a criterion's seed, then check which ids and profiles
// come out or how they score.
class MoodTest : public AttributeTest {
 protected:
  void SetUp() override {
    AttributeTest::SetUp();
    mood_ = &impl("PM_Mood");
    happy_ = list_id(kMoods, "Happy");
    cheerful_ = list_id(kMoods, "Cheerful");
    sad_ = list_id(kMoods, "Sad");
    // Comma-separated id:weight pairs; here Happy weighs 70 and Sad 30.
    profile_ = num(happy_) + ":70," + num(sad_) + ":30";
  }

  const AttributeImpl* mood_ = nullptr;
  uint32_t happy_ = 0;
  uint32_t cheerful_ = 0;
  uint32_t sad_ = 0;
  std::string profile_;
};

// All cases ask for item "t1". Inside an album only a child track with that ident counts, so track
// "x" yields nothing and the album's own mood is no fallback. Ids and profiles are separate
// outputs: a track with just a profile adds one text and no number.
TEST_F(MoodTest, ReadsIdAndProfileFromTheItemsTrackOnly) {
  struct Case {
    const char* name;
    std::string mdo;
    std::vector<uint32_t> numbers;
    std::vector<std::string> texts;
  };
  // Sad and "1:1" appear in no expected result, so a value taken from the album would fail the
  // comparison.
  const std::string album_moods = mood_values("a", sad_, "1:1");
  const Case cases[] = {
      {"album track with id and profile",
       object("pmlib_ctx_album", album_moods,
              object("pmlib_ctx_track", mood_values("t1", cheerful_, profile_))),
       {cheerful_},
       {profile_}},
      {"album whose track has no mood",
       object("pmlib_ctx_album", album_moods, object("pmlib_ctx_track", mood_values("t1", 0, ""))),
       {},
       {}},
      {"album without the item's track",
       object("pmlib_ctx_album", album_moods,
              object("pmlib_ctx_track", mood_values("x", cheerful_, profile_))),
       {},
       {}},
      {"track with a profile only",
       object("pmlib_ctx_track", mood_values("t1", 0, profile_)),
       {},
       {profile_}},
      {"pldata", object("pmlib_ctx_pldata", mood_values("t1", happy_, "")), {happy_}, {}},
      {"an artist gives nothing",
       object("pmlib_ctx_artist", mood_values("t1", happy_, "")),
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo mdo(c.mdo);
    const Extracted added = extract(*mood_, "t1", mdo.get());
    EXPECT_EQ(c.numbers, added.numbers);
    EXPECT_EQ(c.texts, added.texts);
  }
}

// When a LIKE seed holds both an id and a profile, the profile wins and the number side answers
// kScoreNotCompared. The seed's id is Cheerful, while its profile names Happy and Sad.
TEST_F(MoodTest, ALikeSeedWithAProfileComparesProfiles) {
  Mdo seed(object("pmlib_ctx_track", mood_values("s", cheerful_, profile_)));
  Crit criterion(*mood_);
  ASSERT_EQ(0u, criterion.set_seed(kOpLike, seed.get()));
  EXPECT_EQ(kThresholdLike, criterion.threshold());
  // Ids are not compared by a profile criterion, not even the seed's own.
  EXPECT_EQ(kScoreNotCompared, criterion.number(cheerful_));
  EXPECT_EQ(kScoreNotCompared, criterion.number(happy_));
  EXPECT_EQ(1000, criterion.text(profile_.c_str()));
  const std::string other = num(sad_) + ":100";
  EXPECT_LT(criterion.text(other.c_str()), 1000);
}

// With no profile stored, the id takes over and the text side is the one not compared.
TEST_F(MoodTest, ALikeSeedWithoutProfileComparesIdsThroughTheCorrelates) {
  Mdo seed(object("pmlib_ctx_track", mood_values("s", happy_, "")));
  Crit criterion(*mood_);
  ASSERT_EQ(0u, criterion.set_seed(kOpLike, seed.get()));
  EXPECT_EQ(1000, criterion.number(happy_));
  EXPECT_EQ(kScoreNotCompared, criterion.text(profile_.c_str()));
}

// LIKE is among the operators because it is the one that picks the profile of a seed; with a
// literal the text side stays uncompared even then. Equality also reaches down the hierarchy:
// Cheerful passes a condition on Happy, while Sad scores -1000.
TEST_F(MoodTest, ALiteralConditionNeverUsesProfiles) {
  const uint32_t ops[] = {kOpEqual, kOpNotEqual, kOpLike};
  for (uint32_t op : ops) {
    SCOPED_TRACE(op);
    Crit criterion(*mood_);
    ASSERT_EQ(0u, criterion.set_value(op, "Happy"));
    EXPECT_EQ(kScoreNotCompared, criterion.text(profile_.c_str()));
  }
  Crit equal(*mood_);
  ASSERT_EQ(0u, equal.set_value(kOpEqual, "Happy"));
  EXPECT_EQ(1000, equal.number(cheerful_));  // a sub-mood of Happy
  EXPECT_EQ(-1000, equal.number(sad_));
}

// Every seed here is refused with the same code, whatever the reason. A null warning means only
// that the log is not checked, not that it must stay silent. For id 9999 the operator decides
// which lookup fails: equality searches the mood list, LIKE the correlates.
TEST_F(MoodTest, SeedsWithoutAMoodDropTheCondition) {
  struct Case {
    const char* name;
    std::string seed;
    uint32_t op;
    const char* warning;
  };
  // The last two seeds also carry Happy's valid id, so their refusal shows that an unusable
  // profile does not fall back to the id. "7" has no colon and so forms no id:weight pair.
  const Case cases[] = {
      {"track without mood", object("pmlib_ctx_track", mood_values("s", 0, "")), kOpEqual, nullptr},
      {"album without tracks", object("pmlib_ctx_album", mood_values("a", happy_, "")), kOpEqual,
       nullptr},
      {"an artist", object("pmlib_ctx_artist", mood_values("a", happy_, "")), kOpEqual, nullptr},
      {"mood absent from the list", object("pmlib_ctx_track", mood_values("s", 9999, "")), kOpEqual,
       "Failed to find a list element for Mood. (criteria:9999)"},
      {"LIKE on a mood absent from the correlates",
       object("pmlib_ctx_track", mood_values("s", 9999, "")), kOpLike,
       "Failed to find a correlates set for Mood. (criteria:9999)"},
      // A profile that weighs nothing tells nothing about the seed's mood.
      {"LIKE on a profile whose weights are all 0",
       object("pmlib_ctx_track", mood_values("s", happy_, num(happy_) + ":0," + num(sad_) + ":0")),
       kOpLike, nullptr},
      {"LIKE on a profile without pairs", object("pmlib_ctx_track", mood_values("s", happy_, "7")),
       kOpLike, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo seed(c.seed);
    Crit criterion(*mood_);
    EXPECT_EQ(0x908901a4u, criterion.set_seed(c.op, seed.get()));
    if (c.warning != nullptr) {
      EXPECT_TRUE(logged_warning(c.warning));
    }
  }
}

// A seed comes without an item ident to match, so the track is taken although it is called "x".
// The album says Sad and the track Happy; -1000 for Sad shows that the album's own mood plays no
// part.
TEST_F(MoodTest, AnAlbumSeedSpeaksThroughItsFirstTrack) {
  Mdo seed(object("pmlib_ctx_album", mood_values("a", sad_, ""),
                  object("pmlib_ctx_track", mood_values("x", happy_, ""))));
  Crit criterion(*mood_);
  ASSERT_EQ(0u, criterion.set_seed(kOpEqual, seed.get()));
  EXPECT_EQ(1000, criterion.number(happy_));
  EXPECT_EQ(-1000, criterion.number(sad_));
}

// The key selects the rendering of an id: the attribute's name gives the mood's own name, the l1
// key the mood it belongs under, the id key the decimal id. An unsupported key answers 0x10890003,
// a null locale 0x908902d3. No condition is set on the criterion, so rendering does not depend on
// one.
TEST_F(MoodTest, RendersIdsAndGivesProfilesBackAsStored) {
  Crit criterion(*mood_);
  const char* text = nullptr;
  ASSERT_EQ(0u, mood_->value_number(criterion.get(), cheerful_, "pm_mood", locale(), &text));
  EXPECT_STREQ("Cheerful", text);
  ASSERT_EQ(0u,
            mood_->value_number(criterion.get(), cheerful_, "pmlib_val_l1mood", locale(), &text));
  EXPECT_STREQ("Happy", text);
  ASSERT_EQ(0u, mood_->value_number(criterion.get(), cheerful_, "_sdkmgr_val_list_mood_id",
                                    locale(), &text));
  EXPECT_EQ(num(cheerful_), text);
  EXPECT_EQ(0x10890003u,
            mood_->value_number(criterion.get(), cheerful_, "PM_Genre", locale(), &text));
  EXPECT_EQ(0x908902d3u,
            mood_->value_number(criterion.get(), cheerful_, "PM_Mood", nullptr, &text));

  const char* profile = profile_.c_str();
  ASSERT_EQ(0u, mood_->value_text(criterion.get(), profile, "_sdkmgr_val_list_mood_data", locale(),
                                  &text));
  // Both sides are const char*, so this compares addresses: the caller's own pointer comes back,
  // and it is valid only as long as the caller's string.
  EXPECT_EQ(profile, text);
  EXPECT_EQ(0x10890003u, mood_->value_text(criterion.get(), profile, "PM_Mood", locale(), &text));
}

class TempoTest : public AttributeTest {
 protected:
  void SetUp() override {
    AttributeTest::SetUp();
    tempo_ = &impl("PM_Tempo");
  }
  const AttributeImpl* tempo_ = nullptr;
};

// The operators compare with the ends of a range. For Medium, [90, 129], greater means above 129
// and less means below 90, so the band's own tempos satisfy neither; greater-or-equal starts at 90
// and less-or-equal runs up to 129.
TEST_F(TempoTest, ConditionsAreRangesOfTempos) {
  const std::string medium = num(list_id(kTempos, "Medium"));  // 90 to 129
  struct Case {
    std::string condition;
    uint32_t op;
    uint32_t tempo;
    int32_t score;
  };
  const Case cases[] = {
      // 120 is an element of the list whose range is just 120.
      {"120", kOpEqual, 120, 1000},
      {"120", kOpEqual, 121, -1000},
      // 400 is no element: the literal stands for itself.
      {"400", kOpEqual, 400, 1000},
      {"400", kOpEqual, 399, -1000},
      // So does 0: "has a tempo".
      {"0", kOpGreater, 1, 1000},
      {"0", kOpGreater, 0, -1000},
      {"0", kOpEqual, 0, 1000},
      // A band matches its whole range, by id or by name.
      {medium, kOpEqual, 90, 1000},
      {medium, kOpEqual, 129, 1000},
      {medium, kOpEqual, 130, -1000},
      {"medium", kOpEqual, 100, 1000},
      {"Medium", kOpNotEqual, 100, -1000},
      {"Medium", kOpNotEqual, 89, 1000},
      {"Medium", kOpGreater, 130, 1000},
      {"Medium", kOpGreater, 129, -1000},
      {"Medium", kOpGreaterEqual, 90, 1000},
      {"Medium", kOpGreaterEqual, 89, -1000},
      {"Medium", kOpLess, 89, 1000},
      {"Medium", kOpLess, 90, -1000},
      {"Medium", kOpLessEqual, 129, 1000},
      {"Medium", kOpLessEqual, 130, -1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition + " op " + num(c.op) + " tempo " + num(c.tempo));
    Crit criterion(*tempo_);
    ASSERT_EQ(0u, criterion.set_value(c.op, c.condition.c_str()));
    EXPECT_EQ(c.score, criterion.number(c.tempo));
  }
  // An unknown number can stand for itself, but an unknown name has no tempo to stand for and is
  // refused.
  Crit unknown(*tempo_);
  EXPECT_EQ(0x9089000bu, unknown.set_value(kOpEqual, "Glacial"));
}

// Integer division puts the centre at (90 + 129) / 2 = 219 / 2 = 109. Being inside the band is no
// full match under LIKE: 110 scores below 1000, where equality with Medium gives 1000.
TEST_F(TempoTest, LikeScoresAroundTheCentreOfTheRange) {
  Crit criterion(*tempo_);
  ASSERT_EQ(0u, criterion.set_value(kOpLike, "Medium"));  // [90, 129]: centre 109
  EXPECT_EQ(kThresholdLike, criterion.threshold());
  const uint32_t tempos[] = {109, 90, 129, 60, 200};
  for (uint32_t tempo : tempos) {
    SCOPED_TRACE(tempo);
    int32_t expected = 0;
    // Taking the expectation from dsp_tempo_score checks which centre the criterion uses without
    // fixing the shape of the curve here.
    ASSERT_EQ(0u, dsp_tempo_score(109, tempo, &expected));
    EXPECT_EQ(expected, criterion.number(tempo));
  }
  EXPECT_EQ(1000, criterion.number(109));
  EXPECT_LT(criterion.number(110), 1000);
}

TEST_F(TempoTest, ReadsTheTempoOfTheItemsTrack) {
  const std::string tempo_120 = R"("_sdkmgr_val_list_tempo_value": "120")";
  struct Case {
    const char* name;
    std::string mdo;
    std::vector<uint32_t> added;
  };
  // The bare track and the pldata have no ident yet still answer for "t1": the ident matters when
  // a track must be picked inside an album. The album's 60 must not turn up in either album case.
  const Case cases[] = {
      {"track", object("pmlib_ctx_track", tempo_120), {120}},
      {"pldata", object("pmlib_ctx_pldata", tempo_120), {120}},
      {"album: the matching track",
       object("pmlib_ctx_album", R"("_sdkmgr_val_list_tempo_value": "60")",
              object("pmlib_ctx_track", R"("pmlib_val_ident": "t1", )" + tempo_120)),
       {120}},
      {"album: never its own tempo",
       object("pmlib_ctx_album", R"("_sdkmgr_val_list_tempo_value": "60")",
              object("pmlib_ctx_track", R"("pmlib_val_ident": "t1")")),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdo mdo(c.mdo);
    EXPECT_EQ(c.added, extract(*tempo_, "t1", mdo.get()).numbers);
  }
}

// Unlike mood id 9999, a tempo missing from the list does not drop the condition: a warning is
// logged, set_seed returns 0 and the range shrinks to the tempo itself, so 400 matches and 399
// does not. A seed with no tempo at all is refused.
TEST_F(TempoTest, SeedsGiveTheirTrackTempo) {
  Mdo album_seed(object("pmlib_ctx_album", "",
                        object("pmlib_ctx_track", R"("_sdkmgr_val_list_tempo_value": "100")")));
  Crit criterion(*tempo_);
  ASSERT_EQ(0u, criterion.set_seed(kOpEqual, album_seed.get()));
  EXPECT_EQ(1000, criterion.number(100));
  EXPECT_EQ(-1000, criterion.number(101));

  // A tempo the list lacks compares as itself, as the literal 400 does.
  Mdo unknown(object("pmlib_ctx_track", R"("_sdkmgr_val_list_tempo_value": "400")"));
  Crit itself(*tempo_);
  EXPECT_EQ(0u, itself.set_seed(kOpEqual, unknown.get()));
  EXPECT_TRUE(logged_warning("Failed to find a list element for Tempo. (criteria: 400)"));
  EXPECT_EQ(1000, itself.number(400));
  EXPECT_EQ(-1000, itself.number(399));
  Crit like(*tempo_);
  EXPECT_EQ(0u, like.set_seed(kOpLike, unknown.get()));
  EXPECT_EQ(1000, like.number(400));

  Mdo none(object("pmlib_ctx_track", ""));
  Crit empty(*tempo_);
  EXPECT_EQ(0x908901a4u, empty.set_seed(kOpLike, none.get()));
}

}  // namespace
}  // namespace pmlib::attributes::testing
