// ORDER: a criterion rescoring every entry by its item's first value, a score compared with a
// number or another score, the arithmetic of a chain of operands (its leading sum taken in one
// pass), and RAND.
#include <cstdint>

#include "core/pmcore_random_common.h"
#include "pdl/playlist_pdl_actions.h"
#include "pdl/playlist_pdl_run_support.h"
#include "pdl/playlist_pdl_scoring.h"

namespace pmlib::pdl {
namespace {

// The score ORDER gives an item of member, whose column of the attribute is column: that of its
// first value (only the first counts), 0 without values. *score stays as it was where the member
// lacks the attribute or the criterion does not compare that value. Inlined: it runs once per
// entry and term.
[[gnu::always_inline]] inline pmlib_error_t order_score(const MemberColumn& column, Scorer& scorer,
                                                        uint32_t ident_id, int32_t* score) {
  if (column.column == nullptr) return 0;
  const c::ValueEntry* values = nullptr;
  uint32_t n = 0;
  item_values(column, ident_id, &values, &n);
  if (n == 0) {
    *score = 0;
    return 0;
  }
  int32_t given = 0;
  const pmlib_error_t code = scorer.score(values[0].value, &given);
  if (code == 0 && given != kScoreNotCompared) *score = given;
  return code;
}

// The score each entry has, or the value of a number operand for all of them. An operand that is
// not a number is first run by `run` (unless `done`).
template <typename Run>
pmlib_error_t operand_values(Node* operand, ResultSet* results, bool done, Run&& run,
                             int32_t* values, uint32_t count) {
  if (is_number(operand)) {
    const int32_t value = signed_value(operand);
    for (uint32_t i = 0; i < count; ++i) values[i] = value;
    return 0;
  }
  if (!done) {
    pmlib_error_t code = run(operand);
    if (code != 0) return code;
  }
  uint32_t now = 0;
  const ResultEntry* entries = entries_of(results, &now);
  // Rescoring never adds or removes entries; a tree that did could not be compared entry by entry.
  if (now != count) return kErrNode;
  for (uint32_t i = 0; i < count; ++i) values[i] = entries[i].score;
  return 0;
}

// 32-bit arithmetic that wraps; division truncates toward zero, and a division by 0 gives 0.
int32_t arithmetic(uint32_t kind, int32_t a, int32_t b) {
  const uint32_t ua = static_cast<uint32_t>(a);
  const uint32_t ub = static_cast<uint32_t>(b);
  switch (kind) {
    case kKindPlus:
      return static_cast<int32_t>(ua + ub);
    case kKindMinus:
      return static_cast<int32_t>(ua - ub);
    case kKindMultiply:
      return static_cast<int32_t>(ua * ub);
    case kKindDivide:
      if (b == 0) return 0;
      // The one quotient that does not fit wraps, as the other operators do.
      if (a == INT32_MIN && b == -1) return INT32_MIN;
      return a / b;
    default:
      return 0;
  }
}

}  // namespace

// Flattened: the score of each entry is then taken inside the walk's loops.
[[gnu::flatten]] pmlib_error_t run_order_criterion(Node* node, ResultSet* results, bool) {
  Operands operands{};
  // A node without an attribute operand (AND, OR) counts as an inactive condition.
  if (!operands_of(node, &operands) || operands.attribute->criterion_active == 0) {
    uint32_t count = 0;
    ResultEntry* entries = entries_of(results, &count);
    for (uint32_t i = 0; i < count; ++i) entries[i].score = 0;
    return 0;
  }
  const Node* attribute = operands.attribute;
  Scorer scorer(node, operands);
  MemberColumn column;
  return for_entries_by_member(
      results,
      [&](const c::Collection* member) {
        const pmlib_error_t code = begin_member(member, attribute, &scorer, &column);
        scorer.expect_lookups(pdl::results_count(results));
        return code;
      },
      [&](uint32_t, ResultEntry& entry) {
        return order_score(column, scorer, entry.ident_id, &entry.score);
      },
      &column);
}

pmlib_error_t run_score_comparison(Node* node, ResultSet* results, bool filter) {
  Node* left = node->left;
  Node* right = node->right;
  if (left == nullptr || right == nullptr) return kErrNode;
  bool left_done = false;
  bool right_done = false;
  pmlib_error_t code = 0;
  if (!filter) {
    if (!is_number(left)) {
      code = run_node(left, results, false);
      left_done = true;
    } else if (is_number(right)) {
      return kErrNode;
    } else {
      code = run_node(right, results, false);
      right_done = true;
    }
    if (code != 0) return code;
  }

  const uint32_t count = pdl::results_count(results);
  if (count == 0) return 0;
  pmcore::MemPtr<int32_t> values;
  pmcore::MemPtr<uint8_t> keep;
  if ((code = scratch(2 * count, &values)) != 0 || (code = scratch(count, &keep)) != 0) {
    return code;
  }
  int32_t* lhs = values.get();
  int32_t* rhs = values.get() + count;
  auto rescore = [&](Node* operand) { return run_order_criterion(operand, results, filter); };
  if ((code = operand_values(left, results, left_done, rescore, lhs, count)) != 0 ||
      (code = operand_values(right, results, right_done, rescore, rhs, count)) != 0) {
    return code;
  }
  for (uint32_t i = 0; i < count; ++i) {
    keep.get()[i] = compare_signed(node->kind, lhs[i], rhs[i]) ? 1 : 0;
  }
  return compact(results, keep.get());
}

pmlib_error_t run_order(Node* node, ResultSet* results, bool filter) {
  return run_node(node->right, results, filter);
}

namespace {

bool is_arithmetic(const Node* node) {
  return node != nullptr && (node->kind == kKindPlus || node->kind == kKindMinus ||
                             node->kind == kKindMultiply || node->kind == kKindDivide);
}

// The operators still open in a chain x1 o1 (x2 o2 (... xm)), per entry. Every operator but "/"
// is affine in its right operand (x + r, x - r, x * r), and affine maps compose into one, a + b*r,
// in the same wrapping 32-bit arithmetic; a "/" keeps the map before it and its left values as a
// segment of its own. So a chain costs two arrays, and three more per division.
class OpenOperators {
 public:
  explicit OpenOperators(uint32_t count) : count_(count) {}
  ~OpenOperators() {
    while (segments_ != nullptr) {
      Segment* below = segments_->below;
      pmcore::mem_free(segments_->values);
      pmcore::mem_free(segments_->affine);
      pmcore::mem_delete(segments_);
      segments_ = below;
    }
    pmcore::mem_free(affine_);
  }
  OpenOperators(const OpenOperators&) = delete;
  OpenOperators& operator=(const OpenOperators&) = delete;

