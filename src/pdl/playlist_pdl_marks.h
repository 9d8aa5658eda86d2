// The items of a member that pass a comparison, marked from the column's postings without reading
// an item, and the filter of one comparison item by item that reads those marks where it can.
// Internal to evaluation.
#ifndef PMLIB_PDL_PLAYLIST_PDL_MARKS_H_
#define PMLIB_PDL_PLAYLIST_PDL_MARKS_H_

#include <cstdint>
#include <cstring>
#include <utility>

#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_run_support.h"
#include "pdl/playlist_pdl_scoring.h"

namespace pmlib::pdl {

// The distinct values of a column's postings that score at least the threshold (passing[d] = 1)
// and what they have in common: whether every one scores the same (`score`), at most a full
// match, how many there are and how many postings they have. A scoring failure is returned as
// it came. With `scores`, each value's score goes there instead of into the scorer's memo.
struct PassingValues {
  bool any = false;
  bool one_score = true;
  int32_t score = 0;
  uint32_t values = 0;
  uint64_t candidates = 0;
};
// score_passing where the criterion names the few numbers that score a full match ("== Rock":
// the genres under Rock) and scores every other -1000, below the threshold: no value is scored.
// False (nothing done) where it names none.
bool score_full_matches(const c::ColumnPostings* postings, Scorer& scorer, int32_t threshold,
                        uint8_t* passing, PassingValues* out, int32_t* scores);
// Counts value d's score into *out and flags it in passing where it passes.
inline void count_passing(const c::ColumnPostings* postings, uint32_t d, int32_t score,
                          int32_t threshold, uint8_t* passing, PassingValues* out) {
  if (score == kScoreNotCompared || score < threshold) return;
  if (!out->any) out->score = score;
  out->any = true;
  if (score != out->score || score > kScoreFullMatch) out->one_score = false;
  passing[d] = 1;
  ++out->values;
  out->candidates += postings->offsets[d + 1] - postings->offsets[d];
}
inline pmlib_error_t score_passing(const c::ColumnPostings* postings, Scorer& scorer,
                                   int32_t threshold, uint8_t* passing, PassingValues* out,
                                   int32_t* scores = nullptr) {
  if (threshold > kScoreNoMatch &&
      score_full_matches(postings, scorer, threshold, passing, out, scores)) {
    return 0;
  }
  if (scores == nullptr) scorer.expect(postings->value_count);
  for (uint32_t d = 0; d < postings->value_count; ++d) {
    int32_t score = 0;
    pmlib_error_t code = scores == nullptr ? scorer.score(postings->values[d], &score)
                                           : scorer.score_once(postings->values[d], &score);
    if (code != 0) return code;
    if (scores != nullptr) scores[d] = score;
    count_passing(postings, d, score, threshold, passing, out);
  }
  return 0;
}

// Calls visit(d) for each value index d flagged in passing[0, count), ascending, and stops at
// the first non-zero code it answers, which it hands back. Eight flags are tested at a time: the
// values that pass are mostly few and stand together (a genre and the genres under it).
template <typename Visit>
pmlib_error_t for_each_passing(const uint8_t* passing, uint32_t count, Visit&& visit) {
  for (uint32_t d = 0; d < count; ++d) {
    uint64_t eight = 0;
    if (d % 8 == 0 && d + 8 <= count && (std::memcpy(&eight, passing + d, 8), eight == 0)) {
      d += 7;
      continue;
    }
    if (passing[d] == 0) continue;
    const pmlib_error_t code = visit(d);
    if (code != 0) return code;
  }
  return 0;
}

// Calls visit(first, past) for each longest range of value indexes [first, past) flagged in
// passing[0, count), ascending: the values that pass mostly stand together (a genre and the
// genres under it, a range of tempos), and their items then lie side by side in the postings.
template <typename Visit>
void for_each_passing_range(const uint8_t* passing, uint32_t count, Visit&& visit) {
  uint32_t first = 0;
  uint32_t past = 0;  // first == past: no range open
  (void)for_each_passing(passing, count, [&](uint32_t d) {
    if (d != past || first == past) {
      if (first != past) visit(first, past);
      first = d;
    }
    past = d + 1;
    return pmlib_error_t{0};
  });
  if (first != past) visit(first, past);
}

// Many marks are set faster as bytes, a store each where a bit costs a read of its word as well,
// and then packed into the words: from about one mark in eight ids on, while the column's bytes
// stay within the caches.
inline constexpr uint32_t kMarksPerWordForBytes = 8;
inline constexpr uint32_t kByteMarksMostWords = 1u << 14;

// ORs into bits[0, words) the flags[0, 64 words) (each 0 or 1): bit b of word w is flag 64 w + b.
inline void pack_flags(const uint8_t* flags, uint64_t* bits, uint32_t words) {
  for (uint32_t w = 0; w < words; ++w) {
    uint64_t word = 0;
    for (uint32_t k = 0; k < 8; ++k) {
      uint64_t eight = 0;
      std::memcpy(&eight, flags + 64 * size_t{w} + 8 * k, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      eight = __builtin_bswap64(eight);  // flag 8 k + 0 in the low byte, as on little-endian
#endif
      // Each flag's bit lands in the top byte, at its place there, and no two products meet.
      word |= ((eight * 0x0102040810204080u) >> 56) << (8 * k);
    }
    bits[w] |= word;
  }
}

// Marks the items holding a value flagged in passing (by the postings' value index) into *marked
// (made, or grown to the column's ids); `marks` is their number (PassingValues::candidates), which
// chooses how. False when memory is short; the marks then mean nothing.
inline bool mark_items(const c::ColumnPostings* postings, const uint8_t* passing, uint64_t marks,
                       pmcore::MemPtr<uint64_t>* marked, uint32_t* words) {
  const uint32_t column_words = (postings->largest_id >> 6) + 1;
  if (column_words > *words) {
    pmcore::MemPtr<uint64_t> grown;
    if (scratch(column_words, &grown) != 0) return false;
    if (*words != 0) std::memcpy(grown.get(), marked->get(), *words * sizeof(uint64_t));
    *marked = std::move(grown);
    *words = column_words;
  }
  // Locals, so that the stores of 64-bit words need not reload the postings' fields.
  uint64_t* const bits = marked->get();
  const uint32_t* const items = postings->items;
  const uint32_t* const offsets = postings->offsets;
  pmcore::MemPtr<uint8_t> flags;
  // Short of memory for the bytes, the bits are set one by one.
  if (column_words <= kByteMarksMostWords &&
      marks >= uint64_t{column_words} * kMarksPerWordForBytes &&
      scratch(column_words * 64, &flags) == 0) {
    uint8_t* const set = flags.get();
    for_each_passing_range(passing, postings->value_count,
                           [set, items, offsets](uint32_t first, uint32_t past) {
                             const uint32_t* const end = items + offsets[past];
                             for (const uint32_t* id = items + offsets[first]; id != end; ++id) {
                               set[*id] = 1;
                             }
                           });
    pack_flags(set, bits, column_words);
    return true;
  }
  for_each_passing_range(passing, postings->value_count,
                         [bits, items, offsets](uint32_t first, uint32_t past) {
                           const uint32_t* const end = items + offsets[past];
                           for (const uint32_t* id = items + offsets[first]; id != end; ++id) {
                             bits[*id >> 6] |= uint64_t{1} << (*id & 63);
                           }
                         });
  return true;
}

// Scores the distinct values of a column's postings and, when accept(pass) agrees, marks the
// items holding a passing value into *marked (made, or grown to the column's ids). False when a
// value cannot be scored, accept refuses or memory is short; the marks then mean nothing.
template <typename Accept>
bool mark_passing_items(const c::ColumnPostings* postings, Scorer& scorer, int32_t threshold,
                        Accept&& accept, pmcore::MemPtr<uint64_t>* marked, uint32_t* words,
                        PassingValues* pass) {
  pmcore::MemPtr<uint8_t> passing;
  return scratch(postings->value_count + 1, &passing) == 0 &&
         score_passing(postings, scorer, threshold, passing.get(), pass) == 0 && accept(*pass) &&
         mark_items(postings, passing.get(), pass->candidates, marked, words);
}

// Pushes every marked ident id with one score, highest id first (de-duplication order) or
// lowest first (the plain fill's order).
inline pmlib_error_t push_marked(const uint64_t* bits, uint32_t words, int32_t score,
                                 bool descending, EntryWriter& out) {
  const uint32_t marked_items = bits_set(bits, words);
  ResultEntry* next = nullptr;
  pmlib_error_t code = out.claim(marked_items, &next);
  if (code != 0) return code;
  // A word's bits are read lowest first either way, each clearing its bit with one step (the
  // next bit waits on it); highest first, they are written from the end of the word's entries.
  for (uint32_t step = 0; step < words; ++step) {
    const uint32_t w = descending ? words - 1 - step : step;
    const uint64_t word = bits[w];
    if (word == 0) continue;
    const uint32_t count = bit_count(word);
    ResultEntry* slot = descending ? next + count : next;
    for (uint64_t rest = word; rest != 0; rest &= rest - 1) {
      *(descending ? --slot : slot++) =
          out.entry((w << 6) | static_cast<uint32_t>(__builtin_ctzll(rest)), score);
    }
    next += count;
  }
  return 0;
}

// Which items of a member pass a comparison, read from the postings, where that costs less than
// judging `entries` entries (see playlist_pdl_marks.cpp).
bool passing_items(const Node* attribute, uint32_t kind, int32_t threshold,
                   const MemberColumn& column, Scorer& scorer, uint32_t entries,
                   pmcore::MemPtr<uint64_t>* marked, uint32_t* words);

// The filter of one comparison over the set without changing it: keep[i] becomes 0 for each entry
// the comparison does not keep.
pmlib_error_t filter_flags(Node* node, ResultSet* results, uint8_t* keep);

// The only member of an empty set of a collection without joins, or nullptr.
c::Collection* sole_member_of_empty(const ResultSet* results);

// Marks the items of one member holding a value that passes a plain comparison whose passing
// values all score the same (see playlist_pdl_marks.cpp).
bool mark_one_score(Node* side, c::Collection* member, pmcore::MemPtr<uint64_t>* marked,
                    uint32_t* words, PassingValues* pass);

// The values of one member's column that pass a plain comparison whose passing values all score
// the same, flagged by the postings' value index, before their items are marked (see
// mark_one_score): a caller may read the items from the postings instead. With `keep` false the
// scores are not kept in the run's memo but in `scores`; a caller that gives way to the plain
// run hands them to the memo with keep_scores, so that no value is scored twice.
struct OneScoreValues {
  const c::ColumnPostings* postings = nullptr;
  ScratchParts room;           // of passing and scores
  uint8_t* passing = nullptr;  // value_count + 1 flags
  PassingValues pass;
  int32_t* scores = nullptr;  // value_count scores, with `keep` false once all are scored
};
bool one_score_values(Node* side, c::Collection* member, OneScoreValues* out, bool keep = true);
void keep_scores(Node* side, c::Collection* member, const OneScoreValues& values);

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

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_MARKS_H_
