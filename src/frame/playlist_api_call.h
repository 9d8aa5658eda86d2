// The call convention that wraps the body of every exported call of the module: call trace,
// initialised check, argument and handle checks, then the body, the mapping of its raw code into
// the module's package, the error information and the log of a failure.
//
// Use it in every exported call (never write the sequence by hand):
//
//   pmlib_error_t pmlib_playlist_collection_ident_count(
//       pmlib_playlist_collection_handle_t collection, uint32_t* p_count) {
//     pmlib::frame::ApiCall call("pmlib_playlist_collection_ident_count");  // writes the trace
//     call.require_initialized();  // PMLIB_PLAYLIST_E_NOT_INITIALIZED, logged as a call error
//     call.require_out(p_count, "'p_count' cannot be null");  // PMLIB_PLAYLIST_E_ARGUMENT, info
//     call.require_collection_present(collection);  // PMLIB_PLAYLIST_E_ARGUMENT, no error info
//     call.validate(collection, collections::kCollectionMagic);  // 0x9089 + refusal's low bits
//     return call.run([&]() -> pmlib_error_t {
//       Collection* record = reinterpret_cast<Collection*>(collection);
//       pmlib::frame::ReadGuard guard(record->lock);  // src/frame/playlist_lock_guard.h
//       if (!guard.ok()) return guard.result();
//       *p_count = count_of(record);
//       return 0;  // raw code: run() maps it, sets error info (also for 0) and logs a failure
//     });
//   }
//
// Every check does nothing and answers false once an earlier one failed, so the checks are written
// in the order the call makes them and the first failure is the call's answer (already logged, and
// with error information where that check sets it). A check also answers false itself, for a call
// that must compute something between checks: `if (!call.require_out(out)) return call.result();`.
// run() calls the body only when every check passed; finish(raw) does the same ending for a body
// written inline and, after a failed check, just answers that check's code.
//
// Variations, switched on right after construction (they return *this, so they chain):
//   error_info_when_uninitialized()  the not-initialised answer also goes to the error information
//                                    (through the manager's fallback: the service is not there)
//   no_error_info_for_arguments()    a missing out / empty text is logged but sets no error info
//   no_error_info_on_success()       the ending sets error information only for a non-zero code
//   no_error_info_at_finish()        the ending maps and logs only (a body that set its own)
// A body may also switch them, e.g. to answer one particular code without error information.
// Handle refusals always set error information. A body that must record a message of its own
// (a name conflict, a parse message) uses set_error_info / set_error_info_formatted below.
#ifndef PMLIB_FRAME_PLAYLIST_API_CALL_H_
#define PMLIB_FRAME_PLAYLIST_API_CALL_H_

#include <cstdint>
#include <utility>

#include "frame/playlist_error_map.h"
#include "pmlib/manager.h"
#include "pmlib/services.h"

namespace pmlib::frame {

// Records the calling thread's error information through the error-info service, or through the
// manager's fallback while the service is not there. Texts are copied by the manager; api and
// message may be nullptr.
void set_error_info(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                    const char* message);
// As set_error_info, with a message formatted from a printf-style format and one text argument.
void set_error_info_formatted(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                              const char* format, const char* argument);

class ApiCall {
 public:
  // Writes the call trace. name is the exported call's name, a static text.
  explicit ApiCall(const char* name);
  ApiCall(const ApiCall&) = delete;
  ApiCall& operator=(const ApiCall&) = delete;

  ApiCall& error_info_when_uninitialized() {
    error_info_when_uninitialized_ = true;
    return *this;
  }
  ApiCall& no_error_info_for_arguments() {
    error_info_for_arguments_ = false;
    return *this;
  }
  ApiCall& no_error_info_on_success() {
    error_info_on_success_ = false;
    return *this;
  }
  ApiCall& no_error_info_at_finish() {
    error_info_at_finish_ = false;
    return *this;
  }

  // Not initialised: PMLIB_PLAYLIST_E_NOT_INITIALIZED, logged as an error of the call.
  bool require_initialized();
  // A missing out argument: PMLIB_PLAYLIST_E_ARGUMENT with error information carrying message (or
  // none), logged as an error of the call.
  bool require_out(const void* out, const char* message = nullptr);
  // An empty text (missing, "", or not starting with a valid UTF-8 character): as require_out.
  bool require_text(const char* text, const char* message = nullptr);
  // Any other required argument (a callback, a size): as require_out when present is false.
  bool require_argument(bool present, const char* message = nullptr);
  // A missing collection handle: PMLIB_PLAYLIST_E_ARGUMENT, logged as an error inside the module
  // (at the caller's line), without error information.
  bool require_collection_present(const void* collection, uint32_t line = __builtin_LINE(),
                                  const char* file = __builtin_FILE());
  // The same for any other handle (results, user, data object, list element).
  bool require_handle_present(const void* handle, uint32_t line = __builtin_LINE(),
                              const char* file = __builtin_FILE());
  // Validates a handle of the module through the handle service (entry 2) under a magic. A
  // refusal answers 0x9089 with the refusal's low 16 bits, with error information, logged inside
  // the module.
  bool validate(const void* handle, uint32_t magic, uint32_t line = __builtin_LINE(),
                const char* file = __builtin_FILE());
  // The same through the handle service's user (entry 6), data-object (7) and list-element (9)
  // validation.
  bool validate_user(const void* user, uint32_t line = __builtin_LINE(),
                     const char* file = __builtin_FILE());
  bool validate_mdo(const void* mdo, uint32_t line = __builtin_LINE(),
                    const char* file = __builtin_FILE());
  bool validate_list_element(const void* element, uint32_t line = __builtin_LINE(),
                             const char* file = __builtin_FILE());

  // Runs body (a callable answering a raw pmlib_error_t) when every check passed, then finishes.
  template <typename Body>
  pmlib_error_t run(Body&& body) {
    if (failed_) return result_;
    return finish(std::forward<Body>(body)());
  }
  // The ending: maps raw, sets the error information (mapped code, raw code, call name, message
  // or none) unless switched off, logs a failure as an error of the call, answers the mapped
  // code. After a failed check it changes nothing and answers that check's code.
  pmlib_error_t finish(pmlib_error_t raw, const char* message = nullptr);

  // True while no check failed.
  bool ok() const { return !failed_; }
  // The answer so far: a failed check's code, the mapped code after finish, else 0.
  pmlib_error_t result() const { return result_; }
  const char* name() const { return name_; }

 private:
  bool fail_argument(const char* message);
  bool fail_missing_handle(uint32_t line, const char* file);
  bool check_refusal(pmlib_error_t refusal, uint32_t line, const char* file);
  // One of the handle service's one-argument validations (entries 6, 7, 9).
  using HandleCheck = pmlib_error_t (*)(const void*);
  bool validate_by(HandleCheck pmlib_handle_service_t::*entry, const void* handle, uint32_t line,
                   const char* file);

  const char* name_;
  pmlib_error_t result_ = 0;
  bool failed_ = false;
  bool error_info_when_uninitialized_ = false;
  bool error_info_for_arguments_ = true;
  bool error_info_on_success_ = true;
  bool error_info_at_finish_ = true;
};

}  // namespace pmlib::frame

#endif  // PMLIB_FRAME_PLAYLIST_API_CALL_H_
