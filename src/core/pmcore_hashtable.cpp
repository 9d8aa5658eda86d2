// The hash table: entries chained per bucket and linked in insertion order. One allocation holds
// an entry, its key copy and its first value copy; further values get records of their own. The
// bucket array grows when occupied buckets plus collisions reach three quarters of it.
#include "pmcore_hashtable.h"

#include <cstddef>
#include <cstring>

#include "pmcore_datatypes.h"
#include "pmcore_memory.h"
#include "pmcore_string.h"

namespace {

constexpr uint32_t kMarker = 0x12abcdefu;
constexpr const char* kSource = "pmcore_hashtable";
constexpr uint32_t kMinBuckets = 16;

struct ValueRecord {
  void* data;  // the bytes (copied or the caller's), or nullptr for an empty value
  uint32_t size;
  uint8_t separate;    // the record is an allocation of its own (else it lives in its entry)
  uint8_t handed_out;  // get or enum returned it: a locked table defers its release
};

struct Entry {
  uint32_t hash;
  const char* key;  // copy in this allocation, or the caller's with PMCORE_HASH_KEYS_BY_REFERENCE
  Entry* chain_next;
  Entry* chain_prev;
  Entry* order_next;
  Entry* order_prev;
  ValueRecord** values;  // &first_slot while the capacity is 1
  uint32_t value_capacity;
  uint32_t value_count;  // at least 1
  ValueRecord* first_slot;
  ValueRecord first;  // the first value's record
};

// Copied bytes follow the fixed part at an offset suitable for any record type.
constexpr size_t align_up(size_t n) {
  constexpr size_t a = alignof(std::max_align_t);
  return (n + a - 1) / a * a;
}
constexpr size_t kEntryBytes = align_up(sizeof(Entry));
constexpr size_t kRecordBytes = align_up(sizeof(ValueRecord));

}  // namespace

struct pmcore_hashtable_s {
  uint32_t marker;
  pmcore_critsec_t lock;  // present with PMCORE_FLAG_LOCKED; guards every field below
  uint32_t flags;
  pmcore_hashtable_release_fn release;
  Entry* first;
  Entry* last;
  uint32_t value_total;
  Entry* memo_entry;  // enumeration memo: an entry and the index of its first value
  uint32_t memo_base;
  ValueRecord** deferred;  // replaced while handed out; disposed of at clear
  uint32_t deferred_count;
  uint32_t deferred_capacity;
  uint32_t bucket_count;
  uint32_t occupied;    // buckets that received a first entry since the array was built
  uint32_t collisions;  // keys added into an occupied bucket since the array was built
  Entry** buckets;
};

namespace {

using Table = pmcore_hashtable_s;

pmlib_error_t report(pmlib_error_t code) { return pmcore::dt::report(code, kSource, __LINE__); }

bool case_sensitive(const Table* t) { return (t->flags & PMCORE_HASH_CASE_SENSITIVE) != 0; }

// Without PMCORE_HASH_CASE_SENSITIVE, "a" to "z" hash as their upper-case letters.
uint32_t hash_key(const Table* t, const char* key) {
  bool fold = !case_sensitive(t);
  uint32_t h = 5381;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p) {
    uint32_t b = *p;
    if (fold && b >= 'a' && b <= 'z') b -= 32;
    h = h * 33 + b;
  }
  return h;
}

bool keys_equal(const Table* t, const char* a, const char* b) {
  if (case_sensitive(t)) return std::strcmp(a, b) == 0;
  return pmcore_string_equal(a, b, true);
}

Entry* lookup(const Table* t, const char* key, uint32_t hash) {
  if (t->value_total == 0 || t->bucket_count == 0) return nullptr;
  for (Entry* e = t->buckets[hash & (t->bucket_count - 1)]; e != nullptr; e = e->chain_next) {
    if (e->hash == hash && keys_equal(t, e->key, key)) return e;
  }
  return nullptr;
}

void fill_record(ValueRecord* record, unsigned char* room, const void* data, uint32_t size,
                 bool copy) {
  if (data == nullptr) {
    record->data = nullptr;
  } else if (copy) {
    std::memcpy(room, data, size);
    record->data = room;
  } else {
    record->data = const_cast<void*>(data);
  }
  record->size = size;
  record->handed_out = 0;
}

