// The random-number package: a linear congruential generator over a 32-bit state, with one
// process-wide state (0x12345678 at load, never reseeded) for callers that pass none.
#ifndef PMLIB_CORE_PMCORE_RANDOM_COMMON_H_
#define PMLIB_CORE_PMCORE_RANDOM_COMMON_H_

#include <cstdint>

#include "pmlib/services.h"

// Counted initialise/shutdown (see pmcore_package_t): core acquire, thread and string initialise.
pmlib_error_t pmcore_random_initialize(void);
pmlib_error_t pmcore_random_shutdown(void);

// Advances *state (state * 214013 + 2531011) and answers bits 16 to 30 of the new state, 0..32767.
// nullptr uses the process-wide state, which is shared without a lock: callers that need a
// reproducible sequence pass their own.
uint32_t pmcore_random_next(uint32_t* state);

namespace pmcore {
// The process-wide state, read and replaced: lets a test replay one stretch of the sequence.
uint32_t random_shared_state();
void random_set_shared_state(uint32_t state);
}  // namespace pmcore

#endif  // PMLIB_CORE_PMCORE_RANDOM_COMMON_H_
