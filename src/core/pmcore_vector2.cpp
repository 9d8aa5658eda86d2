// The record vector: fixed-size records copied into one contiguous block, appended or kept in
// comparator order by binary insertion.
#include "pmcore_vector2.h"

#include <cstddef>
#include <cstring>

#include "pmcore_datatypes.h"
#include "pmcore_memory.h"
#include "pmcore_sort.h"

namespace {

// Public calls check arguments and the marker, enter through a Hold or Access object, and leave
// the work to lock-free helpers that address records by index times element_size. add asks search
// for a position only when the vector is sorted or unique, then insert_at copies the record in;
// extend and append instead add many records at the end in one step. Growth and reserve meet in
// set_capacity, which keeps the block within 32 bits of size. The PMCORE_FLAG_SORTED bit chooses
// between binary and linear search, so code that adds records must either keep the order or refuse
// a sorted vector.
constexpr uint32_t kMarker = 0xabcdef13u;
constexpr const char* kSource = "pmcore_vector2";

}  // namespace

struct pmcore_vector2_s {
  uint32_t marker;
  pmcore_critsec_t lock;  // present with PMCORE_FLAG_LOCKED; guards every field below
  unsigned char* data;
  uint32_t capacity;
  uint32_t element_size;
  uint32_t count;
  uint32_t flags;  // PMCORE_FLAG_SORTED here is also the "records are in order" state
  pmcore_vector2_compare_fn compare;
  pmcore_vector2_release_fn release;
};

