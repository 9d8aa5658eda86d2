// The allocation-failure sweep: a host allocator that refuses a chosen allocation, and a runner
// that plays a scenario of public calls once to learn its transcript and its number of allocations,
// then once more for every allocation point with that allocation refused. Each rerun must answer
// a code at the call that lost its memory, match the reference transcript up to there, leave the
// scenario's collection consistent, and give back every block it took.
#ifndef PMLIB_TESTS_FAULTS_SWEEP_H_
#define PMLIB_TESTS_FAULTS_SWEEP_H_

#include <execinfo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace faults {

constexpr pmlib_error_t kMemory = PMLIB_PLAYLIST_E_MEMORY;

// A host allocator over malloc that counts allocation attempts (reallocations included) and live
// blocks, and refuses the allocation chosen by arm(). One instance serves the whole program: the
// manager remembers every allocator it was configured with, so a single one keeps that list short.
class FaultAllocator {
 public:
  static FaultAllocator& instance() {
    static FaultAllocator allocator;
    return allocator;
  }

  const pmlib_allocator_t* table() const { return &table_; }

  // The k-th allocation attempt from now (k from 1) is refused; with `persistent` every later
  // one as well. k of 0 refuses nothing.
  void arm(uint64_t k, bool persistent) {
    persistent_.store(persistent);
    traced_.store(false);
    target_.store(k == 0 ? 0 : attempts_.load() + k);
  }
  void disarm() { target_.store(0); }

  uint64_t attempts() const { return attempts_.load(); }
  uint64_t refusals() const { return refusals_.load(); }
  int64_t live() const { return live_.load(); }

 private:
  FaultAllocator() : table_{&alloc, &realloc, &free, this} {}

  bool refuse() {
    uint64_t attempt = attempts_.fetch_add(1) + 1;
    uint64_t target = target_.load();
    if (target == 0) return false;
    if (attempt == target || (persistent_.load() && attempt > target)) {
      // PMLIB_SWEEP_BACKTRACE=1 prints where each refused allocation was asked for.
      refusals_.fetch_add(1);
      if (!traced_.exchange(true) && std::getenv("PMLIB_SWEEP_BACKTRACE") != nullptr) {
        void* frames[32];
        backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
      }
      return true;
    }
    return false;
  }

  static void* alloc(void* ctx, size_t size) {
    auto* self = static_cast<FaultAllocator*>(ctx);
    if (self->refuse()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) self->live_.fetch_add(1);
    return block;
  }
  static void* realloc(void* ctx, void* block, size_t size) {
    auto* self = static_cast<FaultAllocator*>(ctx);
    if (self->refuse()) return nullptr;
    void* moved = std::realloc(block, size == 0 ? 1 : size);
    if (moved != nullptr && block == nullptr) self->live_.fetch_add(1);
    return moved;
  }
  static void free(void* ctx, void* block) {
    if (block == nullptr) return;
    static_cast<FaultAllocator*>(ctx)->live_.fetch_sub(1);
    std::free(block);
  }

  pmlib_allocator_t table_;
  std::atomic<uint64_t> attempts_{0};
  std::atomic<uint64_t> refusals_{0};
  std::atomic<uint64_t> target_{0};
  std::atomic<bool> persistent_{false};
  std::atomic<bool> traced_{false};
  std::atomic<int64_t> live_{0};
};

// What one call of a scenario answered, and what it handed out (as text).
struct Entry {
  std::string what;
  pmlib_error_t code;
  std::string notes;
  bool operator==(const Entry&) const = default;
};

inline std::string hex(pmlib_error_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", code);
  return text;
}

// The handles a scenario makes, given back (results first, then collections, then data objects)
// by release_all(). `subject` is the collection whose consistency is checked after every run.
class World {
 public:
  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World() { release_all(); }

  pmlib_playlist_collection_handle_t keep(pmlib_playlist_collection_handle_t handle) {
    if (handle != nullptr) collections_.push_back(handle);
    return handle;
  }
  pmlib_playlist_results_handle_t keep(pmlib_playlist_results_handle_t handle) {
    if (handle != nullptr) results_.push_back(handle);
    return handle;
  }
  pmlib_mdo_handle_t keep(pmlib_mdo_handle_t handle) {
    if (handle != nullptr) mdos_.push_back(handle);
    return handle;
  }
  // Forgets a handle the scenario gave back itself.
  void forget(const void* handle) {
    std::erase(results_, handle);
    std::erase(collections_, handle);
    std::erase(mdos_, handle);
  }

