// The reference evaluation: the plain form of running a statement, kept unchanged so that the
// fast paths of the run operations (playlist_pdl_actions.cpp and the files it names) can be
// checked against it result for result. Every fill walks all items, every filter finds an item's
// values by binary search, every sort and de-duplication is the byte-wise core sort over the
// whole result set.
#include "pdl/playlist_pdl_reference.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "collections/playlist_collection.h"
#include "core/pmcore_format.h"
#include "core/pmcore_hashtable.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_random_common.h"
#include "core/pmcore_string.h"
#include "core/pmcore_vector.h"
#include "core/pmcore_vector2.h"
#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_node_stack.h"
#include "pdl/playlist_pdl_results.h"

namespace pmlib::pdl::reference {
namespace {

namespace c = collections;
using attributes::kItemValueTextBit;
using attributes::kScoreFullMatch;
using attributes::kScoreNoMatch;
using attributes::kScoreNotCompared;

bool is_number(const Node* node) { return node != nullptr && node->kind == kKindNumber; }
int32_t signed_value(const Node* node) { return pmcore_string_to_int(node->text); }
uint32_t unsigned_value(const Node* node) { return pmcore_string_to_uint(node->text); }

RunFn reference_of(RunFn run);

// Runs a node with the reference form of the operation that resolution attached to it.
pmlib_error_t run_node(Node* node, ResultSet* results, bool filter) {
  if (node == nullptr || node->run == nullptr) return kErrNode;
  RunFn run = reference_of(node->run);
  if (run == nullptr) return kErrNode;
  return run(node, results, filter);
}

ResultEntry* entries_of(const ResultSet* results, uint32_t* count) {
  void* data = nullptr;
  *count = 0;
  pmcore_vector2_info(results->entries, &data, nullptr, count);
  return static_cast<ResultEntry*>(data);
}

struct ResultSetDeleter {
  void operator()(ResultSet* results) const { pdl::results_destroy(results); }
};
using ResultSetPtr = std::unique_ptr<ResultSet, ResultSetDeleter>;

pmlib_error_t new_result_set(const ResultSet* like, ResultSetPtr* out) {
  ResultSet* made = nullptr;
  pmlib_error_t code = pdl::results_create(like->collection, &made);
  if (code == 0) out->reset(made);
  return code;
}

// Scratch arrays of one operation: allocated once per operation, never per item.
template <typename T>
pmlib_error_t scratch(uint32_t count, pmcore::MemPtr<T>* out) {
  out->reset(static_cast<T*>(pmcore::mem_alloc_zeroed(count, sizeof(T))));
  return *out == nullptr ? kErrMemory : 0;
}

// Drops the entries whose keep flag is 0; the others keep their order. Linear: kept entries are
// swapped forward, the dropped ones end up behind them and are truncated (with their references).
pmlib_error_t compact(ResultSet* results, const uint8_t* keep) {
  uint32_t count = 0;
  ResultEntry* entries = entries_of(results, &count);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (keep[i] == 0) continue;
    if (i != kept) std::swap(entries[kept], entries[i]);
    ++kept;
  }
  return pdl::results_truncate(results, kept);
}

// The attribute operand (the identifier with an implementation) and the value operand of a
// comparison. False unless exactly one operand is such an identifier.
struct Operands {
  Node* attribute;
  Node* value;
  bool attribute_on_left;
};

bool is_attribute(const Node* node) {
  return node != nullptr && node->kind == kKindIdentifier && node->implementation != nullptr;
}

bool operands_of(Node* node, Operands* out) {
  if (node->left == nullptr || node->right == nullptr) return false;
  const bool left = is_attribute(node->left);
  const bool right = is_attribute(node->right);
  if (left == right) return false;
  *out = left ? Operands{node->left, node->right, true} : Operands{node->right, node->left, false};
  return true;
}

// The column of the attribute name in member, or nullptr when the member has no such attribute.
pmlib_error_t column_of(const c::Collection* member, const char* name, c::AttributeColumn** out) {
  *out = nullptr;
  if (name == nullptr) return 0;
  pmlib_error_t code = c::find_attribute_column(member, name, out);
  if (code == PMCORE_DT_NOT_FOUND) {
    *out = nullptr;
    return 0;
  }
  return code;
}

// Calls visit(member) for each member of the result set's collection (the collection itself, then
// the collections joined to it) while holding that member's read lock.
template <typename Visit>
pmlib_error_t for_each_member(const ResultSet* results, Visit&& visit) {
  const c::Collection* owner = results->collection;
  const uint32_t members = c::member_count(owner);
  for (uint32_t m = 0; m < members; ++m) {
    c::Collection* member = c::member_at(owner, m);
    if (member == nullptr) continue;
    c::MemberReadLock lock(owner, member);
    if (!lock.ok()) return lock.result();
    pmlib_error_t code = visit(member);
    if (code != 0) return code;
  }
  return 0;
}

// Calls visit(ident id) for each item of member, in the order of its idents (ascending ids).
template <typename Visit>
pmlib_error_t for_each_ident(const c::Collection* member, Visit&& visit) {
  uint32_t idents = 0;
  pmlib_error_t code = pmcore_stringtable_count(member->idents, &idents);
  for (uint32_t position = 0; code == 0 && position < idents; ++position) {
    uint32_t id = 0;
    code = pmcore_stringtable_enum(member->idents, position, &id, nullptr);
    if (code == 0) code = visit(id);
  }
  return code;
}

// Visits the entries of a result set member by member under each member's read lock:
// begin(member) first, then each(index, entry) for every entry of that member. One pass per
// member takes each lock once, whatever the order of the entries.
template <typename Begin, typename Each>
pmlib_error_t for_entries_by_member(ResultSet* results, Begin&& begin, Each&& each) {
  return for_each_member(results, [&](c::Collection* member) {
    uint32_t count = 0;
    ResultEntry* entries = entries_of(results, &count);
    bool any = false;
    for (uint32_t i = 0; i < count && !any; ++i) any = entries[i].collection == member;
    if (!any) return pmlib_error_t{0};
    pmlib_error_t code = begin(member);
    for (uint32_t i = 0; code == 0 && i < count; ++i) {
      if (entries[i].collection == member) code = each(i, entries[i]);
    }
    return code;
  });
}

// The values of one item in a column: the run of its entries, found by binary search.
void item_values(const c::AttributeColumn* column, uint32_t ident_id, const c::ValueEntry** first,
                 uint32_t* count) {
  *first = nullptr;
  *count = 0;
  c::column_item_entries(column, ident_id, first, count);
}

// Scores one item value: numbers through score_number, texts (bit 31) through score_text on the
// member's text; an empty scoring entry scores -1000.
pmlib_error_t score_value(const Node* attribute, const c::Collection* member, uint32_t value,
                          int32_t* score) {
  const attributes::AttributeImpl* impl = attribute->implementation;
  if ((value & kItemValueTextBit) != 0) {
    if (impl->score_text == nullptr) {
      *score = kScoreNoMatch;
      return 0;
    }
    const char* text = nullptr;
    pmlib_error_t code = c::value_text(member, value, &text);
    if (code != 0) return code;
    return impl->score_text(attribute->criterion, text, score);
  }
  if (impl->score_number == nullptr) {
    *score = kScoreNoMatch;
    return 0;
  }
  return impl->score_number(attribute->criterion, value, score);
}

struct ScanResult {
  int32_t best;
  bool excluded;
};

// The value scan of one item for a comparison of kind `kind`. It stops as soon as the outcome is
// known: best reached 1000, or (for "!=") a value that is not a full match excluded the item.
pmlib_error_t scan_item(const Node* attribute, uint32_t kind, const c::Collection* member,
                        const c::ValueEntry* values, uint32_t count, bool filter, ScanResult* out) {
  out->best = 0;
  out->excluded = false;
  if (count == 0 || attribute->criterion_active == 0) return 0;
  out->best = kScoreNoMatch;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t score = 0;
    pmlib_error_t code = score_value(attribute, member, values[i].value, &score);
    if (code != 0) return code;
    // Filling passes over values the criterion does not compare; filtering counts them.
    if (!filter && score == kScoreNotCompared) continue;
    if (score > out->best) out->best = score;
    if (kind == kKindNotEqual) {
      if (score < kScoreFullMatch) {
        out->excluded = true;
        break;
      }
    } else if (out->best >= kScoreFullMatch) {
      break;
    }
  }
  return 0;
}

