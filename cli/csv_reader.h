// Reading CSV text record by record: fields separated by commas, optionally enclosed in double
// quotes, where a quoted field may hold commas, line breaks and doubled quotes ("").
#ifndef PMLIB_CLI_CSV_READER_H_
#define PMLIB_CLI_CSV_READER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pmcli {

struct CsvRecord {
  // Line of the text (from 1) where the record starts; a quoted line break makes a record span
  // several lines.
  size_t line = 0;
  std::vector<std::string> fields;
};

// Walks a CSV text. Line ends may be "\n" or "\r\n". Lines holding nothing are skipped. A field
// that opens a quote must close it and may only be followed by a comma or the end of the line;
// anything else makes the record malformed, and reading goes on at the next line. A quote never
// closed takes the rest of the text into its field: that record is malformed and the text ends
// there; when that swallows lines after the quote's, the record's line is the quote's and
// swallowing_quote_line() tells it.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);

  // Reads the next record; false at the end of the text. On a malformed record the answer is
  // true, `error` says what is wrong and `record.line` where; the record's fields are not usable.
  bool next(CsvRecord* record, std::string* error);

  // The line of a quote that was never closed and swallowed the lines after it, once next() met
  // it; 0 until then.
  size_t swallowing_quote_line() const { return swallowing_quote_line_; }

 private:
  void skip_to_next_line();

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t swallowing_quote_line_ = 0;
};

}  // namespace pmcli

#endif  // PMLIB_CLI_CSV_READER_H_
