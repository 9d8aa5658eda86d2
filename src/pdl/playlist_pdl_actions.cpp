// Evaluation of a parsed statement: preparation asks the attribute implementations for one
// criterion per comparison, and running fills a result set from the items of the collection and of
// its joined members, rescores it by the ORDER expression, applies the LIMIT terms and sorts it by
// score. Every pass over a result set or a member is linear apart from the sorts, so a statement
// over n items costs n log n: fills walk a member's idents and a column's values (both in
// ascending ident id order) side by side, filters reach an item's values through the column's
// look-up (playlist_coll_index.h), each distinct value is scored once per operation, and sorts are
// the typed copy of the core sort, partial where only the first k entries survive.
//
// This file holds preparation and the run of a statement's clauses; the run operations of the
// nodes are in playlist_pdl_fill.cpp (one comparison), playlist_pdl_and_or.cpp (AND, OR and their
// fused walks), playlist_pdl_order.cpp (ORDER, arithmetic, RAND) and playlist_pdl_limit.cpp, on
// the helpers of playlist_pdl_run_support.h, playlist_pdl_scoring.h and playlist_pdl_marks.h.
//
// The results are exactly those of the plain evaluation kept in playlist_pdl_reference.cpp (the
// same entries, scores and order, equal scores included); tests compare the two.
#include "pdl/playlist_pdl_actions.h"

#include <cstdint>

#include "core/pmcore_format.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_vector.h"
#include "frame/playlist_error_map.h"
#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_node_stack.h"
#include "pdl/playlist_pdl_run_support.h"
#include "pdl/playlist_pdl_scoring.h"

