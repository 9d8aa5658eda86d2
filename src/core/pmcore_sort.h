// The in-place comparison sort shared by the vectors: a median-of-three quicksort that defers the
// larger partition, finished by an insertion pass. It is not stable, and the order it leaves equal
// elements in is deliberate and observable: callers needing a total order put it in compare.
#ifndef PMLIB_CORE_PMCORE_SORT_H_
#define PMLIB_CORE_PMCORE_SORT_H_

#include <cstdint>

#include "pmcore_datatypes.h"

// Compares the elements at a and b: negative, zero or positive. context is the sort's argument.
typedef int (*pmcore_sort_compare_fn)(const void* a, const void* b, void* context);

// Sorts count elements of element_size bytes at base in place. Answers PMCORE_SORT_ERR_ARGUMENT
// (logged) when base or compare is missing; 0 otherwise, also when the one element of scratch room
// could not be had (the array is then left as it was). A count of 0 succeeds at once.
pmlib_error_t pmcore_sort(void* base, uint32_t count, uint32_t element_size,
                          pmcore_sort_compare_fn compare, void* context);

namespace pmcore {
// pmcore_sort for the containers: the same order, but PMCORE_DT_ERR_MEMORY (array unchanged)
// when no scratch room could be had, so that a vector never claims an order it does not have.
// Elements of up to 64 bytes need no allocation.
pmlib_error_t sort_elements(void* base, uint32_t count, uint32_t element_size,
                            pmcore_sort_compare_fn compare, void* context);
}  // namespace pmcore

#endif  // PMLIB_CORE_PMCORE_SORT_H_
