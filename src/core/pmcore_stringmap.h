// A map from text keys to text values: a hash table whose values are NUL-terminated texts. Flags
// are those of the hash table plus PMCORE_STRINGMAP_VALUES_BY_REFERENCE.
#ifndef PMLIB_CORE_PMCORE_STRINGMAP_H_
#define PMLIB_CORE_PMCORE_STRINGMAP_H_

#include <cstdint>

#include "pmcore_datatypes.h"
#include "pmcore_hashtable.h"

typedef struct pmcore_stringmap_s* pmcore_stringmap_t;

// Values are kept as the caller's pointers instead of copies.
#define PMCORE_STRINGMAP_VALUES_BY_REFERENCE 0x1000u

// A new empty map; the hash table behind it gets the same flags. Answers PMCORE_DT_ERR_ARGUMENT
// without out, PMCORE_DT_ERR_NOT_INITIALIZED, or the hash table's code (nothing handed out).
pmlib_error_t pmcore_stringmap_create(pmcore_stringmap_t* out, uint32_t flags);
// Frees the map and its texts. NULL succeeds.
pmlib_error_t pmcore_stringmap_delete(pmcore_stringmap_t map);
// Stores value (NULL: no text) under key; by default a present key gets its value replaced.
pmlib_error_t pmcore_stringmap_set(pmcore_stringmap_t map, const char* key, const char* value);
// Value index (from 0) of key: the text, or NULL for a value set as NULL. PMCORE_DT_NOT_FOUND when
// absent; PMCORE_DT_ERR_NOT_TEXT when the stored bytes are not a NUL-terminated text. value_out
// optional. The text is owned by the map (see the hash table for how long it stays valid).
pmlib_error_t pmcore_stringmap_get(pmcore_stringmap_t map, const char* key, uint32_t index,
                                   const char** value_out);
// Value index over all values in key insertion order, with its key. Outputs optional.
// PMCORE_DT_OUT_OF_RANGE past the last value.
pmlib_error_t pmcore_stringmap_enum(pmcore_stringmap_t map, uint32_t index, const char** key_out,
                                    const char** value_out);
// The number of values.
pmlib_error_t pmcore_stringmap_count(pmcore_stringmap_t map, uint32_t* count_out);

#endif  // PMLIB_CORE_PMCORE_STRINGMAP_H_
