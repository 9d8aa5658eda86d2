// The core sort for one element type: the same steps as pmcore_sort (median-of-three partitions,
// the larger one deferred, an insertion pass), so it leaves equal elements in exactly the order
// pmcore_sort leaves them, but it swaps whole elements and calls a comparator the compiler can
// inline. A partial form orders only the first `wanted` positions.
#ifndef PMLIB_CORE_PMCORE_SORT_TYPED_H_
#define PMLIB_CORE_PMCORE_SORT_TYPED_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace pmcore {

// The scans of a partition, block by block while the unscanned middle holds a few: the scan from
// the left stops at each element not less than the pivot, the scan from the right at each one
// not greater, and the n-th stops of both are swapped, as the element-by-element scans do. The
// stops of a block are found without a branch on the comparison, whose outcome is as good as
// random; they are paired in order. A pair lies wholly in untouched elements, so the stops seen
// are the ones the plain scans would see. *left and *right are left where the plain scans stand
// after the last swap, unswapped stops being found again by them.
template <typename T, typename Compare>
void partition_blocks(T* base, const T& pivot, Compare& compare, ptrdiff_t* left,
                      ptrdiff_t* right) {
  constexpr ptrdiff_t kBlock = 64;
  constexpr ptrdiff_t kSmallestBlock = 4;
  uint8_t stops_left[kBlock];
  uint8_t stops_right[kBlock];
  ptrdiff_t next_left = *left;  // the unscanned middle is [next_left, next_right]
  ptrdiff_t next_right = *right;
  ptrdiff_t block_left = 0;   // stop s of the left block is block_left + stops_left[s]
  ptrdiff_t block_right = 0;  // and of the right block block_right - stops_right[s]
  int first_left = 0, count_left = 0;
  int first_right = 0, count_right = 0;
  ptrdiff_t scanned = 0;
  ptrdiff_t stopped = 0;
  for (;;) {
    // The blocks get narrower as the middle does, so that they never overlap.
    const ptrdiff_t refills = (count_left == 0 ? 1 : 0) + (count_right == 0 ? 1 : 0);
    ptrdiff_t size = (next_right - next_left + 1) / refills;
    if (size > kBlock) size = kBlock;
    if (size < kSmallestBlock) break;
    if (count_left == 0) {
      first_left = 0;
      block_left = next_left;
      for (int j = 0; j < size; ++j) {
        stops_left[count_left] = static_cast<uint8_t>(j);
        count_left += !(compare(base[next_left + j], pivot) < 0);
      }
      next_left += size;
      scanned += size;
      stopped += count_left;
    }
    if (count_right == 0) {
      first_right = 0;
      block_right = next_right;
      for (int j = 0; j < size; ++j) {
        stops_right[count_right] = static_cast<uint8_t>(j);
        count_right += !(compare(pivot, base[next_right - j]) < 0);
      }
      next_right -= size;
      scanned += size;
      stopped += count_right;
    }
    const int pairs = count_left < count_right ? count_left : count_right;
    for (int s = 0; s < pairs; ++s) {
      const ptrdiff_t a = block_left + stops_left[first_left + s];
      const ptrdiff_t b = block_right - stops_right[first_right + s];
      T held = base[a];
      base[a] = base[b];
      base[b] = held;
    }
    if (pairs != 0) {
      *left = block_left + stops_left[first_left + pairs - 1] + 1;
      *right = block_right - stops_right[first_right + pairs - 1] - 1;
    }
    first_left += pairs;
    count_left -= pairs;
    first_right += pairs;
    count_right -= pairs;
    // Where nearly every element stops a scan (many equal to the pivot) or nearly none does
    // (a part already in order), the plain scans' branches are foreseen and cheaper than the
    // blocks' bookkeeping.
    if (stopped * 8 >= scanned * 7 || stopped * 8 <= scanned) break;
  }
}

