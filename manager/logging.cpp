// Routing of log messages to the host: the exported callback variable that modules call, the
// per-package level masks, and the host's calls that set both.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "manager_internal.h"

extern "C" {
// Deliberately NULL while the host has set no callback: modules test it before formatting.
pmlib_manager_log_fn volatile pmlib_manager_log_callback = nullptr;
volatile uint32_t pmlib_manager_log_levels[PMLIB_MANAGER_PACKAGE_COUNT];
}

namespace pmmgr {
namespace {

constexpr uint32_t kDefaultLevels = PMLIB_LOG_LEVEL_ERROR | PMLIB_LOG_LEVEL_WARNING;
constexpr uint32_t kKnownLevels =
    PMLIB_LOG_LEVEL_ERROR | PMLIB_LOG_LEVEL_WARNING | PMLIB_LOG_LEVEL_INFO | PMLIB_LOG_LEVEL_TRACE;

std::mutex g_host_mutex;
pmlib_log_fn g_host_callback = nullptr;  // guarded by g_host_mutex
void* g_host_user_data = nullptr;        // guarded by g_host_mutex

// Errors and warnings reach a host that sets a callback without choosing levels.
[[maybe_unused]] const bool kLevelsSet = [] {
  for (uint32_t i = 0; i < PMLIB_MANAGER_PACKAGE_COUNT; ++i)
    pmlib_manager_log_levels[i] = kDefaultLevels;
  return true;
}();

void deliver(uint32_t line, const char* source, uint32_t level, pmlib_error_t code,
             const char* format, va_list args) {
  pmlib_log_fn callback;
  void* user_data;
  {
    std::lock_guard<std::mutex> lock(g_host_mutex);
    callback = g_host_callback;
    user_data = g_host_user_data;
  }
  if (callback == nullptr) return;
  if (format == nullptr) {
    callback(user_data, line, source, level, code, nullptr);
    return;
  }
  va_list again;
  va_copy(again, args);
  char small[512];
  int needed = std::vsnprintf(small, sizeof small, format, args);
  if (needed < 0) {
    callback(user_data, line, source, level, code, format);
  } else if (static_cast<size_t>(needed) < sizeof small) {
    callback(user_data, line, source, level, code, small);
  } else {
    std::string text;
    bool ok = true;
    try {
      text.resize(static_cast<size_t>(needed) + 1);
    } catch (...) {
      ok = false;
    }
    if (ok) {
      std::vsnprintf(text.data(), text.size(), format, again);
      callback(user_data, line, source, level, code, text.c_str());
    } else {
      // Out of memory: hand over the truncated text rather than nothing.
      callback(user_data, line, source, level, code, small);
    }
  }
  va_end(again);
}

// What modules reach through pmlib_manager_log_callback while the host has a callback.
void module_log(uint32_t line, const char* source, uint32_t level, pmlib_error_t code,
                const char* format, ...) {
  va_list args;
  va_start(args, format);
  deliver(line, source, level, code, format, args);
  va_end(args);
}

}  // namespace

void log_message(uint32_t line, const char* source, uint32_t level, pmlib_error_t code,
                 const char* format, ...) {
  uint32_t package = code == 0 ? kPackage : (code >> 16) & 0xFFu;
  if (pmlib_manager_log_callback == nullptr || (pmlib_manager_log_levels[package] & level) == 0) {
    return;
  }
  va_list args;
  va_start(args, format);
  deliver(line, source, level, code, format, args);
  va_end(args);
}

}  // namespace pmmgr

extern "C" {

pmlib_error_t pmlib_manager_logging_set_callback(pmlib_log_fn callback, void* user_data) {
  std::lock_guard<std::mutex> lock(pmmgr::g_host_mutex);
  pmmgr::g_host_callback = callback;
  pmmgr::g_host_user_data = user_data;
  pmlib_manager_log_callback = callback != nullptr ? pmmgr::module_log : nullptr;
  return pmmgr::kOk;
}

pmlib_error_t pmlib_manager_logging_set_levels(uint32_t package_id, uint32_t level_mask) {
  // Bits beyond the four levels mean nothing; a host may pass ~0 for "everything".
  level_mask &= pmmgr::kKnownLevels;
  if (package_id == PMLIB_LOG_PACKAGE_ALL) {
    for (uint32_t i = 0; i < PMLIB_MANAGER_PACKAGE_COUNT; ++i) {
      pmlib_manager_log_levels[i] = level_mask;
    }
    return pmmgr::kOk;
  }
  if (package_id >= PMLIB_MANAGER_PACKAGE_COUNT) {
    return pmmgr::set_last_error(pmmgr::kErrArgument, pmmgr::kErrArgument,
                                 "pmlib_manager_logging_set_levels", "package_id is out of range");
  }
  pmlib_manager_log_levels[package_id] = level_mask;
  return pmmgr::kOk;
}

}  // extern "C"
