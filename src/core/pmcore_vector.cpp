// The value vector: pointer-sized values in one block, appended, inserted at an index, or kept in
// order by compare with the unsigned values as tie-break, so that values comparing equal still
// have one deterministic order (ascending by value).
#include "pmcore_vector.h"

#include <cstddef>
#include <cstring>

#include "pmcore_datatypes.h"
#include "pmcore_memory.h"
#include "pmcore_sort.h"

namespace {

// Public calls check their arguments and the marker, enter through a Hold or Access object, and
// pass the work to the helpers in the unnamed namespace, which take no lock themselves. Both
// storing calls refuse 0 and end in insert_at, which has make_room grow the block before it shifts
// anything. The PMCORE_FLAG_SORTED bit steers the rest: while it is set, add places a value by
// binary search. insert clears the bit when a value lands out of order, and sort sets it again.
constexpr uint32_t kMarker = 0xabcdef12u;
constexpr const char* kSource = "pmcore_vector";

}  // namespace

struct pmcore_vector_s {
  uint32_t marker;
  pmcore_critsec_t lock;  // present with PMCORE_FLAG_LOCKED; guards every field below
  uintptr_t* data;
  uint32_t capacity;
  uint32_t count;
  uint32_t flags;  // PMCORE_FLAG_SORTED here is also the "values are in order" state
  pmcore_vector_compare_fn compare;
  pmcore_vector_release_fn release;
};

