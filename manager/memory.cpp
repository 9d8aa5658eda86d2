// The manager's exported memory functions: every allocation of a module goes through them, to the
// host allocator of the configuration when one is given, else to the C runtime.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core_private.h"

namespace pmmgr {
namespace {

// One allocator a block may come from. Records are never freed: a block remembers its record, and
// blocks may outlive the session that made them.
struct AllocatorRecord {
  pmlib_allocator_t allocator;  // all NULL: the C runtime
  AllocatorRecord* next;
};

// Put before every block: the allocator that made it and the size asked for (realloc across an
// allocator switch copies that many bytes). Sized to keep the payload maximally aligned.
struct alignas(std::max_align_t) BlockHeader {
  const AllocatorRecord* origin;
  size_t size;
};
constexpr size_t kHeader = sizeof(BlockHeader);

AllocatorRecord g_runtime_record{};
std::atomic<const AllocatorRecord*> g_current{&g_runtime_record};
std::mutex g_records_mutex;
AllocatorRecord* g_records = nullptr;  // guarded by g_records_mutex; reachable, never freed

bool is_runtime(const AllocatorRecord* record) { return record->allocator.alloc == nullptr; }

void* raw_alloc(const AllocatorRecord* record, size_t size) {
  if (is_runtime(record)) return std::malloc(size);
  return record->allocator.alloc(record->allocator.ctx, size);
}

void* raw_realloc(const AllocatorRecord* record, void* base, size_t size) {
  if (is_runtime(record)) return std::realloc(base, size);
  return record->allocator.realloc(record->allocator.ctx, base, size);
}

void raw_free(const AllocatorRecord* record, void* base) {
  if (is_runtime(record)) {
    std::free(base);
  } else {
    record->allocator.free(record->allocator.ctx, base);
  }
}

BlockHeader* header_of(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - kHeader);
}

void* payload_of(void* base) { return static_cast<unsigned char*>(base) + kHeader; }

void* allocate(size_t size) {
  if (size > SIZE_MAX - kHeader) return nullptr;
  const AllocatorRecord* record = g_current.load(std::memory_order_acquire);
  void* base = raw_alloc(record, size + kHeader);
  if (base == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(base);
  header->origin = record;
  header->size = size;
  return payload_of(base);
}

}  // namespace

void memory_use_allocator(const pmlib_allocator_t* allocator) {
  if (allocator == nullptr || allocator->alloc == nullptr || allocator->realloc == nullptr ||
      allocator->free == nullptr) {
    g_current.store(&g_runtime_record, std::memory_order_release);
    return;
  }
  std::lock_guard<std::mutex> lock(g_records_mutex);
  AllocatorRecord* record = g_records;
  while (record != nullptr &&
         (record->allocator.alloc != allocator->alloc ||
          record->allocator.realloc != allocator->realloc ||
          record->allocator.free != allocator->free || record->allocator.ctx != allocator->ctx)) {
    record = record->next;
  }
  if (record == nullptr) {
    record = static_cast<AllocatorRecord*>(std::malloc(sizeof(AllocatorRecord)));
    if (record == nullptr) {
      // Cannot remember the allocator: stay with the C runtime rather than lose track of blocks.
      g_current.store(&g_runtime_record, std::memory_order_release);
      return;
    }
    record->allocator = *allocator;
    record->next = g_records;
    g_records = record;
  }
  g_current.store(record, std::memory_order_release);
}

}  // namespace pmmgr

using pmmgr::BlockHeader;

extern "C" {

void* pmlib_manager_memory_alloc(size_t size) { return pmmgr::allocate(size); }

void* pmlib_manager_memory_alloc_zeroed(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = pmmgr::allocate(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void* pmlib_manager_memory_realloc(void* block, size_t size) {
  if (block == nullptr) return pmmgr::allocate(size);
  if (size > SIZE_MAX - pmmgr::kHeader) return nullptr;
  BlockHeader* header = pmmgr::header_of(block);
  const pmmgr::AllocatorRecord* origin = header->origin;
  const pmmgr::AllocatorRecord* current = pmmgr::g_current.load(std::memory_order_acquire);
  if (origin == current) {
    void* base = pmmgr::raw_realloc(origin, header, size + pmmgr::kHeader);
    if (base == nullptr) return nullptr;  // the old block stays valid
    static_cast<BlockHeader*>(base)->size = size;
    return pmmgr::payload_of(base);
  }
  // The block comes from an allocator no longer in use: move it to the current one.
  void* moved = pmmgr::allocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, header->size < size ? header->size : size);
  pmmgr::raw_free(origin, header);
  return moved;
}

void pmlib_manager_memory_free(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = pmmgr::header_of(block);
  pmmgr::raw_free(header->origin, header);
}

void* pmlib_manager_memory_fill(void* destination, int byte, size_t count) {
  if (count == 0) return destination;
  return std::memset(destination, byte, count);
}

void* pmlib_manager_memory_copy(void* destination, const void* source, size_t count) {
  if (count == 0) return destination;
  return std::memcpy(destination, source, count);
}

void* pmlib_manager_memory_move(void* destination, const void* source, size_t count) {
  if (count == 0) return destination;
  return std::memmove(destination, source, count);
}

}  // extern "C"