  pmlib_error_t start() { return fresh(&affine_); }

  // Composes the open map with x o r, x being the operator's left values.
  pmlib_error_t open(uint32_t kind, const int32_t* x) {
    uint32_t* a = affine_;
    uint32_t* b = affine_ + count_;
    if (kind == kKindDivide) {
      Segment* segment = pmcore::mem_new<Segment>();
      if (segment == nullptr) return kErrMemory;
      segment->values = static_cast<uint32_t*>(pmcore::mem_alloc_zeroed(count_, sizeof(uint32_t)));
      if (segment->values == nullptr) {
        pmcore::mem_delete(segment);
        return kErrMemory;
      }
      for (uint32_t i = 0; i < count_; ++i) segment->values[i] = static_cast<uint32_t>(x[i]);
      segment->affine = affine_;
      segment->below = segments_;
      segments_ = segment;
      affine_ = nullptr;
      return fresh(&affine_);
    }
    // One loop per operator, each simple enough to be vectorised.
    switch (kind) {
      case kKindPlus:
        for (uint32_t i = 0; i < count_; ++i) a[i] += b[i] * static_cast<uint32_t>(x[i]);
        break;
      case kKindMinus:
        for (uint32_t i = 0; i < count_; ++i) {
          a[i] += b[i] * static_cast<uint32_t>(x[i]);
          b[i] = 0u - b[i];
        }
        break;
      default:  // kKindMultiply
        for (uint32_t i = 0; i < count_; ++i) b[i] *= static_cast<uint32_t>(x[i]);
        break;
    }
    return 0;
  }

  // Closes every open operator over the chain's last operand: r becomes the chain's value.
  void close(int32_t* r) {
    apply(affine_, r);
    for (Segment* segment = segments_; segment != nullptr; segment = segment->below) {
      for (uint32_t i = 0; i < count_; ++i) {
        r[i] = arithmetic(kKindDivide, static_cast<int32_t>(segment->values[i]), r[i]);
      }
      apply(segment->affine, r);
    }
  }

 private:
  struct Segment {
    uint32_t* affine;  // the map before the division: a, then b (owned)
    uint32_t* values;  // the division's left values (owned)
    Segment* below;    // the segment of the division before, or nullptr
  };

