// Pieces shared by the exported collection calls: the collection-handle checks of the call
// convention, a body run under the collection's lock, and the walk over the joined members that
// the ident queries make.
#ifndef PMLIB_COLLECTIONS_PLAYLIST_COLL_CALL_H_
#define PMLIB_COLLECTIONS_PLAYLIST_COLL_CALL_H_

#include <cstdint>
#include <utility>

#include "collections/playlist_collection.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_lock_guard.h"
#include "pmlib/playlist.h"

namespace pmlib::collections {

// A missing handle (PMLIB_PLAYLIST_E_ARGUMENT, no error information), then the handle service's
// validation.
inline bool check_collection(frame::ApiCall& call, pmlib_playlist_collection_handle_t handle,
                             uint32_t line = __builtin_LINE(),
                             const char* file = __builtin_FILE()) {
  call.require_collection_present(handle, line, file);
  return call.validate(handle, kCollectionMagic, line, file);
}

// Runs body(record) with the collection's lock held for reading (kWrite false) or writing, when
// every check of the call passed, and finishes the call with its answer.
template <bool kWrite, typename Body>
pmlib_error_t run_locked(frame::ApiCall& call, pmlib_playlist_collection_handle_t handle,
                         Body&& body) {
  return call.run([&]() -> pmlib_error_t {
    Collection* record = from_handle(handle);
    frame::RwLockGuard<kWrite> guard(record->lock);
    if (!guard.ok()) return guard.result();
    return std::forward<Body>(body)(record);
  });
}

template <typename Body>
pmlib_error_t run_reading(frame::ApiCall& call, pmlib_playlist_collection_handle_t handle,
                          Body&& body) {
  return run_locked<false>(call, handle, std::forward<Body>(body));
}

template <typename Body>
pmlib_error_t run_writing(frame::ApiCall& call, pmlib_playlist_collection_handle_t handle,
                          Body&& body) {
  return run_locked<true>(call, handle, std::forward<Body>(body));
}

// With record's lock held: calls visit(member, ident_count, &done) for each element of `joined`
// in order, each member other than record read-locked during its visit. Stops at the first
// non-zero answer (answered) or once visit sets done (answers 0); answers `exhausted` when every
// member was visited.
template <typename Visit>
pmlib_error_t walk_members(const Collection* record, pmlib_error_t exhausted, Visit&& visit) {
  uint32_t members = member_count(record);
  for (uint32_t i = 0; i < members; ++i) {
    const Collection* member = member_at(record, i);
    MemberReadLock lock(record, member);
    if (!lock.ok()) return lock.result();
    uint32_t count = 0;
    pmlib_error_t result = pmcore_stringtable_count(member->idents, &count);
    bool done = false;
    if (result == 0) result = visit(member, count, &done);
    if (result != 0) return result;
    if (done) return 0;
  }
  return exhausted;
}

}  // namespace pmlib::collections

#endif  // PMLIB_COLLECTIONS_PLAYLIST_COLL_CALL_H_
