// Evaluation of a parsed statement: preparation asks the attribute implementations for one
// criterion per comparison, and running fills a result set from the items of the collection and of
// its joined members, rescores it by the ORDER expression, applies the LIMIT terms and sorts it by
// score. Every pass over a result set or a member is linear apart from the sorts, so a statement
// over n items costs n log n: fills walk a member's idents and a column's values (both in
// ascending ident id order) side by side, filters reach an item's values through the column's
// look-up (playlist_coll_index.h), each distinct value is scored once per operation, and sorts are
// the typed copy of the core sort, partial where only the first k entries survive.
//
// The results are exactly those of the plain evaluation kept in playlist_pdl_reference.cpp (the
// same entries, scores and order, equal scores included); tests compare the two.
#include "pdl/playlist_pdl_actions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "collections/playlist_coll_index.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_format.h"
#include "core/pmcore_hashtable.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_sort_typed.h"
#include "core/pmcore_random_common.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringtable.h"
#include "core/pmcore_vector.h"
#include "core/pmcore_vector2.h"
#include "frame/playlist_error_map.h"
#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_node_stack.h"
#include "pdl/playlist_pdl_results.h"
#include "pdl/playlist_pdl_value_map.h"

namespace pmlib::pdl {
namespace {

namespace c = collections;
using attributes::kItemValueTextBit;
using attributes::kScoreFullMatch;
using attributes::kScoreNoMatch;
using attributes::kScoreNotCompared;

// Low 16 bits of the set answers that preparation turns into an outcome of its own, whatever the
// package that answered.
// The seed or value gives nothing: the condition is dropped.
constexpr uint32_t kSetNoValue = frame::low_bits_of(PMLIB_PLAYLIST_E_NO_VALUE);
// The value is not in the attribute's list.
constexpr uint32_t kSetUnsupported = frame::low_bits_of(PMLIB_PLAYLIST_E_UNSUPPORTED);
// No list or correlates are loaded for the locale.
constexpr uint32_t kSetNoLocale = frame::low_bits_of(PMLIB_PLAYLIST_E_NO_LIST);
constexpr uint32_t kSetNotFound = frame::low_bits_of(PMLIB_PLAYLIST_E_NOT_FOUND);
// Set bits of a word, without the library call the baseline instruction set needs.
uint32_t bit_count(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
}
bool is_number(const Node* node) { return node != nullptr && node->kind == kKindNumber; }
int32_t signed_value(const Node* node) { return pmcore_string_to_int(node->text); }
uint32_t unsigned_value(const Node* node) { return pmcore_string_to_uint(node->text); }

pmlib_error_t run_node(Node* node, ResultSet* results, bool filter) {
  if (node == nullptr || node->run == nullptr) return kErrNode;
  return node->run(node, results, filter);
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

// Drops the entries whose keep flag is 0; the others keep their order. Linear: each entry is
// copied to the next kept place (entries hold no references) and one truncation drops the rest.
pmlib_error_t compact(ResultSet* results, const uint8_t* keep) {
  uint32_t count = 0;
  ResultEntry* entries = entries_of(results, &count);
  uint32_t kept = 0;
  // Without a branch: which entries stay is as good as random, and a missed guess costs more
  // than the copy.
  for (uint32_t i = 0; i < count; ++i) {
    entries[kept] = entries[i];
    kept += keep[i] != 0 ? 1u : 0u;
  }
  return pdl::results_truncate(results, kept);
}

// Appends entries of one member to a set a block at a time, so that a fill makes no call per
// entry; finish() drops what the last block did not use.
class EntryWriter {
 public:
  EntryWriter(ResultSet* results, c::Collection* member) : results_(results), member_(member) {}
  ~EntryWriter() { (void)finish(); }
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // The number of entries about to be pushed, when known: the first block takes them all, so
  // the set grows once instead of doubling its way there.
  void expect(uint32_t count) { expected_ = count; }

  pmlib_error_t push(uint32_t ident_id, int32_t score) {
    if (free_ == 0) {
      uint32_t block = written_ < 1024 ? 1024 : written_;
      if (written_ == 0 && expected_ > block) block = expected_;
      pmlib_error_t code = pdl::results_extend(results_, member_, block, &next_);
      if (code != 0) return code;
      free_ = block;
    }
    next_->ident_id = ident_id;
    next_->score = score;
    ++next_;
    --free_;
    ++written_;
    return 0;
  }
  // Room for exactly count entries more, written by the caller from *first on (valid until the
  // set next changes).
  pmlib_error_t claim(uint32_t count, ResultEntry** first) {
    *first = nullptr;
    pmlib_error_t code = finish();
    if (code != 0 || count == 0) return code;
    code = pdl::results_extend(results_, member_, count, first);
    if (code == 0) written_ += count;
    return code;
  }
  pmlib_error_t finish() {
    if (free_ == 0) return 0;
    const uint32_t unused = free_;
    free_ = 0;
    return pdl::results_truncate(results_, pdl::results_count(results_) - unused);
  }
  uint32_t written() const { return written_; }

 private:
  ResultSet* results_;
  c::Collection* member_;
  ResultEntry* next_ = nullptr;
  uint32_t free_ = 0;
  uint32_t written_ = 0;
  uint32_t expected_ = 0;
};

// What is known of a set before entries are appended to it and of the entries appended, so that
// the de-duplication after the append can merge two ordered runs instead of sorting.
enum class Tail {
  kDeduplicated,  // the appended entries are one per item, in de-duplication order
  kReversed,      // the same in the reverse order (one member's items in ascending ident order)
  kTurned,        // in de-duplication order, where the plain fill appends them in the reverse
  kUnknown,
};
struct Appended {
  uint32_t before;      // entries held before the append
  bool ordered_before;  // they were one per item, in de-duplication order
  Tail tail;
};

Appended appended_from(const ResultSet* results, bool tail_deduplicated) {
  return Appended{pdl::results_count(results), results->deduplicated != 0,
                  tail_deduplicated ? Tail::kDeduplicated : Tail::kUnknown};
}

pmlib_error_t deduplicate_appended(ResultSet* results, const Appended& appended) {
  if (appended.ordered_before && appended.tail != Tail::kUnknown) {
    return pdl::results_deduplicate_runs(results, appended.before,
                                         appended.tail == Tail::kReversed,
                                         appended.tail == Tail::kTurned);
  }
  return pdl::results_deduplicate_fast(results);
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

// The ident ids of member in the order of its idents (ascending): slots[i] + 1.
struct MemberIds {
  const uint32_t* slots = nullptr;
  uint32_t count = 0;
};
pmlib_error_t member_ids(const c::Collection* member, MemberIds* out) {
  return pmcore_stringtable_slots(member->idents, &out->slots, &out->count);
}

// A column's value entries item by item, for items asked in ascending ident order (the column
// is sorted by ident id): one walk over both.
class ItemWalk {
 public:
  ItemWalk(const c::ValueEntry* values, uint32_t count) : values_(values), count_(count) {}
  // The entries of item id (*first, and their number).
  uint32_t item(uint32_t id, const c::ValueEntry** first) {
    while (next_ < count_ && values_[next_].ident_id < id) ++next_;
    uint32_t end = next_;
    while (end < count_ && values_[end].ident_id == id) ++end;
    *first = values_ + next_;
    const uint32_t held = end - next_;
    next_ = end;
    return held;
  }

 private:
  const c::ValueEntry* values_;
  uint32_t count_;
  uint32_t next_ = 0;
};

struct MemberColumn;
void prefetch_block(const MemberColumn& column, uint32_t ident_id);
void prefetch_entries(const MemberColumn& column, uint32_t ident_id);
bool has_look_up(const MemberColumn& column);

// Whether any of the count entries is of member (a member without any is passed over).
bool holds_entries(const ResultEntry* entries, uint32_t count, const c::Collection* member) {
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].collection == member) return true;
  }
  return false;
}

// Visits the entries of a result set member by member under each member's read lock:
// begin(member) first, then each(index, entry) for every entry of that member. One pass per
// member takes each lock once, whatever the order of the entries. With a column given (set by
// begin), the look-ups of entries a little ahead are fetched early: a large column does not fit
// the caches (also read in order, the fetches ahead measured faster at a million items).
template <typename Begin, typename Each>
pmlib_error_t for_entries_by_member(ResultSet* results, Begin&& begin, Each&& each,
                                    const MemberColumn* ahead = nullptr) {
  constexpr uint32_t kAhead = 16;
  return for_each_member(results, [&](c::Collection* member) {
    uint32_t count = 0;
    ResultEntry* entries = entries_of(results, &count);
    if (!holds_entries(entries, count, member)) return pmlib_error_t{0};
    pmlib_error_t code = begin(member);
    // Set by begin: whether this member's column is looked up entry by entry.
    if (code != 0 || ahead == nullptr || !has_look_up(*ahead)) {
      for (uint32_t i = 0; code == 0 && i < count; ++i) {
        if (entries[i].collection == member) code = each(i, entries[i]);
      }
      return code;
    }
    for (uint32_t i = 0; code == 0 && i < count; ++i) {
      // Two steps ahead: the block far ahead, then the entries it points to nearer.
      if (i + 2 * kAhead < count && entries[i + 2 * kAhead].collection == member) {
        prefetch_block(*ahead, entries[i + 2 * kAhead].ident_id);
      }
      if (i + kAhead < count && entries[i + kAhead].collection == member) {
        prefetch_entries(*ahead, entries[i + kAhead].ident_id);
      }
      if (entries[i].collection == member) code = each(i, entries[i]);
    }
    return code;
  });
}

// The column of an attribute in one member with its item look-up; both nullptr when the member
// does not have the attribute.
struct MemberColumn {
  c::AttributeColumn* column = nullptr;
  const c::ColumnIndex* index = nullptr;
};
pmlib_error_t member_column(const c::Collection* member, const char* name, MemberColumn* out) {
  *out = MemberColumn{};
  pmlib_error_t code = column_of(member, name, &out->column);
  if (code == 0 && out->column != nullptr) code = c::column_index(out->column, &out->index);
  return code;
}

// The values of one item in a member's column.
void item_values(const MemberColumn& column, uint32_t ident_id, const c::ValueEntry** first,
                 uint32_t* count) {
  c::index_item_entries(column.index, ident_id, first, count);
}

void prefetch_block(const MemberColumn& column, uint32_t ident_id) {
  if (column.index != nullptr) c::index_prefetch_block(column.index, ident_id);
}
bool has_look_up(const MemberColumn& column) { return column.index != nullptr; }
void prefetch_entries(const MemberColumn& column, uint32_t ident_id) {
  if (column.index != nullptr) c::index_prefetch_entries(column.index, ident_id);
}

// Scores one item value: numbers through score_number, texts (bit 31) through score_text on the
// member's text; an empty scoring entry scores -1000.
pmlib_error_t score_value(const Node* attribute, const c::Collection* member,
                          const pmcore_stringtable_view_t& texts, uint32_t value, int32_t* score) {
  const attributes::AttributeImpl* impl = attribute->implementation;
  if ((value & kItemValueTextBit) != 0) {
    if (impl->score_text == nullptr) {
      *score = kScoreNoMatch;
      return 0;
    }
    const char* text = pmcore_stringtable_view_text(texts, value & ~kItemValueTextBit);
    if (text == nullptr) {
      // Asked the long way, for the answer it gives.
      pmlib_error_t code = c::value_text(member, value, &text);
      if (code != 0) return code;
    }
    return impl->score_text(attribute->criterion, text, score);
  }
  if (impl->score_number == nullptr) {
    *score = kScoreNoMatch;
    return 0;
  }
  return impl->score_number(attribute->criterion, value, score);
}

// The scores of one run of a statement, shared by the comparisons that make the same criterion
// (the same attribute and operator, and the same literal text or SEED, the statement's one seed),
// member by member: a statement that names "PM_Mood LIKE SEED" three times, as more-like-this
// does, scores each mood profile once. It lives for one pdl_run on its thread; nothing of it
// survives the run.
class SharedScores {
 public:
  SharedScores() = default;
  ~SharedScores() {
    for (uint32_t i = 0; i < count_; ++i) pmcore::mem_delete(slots_.get()[i].map);
  }
  SharedScores(const SharedScores&) = delete;
  SharedScores& operator=(const SharedScores&) = delete;

