// The CSV record reader.
#include "csv_reader.h"

#include <string>

namespace pmcli {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  // A byte order mark would otherwise end up in the first column's name.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void CsvReader::skip_to_next_line() {
  while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  if (pos_ < text_.size()) {
    ++pos_;
    ++line_;
  }
}

bool CsvReader::next(CsvRecord* record, std::string* error) {
  error->clear();
  // Skip empty lines (a lone "\r" counts as empty).
  for (;;) {
    if (pos_ >= text_.size()) return false;
    size_t end = pos_;
    while (end < text_.size() && text_[end] == '\r') ++end;
    if (end < text_.size() && text_[end] == '\n') {
      pos_ = end + 1;
      ++line_;
      continue;
    }
    if (end >= text_.size()) return false;
    break;
  }

  record->line = line_;
  record->fields.clear();
  std::string field;
  for (;;) {
    field.clear();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      ++pos_;
      const size_t opened = line_;
      bool closed = false;
      while (pos_ < text_.size()) {
        char c = text_[pos_++];
        if (c == '"') {
          if (pos_ < text_.size() && text_[pos_] == '"') {
            field.push_back('"');
            ++pos_;
            continue;
          }
          closed = true;
          break;
        }
        if (c == '\n') ++line_;
        field.push_back(c);
      }
      if (!closed) {
        // Every line after the quote went into the field; the last line break of the text ends
        // a line rather than starting one. On the last line the quote swallows nothing else and
        // the record is malformed like any other.
        const size_t swallowed = line_ - opened - (text_.back() == '\n' ? 1 : 0);
        pos_ = text_.size();
        if (swallowed == 0) {
          *error = "a quoted field is not closed";
          return true;
        }
        *error = "the quote opened on line " + std::to_string(opened) +
                 " is never closed: it swallows the " + std::to_string(swallowed) +
                 (swallowed == 1 ? " line" : " lines") + " after it, to the end of the file";
        swallowing_quote_line_ = opened;
        record->line = opened;
        return true;
      }
      if (pos_ < text_.size() && text_[pos_] == '\r' && pos_ + 1 < text_.size() &&
          text_[pos_ + 1] == '\n') {
        ++pos_;
      }
      if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n') {
        *error = "text after the closing quote of a field";
        skip_to_next_line();
        return true;
      }
    } else {
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n') {
        field.push_back(text_[pos_++]);
      }
      if (!field.empty() && field.back() == '\r' && (pos_ >= text_.size() || text_[pos_] == '\n')) {
        field.pop_back();
      }
      if (field.find('"') != std::string::npos) {
        *error = "a quote inside an unquoted field";
        skip_to_next_line();
        return true;
      }
    }
    record->fields.push_back(field);
    if (pos_ >= text_.size()) return true;
    if (text_[pos_] == '\n') {
      ++pos_;
      ++line_;
      return true;
    }
    ++pos_;  // the comma
  }
}

}  // namespace pmcli
