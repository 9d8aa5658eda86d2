// Evaluation of statements over small collections: which items a WHERE clause admits and with what
// score (thresholds, "!=", values a criterion does not compare, members without the attribute,
// AND and OR), score comparisons, ORDER arithmetic and RAND, LIMIT ... PER and RESULTS, joined
// members, and the messages and codes of preparation. The "PM_Score" probe attribute gives each
// value the score it carries, so the rules can be checked at exact scores.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pdl_fixture.h"

namespace pdltest {
namespace {

using Rows = std::vector<Row>;

class EvaluationTest : public PdlTest {
 protected:
  // Any data object serves as a seed for the probe.
  pmlib_mdo_handle_t probe_seed() { return mdo(track("seed")); }
};

TEST_F(EvaluationTest, GenplGivesEveryItemAtFullScore) {
  c::Collection* music = create("music");
  for (const char* ident : {"a", "b", "c"}) item(music, ident);
  Playlist playlist = generate("GENPL", music);
  ASSERT_EQ(playlist.code, 0u);
  EXPECT_EQ(playlist.sorted(),
            (Rows{{"music", "a", 1000}, {"music", "b", 1000}, {"music", "c", 1000}}));
  EXPECT_EQ(generate("generate playlist", create("empty")).rows, Rows{});
}

TEST_F(EvaluationTest, JoinedMembersContributeTheirOwnItems) {
  c::Collection* music = create("music");
  c::Collection* other = create("other");
  for (const char* ident : {"a", "x"}) item(music, ident);
  for (const char* ident : {"x", "y"}) item(other, ident);
  join(music, other);
  Playlist playlist = generate("GENPL", music);
  ASSERT_EQ(playlist.code, 0u);
  // An ident held by two members is two items.
  EXPECT_EQ(
      playlist.sorted(),
      (Rows{
          {"music", "a", 1000}, {"music", "x", 1000}, {"other", "x", 1000}, {"other", "y", 1000}}));
}

class GenreEvaluationTest : public EvaluationTest {
 protected:
  void SetUp() override {
    EvaluationTest::SetUp();
    music_ = create("music");
    // Rock > Alternative Rock > Britpop in the built-in genre list.
    add(music_, "pop-rock", track("pop-rock", genre("Pop")));
    add(music_, "pop-rock", track("pop-rock", genre("Rock")));
    add(music_, "britpop", track("britpop", genre("Britpop")));
    add(music_, "jazz", track("jazz", genre("Jazz")));
    add(music_, "none", track("none"));
  }
  static std::string genre(const char* display) {
    pmlib_list_element_handle_t element = nullptr;
    uint32_t id = 0;
    EXPECT_EQ(pmlib_manager_list_element_find("pmlib_list_type_genres", display, &element), 0u)
        << display;
    if (element != nullptr) {
      EXPECT_EQ(pmlib_manager_list_element_id(element, &id), 0u);
      pmlib_manager_list_element_release(element);
    }
    return R"("_sdkmgr_val_list_genre_id": ")" + std::to_string(id) + "\"";
  }
  c::Collection* music_ = nullptr;
};

TEST_F(GenreEvaluationTest, EqualAndNotEqualFollowTheGenreHierarchy) {
  expect_selects(
      {
          // A descendant of Rock is Rock; an item with Pop and Rock is Rock by one of them.
          {"GENPL WHERE PM_Genre == 'Rock'",
           {{"music", "britpop", 1000}, {"music", "pop-rock", 1000}}},
          {"GENPL WHERE 'Rock' == PM_Genre",
           {{"music", "britpop", 1000}, {"music", "pop-rock", 1000}}},
          // One value that is Rock excludes; an item without any genre is kept, scoring 0.
          {"GENPL WHERE PM_Genre != 'Rock'", {{"music", "jazz", 1000}, {"music", "none", 0}}},
          {"GENPL WHERE PM_Genre == 'Alternative Rock'", {{"music", "britpop", 1000}}},
          // Both sides of an OR admit pop-rock; it is listed once.
          {"GENPL WHERE PM_Genre == 'Rock' OR PM_Genre == 'Pop'",
           {{"music", "britpop", 1000}, {"music", "pop-rock", 1000}}},
          {"GENPL WHERE PM_Genre == 'Jazz' OR PM_Genre == 'Britpop' OR PM_Genre == 'Jazz'",
           {{"music", "britpop", 1000}, {"music", "jazz", 1000}}},
          {"GENPL WHERE PM_Genre == 'Rock' AND PM_Genre != 'Britpop'",
           {{"music", "pop-rock", 1000}}},
          {"GENPL WHERE PM_Genre != 'Rock' AND (PM_Genre == 'Jazz' OR PM_Genre == 'Pop')",
           {{"music", "jazz", 1000}}},
          // A filter on an attribute no item has a value of keeps nothing of the union.
          {"GENPL WHERE (PM_Genre == 'Rock' OR PM_Genre == 'Pop') AND PM_Tempo < 120", {}},
      },
      music_);
}

TEST_F(GenreEvaluationTest, ASeedWithoutGenreDropsTheCondition) {
  expect_selects({{"GENPL WHERE PM_Genre LIKE SEED", {}},
                  {"GENPL WHERE PM_Genre != SEED",
                   {{"music", "britpop", 0},
                    {"music", "jazz", 0},
                    {"music", "none", 0},
                    {"music", "pop-rock", 0}}}},
                 music_, mdo(track("seed")));
}

TEST_F(GenreEvaluationTest, ValuesTheGenreListDoesNotHoldAreReportedAtPreparation) {
  Playlist playlist = generate("GENPL WHERE PM_Genre == 'no such genre'", music_);
  EXPECT_NE(playlist.code, 0u);
  EXPECT_EQ(playlist.message.find("'no such genre' for attribute 'PM_Genre'") == std::string::npos,
            false)
      << playlist.message;
}

// ---- Probe attribute: thresholds and scan rules ---------------------------------------------

class ProbeTest : public EvaluationTest {
 protected:
  void SetUp() override {
    EvaluationTest::SetUp();
    music_ = create_probed("music");
  }
  // An item with one probe score and, unless nullptr, an artist name.
  void song(c::Collection* collection, const char* ident, const char* artist, int32_t score) {
    scores(collection, ident, {score});
    if (artist != nullptr) text(collection, "PM_ArtistName", ident, artist);
  }
  // The id of a genre of the built-in list, 0 when the list lacks it.
  static uint32_t genre_id(const char* display) {
    pmlib_list_element_handle_t element = nullptr;
    uint32_t id = 0;
    if (pmlib_manager_list_element_find("pmlib_list_type_genres", display, &element) != 0) return 0;
    if (pmlib_manager_list_element_id(element, &id) != 0) id = 0;
    pmlib_manager_list_element_release(element);
    return id;
  }
  c::Collection* music_ = nullptr;
};

TEST_F(ProbeTest, ComparisonsAdmitItemsByTheirBestScore) {
  scores(music_, "650", {650});
  scores(music_, "599", {599});
  scores(music_, "both", {599, 650});
  scores(music_, "full", {-1000, 1000});
  scores(music_, "uncompared", {-10001});
  scores(music_, "partly", {-10001, 700});
  item(music_, "none");
  expect_selects(
      {
          // LIKE lowers the threshold to 600; the best value counts.
          {"GENPL WHERE PM_Score LIKE 'x'",
           {{"music", "650", 650},
            {"music", "both", 650},
            {"music", "full", 1000},
            {"music", "partly", 700}}},
          // Every other operator needs a full match.
          {"GENPL WHERE PM_Score == 'x'", {{"music", "full", 1000}}},
          // "!=": any value below 1000 excludes; a value not compared is passed over when filling,
          // so it neither excludes nor scores; an item without values stays at 0.
          {"GENPL WHERE PM_Score != 'x'", {{"music", "none", 0}, {"music", "uncompared", -1000}}},
      },
      music_);
}

// The right side of an AND filters: there a value not compared counts like any low score, a
// member without the attribute keeps its items at 0, and the left side's scores stay.
TEST_F(ProbeTest, FilteringKeepsTheLeftSidesScores) {
  c::Collection* other = create("other");  // no PM_Score column
  join(music_, other);
  scores(music_, "uncompared", {-10001});
  scores(music_, "full", {1000});
  scores(music_, "low", {700});
  text(music_, "PM_AlbumName", "uncompared", "Blue");
  text(music_, "PM_AlbumName", "full", "Blue");
  text(music_, "PM_AlbumName", "low", "Blue");
  text(other, "PM_AlbumName", "o", "Blue");
  text(music_, "PM_AlbumName", "elsewhere", "Red");
  expect_selects(
      {
          {"GENPL WHERE PM_AlbumName == 'Blue' AND PM_Score != 'x'",
           {{"music", "full", 1000}, {"other", "o", 0}}},
          {"GENPL WHERE PM_AlbumName == 'Blue' AND PM_Score LIKE 'x'",
           {{"music", "full", 1000}, {"music", "low", 1000}, {"other", "o", 0}}},
          {"GENPL WHERE PM_Score LIKE 'x' AND PM_AlbumName == 'Blue'",
           {{"music", "full", 1000}, {"music", "low", 700}}},
          // Filter mode on both sides of an OR: the union of what each side kept.
          {"GENPL WHERE PM_AlbumName == 'Blue' AND (PM_Score == 'x' OR PM_Score < 'x')",
           {{"music", "full", 1000}, {"other", "o", 0}}},
      },
      music_);
}

// In ORDER, a criterion leaves an entry's score where it gives none of its own (a value it does
// not compare, a member without the attribute), so in a sum each term starts from what the term
// before left, scaled: here every entry starts at 1000 from its WHERE clause.
TEST_F(ProbeTest, EachTermOfAnOrderSumStartsFromWhatTheTermBeforeLeft) {
  c::Collection* other = create("other");  // no PM_Score column
  join(music_, other);
  scores(music_, "scored", {650});
  scores(music_, "uncompared", {-10001});
  for (const char* ident : {"scored", "uncompared", "valueless"}) {
    text(music_, "PM_AlbumName", ident, "Blue");
  }
  text(other, "PM_AlbumName", "o", "Blue");
  expect_selects(
      {
          // scored: 2 x 650 + 3 x 1000 + 650. uncompared: 2 x 1000 + 3000 + 3000, as the
          // member without the column. valueless: 0 + 3000 + 0.
          {"GENPL WHERE PM_AlbumName == 'Blue' ORDER (2 * PM_Score LIKE 'x') + "
           "(3 * PM_AlbumName == 'Blue') + PM_Score LIKE 'x'",
           {{"music", "scored", 4950},
            {"music", "uncompared", 8000},
            {"music", "valueless", 3000},
            {"other", "o", 8000}}},
          // The same terms followed by other operators, the chain taken from the right:
          // uncompared 2 x 1000 + (3000 - 3000 x 2).
          {"GENPL WHERE PM_AlbumName == 'Blue' ORDER (2 * PM_Score LIKE 'x') + "
           "(3 * PM_AlbumName == 'Blue') - PM_Score LIKE 'x' * 2",
           {{"music", "scored", 3000},
            {"music", "uncompared", -1000},
            {"music", "valueless", 3000},
            {"other", "o", -1000}}},
      },
      music_);
}

// A fill filtered by its own comparison or by another's (more-like-this's condition): an item's
// best value counts up to its first full match, a score at the pass threshold passes, and the
// other comparison keeps what its own would drop.
TEST_F(ProbeTest, AFillFilteredByItsOwnComparisonKeepsTheBestScoreUpToAFullMatch) {
  const uint32_t rock = genre_id("Rock");
  ASSERT_NE(rock, 0u);
  scores(music_, "full first", {1000, 1500});
  scores(music_, "passes", {650});
  scores(music_, "at threshold", {600});
  scores(music_, "uncompared first", {-10001, 700});
  scores(music_, "low", {500});
  scores(music_, "low rock", {500});
  numbers(music_, "PM_Genre", "low rock", {rock});
  numbers(music_, "PM_Genre", "passes", {rock});
  expect_selects(
      {
          {"GENPL WHERE (PM_Score LIKE 'x' >= -1000) AND (PM_Genre == 'Rock' OR PM_Score LIKE 'x')",
           {{"music", "full first", 1000},
            {"music", "passes", 650},
            {"music", "at threshold", 600},
            {"music", "uncompared first", 700},
            {"music", "low rock", 500}}},
          {"GENPL WHERE (PM_Score LIKE 'x' > 650) AND (PM_Score LIKE 'x' OR PM_Genre == 'Rock')",
           {{"music", "full first", 1000}, {"music", "uncompared first", 700}}},
      },
      music_);
}

// A fill by a score comparison, filtered item by item (by another comparison, or by its own or
// another's): the comparison admits the scores from the bound up, and each operator keeps those
// it compares true with the bound.
TEST_F(ProbeTest, AFilteredFillKeepsTheScoresItsScoreComparisonPasses) {
  const uint32_t rock = genre_id("Rock");
  ASSERT_NE(rock, 0u);
  for (int32_t score : {650, 700, 750}) {
    const std::string ident = std::to_string(score);
    scores(music_, ident.c_str(), {score});
    numbers(music_, "PM_Genre", ident.c_str(), {rock});
  }
  const struct {
    const char* op;
    std::vector<int32_t> kept;
  } cases[] = {{"<", {}},          {"<=", {700}}, {">", {750}},
               {">=", {700, 750}}, {"==", {700}}, {"!=", {750}}};
  std::vector<std::string> statements;
  std::vector<std::vector<Row>> kept;
  for (const auto& c : cases) {
    std::vector<Row> rows;
    for (int32_t score : c.kept) rows.push_back({"music", std::to_string(score), score});
    const std::string fill = std::string("GENPL WHERE (PM_Score LIKE 'x' ") + c.op + " 700) AND ";
    statements.push_back(fill + "PM_Genre == 'Rock'");
    statements.push_back(fill + "(PM_Genre == 'Rock' OR PM_Score LIKE 'x')");
    kept.push_back(rows);
    kept.push_back(rows);
  }
  std::vector<Selects> selects;
  for (size_t i = 0; i < statements.size(); ++i) {
    selects.push_back({statements[i].c_str(), kept[i]});
  }
  expect_selects(selects, music_);
}

TEST_F(ProbeTest, ScoreComparisonsKeepItemsByTheirScore) {
  scores(music_, "650", {650});
  scores(music_, "700", {700});
  scores(music_, "750", {750});
  scores(music_, "1000", {1000});
  pmlib_mdo_handle_t seed = probe_seed();
  expect_selects(
      {
          {"GENPL WHERE PM_Score LIKE SEED > 700",
           {{"music", "1000", 1000}, {"music", "750", 750}}},
          {"GENPL WHERE PM_Score LIKE SEED >= 700",
           {{"music", "1000", 1000}, {"music", "700", 700}, {"music", "750", 750}}},
          // The LIKE side first admits only items of at least 700.
          {"GENPL WHERE PM_Score LIKE SEED < 700", {}},
          {"GENPL WHERE PM_Score LIKE SEED == 750", {{"music", "750", 750}}},
          // The number is also the LIKE side's threshold.
          {"GENPL WHERE PM_Score LIKE SEED != 750", {{"music", "1000", 1000}}},
      },
      music_, seed);
}

TEST_F(ProbeTest, OrderRescoresByTheFirstValue) {
  c::Collection* other = create("other");  // no PM_Score column: its items keep their scores
  join(music_, other);
  scores(music_, "500", {500, 1000});
  scores(music_, "1000", {1000});
  scores(music_, "first-uncompared", {-10001, 300});
  scores(music_, "-20", {-20});
  item(music_, "none");
  item(other, "o");
  pmlib_mdo_handle_t seed = probe_seed();
  struct Case {
    const char* statement;
    std::map<std::string, int32_t> scores;  // by ident
  };
  const Case cases[] = {
      {"GENPL ORDER PM_Score LIKE SEED",
       {{"500", 500},
        {"1000", 1000},
        {"first-uncompared", 1000},
        {"-20", -20},
        {"none", 0},
        {"o", 1000}}},
      {"GENPL ORDER 2 * PM_Score LIKE SEED",
       {{"500", 1000},
        {"1000", 2000},
        {"first-uncompared", 2000},
        {"-20", -40},
        {"none", 0},
        {"o", 2000}}},
      // Division by 0 gives 0; division truncates toward zero.
      {"GENPL ORDER 1000 / PM_Score LIKE SEED",
       {{"500", 2}, {"1000", 1}, {"first-uncompared", 1}, {"-20", -50}, {"none", 0}, {"o", 1}}},
      {"GENPL ORDER PM_Score LIKE SEED - 100",
       {{"500", 400},
        {"1000", 900},
        {"first-uncompared", 900},
        {"-20", -120},
        {"none", -100},
        {"o", 900}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Playlist playlist = generate(c.statement, music_, seed);
    ASSERT_EQ(playlist.code, 0u) << playlist.message;
    std::map<std::string, int32_t> got;
    for (const Row& row : playlist.rows) got[row.ident] = row.score;
    EXPECT_EQ(got, c.scores);
    EXPECT_TRUE(playlist.scores_descend());
  }
}

TEST_F(ProbeTest, ArithmeticIsSignedWrappingAndRightGrouped) {
  item(music_, "a");
  struct Case {
    const char* statement;
    int32_t score;
  };
  const Case cases[] = {
      {"GENPL ORDER 10 - 2 - 3", 11},
      {"GENPL ORDER (10 - 2) - 3", 5},
      {"GENPL ORDER 2 * 3 + 4", 14},
      {"GENPL ORDER 7 / -2", -3},
      {"GENPL ORDER -7 / 2", -3},
      {"GENPL ORDER 5 / 0", 0},
      {"GENPL ORDER 2147483647 + 1", INT32_MIN},
      {"GENPL ORDER 65536 * 65536", 0},
      {"GENPL ORDER -2147483648 / -1", INT32_MIN},
      {"GENPL ORDER -2147483648 - 1", INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Playlist playlist = generate(c.statement, music_);
    ASSERT_EQ(playlist.code, 0u) << playlist.message;
    EXPECT_EQ(playlist.rows, (Rows{{"music", "a", c.score}}));
  }
}

// ORDER chains run in a loop that folds "+", "-" and "*" into one map per entry: random chains
// of numbers, probe scores and groups give exactly what a plain right-to-left evaluation gives.
// Each operand that is no number rescores the entries before the next runs: a probe value the
// criterion does not compare leaves the score the operand before gave, and a group leaves its
// value.
class ArithmeticChainTest : public ProbeTest {
 protected:
  struct Term {
    int kind;  // 0 a number, 1 the probe, 2 a group
    int32_t number;
    std::vector<Term> group;
    std::vector<char> ops;  // of a group: between its terms
  };

  Term random_chain(std::mt19937* random, int depth) {
    Term chain{2, 0, {}, {}};
    const int terms =
        std::uniform_int_distribution<int>(depth == 0 ? 2 : 1, depth == 0 ? 40 : 5)(*random);
    const int32_t numbers[] = {0, 1, -1, 2, -3, 7, 1000, 65536, INT32_MAX, INT32_MIN};
    for (int i = 0; i < terms; ++i) {
      if (i != 0) chain.ops.push_back("+-*/"[std::uniform_int_distribution<int>(0, 3)(*random)]);
      const int kind = std::uniform_int_distribution<int>(0, depth < 2 ? 5 : 3)(*random);
      if (kind <= 1) {
        chain.group.push_back(
            Term{0, numbers[std::uniform_int_distribution<int>(0, 9)(*random)], {}, {}});
      } else if (kind <= 3) {
        chain.group.push_back(Term{1, 0, {}, {}});
      } else {
        chain.group.push_back(random_chain(random, depth + 1));
      }
    }
    return chain;
  }

  static std::string text(const Term& term, bool top = true) {
    if (term.kind == 0) return std::to_string(term.number);
    if (term.kind == 1) return "PM_Score LIKE SEED";
    std::string out = text(term.group[0], false);
    for (size_t i = 1; i < term.group.size(); ++i) {
      out += std::string(" ") + term.ops[i - 1] + " " + text(term.group[i], false);
    }
    return top ? out : "(" + out + ")";
  }

  // The plain evaluation of one entry: *score is what the entry holds, `probe` its probe score
  // (nullopt: not compared).
  static int32_t value(const Term& term, std::optional<int32_t> probe, int32_t* score) {
    if (term.kind == 0) return term.number;
    if (term.kind == 1) {
      if (probe.has_value()) *score = *probe;
      return *score;
    }
    std::vector<int32_t> values;
    for (const Term& inner : term.group) values.push_back(value(inner, probe, score));
    uint32_t result = static_cast<uint32_t>(values.back());
    for (size_t i = values.size() - 1; i > 0; --i) {
      const uint32_t left = static_cast<uint32_t>(values[i - 1]);
      const int32_t l = values[i - 1];
      const int32_t r = static_cast<int32_t>(result);
      switch (term.ops[i - 1]) {
        case '+':
          result = left + result;
          break;
        case '-':
          result = left - result;
          break;
        case '*':
          result = left * result;
          break;
        default:
          result = r == 0                        ? 0
                   : (l == INT32_MIN && r == -1) ? static_cast<uint32_t>(INT32_MIN)
                                                 : static_cast<uint32_t>(l / r);
          break;
      }
    }
    // A group that is more than one operand runs, and leaves its value as the score.
    if (term.group.size() > 1) *score = static_cast<int32_t>(result);
    return static_cast<int32_t>(result);
  }
};

TEST_F(ArithmeticChainTest, ChainsGiveWhatAPlainEvaluationGives) {
  const std::map<std::string, std::optional<int32_t>> probes = {
      {"full", 1000}, {"half", 500}, {"none", -1000}, {"seven", 7}, {"not-compared", {}}};
  for (const auto& [ident, probe] : probes) {
    if (probe.has_value()) {
      scores(music_, ident.c_str(), {*probe});
    } else {
      scores(music_, ident.c_str(), {a::kScoreNotCompared});
    }
  }
  pmlib_mdo_handle_t seed = probe_seed();
  std::mt19937 random(12);
  for (int round = 0; round < 200; ++round) {
    const Term chain = random_chain(&random, 0);
    const std::string statement = "GENPL ORDER " + text(chain);
    SCOPED_TRACE(statement);
    Playlist playlist = generate(statement.c_str(), music_, seed);
    ASSERT_EQ(playlist.code, 0u) << playlist.message;
    std::map<std::string, int32_t> got;
    for (const Row& row : playlist.rows) got[row.ident] = row.score;
    std::map<std::string, int32_t> expected;
    for (const auto& [ident, probe] : probes) {
      int32_t score = 1000;  // what the statement without WHERE gave
      expected[ident] = value(chain, probe, &score);
    }
    ASSERT_EQ(got, expected);
  }
}

TEST_F(ProbeTest, RandWithASeedRepeatsItsDraws) {
  for (int i = 0; i < 40; ++i) item(music_, ("t" + std::to_string(i)).c_str());
  auto by_ident = [](const Playlist& playlist) {
    std::map<std::string, int32_t> out;
    for (const Row& row : playlist.rows) out[row.ident] = row.score;
    return out;
  };
  Playlist first = generate("GENPL ORDER RAND(100, 42)", music_);
  Playlist second = generate("GENPL ORDER RAND(100, 42)", music_);
  ASSERT_EQ(first.code, 0u);
  ASSERT_EQ(first.rows.size(), 40u);
  EXPECT_EQ(by_ident(first), by_ident(second));
  for (const Row& row : first.rows) {
    EXPECT_GE(row.score, 0);
    EXPECT_LT(row.score, 100);
  }
  EXPECT_TRUE(first.scores_descend());
  // Another seed draws another sequence; without one (or with 0) the module-wide sequence goes on.
  EXPECT_NE(by_ident(generate("GENPL ORDER RAND(100, 43)", music_)), by_ident(first));
  EXPECT_NE(by_ident(generate("GENPL ORDER RAND(100)", music_)),
            by_ident(generate("GENPL ORDER RAND(100)", music_)));
  EXPECT_NE(by_ident(generate("GENPL ORDER RAND(100, 0)", music_)),
            by_ident(generate("GENPL ORDER RAND(100, 0)", music_)));
  // A modulus of 0 keeps the whole draw.
  bool above_100 = false;
  for (const Row& row : generate("GENPL ORDER RAND(0, 42)", music_).rows) {
    EXPECT_GE(row.score, 0);
    EXPECT_LE(row.score, 32767);
    above_100 = above_100 || row.score >= 100;
  }
  EXPECT_TRUE(above_100);
}

TEST_F(ProbeTest, LimitResultsKeepsTheHighestScores) {
  scores(music_, "a", {900});
  scores(music_, "b", {800});
  scores(music_, "c", {700});
  pmlib_mdo_handle_t seed = probe_seed();
  struct Case {
    const char* statement;
    Rows expected;  // in playlist order
  };
  const Case cases[] = {
      {"GENPL ORDER PM_Score LIKE SEED LIMIT 2 RESULTS",
       {{"music", "a", 900}, {"music", "b", 800}}},
      {"GENPL ORDER PM_Score LIKE SEED LIMIT 5 RESULTS, 1 RESULTS", {{"music", "a", 900}}},
      {"GENPL ORDER PM_Score LIKE SEED LIMIT 3 RESULTS",
       {{"music", "a", 900}, {"music", "b", 800}, {"music", "c", 700}}},
      {"GENPL LIMIT 0 RESULTS", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Playlist playlist = generate(c.statement, music_, seed);
    ASSERT_EQ(playlist.code, 0u) << playlist.message;
    EXPECT_EQ(playlist.rows, c.expected);
  }
}

TEST_F(EvaluationTest, LimitZeroResultsLeavesASingleItem) {
  c::Collection* one = create("one");
  item(one, "only");
  EXPECT_EQ(generate("GENPL LIMIT 0 RESULTS", one).rows, (Rows{{"one", "only", 1000}}));
}

class PerArtistTest : public ProbeTest {
 protected:
  static std::map<std::string, int> per_artist(const Playlist& playlist,
                                               const std::map<std::string, std::string>& artist) {
    std::map<std::string, int> out;
    for (const Row& row : playlist.rows) ++out[artist.at(row.ident)];
    return out;
  }
};

TEST_F(PerArtistTest, PerCapsEachArtistThenResultsCapsTheWhole) {
  const std::map<std::string, std::string> artist = {{"a1", "A"}, {"a2", "A"}, {"a3", "A"},
                                                     {"b1", "B"}, {"b2", "B"}, {"c1", "C"},
                                                     {"n1", "-"}, {"n2", "-"}};
  song(music_, "a1", "A", 900);
  song(music_, "a2", "A", 800);
  song(music_, "a3", "A", 700);
  song(music_, "b1", "B", 850);
  song(music_, "b2", "B", 600);
  song(music_, "c1", "C", 100);
  song(music_, "n1", nullptr, 40);  // no artist: grouped together under 0
  song(music_, "n2", nullptr, 50);
  pmlib_mdo_handle_t seed = probe_seed();

  Playlist per = generate("GENPL ORDER PM_Score LIKE SEED LIMIT 2 PER PM_ArtistName", music_, seed);
  ASSERT_EQ(per.code, 0u) << per.message;
  EXPECT_EQ(per_artist(per, artist),
            (std::map<std::string, int>{{"A", 2}, {"B", 2}, {"C", 1}, {"-", 2}}));
  EXPECT_TRUE(per.scores_descend());

  Playlist capped =
      generate("GENPL ORDER PM_Score LIKE SEED LIMIT 1 PER pm_artistname, 3 RESULTS", music_, seed);
  ASSERT_EQ(capped.code, 0u) << capped.message;
  ASSERT_EQ(capped.rows.size(), 3u);
  EXPECT_TRUE(capped.scores_descend());
  std::map<std::string, int> counts = per_artist(capped, artist);
  for (const auto& [name, count] : counts) EXPECT_EQ(count, 1) << name;

  // PER runs before RESULTS whatever their order in the statement: of the three best (A, B, A)
  // only two would stay the other way round.
  Playlist reordered =
      generate("GENPL ORDER PM_Score LIKE SEED LIMIT 3 RESULTS, 1 PER PM_ArtistName", music_, seed);
  ASSERT_EQ(reordered.code, 0u);
  EXPECT_EQ(reordered.rows.size(), 3u);
  EXPECT_EQ(generate("GENPL LIMIT 0 PER PM_ArtistName", music_).rows.size(), 8u);
}

// Joined members intern texts on their own, so one artist has different text ids in two members;
// neighbours of the same text from different members still form one group.
TEST_F(PerArtistTest, EqualTextsOfDifferentMembersGroupTogether) {
  c::Collection* other = create_probed("other");
  join(music_, other);
  song(music_, "m1", "Same", 900);
  song(music_, "m2", "Same", 800);
  uint32_t unused = 0;
  ASSERT_EQ(pmcore_stringtable_add(other->texts, "shifts the ids", &unused), 0u);
  song(other, "o1", "Same", 850);
  pmlib_mdo_handle_t seed = probe_seed();
  Playlist playlist =
      generate("GENPL ORDER PM_Score LIKE SEED LIMIT 2 PER PM_ArtistName", music_, seed);
  ASSERT_EQ(playlist.code, 0u) << playlist.message;
  EXPECT_EQ(playlist.rows.size(), 2u);
}

// PER keeps the best k of each group, whatever the order the items were added in: the walk goes
// down the score order, so a group's best item is never dropped for a worse one.
TEST_F(PerArtistTest, PerKeepsTheBestOfEachGroup) {
  const struct {
    const char* ident;
    const char* artist;
    int32_t score;
  } songs[] = {
      {"a-low", "A", 100}, {"b-low", "B", 150}, {"a-top", "A", 1000},   {"b-mid", "B", 500},
      {"a-mid", "A", 844}, {"b-top", "B", 950}, {"a-2nd", "A", 900},    {"b-2nd", "B", 700},
      {"c-low", "C", 50},  {"c-top", "C", 60},  {"n-low", nullptr, 10}, {"n-top", nullptr, 20},
      {"a-bad", "A", 200}, {"b-bad", "B", 300}, {"a-worst", "A", 5},    {"b-worst", "B", 1},
  };
  for (const auto& s : songs) song(music_, s.ident, s.artist, s.score);
  pmlib_mdo_handle_t seed = probe_seed();
  expect_selects({{"GENPL ORDER PM_Score LIKE SEED LIMIT 1 PER PM_ArtistName",
                   {{"music", "a-top", 1000},
                    {"music", "b-top", 950},
                    {"music", "c-top", 60},
                    {"music", "n-top", 20}}},
                  {"GENPL ORDER PM_Score LIKE SEED LIMIT 2 PER PM_ArtistName",
                   {{"music", "a-top", 1000},
                    {"music", "a-2nd", 900},
                    {"music", "b-top", 950},
                    {"music", "b-2nd", 700},
                    {"music", "c-top", 60},
                    {"music", "c-low", 50},
                    {"music", "n-top", 20},
                    {"music", "n-low", 10}}},
                  {"GENPL ORDER PM_Score LIKE SEED LIMIT 1 PER PM_ArtistName, 2 RESULTS",
                   {{"music", "a-top", 1000}, {"music", "b-top", 950}}}},
                 music_, seed);
}

// Across members a group is one text, whatever ids the members gave it: the best "Same" of either
// member is kept, and a text that happens to share an id with another member's "Same" is a group
// of its own.
TEST_F(PerArtistTest, PerGroupsTextsOfJoinedMembersByText) {
  c::Collection* other = create_probed("other");
  join(music_, other);
  song(music_, "m-same", "Same", 800);
  song(music_, "m-same-2", "Same", 700);
  song(music_, "m-solo", "Solo", 100);
  song(other, "o-same", "Same", 900);
  song(other, "o-other", "Other", 600);
  song(other, "o-other-2", "Other", 500);
  // "Other" has in `other` the id that "Solo" has in music_.
  uint32_t solo = 0;
  uint32_t other_id = 0;
  ASSERT_EQ(pmcore_stringtable_find(music_->texts, "Solo", &solo), 0u);
  ASSERT_EQ(pmcore_stringtable_find(other->texts, "Other", &other_id), 0u);
  ASSERT_EQ(solo, other_id);
  pmlib_mdo_handle_t seed = probe_seed();
  expect_selects(
      {{"GENPL ORDER PM_Score LIKE SEED LIMIT 1 PER PM_ArtistName",
        {{"other", "o-same", 900}, {"other", "o-other", 600}, {"music", "m-solo", 100}}}},
      music_, seed);
}

// ---- Preparation outcomes ------------------------------------------------------------------

TEST_F(ProbeTest, SetAnswersBecomeMessagesOrDropTheCondition) {
  scores(music_, "full", {1000});
  item(music_, "none");
  struct Case {
    const char* statement;
    pmlib_error_t code;
    const char* message;
  };
  const Case cases[] = {
      {"GENPL WHERE pm_score == 'fail:9089000b'", 0x9089000bu,
       "unsupported value 'fail:9089000b' for attribute 'pm_score'"},
      {"GENPL WHERE PM_Score LIKE 'fail:908902d3'", 0x908902d3u,
       "no locale loaded to support 'LIKE' operator for attribute 'PM_Score'"},
      {"GENPL WHERE PM_Score == 'fail:90890003'", 0x90890003u,
       "unknown value 'fail:90890003' for attribute 'PM_Score'"},
      {"GENPL WHERE PM_Score == 'fail:10890003'", 0x10890003u,
       "unknown value 'fail:10890003' for attribute 'PM_Score'"},
      {"GENPL WHERE PM_Score == 'fail:90890099'", 0x90890099u,
       "error setting criteria 'fail:90890099' for attribute 'PM_Score'"},
      // Raised deep in the tree, the message still reaches the caller.
      {"GENPL WHERE PM_Score == 'x' AND (PM_Score != 'y' OR PM_Score < 'fail:9089000b')",
       0x9089000bu, "unsupported value 'fail:9089000b' for attribute 'PM_Score'"},
      {"GENPL ORDER 3 + PM_Score > 'fail:90890003'", 0x90890003u,
       "unknown value 'fail:90890003' for attribute 'PM_Score'"},
      {"GENPL WHERE PM_Score LIKE 'fail:90890003' > 5", 0x90890003u,
       "unknown value 'fail:90890003' for attribute 'PM_Score'"},
      // A comparison needs exactly one attribute operand.
      {"GENPL WHERE PM_Score == PM_Genre", 0x9089003cu, ""},
      {"GENPL WHERE 'Rock' == 'Pop'", 0x9089003cu, ""},
      {"GENPL WHERE 5 == 5", 0x9089003cu, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Playlist playlist = generate(c.statement, music_);
    EXPECT_EQ(playlist.code, c.code) << std::hex << playlist.code;
    EXPECT_EQ(playlist.message, c.message);
  }
}

TEST_F(ProbeTest, ASetAnswerOf420DropsTheCondition) {
  scores(music_, "full", {1000});
  item(music_, "none");
  expect_selects(
      {
          {"GENPL WHERE PM_Score LIKE 'fail:908901a4'", {}},
          {"GENPL WHERE PM_Score == 'fail:908901a4'", {}},
          {"GENPL WHERE PM_Score != 'fail:908901a4'", {{"music", "full", 0}, {"music", "none", 0}}},
          {"GENPL ORDER PM_Score == 'fail:908901a4'", {{"music", "full", 0}, {"music", "none", 0}}},
      },
      music_);
}

TEST_F(ProbeTest, ASeedOperandIsSetFromTheSeed) {
  scores(music_, "full", {1000});
  pmlib_mdo_handle_t seed = probe_seed();
  g_probe_seed_answer = 0x90890003u;
  Playlist failed = generate("GENPL WHERE PM_Score == SEED", music_, seed);
  EXPECT_EQ(failed.code, 0x90890003u);
  // The seed has no text of its own.
  EXPECT_EQ(failed.message, "unknown value '(null)' for attribute 'PM_Score'");
  g_probe_seed_answer = 0;
  EXPECT_EQ(generate("GENPL WHERE PM_Score == SEED", music_, seed).rows,
            (Rows{{"music", "full", 1000}}));
}

// Every allocation of an evaluation may fail: it then answers "memory ran out", and after the
// model and the result set are destroyed no block is left. With enough memory the playlist is the
// one a run without limits gives.
TEST_F(ProbeTest, RunningOutOfMemoryLeavesNothingBehind) {
  c::Collection* other = create_probed("other");
  join(music_, other);
  for (int i = 0; i < 12; ++i) {
    const std::string ident = "t" + std::to_string(i);
    c::Collection* target = i % 3 == 0 ? other : music_;
    song(target, ident.c_str(), i % 2 == 0 ? "A" : "B", 100 * i - 300);
  }
  pmlib_mdo_handle_t seed = probe_seed();
  const char* statement =
      "GENPL WHERE (PM_Score LIKE SEED > 0 OR PM_Score != 'x') AND PM_ArtistName != 'C' "
      "ORDER PM_Score LIKE SEED + RAND(10, 5) LIMIT 2 PER PM_ArtistName, 3 RESULTS";
  const Playlist expected = generate(statement, music_, seed);
  ASSERT_EQ(expected.code, 0u) << expected.message;
  for (int64_t budget = 0;; ++budget) {
    SCOPED_TRACE(budget);
    const int64_t before = memory().live();
    memory().fail_after(budget);
    Playlist playlist = generate(statement, music_, seed);
    memory().fail_after(-1);
    EXPECT_EQ(memory().live(), before);
    if (playlist.code == 0) {
      EXPECT_EQ(playlist.sorted(), expected.sorted());
      break;
    }
    EXPECT_EQ(playlist.code & 0xffffu, 2u) << std::hex << playlist.code;
    ASSERT_LT(budget, 5000);
  }
}

}  // namespace
}  // namespace pdltest
