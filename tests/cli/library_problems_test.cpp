// Library files the tool must not half-read: a CSV quote never closed swallows the rest of the
// file, so nothing of it is stored or used; and a flood of alike problems is summarised.
#include <fstream>
#include <sstream>
#include <string>

#include "tool_fixture.h"

namespace {

using pmcli_test::ToolRun;
using pmcli_test::ToolTest;

size_t lines_of(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

TEST_F(ToolTest, UnclosedQuoteStoresAndUsesNothing) {
  // A header and 98 tracks; the second track (line 3) opens a quote it never closes.
  const std::string library = (root_ / "unclosed.csv").string();
  {
    std::ofstream out(library);
    out << "ident,title,artist,year\n";
    for (int i = 1; i <= 98; ++i) {
      out << "t" << i << "," << (i == 2 ? "\"Open Quote" : "Song " + std::to_string(i))
          << ",Artist,1990\n";
    }
  }
  ASSERT_EQ(run({"--store", "@store", "import", "@fixtures/library.jsonl", "--collection", "mine"})
                .status,
            0);

  const std::string why =
      "unclosed.csv:3: the quote opened on line 3 is never closed: it swallows the 96 lines after "
      "it, to the end of the file; ";
  ToolRun imported = run({"--store", "@store", "import", library, "--collection", "mine"});
  EXPECT_EQ(imported.status, 1);
  EXPECT_NE(imported.err.find(why + "nothing stored"), std::string::npos) << imported.err;
  EXPECT_EQ(imported.out, "");
  // The collection stored before is as it was.
  EXPECT_EQ(run({"--store", "@store", "collections", "list"}).out,
            "Collection  Tracks\nmine             3\n");

  ToolRun generated = run({"generate", "--library", library, "GENPL"});
  EXPECT_EQ(generated.status, 1);
  EXPECT_NE(generated.err.find(why + "the library is not used"), std::string::npos)
      << generated.err;
  EXPECT_EQ(generated.out, "");
}

TEST_F(ToolTest, RepeatedProblemsAreSummarised) {
  // 100,000 columns the tool does not know, and a handful of tracks with a bad year each.
  const std::string library = (root_ / "wide.csv").string();
  {
    std::ofstream out(library);
    out << "ident,title,year";
    for (int i = 0; i < 100000; ++i) out << ",x" << i;
    out << "\n";
    for (int i = 1; i <= 7; ++i) out << "t" << i << ",Song,year" << i << "\n";
    out << "t8,Song,1990\n";
  }
  ToolRun imported = run({"--store", "@store", "import", library, "--collection", "wide"});
  EXPECT_EQ(imported.status, 0) << imported.err.substr(0, 2000);
  // Five of each kind, then one line for the rest of it.
  EXPECT_EQ(lines_of(imported.err), 12u) << imported.err.substr(0, 2000);
  EXPECT_NE(imported.err.find("wide.csv:1: unknown field 'x4' ignored\n"), std::string::npos);
  EXPECT_EQ(imported.err.find("'x5'"), std::string::npos);
  EXPECT_NE(imported.err.find("wide.csv: 99995 more like \"unknown field 'x0' ignored\" not shown"),
            std::string::npos)
      << imported.err.substr(0, 2000);
  EXPECT_NE(imported.err.find("wide.csv:6: bad field 'year': 'year5' is no year\n"),
            std::string::npos);
  EXPECT_NE(imported.err.find("wide.csv: 2 more like \"bad field 'year': 'year1' is no year\""),
            std::string::npos)
      << imported.err.substr(0, 2000);
  EXPECT_NE(imported.out.find("imported 8 tracks"), std::string::npos);
}

}  // namespace
