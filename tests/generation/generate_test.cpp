// The generation core over small collections, with the scores that ranked each item: conditions
// on the genre hierarchy, LIKE thresholds, seeds without values, score comparisons, ORDER
// arithmetic and RAND, LIMIT terms, OR, and the messages recorded for statements that fail.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "generation_fixture.h"

namespace gentest {
namespace {

using Scores = std::map<std::string, int32_t>;

TEST_F(GenerationTest, EveryItemScoresFullWithoutCondition) {
  pmlib_playlist_collection_handle_t collection = shelf();
  for (const char* statement : {"GENPL", "generate playlist", "GENPL;ignored"}) {
    SCOPED_TRACE(statement);
    Generated out = ok(statement, collection);
    EXPECT_EQ(out.scores(), (Scores{{"altrock", 1000},
                                    {"britpop", 1000},
                                    {"artrock", 1000},
                                    {"bebop", 1000},
                                    {"mixed", 1000},
                                    {"bare", 1000}}));
    EXPECT_EQ(out.items.size(), 6u);
    EXPECT_FALSE(out.has_message);
  }
  EXPECT_TRUE(ok("GENPL", create("empty")).items.empty());
}

TEST_F(GenerationTest, GenreConditionsFollowTheHierarchy) {
  pmlib_playlist_collection_handle_t collection = shelf();
  struct Case {
    const char* statement;
    Scores expected;
  };
  const Case cases[] = {
      // A top genre matches everything stored below it; an item holding Pop and Rock matches too.
      {"GENPL WHERE PM_Genre == 'Rock'",
       {{"altrock", 1000}, {"britpop", 1000}, {"artrock", 1000}, {"mixed", 1000}}},
      {"GENPL WHERE PM_Genre = 'alternative rock'", {{"altrock", 1000}, {"britpop", 1000}}},
      {"GENPL WHERE PM_Genre == 'Britpop'", {{"britpop", 1000}}},
      // "!=" drops an item as soon as one value is equal, and keeps an item without values.
      {"GENPL WHERE PM_Genre != 'Rock'", {{"bebop", 1000}, {"bare", 0}}},
      {"GENPL WHERE PM_Genre != 'Pop'",
       {{"altrock", 1000}, {"britpop", 1000}, {"artrock", 1000}, {"bebop", 1000}, {"bare", 0}}},
      // The literal on the left reads the same.
      {"GENPL WHERE 'Jazz' == PM_Genre", {{"bebop", 1000}}},
      // A number names the element by id.
      {"GENPL WHERE PM_Genre == 130000", {{"bebop", 1000}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.statement);
    EXPECT_EQ(ok(test.statement, collection).scores(), test.expected);
  }
}

TEST_F(GenerationTest, LikeAdmitsFromSixHundredWithTheBestScore) {
  pmlib_playlist_collection_handle_t collection = shelf();
  // Britpop itself 1000, its parent genre 800, the item whose best value is the top genre Rock
  // 600 (an ancestor two levels up); Art Rock (500, same top only) and Jazz stay out.
  EXPECT_EQ(ok("GENPL WHERE PM_Genre LIKE 'Britpop'", collection).scores(),
            (Scores{{"britpop", 1000}, {"altrock", 800}, {"mixed", 600}}));
  // Ordered by score at the end.
  EXPECT_EQ(ok("GENPL WHERE PM_Genre LIKE 'Britpop'", collection).idents(),
            (std::vector<std::string>{"britpop", "altrock", "mixed"}));
}

TEST_F(GenerationTest, SeedWithoutTheValueDropsTheCondition) {
  pmlib_playlist_collection_handle_t collection = shelf();
  pmlib_mdo_handle_t seed = track(R"("_sdkmgr_val_list_mood_id": "101")");
  Generated like = ok("GENPL WHERE PM_Genre LIKE SEED", collection, seed);
  EXPECT_TRUE(like.items.empty());
  EXPECT_FALSE(like.has_message);
  EXPECT_EQ(ok("GENPL WHERE PM_Genre != SEED", collection, seed).scores(), (Scores{{"altrock", 0},
                                                                                   {"britpop", 0},
                                                                                   {"artrock", 0},
                                                                                   {"bebop", 0},
                                                                                   {"mixed", 0},
                                                                                   {"bare", 0}}));
}

// Decades named by their display text, years and tempos the lists lack, and 0 as a number.
TEST_F(GenerationTest, ErasAndTemposCompareByNameOrAsThemselves) {
  pmlib_playlist_collection_handle_t collection = create("dated");
  struct Item {
    const char* ident;
    const char* values;
  };
  const Item items[] = {
      {"y1994", R"("pmlib_val_year": "1994", "_sdkmgr_val_list_tempo_value": "120")"},
      {"y1985", R"("pmlib_val_year": "1985", "_sdkmgr_val_list_tempo_value": "400")"},
      {"y1895", R"("pmlib_val_year": "1895")"},
      {"y2031", R"("pmlib_val_year": "2031")"},
  };
  for (const Item& item : items) {
    ASSERT_EQ(pmlib_playlist_collection_add_mdo(collection, item.ident, track(item.values)), 0u);
  }
  pmlib_mdo_handle_t seed = track(R"("_sdkmgr_val_list_tempo_value": "400")");
  struct Case {
    const char* statement;
    Scores scores;
  };
  const Case cases[] = {
      {"GENPL WHERE PM_Era == '1990s'", {{"y1994", 1000}}},
      {"GENPL WHERE PM_Era == '1980S' OR PM_Era == '1990s'", {{"y1994", 1000}, {"y1985", 1000}}},
      {"GENPL WHERE PM_Era == 1895", {{"y1895", 1000}}},
      {"GENPL WHERE PM_Era < 1900", {{"y1895", 1000}}},
      {"GENPL WHERE PM_Era > '2020s'", {{"y2031", 1000}}},
      {"GENPL WHERE PM_Tempo > 0", {{"y1994", 1000}, {"y1985", 1000}}},
      {"GENPL WHERE PM_Era > 0 AND PM_Tempo == 400", {{"y1985", 1000}}},
      // A seed tempo the list lacks is a condition, and the term of more like this, as 400 is.
      {"GENPL WHERE PM_Tempo == SEED", {{"y1985", 1000}}},
      {"GENPL WHERE PM_Tempo LIKE SEED", {{"y1985", 1000}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.statement);
    EXPECT_EQ(ok(test.statement, collection, seed).scores(), test.scores);
  }
}

TEST_F(GenerationTest, ScoreComparisonRaisesTheLikeThreshold) {
  pmlib_playlist_collection_handle_t collection = shelf();
  pmlib_mdo_handle_t seed = track(R"("_sdkmgr_val_list_mood_id": "101")");
  // Cheerful seed: Cheerful 1000, Joyful (a sibling) 700.
  EXPECT_EQ(ok("GENPL WHERE PM_Mood LIKE SEED", collection, seed).scores(),
            (Scores{{"altrock", 1000}, {"britpop", 700}}));
  EXPECT_EQ(ok("GENPL WHERE PM_Mood LIKE SEED > 700", collection, seed).scores(),
            (Scores{{"altrock", 1000}}));
  EXPECT_EQ(ok("GENPL WHERE PM_Mood LIKE SEED >= 700", collection, seed).scores(),
            (Scores{{"altrock", 1000}, {"britpop", 700}}));
  // The LIKE side admits only what reaches 700, so nothing is below it.
  EXPECT_TRUE(ok("GENPL WHERE PM_Mood LIKE SEED < 700", collection, seed).items.empty());
}

TEST_F(GenerationTest, RandWithItsOwnSeedGivesTheSameScoresEveryRun) {
  pmlib_playlist_collection_handle_t collection = shelf();
  Scores first = ok("GENPL ORDER RAND(100, 42)", collection).scores();
  ASSERT_EQ(first.size(), 6u);
  for (const auto& [ident, score] : first) {
    EXPECT_GE(score, 0) << ident;
    EXPECT_LT(score, 100) << ident;
  }
  // Draws from the shared generator in between do not disturb it.
  ok("GENPL ORDER RAND(100)", collection);
  EXPECT_EQ(ok("GENPL ORDER RAND(100, 42)", collection).scores(), first);
  EXPECT_NE(ok("GENPL ORDER RAND(100, 43)", collection).scores(), first);
}

TEST_F(GenerationTest, OrderArithmeticOnTempoLikeness) {
  pmlib_playlist_collection_handle_t collection = shelf();
  pmlib_mdo_handle_t seed = track(R"("_sdkmgr_val_list_tempo_value": "120")");
  Scores plain = ok("GENPL ORDER PM_Tempo LIKE SEED", collection, seed).scores();
  // Items without a tempo score 0; the same tempo scores 1000; a nearby one less.
  EXPECT_EQ(plain["mixed"], 0);
  EXPECT_EQ(plain["bare"], 0);
  EXPECT_EQ(plain["altrock"], 1000);
  EXPECT_LT(plain["britpop"], 1000);
  EXPECT_GT(plain["britpop"], plain["bebop"]);

  Scores doubled = ok("GENPL ORDER 2 * PM_Tempo LIKE SEED", collection, seed).scores();
  Scores inverse = ok("GENPL ORDER 1000 / PM_Tempo LIKE SEED", collection, seed).scores();
  for (const auto& [ident, score] : plain) {
    SCOPED_TRACE(ident);
    EXPECT_EQ(doubled[ident], 2 * score);
    // Division by a score of 0 gives 0.
    EXPECT_EQ(inverse[ident], score == 0 ? 0 : 1000 / score);
  }
}

TEST_F(GenerationTest, LimitResultsLeavesASingleItemAlone) {
  struct Case {
    int items;
    size_t expected;
  };
  const Case cases[] = {{1, 1}, {2, 0}, {3, 0}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.items);
    pmlib_playlist_collection_handle_t collection =
        create(("limit" + std::to_string(test.items)).c_str());
    for (int i = 0; i < test.items; ++i) {
      add(collection, "t" + std::to_string(i), R"({"context": "pmlib_ctx_track"})");
    }
    EXPECT_EQ(ok("GENPL LIMIT 0 RESULTS", collection).items.size(), test.expected);
  }
}

TEST_F(GenerationTest, LimitPerArtistThenResultsKeepsTheHighestScores) {
  pmlib_playlist_collection_handle_t collection = create("artists");
  struct Track {
    const char* ident;
    const char* artist;
    int tempo;
  };
  // Tempo likeness to 100 ranks them: the closer the tempo, the higher.
  const Track tracks[] = {{"a1", "Ann", 100}, {"a2", "Ann", 104}, {"a3", "Ann", 102},
                          {"a4", "Ann", 101}, {"b1", "Bob", 140}, {"b2", "Bob", 130},
                          {"c1", "Cy", 160}};
  std::map<std::string, std::string> artist_of;
  for (const Track& t : tracks) {
    artist_of[t.ident] = t.artist;
    add(collection, t.ident,
        std::string(
            R"({"context": "pmlib_ctx_track", "values": {"_sdkmgr_val_list_tempo_value": )") +
            std::to_string(t.tempo) +
            R"(}, "children": [{"context": "pmlib_ctx_artist", "children": [
              {"context": "pmlib_ctx_contributor", "children": [
                {"context": "pmlib_ctx_name", "values": {"pmlib_val_display": ")" +
            t.artist + R"("}}]}]}]})");
  }
  pmlib_mdo_handle_t seed = track(R"("_sdkmgr_val_list_tempo_value": "100")");
  Generated all = ok("GENPL ORDER PM_Tempo LIKE SEED", collection, seed);
  Generated capped =
      ok("GENPL ORDER PM_Tempo LIKE SEED LIMIT 2 PER PM_ArtistName, 3 RESULTS", collection, seed);
  ASSERT_EQ(capped.items.size(), 3u);
  std::map<std::string, int> per_artist;
  for (size_t i = 0; i < capped.items.size(); ++i) {
    EXPECT_LE(++per_artist[artist_of[capped.items[i].ident]], 2) << capped.items[i].ident;
    if (i > 0) {
      EXPECT_GE(capped.items[i - 1].score, capped.items[i].score);
    }
  }
  // Ann holds the four best tempos; two of hers remain, and the third place goes to Bob's best.
  EXPECT_EQ(per_artist["Ann"], 2);
  EXPECT_EQ(capped.items[2].ident, "b2");
  EXPECT_EQ(all.items.size(), 7u);
}

