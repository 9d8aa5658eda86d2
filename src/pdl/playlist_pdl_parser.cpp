// The parser of the playlist definition language: a recursive-descent parser over the lexer's
// tokens that builds one tree per clause, checks every attribute name against the collection the
// statement is meant for, and then resolves the trees: it attaches each node's prepare and run
// operations and checks every operator against the attribute it is applied to.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "collections/playlist_collection.h"
#include "core/pmcore_format.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_vector.h"
#include "pdl/playlist_pdl_actions.h"
#include "pdl/playlist_pdl_lexer.h"
#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_node_stack.h"

namespace pmlib::pdl {

// ---- Nodes and statements ------------------------------------------------------------------

namespace {

// A node's text given at its making lies in the node's own block, after the node: one allocation
// instead of two for each leaf of a statement.
char* text_in_block(Node* node) { return reinterpret_cast<char*>(node + 1); }

}  // namespace

Node* node_create(uint32_t kind, const char* text) {
  const size_t text_size = text != nullptr ? std::strlen(text) + 1 : 0;
  void* block = pmcore::mem_alloc_zeroed(1, sizeof(Node) + text_size);
  if (block == nullptr) return nullptr;
  Node* node = ::new (block) Node();
  node->kind = kind;
  if (text != nullptr) {
    node->text = text_in_block(node);
    std::memcpy(node->text, text, text_size);
  }
  return node;
}

// Iterative, so that no tree is too deep to destroy: a node with a left child is rotated until its
// left child is gone, then freed, and its right child goes on (each node is rotated past once).
void node_destroy(Node* node) {
  while (node != nullptr) {
    if (node->left != nullptr) {
      Node* left = node->left;
      node->left = left->right;
      left->right = node;
      node = left;
      continue;
    }
    Node* next = node->right;
    if (node->implementation != nullptr && node->criterion != nullptr) {
      node->implementation->criterion_release(node->criterion);
    }
    pmcore::mem_free(node->message);
    if (node->text != text_in_block(node)) pmcore::mem_free(node->text);
    pmcore::mem_delete(node);
    node = next;
  }
}

void statement_destroy(Statement* statement) {
  if (statement == nullptr) return;
  pmcore_vector_delete(statement->clauses);
  pmcore::mem_delete(statement);
}

namespace {

void release_clause(uintptr_t value) { node_destroy(reinterpret_cast<Node*>(value)); }

struct NodeDeleter {
  void operator()(Node* node) const { node_destroy(node); }
};
using NodePtr = std::unique_ptr<Node, NodeDeleter>;

// Joins two operands under an operator node; the operator takes them over.
NodePtr join(NodePtr op, NodePtr left, NodePtr right) {
  op->left = left.release();
  op->right = right.release();
  return op;
}

// The operators of a chain that groups to the right (x AND y OR z, x - y - z) wait here for their
// right operand: each holds its left operand and, in its right slot, the operator before it. The
// chain is then closed from its end, so its length costs no stack; a failure destroys it all.
class PendingChain {
 public:
  void push(NodePtr left, NodePtr op) {
    op->left = left.release();
    op->right = last_.release();
    last_ = std::move(op);
  }
  // Joins every waiting operator, the last first, over the chain's final operand.
  NodePtr close(NodePtr last_operand) {
    NodePtr tree = std::move(last_operand);
    while (last_ != nullptr) {
      NodePtr op = std::move(last_);
      last_.reset(op->right);
      op->right = tree.release();
      tree = std::move(op);
    }
    return tree;
  }

