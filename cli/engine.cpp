// The tool's session of the two libraries and its error texts.
#include "engine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace pmcli {
namespace {

// Words for the codes a user of the tool meets; anything else is shown as its number only.
const char* code_words(pmlib_error_t code) {
  // Whole codes are matched first, so a code with wording of its own never reaches the broader
  // match on the low 16 bits below.
  switch (code) {
    case PMLIB_PLAYLIST_NOTICE_NOT_FOUND:
    case PMLIB_PLAYLIST_E_NOT_FOUND:
    case PMLIB_MANAGER_E_NOT_FOUND:
      return "not found";
    case PMLIB_PLAYLIST_E_ARGUMENT:
    case PMLIB_MANAGER_E_ARGUMENT:
      return "a required argument is missing or empty";
    case PMLIB_PLAYLIST_E_MEMORY:
    case PMLIB_MANAGER_E_MEMORY:
      return "out of memory";
    case PMLIB_PLAYLIST_E_NO_STORAGE:
      return "no store is available";
    case PMLIB_PLAYLIST_E_STORE_LAYOUT:
      return "the store's collections table had another layout: it is kept aside and a new one "
             "made (see pmplaylist collections check)";
    case PMLIB_PLAYLIST_E_BAD_DATA:
    case PMLIB_MANAGER_E_BAD_DATA:
      return "malformed data";
    case PMLIB_PLAYLIST_E_NEEDS_SEED:
      return "the statement uses SEED: give a seed track";
    case PMLIB_PLAYLIST_E_STATEMENT:
      return "the statement is not valid";
    case PMLIB_PLAYLIST_E_NO_LIST:
      return "the list data needed is not available";
    case PMLIB_PLAYLIST_E_UNSUPPORTED:
      return "not supported";
    default:
      break;
  }
  // The store's failures keep their low 16 bits through the module's mapping.
  switch (code & 0xFFFFu) {
    case 0x0008:  // I/O: a store directory or file that cannot be used
      return "the store cannot be read or written";
    case 0x0513:
      return "the store is busy: another program is writing to it";
    case 0x0516:
      return "the store is read-only";
    case 0x0517:
      return "the disk holding the store is full";
    default:
      // Null tells describe_error that there are no words, and it then shows the number alone.
      return nullptr;
  }
}

// The fixed width keeps leading zeros: 0x516 comes out as "0x00000516". That is ten characters and
// the terminator, which fit the buffer.
std::string code_text(pmlib_error_t code) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08x", static_cast<unsigned>(code));
  return number;
}

// Why this process may not change the store in `store_dir`, in words.
std::string why_read_only(const std::string& store_dir) {
  // An empty directory means the current one here; without this the file path below would start at
  // the root.
  const std::string directory = store_dir.empty() ? "." : store_dir;
  struct statvfs volume {};
  // The file system is asked before the permissions, because on a read-only mount access() also
  // refuses writing and an owner would be named for nothing.
  if (::statvfs(directory.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    return "the store is on a read-only file system";
  }
  const std::string file = directory + "/pm_colls.qdb";
  struct stat info {};
  // The directory is named when both it and the file refuse writing. The file counts only if stat
  // finds it, so a store not yet made is not reported as a denied one.
  const std::string denied =
      ::access(directory.c_str(), W_OK) != 0                                    ? directory
      : (::stat(file.c_str(), &info) == 0 && ::access(file.c_str(), W_OK) != 0) ? file
                                                                                : std::string();
  // This stat also refills `info` for the path that is named, so the st_uid used below belongs to
  // that path and not to one looked at earlier.
  if (denied.empty() || ::stat(denied.c_str(), &info) != 0) return "the store is read-only";
  // A uid without an account entry is shown as a number, such as "uid 1000". The name is copied at
  // once because getpwuid may reuse its buffer on the next call, and the message needs two names.
  auto user_name = [](uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? std::string(entry->pw_name) : "uid " + std::to_string(uid);
  };
  return "user " + user_name(::geteuid()) + " may not write to " + denied + ", which belongs to " +
         user_name(info.st_uid);
}

// Source and message may be null, and the colon is printed only with a message. Any level other
// than error is labelled a warning, which fits the two levels the Engine constructor asks for.
void on_log(void* /*user_data*/, uint32_t /*line*/, const char* source, uint32_t level,
            pmlib_error_t code, const char* message) {
  const char* kind = level == PMLIB_LOG_LEVEL_ERROR ? "error" : "warning";
  std::fprintf(stderr, "pmplaylist: library %s 0x%08x %s%s%s\n", kind, static_cast<unsigned>(code),
               source != nullptr ? source : "", message != nullptr ? ": " : "",
               message != nullptr ? message : "");
}

}  // namespace

// Only the low 16 bits are compared, so the read-only case is recognised whatever the upper bits
// hold.
std::string describe_store_failure(pmlib_error_t code, const std::string& store_dir) {
  if ((code & 0xFFFFu) == 0x0516) return why_read_only(store_dir) + " (" + code_text(code) + ")";
  return describe_error(code);
}