namespace {

using Vector = pmcore_vector2_s;

pmlib_error_t report(pmlib_error_t code) { return pmcore::dt::report(code, kSource, __LINE__); }

unsigned char* record_at(const Vector* v, uint32_t index) {
  // The index is widened before the multiplication so that the offset is not cut to 32 bits. An
  // index equal to count is allowed and gives the place for the next record.
  return v->data + static_cast<size_t>(index) * v->element_size;
}

// Without a compare function records are equal only when they are the same record.
int compare_records(const Vector* v, const void* a, const void* b) {
  if (v->compare != nullptr) return v->compare(a, b);
  uintptr_t x = reinterpret_cast<uintptr_t>(a);
  uintptr_t y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int sort_adapter(const void* a, const void* b, void* context) {
  // compare is called without a null check: sort returns before it reaches the sorter when there
  // is no compare function.
  return static_cast<const Vector*>(context)->compare(a, b);
}

bool is_sorted_state(const Vector* v) { return (v->flags & PMCORE_FLAG_SORTED) != 0; }

// The binary search of the sorted state (count > 0): true when an equal record was met at
// *position, false when absent (then *position is where it would be inserted).
bool binary_search(const Vector* v, const void* key, uint32_t* position) {
  // hi starts on the last record, not behind it, so the loop leaves one record to compare at the
  // end. With 10, 20, 30 and key 35, the probes at 0 and 1 move lo to 1, then 30 at hi = 2 is
  // still smaller, and the position is 3.
  int64_t lo = -1;
  int64_t hi = static_cast<int64_t>(v->count) - 1;
  while (hi - lo > 1) {
    int64_t mid = (lo + hi) / 2;
    int c = compare_records(v, record_at(v, static_cast<uint32_t>(mid)), key);
    if (c == 0) {
      *position = static_cast<uint32_t>(mid);
      return true;
    }
    if (c > 0) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  int c = compare_records(v, record_at(v, static_cast<uint32_t>(hi)), key);
  if (c == 0) {
    *position = static_cast<uint32_t>(hi);
    return true;
  }
  *position = static_cast<uint32_t>(c < 0 ? hi + 1 : hi);
  return false;
}

// From index f of a record equal to key, back to the first of the run of equal records, by
// galloping.
uint32_t first_of_run(const Vector* v, const void* key, uint32_t f) {
  // Records between two equal ones are equal too in an ordered vector, so a hit at f - step lets f
  // jump there; hits double the step and misses halve it. For a run starting at 3 and f = 10, the
  // hits are 9, 7 and 3, then 0 and 2 miss and 3 is the answer. step never exceeds f, which keeps
  // f - step from wrapping below 0.
  uint32_t step = 1;
  while (f > 0) {
    if (compare_records(v, record_at(v, f - step), key) == 0) {
      f -= step;
      if (f == 0) break;
      step *= 2;
      if (step > f) step = f;
    } else {
      if (step == 1) break;
      step /= 2;
      if (f < step) break;
    }
  }
  return f;
}

// The answer of binary_search for a key that sorts at or after the last record (count > 0),
// without its probes through the records: records are mostly added at the end (a new item's
// values, a new id), and the probes are what such an add would cost. Knowing that every record
// before the run of equal records at the end is smaller, the probes of the binary search are
// replayed on indexes alone. False (nothing decided) when the key sorts before the last record.
bool search_from_end(const Vector* v, const void* key, uint32_t* position, bool* found) {
  // count - 1 needs a vector that is not empty; search answers for the empty one before it calls
  // this.
  const uint32_t last = v->count - 1;
  const int c = compare_records(v, record_at(v, last), key);
  if (c > 0) return false;
  if (c < 0) {
    *position = v->count;
    *found = false;
    return true;
  }
  // The index must be the one binary_search would meet, because add inserts there and so decides
  // the order among equal records. With 1, 2, 5, 5, 5 and key 5, the run starts at 2: the replay
  // tries 1, which lies before the run (lo = 1), then 2, which is in it, and answers 2. If no
  // midpoint falls in the run, hi is still the last record, which is known to be equal.
  const int64_t run = first_of_run(v, key, last);
  int64_t lo = -1;
  int64_t hi = last;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    if (mid >= run) {
      hi = mid;  // an equal record: the binary search stops here
      break;
    }
    lo = mid;
  }
  *position = static_cast<uint32_t>(hi);
  *found = true;
  return true;
}

// Where key belongs: true when an equal record was met at *position, false when absent (then
// *position is where it would be inserted). `plain` leaves out the shortcut from the end (the
// two answer the same; tests compare them).
bool search(const Vector* v, const void* key, uint32_t* position, bool plain = false) {
  // Unordered records are walked from the front, so a hit is the first equal record and an absent
  // key gets the append position. This costs one compare per record, also for each add to a unique
  // vector that is not sorted.
  if (!is_sorted_state(v)) {
    for (uint32_t i = 0; i < v->count; ++i) {
      if (compare_records(v, record_at(v, i), key) == 0) {
        *position = i;
        return true;
      }
    }
    *position = v->count;
    return false;
  }
  if (v->count == 0) {
    *position = 0;
    return false;
  }
  bool found = false;
  // A false answer here means only that the key sorts before the last record; whether it is
  // present is then left to binary_search.
  if (!plain && search_from_end(v, key, position, &found)) return found;
  return binary_search(v, key, position);
}

pmlib_error_t set_capacity(Vector* v, uint32_t capacity) {
  // Capacity 0 frees the block outright. That fits only an empty vector, and reserve makes sure of
  // it by ignoring capacities below count.
  if (capacity == 0) {
    pmcore::mem_free(v->data);
    v->data = nullptr;
    v->capacity = 0;
    return 0;
  }
  // The byte size of the block is reported as 32 bits; refuse what would not fit.
  uint64_t bytes = static_cast<uint64_t>(capacity) * v->element_size;
  // With records of 16 bytes, 0x0fffffff of them take 0xfffffff0 bytes and pass, while 0x10000000
  // take 2 to the power 32 and are refused. pmcore_vector2_info relies on this limit.
  if (bytes > UINT32_MAX) return PMCORE_DT_ERR_MEMORY;
  // data and capacity change only after success, so a failed growth leaves the old records in
  // place.
  void* block = pmcore::mem_realloc(v->data, static_cast<size_t>(bytes));
  if (block == nullptr) return PMCORE_DT_ERR_MEMORY;
  v->data = static_cast<unsigned char*>(block);
  v->capacity = capacity;
  return 0;
}

pmlib_error_t make_room(Vector* v) {
  if (v->count < v->capacity) return 0;
  uint32_t capacity = pmcore::dt::grown_capacity(v->capacity);
  if (capacity == 0) return PMCORE_DT_ERR_MEMORY;
  return set_capacity(v, capacity);
}

pmlib_error_t insert_at(Vector* v, uint32_t position, const void* record) {
  // A record that lives inside this vector would move with the growth or the shift below.
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  pmcore::MemPtr<unsigned char> copy;
  // The whole capacity is tested, not just the used part. The copy has to be made before
  // make_room, since after a move of the block the caller's pointer would lead to memory that is
  // no longer the vector's.
  if (v->data != nullptr && bytes >= v->data &&
      bytes < v->data + static_cast<size_t>(v->capacity) * v->element_size) {
    copy.reset(static_cast<unsigned char*>(pmcore::mem_alloc(v->element_size)));
    if (copy == nullptr) return PMCORE_DT_ERR_MEMORY;
    std::memcpy(copy.get(), bytes, v->element_size);
    bytes = copy.get();
  }
  pmlib_error_t code = make_room(v);
  if (code != 0) return code;
  // The records from position on move up by one; when appending, position equals count and the
  // length is 0. The count is raised last, once the new record is complete.
  std::memmove(record_at(v, position + 1), record_at(v, position),
               static_cast<size_t>(v->count - position) * v->element_size);
  std::memcpy(record_at(v, position), bytes, v->element_size);
  ++v->count;
  return 0;
}

pmlib_error_t add(Vector* v, const void* record, uint32_t* index_out) {
  uint32_t position = v->count;
  // With neither flag the record goes to the end without a single compare.
  if ((v->flags & (PMCORE_FLAG_SORTED | PMCORE_FLAG_UNIQUE)) != 0) {
    bool found = search(v, record, &position);
    // A duplicate in a unique vector is a success: nothing is stored, and index_out names the
    // record already there. In a vector that is only sorted, the new record goes in front of the
    // equal one that was met, so equal records do not keep their order of arrival.
    if (found && (v->flags & PMCORE_FLAG_UNIQUE) != 0) {
      if (index_out != nullptr) *index_out = position;
      return 0;
    }
  }
  pmlib_error_t code = insert_at(v, position, record);
  if (code != 0) return code;
  if (index_out != nullptr) *index_out = position;
  return 0;
}

pmlib_error_t find(const Vector* v, const void* key, uint32_t* index_out) {
  uint32_t f = 0;
  if (!search(v, key, &f)) return PMCORE_DT_NOT_FOUND;
  // The binary search may meet any record of a run of equal ones, so the index is moved back to
  // the first. The linear search has already found the first.
  if (is_sorted_state(v)) f = first_of_run(v, key, f);
  if (index_out != nullptr) *index_out = f;
  return 0;
}

void release_range(Vector* v, uint32_t first, uint32_t last) {
  if (v->release == nullptr) return;
  // last is inclusive. The loop ends because count is at most UINT32_MAX, so last is at least one
  // below it and i can pass it without wrapping.
  for (uint32_t i = first; i <= last; ++i) v->release(record_at(v, i));
}

pmlib_error_t remove_range(Vector* v, uint32_t first, uint32_t last) {
  // The order of the checks matters: a first index past the end is out of range even when last is
  // smaller, while an inverted range inside the vector removes nothing and succeeds.
  if (first >= v->count) return PMCORE_DT_OUT_OF_RANGE;
  if (first > last) return 0;
  // A range that runs past the end is cut: with 5 records, 3 to 9 becomes 3 to 4 and two records
  // go.
  if (last >= v->count) last = v->count - 1;
  // The release function gets addresses inside the block, so it must run before the move
  // overwrites those records.
  release_range(v, first, last);
  std::memmove(record_at(v, first), record_at(v, last + 1),
               static_cast<size_t>(v->count - last - 1) * v->element_size);
  v->count -= last - first + 1;
  return 0;
}

void clear(Vector* v) {
  // The test keeps count - 1 from wrapping to UINT32_MAX on an empty vector.
  if (v->count > 0) release_range(v, 0, v->count - 1);
  // Unlike the value vector's clear, this gives the block back, so the next add starts growing
  // from capacity 0. The flags stay as they are.
  pmcore::mem_free(v->data);
  v->data = nullptr;
  v->capacity = 0;
  v->count = 0;
}

pmlib_error_t sort(Vector* v, pmcore_vector2_compare_fn compare, bool force) {
  // The flag is dropped as soon as the function changes, because searches with the new function
  // would go wrong in the old order. A null function therefore turns the vector into an unordered
  // one, with the records left where they are.
  if (compare != v->compare) {
    v->compare = compare;
    v->flags &= ~PMCORE_FLAG_SORTED;
  }
  if (v->compare == nullptr || (!force && is_sorted_state(v))) return 0;
  if (v->count > 0) {
    pmlib_error_t code = pmcore::sort_elements(v->data, v->count, v->element_size, sort_adapter, v);
    if (code != 0) return code;
  }
  // Reached for an empty vector as well, which counts as ordered, so later adds go by binary
  // search.
  v->flags |= PMCORE_FLAG_SORTED;
  return 0;
}

}  // namespace

pmlib_error_t pmcore_vector2_create(pmcore_vector2_t* out, uint32_t element_size, uint32_t flags,
                                    pmcore_vector2_compare_fn compare,
                                    pmcore_vector2_release_fn release) {
  if (out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  Vector* v = nullptr;
  // lock, data, capacity and count are taken as new_container leaves them; the helpers need them
  // to describe an empty vector.
  pmlib_error_t code = pmcore::dt::new_container(flags, &v);
  if (code != 0) return report(code);
  v->marker = kMarker;
  v->element_size = element_size;
  v->flags = flags;
  v->compare = compare;
  v->release = release;
  *out = v;
  return 0;
}

pmlib_error_t pmcore_vector2_delete(pmcore_vector2_t vector) {
  if (vector == nullptr) return 0;
  if (vector->marker != kMarker) return report(PMCORE_DT_ERR_BAD_RECORD);
  // clear already frees the block, so it serves as the whole clean-up.
  return report(pmcore::dt::delete_container(vector, clear));
}

pmlib_error_t pmcore_vector2_info(pmcore_vector2_t vector, void** data_out, uint32_t* size_out,
                                  uint32_t* count_out) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_RECORD);
  if (access.code() != 0) return report(access.code());
  if (data_out != nullptr) *data_out = vector->data;
  // The 32-bit product cannot overflow: count never exceeds capacity, and set_capacity refuses
  // blocks larger than UINT32_MAX bytes.
  if (size_out != nullptr) *size_out = vector->count * vector->element_size;
  if (count_out != nullptr) *count_out = vector->count;
  return 0;
}