TEST_F(GenerationTest, ItemOnBothSidesOfOrIsListedOnce) {
  pmlib_playlist_collection_handle_t collection = shelf();
  Generated out = ok("GENPL WHERE PM_Genre == 'Rock' OR PM_Genre == 'Pop'", collection);
  EXPECT_EQ(out.scores(),
            (Scores{{"altrock", 1000}, {"britpop", 1000}, {"artrock", 1000}, {"mixed", 1000}}));
  EXPECT_EQ(out.items.size(), 4u);
}

TEST_F(GenerationTest, JoinedMembersContributeTheirItems) {
  pmlib_playlist_collection_handle_t own = create("own");
  pmlib_playlist_collection_handle_t other = create("other");
  add(own, "x",
      R"({"context": "pmlib_ctx_track", "values": {"_sdkmgr_val_list_genre_id": "130000"}})");
  add(own, "y", R"({"context": "pmlib_ctx_track"})");
  add(other, "x",
      R"({"context": "pmlib_ctx_track", "values": {"_sdkmgr_val_list_genre_id": "130300"}})");
  ASSERT_EQ(pmlib_playlist_collection_join(own, other), 0u);
  std::multiset<std::string> items;
  for (const ScoredItem& item : ok("GENPL WHERE PM_Genre == 'Jazz'", own).items) {
    items.insert(item.collection + "/" + item.ident);
  }
  EXPECT_EQ(items, (std::multiset<std::string>{"own/x", "other/x"}));
}

