// The scoring of item values that is not on the path of every value: a member's scores made
// ready, and the run-wide sharing of scores on each thread.
#include "pdl/playlist_pdl_scoring.h"

#include <algorithm>
#include <cstdint>

namespace pmlib::pdl {
namespace {

// The shared scores of the run on this thread, or nullptr outside pdl_run.
thread_local SharedScores* t_shared_scores = nullptr;

}  // namespace

RunScores::RunScores() : previous_(t_shared_scores) { t_shared_scores = &shared_; }
RunScores::~RunScores() { t_shared_scores = previous_; }

void Scorer::begin(const c::Collection* member) {
  texts_ = pmcore_stringtable_view_t{};
  if (pmcore_stringtable_view(member->texts, &texts_) != 0) texts_ = pmcore_stringtable_view_t{};
  if (member == member_ && map_ != nullptr) return;
  member_ = member;
  map_ = t_shared_scores != nullptr ? t_shared_scores->map_for(attribute_, op_, value_, member)
                                    : nullptr;
  if (map_ == nullptr) {
    own_.clear();
    map_ = &own_;
  }
}

bool Scorer::full_match_numbers(FullMatchRoom* room, const uint32_t** numbers,
                                uint32_t* count) const {
  const attributes::AttributeImpl* impl = attribute_->implementation;
  if (impl->full_match_numbers == nullptr || attribute_->criterion_active == 0) return false;
  // Asked into the room for a few hundred first (most conditions name no more, and most
  // criteria cannot tell), then, where they are more, into a block for all of them.
  uint32_t wanted = 0;
  if (impl->full_match_numbers(attribute_->criterion, room->first, kFullMatchRoom, &wanted) != 0 ||
      wanted == 0) {
    return false;
  }
  uint32_t* first = room->first;
  if (wanted > kFullMatchRoom) {
    room->more.reset(static_cast<uint32_t*>(pmcore::mem_alloc(size_t{wanted} * sizeof(uint32_t))));
    if (room->more == nullptr) return false;
    first = room->more.get();
    uint32_t again = 0;
    if (impl->full_match_numbers(attribute_->criterion, first, wanted, &again) != 0 ||
        again != wanted) {
      return false;  // the numbers changed between two answers
    }
  }
  if (!std::is_sorted(first, first + wanted)) std::sort(first, first + wanted);
  *count = static_cast<uint32_t>(std::unique(first, first + wanted) - first);
  *numbers = first;
  return true;
}

}  // namespace pmlib::pdl
