// The string table: texts interned in one buffer (a NUL, then each text and its NUL, in the order
// added), an offset per id ever given (0 once removed), an open-addressing hash of {hash, slot}
// buckets for look-up by text, and the live slots in ascending order for enumeration.
#include "pmcore_stringtable.h"

#include <cstring>

#include "pmcore_datatypes.h"
#include "pmcore_memory.h"
#include "pmcore_string.h"
#include "pmcore_vector2.h"

namespace {

constexpr uint32_t kMarker = 0x2abcdef3u;
constexpr const char* kSource = "pmcore_stringtable";

struct Pair {
  uint32_t hash;
  uint32_t slot;  // id - 1
};

// A bucket of the look-up by text: a text's hash and slot, or one of the marks below.
struct Bucket {
  uint32_t hash;
  uint32_t slot;
};
constexpr uint32_t kEmpty = 0xffffffffu;    // never used: a probe stops here
constexpr uint32_t kRemoved = 0xfffffffeu;  // used once: a probe goes on
constexpr uint32_t kFirstCapacity = 16;

// Look-up by text in constant time, one bucket per distinct live text. The search order among
// equal texts is what find answers, and only a loaded image can hold a text more than once: such
// texts keep the order of records sorted by hash alone (the order of a search through hash-sorted
// pairs) as a chain, the first slot in the bucket and each later one in `repeats`.
struct TextIndex {
  Bucket* buckets;  // capacity buckets (a power of two), or nullptr while capacity is 0
  uint32_t capacity;
  uint32_t live;  // buckets holding a slot
  uint32_t used;  // buckets not kEmpty; kept at most three quarters of capacity
};

// One link of a chain of equal texts: the slot searched after `slot`.
struct Repeat {
  uint32_t slot;
  uint32_t next;
};

}  // namespace

struct pmcore_stringtable_s {
  uint32_t marker;
  uint32_t flags;            // kept as given; no flag changes behaviour
  pmcore_vector2_t offsets;  // u32 per id ever given: the text's offset, 0 once removed
  pmcore_strbuf_t buffer;    // the texts
  TextIndex index;           // look-up by text
  pmcore_vector2_t repeats;  // Repeat records (unordered), or nullptr while no text repeats
  pmcore_vector2_t ids;      // u32 slot per live text, ascending
};

namespace {

using Table = pmcore_stringtable_s;

pmlib_error_t report(pmlib_error_t code) { return pmcore::dt::report(code, kSource, __LINE__); }

// h = h * 33 + byte over the text, from 5381. Four bytes a step give the same sum (h * 33^4 +
// b0 * 33^3 + b1 * 33^2 + b2 * 33 + b3, all modulo 2^32) with a quarter of the dependent steps.
uint32_t text_hash(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  uint32_t h = 5381;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    h = h * 1185921u + p[i] * 35937u + p[i + 1] * 1089u + p[i + 2] * 33u + p[i + 3];
  }
  for (; i < length; ++i) h = h * 33u + p[i];
  return h;
}

uint32_t text_hash(const char* text) { return text_hash(text, std::strlen(text)); }