  // The identity: a = 0, b = 1.
  pmlib_error_t fresh(uint32_t** out) {
    *out = static_cast<uint32_t*>(pmcore::mem_alloc_zeroed(2 * size_t{count_}, sizeof(uint32_t)));
    if (*out == nullptr) return kErrMemory;
    for (uint32_t i = 0; i < count_; ++i) (*out)[count_ + i] = 1;
    return 0;
  }
  void apply(const uint32_t* affine, int32_t* r) const {
    for (uint32_t i = 0; i < count_; ++i) {
      r[i] = static_cast<int32_t>(affine[i] + affine[count_ + i] * static_cast<uint32_t>(r[i]));
    }
  }

  uint32_t count_;
  uint32_t* affine_ = nullptr;
  Segment* segments_ = nullptr;
};

}  // namespace

namespace {

// A leading term of a sum in ORDER: a criterion, or numbers times one ("46 * PM_Mood LIKE SEED").
struct SumTerm {
  Node* criterion;
  Operands operands;
  uint32_t factor;  // the numbers' product, 1 without numbers
};
constexpr uint32_t kSumTermsMost = 8;

// The operand of "n1 * n2 * ... * x" (numbers, then one operand; node itself without numbers),
// and in *factor the numbers' product in wrapping 32-bit arithmetic (1 without numbers).
Node* scaled_operand(Node* node, uint32_t* factor) {
  *factor = 1;
  for (; node->kind == kKindMultiply && is_number(node->left) && node->right != nullptr;
       node = node->right) {
    *factor *= static_cast<uint32_t>(signed_value(node->left));
  }
  return node;
}

// The leading terms of the chain at node joined by "+" whose criterion ORDER scores
// (run_order_criterion, active), at most kSumTermsMost; *rest is the chain after them.
uint32_t leading_sum_terms(Node* node, SumTerm* terms, Node** rest) {
  uint32_t found = 0;
  for (; found < kSumTermsMost && node->kind == kKindPlus && node->left != nullptr &&
         node->right != nullptr;
       node = node->right) {
    uint32_t factor = 1;
    Node* x = scaled_operand(node->left, &factor);
    Operands operands{};
    if (x->run != run_order_criterion || !operands_of(x, &operands) ||
        operands.attribute->criterion_active == 0) {
      break;
    }
    terms[found++] = SumTerm{x, operands, factor};
  }
  *rest = node;
  return found;
}

// What the terms give each entry, run one after the other as the chain runs them (each criterion
// over the set, then its scale): a term's criterion leaves an entry's score where it gives no
// score of its own (a member without the attribute, a value it does not compare), so the score
// a term starts from is the one the term before left. Here the terms are taken entry by entry,
// in one pass over the set: sums[i] is the terms' sum (wrapping) and last[i] the score the last
// term leaves. The entries are not changed. Any failure is given back for the chain to run its
// plain way, which meets it where it does.
pmlib_error_t run_sum_terms(const SumTerm* terms, uint32_t count_terms, ResultSet* results,
                            int32_t* sums, int32_t* last) {
  struct Term {
    explicit Term(const SumTerm& term) : scorer(term.criterion, term.operands) {}
    Scorer scorer;
    MemberColumn column;
  };
  // Made in manager memory (a scorer is a few hundred bytes); freed on every way out.
  struct Terms {
    Term* of[kSumTermsMost] = {};
    ~Terms() {
      for (Term* term : of) pmcore::mem_delete(term);
    }
  } made;
  Term** term = made.of;
  for (uint32_t t = 0; t < count_terms; ++t) {
    term[t] = pmcore::mem_new<Term>(terms[t]);
    if (term[t] == nullptr) return kErrMemory;
  }

  return for_each_member(results, [&](c::Collection* member) {
    uint32_t count = 0;
    ResultEntry* entries = entries_of(results, &count);
    if (!holds_entries(entries, count, member)) return pmlib_error_t{0};
    for (uint32_t t = 0; t < count_terms; ++t) {
      const pmlib_error_t code =
          begin_member(member, terms[t].operands.attribute, &term[t]->scorer, &term[t]->column);
      if (code != 0) return code;
      term[t]->scorer.expect_lookups(count);
    }
    for (uint32_t i = 0; i < count; ++i) {
      const ResultEntry& entry = entries[i];
      if (entry.collection != member) continue;
      int32_t score = entry.score;
      uint32_t sum = 0;
      for (uint32_t t = 0; t < count_terms; ++t) {
        const pmlib_error_t code =
            order_score(term[t]->column, term[t]->scorer, entry.ident_id, &score);
        if (code != 0) return code;
        score = static_cast<int32_t>(terms[t].factor * static_cast<uint32_t>(score));
        sum += static_cast<uint32_t>(score);
      }
      sums[i] = static_cast<int32_t>(sum);
      last[i] = score;
    }
    return pmlib_error_t{0};
  });
}

}  // namespace

// A chain x1 o1 x2 o2 ... xm groups to the right; its operands run in a loop, from the left, each
// on the scores the one before left (the first with the given flag, the rest filtering), and the
// operators are applied from the right once the last operand has run.
pmlib_error_t run_arithmetic(Node* node, ResultSet* results, bool filter) {
  const uint32_t count = pdl::results_count(results);
  pmlib_error_t code = 0;
  // "n1 * n2 * ... * x", numbers then one operand (more-like-this weighs each criterion so): the
  // open map is then the numbers' product times x, so x runs (last, filtering) and its scores
  // are scaled in place, in the same wrapping arithmetic.
  uint32_t factor = 1;
  Node* last = scaled_operand(node, &factor);
  if (last != node && !is_arithmetic(last) && !is_number(last)) {
    if (count == 0) return 0;
    if ((code = run_node(last, results, true)) != 0) return code;
    uint32_t now = 0;
    ResultEntry* entries = entries_of(results, &now);
    if (now != count) return kErrNode;
    for (uint32_t i = 0; i < count; ++i) {
      entries[i].score = static_cast<int32_t>(factor * static_cast<uint32_t>(entries[i].score));
    }
    return 0;
  }
  pmcore::MemPtr<int32_t> values;
  if (count != 0 && (code = scratch(count, &values)) != 0) return code;
  OpenOperators open(count);
  if (count != 0 && (code = open.start()) != 0) return code;
  // A sum of criteria (more-like-this's ORDER) is taken in one pass over the set where it can
  // be: the terms start the chain, so with the open map the identity their sum enters it as
  // each of them would, one "+" after the other.
  SumTerm terms[kSumTermsMost];
  Node* rest = nullptr;
  const uint32_t leading = count != 0 ? leading_sum_terms(node, terms, &rest) : 0;
  pmcore::MemPtr<int32_t> left;
  if (leading >= 2 && scratch(count, &left) == 0 &&
      run_sum_terms(terms, leading, results, values.get(), left.get()) == 0) {
    uint32_t now = 0;
    ResultEntry* entries = entries_of(results, &now);
    for (uint32_t i = 0; i < count; ++i) entries[i].score = left.get()[i];
    if ((code = open.open(kKindPlus, values.get())) != 0) return code;
    node = rest;
    filter = true;
  }
  for (; is_arithmetic(node); node = node->right, filter = true) {
    if (node->left == nullptr || node->right == nullptr) return kErrNode;
    if (count == 0) return 0;
    auto run = [&](Node* operand) { return run_node(operand, results, filter); };
    if ((code = operand_values(node->left, results, false, run, values.get(), count)) != 0 ||
        (code = open.open(node->kind, values.get())) != 0) {
      return code;
    }
  }
  auto run_last = [&](Node* operand) { return run_node(operand, results, true); };
  if ((code = operand_values(node, results, false, run_last, values.get(), count)) != 0) {
    return code;
  }
  open.close(values.get());
  uint32_t now = 0;
  ResultEntry* entries = entries_of(results, &now);
  for (uint32_t i = 0; i < count; ++i) entries[i].score = values.get()[i];
  return 0;
}

pmlib_error_t run_rand(Node* node, ResultSet* results, bool) {
  if (node->left == nullptr) return kErrNode;
  const uint32_t modulus = unsigned_value(node->left);
  // A non-zero second number seeds a generator of this run alone, so the draws repeat every run;
  // otherwise the module-wide sequence goes on.
  uint32_t state = is_number(node->right) ? unsigned_value(node->right) : 0;
  uint32_t* generator = state != 0 ? &state : nullptr;
  uint32_t count = 0;
  ResultEntry* entries = entries_of(results, &count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = pmcore_random_next(generator);
    entries[i].score = static_cast<int32_t>(modulus != 0 ? r % modulus : r);
  }
  return 0;
}

}  // namespace pmlib::pdl
