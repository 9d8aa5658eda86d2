// LIMIT: k RESULTS keeps the first k entries in score order (a partial sort), k PER attribute the
// best k of each group of equal grouping values; and "WHERE x LIMIT k RESULTS", where x gives
// every passing item one score, writes only the k entries the sort would leave in front.
#include <algorithm>
#include <cstdint>

#include "core/pmcore_hashtable.h"
#include "core/pmcore_sort_typed.h"
#include "pdl/playlist_pdl_actions.h"
#include "pdl/playlist_pdl_bits.h"
#include "pdl/playlist_pdl_marks.h"
#include "pdl/playlist_pdl_run_support.h"
#include "pdl/playlist_pdl_run_union.h"
#include "pdl/playlist_pdl_value_map.h"

namespace pmlib::pdl {
namespace {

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

// Reading the limit's places from the passing values' runs (RunUnion) costs about a look at every
// run per bit of the id range; marking, a look at every item. The runs are read where there are
// this many items or more per run.
constexpr uint64_t kItemsPerRunRead = 64;

}  // namespace

// "WHERE x LIMIT k RESULTS" and nothing else, x a plain comparison whose passing values all
// score the same over a collection without joins: the fill would hold the n marked items with
// one score, highest id first, and the limit keeps the k entries that the sort of equal scores
// leaves in front (sort_equal_positions), in that order. Those k are written without the other
// n - k. Where no item of the column holds two values, the passing values' items are disjoint:
// n is then the number of their postings, and the k items are read from the postings by place
// (RunUnion) instead of marking all n, where the passing values are few beside their items.
// *done says whether it ran both clauses; nothing is added otherwise (also when n <= k: the limit
// then sorts the whole fill).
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
  // The statement runs nothing after, so the scores are kept only where it gives way to the
  // plain run.
  OneScoreValues values;
  auto give_way = [&] {
    keep_scores(where->right, member, values);
    return pmlib_error_t{0};
  };
  if (!one_score_values(where->right, member, &values, false) || !values.pass.any) {
    return give_way();
  }
  const c::ColumnPostings* postings = values.postings;
  const PassingValues& pass = values.pass;
  const bool by_runs = postings->one_value_per_item != 0 &&
                       uint64_t{pass.values} * kItemsPerRunRead <= pass.candidates;
  pmcore::MemPtr<uint64_t> marked;
  uint32_t words = 0;
  uint32_t n = 0;
  if (by_runs) {
    n = static_cast<uint32_t>(pass.candidates);
  } else {
    if (!mark_items(postings, values.passing, pass.candidates, &marked, &words)) {
      return give_way();
    }
    n = bits_set(marked.get(), words);
  }
  if (n <= k) return give_way();
  // from[q]: the place in the fill (0 = highest id) of the entry the limit leaves at q. The
  // places are read in ascending order, in one sweep down the marks or from the runs.
  ScratchParts parts;
  const size_t from_at = parts.plan<uint32_t>(k);
  const size_t wanted_at = parts.plan<uint64_t>(k);  // (place << 32) | q
  const size_t runs_at = parts.plan<RunUnion::Run>(by_runs ? pass.values : 0);
  const size_t room_at = parts.plan<uint64_t>(  // the reader's
      by_runs ? RunUnion::room_needed(pass.values, c::kPostingBlockShift, postings->block_count)
              : 0);
  // Every part is written before it is read.
  if (parts.allocate(false) != 0) return give_way();
  uint32_t* const from = parts.part<uint32_t>(from_at);
  uint64_t* const wanted = parts.part<uint64_t>(wanted_at);
  pmcore::sort_equal_positions(n, k, from);
  for (uint32_t q = 0; q < k; ++q) wanted[q] = (uint64_t{from[q]} << 32) | q;
  std::sort(wanted, wanted + k);
  EntryWriter out(results, member);
  ResultEntry* entries = nullptr;
  pmlib_error_t code = out.claim(k, &entries);
  if (code != 0) return code;
  *done = true;
  if (by_runs) {
    RunUnion::Run* const runs = parts.part<RunUnion::Run>(runs_at);
    uint32_t r = 0;
    (void)for_each_passing(values.passing, postings->value_count, [&](uint32_t d) {
      const uint32_t* items = postings->items;
      const uint32_t* below_block =
          postings->block_counts == nullptr
              ? nullptr
              : postings->block_counts + size_t{d} * (postings->block_count + 1);
      runs[r++] = RunUnion::Run{items + postings->offsets[d],
                                items + postings->offsets[d + 1],
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                below_block};
      return pmlib_error_t{0};
    });
    RunUnion by_place(runs, pass.values, n, postings->largest_id, parts.part<uint64_t>(room_at),
                      c::kPostingBlockShift, postings->block_count);
    for (uint32_t next = 0; next < k; ++next) {
      entries[static_cast<uint32_t>(wanted[next])] =
          out.entry(by_place.at(static_cast<uint32_t>(wanted[next] >> 32)), pass.score);
    }
    return 0;
  }
  BitsFromTop by_place(marked.get(), words);
  for (uint32_t next = 0; next < k; ++next) {
    entries[static_cast<uint32_t>(wanted[next])] =
        out.entry(by_place.at(wanted[next] >> 32), pass.score);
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
