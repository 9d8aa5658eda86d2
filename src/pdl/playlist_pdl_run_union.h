// The ident ids of disjoint ascending runs (no id in two of them), read by place from the highest
// id down, as a sweep down the marks of all of them would read them, but without marking or
// merging the runs: an id at a far place is found by bisecting the id range, counting in each run
// the ids up to the bound, and the ids after it by stepping down from there. The items of the
// passing values of a column where no item holds two values are such runs (the postings).
#ifndef PMLIB_PDL_PLAYLIST_PDL_RUN_UNION_H_
#define PMLIB_PDL_PLAYLIST_PDL_RUN_UNION_H_

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace pmlib::pdl {

class RunUnion {
 public:
  struct Run {
    const uint32_t* begin;  // ascending ids, at least one
    const uint32_t* end;
    // The reader's: one past the id this run gives next on the way down, and a window of
    // positions while it looks for a place.
    const uint32_t* next;
    const uint32_t* low;
    const uint32_t* high;
    // Where the reader is given block counts: the run's ids below each block's start, for
    // blocks 0 to block_count (ColumnPostings::block_counts).
    const uint32_t* below_block;
  };

  // runs[0, count) hold total ids in all, none above largest. The reader keeps its place in the
  // runs' `next`, which it sets, and reorders the runs as it goes; `heap` is room for count
  // numbers, its heap of the runs' heads. With block_count, every run has its below_block
  // counts for blocks of 1 << block_shift ids.
  RunUnion(Run* runs, uint32_t count, uint32_t total, uint32_t largest, uint64_t* heap,
           uint32_t block_shift = 0, uint32_t block_count = 0)
      : runs_(runs),
        count_(count),
        total_(total),
        largest_(largest),
        keys_(heap),
        block_shift_(block_shift),
        block_count_(block_count) {
    for (uint32_t r = 0; r < count_; ++r) runs_[r].next = runs_[r].end;
    make_heap();
  }

  // The id at place (0 = the highest), for places asked in ascending order, each below total.
  uint32_t at(uint32_t place) {
    assert(place >= place_ && place < total_);
    // A step costs two passes down a heap of the runs; a bisection, a look at the runs per bit of
    // the id range, so a far place is reached by one.
    if (place - place_ > kStepsMost) start_at(place);
    while (place_ < place) (void)step();
    return step();
  }

 private:
  static constexpr uint32_t kStepsMost = 64;

  // A max-heap of the runs not yet read down to their first id, by the id each gives next: keys
  // (id << 32) | run, distinct as the ids are, so that a step moves numbers, not runs.
  static uint64_t key(const Run& run, uint32_t r) { return (uint64_t{run.next[-1]} << 32) | r; }
  void make_heap() {
    heap_ = 0;
    for (uint32_t r = 0; r < count_; ++r) {
      if (runs_[r].next != runs_[r].begin) keys_[heap_++] = key(runs_[r], r);
    }
    std::make_heap(keys_, keys_ + heap_);
  }
  // Moves the top key down to its place.
  void sift_down() {
    const uint64_t top = keys_[0];
    uint32_t at = 0;
    for (uint32_t child = 1; child < heap_; child = 2 * at + 1) {
      if (child + 1 < heap_ && keys_[child + 1] > keys_[child]) ++child;
      if (keys_[child] < top) break;
      keys_[at] = keys_[child];
      at = child;
    }
    keys_[at] = top;
  }

  // The next id down: the head of the heap's top run.
  uint32_t step() {
    assert(heap_ != 0);
    const auto r = static_cast<uint32_t>(keys_[0]);
    Run& run = runs_[r];
    const uint32_t id = *--run.next;
    keys_[0] = run.next != run.begin ? key(run, r) : keys_[--heap_];
    if (heap_ > 1) sift_down();
    ++place_;
    return id;
  }

  // Moves the runs whose window is empty out of runs_[0, *open), adding their ids up to any
  // bound left to *settled: their count no longer changes.
  void close_empty_windows(uint32_t* open, uint64_t* settled) {
    for (uint32_t r = 0; r < *open;) {
      Run& run = runs_[r];
      if (run.low != run.high) {
        ++r;
        continue;
      }
      *settled += static_cast<uint64_t>(run.high - run.begin);
      std::swap(run, runs_[--*open]);
    }
  }

  // Sets the runs so that the next step gives the id at place: the smallest id y with more than
  // total - 1 - place ids up to it (the place-th from the top), and each run's next one past its
  // ids up to y. Each run keeps the window of positions the bound's can still take; once a
  // window is empty the run's count is fixed, and only the others are looked at again.
  void start_at(uint32_t place) {
    const uint64_t below = uint64_t{total_} - 1 - place;  // ids under the wanted one
    for (uint32_t r = 0; r < count_; ++r) {
      runs_[r].low = runs_[r].begin;  // one past the run's ids below `low`
      runs_[r].high = runs_[r].end;   // one past its ids up to `high`
    }
    uint32_t open = count_;  // runs_[0, open) have a window left
    uint64_t settled = 0;    // the ids up to any bound left, in the other runs
    uint32_t low = 0;
    uint32_t high = largest_;   // all total_ ids are up to it, more than below
    uint64_t under_low = 0;     // ids below low: at most `below`
    uint64_t to_high = total_;  // ids up to high: more than `below`
    if (block_count_ != 0) {
      // The block of the wanted id first, from the counts alone: the last block whose start
      // has at most `below` ids under it. Each run's window is then its ids in that block.
      uint32_t first = 0;            // at most `below` ids under its start
      uint32_t past = block_count_;  // more than `below` under its start (all, at the end)
      while (past - first > 1) {
        const uint32_t middle = first + (past - first) / 2;
        uint64_t under = 0;
        for (uint32_t r = 0; r < count_; ++r) under += runs_[r].below_block[middle];
        (under > below ? past : first) = middle;
      }
      under_low = 0;
      to_high = 0;
      for (uint32_t r = 0; r < count_; ++r) {
        Run& run = runs_[r];
        run.low = run.begin + run.below_block[first];
        run.high = run.begin + run.below_block[first + 1];
        under_low += run.below_block[first];
        to_high += run.below_block[first + 1];
      }
      low = first << block_shift_;
      high = static_cast<uint32_t>(
          std::min<uint64_t>((uint64_t{first} + 1) << block_shift_, uint64_t{largest_} + 1) - 1);
      close_empty_windows(&open, &settled);
    }
    bool interpolate = true;
    while (low < high) {
      // Ids are spread about evenly over the range, so the count between the bounds points at
      // the place; every other look halves the range, which bounds the looks by twice its bits.
      const uint32_t width = high - low;
      uint32_t middle = low + width / 2;
      if (interpolate) {
        const uint64_t guess = low + (below - under_low) * uint64_t{width} / (to_high - under_low);
        middle = static_cast<uint32_t>(std::min<uint64_t>(guess, high - 1));
      }
      uint64_t held = settled;  // ids up to middle; each open run's cut waits in its next
      for (uint32_t r = 0; r < open; ++r) {
        Run& run = runs_[r];
        run.next = std::upper_bound(run.low, run.high, middle);
        held += static_cast<uint64_t>(run.next - run.begin);
      }
      const bool wanted_below = held > below;
      for (uint32_t r = 0; r < open; ++r) {
        Run& run = runs_[r];
        (wanted_below ? run.high : run.low) = run.next;
      }
      close_empty_windows(&open, &settled);
      if (wanted_below) {
        high = middle;
        to_high = held;
      } else {
        low = middle + 1;
        under_low = held;
      }
      interpolate = !interpolate;
    }
    for (uint32_t r = 0; r < count_; ++r) runs_[r].next = runs_[r].high;
    make_heap();
    place_ = place;
  }

  Run* runs_;
  uint32_t count_;
  uint32_t total_;
  uint32_t largest_;
  uint64_t* keys_;
  uint32_t block_shift_;
  uint32_t block_count_;
  uint32_t heap_ = 0;   // keys_[0, heap_) are the heap
  uint32_t place_ = 0;  // the place of the id the next step gives
};

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_RUN_UNION_H_
