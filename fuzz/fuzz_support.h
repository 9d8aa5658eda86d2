// What the fuzzers share: a host allocator that can be told to refuse allocations once a budget
// is spent, and the manager (and the module) brought up once per process over it and taken down
// at exit, so that the leak check at the end finds nothing of theirs.
#ifndef PMLIB_FUZZ_FUZZ_SUPPORT_H_
#define PMLIB_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <cstdlib>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"

namespace fuzzsupport {

// Budget of allocations left before every further one is refused; negative: no limit.
inline int64_t& budget() {
  static int64_t value = -1;
  return value;
}

inline bool take() {
  int64_t& left = budget();
  if (left < 0) return true;
  if (left == 0) return false;
  --left;
  return true;
}

inline void* budget_alloc(void*, size_t size) {
  return take() ? std::malloc(size ? size : 1) : nullptr;
}
inline void* budget_realloc(void*, void* block, size_t size) {
  return take() ? std::realloc(block, size ? size : 1) : nullptr;
}
inline void budget_free(void*, void* block) { std::free(block); }

inline const pmlib_allocator_t* allocator() {
  static const pmlib_allocator_t table = {budget_alloc, budget_realloc, budget_free, nullptr};
  return &table;
}

inline pmlib_manager_handle_t& manager() {
  static pmlib_manager_handle_t handle = nullptr;
  return handle;
}

// The manager up over the budget allocator, without its store.
inline void start_manager() {
  pmlib_manager_config_t config{};
  config.allocator = allocator();
  config.without_storage = 1;
  if (pmlib_manager_initialize(&config, &manager()) != 0) std::abort();
}

// The manager up with its core held (what the core packages need); both go at exit.
inline void manager_with_core() {
  start_manager();
  if (pmlib_manager_core_acquire(manager()) != 0) std::abort();
  std::atexit([] {
    budget() = -1;
    pmlib_manager_core_release();
    pmlib_manager_shutdown(manager());
  });
}

// The manager and the playlist module up; both go at exit.
inline void module_up() {
  start_manager();
  if (pmlib_playlist_initialize(manager()) != 0) std::abort();
  std::atexit([] {
    budget() = -1;
    pmlib_playlist_shutdown();
    pmlib_manager_shutdown(manager());
  });
}

}  // namespace fuzzsupport

#endif  // PMLIB_FUZZ_FUZZ_SUPPORT_H_
