// The calling thread's last error information: the exported fallback setter, the error-info service
// "_pmlib_errorinfo_interface" and pmlib_manager_error_info() for hosts.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "manager_internal.h"
#include "service_registry.h"

namespace pmmgr {
namespace {

// Set when the thread's record below is destroyed. The main thread's exit destroys thread-local
// objects before it runs atexit handlers and static destructors, which may still call in (a host
// that shuts down from a static destructor); from then on only the codes are kept, in
// t_codes_only, which has no destructor and so outlives the record.
thread_local bool t_record_gone = false;
thread_local pmlib_error_info_t t_codes_only{};

// Owned by its thread: the texts live here until the next error information is set on it.
struct ThreadErrorInfo {
  pmlib_error_info_t info{};
  std::string api;
  std::string message;
  ~ThreadErrorInfo() { t_record_gone = true; }
};

ThreadErrorInfo& thread_info() {
  thread_local ThreadErrorInfo record;
  return record;
}

const pmlib_error_info_t* current_info() {
  return t_record_gone ? &t_codes_only : &thread_info().info;
}

void store(pmlib_error_t code, pmlib_error_t raw_code, const char* api, const char* message) {
  if (t_record_gone) {
    t_codes_only = pmlib_error_info_t{code, raw_code, nullptr, nullptr};
    return;
  }
  ThreadErrorInfo& record = thread_info();
  record.info.error_code = code;
  record.info.source_error_code = raw_code;
  // assign() keeps the buffer, so a failure here is unlikely; if it happens the texts are dropped
  // rather than left dangling.
  try {
    if (api != nullptr) record.api.assign(api);
    if (message != nullptr) record.message.assign(message);
    record.info.error_api = api != nullptr ? record.api.c_str() : nullptr;
    record.info.error_description = message != nullptr ? record.message.c_str() : nullptr;
  } catch (...) {
    record.info.error_api = nullptr;
    record.info.error_description = nullptr;
  }
}

pmlib_error_t service_release(const pmlib_errorinfo_service_t*) { return kOk; }

pmlib_error_t service_set(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                          const char* message) {
  store(code, raw_code, api, message);
  return kOk;
}

pmlib_error_t service_set_formatted(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                                    const char* format, ...) {
  if (format == nullptr) {
    store(code, raw_code, api, nullptr);
    return kOk;
  }
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[256];
  int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  pmlib_error_t result = kOk;
  if (needed < 0) {
    store(code, raw_code, api, format);
  } else if (static_cast<size_t>(needed) < sizeof small) {
    store(code, raw_code, api, small);
  } else {
    result = guarded([&] {
      std::string text(static_cast<size_t>(needed) + 1, '\0');
      std::vsnprintf(text.data(), text.size(), format, again);
      text.resize(static_cast<size_t>(needed));
      store(code, raw_code, api, text.c_str());
      return kOk;
    });
  }
  va_end(again);
  return result;
}

const pmlib_errorinfo_service_t kService = {service_release, service_set, service_set_formatted};

pmlib_error_t start(const pmlib_manager_config_t&) { return kOk; }
void stop() {}
const void* table() { return &kService; }

const ServiceModule kModule = {PMLIB_SERVICE_ERRORINFO, start, stop, table, nullptr};
[[maybe_unused]] const bool kRegistered = (register_service_module(&kModule), true);

}  // namespace

pmlib_error_t set_last_error(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                             const char* message) {
  store(code, raw_code, api, message);
  return code;
}

const char* describe_failure(pmlib_error_t code) {
  switch (code) {
    case kErrNotInitialized:
      return "the manager is not initialised";
    case kErrArgument:
      return "a required argument is missing or empty";
    case kErrMemory:
      return "memory ran out";
    case kErrBadHandle:
      return "not a live handle of this kind";
    case kErrBadData:
      return "malformed data";
    case kErrState:
      return "refused in the current state";
    case kErrNotImplemented:
      return "not implemented";
    default:
      break;
  }
  // Not found answers carry the low bits 3 whatever the package that answered.
  return error_low(code) == 3 ? "not found" : "the call failed";
}

}  // namespace pmmgr

extern "C" {

pmlib_error_t pmlib_manager_error_info_set(pmlib_error_t code, pmlib_error_t raw_code,
                                           const char* api, const char* message) {
  pmmgr::store(code, raw_code, api, message);
  return pmmgr::kOk;
}

const pmlib_error_info_t* pmlib_manager_error_info(void) { return pmmgr::current_info(); }

}  // extern "C"
