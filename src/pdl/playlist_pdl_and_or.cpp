// AND and OR: the chain runs in a loop, and where a whole condition allows it, its fill and its
// filters are fused into one walk over the items (fill_and_filter, fill_union, filter_union),
// giving exactly the entries of the plain steps.
#include <cstdint>
#include <cstring>
#include <utility>

#include "pdl/playlist_pdl_actions.h"
#include "pdl/playlist_pdl_marks.h"
#include "pdl/playlist_pdl_run_support.h"
#include "pdl/playlist_pdl_scoring.h"

namespace pmlib::pdl {
namespace {

// scan_item of a fill (`fill`) and of a filter (`filter`) over the same values of two active
// comparisons that share their scores, in one pass: each value is scored once, and each scan
// stops where scan_item stops it.
pmlib_error_t scan_item_both(uint32_t fill_kind, uint32_t filter_kind, Scorer& scorer,
                             const c::ValueEntry* values, uint32_t count, ScanResult* fill,
                             ScanResult* filter) {
  *fill = ScanResult{0, false};
  *filter = ScanResult{0, false};
  if (count == 0) return 0;
  fill->best = kScoreNoMatch;
  filter->best = kScoreNoMatch;
  bool fill_known = false;
  bool filter_known = false;
  for (uint32_t i = 0; i < count && !(fill_known && filter_known); ++i) {
    int32_t score = 0;
    pmlib_error_t code = scorer.score(values[i].value, &score);
    if (code != 0) return code;
    if (!fill_known) fill_known = scan_step(fill_kind, score, false, fill);
    if (!filter_known) filter_known = scan_step(filter_kind, score, true, filter);
  }
  return 0;
}

// An item's best score over its values for a comparison other than "!=": scan_item and
// scan_item_both give it as every scan's best, filling or filtering alike, for a value not
// compared scores below kScoreNoMatch and so never raises the best.
pmlib_error_t best_score(Scorer& scorer, const c::ValueEntry* values, uint32_t count,
                         int32_t* out) {
  static_assert(kScoreNotCompared < kScoreNoMatch);
  int32_t best = kScoreNoMatch;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t score = 0;
    const pmlib_error_t code = scorer.score(values[i].value, &score);
    if (code != 0) return code;
    best = score > best ? score : best;
    if (best >= kScoreFullMatch) break;
  }
  *out = best;
  return 0;
}

bool is_and_or(const Node* node) {
  return node != nullptr && (node->kind == kKindAnd || node->kind == kKindOr);
}

// What an AND or OR still has to do once its right side has run, kept on a list of the chain's
// own (x AND y OR z ... nests to the right) instead of the call stack. The steps run from the
// innermost out, as a recursion would unwind.
class AndOrSteps {
 public:
  AndOrSteps() = default;
  ~AndOrSteps() {
    for (uint32_t i = 0; i < count_; ++i) {
      pdl::results_destroy(steps_.get()[i].first);
      pdl::results_destroy(steps_.get()[i].second);
    }
  }
  AndOrSteps(const AndOrSteps&) = delete;
  AndOrSteps& operator=(const AndOrSteps&) = delete;

  // De-duplicate target. A second one in a row on the same set changes nothing and is not kept.
  pmlib_error_t deduplicate(ResultSet* target) {
    if (count_ != 0) {
      const Step& last = steps_.get()[count_ - 1];
      if (last.target == target && last.first == nullptr) return 0;
    }
    return push(Step{target, nullptr, nullptr});
  }
  // AND over a fill: merge what `both` kept into target, then de-duplicate. Takes both.
  pmlib_error_t merge(ResultSet* target, ResultSetPtr both) {
    pmlib_error_t code = push(Step{target, both.get(), nullptr});
    if (code == 0) both.release();
    return code;
  }
  // OR over a filter: the union of the two filtered copies replaces target, de-duplicated.
  // Takes both copies.
  pmlib_error_t unite(ResultSet* target, ResultSetPtr first, ResultSetPtr second) {
    pmlib_error_t code = push(Step{target, first.get(), second.get()});
    if (code == 0) {
      first.release();
      second.release();
    }
    return code;
  }

