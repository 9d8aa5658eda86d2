// What the run operations of a statement share: the result set's entries and scratch arrays, the
// appending of entries a block at a time, the members of a set's collection walked under their
// locks, and a column's values item by item. Internal to evaluation.
#ifndef PMLIB_PDL_PLAYLIST_PDL_RUN_SUPPORT_H_
#define PMLIB_PDL_PLAYLIST_PDL_RUN_SUPPORT_H_

#include <cstdint>
#include <memory>

#include "collections/playlist_coll_index.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringtable.h"
#include "core/pmcore_vector2.h"
#include "pdl/playlist_pdl_bits.h"
#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_results.h"

namespace pmlib::pdl {

namespace c = collections;
using attributes::kItemValueTextBit;
using attributes::kScoreFullMatch;
using attributes::kScoreNoMatch;
using attributes::kScoreNotCompared;

inline bool is_number(const Node* node) { return node != nullptr && node->kind == kKindNumber; }
inline int32_t signed_value(const Node* node) { return pmcore_string_to_int(node->text); }
inline uint32_t unsigned_value(const Node* node) { return pmcore_string_to_uint(node->text); }

inline pmlib_error_t run_node(Node* node, ResultSet* results, bool filter) {
  if (node == nullptr || node->run == nullptr) return kErrNode;
  return node->run(node, results, filter);
}

inline ResultEntry* entries_of(const ResultSet* results, uint32_t* count) {
  void* data = nullptr;
  *count = 0;
  pmcore_vector2_info(results->entries, &data, nullptr, count);
  return static_cast<ResultEntry*>(data);
}

struct ResultSetDeleter {
  void operator()(ResultSet* results) const { pdl::results_destroy(results); }
};
using ResultSetPtr = std::unique_ptr<ResultSet, ResultSetDeleter>;

inline pmlib_error_t new_result_set(const ResultSet* like, ResultSetPtr* out) {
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

// Several scratch arrays of one operation in one allocation, for operations that need them all
// at once: each part is planned (its element count and type), then the block is allocated and
// the parts are read from it. Parts start at multiples of 8 bytes; the block is cleared where
// asked.
class ScratchParts {
 public:
  template <typename T>
  size_t plan(uint32_t count) {
    static_assert(alignof(T) <= 8);
    const size_t at = bytes_;
    bytes_ += (size_t{count} * sizeof(T) + 7) & ~size_t{7};
    return at;
  }
  pmlib_error_t allocate(bool cleared) {
    const size_t bytes = bytes_ == 0 ? 1 : bytes_;
    block_.reset(static_cast<uint8_t*>(cleared ? pmcore::mem_alloc_zeroed(1, bytes)
                                               : pmcore::mem_alloc(bytes)));
    return block_ == nullptr ? kErrMemory : 0;
  }
  template <typename T>
  T* part(size_t at) const {
    return reinterpret_cast<T*>(block_.get() + at);
  }

 private:
  size_t bytes_ = 0;
  pmcore::MemPtr<uint8_t> block_;
};

// Drops the entries whose keep flag is 0; the others keep their order. Linear: each entry is
// copied to the next kept place (entries hold no references) and one truncation drops the rest.
inline pmlib_error_t compact(ResultSet* results, const uint8_t* keep) {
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
      pmlib_error_t code = pdl::results_extend_unset(results_, member_, block, &next_);
      if (code != 0) return code;
      free_ = block;
    }
    *next_ = entry(ident_id, score);
    ++next_;
    --free_;
    ++written_;
    return 0;
  }
  // Room for exactly count entries more, each written whole by the caller from *first on (see
  // entry) before the set is read (valid until the set next changes).
  pmlib_error_t claim(uint32_t count, ResultEntry** first) {
    *first = nullptr;
    pmlib_error_t code = finish();
    if (code != 0 || count == 0) return code;
    code = pdl::results_extend_unset(results_, member_, count, first);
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
  // An entry of the writer's member.
  ResultEntry entry(uint32_t ident_id, int32_t score) const {
    return ResultEntry{member_, ident_id, score, 0};
  }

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

inline Appended appended_from(const ResultSet* results, bool tail_deduplicated) {
  return Appended{pdl::results_count(results), results->deduplicated != 0,
                  tail_deduplicated ? Tail::kDeduplicated : Tail::kUnknown};
}

inline pmlib_error_t deduplicate_appended(ResultSet* results, const Appended& appended) {
  if (appended.ordered_before && appended.tail != Tail::kUnknown) {
    return pdl::results_deduplicate_runs(results, appended.before, appended.tail == Tail::kReversed,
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

inline bool is_attribute(const Node* node) {
  return node != nullptr && node->kind == kKindIdentifier && node->implementation != nullptr;
}

inline bool operands_of(Node* node, Operands* out) {
  if (node->left == nullptr || node->right == nullptr) return false;
  const bool left = is_attribute(node->left);
  const bool right = is_attribute(node->right);
  if (left == right) return false;
  *out = left ? Operands{node->left, node->right, true} : Operands{node->right, node->left, false};
  return true;
}

// The column of the attribute name in member, or nullptr when the member has no such attribute.
inline pmlib_error_t column_of(const c::Collection* member, const char* name,
                               c::AttributeColumn** out) {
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
inline pmlib_error_t member_ids(const c::Collection* member, MemberIds* out) {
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

// The column of an attribute in one member with its item look-up; both nullptr when the member
// does not have the attribute.
struct MemberColumn {
  c::AttributeColumn* column = nullptr;
  const c::ColumnIndex* index = nullptr;
};
inline pmlib_error_t member_column(const c::Collection* member, const char* name,
                                   MemberColumn* out) {
  *out = MemberColumn{};
  pmlib_error_t code = column_of(member, name, &out->column);
  if (code == 0 && out->column != nullptr) code = c::column_index(out->column, &out->index);
  return code;
}

// The values of one item in a member's column.
inline void item_values(const MemberColumn& column, uint32_t ident_id, const c::ValueEntry** first,
                        uint32_t* count) {
  c::index_item_entries(column.index, ident_id, first, count);
}

inline void prefetch_block(const MemberColumn& column, uint32_t ident_id) {
  if (column.index != nullptr) c::index_prefetch_block(column.index, ident_id);
}
inline bool has_look_up(const MemberColumn& column) { return column.index != nullptr; }
inline void prefetch_entries(const MemberColumn& column, uint32_t ident_id) {
  if (column.index != nullptr) c::index_prefetch_entries(column.index, ident_id);
}

// Whether any of the count entries is of member (a member without any is passed over).
inline bool holds_entries(const ResultEntry* entries, uint32_t count, const c::Collection* member) {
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
    // Set by begin: whether this member's column is looked up entry by entry. Entries in
    // de-duplication order (highest id first) look items up in order, which needs no fetch
    // ahead.
    if (code != 0 || ahead == nullptr || !has_look_up(*ahead) || results->deduplicated != 0) {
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

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_RUN_SUPPORT_H_
