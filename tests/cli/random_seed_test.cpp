// Random that is random: the tool seeds the RAND terms of a statement and the start of more like
// this from a fresh seed every run, or from --random-seed to repeat one.
#include "random_seed.h"

#include <gtest/gtest.h>

#include <string>

#include "tool_fixture.h"

namespace {

TEST(SeedStatement, SeedsOnlyTheRandTermsThatNameNoSeed) {
  const std::string seeded = pmcli::seed_statement("GENPL ORDER RAND(100)", 7);
  ASSERT_EQ(seeded.rfind("GENPL ORDER RAND(100, ", 0), 0u) << seeded;
  EXPECT_EQ(seeded.back(), ')');
  EXPECT_NE(seeded, "GENPL ORDER RAND(100, 0)");
  // One seed gives one statement; another seed another one.
  EXPECT_EQ(pmcli::seed_statement("GENPL ORDER RAND(100)", 7), seeded);
  EXPECT_NE(pmcli::seed_statement("GENPL ORDER RAND(100)", 8), seeded);

  const char* unchanged[] = {
      "GENPL ORDER RAND(100, 7)",                            // the author's own seed
      "GENPL WHERE PM_AlbumName = 'RAND(5)'",                // quoted text
      "GENPL WHERE PM_AlbumName = \"ran(5)\" ORDER PM_Era",  // quoted text
      "GENPL ORDER RANDOM(5)",                               // no keyword: an identifier
      "GENPL ORDER RAND()",                                  // left for the module to refuse
      "GENPL ORDER RAND(5x)",
      "GENPL; ORDER RAND(5)",  // after the end of the statement
      "GENPL WHERE PM_ArtistName = 'unclosed RAND(5)",
  };
  for (const char* statement : unchanged) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(pmcli::seed_statement(statement, 7), statement);
  }

  // Every spelling the language reads as RAND, each term with a seed of its own.
  const std::string several = pmcli::seed_statement("GENPL ORDER r(5) + Ran ( -3 ) * rand(9)", 7);
  SCOPED_TRACE(several);
  const size_t first = several.find("r(5, ");
  const size_t second = several.find("Ran ( -3, ");
  const size_t third = several.find("rand(9, ");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  auto seed_at = [&several](size_t at) {
    const size_t comma = several.find(", ", at) + 2;
    return several.substr(comma, several.find(')', comma) - comma);
  };
  EXPECT_NE(seed_at(first), seed_at(second));
  EXPECT_NE(seed_at(second), seed_at(third));
}

using RandomRunTest = pmcli_test::ToolTest;

TEST_F(RandomRunTest, RunsDifferWithoutASeedAndRepeatWithOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::string seed_track = run({"generate", "--format", "ids",
                                      "GENERATE PLAYLIST WHERE PM_Genre = 'Rock' LIMIT 1 "
                                      "RESULTS"})
                                     .out;
  ASSERT_FALSE(seed_track.empty());
  const Case cases[] = {
      {"generate with RAND",
       {"generate", "--format", "ids", "GENERATE PLAYLIST ORDER RAND(1000) LIMIT 20 RESULTS"}},
      {"like with a random weight",
       {"like", "--seed", seed_track.substr(0, seed_track.size() - 1), "--random", "3", "--format",
        "ids"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pmcli_test::ToolRun first = run(c.args);
    pmcli_test::ToolRun second = run(c.args);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(first.out, second.out);

    std::vector<std::string> seeded = {"--random-seed", "1234"};
    seeded.insert(seeded.end(), c.args.begin(), c.args.end());
    pmcli_test::ToolRun again = run(seeded);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(again.out.empty());
    EXPECT_EQ(run(seeded).out, again.out);
    seeded[1] = "1235";
    EXPECT_NE(run(seeded).out, again.out);
  }
}

}  // namespace
