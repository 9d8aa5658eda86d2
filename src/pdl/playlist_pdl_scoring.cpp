// The scoring of item values that is not on the path of every value: a member's scores made
// ready, and the run-wide sharing of scores on each thread.
#include "pdl/playlist_pdl_scoring.h"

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

}  // namespace pmlib::pdl
