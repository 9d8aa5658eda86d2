// The container package's counted start-up and tear-down. Containers need the thread package
// (their critical sections), the string package (key and text handling) and the random-number
// package, so the container package starts all three under its own counter.
#include "pmcore_datatypes.h"

#include "pmcore_random_common.h"
#include "pmcore_string.h"
#include "pmcore_thread.h"
#include "pmlib/services.h"

namespace {

constexpr const char* kSource = "pmcore_datatypes";

pmcore_package_t g_package = {0, 0};  // guarded by its own spin-lock word

pmlib_error_t log_step(pmlib_error_t code) { return pmcore::dt::report(code, kSource, __LINE__); }

// On a failing step the steps already done are undone in reverse order.
pmlib_error_t startup() {
  pmlib_error_t code = pmlib_manager_core_acquire(nullptr);
  if (code != 0) return log_step(code);
  code = pmcore_thread_initialize();
  if (code != 0) {
    pmlib_manager_core_release();
    return log_step(code);
  }
  code = pmcore_string_initialize();
  if (code != 0) {
    pmcore_thread_shutdown();
    pmlib_manager_core_release();
    return log_step(code);
  }
  code = pmcore_random_initialize();
  if (code != 0) {
    pmcore_string_shutdown();
    pmcore_thread_shutdown();
    pmlib_manager_core_release();
    return log_step(code);
  }
  return 0;
}

pmlib_error_t teardown() {
  pmcore_random_shutdown();
  pmcore_string_shutdown();
  pmcore_thread_shutdown();
  pmlib_manager_core_release();
  return 0;
}

}  // namespace

pmlib_error_t pmcore_datatypes_initialize(void) {
  return pmcore_package_initialize(&g_package, startup);
}

pmlib_error_t pmcore_datatypes_shutdown(void) {
  return pmcore_package_shutdown(&g_package, teardown);
}

uint32_t pmcore_datatypes_initialized(void) { return pmcore_package_count(&g_package); }