pmlib_error_t pmcore_vector2_get(pmcore_vector2_t vector, uint32_t index, void** record_out) {
  if (vector == nullptr || record_out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  // The answer is an address inside the block, not a copy. It holds only until a call moves the
  // block or shifts records, such as an add that grows it, a removal or a sort.
  if (index >= vector->count) return PMCORE_DT_OUT_OF_RANGE;
  *record_out = record_at(vector, index);
  return 0;
}

pmlib_error_t pmcore_vector2_count(pmcore_vector2_t vector, uint32_t* count_out) {
  return report(pmcore::dt::count_of(vector, kMarker, count_out));
}

pmlib_error_t pmcore_vector2_reserve(pmcore_vector2_t vector, uint32_t capacity) {
  if (vector == nullptr) return 0;
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_RECORD);
  if (access.code() != 0) return report(access.code());
  // Too small a capacity is ignored rather than reported, so records are never cut off. With 3
  // records and capacity 8, asking for 2 does nothing, 3 shrinks the block to fit, and 20 enlarges
  // it.
  if (capacity < vector->count || capacity == vector->capacity) return 0;
  return report(set_capacity(vector, capacity));
}

pmlib_error_t pmcore_vector2_add(pmcore_vector2_t vector, const void* record, uint32_t record_size,
                                 uint32_t* index_out) {
  if (vector == nullptr || record == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  if (vector->marker != kMarker) return report(PMCORE_DT_ERR_BAD_RECORD);
  // insert_at copies element_size bytes whatever the caller passed, so a record of another size is
  // turned away before it is read.
  if (record_size != vector->element_size) return report(PMCORE_DT_ERR_RECORD_SIZE);
  pmcore::dt::Hold hold(vector->lock);
  if (hold.code() != 0) return report(hold.code());
  return report(add(vector, record, index_out));
}

namespace {

// Grows the vector by count records, zeroed or not, and hands out the first.
pmlib_error_t extend_by(pmcore_vector2_t vector, uint32_t count, bool zeroed, void** first_out) {
  if (vector == nullptr || first_out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  if (vector->marker != kMarker) return report(PMCORE_DT_ERR_BAD_RECORD);
  *first_out = nullptr;
  // first_out is already null here, so a failure from this point on, or a count of 0, leaves the
  // caller with null and not an old address.
  pmcore::dt::Hold hold(vector->lock);
  if (hold.code() != 0) return report(hold.code());
  // The caller fills the new records after this call returns, so neither their order nor their
  // uniqueness could be checked here.
  if ((vector->flags & (PMCORE_FLAG_SORTED | PMCORE_FLAG_UNIQUE)) != 0) {
    return report(PMCORE_DT_ERR_ARGUMENT);
  }
  if (count == 0) return 0;
  const uint64_t needed = static_cast<uint64_t>(vector->count) + count;
  if (needed > UINT32_MAX) return report(PMCORE_DT_ERR_MEMORY);
  if (needed > vector->capacity) {
    // Taking the larger of the usual growth step and the need keeps repeated small extensions from
    // reallocating each time. With capacity 8 and 6 records, 5 more need 11 and get 16, while 20
    // more need 26 and get exactly 26.
    uint64_t capacity = pmcore::dt::grown_capacity(vector->capacity);
    if (capacity < needed) capacity = needed;
    pmlib_error_t code = set_capacity(vector, static_cast<uint32_t>(capacity));
    if (code != 0) return report(code);
  }
  // The address is taken after the growth, which may have moved the block.
  unsigned char* first = record_at(vector, vector->count);
  if (zeroed) std::memset(first, 0, static_cast<size_t>(count) * vector->element_size);
  vector->count += count;
  *first_out = first;
  return 0;
}

}  // namespace

pmlib_error_t pmcore_vector2_extend(pmcore_vector2_t vector, uint32_t count, void** first_out) {
  return extend_by(vector, count, true, first_out);
}

pmlib_error_t pmcore_vector2_extend_unset(pmcore_vector2_t vector, uint32_t count,
                                          void** first_out) {
  return extend_by(vector, count, false, first_out);
}

pmlib_error_t pmcore_vector2_append(pmcore_vector2_t vector, const void* records, uint32_t count) {
  if (vector == nullptr || (records == nullptr && count > 0)) return report(PMCORE_DT_ERR_ARGUMENT);
  if (vector->marker != kMarker) return report(PMCORE_DT_ERR_BAD_RECORD);
  pmcore::dt::Hold hold(vector->lock);
  if (hold.code() != 0) return report(hold.code());
  // Duplicates are not looked for here, so a unique vector is refused; a sorted one is accepted if
  // the batch continues its order.
  if ((vector->flags & PMCORE_FLAG_UNIQUE) != 0) return report(PMCORE_DT_ERR_ARGUMENT);
  if (count == 0) return 0;
  const auto* bytes = static_cast<const unsigned char*>(records);
  const size_t size = vector->element_size;
  if (is_sorted_state(vector)) {
    // The check starts at the seam, with the last stored record against the first new one, and
    // runs before anything changes, so a refused batch adds nothing. After a last record of 5, the
    // batch 5, 7, 6 fails at 7 against 6. Equal neighbours pass, and here they land behind the
    // stored ones.
    const void* previous = vector->count > 0 ? record_at(vector, vector->count - 1) : nullptr;
    for (uint32_t i = 0; i < count; ++i) {
      const void* next = bytes + i * size;
      if (previous != nullptr && compare_records(vector, previous, next) > 0) {
        return report(PMCORE_DT_ERR_ARGUMENT);
      }
      previous = next;
    }
  }
  const uint64_t needed = static_cast<uint64_t>(vector->count) + count;
  if (needed > UINT32_MAX) return report(PMCORE_DT_ERR_MEMORY);
  if (needed > vector->capacity) {
    // One record at a time grows as an add would.
    uint64_t capacity = pmcore::dt::grown_capacity(vector->capacity);
    if (capacity == 0) return report(PMCORE_DT_ERR_MEMORY);
    if (capacity < needed) capacity = needed;
    pmlib_error_t code = set_capacity(vector, static_cast<uint32_t>(capacity));
    if (code != 0) return report(code);
  }
  // One copy moves the whole batch, since the records lie back to back on both sides.
  std::memcpy(record_at(vector, vector->count), bytes, count * size);
  vector->count += count;
  return 0;
}

pmlib_error_t pmcore_vector2_position(pmcore_vector2_t vector, const void* key, bool plain,
                                      uint32_t* position_out, bool* found_out) {
  if (vector == nullptr || key == nullptr || position_out == nullptr || found_out == nullptr) {
    return report(PMCORE_DT_ERR_ARGUMENT);
  }
  // The position is the one add would use, so within a run of equal records it may differ from the
  // index that pmcore_vector2_find gives, which is the first of the run.
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  *found_out = search(vector, key, position_out, plain);
  return 0;
}

pmlib_error_t pmcore_vector2_find(pmcore_vector2_t vector, const void* key, uint32_t* index_out) {
  if (vector == nullptr || key == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  return find(vector, key, index_out);
}

pmlib_error_t pmcore_vector2_remove(pmcore_vector2_t vector, uint32_t index) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  // A single removal is a range of one, so release, shift and the out-of-range answer are the same
  // as for a range.
  return remove_range(vector, index, index);
}

pmlib_error_t pmcore_vector2_remove_range(pmcore_vector2_t vector, uint32_t first, uint32_t last) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  return remove_range(vector, first, last);
}

pmlib_error_t pmcore_vector2_clear(pmcore_vector2_t vector) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  clear(vector);
  return 0;
}

pmlib_error_t pmcore_vector2_sort(pmcore_vector2_t vector, pmcore_vector2_compare_fn compare,
                                  bool force) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  // The records are ordered in place, so indexes and record addresses handed out earlier may now
  // belong to other records.
  return report(sort(vector, compare, force));
}
