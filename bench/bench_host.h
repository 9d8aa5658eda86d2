// The host side of a benchmark program: the manager over a tracking host allocator (so that the
// module's memory can be measured) and the playlist module, up for the whole program.
#ifndef PMLIB_BENCH_BENCH_HOST_H_
#define PMLIB_BENCH_BENCH_HOST_H_

#include <cstdio>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "tracking_allocator.h"

namespace pmbench {

class BenchHost {
 public:
  BenchHost() = default;
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;
  ~BenchHost() { stop(); }

  // Starts the manager (without the store) and the module; says on standard error what failed.
  bool start() {
    pmlib_manager_config_t config{};
    config.allocator = memory_.allocator();
    config.without_storage = 1;
    if (pmlib_manager_initialize(&config, &manager_) != 0) {
      std::fprintf(stderr, "the manager did not start\n");
      return false;
    }
    if (pmlib_playlist_initialize(manager_) != 0) {
      std::fprintf(stderr, "the playlist module did not start\n");
      stop();
      return false;
    }
    module_up_ = true;
    return true;
  }

  // Shuts both down; every handle of the module must have been released before.
  void stop() {
    if (module_up_) pmlib_playlist_shutdown();
    module_up_ = false;
    if (manager_ != nullptr) pmlib_manager_shutdown(manager_);
    manager_ = nullptr;
  }

  // The module's memory.
  TrackingAllocator& memory() { return memory_; }

  // The manager handle while started (its get_interface reaches the manager's services).
  pmlib_manager_handle_t manager() const { return manager_; }

 private:
  TrackingAllocator memory_;
  pmlib_manager_handle_t manager_ = nullptr;
  bool module_up_ = false;
};

}  // namespace pmbench

#endif  // PMLIB_BENCH_BENCH_HOST_H_