// Sorts base[0, count) with compare(a, b) -> negative, zero or positive, exactly as pmcore_sort
// would. With wanted < count only the first `wanted` elements are guaranteed: partitions lying
// wholly at or beyond `wanted` are left alone, and the insertion pass covers the first wanted + 4
// elements. That gives the first `wanted` elements of the full sort, in its order (the pass over
// only `wanted` elements would not: an element at wanted + 1 can still belong in front). The
// elements from `wanted` on are then in no particular order.
template <typename T, typename Compare>
void sort_typed(T* base, uint32_t count, Compare compare, uint32_t wanted = UINT32_MAX) {
  static_assert(std::is_trivially_copyable_v<T>, "elements move as bytes, as in pmcore_sort");
  constexpr ptrdiff_t kThreshold = 4;
  constexpr int kStackDepth = 64;
  if (count < 2) return;
  const ptrdiff_t n = count;
  const ptrdiff_t need = wanted >= count ? n : static_cast<ptrdiff_t>(wanted);
  auto swap = [base](ptrdiff_t a, ptrdiff_t b) {
    T held = base[a];
    base[a] = base[b];
    base[b] = held;
  };

  if (n > kThreshold) {
    struct Span {
      ptrdiff_t lo;
      ptrdiff_t hi;
    };
    Span stack[kStackDepth];
    int depth = 0;
    ptrdiff_t lo = 0;
    ptrdiff_t hi = n - 1;
    for (;;) {
      ptrdiff_t mid = lo + (hi - lo) / 2;
      if (compare(base[mid], base[lo]) < 0) swap(mid, lo);
      if (compare(base[hi], base[mid]) < 0) {
        swap(mid, hi);
        if (compare(base[mid], base[lo]) < 0) swap(mid, lo);
      }
      const T pivot = base[mid];
      ptrdiff_t left = lo + 1;
      ptrdiff_t right = hi - 1;
      // A pivot equal to both ends it was chosen from hints at a run of equal elements,
      // which the plain scans handle better (see partition_blocks).
      if (compare(base[lo], pivot) != 0 || compare(pivot, base[hi]) != 0) {
        partition_blocks(base, pivot, compare, &left, &right);
      }
      while (left <= right) {
        while (left < hi && compare(base[left], pivot) < 0) ++left;
        while (right > lo && compare(pivot, base[right]) < 0) --right;
        if (left < right) {
          swap(left, right);
          ++left;
          --right;
        } else if (left == right) {
          ++left;
          --right;
          break;
        }
      }

      // A part is worked on when it is longer than the threshold and starts before `need`.
      const bool low_part = right - lo > kThreshold && lo < need;
      const bool high_part = hi - left > kThreshold && left < need;
      if (!low_part) {
        if (!high_part) {
          if (depth == 0) break;
          --depth;
          lo = stack[depth].lo;
          hi = stack[depth].hi;
        } else {
          lo = left;
        }
      } else if (!high_part) {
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

  const ptrdiff_t last = need + kThreshold < n ? need + kThreshold - 1 : n - 1;
  const ptrdiff_t limit = last < kThreshold ? last : kThreshold;
  ptrdiff_t smallest = 0;
  for (ptrdiff_t r = 1; r <= limit; ++r) {
    if (compare(base[r], base[smallest]) < 0) smallest = r;
  }
  if (smallest != 0) swap(smallest, 0);
  for (ptrdiff_t r = 2; r <= last; ++r) {
    ptrdiff_t t = r - 1;
    while (t >= 0 && compare(base[r], base[t]) < 0) --t;
    ++t;
    if (t != r) {
      const T moved = base[r];
      std::memmove(static_cast<void*>(base + t + 1), static_cast<const void*>(base + t),
                   static_cast<size_t>(r - t) * sizeof(T));
      base[t] = moved;
    }
  }
}

// Where sort_typed puts the elements when every comparison answers 0: from[q] is the position
// before the sort of the element it leaves at q, for q < min(wanted, count). Then nothing but
// the partitions moves anything (the median of three and the insertion pass find nothing
// smaller), and each partition of [lo, hi] reverses [lo + 1, hi - 1] and splits it in the
// middle, so an element's way depends only on the positions: following the partitions that
// hold q, innermost first, costs a few steps per level instead of a pass over the array.
inline void sort_equal_positions(uint32_t count, uint32_t wanted, uint32_t* from) {
  constexpr ptrdiff_t kThreshold = 4;
  constexpr int kMaxLevels = 64;
  const ptrdiff_t n = count;
  const ptrdiff_t need = wanted >= count ? n : static_cast<ptrdiff_t>(wanted);
  // The partitions that hold q, outermost first; each is worked, as it starts before need.
  // Neighbouring positions share the outer ones, so each q descends from the innermost partition
  // of the previous q that also holds it: the descent from there is the one from the top.
  ptrdiff_t spans[kMaxLevels][2];
  // Reflections of nested partitions: once q's way lies strictly inside the partition of a level
  // (reflected there or not), it lies strictly inside every outer one too, and each of them
  // reflects it. maps[k] is those reflections of levels 0 to k - 1 made into one, at = sign x +
  // add, built as the levels are entered.
  struct Map {
    ptrdiff_t sign;
    ptrdiff_t add;
  };
  Map maps[kMaxLevels + 1];
  maps[0] = Map{1, 0};
  int levels = 0;
  for (ptrdiff_t q = 0; q < need; ++q) {
    while (levels > 0 && !(spans[levels - 1][0] <= q && q <= spans[levels - 1][1])) --levels;
    ptrdiff_t lo = 0;
    ptrdiff_t hi = n - 1;
    if (levels > 0) {
      --levels;
      lo = spans[levels][0];
      hi = spans[levels][1];
    }
    while (hi - lo + 1 > kThreshold && levels < kMaxLevels) {
      spans[levels][0] = lo;
      spans[levels][1] = hi;
      maps[levels + 1] = Map{-maps[levels].sign, maps[levels].add + maps[levels].sign * (lo + hi)};
      ++levels;
      const ptrdiff_t inner = hi - lo - 1;
      const ptrdiff_t swaps = inner / 2;
      ptrdiff_t left = lo + 1 + swaps;
      ptrdiff_t right = hi - 1 - swaps;
      if (left == right) {
        ++left;
        --right;
      }
      if (q <= right && right - lo > kThreshold) {
        hi = right;
      } else if (q >= left && hi - left > kThreshold) {
        lo = left;
      } else {
        break;
      }
    }
    ptrdiff_t at = q;
    for (int level = levels - 1; level >= 0; --level) {
      const ptrdiff_t l = spans[level][0];
      const ptrdiff_t h = spans[level][1];
      if (at > l && at < h) {
        at = maps[level].sign * (l + h - at) + maps[level].add;
        break;
      }
    }
    from[q] = static_cast<uint32_t>(at);
  }
}

}  // namespace pmcore

#endif  // PMLIB_CORE_PMCORE_SORT_TYPED_H_
