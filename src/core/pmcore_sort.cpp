// The sort routine behind pmcore_vector_sort and pmcore_vector2_sort. Partitions of more than four
// elements are split around a median-of-three pivot, always deferring the larger part on an
// explicit stack; a final insertion pass over the whole array orders the short runs left behind.
#include "pmcore_sort.h"

#include <cstddef>
#include <cstring>

#include "pmcore_datatypes.h"
#include "pmcore_memory.h"

namespace {

// Partitions this short or shorter are left to the insertion pass.
constexpr ptrdiff_t kThreshold = 4;
// The larger partition is the one deferred, so the depth never exceeds log2 of the count (< 32).
constexpr int kStackDepth = 64;
// Scratch room for elements up to this size lives on the stack.
constexpr uint32_t kFixedScratch = 64;

struct Span {
  ptrdiff_t lo;
  ptrdiff_t hi;
};

class Sorter {
 public:
  Sorter(unsigned char* base, size_t size, pmcore_sort_compare_fn compare, void* context,
         unsigned char* scratch)
      : base_(base), size_(size), compare_(compare), context_(context), scratch_(scratch) {}

  void partition_phase(ptrdiff_t count) {
    Span stack[kStackDepth];
    int depth = 0;
    ptrdiff_t lo = 0;
    ptrdiff_t hi = count - 1;
    for (;;) {
      ptrdiff_t mid = lo + (hi - lo) / 2;
      if (cmp(mid, lo) < 0) swap(mid, lo);
      if (cmp(hi, mid) < 0) {
        swap(mid, hi);
        if (cmp(mid, lo) < 0) swap(mid, lo);
      }
      std::memcpy(scratch_, at(mid), size_);
      const unsigned char* pivot = scratch_;

      ptrdiff_t left = lo + 1;
      ptrdiff_t right = hi - 1;
      // The bounds on left and right never bind for a consistent compare (the median of three
      // stops both scans); they keep an inconsistent one from walking off the partition.
      do {
        while (left < hi && cmp_at(at(left), pivot) < 0) ++left;
        while (right > lo && cmp_at(pivot, at(right)) < 0) --right;
        if (left < right) {
          swap(left, right);
          ++left;
          --right;
        } else if (left == right) {
          ++left;
          --right;
          break;
        }
      } while (left <= right);

      if (right - lo <= kThreshold) {
        if (hi - left <= kThreshold) {
          if (depth == 0) return;
          --depth;
          lo = stack[depth].lo;
          hi = stack[depth].hi;
        } else {
          lo = left;
        }
      } else if (hi - left <= kThreshold) {
        hi = right;
      } else if (right - lo > hi - left) {
        stack[depth++] = Span{lo, right};
        lo = left;
      } else {
        stack[depth++] = Span{left, hi};
        hi = right;
      }
    }
  }

  void insertion_phase(ptrdiff_t count) {
    // The smallest of the first few elements goes to the front; after the partition phase it is
    // the smallest of all and stops the backward scans below.
    ptrdiff_t last = count - 1;
    ptrdiff_t limit = last < kThreshold ? last : kThreshold;
    ptrdiff_t smallest = 0;
    for (ptrdiff_t r = 1; r <= limit; ++r) {
      if (cmp(r, smallest) < 0) smallest = r;
    }
    if (smallest != 0) swap(smallest, 0);

    for (ptrdiff_t r = 2; r <= last; ++r) {
      ptrdiff_t t = r - 1;
      // t >= 0 only matters for an inconsistent compare: the front element is the sentinel.
      while (t >= 0 && cmp(r, t) < 0) --t;
      ++t;
      if (t != r) {
        std::memcpy(scratch_, at(r), size_);
        std::memmove(at(t + 1), at(t), static_cast<size_t>(r - t) * size_);
        std::memcpy(at(t), scratch_, size_);
      }
    }
  }

 private:
  unsigned char* at(ptrdiff_t index) const { return base_ + static_cast<size_t>(index) * size_; }
  int cmp(ptrdiff_t a, ptrdiff_t b) const { return compare_(at(a), at(b), context_); }
  int cmp_at(const unsigned char* a, const unsigned char* b) const {
    return compare_(a, b, context_);
  }
  void swap(ptrdiff_t a, ptrdiff_t b) const {
    unsigned char* p = at(a);
    unsigned char* q = at(b);
    for (size_t i = 0; i < size_; ++i) {
      unsigned char c = p[i];
      p[i] = q[i];
      q[i] = c;
    }
  }

  unsigned char* base_;
  size_t size_;
  pmcore_sort_compare_fn compare_;
  void* context_;
  unsigned char* scratch_;  // one element: the pivot while partitioning, then the moved element
};

}  // namespace

namespace pmcore {

pmlib_error_t sort_elements(void* base, uint32_t count, uint32_t element_size,
                            pmcore_sort_compare_fn compare, void* context) {
  if (base == nullptr || compare == nullptr) {
    return dt::report(PMCORE_SORT_ERR_ARGUMENT, "pmcore_sort", __LINE__);
  }
  if (count < 2 || element_size == 0) return 0;
  // Records of the module's containers fit the fixed room, so their sorts never allocate.
  alignas(std::max_align_t) unsigned char room[kFixedScratch];
  MemPtr<unsigned char> heap;
  unsigned char* scratch = room;
  if (element_size > kFixedScratch) {
    heap.reset(static_cast<unsigned char*>(mem_alloc(element_size)));
    if (heap == nullptr) return PMCORE_DT_ERR_MEMORY;
    scratch = heap.get();
  }
  Sorter sorter(static_cast<unsigned char*>(base), element_size, compare, context, scratch);
  if (count > kThreshold) sorter.partition_phase(count);
  sorter.insertion_phase(count);
  return 0;
}

}  // namespace pmcore

pmlib_error_t pmcore_sort(void* base, uint32_t count, uint32_t element_size,
                          pmcore_sort_compare_fn compare, void* context) {
  pmlib_error_t code = pmcore::sort_elements(base, count, element_size, compare, context);
  // Without scratch room the array stays as it was and the call still succeeds.
  return code == PMCORE_DT_ERR_MEMORY ? 0 : code;
}