// The three errnos for refused writing are explained by looking at the store again, so the text
// reflects its state now and not at the time of the failure. strerrorname_np answers null for a
// number it does not know, hence the plain "errno".
std::string describe_store_errno(int error, const std::string& store_dir) {
  const char* name = strerrorname_np(error);
  const std::string code = std::string(" (") + (name != nullptr ? name : "errno") + ")";
  if (error == EROFS || error == EACCES || error == EPERM) return why_read_only(store_dir) + code;
  if (error == ENOSPC || error == EDQUOT) return "the disk holding the store is full" + code;
  return std::strerror(error) + code;
}

// Only a code with its top bit set throws; zero and nonzero codes without that bit pass as
// success.
void check_store_write(pmlib_error_t code, const std::string& what, const std::string& store_dir) {
  if ((code & 0x80000000u) != 0) {
    throw Failure(kExitFailure, what + ": " + describe_store_failure(code, store_dir));
  }
}

// The library's own message is used only if it is not empty and its code, or the source code
// behind it, equals this one. That keeps the message of another call from being attached to this
// failure.
std::string describe_error(pmlib_error_t code) {
  const std::string number = code_text(code);
  const pmlib_error_info_t* info = pmlib_manager_error_info();
  if (info != nullptr && info->error_description != nullptr && info->error_description[0] != 0 &&
      (info->error_code == code || info->source_error_code == code)) {
    return std::string(info->error_description) + " (" + number + ")";
  }
  const char* words = code_words(code);
  if (words != nullptr) return std::string(words) + " (" + number + ")";
  return std::string("failure ") + number;
}

void check(pmlib_error_t code, const std::string& what) {
  if (PMLIB_FAILED(code)) throw Failure(kExitFailure, what + ": " + describe_error(code));
}

Engine::Engine(const EngineOptions& options) : options_(options) {
  // The callback is installed before the manager starts, so problems during the start are shown
  // too.
  if (options_.verbose) {
    pmlib_manager_logging_set_callback(on_log, nullptr);
    pmlib_manager_logging_set_levels(PMLIB_LOG_PACKAGE_ALL,
                                     PMLIB_LOG_LEVEL_ERROR | PMLIB_LOG_LEVEL_WARNING);
  }
  pmlib_manager_config_t config{};
  // The pointer goes into options_, the Engine's own copy, and so does not depend on how long the
  // caller's options live.
  config.storage_default_location =
      options_.store_dir.empty() ? nullptr : options_.store_dir.c_str();
  check(pmlib_manager_initialize(&config, &manager_), "starting the manager");
  pmlib_error_t code = pmlib_playlist_initialize(manager_);
  if (code != 0) {
    pmlib_manager_shutdown(manager_);
    check(code, "starting the playlist module");
  }
  // Set only once the module has started, so that teardown shuts down no module that never came
  // up.
  playlist_up_ = true;
  // From here each step runs only if the one before answered 0, and a single check at the end
  // cleans up for them all.
  code = pmlib_manager_user_create(&user_);
  if (code == 0 && !options_.store_dir.empty()) {
    code = pmlib_playlist_storage_location_set(options_.store_dir.c_str());
  }
  if (code == 0) {
    const void* table = nullptr;
    // A manager without a store is no failure here: the commands that need one say so.
    if (manager_->get_interface(PMLIB_SERVICE_STORAGE, 0, 0, &table) == 0) {
      // This reference is given back by teardown, which does so before the manager shuts down.
      storage_ = static_cast<const pmlib_storage_service_t*>(table);
    }
  }
  if (code != 0) {
    // The destructor does not run for an object whose constructor throws.
    teardown();
    check(code, "starting a session");
  }
}

Engine::~Engine() { teardown(); }

// Undoes the constructor in reverse, since the service, the user and the module all depend on the
// manager. Each member is tested first, so a session that came up only in part can be undone too.
// The log callback goes last so that messages from the shutdown still appear.
void Engine::teardown() {
  if (storage_ != nullptr) storage_->release(storage_);
  storage_ = nullptr;
  if (user_ != nullptr) pmlib_manager_user_release(user_);
  user_ = nullptr;
  if (playlist_up_) pmlib_playlist_shutdown();
  playlist_up_ = false;
  if (manager_ != nullptr) pmlib_manager_shutdown(manager_);
  manager_ = nullptr;
  if (options_.verbose) pmlib_manager_logging_set_callback(nullptr, nullptr);
}

// Reading stops at the first ordinal that fails or has no text, even below `count`. Only
// neighbours are compared: "Rock", "Rock", "Pop" gives two values, while "Rock", "Pop", "Rock"
// keeps all three.
std::vector<std::string> mdo_values(pmlib_mdo_handle_t mdo, const char* key, uint32_t count) {
  std::vector<std::string> values;
  for (uint32_t ordinal = 1; ordinal <= count; ++ordinal) {
    const char* text = nullptr;
    if (pmlib_manager_mdo_value_get(mdo, key, ordinal, &text) != 0 || text == nullptr) break;
    if (values.empty() || values.back() != text) values.emplace_back(text);
  }
  return values;
}

// A failed call and a missing name both give an empty string, so a caller cannot tell them apart.
std::string collection_name(pmlib_playlist_collection_handle_t collection) {
  const char* name = nullptr;
  if (pmlib_playlist_collection_get_name(collection, &name) != 0 || name == nullptr) return {};
  return name;
}

}  // namespace pmcli