int compare_pairs(const void* a, const void* b) {
  uint32_t x = static_cast<const Pair*>(a)->hash;
  uint32_t y = static_cast<const Pair*>(b)->hash;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compare_slots(const void* a, const void* b) {
  uint32_t x = *static_cast<const uint32_t*>(a);
  uint32_t y = *static_cast<const uint32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The records of a vector as an array, valid until the vector changes.
template <typename T>
T* records(pmcore_vector2_t vector, uint32_t* count) {
  void* data = nullptr;
  pmcore_vector2_info(vector, &data, nullptr, count);
  return static_cast<T*>(data);
}

uint32_t slot_count(const Table* t) {
  uint32_t count = 0;
  pmcore_vector2_count(t->offsets, &count);
  return count;
}

// The text at a buffer offset; an offset that cannot start a text means the table is damaged.
pmlib_error_t text_at(const Table* t, uint32_t offset, const char** text_out) {
  char* data = nullptr;
  uint32_t size = 0;
  pmcore_strbuf_get(t->buffer, &data, &size);
  if (offset == 0 || offset >= size || data[offset - 1] != '\0') return PMCORE_DT_ERR_DAMAGED;
  *text_out = data + offset;
  return 0;
}

// The offset of a live id. id 0: argument; never given: out of range; removed: not found.
pmlib_error_t live_offset(const Table* t, uint32_t id, uint32_t* offset_out) {
  if (id == 0) return PMCORE_DT_ERR_ARGUMENT;
  uint32_t count = 0;
  uint32_t* offsets = records<uint32_t>(t->offsets, &count);
  if (id > count) return PMCORE_DT_OUT_OF_RANGE;
  if (offsets[id - 1] == 0) return PMCORE_DT_NOT_FOUND;
  *offset_out = offsets[id - 1];
  return 0;
}

// ---- The look-up by text ----

uint32_t home_bucket(uint32_t hash, uint32_t capacity) {
  // The text hash is weak in its low bits; mix before taking them.
  uint32_t h = hash ^ (hash >> 16);
  h *= 0x45d9f3bu;
  h ^= h >> 16;
  return h & (capacity - 1);
}

// Puts {hash, slot} into a bucket array with room (the probe meets an unused bucket).
uint32_t place(Bucket* buckets, uint32_t capacity, uint32_t hash, uint32_t slot, bool* was_empty) {
  uint32_t b = home_bucket(hash, capacity);
  while (buckets[b].slot != kEmpty && buckets[b].slot != kRemoved) b = (b + 1) & (capacity - 1);
  *was_empty = buckets[b].slot == kEmpty;
  buckets[b] = Bucket{hash, slot};
  return b;
}

// A fresh bucket array holding the live buckets of `index`, with room for `count` texts;
// PMCORE_DT_ERR_MEMORY leaves `index` as it was.
pmlib_error_t rebuild_index(TextIndex* index, uint32_t count) {
  uint32_t capacity = kFirstCapacity;
  while (capacity / 4 * 3 < count + 1) {
    if (capacity > (UINT32_MAX >> 1)) return PMCORE_DT_ERR_MEMORY;
    capacity *= 2;
  }
  auto* buckets = static_cast<Bucket*>(pmcore::mem_alloc(sizeof(Bucket) * size_t{capacity}));
  if (buckets == nullptr) return PMCORE_DT_ERR_MEMORY;
  for (uint32_t b = 0; b < capacity; ++b) buckets[b] = Bucket{0, kEmpty};
  uint32_t live = 0;
  for (uint32_t b = 0; b < index->capacity; ++b) {
    const Bucket& old = index->buckets[b];
    if (old.slot == kEmpty || old.slot == kRemoved) continue;
    bool was_empty = false;
    place(buckets, capacity, old.hash, old.slot, &was_empty);
    ++live;
  }
  pmcore::mem_free(index->buckets);
  *index = TextIndex{buckets, capacity, live, live};
  return 0;
}

// Room for one more text: doubled when more than half the buckets hold texts, else rebuilt at
// its size to clear removed marks.
pmlib_error_t index_room_for_one(TextIndex* index) {
  if (index->capacity != 0 && index->used + 1 <= index->capacity / 4 * 3) return 0;
  return rebuild_index(index,
                       index->live + 1 > index->capacity / 2 ? index->capacity : index->live);
}

// 0 and the slot (and bucket) of text when present, PMCORE_DT_NOT_FOUND when absent.
pmlib_error_t search(const Table* t, const char* text, uint32_t hash, uint32_t* slot_out,
                     uint32_t* bucket_out = nullptr) {
  const TextIndex& index = t->index;
  if (index.capacity == 0) return PMCORE_DT_NOT_FOUND;
  uint32_t offset_count = 0;
  const uint32_t* offsets = records<uint32_t>(t->offsets, &offset_count);
  for (uint32_t b = home_bucket(hash, index.capacity), probes = 0; probes < index.capacity;
       b = (b + 1) & (index.capacity - 1), ++probes) {
    const Bucket& bucket = index.buckets[b];
    if (bucket.slot == kEmpty) break;
    if (bucket.slot == kRemoved || bucket.hash != hash) continue;
    if (bucket.slot >= offset_count) return PMCORE_DT_ERR_DAMAGED;
    const char* stored = nullptr;
    pmlib_error_t code = text_at(t, offsets[bucket.slot], &stored);
    if (code != 0) return code;
    if (std::strcmp(stored, text) == 0) {
      *slot_out = bucket.slot;
      if (bucket_out != nullptr) *bucket_out = b;
      return 0;
    }
  }
  return PMCORE_DT_NOT_FOUND;
}

// The index of the Repeat record whose `field` (slot or next) is `slot`, or count when none.
template <uint32_t Repeat::*field>
uint32_t find_repeat(const Table* t, uint32_t slot) {
  uint32_t count = 0;
  const Repeat* repeats = t->repeats == nullptr ? nullptr : records<Repeat>(t->repeats, &count);
  for (uint32_t i = 0; i < count; ++i) {
    if (repeats[i].*field == slot) return i;
  }
  return count;
}

// Puts the buffer back to length bytes of text after a failed add.
void truncate_buffer(const Table* t, uint32_t length) {
  uint32_t current = t->buffer->length;
  if (current > length) pmcore_strbuf_erase(t->buffer, length, current - length, nullptr);
}

pmlib_error_t add_new(Table* t, const char* text, uint32_t hash, uint32_t* id_out) {
  uint32_t size = 0;
  pmcore_strbuf_size(t->buffer, &size);
  uint32_t length = t->buffer->length;
  size_t text_length = std::strlen(text);
  // Offsets and the buffer size are 32-bit: refuse a text that would not fit.
  if (text_length > UINT32_MAX - 2u - static_cast<uint64_t>(length)) return PMCORE_DT_ERR_MEMORY;
  // The NUL before the text, then the text; the buffer keeps its own terminating NUL.
  pmlib_error_t code = index_room_for_one(&t->index);
  if (code == 0) code = pmcore_strbuf_append_bytes(t->buffer, "", 1, nullptr);
  if (code == 0) code = pmcore_strbuf_append(t->buffer, text, nullptr);
  if (code != 0) {
    truncate_buffer(t, length);
    return code;
  }
  uint32_t offset = size == 0 ? 1 : size;
  // A new slot comes after every slot given: both are appends, without searches.
  const uint32_t slot = slot_count(t);
  code = pmcore_vector2_append(t->offsets, &offset, 1);
  if (code != 0) {
    truncate_buffer(t, length);
    return code;
  }
  code = pmcore_vector2_append(t->ids, &slot, 1);
  if (code != 0) {
    // Nothing was handed out, so the slot may go: the id was never given.
    pmcore_vector2_remove(t->offsets, slot);
    truncate_buffer(t, length);
    return code;
  }
  bool was_empty = false;
  place(t->index.buckets, t->index.capacity, hash, slot, &was_empty);
  ++t->index.live;
  if (was_empty) ++t->index.used;
  if (id_out != nullptr) *id_out = slot + 1;
  return 0;
}

pmlib_error_t remove(Table* t, uint32_t id) {
  uint32_t offset = 0;
  pmlib_error_t code = live_offset(t, id, &offset);
  if (code != 0) return code;
  const char* text = nullptr;
  code = text_at(t, offset, &text);
  if (code != 0) return code;
  uint32_t hash = text_hash(text);
  uint32_t n = static_cast<uint32_t>(std::strlen(text)) + 1;
  uint32_t slot = id - 1;
  // Find every record before changing anything, so that a damaged table is left as it was: the
  // bucket of the text, and when the text repeats, the links that lead to and from the slot.
  uint32_t head = 0;
  uint32_t bucket = 0;
  code = search(t, text, hash, &head, &bucket);
  if (code != 0) return code;
  uint32_t repeat_count = 0;
  if (t->repeats != nullptr) pmcore_vector2_count(t->repeats, &repeat_count);
  const uint32_t from = find_repeat<&Repeat::slot>(t, slot);  // the link after the slot
  const uint32_t to = head == slot ? repeat_count : find_repeat<&Repeat::next>(t, slot);
  if (head != slot && to == repeat_count) return PMCORE_DT_NOT_FOUND;
  uint32_t id_index = 0;
  code = pmcore_vector2_find(t->ids, &slot, &id_index);
  if (code != 0) return code;
  // The NUL before the text and the text go; the NUL after it now precedes the next text.
  code = pmcore_strbuf_erase(t->buffer, offset - 1, n, nullptr);
  if (code != 0) return code;
  uint32_t slots = 0;
  uint32_t* offsets = records<uint32_t>(t->offsets, &slots);
  offsets[slot] = 0;
  for (uint32_t i = slot + 1; i < slots; ++i) {
    if (offsets[i] != 0) offsets[i] -= n;
  }
  Repeat* repeats = repeat_count == 0 ? nullptr : records<Repeat>(t->repeats, nullptr);
  const uint32_t next = from < repeat_count ? repeats[from].next : kEmpty;
  if (head == slot) {
    // The next equal text, if any, is searched first from now on.
    t->index.buckets[bucket].slot = next == kEmpty ? kRemoved : next;
    if (next == kEmpty) --t->index.live;
  } else if (next != kEmpty) {
    repeats[to].next = next;
  }
  // Removing the link to the slot when it had none after it, else the link after it.
  if (head != slot && next == kEmpty) {
    pmcore_vector2_remove(t->repeats, to);
  } else if (from < repeat_count) {
    pmcore_vector2_remove(t->repeats, from);
  }
  pmcore_vector2_remove(t->ids, id_index);
  return 0;
}

// Checks a serialised image; on success *length is the length up to and including its last
// non-NUL byte and *texts the number of texts in it.
pmlib_error_t validate_image(const unsigned char* bytes, uint32_t size, uint32_t* length,
                             uint32_t* texts) {
  if (bytes == nullptr || size < 3 || bytes[0] != 0 || bytes[size - 1] != 0) {
    return PMCORE_DT_ERR_ARGUMENT;
  }
  uint32_t last = size - 1;
  while (last > 0 && bytes[last] == 0) --last;
  if (last == 0) return PMCORE_DT_ERR_ARGUMENT;  // nothing but NULs
  uint32_t l = last + 1;
  if (bytes[1] == 0) return PMCORE_DT_ERR_ARGUMENT;  // an empty first text
  uint32_t count = 1;
  // l < size, so byte l (a NUL) is inside the image. Counted without an early exit, so that the
  // loop runs over many bytes at a time.
  uint32_t empty = 0;
  for (uint32_t i = 2; i <= l; ++i) {
    const uint32_t after_nul = bytes[i - 1] == 0 ? 1u : 0u;
    count += after_nul;
    empty |= after_nul & (bytes[i] == 0 ? 1u : 0u);
  }
  if (empty != 0) return PMCORE_DT_ERR_ARGUMENT;  // an empty text
  *length = l;
  *texts = count;
  return 0;
}

// Room for `count` records, so that the rebuild below cannot fail half-way.
pmlib_error_t ensure_room(pmcore_vector2_t vector, uint32_t count) {
  uint32_t current = 0;
  pmcore_vector2_count(vector, &current);
  if (count <= current) return 0;  // the block already holds at least current records
  return pmcore_vector2_reserve(vector, count);
}

void drop_all(pmcore_vector2_t vector) {
  uint32_t count = 0;
  pmcore_vector2_count(vector, &count);
  if (count > 0) pmcore_vector2_remove_range(vector, 0, count - 1);
}

// After a load that met texts held more than once: each such text's slots are chained in the
// order that pairs {hash, slot}, appended in buffer order and sorted by hash alone with the
// container sort, put them in, so that find answers what a search through those sorted pairs
// answers, and a removal hands the text on to the next one in that order.
pmlib_error_t order_repeats(Table* t) {
  uint32_t slots = 0;
  const uint32_t* offsets = records<uint32_t>(t->offsets, &slots);
  pmcore_vector2_t pairs = nullptr;
  pmlib_error_t code = pmcore_vector2_create(&pairs, sizeof(Pair), 0, nullptr, nullptr);
  if (code == 0) code = pmcore_vector2_reserve(pairs, slots);
  if (code == 0 && t->repeats == nullptr) {
    code = pmcore_vector2_create(&t->repeats, sizeof(Repeat), 0, nullptr, nullptr);
  }
  // The last slot of each bucket's chain so far, by bucket.
  auto* tails = static_cast<uint32_t*>(
      code == 0 ? pmcore::mem_alloc(sizeof(uint32_t) * size_t{t->index.capacity}) : nullptr);
  if (code == 0 && tails == nullptr) code = PMCORE_DT_ERR_MEMORY;
  for (uint32_t slot = 0; code == 0 && slot < slots; ++slot) {
    const char* text = nullptr;
    code = text_at(t, offsets[slot], &text);
    Pair pair{code == 0 ? text_hash(text) : 0, slot};
    if (code == 0) code = pmcore_vector2_add(pairs, &pair, sizeof(pair), nullptr);
  }
  if (code == 0) code = pmcore_vector2_sort(pairs, compare_pairs, true);
  if (code == 0) {
    for (uint32_t b = 0; b < t->index.capacity; ++b) tails[b] = kEmpty;
    uint32_t count = 0;
    const Pair* sorted = records<Pair>(pairs, &count);
    for (uint32_t i = 0; code == 0 && i < count; ++i) {
      const char* text = nullptr;
      uint32_t head = 0;
      uint32_t bucket = 0;
      code = text_at(t, offsets[sorted[i].slot], &text);
      if (code == 0) code = search(t, text, sorted[i].hash, &head, &bucket);
      if (code != 0) break;
      if (tails[bucket] == kEmpty) {
        t->index.buckets[bucket].slot = sorted[i].slot;
      } else {
        const Repeat link{tails[bucket], sorted[i].slot};
        code = pmcore_vector2_add(t->repeats, &link, sizeof(link), nullptr);
      }
      tails[bucket] = sorted[i].slot;
    }
  }
  pmcore::mem_free(tails);
  pmcore_vector2_delete(pairs);
  return code;
}

pmlib_error_t load(Table* t, const void* data, uint32_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint32_t length = 0;
  uint32_t texts = 0;
  pmlib_error_t code = validate_image(bytes, size, &length, &texts);
  if (code != 0) return code;
  // Everything that can run out of memory happens before the old content is dropped, so a
  // failure leaves the table as it was.
  pmcore_strbuf_t fresh = nullptr;
  TextIndex index{nullptr, 0, 0, 0};
  code = pmcore_strbuf_create(&fresh, nullptr, length);
  if (code == 0) code = pmcore_strbuf_append_bytes(fresh, bytes, length, nullptr);
  if (code == 0) code = ensure_room(t->offsets, texts);
  if (code == 0) code = ensure_room(t->ids, texts);
  if (code == 0) code = rebuild_index(&index, texts);
  if (code != 0) {
    pmcore_strbuf_delete(fresh);
    return code;
  }
  pmcore_strbuf_delete(t->buffer);
  t->buffer = fresh;
  drop_all(t->offsets);
  drop_all(t->ids);
  if (t->repeats != nullptr) drop_all(t->repeats);
  pmcore::mem_free(t->index.buckets);
  t->index = index;
  // The texts come in id order: offsets and ids are appends, each text one bucket. Room for both
  // was made above, so neither append can fail.
  uint32_t* offsets = nullptr;
  pmcore_vector2_extend(t->offsets, texts, reinterpret_cast<void**>(&offsets));
  constexpr uint32_t kChunk = 256;
  uint32_t chunk[kChunk];
  for (uint32_t first = 0; first < texts; first += kChunk) {
    const uint32_t n = texts - first < kChunk ? texts - first : kChunk;
    for (uint32_t i = 0; i < n; ++i) chunk[i] = first + i;
    pmcore_vector2_append(t->ids, chunk, n);
  }
  // The buckets of a large table lie far apart in memory: a chunk of texts is hashed first and
  // all their buckets fetched at once, so that the waits overlap. The probe meets no removed mark
  // in the fresh index, so the bucket where a text is not found is the one it takes.
  const char* image = fresh->data;
  const uint32_t mask = t->index.capacity - 1;
  uint32_t hashes[kChunk];
  bool repeats = false;
  uint32_t offset = 1;  // texts follow one another, each after one NUL (none is empty)
  for (uint32_t first = 0; first < texts; first += kChunk) {
    const uint32_t n = texts - first < kChunk ? texts - first : kChunk;
    for (uint32_t i = 0; i < n; ++i) {
      offsets[first + i] = offset;
      const char* text = image + offset;
      const size_t text_length = std::strlen(text);
      hashes[i] = text_hash(text, text_length);
      offset += static_cast<uint32_t>(text_length) + 1;
      __builtin_prefetch(&t->index.buckets[home_bucket(hashes[i], mask + 1)]);
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t slot = first + i;
      const uint32_t hash = hashes[i];
      const char* text = image + offsets[slot];
      uint32_t b = home_bucket(hash, mask + 1);
      bool held = false;
      for (; t->index.buckets[b].slot != kEmpty; b = (b + 1) & mask) {
        const Bucket& bucket = t->index.buckets[b];
        if (bucket.hash == hash && std::strcmp(image + offsets[bucket.slot], text) == 0) {
          held = true;
          break;
        }
      }
      if (held) {
        repeats = true;  // the same text again: ordered below
        continue;
      }
      t->index.buckets[b] = Bucket{hash, slot};
      ++t->index.live;
      ++t->index.used;
    }
  }
  return repeats ? order_repeats(t) : 0;
}

pmlib_error_t check(const Table* t) {
  if (t == nullptr) return PMCORE_DT_ERR_ARGUMENT;
  if (t->marker != kMarker) return PMCORE_DT_ERR_BAD_MARKER;
  return 0;
}

void destroy(Table* t) {
  pmcore_vector2_delete(t->offsets);
  pmcore::mem_free(t->index.buckets);
  pmcore_vector2_delete(t->repeats);
  pmcore_vector2_delete(t->ids);
  pmcore_strbuf_delete(t->buffer);
  t->marker = 0;
  pmcore::mem_delete(t);
}

}  // namespace

pmlib_error_t pmcore_stringtable_create(pmcore_stringtable_t* out, uint32_t flags) {
  if (out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  if (pmcore_datatypes_initialized() == 0) return report(PMCORE_DT_ERR_NOT_INITIALIZED);
  Table* t = pmcore::mem_new<Table>();
  if (t == nullptr) return report(PMCORE_DT_ERR_MEMORY);
  t->marker = kMarker;
  t->flags = flags;
  pmlib_error_t code = pmcore_vector2_create(&t->offsets, sizeof(uint32_t), 0, nullptr, nullptr);
  t->index = TextIndex{nullptr, 0, 0, 0};
  t->repeats = nullptr;
  if (code == 0) {
    code = pmcore_vector2_create(&t->ids, sizeof(uint32_t), PMCORE_FLAG_SORTED, compare_slots,
                                 nullptr);
  }
  if (code == 0) code = pmcore_strbuf_create(&t->buffer, nullptr, 0);
  if (code != 0) {
    destroy(t);
    return code;
  }
  *out = t;
  return 0;
}

pmlib_error_t pmcore_stringtable_delete(pmcore_stringtable_t table) {
  if (table == nullptr) return 0;
  if (table->marker != kMarker) return report(PMCORE_DT_ERR_BAD_MARKER);
  destroy(table);
  return 0;
}

pmlib_error_t pmcore_stringtable_add(pmcore_stringtable_t table, const char* text,
                                     uint32_t* id_out) {
  pmlib_error_t code = check(table);
  if (code == 0 && pmcore_string_isempty(text)) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  uint32_t hash = text_hash(text);
  uint32_t slot = 0;
  code = search(table, text, hash, &slot);
  if (code == 0) {
    if (id_out != nullptr) *id_out = slot + 1;
    return 0;
  }
  if (code != PMCORE_DT_NOT_FOUND) return report(code);
  return report(add_new(table, text, hash, id_out));
}

pmlib_error_t pmcore_stringtable_find(pmcore_stringtable_t table, const char* text,
                                      uint32_t* id_out) {
  pmlib_error_t code = check(table);
  if (code == 0 && (text == nullptr || id_out == nullptr)) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  uint32_t slot = 0;
  code = search(table, text, text_hash(text), &slot);
  if (code != 0) return report(code);
  *id_out = slot + 1;
  return 0;
}

pmlib_error_t pmcore_stringtable_get(pmcore_stringtable_t table, uint32_t id,
                                     const char** text_out) {
  pmlib_error_t code = check(table);
  if (code == 0 && text_out == nullptr) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  uint32_t offset = 0;
  code = live_offset(table, id, &offset);
  if (code == 0) code = text_at(table, offset, text_out);
  return report(code);
}

pmlib_error_t pmcore_stringtable_remove(pmcore_stringtable_t table, uint32_t id) {
  pmlib_error_t code = check(table);
  if (code != 0) return report(code);
  return report(remove(table, id));
}

pmlib_error_t pmcore_stringtable_count(pmcore_stringtable_t table, uint32_t* count_out) {
  pmlib_error_t code = check(table);
  if (code == 0 && count_out == nullptr) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  return pmcore_vector2_count(table->ids, count_out);
}

pmlib_error_t pmcore_stringtable_slots(pmcore_stringtable_t table, const uint32_t** slots_out,
                                       uint32_t* count_out) {
  pmlib_error_t code = check(table);
  if (code == 0 && (slots_out == nullptr || count_out == nullptr)) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  uint32_t count = 0;
  const uint32_t* slots = records<uint32_t>(table->ids, &count);
  *slots_out = count == 0 ? nullptr : slots;
  *count_out = count;
  return 0;
}

pmlib_error_t pmcore_stringtable_view(pmcore_stringtable_t table, pmcore_stringtable_view_t* out) {
  pmlib_error_t code = check(table);
  if (code == 0 && out == nullptr) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  uint32_t count = 0;
  out->offsets = records<uint32_t>(table->offsets, &count);
  out->count = count;
  char* data = nullptr;
  uint32_t size = 0;
  pmcore_strbuf_get(table->buffer, &data, &size);
  out->data = data;
  out->size = size;
  return 0;
}

pmlib_error_t pmcore_stringtable_enum(pmcore_stringtable_t table, uint32_t position,
                                      uint32_t* id_out, const char** text_out) {
  pmlib_error_t code = check(table);
  if (code == 0 && id_out == nullptr) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  uint32_t count = 0;
  const uint32_t* slots = records<uint32_t>(table->ids, &count);
  if (position >= count) return PMCORE_DT_OUT_OF_RANGE;
  uint32_t slot = slots[position];
  if (text_out != nullptr) {
    if (slot >= slot_count(table)) return report(PMCORE_DT_ERR_DAMAGED);
    code = text_at(table, records<uint32_t>(table->offsets, nullptr)[slot], text_out);
    if (code != 0) return report(code);
  }
  *id_out = slot + 1;
  return 0;
}

pmlib_error_t pmcore_stringtable_position(pmcore_stringtable_t table, uint32_t id,
                                          uint32_t* position_out) {
  pmlib_error_t code = check(table);
  if (code == 0 && position_out == nullptr) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  uint32_t offset = 0;
  code = live_offset(table, id, &offset);
  if (code != 0) return report(code);
  uint32_t slot = id - 1;
  uint32_t index = 0;
  code = pmcore_vector2_find(table->ids, &slot, &index);
  if (code != 0) return report(code);
  *position_out = index + 1;
  return 0;
}

pmlib_error_t pmcore_stringtable_buffer(pmcore_stringtable_t table, const char** data_out,
                                        uint32_t* size_out, bool* has_gaps_out) {
  pmlib_error_t code = check(table);
  if (code != 0) return report(code);
  char* data = nullptr;
  uint32_t size = 0;
  pmcore_strbuf_get(table->buffer, &data, &size);
  if (data_out != nullptr) *data_out = size != 0 ? data : nullptr;
  if (size_out != nullptr) *size_out = size;
  if (has_gaps_out != nullptr) {
    uint32_t live = 0;
    pmcore_vector2_count(table->ids, &live);
    *has_gaps_out = slot_count(table) > live;
  }
  return 0;
}

pmlib_error_t pmcore_stringtable_repeats(pmcore_stringtable_t table, bool* out) {
  pmlib_error_t code = check(table);
  if (code == 0 && out == nullptr) code = PMCORE_DT_ERR_ARGUMENT;
  if (code != 0) return report(code);
  // Only a chain of equal texts makes Repeat records, one per text after the chain's first.
  uint32_t count = 0;
  if (table->repeats != nullptr) pmcore_vector2_count(table->repeats, &count);
  *out = count > 0;
  return 0;
}

pmlib_error_t pmcore_stringtable_load(pmcore_stringtable_t table, const void* data, uint32_t size) {
  pmlib_error_t code = check(table);
  if (code != 0) return report(code);
  return report(load(table, data, size));
}