  // The map of one criterion in one member, made when missing; nullptr when memory is short.
  ValueMap* map_for(const Node* attribute, uint32_t op, const Node* value,
                    const c::Collection* member) {
    for (uint32_t i = 0; i < count_; ++i) {
      const Slot& slot = slots_.get()[i];
      if (slot.implementation == attribute->implementation && slot.op == op &&
          slot.value_kind == value->kind && slot.member == member &&
          same_text(slot.value_text, value->text)) {
        return slot.map;
      }
    }
    if (count_ == capacity_) {
      const uint32_t grown = capacity_ == 0 ? 8 : capacity_ * 2;
      auto* bigger = static_cast<Slot*>(pmcore::mem_realloc(slots_.get(), grown * sizeof(Slot)));
      if (bigger == nullptr) return nullptr;
      (void)slots_.release();
      slots_.reset(bigger);
      capacity_ = grown;
    }
    ValueMap* map = pmcore::mem_new<ValueMap>();
    if (map == nullptr) return nullptr;
    slots_.get()[count_++] =
        Slot{attribute->implementation, op, value->kind, value->text, member, map};
    return map;
  }

 private:
  static bool same_text(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
  }
  struct Slot {
    const attributes::AttributeImpl* implementation;
    uint32_t op;
    uint32_t value_kind;
    const char* value_text;
    const c::Collection* member;
    ValueMap* map;  // owned
  };
  pmcore::MemPtr<Slot> slots_;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

// The shared scores of the run on this thread, or nullptr outside pdl_run.
thread_local SharedScores* t_shared_scores = nullptr;

// score_value for one comparison's attribute operand over the items of one member, each distinct
// value scored once: a scorer's answer depends only on the criterion and the value (and, for a
// text, on the member's text table), so the remembered score is the one it would give again.
class Scorer {
 public:
  Scorer(const Node* comparison, const Operands& operands)
      : attribute_(operands.attribute),
        value_(operands.value),
        op_(operator_code(comparison->kind, operands.attribute_on_left)) {}
  // Called under the member's read lock, before any score of that hold: the view of its texts
  // is taken again each time (the member may have changed between two holds).
  void begin(const c::Collection* member) {
    texts_ = pmcore_stringtable_view_t{};
    if (pmcore_stringtable_view(member->texts, &texts_) != 0) texts_ = pmcore_stringtable_view_t{};
    if (member == member_ && map_ != nullptr) return;
    member_ = member;
    map_ = t_shared_scores != nullptr ? t_shared_scores->map_for(attribute_, op_, value_, member)
                                      : nullptr;
    if (map_ == nullptr) {
      own_.clear();
      map_ = &own_;
    }
  }
  // About to score count distinct values.
  void expect(uint32_t count) { map_->reserve(count); }
  // About to score the values of some items one by one (a walk), a look-up each.
  void expect_lookups(uint32_t items) { map_->expect_lookups(items); }
  // Whether other keeps its scores in the same map (the same criterion over the same member):
  // the two then give every value the same score.
  bool shares_scores_with(const Scorer& other) const {
    return map_ != nullptr && map_ == other.map_ && member_ == other.member_;
  }
  pmlib_error_t score(uint32_t value, int32_t* out) {
    if (const int32_t* known = map_->find(value)) {
      *out = *known;
      return 0;
    }
    pmlib_error_t code = score_value(attribute_, member_, texts_, value, out);
    if (code == 0) (void)map_->put(value, *out);
    return code;
  }

