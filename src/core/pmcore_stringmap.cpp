// The string map: a hash table whose values are the texts' bytes with their NUL, copied in unless
// the map keeps values by reference. Reads check that what is stored is still a NUL-ended text.
// Codes of the hash table pass through as they are (it has logged its own failures).
#include "pmcore_stringmap.h"

#include <cstring>

#include "pmcore_datatypes.h"
#include "pmcore_hashtable.h"
#include "pmcore_memory.h"

namespace {

constexpr uint32_t kMarker = 0x1abcdef2u;
constexpr const char* kSource = "pmcore_stringmap";

}  // namespace

struct pmcore_stringmap_s {
  uint32_t marker;
  pmcore_hashtable_t table;  // keeps its own lock when the map is locked
  uint32_t flags;
};

namespace {

using Map = pmcore_stringmap_s;

pmlib_error_t report(pmlib_error_t code) { return pmcore::dt::report(code, kSource, __LINE__); }

// A stored value is a text (data present with a NUL as last byte) or no text (no data, size 0).
pmlib_error_t as_text(const void* data, uint32_t size, const char** value_out) {
  if (data == nullptr) {
    if (size != 0) return PMCORE_DT_ERR_NOT_TEXT;
  } else if (size == 0 || static_cast<const char*>(data)[size - 1] != '\0') {
    return PMCORE_DT_ERR_NOT_TEXT;
  }
  if (value_out != nullptr) *value_out = static_cast<const char*>(data);
  return 0;
}

pmlib_error_t check(const Map* map) {
  if (map == nullptr) return PMCORE_DT_ERR_ARGUMENT;
  if (map->marker != kMarker) return PMCORE_DT_ERR_BAD_MARKER;
  return 0;
}

}  // namespace

pmlib_error_t pmcore_stringmap_create(pmcore_stringmap_t* out, uint32_t flags) {
  if (out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  if (pmcore_datatypes_initialized() == 0) return report(PMCORE_DT_ERR_NOT_INITIALIZED);
  Map* map = pmcore::mem_new<Map>();
  if (map == nullptr) return report(PMCORE_DT_ERR_MEMORY);
  pmlib_error_t code = pmcore_hashtable_create(&map->table, flags, nullptr);
  if (code != 0) {
    pmcore::mem_delete(map);
    return code;
  }
  map->marker = kMarker;
  map->flags = flags;
  *out = map;
  return 0;
}

pmlib_error_t pmcore_stringmap_delete(pmcore_stringmap_t map) {
  if (map == nullptr) return 0;
  if (map->marker != kMarker) return report(PMCORE_DT_ERR_BAD_MARKER);
  pmlib_error_t code = pmcore_hashtable_delete(map->table);
  if (code != 0) return code;
  map->marker = 0;
  pmcore::mem_delete(map);
  return 0;
}

pmlib_error_t pmcore_stringmap_set(pmcore_stringmap_t map, const char* key, const char* value) {
  pmlib_error_t code = check(map);
  if (code != 0) return report(code);
  uint32_t size = value != nullptr ? static_cast<uint32_t>(std::strlen(value) + 1) : 0;
  bool copy = (map->flags & PMCORE_STRINGMAP_VALUES_BY_REFERENCE) == 0;
  return pmcore_hashtable_add(map->table, key, value, size, copy);
}

pmlib_error_t pmcore_stringmap_get(pmcore_stringmap_t map, const char* key, uint32_t index,
                                   const char** value_out) {
  pmlib_error_t code = check(map);
  if (code != 0) return report(code);
  void* data = nullptr;
  uint32_t size = 0;
  code = pmcore_hashtable_get(map->table, key, index, &data, &size);
  if (code != 0) return code;
  return report(as_text(data, size, value_out));
}

pmlib_error_t pmcore_stringmap_enum(pmcore_stringmap_t map, uint32_t index, const char** key_out,
                                    const char** value_out) {
  pmlib_error_t code = check(map);
  if (code != 0) return report(code);
  void* data = nullptr;
  uint32_t size = 0;
  const char* key = nullptr;
  code = pmcore_hashtable_enum(map->table, index, &key, &data, &size);
  if (code != 0) return code;
  code = as_text(data, size, value_out);
  if (code != 0) return report(code);
  if (key_out != nullptr) *key_out = key;
  return 0;
}

pmlib_error_t pmcore_stringmap_count(pmcore_stringmap_t map, uint32_t* count_out) {
  pmlib_error_t code = check(map);
  if (code == 0 && count_out == nullptr) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  return pmcore_hashtable_count(map->table, count_out);
}