Entry* make_entry(const Table* t, const char* key, uint32_t hash, const void* data, uint32_t size,
                  bool copy) {
  bool key_copy = (t->flags & PMCORE_HASH_KEYS_BY_REFERENCE) == 0;
  size_t value_bytes = (copy && data != nullptr) ? size : 0;
  size_t key_bytes = key_copy ? std::strlen(key) + 1 : 0;
  auto* block =
      static_cast<unsigned char*>(pmcore::mem_alloc(kEntryBytes + value_bytes + key_bytes));
  if (block == nullptr) return nullptr;
  Entry* e = ::new (block) Entry{};
  e->hash = hash;
  if (key_copy) {
    char* room = reinterpret_cast<char*>(block + kEntryBytes + value_bytes);
    std::memcpy(room, key, key_bytes);
    e->key = room;
  } else {
    e->key = key;
  }
  fill_record(&e->first, block + kEntryBytes, data, size, copy);
  e->first.separate = 0;
  e->first_slot = &e->first;
  e->values = &e->first_slot;
  e->value_capacity = 1;
  e->value_count = 1;
  return e;
}

ValueRecord* make_record(const void* data, uint32_t size, bool copy) {
  size_t value_bytes = (copy && data != nullptr) ? size : 0;
  auto* block = static_cast<unsigned char*>(pmcore::mem_alloc(kRecordBytes + value_bytes));
  if (block == nullptr) return nullptr;
  auto* record = ::new (block) ValueRecord{};
  fill_record(record, block + kRecordBytes, data, size, copy);
  record->separate = 1;
  return record;
}

void dispose(const Table* t, ValueRecord* record) {
  if (t->release != nullptr && record->data != nullptr) t->release(record->data, record->size);
  if (record->separate != 0) pmcore::mem_free(record);
}

// Puts an entry at the head of its bucket chain and at the end of the insertion order.
void place(Table* t, Entry* e) {
  Entry** head = &t->buckets[e->hash & (t->bucket_count - 1)];
  e->chain_prev = nullptr;
  e->chain_next = *head;
  if (*head != nullptr) {
    (*head)->chain_prev = e;
  } else {
    ++t->occupied;
  }
  *head = e;
  e->order_next = nullptr;
  e->order_prev = t->last;
  if (t->last != nullptr) {
    t->last->order_next = e;
  } else {
    t->first = e;
  }
  t->last = e;
  t->value_total += e->value_count;
}

// Replaces the bucket array by one larger than (collisions + occupied) x 4 / 3 and puts every
// entry back in insertion order, which leaves that order and the value total as they were.
pmlib_error_t rebuild(Table* t, uint32_t collisions) {
  uint64_t n = (static_cast<uint64_t>(collisions) + t->occupied) * 4 / 3;
  uint64_t count = kMinBuckets;
  while (count <= n) count *= 2;
  if (count > 0x80000000u) return PMCORE_DT_ERR_MEMORY;
  auto** buckets =
      static_cast<Entry**>(pmcore::mem_alloc_zeroed(static_cast<size_t>(count), sizeof(Entry*)));
  if (buckets == nullptr) return PMCORE_DT_ERR_MEMORY;
  pmcore::mem_free(t->buckets);
  t->buckets = buckets;
  t->bucket_count = static_cast<uint32_t>(count);
  t->occupied = 0;
  t->collisions = 0;
  t->value_total = 0;
  Entry* e = t->first;
  t->first = nullptr;
  t->last = nullptr;
  while (e != nullptr) {
    Entry* next = e->order_next;
    place(t, e);
    e = next;
  }
  return 0;
}

void reset_memo(Table* t) {
  t->memo_entry = t->first;
  t->memo_base = 0;
}

pmlib_error_t add_new_key(Table* t, const char* key, uint32_t hash, const void* data, uint32_t size,
                          bool copy) {
  Entry* e = make_entry(t, key, hash, data, size, copy);
  if (e == nullptr) return PMCORE_DT_ERR_MEMORY;
  uint32_t collisions = t->collisions;
  if (t->bucket_count != 0 && t->buckets[hash & (t->bucket_count - 1)] != nullptr) ++collisions;
  // The collision of the new key itself counts towards the rebuild point.
  if (t->bucket_count <= (static_cast<uint64_t>(collisions) + t->occupied) * 4 / 3) {
    pmlib_error_t code = rebuild(t, collisions);
    if (code != 0) {
      pmcore::mem_free(e);  // the caller's value is not released: the add did not happen
      return code;
    }
  } else {
    t->collisions = collisions;
  }
  place(t, e);
  reset_memo(t);
  return 0;
}