  pmlib_error_t finish() {
    // Merged onto what the target held, a de-duplicated source is a second ordered run.
    auto merge_and_deduplicate = [](ResultSet* target, ResultSet* source) {
      const Appended appended = appended_from(target, source->deduplicated != 0);
      pmlib_error_t merged = pdl::results_take(target, source);
      return merged != 0 ? merged : deduplicate_appended(target, appended);
    };
    while (count_ != 0) {
      const Step step = steps_.get()[--count_];
      ResultSetPtr first(step.first);
      ResultSetPtr second(step.second);
      pmlib_error_t code = 0;
      if (second != nullptr) {
        if ((code = pdl::results_replace(step.target, first.get())) == 0) {
          code = merge_and_deduplicate(step.target, second.get());
        }
      } else if (first != nullptr) {
        code = merge_and_deduplicate(step.target, first.get());
      } else {
        code = pdl::results_deduplicate_fast(step.target);
      }
      if (code != 0) return code;
    }
    return 0;
  }

 private:
  struct Step {
    ResultSet* target;
    ResultSet* first;   // owned
    ResultSet* second;  // owned
  };

  pmlib_error_t push(const Step& step) {
    if (count_ == capacity_) {
      const uint32_t grown = capacity_ == 0 ? 8 : capacity_ * 2;
      auto* bigger = static_cast<Step*>(pmcore::mem_realloc(steps_.get(), grown * sizeof(Step)));
      if (bigger == nullptr) return kErrMemory;
      steps_.release();
      steps_.reset(bigger);
      capacity_ = grown;
    }
    steps_.get()[count_++] = step;
    return 0;
  }

