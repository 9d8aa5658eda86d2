// The container package: the flags, codes and start-up shared by the core containers (vectors,
// stack, hash table, string map, string table). Every container create checks that the package is
// initialised.
#ifndef PMLIB_CORE_PMCORE_DATATYPES_H_
#define PMLIB_CORE_PMCORE_DATATYPES_H_

#include <cstdint>

#include "pmcore_log.h"
#include "pmcore_memory.h"
#include "pmcore_thread.h"
#include "pmlib/manager.h"

// Creation flags common to every container. A container created with PMCORE_FLAG_LOCKED owns a
// critical section that every operation but create holds for its whole run.
#define PMCORE_FLAG_LOCKED 0x1u
// Vectors: keep the elements in comparator order (also the "currently sorted" state).
#define PMCORE_FLAG_SORTED 0x10u
// vector2: an add of a record equal to a present one inserts nothing.
#define PMCORE_FLAG_UNIQUE 0x20u

// Codes of the container package (id 0x0d) and of the sort routine (id 0x0f). The two codes
// without bit 31 are answers, not failures, and are never logged.
#define PMCORE_DT_ERR_ARGUMENT 0x900d0001u         // missing handle, output, key, record, function
#define PMCORE_DT_ERR_MEMORY 0x900d0002u           // memory ran out
#define PMCORE_DT_ERR_NOT_INITIALIZED 0x900d0007u  // create before pmcore_datatypes_initialize
#define PMCORE_DT_ERR_WALK_STOPPED 0x900d01a0u     // pmcore_vector_foreach stopped by its function
#define PMCORE_DT_ERR_RECORD_SIZE 0x900d0209u      // vector2 add of a record of another size
#define PMCORE_DT_ERR_BAD_RECORD 0x900d0320u       // wrong marker (delete, reserve, add, ...)
#define PMCORE_DT_ERR_BAD_MARKER 0x900d0321u       // wrong marker (the other operations)
#define PMCORE_DT_ERR_NOT_TEXT 0x900d0360u         // string map value that is not a NUL-ended text
#define PMCORE_DT_ERR_DAMAGED 0x900d0363u          // string table offset that points at no text
#define PMCORE_DT_ERR_KEY_PRESENT 0x900d0368u      // add of a present key to a unique hash table
#define PMCORE_DT_NOT_FOUND 0x100d0003u            // answer: absent, empty stack, removed id
#define PMCORE_DT_OUT_OF_RANGE 0x100d0361u         // answer: index or id beyond the range
#define PMCORE_SORT_ERR_ARGUMENT 0x900f0001u       // pmcore_sort without base or compare

// Starts the container package (counted): the first call acquires the manager's core and starts
// the thread, string and random-number packages. Answers 0, or 10 when the start-up failed (the
// count stays 0). Thread-safe.
pmlib_error_t pmcore_datatypes_initialize(void);
// Undoes one initialise; the last one stops the packages started above in reverse order and
// releases the core. Answers 0, 7 when the package is not initialised, or the tear-down's code.
pmlib_error_t pmcore_datatypes_shutdown(void);
// Non-zero (the count of initialise calls not yet matched) while the package is initialised.
uint32_t pmcore_datatypes_initialized(void);

// ---- Shared by the container units ----

namespace pmcore::dt {

// Logs a failure (bit 31 set) at error level under the container's source name and answers the
// code unchanged; answers without bit 31 are not logged.
inline pmlib_error_t report(pmlib_error_t code, const char* source, uint32_t line) {
  if (PMLIB_FAILED(code)) PMCORE_LOG(line, source, PMCORE_LOG_LEVEL_ERROR, code, nullptr);
  return code;
}

// Holds a container's own critical section for a scope; a container without one (no
// PMCORE_FLAG_LOCKED) holds nothing. Check code() before touching the container.
class Hold {
 public:
  explicit Hold(pmcore_critsec_t lock) : lock_(lock) {
    if (lock_ != nullptr) {
      code_ = pmcore_critsec_enter(lock_);
      if (code_ != 0) lock_ = nullptr;
    }
  }
  ~Hold() {
    if (lock_ != nullptr) pmcore_critsec_leave(lock_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  pmlib_error_t code() const { return code_; }

 private:
  pmcore_critsec_t lock_;
  pmlib_error_t code_ = 0;
};

// Opens a container for one operation: checks its marker (a wrong one answers `wrong_marker`
// and nothing is touched), then holds its lock for the scope. Check code() first.
class Access {
 public:
  template <typename T>
  Access(const T* record, uint32_t marker, pmlib_error_t wrong_marker)
      : hold_(record->marker == marker ? record->lock : nullptr),
        code_(record->marker == marker ? hold_.code() : wrong_marker) {}
  pmlib_error_t code() const { return code_; }

 private:
  Hold hold_;
  pmlib_error_t code_;
};

// The count of a vector: a missing output is an argument error; a missing vector holds nothing.
template <typename T>
pmlib_error_t count_of(const T* record, uint32_t marker, uint32_t* count_out) {
  if (count_out == nullptr) return PMCORE_DT_ERR_ARGUMENT;
  if (record == nullptr) {
    *count_out = 0;
    return 0;
  }
  Access access(record, marker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return access.code();
  *count_out = record->count;
  return 0;
}

// Makes the zeroed record of a container (a struct with a `lock` member), with its own critical
// section when the flags ask for one. On failure nothing is left and *out is untouched.
template <typename T>
pmlib_error_t new_container(uint32_t flags, T** out) {
  if (pmcore_datatypes_initialized() == 0) return PMCORE_DT_ERR_NOT_INITIALIZED;
  T* record = mem_new<T>();
  if (record == nullptr) return PMCORE_DT_ERR_MEMORY;
  if ((flags & PMCORE_FLAG_LOCKED) != 0) {
    pmlib_error_t code = pmcore_critsec_create(&record->lock);
    if (code != 0) {
      mem_delete(record);
      return code;
    }
  }
  *out = record;
  return 0;
}

// Empties a container with `empty` under its lock (which is recursive, so `empty` may take it
// again), then frees the lock and the record.
template <typename T, typename Empty>
pmlib_error_t delete_container(T* record, Empty empty) {
  {
    Hold hold(record->lock);
    if (hold.code() != 0) return hold.code();
    empty(record);
    record->marker = 0;
  }
  pmcore_critsec_delete(record->lock);
  mem_delete(record);
  return 0;
}

// The capacity after growing from `capacity`: 8, doubling below 0x100000 elements, then steps of
// 0x100000. 0 when the next step would not fit in 32 bits.
inline uint32_t grown_capacity(uint32_t capacity) {
  if (capacity == 0) return 8;
  if (capacity < 0x100000u) return capacity * 2;
  if (capacity > UINT32_MAX - 0x100000u) return 0;
  return capacity + 0x100000u;
}

}  // namespace pmcore::dt

#endif  // PMLIB_CORE_PMCORE_DATATYPES_H_