 private:
  const Node* attribute_;
  const Node* value_;
  uint32_t op_;
  const c::Collection* member_ = nullptr;
  pmcore_stringtable_view_t texts_;
  ValueMap* map_ = nullptr;
  ValueMap own_;
};

// Starts the scoring of one member: the scorer's memo for it and the attribute's column there.
pmlib_error_t begin_member(const c::Collection* member, const Node* attribute, Scorer* scorer,
                           MemberColumn* column) {
  scorer->begin(member);
  return member_column(member, attribute->text, column);
}

// The score ORDER gives an item of member, whose column of the attribute is column: that of its
// first value (only the first counts), 0 without values. *score stays as it was where the member
// lacks the attribute or the criterion does not compare that value.
inline pmlib_error_t order_score(const MemberColumn& column, Scorer& scorer, uint32_t ident_id,
                                 int32_t* score) {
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

struct ScanResult {
  int32_t best;
  bool excluded;
};

// One value's step of a scan: filling passes over values the criterion does not compare,
// filtering counts them. True once the scan's outcome is known: best reached 1000, or (for "!=")
// a value that is not a full match excluded the item.
bool scan_step(uint32_t kind, int32_t score, bool filter, ScanResult* out) {
  if (!filter && score == kScoreNotCompared) return false;
  if (score > out->best) out->best = score;
  if (kind == kKindNotEqual) {
    if (score < kScoreFullMatch) {
      out->excluded = true;
      return true;
    }
    return false;
  }
  return out->best >= kScoreFullMatch;
}

// The value scan of one item for a comparison of kind `kind`, stopping as soon as the outcome is
// known.
pmlib_error_t scan_item(const Node* attribute, uint32_t kind, Scorer& scorer,
                        const c::ValueEntry* values, uint32_t count, bool filter, ScanResult* out) {
  out->best = 0;
  out->excluded = false;
  if (count == 0 || attribute->criterion_active == 0) return 0;
  out->best = kScoreNoMatch;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t score = 0;
    pmlib_error_t code = scorer.score(values[i].value, &score);
    if (code != 0) return code;
    if (scan_step(kind, score, filter, out)) break;
  }
  return 0;
}

bool satisfies(uint32_t kind, const ScanResult& scan, int32_t threshold) {
  if (kind == kKindNotEqual) return !scan.excluded;
  return scan.best >= threshold;
}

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

// compare_signed(kind, a, b) for a fixed kind and b, as a range of a: a loop that compares
// every item's score with one number then needs no choice of operator per item.
struct SignedRange {
  int64_t low;
  int64_t high;
  bool outside;  // "!=": what is outside the range passes
  SignedRange(uint32_t kind, int32_t b) : low(1), high(0), outside(false) {
    const int64_t n = b;
    switch (kind) {
      case kKindEqual:
        low = high = n;
        break;
      case kKindNotEqual:
        low = high = n;
        outside = true;
        break;
      case kKindLess:
        low = INT32_MIN;
        high = n - 1;
        break;
      case kKindLessEqual:
        low = INT32_MIN;
        high = n;
        break;
      case kKindGreater:
        low = n + 1;
        high = INT32_MAX;
        break;
      case kKindGreaterEqual:
        low = n;
        high = INT32_MAX;
        break;
      default:  // nothing passes
        break;
    }
  }
  bool passes(int32_t a) const { return (a >= low && a <= high) != outside; }
};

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
// index in the order it is first met. Within one member a text id stands for one text, so texts
// are compared only when the set draws on more than one member.
class GroupIndex {
 public:
  explicit GroupIndex(bool several_members) : several_members_(several_members) {}
  GroupIndex(const GroupIndex&) = delete;
  GroupIndex& operator=(const GroupIndex&) = delete;
  ~GroupIndex() { pmcore_hashtable_delete(texts_); }

