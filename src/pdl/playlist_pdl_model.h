// The statement model of the playlist definition language: the token and node kinds, the statement
// node, the parsed statement, and the three steps a generation takes with it: parse a statement
// against a collection, prepare its criteria (optionally from a seed), run it into a result set.
#ifndef PMLIB_PDL_PLAYLIST_PDL_MODEL_H_
#define PMLIB_PDL_PLAYLIST_PDL_MODEL_H_

#include <cstdint>

#include "attributes/playlist_impl_attributes.h"
#include "core/pmcore_vector.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"

namespace pmlib::collections {
struct Collection;
}
namespace pmlib::pdl {

struct ResultSet;

// Token kinds of the lexer, also the kinds of statement nodes. The numbers are part of the model:
// nodes store them and the run orders clauses by comparing them.
inline constexpr uint32_t kKindInvalid = 0;  // also the kind of an empty node
inline constexpr uint32_t kKindGenerate = 1;
inline constexpr uint32_t kKindPlaylist = 2;
inline constexpr uint32_t kKindGenpl = 3;
inline constexpr uint32_t kKindNoWhere = 4;  // no token: the clause of a statement without WHERE
inline constexpr uint32_t kKindWhere = 5;
inline constexpr uint32_t kKindAnd = 6;
inline constexpr uint32_t kKindOr = 7;
inline constexpr uint32_t kKindOrder = 8;
inline constexpr uint32_t kKindMultiply = 9;
inline constexpr uint32_t kKindDivide = 10;
inline constexpr uint32_t kKindPlus = 11;
inline constexpr uint32_t kKindMinus = 12;
inline constexpr uint32_t kKindIdentifier = 13;
inline constexpr uint32_t kKindString = 14;
inline constexpr uint32_t kKindNumber = 15;
inline constexpr uint32_t kKindRand = 16;
inline constexpr uint32_t kKindSeed = 17;
inline constexpr uint32_t kKindDoubleQuote = 18;
inline constexpr uint32_t kKindSingleQuote = 19;
inline constexpr uint32_t kKindComma = 20;
inline constexpr uint32_t kKindLeftParen = 21;
inline constexpr uint32_t kKindRightParen = 22;
inline constexpr uint32_t kKindEqual = 23;
inline constexpr uint32_t kKindNotEqual = 24;
inline constexpr uint32_t kKindLess = 25;
inline constexpr uint32_t kKindLessEqual = 26;
inline constexpr uint32_t kKindGreater = 27;
inline constexpr uint32_t kKindGreaterEqual = 28;
inline constexpr uint32_t kKindLike = 29;
inline constexpr uint32_t kKindLimit = 30;
inline constexpr uint32_t kKindPer = 31;
inline constexpr uint32_t kKindResults = 32;
inline constexpr uint32_t kKindEnd = 33;

// Codes of the statement language.
// Not valid for the collection.
inline constexpr pmlib_error_t kErrStatement = PMLIB_PLAYLIST_E_STATEMENT;
// A node that cannot be prepared or run.
inline constexpr pmlib_error_t kErrNode = PMLIB_PLAYLIST_E_INVALID_STATE;
inline constexpr pmlib_error_t kErrMemory = PMLIB_PLAYLIST_E_MEMORY;
// A missing argument.
inline constexpr pmlib_error_t kErrArgument = PMLIB_PLAYLIST_E_ARGUMENT;

// Kept token texts are cut to fit this buffer (whole UTF-8 characters, NUL included).
inline constexpr uint32_t kTokenTextSize = 300;

// The most parentheses a statement may nest; one more is refused with kErrStatement ("statement
// nested too deeply at ..."). Chains (x AND y AND ..., x + y + ...) may be of any length: every
// stage walks them in loops, and only groups take the call stack one level deeper, so a
// statement at the bound runs on a thread stack of 256 KiB.
inline constexpr uint32_t kMaxNesting = 100;

struct Node;

// Prepares a node before the run (builds criteria, sets thresholds). seed may be 0.
using PrepareFn = pmlib_error_t (*)(Node* node, pmlib_mdo_handle_t seed);
// Does the node's work on the result set: with filter clear it adds the items that satisfy the
// node (fill), with filter set it keeps only the entries that satisfy it.
using RunFn = pmlib_error_t (*)(Node* node, pdl::ResultSet* results, bool filter);

// One node of a clause tree. Made zeroed; owns its text, message, criterion and children.
struct Node {
  uint32_t kind;  // a kind above
  // Identifiers, strings (without quotes), numbers (with their "-") and comparison operators as
  // written; nullptr for every other node. Manager memory.
  char* text;
  char* message;      // raised while the node was prepared, or nullptr. Manager memory.
  PrepareFn prepare;  // attached by resolution, or nullptr
  RunFn run;          // attached by resolution, or nullptr
  // Identifier nodes: the implementation of the named attribute (a registry record).
  const attributes::AttributeImpl* implementation;
  // Identifier nodes under a comparison: made by preparation, released with the node.
  attributes::Criterion criterion;
  int32_t pass_threshold;    // comparison nodes: set by preparation
  uint8_t criterion_active;  // identifier nodes: 1 once the criterion was set successfully
  Node* left;
  Node* right;
};

// A new zeroed node of kind with an owned copy of text (nullptr: none). nullptr when memory ran
// out.
Node* node_create(uint32_t kind, const char* text);
// Destroys the subtrees, releases the criterion through its implementation, frees the message,
// the text and the node. nullptr does nothing.
void node_destroy(Node* node);

// A parsed statement: its clause trees (Node* values of a vector) in statement order: the WHERE
// clause (or the clause of a statement without WHERE), then ORDER when present, then one LIMIT
// clause per limit term. Prepared once and run once.
struct Statement {
  pmcore_vector_t clauses;
};

// Destroys every clause tree and the statement. nullptr does nothing.
void statement_destroy(Statement* statement);

// Parses statement for collection (the caller holds the collection's reader lock). On success
// *statement_out receives the model (destroy it with statement_destroy) and *needs_seed_out, when
// given, 1 if the statement uses SEED and 0 otherwise. Answers kErrStatement with a message for a
// statement that is not valid for the collection, kErrMemory, kErrNode for a tree resolution cannot
// handle, or a container's code. A message, when one was made, goes to *message_out when given
// (the caller frees it with pmcore::mem_free) and is freed otherwise; *message_out is nullptr
// when there is none. On failure nothing else is handed out.
pmlib_error_t pdl_parse(const char* statement, const collections::Collection* collection,
                        uint8_t* needs_seed_out, Statement** statement_out, char** message_out);

// Prepares every clause (criteria from the literals, or from seed where SEED stands and a seed is
// given; seed may be 0). On failure *message_out (optional) receives the message raised, or
// nullptr; the caller frees it with pmcore::mem_free.
pmlib_error_t pdl_prepare(Statement* statement, pmlib_mdo_handle_t seed, char** message_out);

// Runs the prepared statement into results, a new empty result set of the statement's collection,
// over the collection and its joined members (each member's lock taken for reading while it is
// read; the caller holds the collection's own). Ends with the entries sorted by score, highest
// first. On failure the result set holds whatever was added so far; the caller destroys it.
pmlib_error_t pdl_run(Statement* statement, pdl::ResultSet* results);

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_MODEL_H_
