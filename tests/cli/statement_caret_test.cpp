// Locating the place a statement message names, against the module's own messages: the rest of
// the statement quoted, one word that stands in several places, an attribute with an operator.
#include "statement_caret.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine.h"

namespace pmcli {
namespace {

class StatementCaret : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<Engine>(EngineOptions{});
    ASSERT_EQ(pmlib_playlist_collection_create("caret", collection_.out()), 0u);
  }
  void TearDown() override {
    collection_.reset();
    engine_.reset();
  }

  std::optional<std::string> message_of(const std::string& statement) const {
    pmlib_bool_t needs_seed = 0;
    if (pmlib_playlist_statement_validate(statement.c_str(), collection_.get(), &needs_seed) == 0) {
      return std::nullopt;
    }
    const pmlib_error_info_t* info = pmlib_manager_error_info();
    return std::string(info->error_description != nullptr ? info->error_description : "");
  }

  std::unique_ptr<Engine> engine_;
  CollectionRef collection_;
};

TEST_F(StatementCaret, PointsAtTheOffendingToken) {
  struct Case {
    std::string statement;
    std::string marked;  // the statement from the expected place on; empty: the end
  };
  const Case cases[] = {
      {"GENERATE", ""},
      {"GENERATE PLAYLIST LIMIT 10", ""},
      {"GENERATE PLAYLIST LIMIT ten RESULTS", "ten RESULTS"},
      {"GENERATE PLAYLIST LIMIT 10 RESULTS ORDER RAND(5)", "ORDER RAND(5)"},
      {"GENPL ORDER RAND()", ")"},
      {"GENERATE PLAYLIST WHERE PM_Genre == Rock", "Rock"},
      // The word stands twice; the parser stops at the first.
      {"GENERATE LIST LIST", "LIST LIST"},
      // The word stands twice; the parser stops at the second.
      {"GENPL WHERE PM_Genre == 'x' PM_Genre", "PM_Genre"},
      {"GENPL WHERE PM_Genre == 'Rock", "'Rock"},
      // An operator an attribute does not take, after a condition that uses the same attribute.
      {"GENPL WHERE PM_Genre == 'Rock' AND PM_Genre < 'Rock'", "PM_Genre < 'Rock'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    std::optional<std::string> message = message_of(c.statement);
    ASSERT_TRUE(message.has_value());
    std::optional<size_t> at = locate_statement_error(
        c.statement, *message, [this](const std::string& text) { return message_of(text); });
    ASSERT_TRUE(at.has_value()) << *message;
    EXPECT_EQ(c.statement.substr(*at), c.marked) << *message;
  }
}

TEST(CaretLines, CountsCharactersAndFlattensLineBreaks) {
  EXPECT_EQ(caret_lines("GENPL WHERE x", 6), "  GENPL WHERE x\n        ^\n");
  // "é" is two bytes and one column.
  EXPECT_EQ(caret_lines("'é' x", 5), "  'é' x\n      ^\n");
  EXPECT_EQ(caret_lines("GENPL\nWHERE", 6), "  GENPL WHERE\n        ^\n");
  EXPECT_EQ(caret_lines("ab", 9), "  ab\n    ^\n");
}

}  // namespace
}  // namespace pmcli
