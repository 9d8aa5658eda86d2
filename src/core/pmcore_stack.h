// A last-in first-out stack of pointer-sized values that keeps one freed node for reuse, so that
// push/pop cycles do not allocate each time.
#ifndef PMLIB_CORE_PMCORE_STACK_H_
#define PMLIB_CORE_PMCORE_STACK_H_

#include <cstdint>

#include "pmcore_datatypes.h"

typedef struct pmcore_stack_s* pmcore_stack_t;

// Disposes of a value the stack drops (never called for 0).
typedef void (*pmcore_stack_release_fn)(uintptr_t value);

// A new empty stack. flags: PMCORE_FLAG_LOCKED. Answers PMCORE_DT_ERR_ARGUMENT without out,
// PMCORE_DT_ERR_NOT_INITIALIZED, PMCORE_DT_ERR_MEMORY or the critical section's code.
pmlib_error_t pmcore_stack_create(pmcore_stack_t* out, uint32_t flags,
                                  pmcore_stack_release_fn release);
// Pops every value top first, releasing each non-zero one, and frees the stack. NULL succeeds.
pmlib_error_t pmcore_stack_delete(pmcore_stack_t stack);
// Puts value on top. PMCORE_DT_ERR_MEMORY when no node can be had.
pmlib_error_t pmcore_stack_push(pmcore_stack_t stack, uintptr_t value);
// Takes the top value: handed to value_out without release, or released when value_out is NULL.
// PMCORE_DT_NOT_FOUND when the stack is empty.
pmlib_error_t pmcore_stack_pop(pmcore_stack_t stack, uintptr_t* value_out);
// The number of values.
pmlib_error_t pmcore_stack_count(pmcore_stack_t stack, uint32_t* count_out);

#endif  // PMLIB_CORE_PMCORE_STACK_H_