  void begin(const c::Collection* member) {
    if (member != member_) member_texts_.clear();
    member_ = member;
  }
  // About to ask the group of some number of entries, one after the other.
  void expect(uint32_t lookups) {
    member_texts_.expect_lookups(lookups);
    numbers_.expect_lookups(lookups);
  }
  pmlib_error_t group_of(uint32_t value, uint32_t* out) {
    const bool text = (value & kItemValueTextBit) != 0;
    ValueMap& map = text ? member_texts_ : numbers_;
    if (const int32_t* known = map.find(value)) {
      *out = static_cast<uint32_t>(*known);
      return 0;
    }
    uint32_t group = count_;
    if (text && several_members_) {
      pmlib_error_t code = text_group(value, &group);
      if (code != 0) return code;
    }
    if (group == count_) ++count_;
    if (!map.put(value, static_cast<int32_t>(group))) return kErrMemory;
    *out = group;
    return 0;
  }
  uint32_t count() const { return count_; }
  // Asks the processor to fetch where group_of will look value up.
  void prefetch(uint32_t value) const {
    ((value & kItemValueTextBit) != 0 ? member_texts_ : numbers_).prefetch(value);
  }

 private:
  // The group of a text of the current member among the texts of every member met so far.
  pmlib_error_t text_group(uint32_t value, uint32_t* group) {
    pmlib_error_t code = 0;
    if (texts_ == nullptr) {
      code = pmcore_hashtable_create(&texts_, PMCORE_HASH_CASE_SENSITIVE, nullptr);
      if (code != 0) return code;
    }
    const char* text = nullptr;
    if ((code = c::value_text(member_, value, &text)) != 0) return code;
    if (text == nullptr) text = "";
    void* data = nullptr;
    code = pmcore_hashtable_get(texts_, text, 0, &data, nullptr);
    if (code == 0) {
      pmcore::mem_copy(group, data, sizeof *group);
      return 0;
    }
    if (code != PMCORE_DT_NOT_FOUND) return code;
    return pmcore_hashtable_add(texts_, text, group, sizeof *group, true);
  }

  bool several_members_;
  const c::Collection* member_ = nullptr;
  ValueMap numbers_;
  ValueMap member_texts_;
  pmcore_hashtable_t texts_ = nullptr;
  uint32_t count_ = 0;
};

// Keeps the best k entries of each group. The set is in score order already (run_limit sorts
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
  GroupIndex groups(c::member_count(results->collection) > 1);
  const char* name = node->right->text;
  MemberColumn column;
  code = for_each_member(results, [&](c::Collection* member) {
    uint32_t now = 0;
    ResultEntry* entries = entries_of(results, &now);
    if (!holds_entries(entries, now, member)) return pmlib_error_t{0};
    groups.begin(member);
    groups.expect(now);
    pmlib_error_t failed = member_column(member, name, &column);
    if (failed != 0) return failed;
    // The grouping values first, then their groups in the same order: in a set in score order
    // both are looked up at random, and with the values at hand the groups' look-ups can be
    // fetched ahead.
    constexpr uint32_t kAhead = 16;
    for (uint32_t i = 0; i < now; ++i) {
      ResultEntry& entry = entries[i];
      if (entry.collection != member) continue;
      if (column.column != nullptr && i + kAhead < now &&
          entries[i + kAhead].collection == member) {
        prefetch_block(column, entries[i + kAhead].ident_id);
        if (i + kAhead / 2 < now) prefetch_entries(column, entries[i + kAhead / 2].ident_id);
      }
      entry.grouping_value = 0;
      if (column.column != nullptr) {
        const c::ValueEntry* values = nullptr;
        uint32_t held = 0;
        item_values(column, entry.ident_id, &values, &held);
        if (held != 0) entry.grouping_value = values[0].value;
      }
    }
    for (uint32_t i = 0; i < now; ++i) {
      if (entries[i].collection != member) continue;
      if (i + kAhead < now) groups.prefetch(entries[i + kAhead].grouping_value);
      if ((failed = groups.group_of(entries[i].grouping_value, &group.get()[i])) != 0) {
        return failed;
      }
    }
    return pmlib_error_t{0};
  });
  if (code != 0) return code;

