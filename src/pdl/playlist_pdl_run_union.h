// The ident ids of disjoint ascending runs (no id in two of them), read by place from the highest
// id down, as a sweep down the marks of all of them would read them, but without marking or
// merging all the runs. Given each run's counts per block of ids, the block of a place is found
// from the counts alone; then only a window of that block's ids is marked and read down, placed
// by the counts where the place's id should lie and checked by counting. Otherwise an id at
// a far place is found by bisecting the id range, counting in each run the ids up to the bound,
// and the ids after it by stepping down from there. The items of the passing values of a column
// where no item holds two values are such runs (the postings).
#ifndef PMLIB_PDL_PLAYLIST_PDL_RUN_UNION_H_
#define PMLIB_PDL_PLAYLIST_PDL_RUN_UNION_H_

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "pdl/playlist_pdl_bits.h"

namespace pmlib::pdl {

class RunUnion {
 public:
  struct Run {
    const uint32_t* begin;  // ascending ids, at least one
    const uint32_t* end;
    // The reader's. Without block counts: one past the id this run gives next on the way down,
    // and a window of positions while it looks for a place. With them: the positions at the
    // start and end of the ids it looks in, and at the start and end of a guessed window.
    const uint32_t* next;
    const uint32_t* low;
    const uint32_t* high;
    const uint32_t* upto;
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
  // The places a limit over equal scores asks come in a cluster of about one and a half times
  // its count; a window holds this many places under the one asked.
  static constexpr uint64_t kPlacesUnder = 64;

  uint32_t highest() const {
    uint32_t id = 0;
    for (uint32_t r = 0; r < count_; ++r) id = std::max(id, runs_[r].end[-1]);
    return id;
  }

  static uint32_t block_words(uint32_t block_shift) {
    return block_shift > 6 ? 1u << (block_shift - 6) : 1u;
  }

  // The id with `below` ids under it, from the marks of a window of its block's ids. Places
  // ascend, so ids descend: blocks only go down, and within a block each new window lies under
  // the last.
  uint32_t at_by_blocks(uint64_t below) {
    if (!block_open_ || below < under_block_) {
      open_block(below);
    } else if (below >= under_window_) {
      return window_start_ + marks_.at(to_window_end_ - 1 - below);
    } else {
      // Under the window marked last: the runs' `high` are their positions at its start.
      for (uint32_t r = 0; r < count_; ++r) {
        runs_[r].low = runs_[r].begin + runs_[r].below_block[block_];
      }
      open_window(below, block_ << block_shift_, window_start_, under_block_, under_window_);
    }
    return window_start_ + marks_.at(to_window_end_ - 1 - below);
  }

  // Finds the last block whose start has at most `below` ids under it, from the counts alone,
  // and marks the window of it that holds the id.
  void open_block(uint64_t below) {
    uint32_t first = 0;                                   // at most `below` ids under its start
    uint32_t past = block_open_ ? block_ : block_count_;  // more than `below` (all, at the end)
    auto under_block = [this](uint32_t block) {
      uint64_t under = 0;
      for (uint32_t r = 0; r < count_; ++r) under += runs_[r].below_block[block];
      return under;
    };
    // Each look at a block reads a count of every run. Ids spread about evenly over the blocks,
    // so the block is guessed from the place, and the steps away from the guess double until
    // they pass it; a bisection then closes in.
    if (past - first > 2) {
      const auto guess = static_cast<uint32_t>(
          std::clamp<uint64_t>(below * block_count_ / total_, first, uint64_t{past} - 1));
      if (under_block(guess) <= below) {
        first = guess;
        for (uint32_t step = 1; step < past - first; step *= 2) {
          if (under_block(first + step) > below) {
            past = first + step;
            break;
          }
          first += step;
        }
      } else {
        past = guess;
        for (uint32_t step = 1; step < past - first; step *= 2) {
          if (under_block(past - step) <= below) {
            first = past - step;
            break;
          }
          past -= step;
        }
      }
    }
    while (past - first > 1) {
      const uint32_t middle = first + (past - first) / 2;
      (under_block(middle) > below ? past : first) = middle;
    }
    uint64_t under = 0;
    uint64_t to_end = 0;
    for (uint32_t r = 0; r < count_; ++r) {
      Run& run = runs_[r];
      run.low = run.begin + run.below_block[first];
      run.high = run.begin + run.below_block[first + 1];
      under += run.below_block[first];
      to_end += run.below_block[first + 1];
    }
    block_ = first;
    block_open_ = true;
    under_block_ = under;
    // The last block ends at the largest id, so that the ids' spread over it is its own.
    const uint32_t start = first << block_shift_;
    const auto end = static_cast<uint32_t>(
        std::min(uint64_t{start} + (uint64_t{1} << block_shift_), uint64_t{largest_} + 1));
    open_window(below, start, end, under, to_end);
  }