namespace pmlib::pdl {
namespace {

// Low 16 bits of the set answers that preparation turns into an outcome of its own, whatever the
// package that answered.
// The seed or value gives nothing: the condition is dropped.
constexpr uint32_t kSetNoValue = frame::low_bits_of(PMLIB_PLAYLIST_E_NO_VALUE);
// The value is not in the attribute's list.
constexpr uint32_t kSetUnsupported = frame::low_bits_of(PMLIB_PLAYLIST_E_UNSUPPORTED);
// No list or correlates are loaded for the locale.
constexpr uint32_t kSetNoLocale = frame::low_bits_of(PMLIB_PLAYLIST_E_NO_LIST);
constexpr uint32_t kSetNotFound = frame::low_bits_of(PMLIB_PLAYLIST_E_NOT_FOUND);

// Run order of the clauses: the WHERE clause (or that of a statement without WHERE), ORDER, then
// the LIMIT clauses, PER before RESULTS.
uint32_t clause_rank(uint32_t kind) {
  switch (kind) {
    case kKindNoWhere:
    case kKindWhere:
      return 0;
    case kKindOrder:
      return 1;
    case kKindLimit:
      return 2;
    default:
      return 3;
  }
}

int compare_clauses(uintptr_t a, uintptr_t b) {
  const Node* x = reinterpret_cast<const Node*>(a);
  const Node* y = reinterpret_cast<const Node*>(b);
  const uint32_t rx = clause_rank(x->kind);
  const uint32_t ry = clause_rank(y->kind);
  if (rx != ry) return rx < ry ? -1 : 1;
  if (x->kind != kKindLimit || x->right == nullptr || y->right == nullptr) return 0;
  uint32_t kx = x->right->kind;
  uint32_t ky = y->right->kind;
  if (kx == kKindIdentifier && ky == kKindIdentifier && x->left != nullptr && y->left != nullptr) {
    kx = unsigned_value(x->left);
    ky = unsigned_value(y->left);
  }
  return kx < ky ? -1 : (kx > ky ? 1 : 0);
}

}  // namespace

// ---- Preparation ---------------------------------------------------------------------------

pmlib_error_t pdl_prepare(Statement* statement, pmlib_mdo_handle_t seed, char** message_out) {
  if (message_out != nullptr) *message_out = nullptr;
  if (statement == nullptr) return kErrNode;
  uint32_t count = 0;
  pmcore_vector_count(statement->clauses, &count);
  for (uint32_t i = 0; i < count; ++i) {
    uintptr_t value = 0;
    pmlib_error_t code = pmcore_vector_get(statement->clauses, i, &value);
    if (code != 0) return code;
    Node* root = reinterpret_cast<Node*>(value);
    if (root->prepare == nullptr) continue;
    code = root->prepare(root, seed);
    if (code != 0) {
      if (message_out != nullptr) {
        *message_out = root->message;
      } else {
        pmcore::mem_free(root->message);
      }
      root->message = nullptr;
      return code;
    }
  }
  return 0;
}

namespace {

// Prepares a tree in pre-order, left before right, on a stack of its own: nodes that only prepare
// their children (AND, OR, arithmetic, clauses) and score comparisons are walked through here,
// and each comparison's own prepare is called. A score comparison sets its operands' thresholds
// once both are prepared. The message of a failure moves to the root.
pmlib_error_t prepare_tree(Node* root, pmlib_mdo_handle_t seed) {
  NodeStack stack;
  pmlib_error_t code = stack.push(root, nullptr, false);
  while (code == 0 && !stack.empty()) {
    const NodeStack::Item item = stack.pop();
    Node* node = item.node;
    if (node->prepare == prepare_score_comparison && item.flag) {
      // "x LIKE SEED > 700": the comparison admits items scoring at least 700, and the score
      // comparison then keeps those above it.
      node->right->pass_threshold =
          is_number(node->left) ? signed_value(node->left) : kScoreNoMatch;
      node->left->pass_threshold =
          is_number(node->right) ? signed_value(node->right) : kScoreNoMatch;
      continue;
    }
    Node* left = node->left;
    Node* right = node->right;
    if (node->prepare == prepare_children) {
      if (left == nullptr || right == nullptr) return kErrNode;
      if (right->prepare != nullptr && right->kind != kKindNumber) {
        code = stack.push(right, node, false);
      }
      if (code == 0 && left->prepare != nullptr && left->kind != kKindInvalid &&
          left->kind != kKindNumber) {
        code = stack.push(left, node, false);
      }
    } else if (node->prepare == prepare_score_comparison) {
      if (left == nullptr || right == nullptr) return kErrNode;
      code = stack.push(node, nullptr, true);
      if (code == 0 && right->prepare != nullptr) code = stack.push(right, node, false);
      if (code == 0 && left->prepare != nullptr) code = stack.push(left, node, false);
    } else if (node->prepare != nullptr && (code = node->prepare(node, seed)) != 0) {
      if (node != root) {
        pmcore::mem_free(root->message);
        root->message = node->message;
        node->message = nullptr;
      }
    }
  }
  return code;
}

}  // namespace

pmlib_error_t prepare_children(Node* node, pmlib_mdo_handle_t seed) {
  return prepare_tree(node, seed);
}

pmlib_error_t prepare_criterion(Node* node, pmlib_mdo_handle_t seed) {
  Operands operands{};
  if (!operands_of(node, &operands)) return kErrNode;
  Node* attribute = operands.attribute;
  const Node* value = operands.value;
  const attributes::AttributeImpl* impl = attribute->implementation;
  const uint32_t op = operator_code(node->kind, operands.attribute_on_left);

  if (attribute->criterion != nullptr) {
    impl->criterion_release(attribute->criterion);
    attribute->criterion = nullptr;
  }
  attribute->criterion_active = 0;
  attributes::Criterion criterion = nullptr;
  pmlib_error_t code = impl->criterion_create(&criterion);
  if (code != 0 && PMLIB_FAILED(code)) return code;
  attribute->criterion = criterion;
  // A notice from create leaves the condition inactive, and nothing more is asked of it.
  if (code != 0) return 0;

  node->pass_threshold = attributes::kThresholdPass;
  if (seed != 0 && value->kind == kKindSeed) {
    code = impl->criterion_set_seed(criterion, op, seed, &node->pass_threshold);
  } else {
    code = impl->criterion_set_value(criterion, op, value->text, &node->pass_threshold);
  }
  if (code == 0) {
    attribute->criterion_active = 1;
    return 0;
  }
  const char* format = nullptr;
  const char* first = value->text;
  switch (frame::low_bits_of(code)) {
    case kSetNoValue:
      // Nothing to compare with (a seed without that attribute): the condition is dropped.
      return 0;
    case kSetUnsupported:
      format = "unsupported value '%s' for attribute '%s'";
      break;
    case kSetNoLocale:
      format = "no locale loaded to support '%s' operator for attribute '%s'";
      first = node->text;
      break;
    case kSetNotFound:
      format = "unknown value '%s' for attribute '%s'";
      break;
    default:
      format = "error setting criteria '%s' for attribute '%s'";
      break;
  }
  pmcore::mem_free(node->message);
  node->message = pmcore_string_mprintf(format, first, attribute->text);
  return code;
}

pmlib_error_t prepare_score_comparison(Node* node, pmlib_mdo_handle_t seed) {
  return prepare_tree(node, seed);
}

// ---- Running -------------------------------------------------------------------------------

pmlib_error_t pdl_run(Statement* statement, ResultSet* results) {
  if (statement == nullptr || results == nullptr) return kErrNode;
  // The comparisons of this run share their scores (see SharedScores).
  RunScores shared;
  pmlib_error_t code = pmcore_vector_sort(statement->clauses, compare_clauses, true);
  if (code != 0) return code;
  uint32_t count = 0;
  pmcore_vector_count(statement->clauses, &count);
  uint32_t first = 0;
  if (count == 2) {
    uintptr_t where = 0;
    uintptr_t limit = 0;
    if ((code = pmcore_vector_get(statement->clauses, 0, &where)) != 0 ||
        (code = pmcore_vector_get(statement->clauses, 1, &limit)) != 0) {
      return code;
    }
    bool done = false;
    code = fill_limited(reinterpret_cast<Node*>(where), reinterpret_cast<Node*>(limit), results,
                        &done);
    if (code != 0) return code;
    if (done) first = count;
  }
  for (uint32_t i = first; i < count; ++i) {
    uintptr_t value = 0;
    code = pmcore_vector_get(statement->clauses, i, &value);
    if (code != 0) return code;
    code = run_node(reinterpret_cast<Node*>(value), results, false);
    if (code != 0) return code;
  }
  return pdl::results_sort_by_score_fast(results);
}

pmlib_error_t run_all_items(Node*, ResultSet* results, bool) {
  return for_each_member(results, [&](c::Collection* member) {
    MemberIds ids;
    pmlib_error_t code = member_ids(member, &ids);
    ResultEntry* entries = nullptr;
    if (code == 0) code = pdl::results_extend(results, member, ids.count, &entries);
    for (uint32_t i = 0; code == 0 && i < ids.count; ++i) {
      entries[i].ident_id = ids.slots[i] + 1;
      entries[i].score = kScoreFullMatch;
    }
    return code;
  });
}

pmlib_error_t run_where(Node* node, ResultSet* results, bool filter) {
  return run_node(node->right, results, filter);
}

}  // namespace pmlib::pdl
