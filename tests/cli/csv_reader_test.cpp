// The CSV reader: quoted fields, doubled quotes, line breaks inside quotes, line ends, and what
// happens after a malformed record.
#include "csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pmcli {
namespace {

// One answer of the reader, copied out because the record and the error are reused for the next
// call.
struct Read {
  size_t line;
  std::vector<std::string> fields;  // empty with an error
  std::string error;                // empty for a good record
};

// Reads until next() answers false. A malformed record also answers true, with the error set, so
// reading goes on after it. Its fields are dropped here, so the cases don't depend on how far the
// reader got.
std::vector<Read> read_all(const std::string& text) {
  CsvReader reader(text);
  CsvRecord record;
  std::string error;
  std::vector<Read> out;
  while (reader.next(&record, &error)) {
    out.push_back({record.line, error.empty() ? record.fields : std::vector<std::string>{}, error});
  }
  return out;
}

TEST(CsvReader, ReadsRecordsFieldByField) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Read> expected;
  };
  const Case cases[] = {
      {"plain fields", "a,b,c\n1,2,3\n", {{1, {"a", "b", "c"}, ""}, {2, {"1", "2", "3"}, ""}}},
      {"empty fields kept", ",x,\n", {{1, {"", "x", ""}, ""}}},
      {"no line break at the end", "a,b", {{1, {"a", "b"}, ""}}},
      {"comma inside quotes",
       "\"Crosby, Stills & Nash\",1969\n",
       {{1, {"Crosby, Stills & Nash", "1969"}, ""}}},
      {"doubled quote", "\"12\"\" single\",x\n", {{1, {"12\" single", "x"}, ""}}},
      {"empty quoted field", "\"\",b\n", {{1, {"", "b"}, ""}}},
      {"line break inside quotes counts lines",
       "\"one\ntwo\",x\nnext,y\n",
       {{1, {"one\ntwo", "x"}, ""}, {3, {"next", "y"}, ""}}},
      {"CRLF line ends", "a,b\r\n\"q\",c\r\n", {{1, {"a", "b"}, ""}, {2, {"q", "c"}, ""}}},
      {"empty lines skipped, numbers kept", "a\n\n\r\nb\n", {{1, {"a"}, ""}, {4, {"b"}, ""}}},
      {"byte order mark dropped", "\xEF\xBB\xBFident,title\n", {{1, {"ident", "title"}, ""}}},
      {"non-ASCII bytes kept", "Motörhead,Vinícius\n", {{1, {"Motörhead", "Vinícius"}, ""}}},
      {"text after a closing quote, then the next line",
       "\"a\"b,c\nok,1\n",
       {{1, {}, "text after the closing quote of a field"}, {2, {"ok", "1"}, ""}}},
      {"quote inside an unquoted field, then the next line",
       "ab\"c,d\nok\n",
       {{1, {}, "a quote inside an unquoted field"}, {2, {"ok"}, ""}}},
      {"unclosed quote on the last line",
       "ok\n\"never closed,x\n",
       {{1, {"ok"}, ""}, {2, {}, "a quoted field is not closed"}}},
      {"unclosed quote ends the text",
       "ok\n\"never closed,x\nmore\n",
       {{1, {"ok"}, ""},
        {2,
         {},
         "the quote opened on line 2 is never closed: it swallows the 1 line after it, to "
         "the end of the file"}}},
      {"unclosed quote in a later field of a record spanning lines",
       "a,\"two\nlines\",\"open\nthree\nfour",
       {{2,
         {},
         "the quote opened on line 2 is never closed: it swallows the 2 lines after it, to "
         "the end of the file"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Read> got = read_all(c.text);
    // This has to stop the test when the counts differ, since the loop below indexes both lists by
    // the size of one.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].line, c.expected[i].line);
      EXPECT_EQ(got[i].error, c.expected[i].error);
      if (c.expected[i].error.empty()) {
        EXPECT_EQ(got[i].fields, c.expected[i].fields);
      }
    }
  }
}

}  // namespace
}  // namespace pmcli
