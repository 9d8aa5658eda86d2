// The module's one way to log: every message goes through PMCORE_LOG, which reads the manager's log
// callback and the level mask of the code's package (bits 16 to 23 of the code) and does nothing
// else, not even evaluating the format's arguments, unless both allow the message.
#ifndef PMLIB_CORE_PMCORE_LOG_H_
#define PMLIB_CORE_PMCORE_LOG_H_

#include <cstdint>

#include "pmlib/services.h"

// Level bits of the manager's per-package masks.
#define PMCORE_LOG_LEVEL_ERROR 1u
#define PMCORE_LOG_LEVEL_WARNING 2u
#define PMCORE_LOG_LEVEL_INFO 4u
#define PMCORE_LOG_LEVEL_TRACE 8u

// The code that carries the module's package (0x89) without a failure.
#define PMCORE_LOG_MODULE_CODE 0x890000u

#ifdef __FILE_NAME__
#define PMCORE_LOG_FILE __FILE_NAME__
#else
#define PMCORE_LOG_FILE __FILE__
#endif

// The callback to call for a message of `level` carrying `code`, or nullptr when the host set none
// or the package's mask lacks the level. The host may change both at any time, so each message
// reads them once.
inline pmlib_manager_log_fn pmcore_log_target(uint32_t level, pmlib_error_t code) {
  pmlib_manager_log_fn callback = __atomic_load_n(&pmlib_manager_log_callback, __ATOMIC_ACQUIRE);
  if (callback == nullptr) return nullptr;
  uint32_t mask =
      __atomic_load_n(&pmlib_manager_log_levels[(code >> 16) & 0xffu], __ATOMIC_RELAXED);
  return (mask & level) != 0 ? callback : nullptr;
}

// (line, source, level, code, format or nullptr, arguments...). The arguments are evaluated only
// when the message is written.
#define PMCORE_LOG(line, source, level, code, ...)                                                \
  do {                                                                                            \
    const pmlib_error_t pmcore_log_code_ = (code);                                                \
    const uint32_t pmcore_log_level_ = (level);                                                   \
    pmlib_manager_log_fn pmcore_log_fn_ = pmcore_log_target(pmcore_log_level_, pmcore_log_code_); \
    if (pmcore_log_fn_ != nullptr) {                                                              \
      pmcore_log_fn_((line), (source), pmcore_log_level_, pmcore_log_code_, __VA_ARGS__);         \
    }                                                                                             \
  } while (0)

// Call trace of an exported call: (0, "[api_trace]", 8, 0x890000, call name).
#define PMCORE_LOG_TRACE(call_name) \
  PMCORE_LOG(0u, "[api_trace]", PMCORE_LOG_LEVEL_TRACE, PMCORE_LOG_MODULE_CODE, (call_name))

// The failure an exported call answers: (0, call name, 1, code, none).
#define PMCORE_LOG_CALL_ERROR(call_name, code) \
  PMCORE_LOG(0u, (call_name), PMCORE_LOG_LEVEL_ERROR, (code), nullptr)

// A failure inside the module, at this source line: (line, file name, 1, code, none).
#define PMCORE_LOG_ERROR(code)                                                                 \
  PMCORE_LOG(static_cast<uint32_t>(__LINE__), PMCORE_LOG_FILE, PMCORE_LOG_LEVEL_ERROR, (code), \
             nullptr)

// The same with a source name of the caller's choosing (e.g. a package name).
#define PMCORE_LOG_ERROR_AT(source, code) \
  PMCORE_LOG(static_cast<uint32_t>(__LINE__), (source), PMCORE_LOG_LEVEL_ERROR, (code), nullptr)

// A warning at this source line: (line, file name, 2, 0x890000, format, arguments).
#define PMCORE_LOG_WARNING(...)                                                          \
  PMCORE_LOG(static_cast<uint32_t>(__LINE__), PMCORE_LOG_FILE, PMCORE_LOG_LEVEL_WARNING, \
             PMCORE_LOG_MODULE_CODE, __VA_ARGS__)

// Information: (0, none, 4, 0x890000, format, arguments).
#define PMCORE_LOG_INFO(...) \
  PMCORE_LOG(0u, nullptr, PMCORE_LOG_LEVEL_INFO, PMCORE_LOG_MODULE_CODE, __VA_ARGS__)

#endif  // PMLIB_CORE_PMCORE_LOG_H_
