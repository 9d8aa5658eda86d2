// What the manager's services share: the manager's own error codes, the per-thread last error, the
// configuration the manager was started with, logging and the handle registry.
#ifndef PMLIB_MANAGER_MANAGER_INTERNAL_H_
#define PMLIB_MANAGER_MANAGER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "pmlib/manager.h"
#include "pmlib/services.h"

namespace pmmgr {

// ---- Error codes of the manager's package (0x31): failures read 0x9031xxxx ----

inline constexpr uint32_t kPackage = PMLIB_MANAGER_PACKAGE;

constexpr pmlib_error_t make_error(uint16_t code) { return 0x90000000u | (kPackage << 16) | code; }
// Low 16 bits of a code; 3 means "not found" for every package.
constexpr uint16_t error_low(pmlib_error_t code) { return static_cast<uint16_t>(code & 0xFFFFu); }

inline constexpr pmlib_error_t kOk = 0;
inline constexpr pmlib_error_t kErrArgument = PMLIB_MANAGER_E_ARGUMENT;               // low 1
inline constexpr pmlib_error_t kErrMemory = PMLIB_MANAGER_E_MEMORY;                   // low 2
inline constexpr pmlib_error_t kErrNotFound = PMLIB_MANAGER_E_NOT_FOUND;              // low 3
inline constexpr pmlib_error_t kErrNotImplemented = PMLIB_MANAGER_E_NOT_IMPLEMENTED;  // low 4
// Malformed input: JSON, encoded text, a list data file, a record of the wrong shape.
inline constexpr pmlib_error_t kErrBadData = PMLIB_MANAGER_E_BAD_DATA;
// The operation is refused in the current state (e.g. a handle still in use, a closed table).
inline constexpr pmlib_error_t kErrState = PMLIB_MANAGER_E_STATE;
inline constexpr pmlib_error_t kErrNotInitialized = PMLIB_MANAGER_E_NOT_INITIALIZED;  // low 7
// A file or database operation failed.
inline constexpr pmlib_error_t kErrIo = make_error(8);
// A size or count does not fit.
inline constexpr pmlib_error_t kErrOverflow = make_error(9);
inline constexpr pmlib_error_t kErrBadHandle = PMLIB_MANAGER_E_BAD_HANDLE;  // low 0x320

// Runs an exported body so that no exception leaves the library: running out of memory answers
// kErrMemory, anything else kErrState.
template <typename Body>
pmlib_error_t guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kErrMemory;
  } catch (...) {
    return kErrState;
  }
}

// Records the calling thread's last error (what pmlib_manager_error_info() answers). Texts may be
// NULL and are copied. Answers code, so a service may write `return set_last_error(...);`.
pmlib_error_t set_last_error(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                             const char* message);

// ---- The configuration the manager was started with (texts copied). ----

struct StartedConfig {
  bool has_allocator = false;
  pmlib_allocator_t allocator{};  // valid when has_allocator
  bool has_list_data_path = false;
  std::string list_data_path;
  bool has_storage_default_location = false;
  std::string storage_default_location;
  bool without_storage = false;
};
// True between the first initialise and the last shutdown.
bool manager_running();
// Valid from the first initialise to the last shutdown (services read it in start or later).
const StartedConfig& started_config();

// ---- Host calls: the one way every exported call that needs a running manager is made. ----

// What a host call's body may say about its failure; the message it sets is copied into the
// thread's error information.
class HostCall {
 public:
  // Answers code, which the error information will carry with message.
  pmlib_error_t fail(pmlib_error_t code, std::string message) {
    message_ = std::move(message);
    return code;
  }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The message of a failure whose body gave none: what the code means.
const char* describe_failure(pmlib_error_t code);

// Runs body (a callable taking HostCall& and answering a code) when the manager is running, else
// answers kErrNotInitialized. No exception leaves (guarded). Every failure, the not-running one
// included, is recorded as the thread's error information under api, always with a message: the
// body's own or describe_failure's. Success leaves the error information as it was.
template <typename Body>
pmlib_error_t host_call(const char* api, Body&& body) noexcept {
  if (!manager_running()) {
    return set_last_error(kErrNotInitialized, kErrNotInitialized, api,
                          describe_failure(kErrNotInitialized));
  }
  HostCall call;
  const pmlib_error_t code = guarded([&] { return body(call); });
  if (code == kOk) return code;
  return set_last_error(code, code, api,
                        call.message().empty() ? describe_failure(code) : call.message().c_str());
}

// ---- Logging: formats only when the host set a callback and the package's mask has the level.
// ----

// level: PMLIB_LOG_LEVEL_*; the package is taken from the code (the manager's own when code is 0).
void log_message(uint32_t line, const char* source, uint32_t level, pmlib_error_t code,
                 const char* format, ...) __attribute__((format(printf, 5, 6)));

// ---- The handle registry (what the handle service answers; thread-safe). ----

// Registers a live object under a magic with one reference; on_delete (may be NULL) runs at the
// last release, outside the registry's lock. An address already registered is refused.
pmlib_error_t handle_add(pmlib_client_t client, void* object, uint32_t magic,
                         pmlib_handle_delete_fn on_delete);
// 0 when the handle is registered and live with that magic; kErrBadHandle otherwise.
pmlib_error_t handle_validate(const void* handle, uint32_t magic);
pmlib_error_t handle_addref(const void* handle);
// Validates and adds a reference in one step, so the object cannot go away while it is used;
// give the reference back with handle_release.
pmlib_error_t handle_acquire(const void* handle, uint32_t magic);
// The last release removes the handle and then calls its delete callback.
pmlib_error_t handle_release(const void* handle);

// Magic words of the manager's own objects.
inline constexpr uint32_t kUserMagic = 0x05e20005u;
inline constexpr uint32_t kMdoMagic = 0x0d0d0d0du;

}  // namespace pmmgr

#endif  // PMLIB_MANAGER_MANAGER_INTERNAL_H_