namespace {

using Vector = pmcore_vector_s;

// Several callers hand an inner result straight on, so this also runs with 0, which has to come
// back as success.
pmlib_error_t report(pmlib_error_t code) { return pmcore::dt::report(code, kSource, __LINE__); }

// compare first, then the values as unsigned numbers.
int order(const Vector* v, uintptr_t a, uintptr_t b) {
  if (v->compare != nullptr) {
    int c = v->compare(a, b);
    if (c != 0) return c;
  }
  // Two comparisons instead of a subtraction, because the difference of two uintptr_t values need
  // not fit in an int.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The sorter passes the addresses of two slots, so the values are read through them. The vector
// travels as the context because order needs its compare function.
int sort_adapter(const void* a, const void* b, void* context) {
  return order(static_cast<const Vector*>(context), *static_cast<const uintptr_t*>(a),
               *static_cast<const uintptr_t*>(b));
}

bool is_sorted_state(const Vector* v) { return (v->flags & PMCORE_FLAG_SORTED) != 0; }

// The insertion position of value in an ordered vector (the binary search of the record vector,
// under the tie-broken order: found or absent, the value goes at the position).
uint32_t search(const Vector* v, uintptr_t value) {
  if (v->count == 0) return 0;
  // lo stays on a value known to be smaller (-1 stands before the first) and hi on the last
  // candidate. With 10, 20, 30, 40 and no compare function, adding 25 probes index 1 (20, so lo =
  // 1), then index 2 (30, so hi = 2), and the loop ends.
  int64_t lo = -1;
  int64_t hi = static_cast<int64_t>(v->count) - 1;
  while (hi - lo > 1) {
    int64_t mid = (lo + hi) / 2;
    int c = order(v, v->data[mid], value);
    if (c == 0) return static_cast<uint32_t>(mid);
    if (c > 0) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // The loop never probes the last index itself, so hi is compared once more. In the example 30 is
  // larger than 25 and the answer is 2; for 50, hi is still 3, 40 is smaller, and the answer is 4,
  // the append position.
  int c = order(v, v->data[hi], value);
  return static_cast<uint32_t>(c < 0 ? hi + 1 : hi);
}

pmlib_error_t make_room(Vector* v) {
  if (v->count < v->capacity) return 0;
  uint32_t capacity = pmcore::dt::grown_capacity(v->capacity);
  if (capacity == 0) return PMCORE_DT_ERR_MEMORY;
  // The result goes to a local first, so on failure data and capacity still describe the old block
  // and the vector stays usable.
  void* block = pmcore::mem_realloc(v->data, static_cast<size_t>(capacity) * sizeof(uintptr_t));
  if (block == nullptr) return PMCORE_DT_ERR_MEMORY;
  v->data = static_cast<uintptr_t*>(block);
  v->capacity = capacity;
  return 0;
}

pmlib_error_t insert_at(Vector* v, uint32_t position, uintptr_t value) {
  // Room comes first: the shift below writes to slot count, which exists only while count <
  // capacity. A failure here leaves the values untouched.
  pmlib_error_t code = make_room(v);
  if (code != 0) return code;
  std::memmove(v->data + position + 1, v->data + position,
               static_cast<size_t>(v->count - position) * sizeof(uintptr_t));
  v->data[position] = value;
  ++v->count;
  return 0;
}

pmlib_error_t insert(Vector* v, uint32_t index, uintptr_t value) {
  if (index > v->count) return PMCORE_DT_OUT_OF_RANGE;
  pmlib_error_t code = insert_at(v, index, value);
  if (code != 0) return code;
  if (is_sorted_state(v)) {
    // The value is already in place, so its neighbours are index - 1 and index + 1. In 10, 20, 30,
    // inserting 25 at index 2 keeps the state; inserting 25 at index 1 gives 10, 25, 20, 30, where
    // the right neighbour belongs before it, and the flag goes. From then on add appends until
    // sort restores the order.
    bool before_left = index > 0 && order(v, value, v->data[index - 1]) < 0;
    bool right_before = index + 1 < v->count && order(v, v->data[index + 1], value) < 0;
    if (before_left || right_before) v->flags &= ~PMCORE_FLAG_SORTED;
  }
  return 0;
}

pmlib_error_t remove(Vector* v, uint32_t index, uintptr_t* value_out) {
  if (index >= v->count) return PMCORE_DT_OUT_OF_RANGE;
  uintptr_t value = v->data[index];
  // Closing the gap keeps the remaining values in their order, so the sorted state needs no check
  // here. For the last index the length is 0 and nothing moves.
  std::memmove(v->data + index, v->data + index + 1,
               static_cast<size_t>(v->count - index - 1) * sizeof(uintptr_t));
  --v->count;
  v->data[v->count] = 0;
  if (value_out != nullptr) *value_out = value;
  return 0;
}

void clear(Vector* v) {
  if (v->release != nullptr) {
    for (uint32_t i = 0; i < v->count; ++i) v->release(v->data[i]);
  }
  // The block is null until the first value is stored. Afterwards the whole capacity is zeroed and
  // kept for reuse, so deleting the vector has to free it separately. The flags are not touched:
  // emptying a vector does not bring back a lost sorted state.
  if (v->data != nullptr) {
    std::memset(v->data, 0, static_cast<size_t>(v->capacity) * sizeof(uintptr_t));
  }
  v->count = 0;
}

pmlib_error_t sort(Vector* v, pmcore_vector_compare_fn compare, bool force) {
  // A different compare function makes the present order meaningless, so the flag falls before
  // anything can fail. If the sort then fails, the new function stays and the vector counts as
  // unordered.
  if (compare != v->compare) {
    v->compare = compare;
    v->flags &= ~PMCORE_FLAG_SORTED;
  }
  // Without a compare function nothing is reordered and the call succeeds. force sorts again even
  // in the sorted state, for example when objects behind the values have changed their keys.
  if (v->compare == nullptr || (!force && is_sorted_state(v))) return 0;
  if (v->count > 0) {
    pmlib_error_t code =
        pmcore::sort_elements(v->data, v->count, sizeof(uintptr_t), sort_adapter, v);
    if (code != 0) return code;
  }
  v->flags |= PMCORE_FLAG_SORTED;
  return 0;
}

}  // namespace

pmlib_error_t pmcore_vector_create(pmcore_vector_t* out, uint32_t flags,
                                   pmcore_vector_compare_fn compare,
                                   pmcore_vector_release_fn release) {
  if (out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  Vector* v = nullptr;
  // lock, data, capacity and count are not set below; the helpers depend on getting them in the
  // empty state, with count and capacity 0 and data null. The caller's output is written only
  // after success.
  pmlib_error_t code = pmcore::dt::new_container(flags, &v);
  if (code != 0) return report(code);
  v->marker = kMarker;
  v->flags = flags;
  v->compare = compare;
  v->release = release;
  *out = v;
  return 0;
}

pmlib_error_t pmcore_vector_delete(pmcore_vector_t vector) {
  if (vector == nullptr) return 0;
  if (vector->marker != kMarker) return report(PMCORE_DT_ERR_BAD_RECORD);
  // clear releases the values but keeps the block, so the clean-up frees it as well.
  return report(pmcore::dt::delete_container(vector, [](Vector* v) {
    clear(v);
    pmcore::mem_free(v->data);
    v->data = nullptr;
  }));
}

pmlib_error_t pmcore_vector_get(pmcore_vector_t vector, uint32_t index, uintptr_t* value_out) {
  if (vector == nullptr || value_out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  if (index >= vector->count) return PMCORE_DT_OUT_OF_RANGE;
  *value_out = vector->data[index];
  return 0;
}

pmlib_error_t pmcore_vector_count(pmcore_vector_t vector, uint32_t* count_out) {
  return report(pmcore::dt::count_of(vector, kMarker, count_out));
}

pmlib_error_t pmcore_vector_add(pmcore_vector_t vector, uintptr_t value) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  // The marker is checked before the lock is used, because the lock handle is itself read from the
  // record.
  if (vector->marker != kMarker) return report(PMCORE_DT_ERR_BAD_RECORD);
  if (value == 0) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Hold hold(vector->lock);
  if (hold.code() != 0) return report(hold.code());
  // The sorted state is read under the hold, since insert and sort change it and the position must
  // still be right when insert_at uses it.
  uint32_t position = is_sorted_state(vector) ? search(vector, value) : vector->count;
  return report(insert_at(vector, position, value));
}

pmlib_error_t pmcore_vector_insert(pmcore_vector_t vector, uint32_t index, uintptr_t value) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  if (vector->marker != kMarker) return report(PMCORE_DT_ERR_BAD_RECORD);
  if (value == 0) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Hold hold(vector->lock);
  if (hold.code() != 0) return report(hold.code());
  return report(insert(vector, index, value));
}

pmlib_error_t pmcore_vector_remove(pmcore_vector_t vector, uint32_t index, uintptr_t* value_out) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  return remove(vector, index, value_out);
}

pmlib_error_t pmcore_vector_clear(pmcore_vector_t vector) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  clear(vector);
  return 0;
}

pmlib_error_t pmcore_vector_sort(pmcore_vector_t vector, pmcore_vector_compare_fn compare,
                                 bool force) {
  if (vector == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  return report(sort(vector, compare, force));
}

pmlib_error_t pmcore_vector_foreach(pmcore_vector_t vector, pmcore_vector_foreach_fn function,
                                    void* context) {
  if (vector == nullptr || function == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(vector, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  // count and data are read afresh on each step, so a function that alters this vector alters the
  // walk: if it removes the value at index i, the next value moves into i and is passed over.
  for (uint32_t i = 0; i < vector->count; ++i) {
    if (function(context, vector->data[i]) == 0) return report(PMCORE_DT_ERR_WALK_STOPPED);
  }
  return 0;
}
