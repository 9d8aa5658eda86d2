// A host allocator for the manager's configuration that counts the bytes it holds: the current
// total and the peak since the last reset. Every block carries its size in a header in front of
// it, because the allocator's free is not told the size.
#ifndef PMLIB_BENCH_TRACKING_ALLOCATOR_H_
#define PMLIB_BENCH_TRACKING_ALLOCATOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pmlib/manager.h"

namespace pmbench {

class TrackingAllocator {
 public:
  TrackingAllocator() : table_{&alloc, &realloc, &free, this} {}
  TrackingAllocator(const TrackingAllocator&) = delete;
  TrackingAllocator& operator=(const TrackingAllocator&) = delete;

  // For pmlib_manager_config_t::allocator; keep this object alive until the manager's last
  // shutdown.
  const pmlib_allocator_t* allocator() const { return &table_; }

  // Bytes handed out and not yet given back (headers not counted).
  int64_t current() const { return current_.load(std::memory_order_relaxed); }
  // The highest current() since the last reset_peak().
  int64_t peak() const { return peak_.load(std::memory_order_relaxed); }
  // Starts a new peak measurement from the current total.
  void reset_peak() { peak_.store(current(), std::memory_order_relaxed); }

 private:
  // Keeps the block behind it aligned as malloc's blocks are.
  static constexpr size_t kHeader = alignof(std::max_align_t);

  static void* alloc(void* ctx, size_t size) {
    auto* header = static_cast<unsigned char*>(std::malloc(kHeader + size));
    if (header == nullptr) return nullptr;
    *reinterpret_cast<size_t*>(header) = size;
    static_cast<TrackingAllocator*>(ctx)->grow(static_cast<int64_t>(size));
    return header + kHeader;
  }

  static void* realloc(void* ctx, void* block, size_t size) {
    if (block == nullptr) return alloc(ctx, size);
    auto* header = static_cast<unsigned char*>(block) - kHeader;
    const size_t old_size = *reinterpret_cast<size_t*>(header);
    auto* moved = static_cast<unsigned char*>(std::realloc(header, kHeader + size));
    if (moved == nullptr) return nullptr;
    *reinterpret_cast<size_t*>(moved) = size;
    static_cast<TrackingAllocator*>(ctx)->grow(static_cast<int64_t>(size) -
                                               static_cast<int64_t>(old_size));
    return moved + kHeader;
  }

  static void free(void* ctx, void* block) {
    if (block == nullptr) return;
    auto* header = static_cast<unsigned char*>(block) - kHeader;
    const size_t size = *reinterpret_cast<size_t*>(header);
    static_cast<TrackingAllocator*>(ctx)->grow(-static_cast<int64_t>(size));
    std::free(header);
  }

  void grow(int64_t delta) {
    const int64_t now = current_.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t seen = peak_.load(std::memory_order_relaxed);
    while (now > seen && !peak_.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }

  pmlib_allocator_t table_;
  std::atomic<int64_t> current_{0};
  std::atomic<int64_t> peak_{0};
};

}  // namespace pmbench

#endif  // PMLIB_BENCH_TRACKING_ALLOCATOR_H_
