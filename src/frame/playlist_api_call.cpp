// The call convention of the exported calls: the checks of the preamble and the common ending.
#include "frame/playlist_api_call.h"

#include <cstring>

#include "core/pmcore_format.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "frame/playlist_module_state.h"
#include "pmlib/playlist.h"

namespace pmlib::frame {
namespace {

// The log shows file names, not the build machine's paths.
const char* base_name(const char* path) {
  // A null path is passed through, so the log receives nullptr instead of strrchr reading from it.
  if (path == nullptr) return nullptr;
  const char* slash = std::strrchr(path, '/');
  // The answer points into path itself, so nothing is allocated: "src/frame/a.cpp" gives "a.cpp",
  // and a path without a slash comes back whole.
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

void set_error_info(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                    const char* message) {
  // The service pointer is read once into a local, so the test and the call use the same value.
  const pmlib_errorinfo_service_t* service = services().errorinfo;
  if (service != nullptr) {
    service->set(code, raw_code, api, message);
  } else {
    pmlib_manager_error_info_set(code, raw_code, api, message);
  }
}

void set_error_info_formatted(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                              const char* format, const char* argument) {
  const pmlib_errorinfo_service_t* service = services().errorinfo;
  if (service != nullptr) {
    service->set_formatted(code, raw_code, api, format, argument);
    return;
  }
  // The fallback takes a finished text; without memory for it the code still gets through.
  char* message = pmcore_string_mprintf(format, argument);
  // A failed format leaves message null here, and the code, raw code and call name are still
  // recorded.
  pmlib_manager_error_info_set(code, raw_code, api, message);
  pmcore::mem_free(message);
}

ApiCall::ApiCall(const char* name) : name_(name) { PMCORE_LOG_TRACE(name_); }

// The failed_ test comes first in every check, so a later check can't overwrite the code of the
// first failure or log a second one.
bool ApiCall::require_initialized() {
  if (failed_) return false;
  if (initialized()) return true;
  failed_ = true;
  result_ = PMLIB_PLAYLIST_E_NOT_INITIALIZED;
  // With the module down the error-info service is gone; only the manager's fallback is left.
  if (error_info_when_uninitialized_) {
    // This goes straight to the manager's fallback instead of through set_error_info, which would
    // look up the service first.
    pmlib_manager_error_info_set(result_, result_, name_, nullptr);
  }
  PMCORE_LOG_CALL_ERROR(name_, result_);
  return false;
}

bool ApiCall::fail_argument(const char* message) {
  failed_ = true;
  result_ = PMLIB_PLAYLIST_E_ARGUMENT;
  // The code arises here and not in another package, so it serves as both the mapped and the raw
  // code.
  if (error_info_for_arguments_) set_error_info(result_, result_, name_, message);
  PMCORE_LOG_CALL_ERROR(name_, result_);
  return false;
}

bool ApiCall::require_out(const void* out, const char* message) {
  if (failed_) return false;
  // fail_argument always answers false, so one expression both records the failure and gives the
  // check's answer.
  return out != nullptr ? true : fail_argument(message);
}

bool ApiCall::require_text(const char* text, const char* message) {
  if (failed_) return false;
  return !pmcore_string_isempty(text) ? true : fail_argument(message);
}

bool ApiCall::require_argument(bool present, const char* message) {
  if (failed_) return false;
  return present ? true : fail_argument(message);
}

bool ApiCall::fail_missing_handle(uint32_t line, const char* file) {
  failed_ = true;
  result_ = PMLIB_PLAYLIST_E_ARGUMENT;
  // line and file come from the defaulted arguments of the public check, so the log entry names
  // the place in the exported call that made the check, not this helper.
  PMCORE_LOG(line, base_name(file), PMCORE_LOG_LEVEL_ERROR, result_, nullptr);
  return false;
}

bool ApiCall::require_collection_present(const void* collection, uint32_t line, const char* file) {
  if (failed_) return false;
  return collection != nullptr ? true : fail_missing_handle(line, file);
}

bool ApiCall::require_handle_present(const void* handle, uint32_t line, const char* file) {
  if (failed_) return false;
  return handle != nullptr ? true : fail_missing_handle(line, file);
}

bool ApiCall::check_refusal(pmlib_error_t refusal, uint32_t line, const char* file) {
  if (refusal == 0) return true;
  failed_ = true;
  // Only the low 16 bits survive: a refusal of 0x90310003 becomes 0x90890003. map_foreign_code is
  // bypassed on purpose of this rule, since it would turn low bits 3 into the "not found" notice.
  result_ = module_failure(low_bits_of(refusal));
  // The unmapped refusal travels along as the raw code, so its original package can still be read
  // from the error information.
  set_error_info(result_, refusal, name_, nullptr);
  PMCORE_LOG(line, base_name(file), PMCORE_LOG_LEVEL_ERROR, result_, nullptr);
  return false;
}

// Without the handle service (a call racing the last shutdown) nothing can be validated: the
// handle is refused as if the module were not initialised.
bool ApiCall::validate(const void* handle, uint32_t magic, uint32_t line, const char* file) {
  if (failed_) return false;
  const pmlib_handle_service_t* handles = services().handles;
  return check_refusal(
      handles != nullptr ? handles->validate(handle, magic) : PMLIB_PLAYLIST_E_NOT_INITIALIZED,
      line, file);
}

// entry selects which function pointer of the service table to call, so the three wrappers below
// share one null test and one way of recording a refusal.
bool ApiCall::validate_by(HandleCheck pmlib_handle_service_t::*entry, const void* handle,
                          uint32_t line, const char* file) {
  if (failed_) return false;
  const pmlib_handle_service_t* handles = services().handles;
  return check_refusal(
      handles != nullptr ? (handles->*entry)(handle) : PMLIB_PLAYLIST_E_NOT_INITIALIZED, line,
      file);
}

bool ApiCall::validate_user(const void* user, uint32_t line, const char* file) {
  return validate_by(&pmlib_handle_service_t::validate_user, user, line, file);
}

bool ApiCall::validate_mdo(const void* mdo, uint32_t line, const char* file) {
  return validate_by(&pmlib_handle_service_t::validate_mdo, mdo, line, file);
}

bool ApiCall::validate_list_element(const void* element, uint32_t line, const char* file) {
  return validate_by(&pmlib_handle_service_t::validate_list_element, element, line, file);
}

pmlib_error_t ApiCall::finish(pmlib_error_t raw, const char* message) {
  // The failed check has already logged its code and set any error information it wanted, so the
  // ending must not run again over it.
  if (failed_) return result_;
  // A raw 7 has package 0 and no row of its own, so it becomes 0x90890007. failed_ stays false
  // here: ok() speaks only of the checks, while result() carries the body's mapped code.
  result_ = map_foreign_code(raw);
  // The switches are read only now, after the body has run, which is why a body can still change
  // them.
  if (error_info_at_finish_ && (result_ != 0 || error_info_on_success_)) {
    set_error_info(result_, raw, name_, message);
  }
  // Only codes that PMLIB_FAILED counts as failures are logged; any other non-zero code can reach
  // the error information without a log entry.
  if (PMLIB_FAILED(result_)) PMCORE_LOG_CALL_ERROR(name_, result_);
  return result_;
}

}  // namespace pmlib::frame