TEST_F(GenerationTest, FailuresRecordTheirMessage) {
  pmlib_playlist_collection_handle_t collection = shelf();
  struct Case {
    const char* statement;
    pmlib_error_t code;
    const char* message;  // nullptr: none
  };
  const Case cases[] = {
      {"GENERATE LIST", 0x90890601u, "unexpected symbol 'LIST'"},
      {"   ", 0x90890601u, "unexpected end of statement"},
      {"GENPL WHERE PM_Genre == Rock", 0x90890601u, "attribute 'Rock' not supported by collection"},
      {"GENPL WHERE PM_Genre == 'no such genre'", 0x9089000bu,
       "unsupported value 'no such genre' for attribute 'PM_Genre'"},
      {"GENPL WHERE PM_Genre LIKE SEED", 0x90890600u, nullptr},
      {"GENPL WHERE PM_Genre == PM_Era", 0x9089003cu, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.statement);
    Generated out = run(test.statement, collection);
    EXPECT_EQ(out.code, test.code);
    pmtest::expect_error_info(test.code, test.code, nullptr, test.message);
  }
  // Success records itself too, clearing the message of the failure before.
  ok("GENPL", collection);
  pmtest::expect_error_info(0, 0, nullptr, nullptr);
}

}  // namespace
}  // namespace gentest
