// The ident ids of disjoint ascending runs (no id in two of them), read by place from the highest
// id down, as a sweep down the marks of all of them would read them, but without marking or
// merging all the runs. Given each run's counts per block of ids, the block of a place is found
// from the counts alone and only that block's ids are marked, then read down. Otherwise an id at
// a far place is found by bisecting the id range, counting in each run the ids up to the bound,
// and the ids after it by stepping down from there. The items of the passing values of a column
// where no item holds two values are such runs (the postings).
#ifndef PMLIB_PDL_PLAYLIST_PDL_RUN_UNION_H_
#define PMLIB_PDL_PLAYLIST_PDL_RUN_UNION_H_

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "pdl/playlist_pdl_bits.h"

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

  // runs[0, count) hold total ids in all, none above largest. With block_count, every run has its
  // below_block counts for blocks of 1 << block_shift ids. Without them, the reader keeps its
  // place in the runs' `next`, which it sets, and reorders the runs as it goes. `room` holds
  // room_needed(count, block_shift, block_count) numbers: the marks of a block, or else the heap
  // of the runs' heads.
  RunUnion(Run* runs, uint32_t count, uint32_t total, uint32_t largest, uint64_t* room,
           uint32_t block_shift = 0, uint32_t block_count = 0)
      : runs_(runs),
        count_(count),
        total_(total),
        largest_(largest),
        keys_(room),
        block_shift_(block_shift),
        block_count_(block_count) {
    if (block_count_ != 0) return;
    for (uint32_t r = 0; r < count_; ++r) runs_[r].next = runs_[r].end;
    make_heap();
  }

  static uint32_t room_needed(uint32_t count, uint32_t block_shift, uint32_t block_count) {
    return block_count != 0 ? block_words(block_shift) : count;
  }

  // The id at place (0 = the highest), for places asked in ascending order, each below total.
  uint32_t at(uint32_t place) {
    assert(place >= place_ && place < total_);
    if (block_count_ != 0) {
      place_ = place + 1;
      // The highest id is the highest of the runs' last ids: no block need be marked for it.
      return place == 0 ? highest() : at_by_blocks(uint64_t{total_} - 1 - place);
    }
    // A step costs two passes down a heap of the runs; a bisection, a look at the runs per bit of
    // the id range, so a far place is reached by one.
    if (place - place_ > kStepsMost) start_at(place);
    while (place_ < place) (void)step();
    return step();
  }

 private:
  static constexpr uint32_t kStepsMost = 64;

  uint32_t highest() const {
    uint32_t id = 0;
    for (uint32_t r = 0; r < count_; ++r) id = std::max(id, runs_[r].end[-1]);
    return id;
  }

  static uint32_t block_words(uint32_t block_shift) {
    return block_shift > 6 ? 1u << (block_shift - 6) : 1u;
  }

  // The id with `below` ids under it: from the marks of its block, marked when it is not the
  // block of the last place (places ascend, so ids descend and blocks only go down).
  uint32_t at_by_blocks(uint64_t below) {
    if (!block_open_ || below < under_block_) open_block(below);
    return (block_ << block_shift_) + marks_.at(to_block_end_ - 1 - below);
  }

  // Marks the ids of the last block whose start has at most `below` ids under it.
  void open_block(uint64_t below) {
    uint32_t first = 0;                                   // at most `below` ids under its start
    uint32_t past = block_open_ ? block_ : block_count_;  // more than `below` (all, at the end)
    while (past - first > 1) {
      const uint32_t middle = first + (past - first) / 2;
      uint64_t under = 0;
      for (uint32_t r = 0; r < count_; ++r) under += runs_[r].below_block[middle];
      (under > below ? past : first) = middle;
    }
    const uint32_t words = block_words(block_shift_);
    // Locals, so that marking (stores of 64-bit words) need not reload the reader's fields.
    uint64_t* const marks = keys_;
    std::fill(marks, marks + words, uint64_t{0});
    const uint32_t start = first << block_shift_;
    uint64_t under = 0;
    uint64_t to_end = 0;
    for (uint32_t r = 0; r < count_; ++r) {
      const Run& run = runs_[r];
      const uint32_t* const end = run.begin + run.below_block[first + 1];
      for (const uint32_t* id = run.begin + run.below_block[first]; id != end; ++id) {
        const uint32_t offset = *id - start;
        marks[offset >> 6] |= uint64_t{1} << (offset & 63);
      }
      under += run.below_block[first];
      to_end += run.below_block[first + 1];
    }
    under_block_ = under;
    to_block_end_ = to_end;
    block_ = first;
    block_open_ = true;
    marks_ = BitsFromTop(keys_, words);
  }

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
  uint64_t* keys_;  // the heap, or the marks of a block
  uint32_t block_shift_;
  uint32_t block_count_;
  uint32_t heap_ = 0;   // keys_[0, heap_) are the heap
  uint32_t place_ = 0;  // the place of the id the next step gives
  // With block counts: the block marked, the ids under its start and up to its end.
  bool block_open_ = false;
  uint32_t block_ = 0;
  uint64_t under_block_ = 0;
  uint64_t to_block_end_ = 0;
  BitsFromTop marks_;
};

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_RUN_UNION_H_