  // A collection made and kept (outside any failure: asserts success).
  pmlib_playlist_collection_handle_t create(const char* name) {
    pmlib_playlist_collection_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_playlist_collection_create(name, &handle), 0u) << name;
    return keep(handle);
  }
  // A data object from its JSON form, kept.
  pmlib_mdo_handle_t mdo(const std::string& json) {
    pmlib_mdo_handle_t handle = nullptr;
    EXPECT_EQ(pmlib_manager_mdo_from_json(json.c_str(), &handle), 0u) << json;
    return keep(handle);
  }

  void release_all() {
    for (auto handle : results_) EXPECT_EQ(pmlib_playlist_results_release(handle), 0u);
    for (auto handle : collections_) EXPECT_EQ(pmlib_playlist_collection_release(handle), 0u);
    for (auto handle : mdos_) EXPECT_EQ(pmlib_manager_mdo_release(handle), 0u);
    results_.clear();
    collections_.clear();
    mdos_.clear();
    if (user != nullptr) {
      EXPECT_EQ(pmlib_manager_user_release(user), 0u);
    }
    user = nullptr;
  }

  pmlib_manager_handle_t manager = nullptr;
  pmlib_playlist_collection_handle_t subject = nullptr;
  pmlib_user_handle_t user = nullptr;
  // Set by a scenario whose body brings the module up and down itself.
  bool module_up = true;

 private:
  std::vector<pmlib_playlist_results_handle_t> results_;
  std::vector<pmlib_playlist_collection_handle_t> collections_;
  std::vector<pmlib_mdo_handle_t> mdos_;
};

// Counts of one sweep, summed over its runs.
struct Figures {
  uint64_t points = 0;    // allocations the reference run made
  uint64_t tried = 0;     // runs with one allocation point refused
  uint64_t answered = 0;  // runs in which a call answered a failure for the refusal
  uint64_t coped = 0;     // runs in which every call still succeeded
  uint64_t leaks = 0;     // runs that left blocks behind
};

// One run of a scenario's body: the calls made and how they answered.
class ScenarioRun {
 public:
  // reference: the transcript to follow, or nullptr for the reference run itself.
  explicit ScenarioRun(const std::vector<Entry>* reference) : reference_(reference) {}

  // Makes one call of the scenario; body answers the call's code and records what the call
  // handed out with note(). The reference run expects `expected`. A rerun expects the reference's
  // code and notes, except that a call during which an allocation was refused may answer kMemory
  // or one of `memory_codes`, which ends the scenario. Answers true while the scenario goes on.
  bool call(const char* what, const std::function<pmlib_error_t()>& body,
            pmlib_error_t expected = 0, std::initializer_list<pmlib_error_t> memory_codes = {}) {
    if (stopped_) return false;
    FaultAllocator& allocator = FaultAllocator::instance();
    const uint64_t refusals_before = allocator.refusals();
    pending_ = Entry{what, 0, {}};
    pending_.code = body();
    const bool refused = allocator.refusals() != refusals_before;
    refused_ = refused_ || refused;
    if (reference_ == nullptr) {
      EXPECT_EQ(hex(pending_.code), hex(expected)) << what;
      transcript_.push_back(pending_);
      return true;
    }
    const Entry* wanted =
        transcript_.size() < reference_->size() ? &(*reference_)[transcript_.size()] : nullptr;
    if (wanted == nullptr) {
      ADD_FAILURE() << what << ": a call the reference run did not make";
      return stop();
    }
    if (pending_.code != wanted->code) {
      bool memory = pending_.code == kMemory;
      for (pmlib_error_t code : memory_codes) memory = memory || pending_.code == code;
      if (!refused || !memory) {
        ADD_FAILURE() << what << " answered " << hex(pending_.code) << " where the reference run "
                      << "answered " << hex(wanted->code)
                      << (refused ? " (memory was refused during the call)" : "");
      } else {
        answered_ = true;
      }
      return stop();
    }
    if (!lossy_ && pending_.notes != wanted->notes) {
      ADD_FAILURE() << what << " answered " << hex(pending_.code) << " with another result: '"
                    << pending_.notes << "' where the reference run had '" << wanted->notes << "'"
                    << (refused ? " (memory was refused during the call)" : "");
      return stop();
    }
    transcript_.push_back(pending_);
    return true;
  }

  // Records, inside a call's body, something the call handed out.
  void note(const std::string& text) {
    pending_.notes += text;
    pending_.notes += ';';
  }
  // From here on the results of later calls may differ from the reference when some allocation
  // was refused so far (an add succeeds while dropping values it had no memory for).
  void lossy() {
    if (refused_) lossy_ = true;
  }
  bool stopped() const { return stopped_; }

  bool answered() const { return answered_; }
  const std::vector<Entry>& transcript() const { return transcript_; }

 private:
  bool stop() {
    stopped_ = true;
    return false;
  }

  const std::vector<Entry>* reference_;
  std::vector<Entry> transcript_;
  Entry pending_{};
  bool stopped_ = false;
  bool answered_ = false;
  bool refused_ = false;
  bool lossy_ = false;
};

// A scenario: the objects it starts from (made without any refusal) and the calls swept.
struct Scenario {
  const char* name;
  std::function<void(World&)> setup;
  std::function<void(World&, ScenarioRun&)> body;
  // Allocation points beyond this many are sampled with a stride, so that one sweep stays short.
  uint64_t every_point_up_to = 2500;
  // The body brings the module up and down itself (setup shuts it down): after each run the
  // runner shuts a module still up down and starts it afresh, as it was before setup.
  bool restarts_module = false;
};

}  // namespace faults

#endif  // PMLIB_TESTS_FAULTS_SWEEP_H_