pmlib_error_t append_value(Table* t, Entry* e, const void* data, uint32_t size, bool copy) {
  ValueRecord* record = make_record(data, size, copy);
  if (record == nullptr) return PMCORE_DT_ERR_MEMORY;
  if (e->value_count == e->value_capacity) {
    uint32_t capacity = e->value_capacity == 1 ? 2 : e->value_capacity * 2;
    ValueRecord** values;
    if (e->values == &e->first_slot) {
      values = static_cast<ValueRecord**>(pmcore::mem_alloc(capacity * sizeof(ValueRecord*)));
      if (values != nullptr) values[0] = e->first_slot;
    } else {
      values = static_cast<ValueRecord**>(
          pmcore::mem_realloc(e->values, static_cast<size_t>(capacity) * sizeof(ValueRecord*)));
    }
    if (values == nullptr) {
      pmcore::mem_free(record);
      return PMCORE_DT_ERR_MEMORY;
    }
    e->values = values;
    e->value_capacity = capacity;
  }
  e->values[e->value_count++] = record;
  ++t->value_total;
  reset_memo(t);
  return 0;
}

bool defer(Table* t, ValueRecord* record) {
  if (t->deferred_count == t->deferred_capacity) {
    uint32_t capacity = pmcore::dt::grown_capacity(t->deferred_capacity);
    if (capacity == 0) return false;
    void* block =
        pmcore::mem_realloc(t->deferred, static_cast<size_t>(capacity) * sizeof(ValueRecord*));
    if (block == nullptr) return false;
    t->deferred = static_cast<ValueRecord**>(block);
    t->deferred_capacity = capacity;
  }
  t->deferred[t->deferred_count++] = record;
  return true;
}

pmlib_error_t replace_first(Table* t, Entry* e, const void* data, uint32_t size, bool copy) {
  ValueRecord* record = make_record(data, size, copy);
  if (record == nullptr) return PMCORE_DT_ERR_MEMORY;
  ValueRecord* old = e->values[0];
  e->values[0] = record;
  // A reader of a locked table may still hold the old value's address: keep it until clear.
  bool keep = (t->flags & PMCORE_FLAG_LOCKED) != 0 &&
              (t->flags & PMCORE_HASH_RELEASE_AT_ONCE) == 0 && old->handed_out != 0;
  if (!keep || !defer(t, old)) dispose(t, old);
  return 0;
}

pmlib_error_t add(Table* t, const char* key, const void* data, uint32_t size, bool copy) {
  uint32_t hash = hash_key(t, key);
  Entry* e = lookup(t, key, hash);
  if (e == nullptr) return add_new_key(t, key, hash, data, size, copy);
  if ((t->flags & PMCORE_HASH_UNIQUE) != 0) return PMCORE_DT_ERR_KEY_PRESENT;
  if ((t->flags & PMCORE_HASH_MULTI_VALUE) != 0) return append_value(t, e, data, size, copy);
  return replace_first(t, e, data, size, copy);
}

void hand_out(ValueRecord* record, void** data_out, uint32_t* size_out) {
  record->handed_out = 1;
  if (data_out != nullptr) *data_out = record->data;
  if (size_out != nullptr) *size_out = record->size;
}

pmlib_error_t enumerate(Table* t, uint32_t index, const char** key_out, void** data_out,
                        uint32_t* size_out) {
  if (index >= t->value_total) return PMCORE_DT_OUT_OF_RANGE;
  Entry* e = t->first;
  uint32_t base = 0;
  if (t->memo_entry != nullptr && t->memo_base <= index) {
    e = t->memo_entry;
    base = t->memo_base;
  }
  uint32_t i = index - base;
  while (e != nullptr && e->value_count <= i) {
    base += e->value_count;
    i -= e->value_count;
    e = e->order_next;
    if (e != nullptr) {
      t->memo_entry = e;
      t->memo_base = base;
    }
  }
  if (e == nullptr) return PMCORE_DT_OUT_OF_RANGE;
  if (key_out != nullptr) *key_out = e->key;
  hand_out(e->values[i], data_out, size_out);
  return 0;
}