  pmcore::MemPtr<Step> steps_;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

// Whether every member with entries in the set has both attributes: then neither filter
// rescores an entry, and each keeps or drops it unchanged.
pmlib_error_t members_judge_both(const ResultSet* results, const char* a, const char* b,
                                 bool* out) {
  *out = true;
  uint32_t count = 0;
  const ResultEntry* entries = entries_of(results, &count);
  return for_each_member(results, [&](c::Collection* member) {
    if (!*out || !holds_entries(entries, count, member)) return pmlib_error_t{0};
    c::AttributeColumn* first = nullptr;
    c::AttributeColumn* second = nullptr;
    pmlib_error_t code = column_of(member, a, &first);
    if (code == 0) code = column_of(member, b, &second);
    if (code == 0 && (first == nullptr || second == nullptr)) *out = false;
    return code;
  });
}

// "left OR right" over a filter, both plain comparisons, on a de-duplicated set: what the union
// of the two filtered copies gives is the set's own entries that either side keeps, in the set's
// order (the copies are subsequences of it, equal entries alike), so the entries are flagged by
// each side in turn, as the copies would be filtered, and compacted once. *done is false (and
// nothing changed) where that does not hold.
pmlib_error_t filter_union(Node* left, Node* right, ResultSet* results, bool* done) {
  *done = false;
  if (left->run != run_criterion || right->run != run_criterion || results->deduplicated == 0) {
    return 0;
  }
  Operands a{};
  Operands b{};
  if (!operands_of(left, &a) || !operands_of(right, &b)) return 0;
  uint32_t count = 0;
  entries_of(results, &count);
  if (count == 0) return 0;
  bool judged = false;
  pmlib_error_t code = members_judge_both(results, a.attribute->text, b.attribute->text, &judged);
  if (code != 0 || !judged) return code;
  pmcore::MemPtr<uint8_t> keep_left;
  pmcore::MemPtr<uint8_t> keep_right;
  if ((code = scratch(count, &keep_left)) != 0 || (code = scratch(count, &keep_right)) != 0) {
    return code;
  }
  std::memset(keep_left.get(), 1, count);
  std::memset(keep_right.get(), 1, count);
  *done = true;
  if ((code = filter_flags(left, results, keep_left.get())) != 0 ||
      (code = filter_flags(right, results, keep_right.get())) != 0) {
    return code;
  }
  for (uint32_t i = 0; i < count; ++i) keep_left.get()[i] |= keep_right.get()[i];
  return compact(results, keep_left.get());
}

// The items of "x OR y" for a fill of one member: both sides plain comparisons whose passing
// values (from the postings) all score the same, at most a full match, on both sides alike,
// marked with that score (both->score, where both->any). False where that does not hold (a side
// without postings, a value that cannot be scored, other scores, short memory).
bool union_marks(Node* left, Node* right, c::Collection* member, pmcore::MemPtr<uint64_t>* marked,
                 uint32_t* words, PassingValues* both) {
  for (Node* side : {left, right}) {
    PassingValues pass;
    if (!mark_one_score(side, member, marked, words, &pass)) return false;
    if (pass.any) {
      if (both->any && pass.score != both->score) return false;
      both->any = true;
      both->score = pass.score;
    }
  }
  return true;
}

// Takes the items `filter` drops out of the marks, judging each as the filter judges an entry of
// that item. False when an item cannot be judged.
bool keep_filtered(ItemFilter& filter, uint64_t* bits, uint32_t words) {
  uint32_t filter_words = 0;
  if (const uint64_t* kept = filter.marks(&filter_words)) {
    for (uint32_t w = 0; w < words; ++w) bits[w] &= w < filter_words ? kept[w] : 0;
    return true;
  }
  for (uint32_t w = 0; w < words; ++w) {
    for (uint64_t rest = bits[w]; rest != 0; rest &= rest - 1) {
      const auto bit = static_cast<uint32_t>(__builtin_ctzll(rest));
      bool keeps = false;
      if (filter.keeps((w << 6) | bit, nullptr, 0, &keeps) != 0) return false;
      if (!keeps) bits[w] &= ~(uint64_t{1} << bit);
    }
  }
  return true;
}

// "x OR y" filling an empty set of a collection without joins, as union_marks marks it: the
// plain run gathers each side's items with that score and merges the two runs (their entries of
// one item are alike), which is the items of either side with that score, highest id first.
// With `filter`, "(x OR y) AND filter", filter a plain comparison whose attribute the collection
// has: the plain run fills the union, then the filter keeps or drops each entry without changing
// its score, so the items it drops are taken out of the union's marks before they are written.
// *done says whether it did the fill; it leaves the set as it was otherwise (also where an item
// cannot be judged: the plain run then meets the failure where it does).
pmlib_error_t fill_union(Node* left, Node* right, Node* filter_node, ResultSet* results,
                         bool* done) {
  *done = false;
  Operands operands{};
  if (left == nullptr || right == nullptr ||
      (filter_node != nullptr &&
       (filter_node->run != run_criterion || !operands_of(filter_node, &operands)))) {
    return 0;
  }
  c::Collection* member = sole_member_of_empty(results);
  if (member == nullptr) return 0;
  c::MemberReadLock lock(results->collection, member);
  if (!lock.ok()) return 0;
  pmcore::MemPtr<uint64_t> marked;
  uint32_t words = 0;
  PassingValues both;
  if (!union_marks(left, right, member, &marked, &words, &both)) return 0;
  if (both.any && filter_node != nullptr) {
    const uint32_t count = bits_set(marked.get(), words);
    ItemFilter filter(filter_node, operands);
    pmlib_error_t code = 0;
    if (!filter.begin(member, count, &code) || !keep_filtered(filter, marked.get(), words)) {
      return 0;
    }
  }
  *done = true;
  if (!both.any) return 0;
  EntryWriter out(results, member);
  pmlib_error_t code = push_marked(marked.get(), words, both.score, true, out);
  if (code == 0) code = out.finish();
  if (code == 0) code = deduplicate_appended(results, Appended{0, true, Tail::kTurned});
  return code;
}

// What fills in "left AND right": a plain comparison, or a comparison's score compared with a
// number ("x >= -1000": the fill of x, kept where its score compares as asked).
struct FillSide {
  Node* comparison = nullptr;
  Operands operands{};
  const Node* score_comparison = nullptr;  // nullptr for a plain comparison
  int32_t number = 0;
};

bool fill_side_of(Node* left, FillSide* out) {
  Node* comparison = left;
  if (left->run == run_score_comparison) {
    if (left->left == nullptr || !is_number(left->right) || is_number(left->left)) return false;
    comparison = left->left;
    out->number = signed_value(left->right);
    out->score_comparison = left;
  } else if (left->run != run_criterion) {
    return false;
  }
  out->comparison = comparison;
  return comparison->run == run_criterion && operands_of(comparison, &out->operands);
}

// "left AND right" filling an empty set of a collection without joins, left filling (see
// FillSide) and right a plain comparison or the OR of two, whose attributes the collection
// has: one walk over the items, each pushed only when right keeps it, with the score the fill
// gives it. The plain run fills every item left passes, de-duplicates the run (reverses it),
// then flags and compacts the set side by side; a filter over a member that has its attribute
// changes no score, so the entries it keeps are these, in this order. *done is false, and
// whatever was written must be dropped, where that does not hold and whenever a value cannot
// be scored or memory runs out: the plain run then meets the failure where it does.
// Out of line: run_and_or recurses once per nested group, and this walk's state would otherwise
// sit in every one of its frames.
[[gnu::noinline]] pmlib_error_t fill_and_filter(Node* left, Node* right, ResultSet* both,
                                                bool* done) {
  *done = false;
  c::Collection* member = sole_member_of_empty(both);
  FillSide fill;
  if (member == nullptr || !fill_side_of(left, &fill)) return 0;
  Node* first = right;
  Node* second = nullptr;
  if (right->kind == kKindOr && right->run == run_and_or) {
    first = right->left;
    second = right->right;
    if (first == nullptr || second == nullptr || second->run != run_criterion) return 0;
  }
  Operands first_operands{};
  Operands second_operands{};
  if (first->run != run_criterion || !operands_of(first, &first_operands) ||
      (second != nullptr && !operands_of(second, &second_operands))) {
    return 0;
  }
  c::MemberReadLock lock(both->collection, member);
  if (!lock.ok()) return 0;
  const Node* attribute = fill.operands.attribute;
  const uint32_t kind = fill.comparison->kind;
  const int32_t threshold = fill.comparison->pass_threshold;
  c::AttributeColumn* column = nullptr;
  if (column_of(member, attribute->text, &column) != 0 || column == nullptr) return 0;
  const c::ValueEntry* values = nullptr;
  uint32_t value_count = 0;
  c::column_entries(column, &values, &value_count);
  MemberIds ids;
  if (member_ids(member, &ids) != 0) return 0;
  Scorer scorer(fill.comparison, fill.operands);
  scorer.begin(member);
  scorer.expect_lookups(ids.count);
  ItemFilter filter_a(first, first_operands);
  ItemFilter filter_b(second != nullptr ? second : first,
                      second != nullptr ? second_operands : first_operands);
  pmlib_error_t code = 0;
  if (!filter_a.begin(member, ids.count, &code) ||
      (second != nullptr && !filter_b.begin(member, ids.count, &code))) {
    return 0;
  }
  const bool a_reads_fill = filter_a.column() == column;
  const bool b_reads_fill = filter_b.column() == column;
  // A filter of the fill's own comparison (more-like-this filters on the mood it fills by) is
  // judged in the fill's scan.
  ItemFilter* in_scan = nullptr;
  if (filter_a.judges_fill_values(attribute, scorer, column)) {
    in_scan = &filter_a;
  } else if (second != nullptr && filter_b.judges_fill_values(attribute, scorer, column)) {
    in_scan = &filter_b;
  }

  const Appended appended = appended_from(both, true);
  EntryWriter out(both, member);
  ItemWalk walk(values, value_count);
  // Where the fill and the filter judged in its scan are not "!=" and any other filter reads
  // marks, one best score per item decides it (see best_score): the walk then keeps to that.
  const ItemFilter* other = in_scan == &filter_b ? &filter_a
                            : second != nullptr  ? &filter_b
                                                 : nullptr;
  uint32_t words = 0;
  const uint64_t* marks = other != nullptr ? other->marks(&words) : nullptr;
  // The fill's score comparison, or one every score passes.
  const SignedRange range = fill.score_comparison != nullptr
                                ? SignedRange(fill.score_comparison->kind, fill.number)
                                : SignedRange(kKindGreaterEqual, INT32_MIN);
  const bool by_best = in_scan != nullptr && kind != kKindNotEqual &&
                       in_scan->kind() != kKindNotEqual && (other == nullptr || marks != nullptr);
  if (by_best) {
    const int32_t judged_threshold = in_scan->threshold();
    for (uint32_t position = 0; position < ids.count; ++position) {
      const uint32_t id = ids.slots[position] + 1;
      const c::ValueEntry* own = nullptr;
      const uint32_t own_count = walk.item(id, &own);
      int32_t best = 0;  // the scans' best without values
      if (own_count != 0 && best_score(scorer, own, own_count, &best) != 0) return 0;
      if (best < threshold || !range.passes(best)) continue;
      bool keep = best >= judged_threshold;
      if (marks != nullptr) {
        const uint64_t word = (id >> 6) < words ? marks[id >> 6] : 0;
        keep = keep || ((word >> (id & 63)) & 1) != 0;
      }
      if (keep && out.push(id, best) != 0) return 0;
    }
  }
  // Otherwise each item's scans decide it.
  for (uint32_t position = 0; !by_best && position < ids.count; ++position) {
    const uint32_t id = ids.slots[position] + 1;
    const c::ValueEntry* own = nullptr;
    const uint32_t own_count = walk.item(id, &own);
    ScanResult scan{};
    ScanResult judged{};
    if (in_scan != nullptr) {
      if (scan_item_both(kind, in_scan->kind(), scorer, own, own_count, &scan, &judged) != 0) {
        return 0;
      }
    } else if (scan_item(attribute, kind, scorer, own, own_count, false, &scan) != 0) {
      return 0;
    }
    if (!satisfies(kind, scan, threshold) || !range.passes(scan.best)) continue;
    // Both sides of an OR judge every entry in the plain run: a side that cannot score a value
    // fails it even where the other side keeps the entry.
    bool keep = false;
    if (in_scan == &filter_a) {
      keep = filter_a.keeps_scan(judged);
    } else if (filter_a.keeps(id, a_reads_fill ? own : nullptr, own_count, &keep) != 0) {
      return 0;
    }
    if (second != nullptr) {
      bool keep_b = false;
      if (in_scan == &filter_b) {
        keep_b = filter_b.keeps_scan(judged);
      } else if (filter_b.keeps(id, b_reads_fill ? own : nullptr, own_count, &keep_b) != 0) {
        return 0;
      }
      keep = keep || keep_b;
    }
    if (keep && out.push(id, scan.best) != 0) return 0;
  }
  if (out.finish() != 0) return 0;
  Appended walked = appended;
  walked.tail = Tail::kReversed;
  if (deduplicate_appended(both, walked) != 0) return 0;
  *done = true;
  return 0;
}

}  // namespace

// The chain of AND and OR nodes down the right side runs in a loop; only a left side that is a
// group of its own runs one call deeper.
pmlib_error_t run_and_or(Node* node, ResultSet* results, bool filter) {
  AndOrSteps steps;
  pmlib_error_t code = 0;
  while (code == 0 && is_and_or(node)) {
    Node* left = node->left;
    Node* right = node->right;
    if (left == nullptr || right == nullptr) return kErrNode;
    if (node->kind == kKindAnd && !filter) {
      // The items of the left side that the right side keeps, with the left side's scores.
      ResultSetPtr both;
      if ((code = new_result_set(results, &both)) != 0) return code;
      bool done = false;
      if ((code = left->kind == kKindOr && left->run == run_and_or
                      ? fill_union(left->left, left->right, right, both.get(), &done)
                      : fill_and_filter(left, right, both.get(), &done)) != 0) {
        return code;
      }
      if (done) {
        if ((code = steps.merge(results, std::move(both))) != 0) return code;
        return steps.finish();
      }
      // What a fused walk wrote, if it gave up, is dropped with its set.
      if ((code = new_result_set(results, &both)) != 0 ||
          (code = run_node(left, both.get(), false)) != 0) {
        return code;
      }
      ResultSet* next = both.get();
      code = steps.merge(results, std::move(both));
      results = next;
      filter = true;
    } else if (node->kind == kKindAnd || !filter) {
      if (node->kind == kKindOr && !is_and_or(right)) {
        bool done = false;
        if ((code = fill_union(left, right, nullptr, results, &done)) != 0) return code;
        if (done) return steps.finish();
      }
      code = run_node(left, results, filter);
      if (code == 0) code = steps.deduplicate(results);
    } else {
      if (!is_and_or(right)) {
        bool done = false;
        if ((code = filter_union(left, right, results, &done)) != 0) return code;
        if (done) return steps.finish();
      }
      // Each side filters its own copy; the union of what they kept replaces the set.
      ResultSetPtr first, second;
      if ((code = new_result_set(results, &first)) != 0 ||
          (code = new_result_set(results, &second)) != 0 ||
          (code = pdl::results_merge(first.get(), results)) != 0 ||
          (code = pdl::results_merge(second.get(), results)) != 0 ||
          (code = run_node(left, first.get(), true)) != 0) {
        return code;
      }
      ResultSet* next = second.get();
      code = steps.unite(results, std::move(first), std::move(second));
      results = next;
    }
    node = right;
  }
  if (code == 0) code = run_node(node, results, filter);
  if (code == 0) code = steps.finish();
  return code;
}

}  // namespace pmlib::pdl
