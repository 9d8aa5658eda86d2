// Pointing at the place in a statement that the module's message about it names.
#ifndef PMLIB_CLI_STATEMENT_CARET_H_
#define PMLIB_CLI_STATEMENT_CARET_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace pmcli {

// Validates a statement and answers its message, or nothing when it is valid.
using StatementCheck = std::function<std::optional<std::string>(const std::string& statement)>;

// The byte offset in `statement` that `message` (the module's message about the statement)
// names, or nothing when the message names no place. Messages that quote the rest of the
// statement from the offending token on locate it directly; messages that quote one word or
// name are located by validating prefixes of the statement with `check`, because the same word
// may stand in several places.
std::optional<size_t> locate_statement_error(const std::string& statement,
                                             const std::string& message,
                                             const StatementCheck& check);

// The statement on one line and a caret under `offset` on the next (each line indented by two
// spaces), for a terminal. Line breaks and tabs in the statement are shown as spaces so that the
// caret stays in its column; the column counts characters, not bytes.
std::string caret_lines(const std::string& statement, size_t offset);

}  // namespace pmcli

#endif  // PMLIB_CLI_STATEMENT_CARET_H_