void clear(Table* t) {
  for (uint32_t i = 0; i < t->deferred_count; ++i) dispose(t, t->deferred[i]);
  pmcore::mem_free(t->deferred);
  t->deferred = nullptr;
  t->deferred_count = 0;
  t->deferred_capacity = 0;
  Entry* e = t->first;
  while (e != nullptr) {
    Entry* next = e->order_next;
    for (uint32_t i = 0; i < e->value_count; ++i) dispose(t, e->values[i]);
    if (e->values != &e->first_slot) pmcore::mem_free(e->values);
    pmcore::mem_free(e);
    e = next;
  }
  if (t->buckets != nullptr) std::memset(t->buckets, 0, t->bucket_count * sizeof(Entry*));
  // The emptied array has no occupied buckets; the counters describe what it holds.
  t->occupied = 0;
  t->collisions = 0;
  t->first = nullptr;
  t->last = nullptr;
  t->value_total = 0;
  t->memo_entry = nullptr;
  t->memo_base = 0;
}

bool is_empty_key(const char* key) { return key == nullptr || key[0] == '\0'; }

}  // namespace

uint32_t pmcore::hashtable_bucket_count(pmcore_hashtable_t table) {
  if (table == nullptr || table->marker != kMarker) return 0;
  pmcore::dt::Hold hold(table->lock);
  return table->bucket_count;
}

pmlib_error_t pmcore_hashtable_create(pmcore_hashtable_t* out, uint32_t flags,
                                      pmcore_hashtable_release_fn release) {
  if (out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  Table* t = nullptr;
  pmlib_error_t code = pmcore::dt::new_container(flags, &t);
  if (code != 0) return report(code);
  t->marker = kMarker;
  t->flags = flags;
  t->release = release;
  *out = t;
  return 0;
}

pmlib_error_t pmcore_hashtable_delete(pmcore_hashtable_t table) {
  if (table == nullptr) return 0;
  if (table->marker != kMarker) return report(PMCORE_DT_ERR_BAD_MARKER);
  return report(pmcore::dt::delete_container(table, [](Table* t) {
    clear(t);
    pmcore::mem_free(t->buckets);
    t->buckets = nullptr;
  }));
}

pmlib_error_t pmcore_hashtable_clear(pmcore_hashtable_t table) {
  if (table == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(table, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  clear(table);
  return 0;
}

pmlib_error_t pmcore_hashtable_add(pmcore_hashtable_t table, const char* key, const void* data,
                                   uint32_t size, bool copy) {
  if (table == nullptr || is_empty_key(key)) return report(PMCORE_DT_ERR_ARGUMENT);
  if ((data == nullptr) != (size == 0)) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(table, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  return report(add(table, key, data, size, copy));
}

pmlib_error_t pmcore_hashtable_get(pmcore_hashtable_t table, const char* key, uint32_t index,
                                   void** data_out, uint32_t* size_out) {
  if (table == nullptr) return PMCORE_DT_NOT_FOUND;
  if (is_empty_key(key)) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(table, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  Entry* e = lookup(table, key, hash_key(table, key));
  if (e == nullptr || index >= e->value_count) return PMCORE_DT_NOT_FOUND;
  hand_out(e->values[index], data_out, size_out);
  return 0;
}

pmlib_error_t pmcore_hashtable_value_count(pmcore_hashtable_t table, const char* key,
                                           uint32_t* count_out) {
  if (table == nullptr || is_empty_key(key) || count_out == nullptr) {
    return report(PMCORE_DT_ERR_ARGUMENT);
  }
  pmcore::dt::Access access(table, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  Entry* e = lookup(table, key, hash_key(table, key));
  if (e != nullptr) *count_out = e->value_count;
  return 0;
}

pmlib_error_t pmcore_hashtable_count(pmcore_hashtable_t table, uint32_t* count_out) {
  if (table == nullptr || count_out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(table, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  *count_out = table->value_total;
  return 0;
}

pmlib_error_t pmcore_hashtable_enum(pmcore_hashtable_t table, uint32_t index, const char** key_out,
                                    void** data_out, uint32_t* size_out) {
  if (table == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(table, kMarker, PMCORE_DT_ERR_BAD_MARKER);
  if (access.code() != 0) return report(access.code());
  return enumerate(table, index, key_out, data_out, size_out);
}
