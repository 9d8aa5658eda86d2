// Locks of the core library and the counted start-up of its packages, over POSIX threads: the
// critical section is a recursive pthread mutex, the reader/writer lock's manual-reset event a
// mutex, a condition variable and a flag, and the thread-local slot a pthread key.
#include "core/pmcore_thread.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "core/pmcore_memory.h"

struct pmcore_critsec_s {
  pthread_mutex_t mutex;
};

namespace {

// A manual-reset event: stays signalled until reset, and a set wakes every waiter.
struct Event {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled;  // guarded by mutex
};

bool recursive_mutex_init(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

bool event_init(Event* event, bool signalled) {
  if (pthread_mutex_init(&event->mutex, nullptr) != 0) return false;
  if (pthread_cond_init(&event->cond, nullptr) != 0) {
    pthread_mutex_destroy(&event->mutex);
    return false;
  }
  event->signalled = signalled;
  return true;
}

void event_destroy(Event* event) {
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
}

void event_set(Event* event) {
  pthread_mutex_lock(&event->mutex);
  event->signalled = true;
  pthread_cond_broadcast(&event->cond);
  pthread_mutex_unlock(&event->mutex);
}

void event_reset(Event* event) {
  pthread_mutex_lock(&event->mutex);
  event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
}

void event_wait(Event* event) {
  pthread_mutex_lock(&event->mutex);
  while (!event->signalled) pthread_cond_wait(&event->cond, &event->mutex);
  pthread_mutex_unlock(&event->mutex);
}

}  // namespace

struct pmcore_rwlock_s {
  pthread_mutex_t count_guard;  // protects readers; not recursive
  pthread_mutex_t gate;         // held by a writer for the whole write; briefly by each reader
  Event drained;                // signalled while no reader holds the lock
  int32_t readers;              // guarded by count_guard
  uint32_t writing;  // 1 while a writer holds the lock; written under gate, read atomically
  uint32_t waiting;  // threads inside read_lock/write_lock that have not got the lock yet
};

// ---- Spin lock ----

pmlib_error_t pmcore_spinlock_acquire(uint32_t* lock) {
  if (lock == nullptr) return PMCORE_SPINLOCK_ERR;
  // Sleeping instead of spinning: the regions are short and rare, and a spinning waiter would only
  // keep the holder off the processor.
  const struct timespec one_ms = {0, 1000000};
  while (__atomic_exchange_n(lock, 1u, __ATOMIC_ACQUIRE) == 1u) nanosleep(&one_ms, nullptr);
  return 0;
}

pmlib_error_t pmcore_spinlock_release(uint32_t* lock) {
  if (lock == nullptr) return PMCORE_SPINLOCK_ERR;
  return __atomic_exchange_n(lock, 0u, __ATOMIC_RELEASE) == 1u ? 0 : PMCORE_SPINLOCK_ERR;
}

// ---- Critical section ----

pmlib_error_t pmcore_critsec_create(pmcore_critsec_t* out) {
  if (out == nullptr) return PMCORE_THREAD_ERR_ARGUMENT;
  auto* critsec = static_cast<pmcore_critsec_s*>(pmcore::mem_alloc(sizeof(pmcore_critsec_s)));
  if (critsec == nullptr) return PMCORE_THREAD_ERR_MEMORY;
  // A platform failure here is not reported; it can only be a lack of resources.
  if (!recursive_mutex_init(&critsec->mutex)) {
    pmcore::mem_free(critsec);
    return PMCORE_THREAD_ERR_MEMORY;
  }
  *out = critsec;
  return 0;
}

pmlib_error_t pmcore_critsec_delete(pmcore_critsec_t critsec) {
  if (critsec == nullptr) return 0;
  pthread_mutex_destroy(&critsec->mutex);
  pmcore::mem_free(critsec);
  return 0;
}

pmlib_error_t pmcore_critsec_enter(pmcore_critsec_t critsec) {
  if (critsec == nullptr) return PMCORE_THREAD_ERR_ARGUMENT;
  pthread_mutex_lock(&critsec->mutex);
  return 0;
}

pmlib_error_t pmcore_critsec_leave(pmcore_critsec_t critsec) {
  if (critsec == nullptr) return PMCORE_THREAD_ERR_ARGUMENT;
  pthread_mutex_unlock(&critsec->mutex);
  return 0;
}

// ---- Reader/writer lock ----

pmlib_error_t pmcore_rwlock_create(pmcore_rwlock_t* out) {
  if (out == nullptr) return PMCORE_THREAD_ERR_ARGUMENT;
  auto* lock = static_cast<pmcore_rwlock_s*>(pmcore::mem_alloc_zeroed(1, sizeof(pmcore_rwlock_s)));
  if (lock == nullptr) return PMCORE_THREAD_ERR_MEMORY;
  // The count guard is held only inside these functions and never taken twice by one thread, so
  // a plain mutex serves, and costs less than a recursive one on every hold.
  if (pthread_mutex_init(&lock->count_guard, nullptr) != 0) {
    pmcore::mem_free(lock);
    return PMCORE_THREAD_ERR_MEMORY;
  }
  if (!recursive_mutex_init(&lock->gate)) {
    pthread_mutex_destroy(&lock->count_guard);
    pmcore::mem_free(lock);
    return PMCORE_THREAD_ERR_MEMORY;
  }
  if (!event_init(&lock->drained, true)) {
    pthread_mutex_destroy(&lock->gate);
    pthread_mutex_destroy(&lock->count_guard);
    pmcore::mem_free(lock);
    return PMCORE_THREAD_ERR_MEMORY;
  }
  *out = lock;
  return 0;
}

pmlib_error_t pmcore_rwlock_delete(pmcore_rwlock_t lock) {
  if (lock == nullptr) return 0;
  event_destroy(&lock->drained);
  pthread_mutex_destroy(&lock->gate);
  pthread_mutex_destroy(&lock->count_guard);
  pmcore::mem_free(lock);
  return 0;
}

pmlib_error_t pmcore_rwlock_read_lock(pmcore_rwlock_t lock) {
  if (lock == nullptr) return PMCORE_THREAD_ERR_ARGUMENT;
  __atomic_add_fetch(&lock->waiting, 1u, __ATOMIC_RELAXED);
  // Passing through the gate is what makes new readers queue behind a waiting writer.
  pthread_mutex_lock(&lock->gate);
  pthread_mutex_lock(&lock->count_guard);
  if (++lock->readers == 1) event_reset(&lock->drained);
  pthread_mutex_unlock(&lock->count_guard);
  pthread_mutex_unlock(&lock->gate);
  __atomic_sub_fetch(&lock->waiting, 1u, __ATOMIC_RELAXED);
  return 0;
}

pmlib_error_t pmcore_rwlock_write_lock(pmcore_rwlock_t lock) {
  if (lock == nullptr) return PMCORE_THREAD_ERR_ARGUMENT;
  __atomic_add_fetch(&lock->waiting, 1u, __ATOMIC_RELAXED);
  pthread_mutex_lock(&lock->gate);
  pthread_mutex_lock(&lock->count_guard);
  int32_t readers = lock->readers;
  pthread_mutex_unlock(&lock->count_guard);
  // The gate keeps new readers out, so once drained is signalled it stays so until we unlock.
  if (readers != 0) event_wait(&lock->drained);
  __atomic_store_n(&lock->writing, 1u, __ATOMIC_RELAXED);
  __atomic_sub_fetch(&lock->waiting, 1u, __ATOMIC_RELAXED);
  return 0;
}

pmlib_error_t pmcore_rwlock_unlock(pmcore_rwlock_t lock) {
  if (lock == nullptr) return PMCORE_THREAD_ERR_ARGUMENT;
  if (__atomic_load_n(&lock->writing, __ATOMIC_RELAXED) == 1u) {
    __atomic_store_n(&lock->writing, 0u, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&lock->gate);
    return 0;
  }
  pthread_mutex_lock(&lock->count_guard);
  if (lock->readers <= 0) {
    pthread_mutex_unlock(&lock->count_guard);
    return PMCORE_THREAD_ERR_ARGUMENT;
  }
  if (--lock->readers == 0) event_set(&lock->drained);
  pthread_mutex_unlock(&lock->count_guard);
  return 0;
}

pmlib_error_t pmcore_rwlock_probe(pmcore_rwlock_t lock, pmcore_rwlock_state_t* out) {
  if (lock == nullptr || out == nullptr) return PMCORE_THREAD_ERR_ARGUMENT;
  pthread_mutex_lock(&lock->count_guard);
  out->readers = lock->readers;
  pthread_mutex_unlock(&lock->count_guard);
  out->writing = __atomic_load_n(&lock->writing, __ATOMIC_RELAXED);
  out->waiting = __atomic_load_n(&lock->waiting, __ATOMIC_RELAXED);
  // The gate is recursive, so a caller that holds it would "get" it here: only other threads'
  // holds are seen, which is what an observer outside the lock asks about.
  if (pthread_mutex_trylock(&lock->gate) == 0) {
    pthread_mutex_unlock(&lock->gate);
    out->gate_held = 0;
  } else {
    out->gate_held = 1;
  }
  return 0;
}

// ---- The package pattern ----

pmlib_error_t pmcore_package_initialize(pmcore_package_t* package, pmcore_package_fn startup) {
  // Also tells the optimiser the counter exists, which the spin lock's own null test hides.
  if (package == nullptr) return PMCORE_SPINLOCK_ERR;
  pmcore_spinlock_acquire(&package->lock);
  if (package->count == 0 && startup() != 0) {
    pmcore_spinlock_release(&package->lock);
    return PMCORE_PACKAGE_STARTUP_FAILED;
  }
  __atomic_store_n(&package->count, package->count + 1, __ATOMIC_RELEASE);
  pmcore_spinlock_release(&package->lock);
  return 0;
}

pmlib_error_t pmcore_package_shutdown(pmcore_package_t* package, pmcore_package_fn teardown) {
  // Also tells the optimiser the counter exists, which the spin lock's own null test hides.
  if (package == nullptr) return PMCORE_SPINLOCK_ERR;
  pmcore_spinlock_acquire(&package->lock);
  if (package->count == 0) {
    pmcore_spinlock_release(&package->lock);
    return PMCORE_PACKAGE_NOT_STARTED;
  }
  if (package->count == 1) {
    pmlib_error_t code = teardown();
    if (code != 0) {
      pmcore_spinlock_release(&package->lock);
      return code;
    }
  }
  __atomic_store_n(&package->count, package->count - 1, __ATOMIC_RELEASE);
  pmcore_spinlock_release(&package->lock);
  return 0;
}

uint32_t pmcore_package_count(const pmcore_package_t* package) {
  return __atomic_load_n(&package->count, __ATOMIC_ACQUIRE);
}

// ---- The thread package ----

namespace {

pmcore_package_t g_thread_package;
// Whether this package allocated the shared slot (and so frees it). Guarded by the package lock.
bool g_owns_slot = false;

pthread_key_t slot_key(uint32_t index) { return static_cast<pthread_key_t>(index - 1); }

pmlib_error_t thread_startup() {
  pmlib_error_t code = pmlib_manager_core_acquire(nullptr);
  if (code != 0) return code;
  if (__atomic_load_n(&pmlib_manager_tls_index, __ATOMIC_ACQUIRE) == 0) {
    pthread_key_t key;
    // Keys are small numbers; one that would not fit the index (with its +1) is of no use.
    if (pthread_key_create(&key, nullptr) != 0 || static_cast<uint64_t>(key) >= UINT32_MAX) {
      pmlib_manager_core_release();
      return PMCORE_THREAD_ERR_TLS;
    }
    __atomic_store_n(&pmlib_manager_tls_index, static_cast<uint32_t>(key) + 1u, __ATOMIC_RELEASE);
    g_owns_slot = true;
  }
  return 0;
}

// Disposes of a thread block: destructors in list order, then the handle and block it names.
void dispose_thread_block(pmlib_thread_block_t* block) {
  auto* list = reinterpret_cast<pmlib_thread_destructor_list_t*>(block->words[7]);
  if (list != nullptr) {
    for (int32_t i = 0; i < list->count && list->entries != nullptr; ++i) {
      const pmlib_thread_destructor_t& entry = list->entries[i];
      if (entry.destructor != nullptr && entry.value != 0) entry.destructor(entry.value);
    }
    pmcore::mem_free(list->entries);
    pmcore::mem_free(list);
  }
  if (block->words[1] != 0) close(static_cast<int>(block->words[1] - 1));
  if (block->words[3] != 0) pmcore::mem_free(reinterpret_cast<void*>(block->words[3]));
  pmcore::mem_free(block);
}

pmlib_error_t thread_teardown() {
  uint32_t index = __atomic_load_n(&pmlib_manager_tls_index, __ATOMIC_ACQUIRE);
  if (index != 0) {
    auto* block = static_cast<pmlib_thread_block_t*>(pthread_getspecific(slot_key(index)));
    if (block != nullptr) {
      pthread_setspecific(slot_key(index), nullptr);
      dispose_thread_block(block);
    }
    if (g_owns_slot) {
      pthread_key_delete(slot_key(index));
      __atomic_store_n(&pmlib_manager_tls_index, 0u, __ATOMIC_RELEASE);
      g_owns_slot = false;
    }
  }
  return pmlib_manager_core_release();
}

}  // namespace

pmlib_error_t pmcore_thread_initialize(void) {
  return pmcore_package_initialize(&g_thread_package, thread_startup);
}

pmlib_error_t pmcore_thread_shutdown(void) {
  return pmcore_package_shutdown(&g_thread_package, thread_teardown);
}
