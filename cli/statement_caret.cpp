// Locating the offending place of a statement from the module's message about it.
#include "statement_caret.h"

#include <cctype>

#include "text_util.h"

namespace pmcli {
namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Where the statement ends for the parser: at its first ";" (no string can hold one) or at the
// end of the text.
size_t statement_end(const std::string& statement) {
  size_t end = statement.find(';');
  return end == std::string::npos ? statement.size() : end;
}

// The text between the first quote of the message and its last one.
std::optional<std::string> quoted_part(const std::string& message) {
  const size_t open = message.find('\'');
  const size_t close = message.rfind('\'');
  if (open == std::string::npos || close == open) return std::nullopt;
  return message.substr(open + 1, close - open - 1);
}

// "attribute 'X' does not support operator 'OP'": the attribute as written, followed by blanks
// and the operator; the last such place, as the checks run from the last clause to the first.
std::optional<size_t> locate_operator(const std::string& statement, const std::string& message) {
  const std::string marker = "' does not support operator '";
  const size_t split = message.find(marker);
  if (!starts_with(message, "attribute '") || split == std::string::npos) return std::nullopt;
  const std::string name = message.substr(11, split - 11);
  const size_t op_start = split + marker.size();
  if (message.size() < op_start + 1 || message.back() != '\'') return std::nullopt;
  const std::string op = lower_ascii(message.substr(op_start, message.size() - op_start - 1));
  if (name.empty() || op.empty()) return std::nullopt;

  std::optional<size_t> found;
  for (size_t at = statement.find(name); at != std::string::npos;
       at = statement.find(name, at + 1)) {
    size_t next = at + name.size();
    while (next < statement.size() && std::isspace(static_cast<unsigned char>(statement[next]))) {
      ++next;
    }
    if (lower_ascii(statement.substr(next, op.size())) == op) found = at;
  }
  return found;
}

}  // namespace

std::optional<size_t> locate_statement_error(const std::string& statement,
                                             const std::string& message,
                                             const StatementCheck& check) {
  if (message == "unexpected end of statement") return statement_end(statement);
  if (auto at = locate_operator(statement, message)) return at;

  std::optional<std::string> quoted = quoted_part(message);
  if (!quoted) return std::nullopt;
  const std::string& word = *quoted;
  if (word.empty()) return statement_end(statement);

  // A quoted rest of the statement: only one place ends the statement with it.
  const bool quotes_rest =
      message.find(" at '") != std::string::npos || starts_with(message, "unbalanced right parens");
  const bool has_blank = word.find_first_of(" \t\r\n") != std::string::npos;
  if (ends_with(statement, word) && (quotes_rest || has_blank)) {
    return statement.size() - word.size();
  }

  // One word that may stand in several places. Parsing the statement cut just before a place
  // gives the same message only when the offending token lies before the cut; the offending
  // place is therefore the last one whose cut gives another message.
  std::optional<size_t> located;
  for (size_t at = statement.find(word); at != std::string::npos;
       at = statement.find(word, at + 1)) {
    std::optional<std::string> cut_message = check(statement.substr(0, at));
    if (!cut_message || *cut_message != message) located = at;
  }
  return located;
}

std::string caret_lines(const std::string& statement, size_t offset) {
  std::string shown = statement;
  for (char& c : shown) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (offset > shown.size()) offset = shown.size();
  const size_t column = utf8_width(std::string_view(shown).substr(0, offset));
  return "  " + shown + "\n  " + std::string(column, ' ') + "^\n";
}

}  // namespace pmcli
