// The fill of one comparison: every item of each member whose values pass it, from the postings
// where few items do, by one walk over the idents and the column otherwise; and the same
// comparison filtering a set.
#include <cstdint>
#include <cstring>

#include "pdl/playlist_pdl_actions.h"
#include "pdl/playlist_pdl_marks.h"
#include "pdl/playlist_pdl_run_support.h"
#include "pdl/playlist_pdl_scoring.h"

namespace pmlib::pdl {
namespace {

// The fill of a condition that no item without values can pass (threshold above 0, not "!="),
// reading only the items that hold a value scoring at least the threshold: an item passes only
// through such a value, and each of those items is then scanned as the full walk would scan it,
// in ascending ident order (where no item holds two values, the scan gives the score of the one
// value, which the postings tell). *done says whether it did the fill; it adds nothing and leaves
// the fill to the full walk when the condition is not selective, when a value cannot be scored (the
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
  pmcore::MemPtr<uint8_t> passing;
  pmcore::MemPtr<uint64_t> marked;
  uint32_t words = 0;
  if (scratch(postings->value_count + 1, &passing) != 0 ||
      score_passing(postings, scorer, threshold, passing.get(), &pass) != 0 ||
      !(pass.one_score || pass.candidates * 4 <= index->count) ||
      !mark_items(postings, passing.get(), pass.candidates, &marked, &words)) {
    return 0;
  }
  *done = true;
  if (pass.one_score) {
    // Highest id first when allowed: the run is then in de-duplication order, no reversal.
    *descending = may_descend;
    return push_marked(marked.get(), words, pass.score, may_descend, out);
  }
  // At most one entry per posting of a passing value (exactly that where no item holds two).
  out.expect(static_cast<uint32_t>(pass.candidates));
  if (postings->one_value_per_item != 0) {
    // Each marked item holds only the passing value that marked it, and its scan gives that
    // value's score: the scores are spread by id from the postings, and no item is looked up.
    // Only marked ids are read back, so the table needs no clearing.
    pmcore::MemPtr<int32_t> score_of(static_cast<int32_t*>(
        pmcore::mem_alloc((size_t{postings->largest_id} + 1) * sizeof(int32_t))));
    if (score_of != nullptr) {
      const pmlib_error_t spread =
          for_each_passing(passing.get(), postings->value_count, [&](uint32_t d) {
            int32_t score = 0;
            const pmlib_error_t scored = scorer.score(postings->values[d], &score);
            if (scored != 0) return scored;
            for (uint32_t i = postings->offsets[d]; i < postings->offsets[d + 1]; ++i) {
              score_of.get()[postings->items[i]] = score;
            }
            return pmlib_error_t{0};
          });
      if (spread != 0) return spread;
      for (uint32_t w = 0; w < words; ++w) {
        for (uint64_t bits = marked.get()[w]; bits != 0; bits &= bits - 1) {
          const uint32_t id = (w << 6) | static_cast<uint32_t>(__builtin_ctzll(bits));
          const pmlib_error_t code = out.push(id, score_of.get()[id]);
          if (code != 0) return code;
        }
      }
      return 0;
    }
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

}  // namespace pmlib::pdl
