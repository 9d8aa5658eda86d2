// A growable array of pointer-sized values (object pointers or handles), optionally kept ordered
// by a compare function with the values themselves as tie-break, with a walk operation. 0 is never
// a value. Growth: 8, then doubling up to 0x100000 values, then steps of 0x100000.
#ifndef PMLIB_CORE_PMCORE_VECTOR_H_
#define PMLIB_CORE_PMCORE_VECTOR_H_

#include <cstdint>

#include "pmcore_datatypes.h"

typedef struct pmcore_vector_s* pmcore_vector_t;

// Compares two values: negative, zero or positive. Values comparing 0 order by their numbers.
typedef int (*pmcore_vector_compare_fn)(uintptr_t a, uintptr_t b);
// Disposes of a value the vector drops.
typedef void (*pmcore_vector_release_fn)(uintptr_t value);
// Called by pmcore_vector_foreach for each value; answering 0 stops the walk.
typedef int (*pmcore_vector_foreach_fn)(void* context, uintptr_t value);

// A new empty vector. flags: PMCORE_FLAG_LOCKED, PMCORE_FLAG_SORTED. Answers PMCORE_DT_ERR_ARGUMENT
// without out, PMCORE_DT_ERR_NOT_INITIALIZED, PMCORE_DT_ERR_MEMORY or the critical section's code.
pmlib_error_t pmcore_vector_create(pmcore_vector_t* out, uint32_t flags,
                                   pmcore_vector_compare_fn compare,
                                   pmcore_vector_release_fn release);
// Clears (releasing every value), then frees the vector. NULL succeeds.
pmlib_error_t pmcore_vector_delete(pmcore_vector_t vector);
// The value at index; PMCORE_DT_OUT_OF_RANGE when index >= count.
pmlib_error_t pmcore_vector_get(pmcore_vector_t vector, uint32_t index, uintptr_t* value_out);
// The number of values. A NULL vector answers 0 values and success.
pmlib_error_t pmcore_vector_count(pmcore_vector_t vector, uint32_t* count_out);
// Ordered vector: inserted at its search position; otherwise appended. 0: PMCORE_DT_ERR_ARGUMENT.
pmlib_error_t pmcore_vector_add(pmcore_vector_t vector, uintptr_t value);
// Inserted before the value at index (index == count appends); index > count:
// PMCORE_DT_OUT_OF_RANGE. The sorted state is forgotten when the value is out of order with a
// neighbour. 0: PMCORE_DT_ERR_ARGUMENT.
pmlib_error_t pmcore_vector_insert(pmcore_vector_t vector, uint32_t index, uintptr_t value);
// Takes the value at index out without releasing it (value_out optional) and closes the gap.
pmlib_error_t pmcore_vector_remove(pmcore_vector_t vector, uint32_t index, uintptr_t* value_out);
// Releases every value in index order; count 0, the data block and capacity stay.
pmlib_error_t pmcore_vector_clear(pmcore_vector_t vector);
// As pmcore_vector2_sort, ordering by compare and then by the values as unsigned numbers.
pmlib_error_t pmcore_vector_sort(pmcore_vector_t vector, pmcore_vector_compare_fn compare,
                                 bool force);
// Calls function(context, value) for each value in index order; an answer of 0 stops the walk and
// the call answers PMCORE_DT_ERR_WALK_STOPPED. A missing function: PMCORE_DT_ERR_ARGUMENT.
pmlib_error_t pmcore_vector_foreach(pmcore_vector_t vector, pmcore_vector_foreach_fn function,
                                    void* context);

#endif  // PMLIB_CORE_PMCORE_VECTOR_H_
