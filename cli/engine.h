// The engine as the tool uses it: one session of the manager and the playlist module, holders
// for the handles the libraries hand out, and the failure the tool reports when a call fails.
#ifndef PMLIB_CLI_ENGINE_H_
#define PMLIB_CLI_ENGINE_H_

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"

namespace pmcli {

// Exit statuses of the tool.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A failure the tool reports on standard error ("pmplaylist: <message>") before it exits with
// `exit_code`. When `detail` is set it is printed as is after the message (a statement with a
// caret under the offending place).
class Failure : public std::runtime_error {
 public:
  Failure(int exit_code, const std::string& message, std::string detail = {})
      : std::runtime_error(message), exit_code_(exit_code), detail_(std::move(detail)) {}
  int exit_code() const { return exit_code_; }
  const std::string& detail() const { return detail_; }

 private:
  int exit_code_;
  std::string detail_;
};

// What a failed library call said: the message the call left in the error information when it
// left one for this code, else a description of the code itself.
std::string describe_error(pmlib_error_t code);

// Throws a Failure (exit status 1) saying "<what>: <describe_error(code)>" when code is a failure.
void check(pmlib_error_t code, const std::string& what);

// For a command that changes the store in `store_dir`: why it could not, in words (a read-only
// file system, a user without write permission and the owner, a full disk), the code after them.
std::string describe_store_failure(pmlib_error_t code, const std::string& store_dir);
// The same for an errno met on a file of the store, its name after the words ("(EROFS)").
std::string describe_store_errno(int error, const std::string& store_dir);
// Throws a Failure (exit status 1) saying "<what>: <describe_store_failure(...)>" when code is a
// failure.
void check_store_write(pmlib_error_t code, const std::string& what, const std::string& store_dir);

struct EngineOptions {
  // The store location handed to the module (the directory of "pm_colls.qdb").
  std::string store_dir;
  // Library log messages (errors and warnings) go to standard error.
  bool verbose = false;
};

// One session: initialises the manager and the playlist module, sets the store location and
// makes a user; the destructor undoes it all. One Engine at a time per process.
class Engine {
 public:
  explicit Engine(const EngineOptions& options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  pmlib_user_handle_t user() const { return user_; }
  const std::string& store_dir() const { return options_.store_dir; }
  // The manager's storage service, where the tool keeps what the collections do not hold; null
  // when the manager offers none.
  const pmlib_storage_service_t* storage() const { return storage_; }

 private:
  void teardown();

  EngineOptions options_;
  pmlib_manager_handle_t manager_ = nullptr;
  bool playlist_up_ = false;
  pmlib_user_handle_t user_ = nullptr;
  const pmlib_storage_service_t* storage_ = nullptr;
};

// Owns one reference to a handle of the libraries, given back with `Release` when the holder
// goes or takes another handle.
template <typename Handle, pmlib_error_t (*Release)(Handle)>
class HandleRef {
 public:
  HandleRef() = default;
  HandleRef(HandleRef&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  HandleRef& operator=(HandleRef&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~HandleRef() { reset(); }

  Handle get() const { return handle_; }
  // For a call that hands out a handle: the one held so far is given back first.
  Handle* out() {
    reset();
    return &handle_;
  }
  void reset(Handle handle = nullptr) {
    if (handle_ != nullptr) Release(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = nullptr;
};

using CollectionRef =
    HandleRef<pmlib_playlist_collection_handle_t, pmlib_playlist_collection_release>;
using ResultsRef = HandleRef<pmlib_playlist_results_handle_t, pmlib_playlist_results_release>;
using MdoRef = HandleRef<pmlib_mdo_handle_t, pmlib_manager_mdo_release>;

// Every text a data object holds under a key, in order, from ordinal 1 to `count` (repeats of
// the previous text dropped: a data object served by the module may answer the same text for
// neighbouring ordinals).
std::vector<std::string> mdo_values(pmlib_mdo_handle_t mdo, const char* key, uint32_t count);

// The name of the collection behind a handle.
std::string collection_name(pmlib_playlist_collection_handle_t collection);

}  // namespace pmcli

#endif  // PMLIB_CLI_ENGINE_H_
