// Scoped holds of a collection's reader/writer lock, so that a body cannot return with the lock
// still held.
#ifndef PMLIB_FRAME_PLAYLIST_LOCK_GUARD_H_
#define PMLIB_FRAME_PLAYLIST_LOCK_GUARD_H_

#include "core/pmcore_thread.h"
#include "pmlib/services.h"

namespace pmlib::frame {

// Takes the lock for reading (kRead) or writing (kWrite) on construction and releases it on
// destruction or at unlock(). A failed lock (a missing lock answers 0x90020001) holds nothing:
// check ok() and answer result(), which the call convention maps.
template <bool kWrite>
class RwLockGuard {
 public:
  explicit RwLockGuard(pmcore_rwlock_t lock)
      : lock_(lock),
        result_(kWrite ? pmcore_rwlock_write_lock(lock) : pmcore_rwlock_read_lock(lock)),
        held_(result_ == 0) {}
  ~RwLockGuard() { unlock(); }
  RwLockGuard(const RwLockGuard&) = delete;
  RwLockGuard& operator=(const RwLockGuard&) = delete;

  bool ok() const { return result_ == 0; }
  pmlib_error_t result() const { return result_; }
  // Releases the hold early (e.g. before registering a result with the handle service).
  void unlock() {
    if (held_) {
      held_ = false;
      pmcore_rwlock_unlock(lock_);
    }
  }

 private:
  pmcore_rwlock_t lock_;
  pmlib_error_t result_;
  bool held_;
};

using ReadGuard = RwLockGuard<false>;
using WriteGuard = RwLockGuard<true>;

}  // namespace pmlib::frame

#endif  // PMLIB_FRAME_PLAYLIST_LOCK_GUARD_H_
