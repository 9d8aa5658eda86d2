// The statement parser over a collection with the registered attributes: the clause trees it
// builds (grouping, score comparisons, RAND, LIMIT terms, texts kept), whether a statement needs a
// seed, every grammar and operator message with the token it points at, and that a failed parse
// leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdl/playlist_pdl_model.h"
#include "pdl_fixture.h"

namespace pdltest {
namespace {

// A tree as text: leaves by their text ('...' for strings), SEED, RESULTS and "_" for an empty
// node; inner nodes as (label left right), the label being the operator as written or the kind.
std::string dump(const p::Node* node) {
  if (node == nullptr) return "null";
  switch (node->kind) {
    case p::kKindInvalid:
      return "_";
    case p::kKindIdentifier:
    case p::kKindNumber:
      return node->text;
    case p::kKindString:
      return std::string("'") + node->text + "'";
    case p::kKindSeed:
      return "SEED";
    case p::kKindResults:
      return "RESULTS";
    default:
      break;
  }
  std::string label;
  switch (node->kind) {
    case p::kKindNoWhere:
      label = "ALL";
      break;
    case p::kKindWhere:
      label = "WHERE";
      break;
    case p::kKindAnd:
      label = "AND";
      break;
    case p::kKindOr:
      label = "OR";
      break;
    case p::kKindOrder:
      label = "ORDER";
      break;
    case p::kKindMultiply:
      label = "*";
      break;
    case p::kKindDivide:
      label = "/";
      break;
    case p::kKindPlus:
      label = "+";
      break;
    case p::kKindMinus:
      label = "-";
      break;
    case p::kKindRand:
      label = "RAND";
      break;
    case p::kKindLimit:
      label = "LIMIT";
      break;
    default:
      label = node->text != nullptr ? node->text : "kind" + std::to_string(node->kind);
      break;
  }
  return "(" + label + " " + dump(node->left) + " " + dump(node->right) + ")";
}

std::vector<std::string> trees(const Parse& parse) {
  std::vector<std::string> out;
  for (const p::Node* clause : parse.clauses()) out.push_back(dump(clause));
  return out;
}

using Trees = std::vector<std::string>;

class ParserTest : public PdlTest {
 protected:
  void SetUp() override {
    PdlTest::SetUp();
    collection_ = create("music");
  }
  c::Collection* collection_ = nullptr;
};

TEST_F(ParserTest, ClauseTrees) {
  struct Case {
    const char* statement;
    Trees expected;
  };
  const Case cases[] = {
      {"GENPL", {"(ALL _ _)"}},
      {"generate playlist", {"(ALL _ _)"}},
      {"GENPL; anything at all (", {"(ALL _ _)"}},
      {"GENERATE PLAYLIST WHERE PM_Genre == 'Rock'", {"(WHERE _ (== PM_Genre 'Rock'))"}},
      {"GENPL WHERE 'Rock' = pm_genre", {"(WHERE _ (= 'Rock' pm_genre))"}},
      // AND and OR share one precedence and group to the right.
      {"GENERATE PLAYLIST WHERE PM_Tempo > 120 AND PM_Era == '1990s' OR PM_Genre == 'Jazz'",
       {"(WHERE _ (AND (> PM_Tempo 120) (OR (== PM_Era '1990s') (== PM_Genre 'Jazz'))))"}},
      {"GENPL WHERE (PM_Tempo > 120 AND PM_Era == '1990s') OR PM_Genre == 'Jazz'",
       {"(WHERE _ (OR (AND (> PM_Tempo 120) (== PM_Era '1990s')) (== PM_Genre 'Jazz')))"}},
      {"GENPL WHERE ((PM_Genre == 'Jazz'))", {"(WHERE _ (== PM_Genre 'Jazz'))"}},
      // Score comparisons: a number, or a whole condition that goes on with AND/OR.
      {"GENPL WHERE PM_Mood LIKE SEED > 700", {"(WHERE _ (> (LIKE PM_Mood SEED) 700))"}},
      {"GENPL WHERE PM_Mood LIKE SEED > 700 AND PM_Genre == 'Jazz'",
       {"(WHERE _ (AND (> (LIKE PM_Mood SEED) 700) (== PM_Genre 'Jazz')))"}},
      {"GENPL WHERE PM_Mood LIKE SEED >= PM_Genre LIKE SEED OR PM_Era == '1990s'",
       {"(WHERE _ (>= (LIKE PM_Mood SEED) (OR (LIKE PM_Genre SEED) (== PM_Era '1990s'))))"}},
      // Arithmetic groups to the right as well; only parentheses change that.
      {"GENPL ORDER 10 - 2 - 3", {"(ALL _ _)", "(ORDER _ (- 10 (- 2 3)))"}},
      {"GENPL ORDER 2 * 3 + 4", {"(ALL _ _)", "(ORDER _ (* 2 (+ 3 4)))"}},
      {"GENPL ORDER (2 * 3) + 4", {"(ALL _ _)", "(ORDER _ (+ (* 2 3) 4))"}},
      {"GENPL ORDER 1000 / PM_Tempo LIKE SEED",
       {"(ALL _ _)", "(ORDER _ (/ 1000 (LIKE PM_Tempo SEED)))"}},
      {"GENPL ORDER RAND(100, 7)", {"(ALL _ _)", "(ORDER _ (RAND 100 7))"}},
      {"GENPL ORDER RAND(5)", {"(ALL _ _)", "(ORDER _ (RAND 5 _))"}},
      {"GENPL ORDER -3", {"(ALL _ _)", "(ORDER _ -3)"}},
      {"GENPL LIMIT 2 PER PM_ArtistName, 25 RESULTS",
       {"(ALL _ _)", "(LIMIT 2 PM_ArtistName)", "(LIMIT 25 RESULTS)"}},
      {"GENERATE PLAYLIST WHERE PM_Genre LIKE SEED ORDER PM_Tempo LIKE SEED LIMIT 20 RESULTS",
       {"(WHERE _ (LIKE PM_Genre SEED))", "(ORDER _ (LIKE PM_Tempo SEED))", "(LIMIT 20 RESULTS)"}},
      // Abbreviated keywords; operators keep the text they were written with.
      {"g w PM_Genre lik 'Rock' ord PM_Tempo l S lim 5 re, 1 pe PM_AlbumName",
       {"(WHERE _ (lik PM_Genre 'Rock'))", "(ORDER _ (l PM_Tempo SEED))", "(LIMIT 5 RESULTS)",
        "(LIMIT 1 PM_AlbumName)"}},
      {"GENPL WHERE PM_Era != \"1990s\"", {"(WHERE _ (!= PM_Era '1990s'))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Parse parse(c.statement, collection_);
    ASSERT_EQ(parse.code, 0u) << parse.message;
    EXPECT_FALSE(parse.has_message);
    EXPECT_EQ(trees(parse), c.expected);
  }
}

TEST_F(ParserTest, ReportsWhetherTheStatementUsesSeed) {
  struct Case {
    const char* statement;
    uint8_t needs_seed;
  };
  const Case cases[] = {
      {"GENPL", 0},
      {"GENERATE PLAYLIST WHERE PM_Genre == 'Rock'", 0},
      {"GENERATE PLAYLIST WHERE PM_Genre LIKE SEED", 1},
      {"GENPL WHERE SEED == PM_Genre", 1},
      {"GENPL WHERE PM_Era == '1990s' OR PM_Genre LIKE seed", 1},
      {"GENPL ORDER PM_Tempo LIKE SEED", 1},
      {"GENPL ORDER RAND(3) + PM_Tempo > 'x'", 0},
      {"GENPL LIMIT 2 PER SEED", 1},
      {"GENPL WHERE PM_Genre == 'SEED'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Parse parse(c.statement, collection_);
    ASSERT_EQ(parse.code, 0u) << parse.message;
    EXPECT_EQ(parse.needs_seed, c.needs_seed);
  }
}

TEST_F(ParserTest, MessagesOfStatementsThatDoNotParse) {
  struct Case {
    const char* statement;
    const char* message;
  };
  const Case cases[] = {
      {"GENERATE LIST", "unexpected symbol 'LIST'"},
      {"GENERATE", "unexpected end of statement"},
      {"   ", "unexpected end of statement"},
      {"LIMIT 5 RESULTS", "unexpected symbol 'LIMIT'"},
      {"GENPL )", "unbalanced right parens ')'"},
      {"GENPL WHERE PM_Genre == 'Rock') LIMIT 1 RESULTS",
       "unbalanced right parens ') LIMIT 1 RESULTS'"},
      {"GENPL WHERE (PM_Genre == 'Rock'", "unexpected end of statement"},
      {"GENPL ORDER RAND()", "unbalanced right parens ')'"},
      {"GENPL ORDER RAND(", "unexpected end of statement"},
      {"GENPL ORDER RAND(1,)", "unbalanced right parens ')'"},
      {"GENPL ORDER RAND 5", "unexpected symbol '5'"},
      {"GENPL ORDER RAND(x)", "unexpected symbol 'x)'"},
      // Clauses only come in their order.
      {"GENERATE PLAYLIST LIMIT 10 RESULTS ORDER RAND(5)", "unexpected symbol 'ORDER'"},
      {"GENPL ORDER RAND(5) WHERE PM_Genre == 'Rock'", "unexpected symbol 'WHERE'"},
      // An unquoted word is always an attribute name.
      {"GENERATE PLAYLIST WHERE PM_Genre == Rock", "attribute 'Rock' not supported by collection"},
      {"GENPL WHERE PM_Colour == 'red'", "attribute 'PM_Colour' not supported by collection"},
      {"GENPL LIMIT 2 PER PM_Label", "attribute 'PM_Label' not supported by collection"},
      {"GENPL WHERE == 'x'", "expected ident|number at '== 'x''"},
      {"GENPL WHERE PM_Genre == 'Rock' AND", "expected ident|number at ''"},
      {"GENPL WHERE PM_Genre is 'Rock'", "bad operator 'is'"},
      {"GENPL WHERE PM_Genre", "bad operator ''"},
      // ORDER comparisons name only the word found; conditions its whole token.
      {"GENPL ORDER PM_Tempo with SEED", "bad operator 'with'"},
      {"GENPL ORDER 5 == PM_Tempo", "unexpected symbol '=='"},
      {"GENERATE PLAYLIST LIMIT 10", "expected RESULTS|PER at ''"},
      {"GENPL LIMIT 10 TRACKS", "expected RESULTS|PER at 'TRACKS'"},
      {"GENERATE PLAYLIST LIMIT ten RESULTS", "expected number at 'ten RESULTS'"},
      {"GENPL LIMIT 5 RESULTS,", "expected number at ''"},
      // A number running into a word is shown by the token before it.
      {"GENPL LIMIT 80s RESULTS", "expected number at 'LIMIT 80s RESULTS'"},
      {"GENPL WHERE PM_Era == 80s", "expected ident|number at '== 80s'"},
      // An unterminated string is reported at its quote.
      {"GENPL WHERE PM_Genre == 'Rock", "unexpected symbol ''Rock'"},
      {"GENPL WHERE PM_Genre == \"Ro;ck\"", "unexpected symbol '\"Ro;ck\"'"},
      {"GENPL WHERE PM_Genre == 'Rock' !", "unexpected symbol '!'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Parse parse(c.statement, collection_);
    EXPECT_EQ(parse.code, p::kErrStatement);
    EXPECT_EQ(parse.message, c.message);
    EXPECT_EQ(parse.statement, nullptr);
    EXPECT_EQ(parse.needs_seed, 0xff) << "written on failure";
  }
}

// Genre lists =, != and LIKE only; era also the orderings. The attribute-on-the-right reading
// turns "<" into greater.
TEST_F(ParserTest, OperatorsAreCheckedAgainstTheAttribute) {
  struct Case {
    const char* statement;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"GENPL WHERE PM_Genre < 'Rock'", "attribute 'PM_Genre' does not support operator '<'"},
      {"GENPL WHERE 'Rock' >= pm_genre", "attribute 'pm_genre' does not support operator '>='"},
      {"GENPL WHERE PM_Mood LIKE SEED AND PM_Origin <= 'x'",
       "attribute 'PM_Origin' does not support operator '<='"},
      {"GENPL ORDER PM_ArtistType > SEED",
       "attribute 'PM_ArtistType' does not support operator '>'"},
      {"GENPL WHERE PM_Era < '1990s'", nullptr},
      {"GENPL WHERE 1995 >= PM_Era", nullptr},
      {"GENPL WHERE PM_Tempo >= 100 AND PM_Tempo <= 140", nullptr},
      {"GENPL WHERE PM_AlbumName LIKE 'Blue' OR PM_ArtistName != 'x'", nullptr},
      // The ORDER clause is resolved before the WHERE clause, so its failure is the one reported.
      {"GENPL WHERE PM_Genre < 'x' ORDER PM_Mood > SEED",
       "attribute 'PM_Mood' does not support operator '>'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Parse parse(c.statement, collection_);
    if (c.message == nullptr) {
      EXPECT_EQ(parse.code, 0u) << parse.message;
      EXPECT_NE(parse.statement, nullptr);
    } else {
      EXPECT_EQ(parse.code, p::kErrStatement);
      EXPECT_EQ(parse.message, c.message);
      EXPECT_EQ(parse.statement, nullptr);
    }
  }
}

TEST_F(ParserTest, ResolutionAttachesOperationsAndImplementations) {
  Parse parse("GENPL WHERE PM_Genre == 'Rock' AND pm_mood LIKE SEED > 500", collection_);
  ASSERT_EQ(parse.code, 0u) << parse.message;
  const p::Node* where = parse.clauses()[0];
  const p::Node* both = where->right;
  ASSERT_EQ(both->kind, p::kKindAnd);
  EXPECT_NE(where->run, nullptr);
  EXPECT_NE(both->prepare, nullptr);
  const p::Node* genre = both->left->left;
  const p::Node* mood = both->right->left->left;
  const a::AttributeImpl* expected = nullptr;
  ASSERT_EQ(a::registry_find("PM_Genre", &expected), 0u);
  EXPECT_EQ(genre->implementation, expected);
  ASSERT_EQ(a::registry_find("PM_Mood", &expected), 0u);
  EXPECT_EQ(mood->implementation, expected);
  // Leaves do no work of their own; the score comparison and the comparisons under it do.
  EXPECT_EQ(genre->run, nullptr);
  EXPECT_NE(both->right->run, nullptr);
  EXPECT_NE(both->right->run, both->left->run);
  EXPECT_EQ(both->right->right->run, nullptr);
}

// Kept texts are cut to whole characters within 299 bytes; otherwise they are the exact bytes.
TEST_F(ParserTest, KeptTextsAreTheTokensBytesWithinTheirBuffer) {
  struct Case {
    std::string value;
    std::string kept;
  };
  const std::string e_acute = "\xc3\xa9";
  const Case cases[] = {
      {"Caf" + e_acute + " \xe2\x82\xac 5", "Caf" + e_acute + " \xe2\x82\xac 5"},
      {std::string(299, 'a'), std::string(299, 'a')},
      {std::string(400, 'a'), std::string(299, 'a')},
      {std::string(298, 'a') + e_acute, std::string(298, 'a')},
      {std::string(297, 'a') + e_acute + "b", std::string(297, 'a') + e_acute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.size());
    const std::string statement = "GENPL WHERE PM_AlbumName == '" + c.value + "'";
    Parse parse(statement.c_str(), collection_);
    ASSERT_EQ(parse.code, 0u) << parse.message;
    EXPECT_EQ(std::string(parse.clauses()[0]->right->right->text), c.kept);
  }
}

TEST_F(ParserTest, TheMessageIsFreedWhenNotAskedFor) {
  p::Statement* statement = nullptr;
  const int64_t before = memory().live();
  EXPECT_EQ(p::pdl_parse("GENERATE LIST", collection_, nullptr, &statement, nullptr),
            p::kErrStatement);
  EXPECT_EQ(statement, nullptr);
  EXPECT_EQ(memory().live(), before);
}

// Every allocation of a parse may fail: the parse then answers "memory ran out" and leaves no
// block behind, until the budget suffices.
TEST_F(ParserTest, RunningOutOfMemoryLeavesNothingBehind) {
  const char* statement =
      "GENPL WHERE PM_Genre == 'Rock' OR PM_Mood LIKE SEED > 700 ORDER RAND(10, 3) + 2 "
      "LIMIT 2 PER PM_ArtistName, 5 RESULTS";
  for (int64_t budget = 0;; ++budget) {
    SCOPED_TRACE(budget);
    const int64_t before = memory().live();
    memory().fail_after(budget);
    p::Statement* model = nullptr;
    char* message = nullptr;
    const pmlib_error_t code = p::pdl_parse(statement, collection_, nullptr, &model, &message);
    memory().fail_after(-1);
    p::statement_destroy(model);
    pmcore::mem_free(message);
    EXPECT_EQ(memory().live(), before);
    if (code == 0) break;
    EXPECT_EQ(code & 0xffffu, 2u) << std::hex << code;
    EXPECT_EQ(model, nullptr);
    ASSERT_LT(budget, 1000);
  }
}

}  // namespace
}  // namespace pdltest