bool satisfies(uint32_t kind, const ScanResult& scan, int32_t threshold) {
  if (kind == kKindNotEqual) return !scan.excluded;
  return scan.best >= threshold;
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

bool compare_signed(uint32_t kind, int32_t a, int32_t b) {
  switch (kind) {
    case kKindEqual:
      return a == b;
    case kKindNotEqual:
      return a != b;
    case kKindLess:
      return a < b;
    case kKindLessEqual:
      return a <= b;
    case kKindGreater:
      return a > b;
    case kKindGreaterEqual:
      return a >= b;
    default:
      return false;
  }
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

// The groups of LIMIT ... PER: equal number values form one group, and so do equal texts, also
// across members (each member interns its texts with ids of its own). Each group gets a dense
// index in the order it is first met, so that counting needs no hash per kept entry.
class Groups {
 public:
  Groups() = default;
  ~Groups() {
    pmcore_hashtable_delete(table_);
    pmcore_strbuf_delete(key_);
  }
  Groups(const Groups&) = delete;
  Groups& operator=(const Groups&) = delete;

  pmlib_error_t index_of(const c::Collection* member, uint32_t value, uint32_t* out) {
    pmlib_error_t code = 0;
    if (table_ == nullptr) {
      code = pmcore_hashtable_create(&table_, PMCORE_HASH_CASE_SENSITIVE, nullptr);
      if (code == 0) code = pmcore_strbuf_create(&key_, nullptr, 0);
      if (code != 0) return code;
    }
    if ((code = pmcore_strbuf_clear(key_)) != 0) return code;
    if ((value & kItemValueTextBit) != 0) {
      const char* text = nullptr;
      code = c::value_text(member, value, &text);
      if (code == 0) code = pmcore_strbuf_append(key_, "t", nullptr);
      if (code == 0) code = pmcore_strbuf_append(key_, text != nullptr ? text : "", nullptr);
    } else {
      code = pmcore_strbuf_append_format(key_, "n%u", value);
    }
    if (code != 0) return code;
    char* key = nullptr;
    pmcore_strbuf_get(key_, &key, nullptr);
    void* data = nullptr;
    code = pmcore_hashtable_get(table_, key, 0, &data, nullptr);
    if (code == 0) {
      pmcore::mem_copy(out, data, sizeof *out);
      return 0;
    }
    if (code != PMCORE_DT_NOT_FOUND) return code;
    *out = count_;
    code = pmcore_hashtable_add(table_, key, out, sizeof *out, true);
    if (code == 0) ++count_;
    return code;
  }

 private:
  pmcore_hashtable_t table_ = nullptr;
  pmcore_strbuf_t key_ = nullptr;
  uint32_t count_ = 0;
};

// Keeps the best k entries of each group. The set is in score order already (plain_limit sorts
// it), so walking it once and keeping the first k of each group keeps the best k, in that order.
pmlib_error_t limit_per(Node* node, ResultSet* results) {
  if (!is_number(node->left)) return kErrNode;
  const uint32_t k = unsigned_value(node->left);
  const uint32_t count = pdl::results_count(results);
  if (k == 0 || count <= k) return 0;

  // 1. Each entry's grouping value (the item's first value of the PER attribute, else 0) and the
  //    index of its group, read member by member under each member's lock.
  pmcore::MemPtr<uint32_t> group;
  pmlib_error_t code = scratch(count, &group);
  if (code != 0) return code;
  Groups groups;
  const char* name = node->right->text;
  c::AttributeColumn* column = nullptr;
  const c::Collection* current = nullptr;
  code = for_entries_by_member(
      results,
      [&](const c::Collection* member) {
        current = member;
        return column_of(member, name, &column);
      },
      [&](uint32_t i, ResultEntry& entry) {
        entry.grouping_value = 0;
        if (column != nullptr) {
          const c::ValueEntry* values = nullptr;
          uint32_t held = 0;
          item_values(column, entry.ident_id, &values, &held);
          if (held != 0) entry.grouping_value = values[0].value;
        }
        return groups.index_of(current, entry.grouping_value, &group.get()[i]);
      });
  if (code != 0) return code;

  // 2. The first k entries of each group stay; the others keep their order.
  pmcore::MemPtr<uint32_t> in_group;
  pmcore::MemPtr<uint8_t> keep;
  if ((code = scratch(count, &in_group)) != 0 || (code = scratch(count, &keep)) != 0) return code;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t& seen = in_group.get()[group.get()[i]];
    keep.get()[i] = seen < k ? 1 : 0;
    if (seen < k) ++seen;
  }
  return compact(results, keep.get());
}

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

pmlib_error_t run_statement(Statement* statement, ResultSet* results) {
  if (statement == nullptr || results == nullptr) return kErrNode;
  pmlib_error_t code = pmcore_vector_sort(statement->clauses, compare_clauses, true);
  if (code != 0) return code;
  uint32_t count = 0;
  pmcore_vector_count(statement->clauses, &count);
  for (uint32_t i = 0; i < count; ++i) {
    uintptr_t value = 0;
    code = pmcore_vector_get(statement->clauses, i, &value);
    if (code != 0) return code;
    code = run_node(reinterpret_cast<Node*>(value), results, false);
    if (code != 0) return code;
  }
  return pdl::results_sort_by_score(results);
}

pmlib_error_t plain_all_items(Node*, ResultSet* results, bool) {
  return for_each_member(results, [&](c::Collection* member) {
    uint32_t idents = 0;
    pmlib_error_t code = pmcore_stringtable_count(member->idents, &idents);
    // One growth for the whole member rather than one per doubling.
    if (code == 0) {
      code = pmcore_vector2_reserve(results->entries, pdl::results_count(results) + idents);
    }
    if (code != 0) return code;
    return for_each_ident(member, [&](uint32_t id) {
      return pdl::results_add(results, member, id, kScoreFullMatch);
    });
  });
}

pmlib_error_t plain_where(Node* node, ResultSet* results, bool filter) {
  return run_node(node->right, results, filter);
}

namespace {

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
    while (count_ != 0) {
      const Step step = steps_.get()[--count_];
      ResultSetPtr first(step.first);
      ResultSetPtr second(step.second);
      pmlib_error_t code = 0;
      if (second != nullptr) {
        if ((code = pdl::results_replace(step.target, first.get())) == 0) {
          code = pdl::results_merge(step.target, second.get());
        }
      } else if (first != nullptr) {
        code = pdl::results_merge(step.target, first.get());
      }
      if (code == 0) code = pdl::results_deduplicate(step.target);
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

}  // namespace

// The chain of AND and OR nodes down the right side runs in a loop; only a left side that is a
// group of its own runs one call deeper.
pmlib_error_t plain_and_or(Node* node, ResultSet* results, bool filter) {
  AndOrSteps steps;
  pmlib_error_t code = 0;
  while (code == 0 && is_and_or(node)) {
    Node* left = node->left;
    Node* right = node->right;
    if (left == nullptr || right == nullptr) return kErrNode;
    if (node->kind == kKindAnd && !filter) {
      // The items of the left side that the right side keeps, with the left side's scores.
      ResultSetPtr both;
      if ((code = new_result_set(results, &both)) != 0 ||
          (code = run_node(left, both.get(), false)) != 0) {
        return code;
      }
      ResultSet* next = both.get();
      code = steps.merge(results, std::move(both));
      results = next;
      filter = true;
    } else if (node->kind == kKindAnd || !filter) {
      code = run_node(left, results, filter);
      if (code == 0) code = steps.deduplicate(results);
    } else {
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

pmlib_error_t plain_criterion(Node* node, ResultSet* results, bool filter) {
  Operands operands{};
  if (!operands_of(node, &operands)) return kErrNode;
  const Node* attribute = operands.attribute;
  const uint32_t kind = node->kind;
  const int32_t threshold = node->pass_threshold;

  if (filter) {
    uint32_t count = 0;
    entries_of(results, &count);
    if (count == 0) return 0;
    pmcore::MemPtr<uint8_t> keep;
    pmlib_error_t code = scratch(count, &keep);
    if (code != 0) return code;
    for (uint32_t i = 0; i < count; ++i) keep.get()[i] = 1;
    c::AttributeColumn* column = nullptr;
    const c::Collection* current = nullptr;
    code = for_entries_by_member(
        results,
        [&](const c::Collection* member) {
          current = member;
          return column_of(member, attribute->text, &column);
        },
        [&](uint32_t i, ResultEntry& entry) {
          // A member without the attribute cannot judge its items: they stay, scored 0.
          if (column == nullptr) {
            entry.score = 0;
            return pmlib_error_t{0};
          }
          const c::ValueEntry* values = nullptr;
          uint32_t n = 0;
          item_values(column, entry.ident_id, &values, &n);
          ScanResult scan{};
          pmlib_error_t scanned = scan_item(attribute, kind, current, values, n, true, &scan);
          if (scanned == 0 && !satisfies(kind, scan, threshold)) keep.get()[i] = 0;
          return scanned;
        });
    if (code != 0) return code;
    return compact(results, keep.get());
  }

  pmlib_error_t code = for_each_member(results, [&](c::Collection* member) {
    c::AttributeColumn* column = nullptr;
    pmlib_error_t found = column_of(member, attribute->text, &column);
    if (found != 0 || column == nullptr) return found;  // without the attribute: nothing
    const c::ValueEntry* values = nullptr;
    uint32_t value_count = 0;
    c::column_entries(column, &values, &value_count);
    // Idents come in ascending id order and the column is sorted by ident id: one walk over both.
    uint32_t next = 0;
    return for_each_ident(member, [&](uint32_t id) {
      while (next < value_count && values[next].ident_id < id) ++next;
      uint32_t end = next;
      while (end < value_count && values[end].ident_id == id) ++end;
      ScanResult scan{};
      pmlib_error_t scanned =
          scan_item(attribute, kind, member, values + next, end - next, false, &scan);
      next = end;
      if (scanned != 0 || !satisfies(kind, scan, threshold)) return scanned;
      return pdl::results_add(results, member, id, scan.best);
    });
  });
  if (code != 0) return code;
  return pdl::results_deduplicate(results);
}

pmlib_error_t plain_order_criterion(Node* node, ResultSet* results, bool) {
  Operands operands{};
  // A node without an attribute operand (AND, OR) counts as an inactive condition.
  if (!operands_of(node, &operands) || operands.attribute->criterion_active == 0) {
    uint32_t count = 0;
    ResultEntry* entries = entries_of(results, &count);
    for (uint32_t i = 0; i < count; ++i) entries[i].score = 0;
    return 0;
  }
  const Node* attribute = operands.attribute;
  c::AttributeColumn* column = nullptr;
  const c::Collection* current = nullptr;
  return for_entries_by_member(
      results,
      [&](const c::Collection* member) {
        current = member;
        return column_of(member, attribute->text, &column);
      },
      [&](uint32_t, ResultEntry& entry) {
        if (column == nullptr) return pmlib_error_t{0};  // not this member's attribute: unchanged
        const c::ValueEntry* values = nullptr;
        uint32_t n = 0;
        item_values(column, entry.ident_id, &values, &n);
        if (n == 0) {
          entry.score = 0;
          return pmlib_error_t{0};
        }
        // Only the first value counts here.
        int32_t score = 0;
        pmlib_error_t code = score_value(attribute, current, values[0].value, &score);
        if (code == 0 && score != kScoreNotCompared) entry.score = score;
        return code;
      });
}

pmlib_error_t plain_score_comparison(Node* node, ResultSet* results, bool filter) {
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
  auto rescore = [&](Node* operand) { return plain_order_criterion(operand, results, filter); };
  if ((code = operand_values(left, results, left_done, rescore, lhs, count)) != 0 ||
      (code = operand_values(right, results, right_done, rescore, rhs, count)) != 0) {
    return code;
  }
  for (uint32_t i = 0; i < count; ++i) {
    keep.get()[i] = compare_signed(node->kind, lhs[i], rhs[i]) ? 1 : 0;
  }
  return compact(results, keep.get());
}

pmlib_error_t plain_order(Node* node, ResultSet* results, bool filter) {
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
    for (uint32_t i = 0; i < count_; ++i) {
      const uint32_t v = static_cast<uint32_t>(x[i]);
      switch (kind) {
        case kKindPlus:
          a[i] += b[i] * v;
          break;
        case kKindMinus:
          a[i] += b[i] * v;
          b[i] = 0u - b[i];
          break;
        default:  // kKindMultiply
          b[i] *= v;
          break;
      }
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

// A chain x1 o1 x2 o2 ... xm groups to the right; its operands run in a loop, from the left, each
// on the scores the one before left (the first with the given flag, the rest filtering), and the
// operators are applied from the right once the last operand has run.
pmlib_error_t plain_arithmetic(Node* node, ResultSet* results, bool filter) {
  const uint32_t count = pdl::results_count(results);
  pmcore::MemPtr<int32_t> values;
  pmlib_error_t code = 0;
  if (count != 0 && (code = scratch(count, &values)) != 0) return code;
  OpenOperators open(count);
  if (count != 0 && (code = open.start()) != 0) return code;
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

pmlib_error_t plain_rand(Node* node, ResultSet* results, bool) {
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

pmlib_error_t plain_limit(Node* node, ResultSet* results, bool) {
  if (node->left == nullptr || node->right == nullptr) return kErrNode;
  if (pdl::results_count(results) < 2) return 0;
  pmlib_error_t code = pdl::results_sort_by_score(results);
  if (code != 0) return code;
  if (node->right->kind == kKindResults) {
    return pdl::results_truncate(results, unsigned_value(node->left));
  }
  return limit_per(node, results);
}

RunFn reference_of(RunFn run) {
  if (run == pdl::run_all_items) return plain_all_items;
  if (run == pdl::run_where) return plain_where;
  if (run == pdl::run_and_or) return plain_and_or;
  if (run == pdl::run_order) return plain_order;
  if (run == pdl::run_arithmetic) return plain_arithmetic;
  if (run == pdl::run_rand) return plain_rand;
  if (run == pdl::run_criterion) return plain_criterion;
  if (run == pdl::run_order_criterion) return plain_order_criterion;
  if (run == pdl::run_score_comparison) return plain_score_comparison;
  if (run == pdl::run_limit) return plain_limit;
  return nullptr;
}

}  // namespace

pmlib_error_t pdl_run_reference(Statement* statement, ResultSet* results) {
  return run_statement(statement, results);
}

}  // namespace pmlib::pdl::reference
