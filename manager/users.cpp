// Users: the user-info service "_pmlib_userinfo_interface" (add-ref, release) and the host's calls
// that create and release a user. A user is a handle of the registry under its own magic.
#include "core_private.h"
#include "service_registry.h"

namespace pmmgr {
namespace {

// Users carry no data yet; the record gives each user a distinct address.
struct User {
  uint32_t magic = kUserMagic;
};

void delete_user(void* object) { delete static_cast<User*>(object); }

pmlib_error_t service_release(const pmlib_userinfo_service_t*) { return kOk; }

pmlib_error_t user_addref(pmlib_user_handle_t user) {
  // Validated and referenced in one step, so a user released meanwhile is refused.
  return handle_acquire(user, kUserMagic);
}

pmlib_error_t user_release(pmlib_user_handle_t user) {
  pmlib_error_t code = handle_validate(user, kUserMagic);
  if (code != kOk) return code;
  return handle_release(user);
}

const pmlib_userinfo_service_t kService = {service_release, user_addref, user_release};

pmlib_error_t start(const pmlib_manager_config_t&) {
  handles_set_drop(kUserMagic, delete_user);
  return kOk;
}
void stop() {}
const void* table() { return &kService; }

const ServiceModule kModule = {PMLIB_SERVICE_USERINFO, start, stop, table, nullptr};
[[maybe_unused]] const bool kRegistered = (register_service_module(&kModule), true);

}  // namespace
}  // namespace pmmgr

extern "C" {

pmlib_error_t pmlib_manager_user_create(pmlib_user_handle_t* p_user) {
  using namespace pmmgr;
  return host_call("pmlib_manager_user_create", [&](HostCall& call) {
    if (p_user == nullptr) return call.fail(kErrArgument, "p_user is null");
    auto* user = new User;
    pmlib_error_t code = handle_add(0, user, kUserMagic, delete_user);
    if (code != kOk) {
      delete user;
      return code;
    }
    *p_user = reinterpret_cast<pmlib_user_handle_t>(user);
    return kOk;
  });
}

pmlib_error_t pmlib_manager_user_release(pmlib_user_handle_t user) {
  using namespace pmmgr;
  return host_call("pmlib_manager_user_release", [&](HostCall& call) {
    if (user == nullptr) return call.fail(kErrArgument, "user is null");
    const pmlib_error_t code = user_release(user);
    return code == kOk ? code : call.fail(code, "user is not a live user");
  });
}

}  // extern "C"
