// Reading disjoint ascending runs of ids by place, from the highest down, against merging them:
// every id asked for is the one the merged list holds at that place, whatever the runs (one, many
// of one id each, ids 0 and the largest, neighbours split between runs) and whichever places are
// asked (all of them, far apart, in a cluster as a limit over equal scores asks them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "core/pmcore_sort_typed.h"
#include "pdl/playlist_pdl_run_union.h"

namespace pdltest {
namespace {

using pmlib::pdl::RunUnion;

struct Runs {
  std::vector<std::vector<uint32_t>> runs;  // each ascending, non-empty, no id in two
  uint32_t largest = 0;
};

// ids split at random into `count` runs (each id to one run), none left empty.
Runs split(std::vector<uint32_t> ids, uint32_t count, std::mt19937& random) {
  std::sort(ids.begin(), ids.end());
  Runs out;
  out.runs.resize(count);
  for (size_t i = 0; i < ids.size(); ++i) {
    out.runs[i < count ? i : random() % count].push_back(ids[i]);
  }
  for (auto& run : out.runs) std::sort(run.begin(), run.end());
  out.largest = ids.back();
  return out;
}

// Asks the places of the runs' union, without block counts and with them for blocks of several
// sizes (one id, a few, many, more than the whole range): all of one reader, or each of a new
// reader (its first guess, wherever the place lies).
void check_places(const Runs& fixture, const std::vector<uint32_t>& places, bool alone) {
  std::vector<uint32_t> merged;
  for (const auto& run : fixture.runs) merged.insert(merged.end(), run.begin(), run.end());
  std::sort(merged.begin(), merged.end(), std::greater<>());
  for (int shift : {-1, 0, 2, 5, 9, 13, 20}) {
    SCOPED_TRACE("block shift " + std::to_string(shift));
    const uint32_t blocks = shift < 0 ? 0 : (fixture.largest >> shift) + 1;
    if (blocks > 5000) continue;  // blocks of one id over a wide range: slow to count here
    std::vector<std::vector<uint32_t>> below_block(fixture.runs.size());
    std::vector<RunUnion::Run> runs;
    for (size_t r = 0; r < fixture.runs.size(); ++r) {
      const auto& run = fixture.runs[r];
      for (uint32_t b = 0; shift >= 0 && b <= blocks; ++b) {
        const uint64_t start = uint64_t{b} << shift;
        below_block[r].push_back(static_cast<uint32_t>(
            std::lower_bound(run.begin(), run.end(), start,
                             [](uint32_t id, uint64_t bound) { return id < bound; }) -
            run.begin()));
      }
      runs.push_back(RunUnion::Run{run.data(), run.data() + run.size(), nullptr, nullptr, nullptr,
                                   nullptr, shift < 0 ? nullptr : below_block[r].data()});
    }
    const uint32_t block_shift = shift < 0 ? 0 : static_cast<uint32_t>(shift);
    std::vector<uint64_t> room(
        RunUnion::room_needed(static_cast<uint32_t>(runs.size()), block_shift, blocks));
    auto reader = [&] {
      return RunUnion(runs.data(), static_cast<uint32_t>(runs.size()),
                      static_cast<uint32_t>(merged.size()), fixture.largest, room.data(),
                      block_shift, blocks);
    };
    RunUnion by_place = reader();
    for (uint32_t place : places) {
      if (alone) by_place = reader();
      ASSERT_EQ(by_place.at(place), merged[place]) << "place " << place;
    }
  }
}

TEST(RunUnionTest, EveryPlaceAskedIsTheMergedRunsIdThere) {
  std::mt19937 random(11);
  struct Case {
    const char* name;
    uint32_t ids;
    uint32_t runs;
    uint32_t id_range;  // ids drawn below it (0 and id_range - 1 always among them)
    // How ids stand: spread evenly, in clumps of 60 neighbours (an album's tracks), half of them
    // crowded into the range's first sixteenth, or thicker towards the top or the bottom of each
    // span of 4,096 ids; a reader that guesses where a place lies from the counts guesses wrong
    // on all but the first.
    enum Spread { kEven, kClumps, kCrowded, kTopHeavy, kBottomHeavy } spread = kEven;
  };
  const Case cases[] = {
      {"one run", 500, 1, 100000},
      {"two runs of neighbours", 300, 2, 300},
      {"runs of one id each", 90, 90, 1000},
      {"many runs, sparse ids", 5000, 200, 1u << 22},
      {"few runs, dense ids", 20000, 7, 25000},
      {"one id", 1, 1, 1},
      {"clumps of neighbours", 20000, 60, 1u << 20, Case::kClumps},
      {"half crowded low", 20000, 60, 1u << 20, Case::kCrowded},
      {"thicker at the top of each span", 20000, 60, 1u << 18, Case::kTopHeavy},
      {"thicker at the bottom of each span", 20000, 60, 1u << 18, Case::kBottomHeavy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> ids = {0, c.id_range - 1};
    while (ids.size() < c.ids + 2) {
      const auto id = static_cast<uint32_t>(random() % c.id_range);
      if (c.spread == Case::kEven) ids.push_back(id);
      if (c.spread == Case::kCrowded) ids.push_back(random() % 2 == 0 ? id / 16 : id);
      const uint32_t in_span = id % 4096;
      const uint32_t squeezed = static_cast<uint32_t>(uint64_t{in_span} * in_span * in_span >> 24);
      if (c.spread == Case::kTopHeavy) ids.push_back(id - in_span + 4095 - squeezed);
      if (c.spread == Case::kBottomHeavy) ids.push_back(id - in_span + squeezed);
      for (uint32_t i = 0; c.spread == Case::kClumps && i < 60 && id + i < c.id_range; ++i) {
        ids.push_back(id + i);
      }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() > c.ids) ids.resize(c.ids);
    const Runs fixture =
        split(ids, std::min<uint32_t>(c.runs, static_cast<uint32_t>(ids.size())), random);
    const auto n = static_cast<uint32_t>(ids.size());

    std::vector<uint32_t> all(n);
    for (uint32_t p = 0; p < n; ++p) all[p] = p;
    // The places a limit of k over n equal scores keeps: the first and a cluster far down.
    std::vector<uint32_t> limit(std::min<uint32_t>(25, n));
    pmcore::sort_equal_positions(n, static_cast<uint32_t>(limit.size()), limit.data());
    std::sort(limit.begin(), limit.end());
    std::vector<uint32_t> sparse;
    for (uint32_t p = 0; p < n; p += 1 + static_cast<uint32_t>(random() % 500)) sparse.push_back(p);
    std::vector<uint32_t> last = {n - 1};

    for (const std::vector<uint32_t>* places : {&all, &limit, &sparse, &last}) {
      ASSERT_NO_FATAL_FAILURE(check_places(fixture, *places, false));
    }
    ASSERT_NO_FATAL_FAILURE(check_places(fixture, all, true));
  }
}

}  // namespace
}  // namespace pdltest
