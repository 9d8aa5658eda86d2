// Collection names: every name the tool stores works in every command that takes one, and a
// name it could not give back whole is refused before anything is stored.
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using pmcli_test::ToolRun;
using pmcli_test::ToolTest;

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Names around and far beyond the 1,024 bytes a fixed buffer once held, of one-, two- and
// three-byte characters, and with the characters a shell or a format treats specially.
TEST_F(ToolTest, EveryCommandHandlesEveryNameImportTakes) {
  const std::vector<std::string> names = {
      repeated("a", 1023),
      repeated("b", 1024),
      repeated("c", 1500),
      repeated("\xC3\xA9", 700),      // "é" x 700: 1,400 bytes
      repeated("\xE2\x82\xAC", 342),  // "€" x 342: 1,026 bytes, a cut inside a character
      "x" + repeated("\xE2\x82\xAC", 341),
      "50% \"quoted\" 'and' %s \\ *",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 12) + "... (" + std::to_string(name.size()) + " bytes)");
    ToolRun imported =
        run({"--store", "@store", "import", "@fixtures/library.jsonl", "--collection", name});
    ASSERT_EQ(imported.status, 0) << imported.err;

    ToolRun listed = run({"--store", "@store", "collections", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\n" + name + "  "), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("unreadable"), std::string::npos) << listed.out;

    ToolRun generated = run({"--store", "@store", "generate", "--collection", name, "--format",
                             "json", "GENPL ORDER PM_Tempo LIKE 120"});
    EXPECT_EQ(generated.status, 0) << generated.err;
    EXPECT_NE(generated.out.find("\"title\": \"Losing My Religion\""), std::string::npos);

    // A part of a stored name is no stored name.
    const std::string part = name.substr(0, name.size() - 1);
    ToolRun partial = run({"--store", "@store", "collections", "remove", part});
    EXPECT_EQ(partial.status, 1) << partial.out;

    ToolRun removed = run({"--store", "@store", "collections", "remove", name});
    EXPECT_EQ(removed.status, 0) << removed.err;
    ToolRun again = run({"--store", "@store", "collections", "remove", name});
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_NE(again.err.find("no collection"), std::string::npos) << again.err;
  }
  EXPECT_EQ(run({"--store", "@store", "collections", "list"}).out,
            "no collections in the store at @store\n");
}

TEST_F(ToolTest, RefusesNamesItCouldNotGiveBack) {
  struct Case {
    std::string name;
    std::string why;
  };
  const Case cases[] = {
      {"ab\xFF"
       "cd",
       "the byte 0xFF at position 3"},
      {"Latin-1 \xE9t\xE9", "the byte 0xE9 at position 9"},
      {"music \xF0\x9F\x8E\xB5", "the byte 0xF0 at position 7"},  // U+1F3B5, four bytes
      {"over\xC1\xA4long", "the byte 0xC1 at position 5"},        // "d" in two bytes
      {"half \xED\xA0\x80", "the byte 0xED at position 6"},       // a surrogate
      {"two\nlines", "the control character 0x0A at position 4"},
      {"", "the collection name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ToolRun refused =
        run({"--store", "@store", "import", "@fixtures/library.jsonl", "--collection", c.name});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(c.why), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(run({"--store", "@store", "collections", "list"}).out,
            "no collections in the store at @store\n");
}

}  // namespace
