// A hash table from text keys to one or more byte-block values, copied in or kept by reference.
// Keys enumerate in the order they were first added; an index walk over all values is linear
// overall. In a locked table a value that was handed out stays valid after it is replaced, until
// the next clear or delete.
#ifndef PMLIB_CORE_PMCORE_HASHTABLE_H_
#define PMLIB_CORE_PMCORE_HASHTABLE_H_

#include <cstdint>

#include "pmcore_datatypes.h"

typedef struct pmcore_hashtable_s* pmcore_hashtable_t;

// Disposes of what a value the table drops owns (called only when data is not NULL).
typedef void (*pmcore_hashtable_release_fn)(void* data, uint32_t size);

// Creation flags beside PMCORE_FLAG_LOCKED.
#define PMCORE_HASH_CASE_SENSITIVE 0x10u   // keys compare byte for byte (else ASCII case folds)
#define PMCORE_HASH_UNIQUE 0x20u           // adding a present key fails: PMCORE_DT_ERR_KEY_PRESENT
#define PMCORE_HASH_MULTI_VALUE 0x40u      // adding a present key appends a value
#define PMCORE_HASH_RELEASE_AT_ONCE 0x80u  // a replaced value is released even when handed out
#define PMCORE_HASH_KEYS_BY_REFERENCE 0x100u  // the caller's key pointer is kept, not a copy

// A new empty table (no buckets until the first add). Answers PMCORE_DT_ERR_ARGUMENT without out,
// PMCORE_DT_ERR_NOT_INITIALIZED, PMCORE_DT_ERR_MEMORY or the critical section's code.
pmlib_error_t pmcore_hashtable_create(pmcore_hashtable_t* out, uint32_t flags,
                                      pmcore_hashtable_release_fn release);
// Clears, then frees the table. NULL succeeds.
pmlib_error_t pmcore_hashtable_delete(pmcore_hashtable_t table);
// Releases the deferred values in the order deferred, then every value in enumeration order, and
// drops every key; the bucket array keeps its size.
pmlib_error_t pmcore_hashtable_clear(pmcore_hashtable_t table);
// Adds a value under key. data and size are both given or both absent (NULL, 0 is an empty
// value); copy chooses a copy of the bytes over keeping data by reference. A present key: with
// PMCORE_HASH_UNIQUE PMCORE_DT_ERR_KEY_PRESENT, with PMCORE_HASH_MULTI_VALUE one more value,
// otherwise its first value is replaced (the old one released, or deferred in a locked table
// when it was handed out). A missing or empty key: PMCORE_DT_ERR_ARGUMENT. A failed add leaves the
// table as it was and does not release the caller's value.
pmlib_error_t pmcore_hashtable_add(pmcore_hashtable_t table, const char* key, const void* data,
                                   uint32_t size, bool copy);
// Value index (from 0) of key; data_out and size_out optional. PMCORE_DT_NOT_FOUND when the key
// is absent, the index is too large or the table is NULL. Marks the value handed out.
pmlib_error_t pmcore_hashtable_get(pmcore_hashtable_t table, const char* key, uint32_t index,
                                   void** data_out, uint32_t* size_out);
// The number of values under key. An absent key succeeds and leaves *count_out untouched.
pmlib_error_t pmcore_hashtable_value_count(pmcore_hashtable_t table, const char* key,
                                           uint32_t* count_out);
// The number of values under all keys together.
pmlib_error_t pmcore_hashtable_count(pmcore_hashtable_t table, uint32_t* count_out);
// Value index over all values: those of the first key in insertion order, then of the second,
// and so on. Each output optional. PMCORE_DT_OUT_OF_RANGE past the last value. Marks the value
// handed out. Texts and data point into the table (or at the caller's blocks kept by reference).
pmlib_error_t pmcore_hashtable_enum(pmcore_hashtable_t table, uint32_t index, const char** key_out,
                                    void** data_out, uint32_t* size_out);

namespace pmcore {
// The size of the bucket array (0 before the first key), for tests and diagnostics.
uint32_t hashtable_bucket_count(pmcore_hashtable_t table);
}  // namespace pmcore

#endif  // PMLIB_CORE_PMCORE_HASHTABLE_H_