 private:
  NodePtr last_;
};

// ---- Grammar -------------------------------------------------------------------------------

class Parser {
 public:
  Parser(const char* statement, const collections::Collection* collection)
      : collection_(collection) {
    lexer_init(&lexer_, statement);
  }
  ~Parser() { pmcore::mem_free(message_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Runs the grammar, appending each clause tree to clauses in statement order.
  pmlib_error_t parse_statement(pmcore_vector_t clauses);

  uint8_t needs_seed() const { return needs_seed_; }
  char* take_message() {
    char* message = message_;
    message_ = nullptr;
    return message;
  }

 private:
  pmlib_error_t advance();
  pmlib_error_t expect(uint32_t kind);
  pmlib_error_t required_token_missing();
  pmlib_error_t fail(const char* format, const char* argument);
  pmlib_error_t make(uint32_t kind, bool with_text, NodePtr* out);
  pmlib_error_t make_from_token(NodePtr* out) { return make(lexer_.kind, true, out); }
  void copy_token_text(char* buffer) const;

  pmlib_error_t append(pmcore_vector_t clauses, NodePtr clause);
  pmlib_error_t enter_group();
  using Rule = pmlib_error_t (Parser::*)(NodePtr* out);
  pmlib_error_t infix(NodePtr* left, bool with_text, Rule rule);
  pmlib_error_t parse_condition(NodePtr* out);
  pmlib_error_t parse_primary(NodePtr* out);
  pmlib_error_t parse_comparison(NodePtr* out, bool in_order);
  pmlib_error_t parse_value(NodePtr* out);
  pmlib_error_t parse_order_expression(NodePtr* out);
  pmlib_error_t parse_order_primary(NodePtr* out);
  pmlib_error_t parse_rand(NodePtr* out);
  pmlib_error_t parse_limit_term(NodePtr* out);

  const collections::Collection* collection_;
  Lexer lexer_{};
  uint8_t needs_seed_ = 0;
  uint32_t depth_ = 0;       // parentheses open around the current token
  char* message_ = nullptr;  // manager memory; the first error's message
};

pmlib_error_t Parser::fail(const char* format, const char* argument) {
  if (message_ == nullptr) message_ = pmcore_string_mprintf(format, argument);
  return kErrStatement;
}

// The token text, cut to whole UTF-8 characters that fit a buffer of kTokenTextSize bytes.
void Parser::copy_token_text(char* buffer) const {
  // ncopy counts characters, the token is a byte range: count the whole characters inside it.
  uint32_t characters = 0;
  const char* p = lexer_.start;
  while (p < lexer_.end) {
    uint32_t length = 0;
    pmcore_string_next_char(&p, &length);
    if (length == 0) break;
    ++characters;
  }
  buffer[0] = '\0';
  pmcore_string_ncopy(buffer, kTokenTextSize, lexer_.start, characters);
}

pmlib_error_t Parser::make(uint32_t kind, bool with_text, NodePtr* out) {
  char text[kTokenTextSize];
  if (with_text) copy_token_text(text);
  Node* node = node_create(kind, with_text ? text : nullptr);
  if (node == nullptr) {
    PMCORE_LOG_ERROR(kErrMemory);
    return kErrMemory;
  }
  out->reset(node);
  return 0;
}

// The only failure of the lexer is a string without its closing quote; the quote stays the current
// token and is reported where it stands.
pmlib_error_t Parser::advance() {
  if (lexer_next(&lexer_) != 0) return fail("unexpected symbol '%w'", lexer_.start);
  return 0;
}

pmlib_error_t Parser::required_token_missing() {
  if (lexer_.kind == kKindEnd) return fail("unexpected end of statement", nullptr);
  if (lexer_.kind == kKindRightParen) return fail("unbalanced right parens '%s'", lexer_.start);
  return fail("unexpected symbol '%w'", lexer_.start);
}

pmlib_error_t Parser::expect(uint32_t kind) {
  if (lexer_.kind != kind) return required_token_missing();
  return advance();
}

pmlib_error_t Parser::append(pmcore_vector_t clauses, NodePtr clause) {
  pmlib_error_t code = pmcore_vector_add(clauses, reinterpret_cast<uintptr_t>(clause.get()));
  if (code == 0) clause.release();
  return code;
}

// statement: ( GENPL | GENERATE PLAYLIST ) [ WHERE condition ] [ ORDER order-expression ]
//            [ LIMIT limit-term { , limit-term } ] end
pmlib_error_t Parser::parse_statement(pmcore_vector_t clauses) {
  pmlib_error_t code = advance();
  if (code != 0) return code;
  if (lexer_.kind == kKindGenpl) {
    code = advance();
  } else {
    code = expect(kKindGenerate);
    if (code == 0) code = expect(kKindPlaylist);
  }
  if (code != 0) return code;

  NodePtr root, left, right;
  if (lexer_.kind == kKindWhere) {
    if ((code = make(kKindWhere, false, &root)) != 0 || (code = advance()) != 0 ||
        (code = make(kKindInvalid, false, &left)) != 0 || (code = parse_condition(&right)) != 0) {
      return code;
    }
  } else if ((code = make(kKindNoWhere, false, &root)) != 0 ||
             (code = make(kKindInvalid, false, &left)) != 0 ||
             (code = make(kKindInvalid, false, &right)) != 0) {
    return code;
  }
  code = append(clauses, join(std::move(root), std::move(left), std::move(right)));
  if (code != 0) return code;

  if (lexer_.kind == kKindOrder) {
    if ((code = make(kKindOrder, false, &root)) != 0 || (code = advance()) != 0 ||
        (code = make(kKindInvalid, false, &left)) != 0 ||
        (code = parse_order_expression(&right)) != 0) {
      return code;
    }
    code = append(clauses, join(std::move(root), std::move(left), std::move(right)));
    if (code != 0) return code;
  }

  if (lexer_.kind == kKindLimit) {
    code = advance();
    while (code == 0) {
      NodePtr term;
      code = parse_limit_term(&term);
      if (code == 0) code = append(clauses, std::move(term));
      if (code != 0 || lexer_.kind != kKindComma) break;
      code = advance();
    }
    if (code != 0) return code;
  }

  // Whatever follows a ";" is not read at all.
  if (lexer_.kind != kKindEnd) return required_token_missing();
  return 0;
}

// condition: primary [ score-operator ( number | condition ) ] [ ( AND | OR ) condition ]
// AND and OR share one precedence and group to the right, and so does a score operator followed
// by a condition: the chain is read in a loop and closed from its end.
pmlib_error_t Parser::parse_condition(NodePtr* out) {
  PendingChain chain;
  for (;;) {
    NodePtr left, op;
    pmlib_error_t code = parse_primary(&left);
    if (code != 0) return code;

    if (is_comparison_kind(lexer_.kind) && lexer_.kind != kKindLike) {
      if ((code = make(lexer_.kind, true, &op)) != 0 || (code = advance()) != 0) return code;
      if (lexer_.kind != kKindNumber) {
        // After a score operator anything but a number is a whole condition.
        chain.push(std::move(left), std::move(op));
        continue;
      }
      NodePtr number;
      if ((code = make_from_token(&number)) != 0 || (code = advance()) != 0) return code;
      left = join(std::move(op), std::move(left), std::move(number));
    }

    if (lexer_.kind != kKindAnd && lexer_.kind != kKindOr) {
      *out = chain.close(std::move(left));
      return 0;
    }
    if ((code = make(lexer_.kind, false, &op)) != 0 || (code = advance()) != 0) return code;
    chain.push(std::move(left), std::move(op));
  }
}

// A "(" opens a group: the parse goes one level deeper, refused past kMaxNesting levels so that
// no statement runs the parse, or any later stage, out of stack.
pmlib_error_t Parser::enter_group() {
  if (depth_ >= kMaxNesting) return fail("statement nested too deeply at '%s'", lexer_.start);
  ++depth_;
  return advance();
}

// primary: ( condition ) | value operator value
pmlib_error_t Parser::parse_primary(NodePtr* out) {
  pmlib_error_t code = 0;
  if (lexer_.kind == kKindLeftParen) {
    if ((code = enter_group()) != 0 || (code = parse_condition(out)) != 0) return code;
    --depth_;
    return expect(kKindRightParen);
  }
  return parse_comparison(out, false);
}

// value operator value. Without an operator, a condition names the text of the token found, an
// ORDER comparison the one word at its position.
pmlib_error_t Parser::parse_comparison(NodePtr* out, bool in_order) {
  NodePtr left;
  pmlib_error_t code = parse_value(&left);
  if (code != 0) return code;
  if (!is_comparison_kind(lexer_.kind)) {
    if (in_order) return fail("bad operator '%w'", lexer_.start);
    char text[kTokenTextSize];
    copy_token_text(text);
    return fail("bad operator '%s'", text);
  }
  if ((code = infix(&left, true, &Parser::parse_value)) != 0) return code;
  *out = std::move(left);
  return 0;
}

// The current token is an infix operator: *left becomes (operator left right), with the right
// operand parsed by rule. Comparison operators keep their text as written.
pmlib_error_t Parser::infix(NodePtr* left, bool with_text, Rule rule) {
  NodePtr op, right;
  pmlib_error_t code = 0;
  if ((code = make(lexer_.kind, with_text, &op)) != 0 || (code = advance()) != 0 ||
      (code = (this->*rule)(&right)) != 0) {
    return code;
  }
  *left = join(std::move(op), std::move(*left), std::move(right));
  return 0;
}

// value: identifier | number | string | SEED. An unquoted word is always an attribute name.
pmlib_error_t Parser::parse_value(NodePtr* out) {
  pmlib_error_t code = 0;
  switch (lexer_.kind) {
    case kKindIdentifier: {
      char name[kTokenTextSize];
      copy_token_text(name);
      collections::AttributeColumn* column = nullptr;
      code = collections::find_attribute_column(collection_, name, &column);
      if (code == PMCORE_DT_NOT_FOUND) {
        return fail("attribute '%s' not supported by collection", name);
      }
      if (code != 0) return code;
      break;
    }
    case kKindNumber:
      break;
    case kKindDoubleQuote:
    case kKindSingleQuote:
      // Consuming the quote reads the string.
      if ((code = advance()) != 0) return code;
      break;
    case kKindSeed:
      needs_seed_ = 1;
      if ((code = make(kKindSeed, false, out)) != 0) return code;
      return advance();
    default:
      return fail("expected ident|number at '%s'", lexer_.start);
  }
  if ((code = make_from_token(out)) != 0) return code;
  return advance();
}

// order-expression: order-primary [ ( + | - | * | / ) order-expression ], grouping to the right;
// read in a loop and closed from its end.
pmlib_error_t Parser::parse_order_expression(NodePtr* out) {
  PendingChain chain;
  for (;;) {
    NodePtr left, op;
    pmlib_error_t code = parse_order_primary(&left);
    if (code != 0) return code;
    const uint32_t kind = lexer_.kind;
    if (kind != kKindPlus && kind != kKindMinus && kind != kKindMultiply && kind != kKindDivide) {
      *out = chain.close(std::move(left));
      return 0;
    }
    if ((code = make(kind, false, &op)) != 0 || (code = advance()) != 0) return code;
    chain.push(std::move(left), std::move(op));
  }
}

// order-primary: ( order-expression ) | number | RAND ( number [ , number ] )
//              | value operator ( SEED | value )
// A primary that starts with a number is always the number, so no comparison starts with one.
pmlib_error_t Parser::parse_order_primary(NodePtr* out) {
  pmlib_error_t code = 0;
  switch (lexer_.kind) {
    case kKindLeftParen:
      if ((code = enter_group()) != 0 || (code = parse_order_expression(out)) != 0) return code;
      --depth_;
      return expect(kKindRightParen);
    case kKindNumber:
      if ((code = make_from_token(out)) != 0) return code;
      return advance();
    case kKindRand:
      return parse_rand(out);
    default:
      break;
  }
  return parse_comparison(out, true);
}

// RAND ( number [ , number ] ); without the second number the right child is an empty node.
pmlib_error_t Parser::parse_rand(NodePtr* out) {
  NodePtr rand, first, second;
  pmlib_error_t code = 0;
  if ((code = make(kKindRand, false, &rand)) != 0 || (code = advance()) != 0 ||
      (code = expect(kKindLeftParen)) != 0) {
    return code;
  }
  if (lexer_.kind != kKindNumber) return required_token_missing();
  if ((code = make_from_token(&first)) != 0 || (code = advance()) != 0) return code;
  if (lexer_.kind == kKindComma) {
    if ((code = advance()) != 0) return code;
    if (lexer_.kind != kKindNumber) return required_token_missing();
    if ((code = make_from_token(&second)) != 0 || (code = advance()) != 0) return code;
  } else if ((code = make(kKindInvalid, false, &second)) != 0) {
    return code;
  }
  if ((code = expect(kKindRightParen)) != 0) return code;
  *out = join(std::move(rand), std::move(first), std::move(second));
  return 0;
}

// limit-term: number ( RESULTS | PER value )
pmlib_error_t Parser::parse_limit_term(NodePtr* out) {
  if (lexer_.kind != kKindNumber) return fail("expected number at '%s'", lexer_.start);
  NodePtr limit, count, what;
  pmlib_error_t code = 0;
  if ((code = make(kKindLimit, false, &limit)) != 0 || (code = make_from_token(&count)) != 0 ||
      (code = advance()) != 0) {
    return code;
  }
  if (lexer_.kind == kKindResults) {
    if ((code = make(kKindResults, false, &what)) != 0 || (code = advance()) != 0) return code;
  } else if (lexer_.kind == kKindPer) {
    if ((code = advance()) != 0 || (code = parse_value(&what)) != 0) return code;
  } else {
    return fail("expected RESULTS|PER at '%s'", lexer_.start);
  }
  *out = join(std::move(limit), std::move(count), std::move(what));
  return 0;
}

// ---- Resolution ----------------------------------------------------------------------------

class Resolver {
 public:
  explicit Resolver(const collections::Collection* collection) : collection_(collection) {}
  ~Resolver() { pmcore::mem_free(message_); }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  pmlib_error_t resolve(Node* node, uint32_t clause);
  char* take_message() {
    char* message = message_;
    message_ = nullptr;
    return message;
  }

 private:
  pmlib_error_t attach_comparison(Node* node, uint32_t clause);
  pmlib_error_t check_operator(const Node* attribute, const Node* comparison, bool on_left);

  const collections::Collection* collection_;
  char* message_ = nullptr;
};

// An attribute supports an operator when enum_operator lists its code before any non-zero answer.
bool supports(const attributes::AttributeImpl* implementation, uint32_t code) {
  // Attributes list a handful of operators; the bound only guards against a table without end.
  constexpr uint32_t kMaxOperators = 1024;
  for (uint32_t index = 0; index < kMaxOperators; ++index) {
    uint32_t listed = 0;
    if (implementation->enum_operator(index, &listed) != 0) return false;
    if (listed == code) return true;
  }
  return false;
}

pmlib_error_t Resolver::check_operator(const Node* attribute, const Node* comparison,
                                       bool on_left) {
  if (supports(attribute->implementation, operator_code(comparison->kind, on_left))) return 0;
  if (message_ == nullptr) {
    message_ = pmcore_string_mprintf("attribute '%s' does not support operator '%s'",
                                     attribute->text, comparison->text);
  }
  return kErrStatement;
}

// Attaches the operations of a comparison node; its operands are resolved by the caller.
pmlib_error_t Resolver::attach_comparison(Node* node, uint32_t clause) {
  const bool score_comparison = (node->left != nullptr && is_comparison_kind(node->left->kind)) ||
                                (node->right != nullptr && is_comparison_kind(node->right->kind));
  if (score_comparison) {
    // Score comparisons only filter the WHERE clause.
    if (clause != kKindWhere) return kErrNode;
    node->prepare = prepare_score_comparison;
    node->run = run_score_comparison;
  } else {
    node->prepare = prepare_criterion;
    if (clause == kKindWhere) {
      node->run = run_criterion;
    } else if (clause == kKindOrder) {
      node->run = run_order_criterion;
    } else {
      return kErrNode;
    }
  }
  return 0;
}

// What resolution attaches to each kind of node other than identifiers and comparisons, and which
// children it resolves then. Kinds not listed here and in resolve() cannot be resolved.
struct Resolution {
  uint32_t kind;
  PrepareFn prepare;
  RunFn run;
  bool resolve_left;
  bool resolve_right;
};
constexpr Resolution kResolutions[] = {
    {kKindNoWhere, nullptr, run_all_items, false, false},
    {kKindWhere, prepare_children, run_where, false, true},
    {kKindAnd, prepare_children, run_and_or, true, true},
    {kKindOr, prepare_children, run_and_or, true, true},
    {kKindOrder, prepare_children, run_order, false, true},
    {kKindMultiply, prepare_children, run_arithmetic, true, true},
    {kKindDivide, prepare_children, run_arithmetic, true, true},
    {kKindPlus, prepare_children, run_arithmetic, true, true},
    {kKindMinus, prepare_children, run_arithmetic, true, true},
    {kKindRand, nullptr, run_rand, false, false},
    // The PER operand is looked up by name in each member when the limit runs.
    {kKindLimit, nullptr, run_limit, false, false},
    {kKindGenpl, nullptr, nullptr, false, false},
    {kKindString, nullptr, nullptr, false, false},
    {kKindNumber, nullptr, nullptr, false, false},
    {kKindSeed, nullptr, nullptr, false, false},
};

// Resolves a clause tree in pre-order, left before right, on a stack of its own rather than the
// call stack. A comparison's operand is checked against the comparison's operator right after it
// is resolved, so the first failure is the one a recursive walk would meet first.
pmlib_error_t Resolver::resolve(Node* root, uint32_t clause) {
  NodeStack stack;
  pmlib_error_t code = stack.push(root, nullptr, false);
  while (code == 0 && !stack.empty()) {
    NodeStack::Item item = stack.pop();
    Node* node = item.node;
    if (node == nullptr) return kErrNode;
    if (node->kind == kKindIdentifier) {
      collections::AttributeColumn* column = nullptr;
      code = collections::find_attribute_column(collection_, node->text, &column);
      if (code != 0) return code;
      node->implementation = column->implementation;
      if (item.parent != nullptr) code = check_operator(node, item.parent, item.flag);
      continue;
    }
    if (is_comparison_kind(node->kind)) {
      if ((code = attach_comparison(node, clause)) != 0) return code;
      if ((code = stack.push(node->right, node, false)) == 0) {
        code = stack.push(node->left, node, true);
      }
      continue;
    }
    const Resolution* found = nullptr;
    for (const Resolution& resolution : kResolutions) {
      if (resolution.kind == node->kind) found = &resolution;
    }
    if (found == nullptr) return kErrNode;
    node->prepare = found->prepare;
    node->run = found->run;
    if (found->resolve_right) code = stack.push(node->right, nullptr, false);
    if (code == 0 && found->resolve_left) code = stack.push(node->left, nullptr, false);
  }
  return code;
}

}  // namespace

uint32_t operator_code(uint32_t kind, bool attribute_on_left) {
  switch (kind) {
    case kKindEqual:
      return attributes::kOpEqual;
    case kKindNotEqual:
      return attributes::kOpNotEqual;
    case kKindLess:
      return attribute_on_left ? attributes::kOpLess : attributes::kOpGreater;
    case kKindLessEqual:
      return attribute_on_left ? attributes::kOpLessEqual : attributes::kOpGreaterEqual;
    case kKindGreater:
      return attribute_on_left ? attributes::kOpGreater : attributes::kOpLess;
    case kKindGreaterEqual:
      return attribute_on_left ? attributes::kOpGreaterEqual : attributes::kOpLessEqual;
    case kKindLike:
      return attributes::kOpLike;
    default:
      return 0;
  }
}

pmlib_error_t pdl_parse(const char* statement, const collections::Collection* collection,
                        uint8_t* needs_seed_out, Statement** statement_out, char** message_out) {
  if (message_out != nullptr) *message_out = nullptr;
  if (statement == nullptr || collection == nullptr || statement_out == nullptr) {
    return kErrArgument;
  }
  Statement* model = pmcore::mem_new<Statement>();
  if (model == nullptr) {
    PMCORE_LOG_ERROR(kErrMemory);
    return kErrMemory;
  }
  pmlib_error_t code = pmcore_vector_create(&model->clauses, 0, nullptr, release_clause);
  char* message = nullptr;
  uint8_t needs_seed = 0;
  if (code == 0) {
    Parser parser(statement, collection);
    code = parser.parse_statement(model->clauses);
    message = parser.take_message();
    needs_seed = parser.needs_seed();
  }
  if (code == 0) {
    // From the last clause to the first, so that the first failure met counting from the end is
    // the one reported.
    Resolver resolver(collection);
    uint32_t count = 0;
    pmcore_vector_count(model->clauses, &count);
    for (uint32_t i = count; i > 0 && code == 0; --i) {
      uintptr_t value = 0;
      code = pmcore_vector_get(model->clauses, i - 1, &value);
      Node* clause = reinterpret_cast<Node*>(value);
      if (code == 0) code = resolver.resolve(clause, clause->kind);
    }
    message = resolver.take_message();
  }
  if (message_out != nullptr) {
    *message_out = message;
  } else {
    pmcore::mem_free(message);
  }
  if (code != 0) {
    statement_destroy(model);
    return code;
  }
  if (needs_seed_out != nullptr) *needs_seed_out = needs_seed;
  *statement_out = model;
  return 0;
}

}  // namespace pmlib::pdl
