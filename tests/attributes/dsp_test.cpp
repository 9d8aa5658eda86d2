// The similarity functions: mood profile parsing, projection through the mood correlates, the
// profile and distance scores, and the tempo curve.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "attr_fixture.h"
#include "attributes/playlist_dsp.h"

namespace pmlib::attributes::testing {
namespace {

struct Pair {
  uint32_t id;
  uint32_t weight;
};

std::vector<Pair> pairs_of(const MoodProfile& profile) {
  std::vector<Pair> pairs;
  for (uint32_t i = 0; i < profile.count; ++i)
    pairs.push_back({profile.ids[i], profile.weights[i]});
  return pairs;
}

bool operator==(const Pair& a, const Pair& b) { return a.id == b.id && a.weight == b.weight; }

TEST(MoodProfileParse, ReadsPairsAsWritten) {
  struct Case {
    const char* text;
    std::vector<Pair> pairs;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"100", {}},  // an id without ":" is not counted
      {"100:60,", {{100, 60}}},
      {"100:60,200:40", {{100, 60}, {200, 40}}},
      {"100:60,200", {{100, 60}}},
      {"x:y", {{0, 0}}},  // numbers without digits read as 0
      {"12ab:7z,3:4", {{12, 7}, {3, 4}}},
      {"1:2:3,4:5", {{1, 2}, {4, 5}}},  // text between a weight and the next "," is skipped
      {"4294967295:4294967296,7:1", {{4294967295u, 4294967295u}, {7, 1}}},  // all ones on overflow
      {"99999999999999:5", {{4294967295u, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    MoodProfile profile;
    std::memset(&profile, 0xab, sizeof profile);
    ASSERT_EQ(0u, dsp_profile_parse(c.text, &profile));
    EXPECT_EQ(c.pairs, pairs_of(profile));
  }
  EXPECT_EQ(0x90890001u, dsp_profile_parse("1:2", nullptr));
}

TEST(MoodProfileParse, KeepsTheFirstSeventeenPairsOfALongerText) {
  std::string text;
  for (uint32_t i = 1; i <= 20; ++i) text += std::to_string(i) + ":" + std::to_string(i * 10) + ",";
  MoodProfile profile;
  ASSERT_EQ(0u, dsp_profile_parse(text.c_str(), &profile));
  ASSERT_EQ(kProfileMaxPairs, profile.count);
  EXPECT_EQ(17u, profile.ids[16]);
  EXPECT_EQ(170u, profile.weights[16]);
}

TEST(TempoScore, FollowsTheTempoCurve) {
  struct Case {
    uint32_t x;
    uint32_t y;
    int32_t score;
  };
  const Case cases[] = {
      {120, 120, 1000},
      {0, 290, -564},
      {290, 0, -564},
      {120, 140, 936},
      {140, 120, 936},
      {0, 0, 1000},
      // Beyond the curve's top (p clamped to 12) every tempo is alike.
      {400, 500, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " vs " + std::to_string(c.y));
    int32_t score = 0;
    ASSERT_EQ(0u, dsp_tempo_score(c.x, c.y, &score));
    EXPECT_EQ(c.score, score);
  }
  EXPECT_EQ(kNothingToCompare, dsp_tempo_score(1, 2, nullptr));
}

TEST(DistanceScore, MapsDistanceOntoTheScoreScale) {
  const int32_t same[] = {50, -20, 100};
  const int32_t top[] = {100, 100, 100, 100};
  const int32_t bottom[] = {-100, -100, -100, -100};
  const int32_t half_a[] = {100, 0};
  const int32_t half_b[] = {0, 0};
  EXPECT_EQ(1000, dsp_distance_score(same, same, 3));
  EXPECT_EQ(-1000, dsp_distance_score(top, bottom, 4));
  // d = 1, norm = sqrt(8): x = 2000 / sqrt(8) = 707.1 -> 1000 - 707.1 truncated.
  EXPECT_EQ(292, dsp_distance_score(half_a, half_b, 2));
  EXPECT_EQ(0, dsp_distance_score(same, same, 0));
  EXPECT_EQ(0, dsp_distance_score(nullptr, same, 3));
  EXPECT_EQ(0, dsp_distance_score(same, nullptr, 3));
}

// Projection and profile scores go through the mood correlates of the list service.
class ProfileTest : public AttributeTest {
 protected:
  void SetUp() override {
    AttributeTest::SetUp();
    ASSERT_EQ(0u, frame::services().lists->correlates_load("pmlib_correlates_mood", 0, 0, 0,
                                                           &correlates_));
    ASSERT_EQ(0u, dsp_projected_create(&projected_));
  }
  void TearDown() override {
    dsp_projected_release(projected_);
    if (correlates_ != nullptr) frame::services().lists->correlates_release(correlates_);
    AttributeTest::TearDown();
  }

  pmlib_error_t project(const char* seed_text) {
    MoodProfile seed;
    EXPECT_EQ(0u, dsp_profile_parse(seed_text, &seed));
    return dsp_project(&seed, projected_, correlates_);
  }
  pmlib_error_t score(const char* item_text, int32_t* out) {
    MoodProfile item;
    EXPECT_EQ(0u, dsp_profile_parse(item_text, &item));
    return dsp_profile_score(projected_, &item, out);
  }

  pmlib_correlates_handle_t correlates_ = nullptr;
  ProjectedProfile* projected_ = nullptr;
};

TEST_F(ProfileTest, AnItemWithTheSeedsProfileScores1000) {
  const char* profiles[] = {"100:60,200:40", "100:100", "300:20,100:50,700:30"};
  for (const char* profile : profiles) {
    SCOPED_TRACE(profile);
    ASSERT_EQ(0u, project(profile));
    int32_t value = 0;
    ASSERT_EQ(0u, score(profile, &value));
    EXPECT_EQ(1000, value);
  }
}

TEST_F(ProfileTest, AnOpposedProfileScoresLowerThanAKindredOne) {
  const uint32_t happy = AttributeTest::list_id("pmlib_list_type_moods", "Happy");
  const uint32_t sad = AttributeTest::list_id("pmlib_list_type_moods", "Sad");
  const uint32_t cheerful = AttributeTest::list_id("pmlib_list_type_moods", "Cheerful");
  const std::string seed = std::to_string(happy) + ":100";
  ASSERT_EQ(0u, project(seed.c_str()));
  int32_t kindred = 0;
  int32_t opposed = 0;
  ASSERT_EQ(0u, score((std::to_string(cheerful) + ":100").c_str(), &kindred));
  ASSERT_EQ(0u, score((std::to_string(sad) + ":100").c_str(), &opposed));
  EXPECT_GT(kindred, opposed);
  EXPECT_LE(kindred, 1000);
  EXPECT_GE(opposed, -1000);
}

TEST_F(ProfileTest, NothingToCompareWithoutPositiveWeightsOrPairs) {
  // All weights 0: the projection holds no mood, and every item answers "nothing to compare".
  EXPECT_EQ(0u, project("100:0,200:0"));
  EXPECT_EQ(0u, projected_->count);
  int32_t value = 77;
  EXPECT_EQ(kNothingToCompare, score("100:50", &value));
  EXPECT_EQ(0, value);

  EXPECT_EQ(kNothingToCompare, project(""));
  ASSERT_EQ(0u, project("100:50"));
  value = 77;
  EXPECT_EQ(kNothingToCompare, score("", &value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(kNothingToCompare, dsp_project(nullptr, projected_, correlates_));
}

TEST_F(ProfileTest, AMoodWithoutCorrelatesSetIsZeroOnBothSides) {
  // 99999 is no mood: the service gives no set, so its component stays 0 for seed and item.
  ASSERT_EQ(0u, project("100:60,99999:40"));
  ASSERT_EQ(2u, projected_->count);
  EXPECT_EQ(nullptr, projected_->sets[1]);
  EXPECT_EQ(0.0f, projected_->weights[1]);
  EXPECT_NE(nullptr, projected_->sets[0]);
  int32_t value = 0;
  ASSERT_EQ(0u, score("100:60,99999:40", &value));
  EXPECT_EQ(1000, value);
}

TEST_F(ProfileTest, ScoringAnItemAllocatesNothing) {
  ASSERT_EQ(0u, project("100:60,200:40,300:10"));
  const int64_t before = memory().allocations();
  int32_t value = 0;
  for (int i = 0; i < 50; ++i) ASSERT_EQ(0u, score("200:70,100:30", &value));
  EXPECT_EQ(before, memory().allocations());
}

// Item profiles over the real moods, some repeated, some with moods the list lacks, long ones as
// real libraries hold them (over more distinct ids than the memo keeps rows for, and ids beyond
// its table), and texts written oddly.
std::vector<std::string> item_profiles() {
  std::vector<std::string> items = {
      "", "100", "x:y", "100:0", "0:0,100:50", "100:50,", "12ab:7z,3:4", "1:2:3,4:5",
      "100:60,200", "4294967295:4294967296,7:1", "99999999999999:5", ",,100:30", "100:30,,200:5",
      "100:0,200:80,300:20", "200:80,100:0,300:20", ":50", "100:-5,200:40", " 100:40",
      // Ids of one to five digits, the fourth read without a branch, and what may follow them.
      "7:10", "70:10", "703:10", "1203:10", "12034:10", "0703:10", "703x:10", "70x3:10",
      "70\xb7" "3:10", "1203/:10", "120:3:10", "703", "1203", "70",
      // Nine and ten digits: ten overflow, and wrap onto real ids and weights if read plainly.
      "123456789:5", "1234567890:5", "100:123456789", "100:1234567890", "4294967295:1",
      "4294967296:1", "4294967396:50", "100:4294967346", "0000000100:50", "100:0000000050",
      "12345678:10", "000000000000703:5", "703:000000000000005",
      // A NUL right after a colon, a comma or a digit, and other separators.
      "100:", "100:60,200:", "100:60,", "100:60,2", "100:60,20", "100:60;200:40",
      "100:60 ,200:40", "100:60, 200:40", ",100:5", "100:5,,", "100:5,:6", "100::5", "100:5:",
      "\x7f:5", "\xff" "100:5",
  };
  // Seventeen pairs, then more (of the seeds' moods, which the score would show), a trailing
  // comma or trailing text.
  std::string seventeen;
  for (int j = 0; j < 17; ++j) {
    seventeen += (j == 0 ? "" : ",") + std::to_string(100 + j * 101) + ":9";
  }
  for (const char* tail : {"", ",", ",703:90", ",100:90,300:90", ",703", "x"}) {
    items.push_back(seventeen + tail);
  }
  for (int i = 0; i < 300; ++i) {
    const int first = 100 + (i * 37) % 700;
    const int second = 100 + (i * 91) % 900;
    items.push_back(std::to_string(first) + ":" + std::to_string(10 + i % 90) + "," +
                    std::to_string(i % 50 == 0 ? 99999 : second) + ":" + std::to_string(i % 40));
  }
  for (int i = 0; i < 1500; ++i) {
    std::string item;
    const int pairs = i % 7 == 0 ? 20 : 17;  // some beyond the seventeen a profile keeps
    for (int j = 0; j < pairs; ++j) {
      const int id = j % 5 == 4 ? 100 + (i * 17 + j * 131) % 5000 : 100 + (i * 7 + j * 53) % 2400;
      item += (j == 0 ? "" : ",") + std::to_string(id) + ":" + std::to_string((i + j * 13) % 100);
    }
    items.push_back(item);
  }
  return items;
}

TEST_F(ProfileTest, TheMemoAndTheOnePassScoreGiveTheScoresOfParsingAndAskingTheListService) {
  // Each item scored four ways: parsed, then scored through the memo; in one pass over the text
  // through the memo; and both again with the memo taken away (every correlation asked). The
  // same scores and answers.
  const std::vector<std::string> items = item_profiles();
  std::string long_seed;
  for (int j = 0; j < 17; ++j) {
    long_seed += (j == 0 ? "" : ",") + std::to_string(j == 16 ? 99999 : 100 + j * 149) + ":" +
                 std::to_string(5 + j * 5);
  }
  for (const char* seed : {"100:60,200:40,300:10", "703:88,401:12", "300:0,100:50",
                           "703:40,401:30,1203:20,2204:10", "100:30,200:25,300:20,400:15,500:10",
                           long_seed.c_str()}) {
    SCOPED_TRACE(seed);
    ASSERT_EQ(0u, project(seed));
    ASSERT_NE(nullptr, projected_->memo);
    std::vector<std::pair<pmlib_error_t, int32_t>> parsed;
    for (const std::string& item : items) {
      int32_t value = 0;
      const pmlib_error_t code = score(item.c_str(), &value);
      parsed.emplace_back(code, value);
    }
    CorrelationMemo* memo = projected_->memo;
    for (CorrelationMemo* with : {memo, static_cast<CorrelationMemo*>(nullptr)}) {
      projected_->memo = with;
      for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i] + (with == nullptr ? " (asked)" : " (memo)"));
        int32_t value = 0;
        if (with == nullptr) {
          const pmlib_error_t code = score(items[i].c_str(), &value);
          EXPECT_EQ(parsed[i], std::make_pair(code, value)) << "parsed";
        }
        // From a block of the text's own size: a read past its NUL leaves the block, which the
        // address sanitizer reports.
        const std::unique_ptr<char[]> exact(new char[items[i].size() + 1]);
        std::memcpy(exact.get(), items[i].c_str(), items[i].size() + 1);
        value = 0;
        const pmlib_error_t code = dsp_profile_text_score(projected_, exact.get(), &value);
        EXPECT_EQ(parsed[i], std::make_pair(code, value)) << "one pass";
      }
    }
    projected_->memo = memo;
  }
  int32_t value = 5;
  EXPECT_EQ(kNothingToCompare, dsp_profile_text_score(projected_, nullptr, &value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(kNothingToCompare, dsp_profile_text_score(nullptr, "100:5", &value));
  EXPECT_EQ(kNothingToCompare, dsp_profile_text_score(projected_, "100:5", nullptr));
}

TEST_F(ProfileTest, ProjectionsScoredOnceScoreAsEachWouldAlone) {
  // Seeds of one and two moods keep the score of each projection: a grid of two-pair items over
  // moods that correlate with the seeds positively, negatively and not at all lands on many
  // projections, the clamped edges included, each reached by several items. Scored in one pass
  // after one another, each must score as parsing and scoring it alone does. A seed of two moods
  // after one of one (and back) must not read the other's scores.
  const int ids[] = {100, 200, 300, 401, 703, 1203, 1707, 2204, 2504};
  std::vector<std::string> items;
  for (int a : ids) {
    for (int b : ids) {
      for (int w = 1; w <= 100; w += 3) {
        for (int v = 2; v <= 100; v += 7) {
          items.push_back(std::to_string(a) + ":" + std::to_string(w) + "," + std::to_string(b) +
                          ":" + std::to_string(v));
        }
      }
    }
  }
  for (const char* seed : {"703:88,401:12", "300:0,100:50", "1203:50,2204:50", "401:100",
                           "703:88,401:12"}) {
    SCOPED_TRACE(seed);
    ASSERT_EQ(0u, project(seed));
    int failures = 0;
    for (const std::string& item : items) {
      int32_t alone = 0;
      int32_t value = 0;
      const pmlib_error_t plain = score(item.c_str(), &alone);
      const pmlib_error_t code = dsp_profile_text_score(projected_, item.c_str(), &value);
      if (std::make_pair(plain, alone) != std::make_pair(code, value) && ++failures <= 5) {
        ADD_FAILURE() << item << ": " << value << " instead of " << alone;
      }
    }
    EXPECT_EQ(0, failures);
  }
}

}  // namespace
}  // namespace pmlib::attributes::testing