  // Marks each run's ids from its `next` on that are below end_id, as bits from start on, in
  // words cleared first; leaves each run's `upto` one past them. Answers the ids below end_id.
  uint64_t mark_from_next(uint32_t start, uint32_t end_id, uint32_t words) {
    // Locals, so that marking (stores of 64-bit words) need not reload the reader's fields.
    uint64_t* const marks = keys_;
    std::fill(marks, marks + words, uint64_t{0});
    uint64_t to_end = 0;
    for (uint32_t r = 0; r < count_; ++r) {
      Run& run = runs_[r];
      const uint32_t* id = run.next;
      for (const uint32_t* const high = run.high; id != high && *id < end_id; ++id) {
        const uint32_t offset = *id - start;
        marks[offset >> 6] |= uint64_t{1} << (offset & 63);
      }
      run.upto = id;
      to_end += static_cast<uint64_t>(id - run.begin);
    }
    return to_end;
  }

  // Reads the marks of ids from start on, of which `under` are below start and `to_end` below
  // the last marked. Each run's high becomes its position at start (its `next`), for a window
  // under this one.
  void read_marks(uint32_t start, uint32_t words, uint64_t under, uint64_t to_end) {
    for (uint32_t r = 0; r < count_; ++r) runs_[r].high = runs_[r].next;
    window_start_ = start;
    under_window_ = under;
    to_window_end_ = to_end;
    marks_ = BitsFromTop(keys_, words);
  }

  // Marks a window of ids [start, end) that holds the id with `below` ids under it: `under` ids
  // are below start, `to_end` below end, and each run's low and high are its positions at start
  // and end. Ids spread about evenly, so the window is guessed from the counts, wide enough for
  // the places under this one that a limit asks next; a guess that misses leaves a narrower
  // range to guess in, and a range twice the window's width or less is marked whole.
  void open_window(uint64_t below, uint32_t start, uint32_t end, uint64_t under, uint64_t to_end) {
    for (;;) {
      const uint32_t width = end - start;
      const uint64_t count = to_end - under;  // more than below - under
      // The ranks to hold, counted from start: the place's and kPlacesUnder under it, with a
      // margin either side of six deviations of a rank's position were the ids spread at random
      // (at most sqrt(count) / 2): items of an album share their values and stand together.
      const uint64_t rank = below - under;
      const auto margin = static_cast<uint64_t>(3 * std::sqrt(static_cast<double>(count))) + 1;
      const uint64_t top_rank = std::min(count, rank + 1 + margin);
      const uint64_t bottom_rank = rank > kPlacesUnder + margin ? rank - kPlacesUnder - margin : 0;
      const auto guess_start = static_cast<uint32_t>(bottom_rank * width / count) & ~63u;
      const auto guess_end = static_cast<uint32_t>(
          std::min<uint64_t>(width, ((top_rank * width + count - 1) / count + 63) & ~uint64_t{63}));
      if (uint64_t{guess_end - guess_start} * 2 >= width) {
        for (uint32_t r = 0; r < count_; ++r) runs_[r].next = runs_[r].low;
        const uint32_t words = (width + 63) >> 6;
        read_marks(start, words, under, mark_from_next(start, end, words));
        return;
      }
      const uint32_t low_id = start + guess_start;
      const uint32_t high_id = start + guess_end;
      uint64_t under_low = 0;  // ids below low_id
      for (uint32_t r = 0; r < count_; ++r) {
        Run& run = runs_[r];
        run.next = std::lower_bound(run.low, run.high, low_id);
        under_low += static_cast<uint64_t>(run.next - run.begin);
      }
      if (below < under_low) {
        for (uint32_t r = 0; r < count_; ++r) runs_[r].high = runs_[r].next;
        end = low_id;
        to_end = under_low;
        continue;
      }
      // Marked before it is known to hold the id: it mostly does, and marking finds its end.
      const uint32_t words = (guess_end - guess_start + 63) >> 6;
      const uint64_t to_high = mark_from_next(low_id, high_id, words);  // ids below high_id
      if (below < to_high) {
        read_marks(low_id, words, under_low, to_high);
        return;
      }
      for (uint32_t r = 0; r < count_; ++r) runs_[r].low = runs_[r].upto;
      start = high_id;
      under = to_high;
    }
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
  // With block counts: the block looked in and the ids under its start; the window of its ids
  // marked, the ids under its start and under its end.
  bool block_open_ = false;
  uint32_t block_ = 0;
  uint64_t under_block_ = 0;
  uint32_t window_start_ = 0;
  uint64_t under_window_ = 0;
  uint64_t to_window_end_ = 0;
  BitsFromTop marks_;
};

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_RUN_UNION_H_
