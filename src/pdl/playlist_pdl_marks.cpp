// Marks from a column's postings: the passing items of a comparison, the items of the one score
// that a fused fill writes, and the filter of one comparison over a set.
#include "pdl/playlist_pdl_marks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "pdl/playlist_pdl_actions.h"

namespace pmlib::pdl {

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
      [&](const PassingValues& p) { return p.candidates <= uint64_t{entries} * 12; }, marked, words,
      &pass);
}

// The few are looked up among the values, galloping (both are ascending); the others keep -1000.
bool score_full_matches(const c::ColumnPostings* postings, Scorer& scorer, int32_t threshold,
                        uint8_t* passing, PassingValues* out, int32_t* scores) {
  Scorer::FullMatchRoom room;
  const uint32_t* few = nullptr;
  uint32_t few_count = 0;
  if (!scorer.full_match_numbers(&room, &few, &few_count)) return false;
  if (scores == nullptr) scorer.expect(few_count);
  if (scores != nullptr) std::fill(scores, scores + postings->value_count, kScoreNoMatch);
  const uint32_t* values = postings->values;
  const uint32_t* from = values;
  const uint32_t* end = values + postings->value_count;
  for (uint32_t i = 0; i < few_count && from != end; ++i) {
    const uint32_t number = few[i];
    // The few are mostly a block of neighbouring values (a genre and those under it): the next
    // one is then the value after the last found, without a search.
    if (*from < number) {
      size_t reach = 1;
      while (reach < static_cast<size_t>(end - from) && from[reach] < number) reach *= 2;
      from = std::lower_bound(from + reach / 2,
                              from + std::min(reach + 1, static_cast<size_t>(end - from)), number);
      if (from == end) break;
    }
    if (*from != number) continue;
    const auto d = static_cast<uint32_t>(from++ - values);
    if (scores == nullptr) {
      scorer.remember(number, kScoreFullMatch);
    } else {
      scores[d] = kScoreFullMatch;
    }
    count_passing(postings, d, kScoreFullMatch, threshold, passing, out);
  }
  return true;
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
  OneScoreValues values;
  if (!one_score_values(side, member, &values)) return false;
  *pass = values.pass;
  return mark_items(values.postings, values.passing, values.pass.candidates, marked, words);
}

bool one_score_values(Node* side, c::Collection* member, OneScoreValues* out, bool keep) {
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
  if (c::column_index(column, &index) != 0 || c::column_postings(index, &out->postings) != 0 ||
      out->postings == nullptr) {
    return false;
  }
  Scorer scorer(side, operands);
  scorer.begin(member);
  const uint32_t count = out->postings->value_count + 1;
  const size_t passing_at = out->room.plan<uint8_t>(count);
  const size_t scores_at = out->room.plan<int32_t>(keep ? 0 : count);
  // Only the flags are cleared: scoring writes every score before any is read.
  if (out->room.allocate(false) != 0) return false;
  out->passing = out->room.part<uint8_t>(passing_at);
  std::memset(out->passing, 0, count);
  int32_t* const scores = keep ? nullptr : out->room.part<int32_t>(scores_at);
  if (score_passing(out->postings, scorer, side->pass_threshold, out->passing, &out->pass,
                    scores) != 0) {
    return false;
  }
  out->scores = scores;
  return out->pass.one_score;
}

void keep_scores(Node* side, c::Collection* member, const OneScoreValues& values) {
  Operands operands{};
  if (values.scores == nullptr || !operands_of(side, &operands)) return;
  Scorer scorer(side, operands);
  scorer.begin(member);
  scorer.expect(values.postings->value_count);
  for (uint32_t d = 0; d < values.postings->value_count; ++d) {
    scorer.remember(values.postings->values[d], values.scores[d]);
  }
}

}  // namespace pmlib::pdl
