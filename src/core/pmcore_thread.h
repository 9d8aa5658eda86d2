// Locks of the core library and the start-up discipline of its packages: a spin lock on one 32-bit
// word, a recursive critical section, a reader/writer lock that lets a waiting writer hold back new
// readers, the thread package with the thread-local slot it shares with the manager, and the
// counted initialise/shutdown pattern that the thread, string, container and random packages share.
#ifndef PMLIB_CORE_PMCORE_THREAD_H_
#define PMLIB_CORE_PMCORE_THREAD_H_

#include <cstdint>

#include "pmlib/services.h"

// Codes of the thread primitives (package 0x02) and of the spin lock (package 0x1f).
#define PMCORE_THREAD_ERR_ARGUMENT 0x90020001u  // missing handle or output; unlock of a free lock
#define PMCORE_THREAD_ERR_MEMORY 0x90020002u    // out of memory
#define PMCORE_THREAD_ERR_TLS 0x90020282u       // no thread-local slot at thread start-up
#define PMCORE_SPINLOCK_ERR 0x901f0001u         // word missing, or released while not held

// Answers of the package pattern: plain numbers, not codes of the 32-bit layout.
#define PMCORE_PACKAGE_STARTUP_FAILED 10u  // initialise: the start-up failed, count still 0
#define PMCORE_PACKAGE_NOT_STARTED 7u      // shutdown of a package whose count is 0

// ---- Spin lock: one word, 0 free, 1 held; the owner provides the word (usually a static). ----

// Returns 0 once this call turned the word from 0 to 1, sleeping 1 ms between attempts.
pmlib_error_t pmcore_spinlock_acquire(uint32_t* lock);
// Sets the word to 0; PMCORE_SPINLOCK_ERR when it was not held or the address is missing.
pmlib_error_t pmcore_spinlock_release(uint32_t* lock);

// ---- Critical section: a recursive mutex behind a handle. ----

typedef struct pmcore_critsec_s* pmcore_critsec_t;

// PMCORE_THREAD_ERR_ARGUMENT for a missing output, PMCORE_THREAD_ERR_MEMORY when memory ran out.
pmlib_error_t pmcore_critsec_create(pmcore_critsec_t* out);
// Frees the section (which nobody may hold); a missing handle succeeds.
pmlib_error_t pmcore_critsec_delete(pmcore_critsec_t critsec);
// The holder may enter again and must leave as often. Missing handle: PMCORE_THREAD_ERR_ARGUMENT.
pmlib_error_t pmcore_critsec_enter(pmcore_critsec_t critsec);
pmlib_error_t pmcore_critsec_leave(pmcore_critsec_t critsec);

// ---- Reader/writer lock: many readers or one writer; a waiting writer blocks new readers. ----

typedef struct pmcore_rwlock_s* pmcore_rwlock_t;

// The lock starts free. PMCORE_THREAD_ERR_ARGUMENT for a missing output, _MEMORY when out of
// memory.
pmlib_error_t pmcore_rwlock_create(pmcore_rwlock_t* out);
// Shared hold. A thread holding a read hold must not ask for the write lock (it waits for itself).
pmlib_error_t pmcore_rwlock_read_lock(pmcore_rwlock_t lock);
// Exclusive hold: waits until the readers present have left; new readers wait behind it.
pmlib_error_t pmcore_rwlock_write_lock(pmcore_rwlock_t lock);
// Releases the caller's hold, write or read; PMCORE_THREAD_ERR_ARGUMENT when nobody holds the lock.
pmlib_error_t pmcore_rwlock_unlock(pmcore_rwlock_t lock);
// Frees a lock nobody holds; a missing handle succeeds.
pmlib_error_t pmcore_rwlock_delete(pmcore_rwlock_t lock);

// A snapshot of a lock's state for diagnostics and tests; it may be stale as soon as it returns.
typedef struct {
  int32_t readers;     // read holds
  uint32_t writing;    // 1 while a writer holds the lock
  uint32_t waiting;    // threads inside read_lock/write_lock that have not got the lock yet
  uint32_t gate_held;  // 1 while another thread holds the gate (a writer, or a reader entering)
} pmcore_rwlock_state_t;
pmlib_error_t pmcore_rwlock_probe(pmcore_rwlock_t lock, pmcore_rwlock_state_t* out);

// ---- The package pattern ----

// One per package, static and zero-initialised: a spin-lock word and the count of successful
// initialise calls not yet matched by shutdown. Both words are guarded by `lock`.
typedef struct {
  uint32_t lock;
  uint32_t count;
} pmcore_package_t;

typedef pmlib_error_t (*pmcore_package_fn)(void);

// Runs `startup` on the 0 -> 1 transition under the package's spin lock. Answers 0, or
// PMCORE_PACKAGE_STARTUP_FAILED (count left 0) when the start-up answered non-zero.
pmlib_error_t pmcore_package_initialize(pmcore_package_t* package, pmcore_package_fn startup);
// Runs `teardown` on the 1 -> 0 transition. Answers 0, PMCORE_PACKAGE_NOT_STARTED when the count is
// 0, or the teardown's own code (count unchanged) when it fails.
pmlib_error_t pmcore_package_shutdown(pmcore_package_t* package, pmcore_package_fn teardown);
// The current count, read atomically (non-zero while the package is on).
uint32_t pmcore_package_count(const pmcore_package_t* package);

// ---- The thread package ----

// Start-up: core acquire, then a thread-local slot in pmlib_manager_tls_index when none exists yet
// (PMCORE_PACKAGE_STARTUP_FAILED when none can be had). Tear-down disposes of the calling thread's
// thread block, frees the slot if this package allocated it, and releases the core.
pmlib_error_t pmcore_thread_initialize(void);
pmlib_error_t pmcore_thread_shutdown(void);

#endif  // PMLIB_CORE_PMCORE_THREAD_H_
