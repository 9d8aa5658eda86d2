// How the run operations score an item: each distinct value once per criterion and member, the
// scores shared by the comparisons of one run that make the same criterion, and the scans of an
// item's values that fills and filters judge it by. Internal to evaluation.
#ifndef PMLIB_PDL_PLAYLIST_PDL_SCORING_H_
#define PMLIB_PDL_PLAYLIST_PDL_SCORING_H_

#include <cstdint>
#include <cstring>

#include "core/pmcore_memory.h"
#include "core/pmcore_stringtable.h"
#include "pdl/playlist_pdl_actions.h"
#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_run_support.h"
#include "pdl/playlist_pdl_value_map.h"

namespace pmlib::pdl {

// Scores one item value: numbers through score_number, texts (bit 31) through score_text on the
// member's text; an empty scoring entry scores -1000.
inline pmlib_error_t score_value(const Node* attribute, const c::Collection* member,
                                 const pmcore_stringtable_view_t& texts, uint32_t value,
                                 int32_t* score) {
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

// Makes a run's shared scores those of this thread for as long as it lives (pdl_run holds one);
// the holder it replaced comes back when it ends.
class RunScores {
 public:
  RunScores();
  ~RunScores();
  RunScores(const RunScores&) = delete;
  RunScores& operator=(const RunScores&) = delete;

 private:
  SharedScores shared_;
  SharedScores* previous_;
};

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
  void begin(const c::Collection* member);
  // About to score count distinct values.
  void expect(uint32_t count) { map_->reserve(count); }
  // About to score the values of some items one by one (a walk), a look-up each.
  void expect_lookups(uint32_t items) { map_->expect_lookups(items); }
  // Whether other keeps its scores in the same map (the same criterion over the same member):
  // the two then give every value the same score.
  bool shares_scores_with(const Scorer& other) const {
    return map_ != nullptr && map_ == other.map_ && member_ == other.member_;
  }
  // The score of value without looking for it or keeping it: for values scored once each, whose
  // scores are kept, if at all, by remember().
  pmlib_error_t score_once(uint32_t value, int32_t* out) {
    return score_value(attribute_, member_, texts_, value, out);
  }
  // Keeps a score that score_once gave, for the look-ups after.
  void remember(uint32_t value, int32_t score) {
    if (map_->find(value) == nullptr) (void)map_->put(value, score);
  }
  // The numbers that score 1000, ascending and each once, where the attribute can tell that
  // every other scores -1000 (without fail); false where it cannot, for an inactive comparison,
  // or when memory is short. *numbers lies in the room, which must outlive its use.
  static constexpr uint32_t kFullMatchRoom = 256;
  struct FullMatchRoom {
    uint32_t first[kFullMatchRoom];
    pmcore::MemPtr<uint32_t> more;  // where they are more
  };
  bool full_match_numbers(FullMatchRoom* room, const uint32_t** numbers, uint32_t* count) const;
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
inline pmlib_error_t begin_member(const c::Collection* member, const Node* attribute,
                                  Scorer* scorer, MemberColumn* column) {
  scorer->begin(member);
  return member_column(member, attribute->text, column);
}

struct ScanResult {
  int32_t best;
  bool excluded;
};

// One value's step of a scan: filling passes over values the criterion does not compare,
// filtering counts them. True once the scan's outcome is known: best reached 1000, or (for "!=")
// a value that is not a full match excluded the item.
inline bool scan_step(uint32_t kind, int32_t score, bool filter, ScanResult* out) {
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
inline pmlib_error_t scan_item(const Node* attribute, uint32_t kind, Scorer& scorer,
                               const c::ValueEntry* values, uint32_t count, bool filter,
                               ScanResult* out) {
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

inline bool satisfies(uint32_t kind, const ScanResult& scan, int32_t threshold) {
  if (kind == kKindNotEqual) return !scan.excluded;
  return scan.best >= threshold;
}

inline bool compare_signed(uint32_t kind, int32_t a, int32_t b) {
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

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_SCORING_H_
