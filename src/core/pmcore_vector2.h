// A growable array of fixed-size records copied in, optionally kept in comparator order and
// optionally refusing duplicates. Growth: 8, then doubling up to 0x100000 records, then steps of
// 0x100000.
#ifndef PMLIB_CORE_PMCORE_VECTOR2_H_
#define PMLIB_CORE_PMCORE_VECTOR2_H_

#include <cstdint>

#include "pmcore_datatypes.h"

typedef struct pmcore_vector2_s* pmcore_vector2_t;

// Compares two records given by address (a record of the vector first, then the key in searches).
typedef int (*pmcore_vector2_compare_fn)(const void* a, const void* b);
// Disposes of what the record at the address owns; the vector frees the record's bytes itself.
typedef void (*pmcore_vector2_release_fn)(void* record);

// A new empty vector (capacity 0) of records of element_size bytes. flags: PMCORE_FLAG_LOCKED,
// PMCORE_FLAG_SORTED (starts in the sorted state), PMCORE_FLAG_UNIQUE. Without compare, records
// compare by address. Answers PMCORE_DT_ERR_ARGUMENT without out, PMCORE_DT_ERR_NOT_INITIALIZED,
// PMCORE_DT_ERR_MEMORY, or the critical section's code; on failure nothing is handed out.
pmlib_error_t pmcore_vector2_create(pmcore_vector2_t* out, uint32_t element_size, uint32_t flags,
                                    pmcore_vector2_compare_fn compare,
                                    pmcore_vector2_release_fn release);
// Clears (releasing every record), then frees the vector. NULL succeeds.
pmlib_error_t pmcore_vector2_delete(pmcore_vector2_t vector);
// The data block, its used byte size (count x element size) and the count; each output optional.
pmlib_error_t pmcore_vector2_info(pmcore_vector2_t vector, void** data_out, uint32_t* size_out,
                                  uint32_t* count_out);
// The address of record index inside the vector, valid until the vector next changes.
// PMCORE_DT_OUT_OF_RANGE when index >= count.
pmlib_error_t pmcore_vector2_get(pmcore_vector2_t vector, uint32_t index, void** record_out);
// The number of records. A NULL vector answers 0 records and success.
pmlib_error_t pmcore_vector2_count(pmcore_vector2_t vector, uint32_t* count_out);
// Sets the capacity to exactly the value (grows or shrinks the block); a value below the count or
// equal to the capacity changes nothing. NULL succeeds.
pmlib_error_t pmcore_vector2_reserve(pmcore_vector2_t vector, uint32_t capacity);
// Appends count zeroed records in one step and hands out the address of the first (valid until
// the vector next changes); the block grows at most once. Only for a vector that keeps no order
// (neither the sorted state nor PMCORE_FLAG_UNIQUE: else PMCORE_DT_ERR_ARGUMENT). A count of 0
// succeeds and hands out nullptr.
pmlib_error_t pmcore_vector2_extend(pmcore_vector2_t vector, uint32_t count, void** first_out);
// The same without zeroing: the caller writes every byte of the count records before anything
// reads them (result sets write whole entries; zeroing first would write them twice).
pmlib_error_t pmcore_vector2_extend_unset(pmcore_vector2_t vector, uint32_t count,
                                          void** first_out);
// Copies count records (count x the element size, from `records`) after every present one, the
// block growing at most once: for records that arrive in order, without a search per record. In
// the sorted state no record may sort before the one it follows (the last present record first),
// else PMCORE_DT_ERR_ARGUMENT and nothing changes; a record equal to the last goes after it, where
// a sorted add would put it before. A vector with PMCORE_FLAG_UNIQUE: PMCORE_DT_ERR_ARGUMENT. A
// count of 0 succeeds. `records` must not point into the vector.
pmlib_error_t pmcore_vector2_append(pmcore_vector2_t vector, const void* records, uint32_t count);
// Copies record_size bytes in (must equal the element size: PMCORE_DT_ERR_RECORD_SIZE). Appended,
// or in the sorted state inserted at its search position (before an equal record met); with
// PMCORE_FLAG_UNIQUE an equal record already present is kept and its index answered. index_out
// (optional) receives the position.
pmlib_error_t pmcore_vector2_add(pmcore_vector2_t vector, const void* record, uint32_t record_size,
                                 uint32_t* index_out);
// The index of the first record equal to key; PMCORE_DT_NOT_FOUND when absent. Binary search in
// the sorted state, a scan otherwise. index_out optional.
pmlib_error_t pmcore_vector2_find(pmcore_vector2_t vector, const void* key, uint32_t* index_out);
// Where a sorted add of key would go and whether it met an equal record there (*found_out), by the
// search that add and find use; `plain` takes the binary search alone, without the shortcut for
// keys that sort at or after the last record. Both answer the same: tests compare them.
pmlib_error_t pmcore_vector2_position(pmcore_vector2_t vector, const void* key, bool plain,
                                      uint32_t* position_out, bool* found_out);
// Releases record index and closes the gap. PMCORE_DT_OUT_OF_RANGE when index >= count.
pmlib_error_t pmcore_vector2_remove(pmcore_vector2_t vector, uint32_t index);
// Releases records first..last (inclusive, last cut to count - 1) in index order and closes the
// gap. first >= count: PMCORE_DT_OUT_OF_RANGE; first > last: nothing, success.
pmlib_error_t pmcore_vector2_remove_range(pmcore_vector2_t vector, uint32_t first, uint32_t last);
// Releases every record in index order and frees the data block (capacity 0). Flags, compare and
// release stay.
pmlib_error_t pmcore_vector2_clear(pmcore_vector2_t vector);
// A compare other than the stored one replaces it and forgets the sorted state; then, when a
// compare is stored and force is set or the vector is not in the sorted state, the records are
// sorted (pmcore_sort) and the vector enters the sorted state. NULL compare leaves it unordered.
pmlib_error_t pmcore_vector2_sort(pmcore_vector2_t vector, pmcore_vector2_compare_fn compare,
                                  bool force);

#endif  // PMLIB_CORE_PMCORE_VECTOR2_H_