  // 2. The first k entries of each group stay; the others keep their order.
  pmcore::MemPtr<uint32_t> in_group;
  pmcore::MemPtr<uint8_t> keep;
  if ((code = scratch(groups.count(), &in_group)) != 0 || (code = scratch(count, &keep)) != 0) {
    return code;
  }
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

namespace {
pmlib_error_t fill_limited(Node* where, Node* limit, ResultSet* results, bool* done);
pmlib_error_t fill_and_filter(Node* left, Node* right, ResultSet* both, bool* done);
}  // namespace

pmlib_error_t pdl_run(Statement* statement, ResultSet* results) {
  if (statement == nullptr || results == nullptr) return kErrNode;
  // The comparisons of this run share their scores (see SharedScores); the previous holder comes
  // back at the end.
  SharedScores shared;
  struct Hold {
    SharedScores* previous;
    explicit Hold(SharedScores* now) : previous(t_shared_scores) { t_shared_scores = now; }
    ~Hold() { t_shared_scores = previous; }
  } hold(&shared);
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

}  // namespace

namespace {

pmlib_error_t filter_flags(Node* node, ResultSet* results, uint8_t* keep);

// The distinct values of a column's postings that score at least the threshold (passing[d] = 1)
// and what they have in common: whether every one scores the same (`score`), at most a full
// match, and how many postings they have. A scoring failure is returned as it came.
struct PassingValues {
  bool any = false;
  bool one_score = true;
  int32_t score = 0;
  uint64_t candidates = 0;
};
pmlib_error_t score_passing(const c::ColumnPostings* postings, Scorer& scorer, int32_t threshold,
                            uint8_t* passing, PassingValues* out) {
  scorer.expect(postings->value_count);
  for (uint32_t d = 0; d < postings->value_count; ++d) {
    int32_t score = 0;
    pmlib_error_t code = scorer.score(postings->values[d], &score);
    if (code != 0) return code;
    if (score == kScoreNotCompared || score < threshold) continue;
    if (!out->any) out->score = score;
    out->any = true;
    if (score != out->score || score > kScoreFullMatch) out->one_score = false;
    passing[d] = 1;
    out->candidates += postings->offsets[d + 1] - postings->offsets[d];
  }
  return 0;
}

// Scores the distinct values of a column's postings and, when accept(pass) agrees, marks the
// items holding a passing value into *marked (made, or grown to the column's ids). False when a
// value cannot be scored, accept refuses or memory is short; the marks then mean nothing.
template <typename Accept>
bool mark_passing_items(const c::ColumnPostings* postings, Scorer& scorer, int32_t threshold,
                        Accept&& accept, pmcore::MemPtr<uint64_t>* marked, uint32_t* words,
                        PassingValues* pass) {
  pmcore::MemPtr<uint8_t> passing;
  if (scratch(postings->value_count + 1, &passing) != 0 ||
      score_passing(postings, scorer, threshold, passing.get(), pass) != 0 || !accept(*pass)) {
    return false;
  }
  const uint32_t column_words = (postings->largest_id >> 6) + 1;
  if (column_words > *words) {
    pmcore::MemPtr<uint64_t> grown;
    if (scratch(column_words, &grown) != 0) return false;
    if (*words != 0) std::memcpy(grown.get(), marked->get(), *words * sizeof(uint64_t));
    *marked = std::move(grown);
    *words = column_words;
  }
  uint64_t* bits = marked->get();
  for (uint32_t d = 0; d < postings->value_count; ++d) {
    if (passing.get()[d] == 0) continue;
    for (uint32_t i = postings->offsets[d]; i < postings->offsets[d + 1]; ++i) {
      const uint32_t id = postings->items[i];
      bits[id >> 6] |= uint64_t{1} << (id & 63);
    }
  }
  return true;
}

// Pushes every marked ident id with one score, highest id first (de-duplication order) or
// lowest first (the plain fill's order).
pmlib_error_t push_marked(const uint64_t* bits, uint32_t words, int32_t score, bool descending,
                          EntryWriter& out) {
  uint32_t marked_items = 0;
  for (uint32_t w = 0; w < words; ++w) marked_items += bit_count(bits[w]);
  ResultEntry* next = nullptr;
  pmlib_error_t code = out.claim(marked_items, &next);
  if (code != 0) return code;
  for (uint32_t step = 0; step < words; ++step) {
    const uint32_t w = descending ? words - 1 - step : step;
    for (uint64_t word = bits[w]; word != 0;) {
      const auto bit = static_cast<uint32_t>(descending ? 63 - __builtin_clzll(word)
                                                        : __builtin_ctzll(word));
      word &= ~(uint64_t{1} << bit);
      next->ident_id = (w << 6) | bit;
      next->score = score;
      ++next;
    }
  }
  return 0;
}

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

// The only member of an empty set of a collection without joins, or nullptr: the set a fill
// from the postings may write highest id first.
c::Collection* sole_member_of_empty(const ResultSet* results) {
  if (pdl::results_count(results) != 0 || results->deduplicated == 0 ||
      c::member_count(results->collection) != 1) {
    return nullptr;
  }
  return c::member_at(results->collection, 0);
}

// Marks (into *marked, grown to the column's ids when needed) the items of one member holding a
// value that passes a plain comparison, read from the postings, when every passing value scores
// the same, at most a full match (pass->score, when pass->any): a fill would give each of them
// that score. False (the marks then mean nothing) for a comparison that items without values
// can pass, a column without postings, a value that cannot be scored, several scores or short
// memory.
bool mark_one_score(Node* side, c::Collection* member, pmcore::MemPtr<uint64_t>* marked,
                    uint32_t* words, PassingValues* pass) {
  Operands operands{};
  if (side->run != run_criterion || !operands_of(side, &operands)) return false;
  const Node* attribute = operands.attribute;
  if (side->pass_threshold <= 0 || side->kind == kKindNotEqual ||
      attribute->criterion_active == 0) {
    return false;
  }
  c::AttributeColumn* column = nullptr;
  if (column_of(member, attribute->text, &column) != 0 || column == nullptr) return false;
  const c::ColumnIndex* index = nullptr;
  const c::ColumnPostings* postings = nullptr;
  if (c::column_index(column, &index) != 0 || c::column_postings(index, &postings) != 0 ||
      postings == nullptr) {
    return false;
  }
  Scorer scorer(side, operands);
  scorer.begin(member);
  return mark_passing_items(
      postings, scorer, side->pass_threshold, [](const PassingValues& p) { return p.one_score; },
      marked, words, pass);
}

// "x OR y" filling an empty set of a collection without joins, both plain comparisons whose
// passing values (from the postings) all score the same, at most a full match, on both sides
// alike: the plain run gathers each side's items with that score and merges the two runs (their
// entries of one item are alike), which is the items of either side with that score, highest id
// first. *done says whether it did the fill; it leaves the set as it was otherwise (a side
// without postings, a value that cannot be scored, other scores, short memory).
pmlib_error_t fill_union(Node* left, Node* right, ResultSet* results, bool* done) {
  *done = false;
  c::Collection* member = sole_member_of_empty(results);
  if (member == nullptr) return 0;
  c::MemberReadLock lock(results->collection, member);
  if (!lock.ok()) return 0;
  pmcore::MemPtr<uint64_t> marked;
  uint32_t words = 0;
  PassingValues both;
  for (Node* side : {left, right}) {
    PassingValues pass;
    if (!mark_one_score(side, member, &marked, &words, &pass)) return 0;
    if (pass.any) {
      if (both.any && pass.score != both.score) return 0;
      both.any = true;
      both.score = pass.score;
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

// "WHERE x LIMIT k RESULTS" and nothing else, x a plain comparison whose passing values all
// score the same over a collection without joins: the fill would hold the n marked items with
// one score, highest id first, and the limit keeps the k entries that the sort of equal scores
// leaves in front (sort_equal_positions), in that order. Those k are written without the other
// n - k. *done says whether it ran both clauses; nothing is added otherwise (also when n <= k:
// the limit then sorts the whole fill).
pmlib_error_t fill_limited(Node* where, Node* limit, ResultSet* results, bool* done) {
  *done = false;
  if (where->kind != kKindWhere || where->right == nullptr || limit->kind != kKindLimit ||
      limit->left == nullptr || limit->right == nullptr || limit->right->kind != kKindResults) {
    return 0;
  }
  const uint32_t k = unsigned_value(limit->left);
  c::Collection* member = sole_member_of_empty(results);
  if (k == 0 || member == nullptr) return 0;
  c::MemberReadLock lock(results->collection, member);
  if (!lock.ok()) return 0;
  pmcore::MemPtr<uint64_t> marked;
  uint32_t words = 0;
  PassingValues pass;
  if (!mark_one_score(where->right, member, &marked, &words, &pass) || !pass.any) return 0;
  uint32_t n = 0;
  for (uint32_t w = 0; w < words; ++w) n += bit_count(marked.get()[w]);
  if (n <= k) return 0;
  // from[q]: the place in the fill (0 = highest id) of the entry the limit leaves at q. The
  // places are read in ascending order in one sweep down the marks.
  pmcore::MemPtr<uint32_t> from;
  pmcore::MemPtr<uint64_t> wanted;  // (place << 32) | q
  if (scratch(k, &from) != 0 || scratch(k, &wanted) != 0) return 0;
  pmcore::sort_equal_positions(n, k, from.get());
  for (uint32_t q = 0; q < k; ++q) wanted.get()[q] = (uint64_t{from.get()[q]} << 32) | q;
  std::sort(wanted.get(), wanted.get() + k);
  EntryWriter out(results, member);
  ResultEntry* entries = nullptr;
  pmlib_error_t code = out.claim(k, &entries);
  if (code != 0) return code;
  *done = true;
  uint32_t next = 0;  // the next wanted place, in ascending order
  uint32_t place = 0;  // places before the current word
  for (uint32_t w = words; w-- > 0 && next < k;) {
    uint64_t word = marked.get()[w];
    const uint32_t in_word = bit_count(word);
    while (next < k && static_cast<uint32_t>(wanted.get()[next] >> 32) < place + in_word) {
      // Drop the higher bits of this word until the wanted place is the highest left.
      uint32_t skip = static_cast<uint32_t>(wanted.get()[next] >> 32) - place;
      uint64_t rest = word;
      for (; skip != 0; --skip) rest &= ~(uint64_t{1} << (63 - __builtin_clzll(rest)));
      const auto bit = static_cast<uint32_t>(63 - __builtin_clzll(rest));
      ResultEntry& entry = entries[static_cast<uint32_t>(wanted.get()[next])];
      entry.ident_id = (w << 6) | bit;
      entry.score = pass.score;
      ++next;
    }
    place += in_word;
  }
  return 0;
}

bool passing_items(const Node* attribute, uint32_t kind, int32_t threshold,
                   const MemberColumn& column, Scorer& scorer, uint32_t entries,
                   pmcore::MemPtr<uint64_t>* marked, uint32_t* words);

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

// One plain comparison filtering item by item, as filter_flags judges an entry of a member that
// has the attribute: from the marks of its passing items when they could be read from the
// postings, by scanning the item's values otherwise.
class ItemFilter {
 public:
  ItemFilter(Node* comparison, const Operands& operands)
      : attribute_(operands.attribute),
        kind_(comparison->kind),
        threshold_(comparison->pass_threshold),
        scorer_(comparison, operands) {}
  ItemFilter(const ItemFilter&) = delete;
  ItemFilter& operator=(const ItemFilter&) = delete;

  // False when the member lacks the attribute (the plain filter then scores its entries 0).
  bool begin(const c::Collection* member, uint32_t entries, pmlib_error_t* code) {
    marked_.reset();
    *code = begin_member(member, attribute_, &scorer_, &column_);
    if (*code != 0 || column_.column == nullptr) return false;
    if (!passing_items(attribute_, kind_, threshold_, column_, scorer_, entries, &marked_,
                       &words_)) {
      marked_.reset();
      scorer_.expect_lookups(entries);
    }
    return true;
  }
  const c::AttributeColumn* column() const { return column_.column; }
  // The column whose items are looked up one by one: none when the marks answer.
  MemberColumn looked_up() const { return marked_ == nullptr ? column_ : MemberColumn{}; }
  uint32_t kind() const { return kind_; }
  // Whether this filter can judge from a scan of the fill's own values: it does not read its
  // items from the postings, both comparisons are active, and it shares the fill's scores and
  // column.
  bool judges_fill_values(const Node* fill_attribute, const Scorer& fill_scorer,
                          const c::AttributeColumn* fill_column) const {
    return marked_ == nullptr && column_.column == fill_column &&
           attribute_->criterion_active != 0 && fill_attribute->criterion_active != 0 &&
           scorer_.shares_scores_with(fill_scorer);
  }
  bool keeps_scan(const ScanResult& scan) const { return satisfies(kind_, scan, threshold_); }
  int32_t threshold() const { return threshold_; }
  // The marks of the passing items (bit id of word id / 64), nullptr where the items' values are
  // scanned instead.
  const uint64_t* marks(uint32_t* words) const {
    *words = words_;
    return marked_.get();
  }
  // Whether the filter keeps item id; values/count are its values in this column, or nullptr
  // to look them up.
  pmlib_error_t keeps(uint32_t id, const c::ValueEntry* values, uint32_t count, bool* out) {
    if (marked_ != nullptr) {
      // Without a branch on the bit: which items pass is as good as random.
      const uint64_t word = (id >> 6) < words_ ? marked_.get()[id >> 6] : 0;
      *out = ((word >> (id & 63)) & 1) != 0;
      return 0;
    }
    return scan_keeps(id, values, count, out);
  }

 private:
  // keeps by scanning the item's values; out of line, so that the marks' test stays small where
  // it is inlined.
  [[gnu::noinline]] pmlib_error_t scan_keeps(uint32_t id, const c::ValueEntry* values,
                                             uint32_t count, bool* out) {
    if (values == nullptr) item_values(column_, id, &values, &count);
    ScanResult scan{};
    const pmlib_error_t code = scan_item(attribute_, kind_, scorer_, values, count, true, &scan);
    *out = code == 0 && satisfies(kind_, scan, threshold_);
    return code;
  }

  const Node* attribute_;
  uint32_t kind_;
  int32_t threshold_;
  Scorer scorer_;
  MemberColumn column_;
  pmcore::MemPtr<uint64_t> marked_;
  uint32_t words_ = 0;
};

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
      if ((code = fill_and_filter(left, right, both.get(), &done)) != 0) return code;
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
        if ((code = fill_union(left, right, results, &done)) != 0) return code;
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

// The fill of a condition that no item without values can pass (threshold above 0, not "!="),
// reading only the items that hold a value scoring at least the threshold: an item passes only
// through such a value, and each of those items is then scanned as the full walk would scan it,
// in ascending ident order. *done says whether it did the fill; it adds nothing and leaves the
// fill to the full walk when the condition is not selective, when a value cannot be scored (the
// walk then meets the failure where the plain run does), when the column has no postings (texts)
// or when memory for the look-ups is short. With may_descend the items may come highest id first
// (the caller then merges or turns their run back before a sort, whose choice among two entries
// of one item depends on where they stand); *descending says whether they did (a fill that
// scans none).
pmlib_error_t fill_selective(const Node* attribute, uint32_t kind, int32_t threshold,
                             c::AttributeColumn* column, Scorer& scorer, EntryWriter& out,
                             bool may_descend, bool* done, bool* descending) {
  *done = false;
  *descending = false;
  const c::ColumnIndex* index = nullptr;
  const c::ColumnPostings* postings = nullptr;
  if (c::column_index(column, &index) != 0 || c::column_postings(index, &postings) != 0 ||
      postings == nullptr) {
    return 0;
  }
  // Whether every passing value scores the same, at most a full match: then an item's scan
  // gives that score whatever else it holds (its other values score below the threshold, and
  // the scan's early stop at a full match is its maximum), and no item needs scanning. Beyond a
  // quarter of the entries, walking them all costs less than gathering and scanning each;
  // gathering alone (one score) never costs more than the walk.
  PassingValues pass;
  pmcore::MemPtr<uint64_t> marked;
  uint32_t words = 0;
  auto worth_it = [&](const PassingValues& p) {
    return p.one_score || p.candidates * 4 <= index->count;
  };
  if (!mark_passing_items(postings, scorer, threshold, worth_it, &marked, &words, &pass)) return 0;
  *done = true;
  if (pass.one_score) {
    // Highest id first when allowed: the run is then in de-duplication order, no reversal.
    *descending = may_descend;
    return push_marked(marked.get(), words, pass.score, may_descend, out);
  }
  const MemberColumn member_column{column, index};
  for (uint32_t w = 0; w < words; ++w) {
    for (uint64_t bits = marked.get()[w]; bits != 0; bits &= bits - 1) {
      const uint32_t id = (w << 6) | static_cast<uint32_t>(__builtin_ctzll(bits));
      const c::ValueEntry* values = nullptr;
      uint32_t n = 0;
      item_values(member_column, id, &values, &n);
      ScanResult scan{};
      pmlib_error_t code = scan_item(attribute, kind, scorer, values, n, false, &scan);
      if (code == 0 && satisfies(kind, scan, threshold)) code = out.push(id, scan.best);
      if (code != 0) return code;
    }
  }
  return 0;
}

namespace {

// Which items of a member pass a comparison that no item without values can pass (threshold
// above 0, not "!="), read from the postings: an item passes when any of its values scores at
// least the threshold (its scan's best is their largest score), so marking the items of each
// passing value answers for every item without reading one. False (nothing marked) when the
// column has no postings, when its distinct values outnumber `entries` (scoring them all would
// cost more than judging the entries), when the passing items outnumber them twelve times (a
// mark costs about a twelfth of judging an entry), when a value cannot be scored (judging entry
// by entry then meets the failure where the plain run does, or never, if no entry holds that
// value) or when memory is short.
bool passing_items(const Node* attribute, uint32_t kind, int32_t threshold,
                   const MemberColumn& column, Scorer& scorer, uint32_t entries,
                   pmcore::MemPtr<uint64_t>* marked, uint32_t* words) {
  if (threshold <= 0 || kind == kKindNotEqual || attribute->criterion_active == 0) return false;
  const c::ColumnPostings* postings = nullptr;
  if (c::column_postings(column.index, &postings) != 0 || postings == nullptr ||
      postings->value_count > entries) {
    return false;
  }
  PassingValues pass;
  *words = 0;
  return mark_passing_items(
      postings, scorer, threshold,
      [&](const PassingValues& p) { return p.candidates <= uint64_t{entries} * 12; }, marked,
      words, &pass);
}

// The filter of one comparison over the set without changing it: keep[i] becomes 0 for each entry
// the comparison does not keep. Entries of a member without the attribute cannot be judged: they
// stay and are scored 0.
pmlib_error_t filter_flags(Node* node, ResultSet* results, uint8_t* keep) {
  Operands operands{};
  if (!operands_of(node, &operands)) return kErrNode;
  ItemFilter filter(node, operands);
  bool judged = false;  // the member has the attribute
  MemberColumn ahead;   // the column whose look-ups are fetched early
  const uint32_t entries = pdl::results_count(results);
  return for_entries_by_member(
      results,
      [&](const c::Collection* member) {
        pmlib_error_t code = 0;
        judged = filter.begin(member, entries, &code);
        ahead = filter.looked_up();
        return code;
      },
      [&](uint32_t i, ResultEntry& entry) {
        if (!judged) {
          entry.score = 0;
          return pmlib_error_t{0};
        }
        bool kept = false;
        const pmlib_error_t code = filter.keeps(entry.ident_id, nullptr, 0, &kept);
        keep[i] = static_cast<uint8_t>(keep[i] & (kept ? 1 : 0));
        return code;
      },
      &ahead);
}

}  // namespace

pmlib_error_t run_criterion(Node* node, ResultSet* results, bool filter) {
  Operands operands{};
  if (!operands_of(node, &operands)) return kErrNode;
  if (filter) {
    uint32_t count = 0;
    entries_of(results, &count);
    if (count == 0) return 0;
    pmcore::MemPtr<uint8_t> keep;
    pmlib_error_t code = scratch(count, &keep);
    if (code != 0) return code;
    std::memset(keep.get(), 1, count);
    if ((code = filter_flags(node, results, keep.get())) != 0) return code;
    return compact(results, keep.get());
  }

  const Node* attribute = operands.attribute;
  const uint32_t kind = node->kind;
  const int32_t threshold = node->pass_threshold;
  Scorer scorer(node, operands);

  Appended appended = appended_from(results, true);
  uint32_t members_added = 0;
  bool descending = false;  // the items of the member that added came highest id first
  const bool may_descend = appended.ordered_before && c::member_count(results->collection) <= 1;
  pmlib_error_t code = for_each_member(results, [&](c::Collection* member) {
    c::AttributeColumn* column = nullptr;
    pmlib_error_t found = column_of(member, attribute->text, &column);
    if (found != 0 || column == nullptr) return found;  // without the attribute: nothing
    const c::ValueEntry* values = nullptr;
    uint32_t value_count = 0;
    c::column_entries(column, &values, &value_count);
    MemberIds ids;
    found = member_ids(member, &ids);
    if (found != 0) return found;
    scorer.begin(member);
    EntryWriter out(results, member);
    bool done = false;
    bool member_descending = false;
    if (threshold > 0 && kind != kKindNotEqual && attribute->criterion_active != 0) {
      found = fill_selective(attribute, kind, threshold, column, scorer, out, may_descend, &done,
                             &member_descending);
      if (found != 0) return found;
    }
    if (!done) scorer.expect_lookups(ids.count);
    ItemWalk walk(values, value_count);
    for (uint32_t position = 0; !done && position < ids.count; ++position) {
      const uint32_t id = ids.slots[position] + 1;
      const c::ValueEntry* own = nullptr;
      const uint32_t own_count = walk.item(id, &own);
      ScanResult scan{};
      pmlib_error_t scanned = scan_item(attribute, kind, scorer, own, own_count, false, &scan);
      if (scanned == 0 && satisfies(kind, scan, threshold)) scanned = out.push(id, scan.best);
      if (scanned != 0) return scanned;
    }
    if (out.written() != 0) {
      ++members_added;
      descending = member_descending;
    }
    return out.finish();
  });
  if (code != 0) return code;
  // Each member's items were appended in ascending ident order (one such run is the reverse of
  // the de-duplication order) or, by a one-score fill, in descending order (that order itself).
  if (members_added > 1) {
    appended.tail = Tail::kUnknown;
  } else {
    appended.tail = descending ? Tail::kTurned : Tail::kReversed;
  }
  return deduplicate_appended(results, appended);
}

pmlib_error_t run_order_criterion(Node* node, ResultSet* results, bool) {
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

// A chain x1 o1 x2 o2 ... xm groups to the right; its operands run in a loop, from the left, each
// on the scores the one before left (the first with the given flag, the rest filtering), and the
// operators are applied from the right once the last operand has run.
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
      const pmlib_error_t code = begin_member(member, terms[t].operands.attribute,
                                              &term[t]->scorer, &term[t]->column);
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

pmlib_error_t run_limit(Node* node, ResultSet* results, bool) {
  if (node->left == nullptr || node->right == nullptr) return kErrNode;
  if (pdl::results_count(results) < 2) return 0;
  if (node->right->kind == kKindResults) {
    // Only the first k entries stay: the partial sort puts exactly those in place.
    const uint32_t k = unsigned_value(node->left);
    pmlib_error_t code = pdl::results_sort_by_score_fast(results, k);
    if (code != 0) return code;
    return pdl::results_truncate(results, k);
  }
  pmlib_error_t code = pdl::results_sort_by_score_fast(results);
  if (code != 0) return code;
  return limit_per(node, results);
}

}  // namespace pmlib::pdl
