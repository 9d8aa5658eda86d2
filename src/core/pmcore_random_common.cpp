// The random-number package: its counted start-up and the linear congruential generator.
#include "core/pmcore_random_common.h"

#include "core/pmcore_string.h"
#include "core/pmcore_thread.h"

namespace {

pmcore_package_t g_random_package;
// The process-wide state. Shared without a lock: concurrent callers may see the same number or
// lose a step, which ORDER RAND tolerates; the atomic accesses only keep each read whole.
uint32_t g_shared_state = 0x12345678u;

pmlib_error_t random_startup() {
  pmlib_error_t code = pmlib_manager_core_acquire(nullptr);
  if (code != 0) return code;
  code = pmcore_thread_initialize();
  if (code != 0) {
    pmlib_manager_core_release();
    return code;
  }
  code = pmcore_string_initialize();
  if (code != 0) {
    pmcore_thread_shutdown();
    pmlib_manager_core_release();
    return code;
  }
  return 0;
}

// Every step runs even when one fails, so nothing is left half held; the first failure is the
// answer.
pmlib_error_t random_teardown() {
  pmlib_error_t first = pmcore_string_shutdown();
  pmlib_error_t code = pmcore_thread_shutdown();
  if (first == 0) first = code;
  code = pmlib_manager_core_release();
  if (first == 0) first = code;
  return first;
}

}  // namespace

pmlib_error_t pmcore_random_initialize(void) {
  return pmcore_package_initialize(&g_random_package, random_startup);
}

pmlib_error_t pmcore_random_shutdown(void) {
  return pmcore_package_shutdown(&g_random_package, random_teardown);
}

uint32_t pmcore_random_next(uint32_t* state) {
  uint32_t* target = state != nullptr ? state : &g_shared_state;
  uint32_t next = __atomic_load_n(target, __ATOMIC_RELAXED) * 214013u + 2531011u;
  __atomic_store_n(target, next, __ATOMIC_RELAXED);
  return (next >> 16) & 0x7FFFu;
}

namespace pmcore {

uint32_t random_shared_state() { return __atomic_load_n(&g_shared_state, __ATOMIC_RELAXED); }

void random_set_shared_state(uint32_t state) {
  __atomic_store_n(&g_shared_state, state, __ATOMIC_RELAXED);
}

}  // namespace pmcore
