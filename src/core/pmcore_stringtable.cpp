// The string table: texts interned in one buffer (a NUL, then each text and its NUL, in the order
// added), an offset per id ever given (0 once removed), {hash, slot} pairs in hash order for
// look-up by text, and the live slots in ascending order for enumeration.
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

}  // namespace

struct pmcore_stringtable_s {
  uint32_t marker;
  uint32_t flags;            // kept as given; no flag changes behaviour
  pmcore_vector2_t offsets;  // u32 per id ever given: the text's offset, 0 once removed
  pmcore_strbuf_t buffer;    // the texts
  pmcore_vector2_t pairs;    // Pair per live text, ordered by hash only
  pmcore_vector2_t ids;      // u32 slot per live text, ascending
};

namespace {

using Table = pmcore_stringtable_s;

pmlib_error_t report(pmlib_error_t code) { return pmcore::dt::report(code, kSource, __LINE__); }

uint32_t text_hash(const char* text) {
  uint32_t h = 5381;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    h = h * 33 + *p;
  }
  return h;
}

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

// The index in pairs of the first record with this hash, or PMCORE_DT_NOT_FOUND.
pmlib_error_t first_pair(const Table* t, uint32_t hash, uint32_t* index_out) {
  Pair key{hash, 0};
  return pmcore_vector2_find(t->pairs, &key, index_out);
}

// 0 and the slot of text when present, PMCORE_DT_NOT_FOUND when absent.
pmlib_error_t search(const Table* t, const char* text, uint32_t hash, uint32_t* slot_out) {
  uint32_t index = 0;
  pmlib_error_t code = first_pair(t, hash, &index);
  if (code != 0) return code;
  uint32_t pair_count = 0;
  const Pair* pairs = records<Pair>(t->pairs, &pair_count);
  uint32_t offset_count = 0;
  const uint32_t* offsets = records<uint32_t>(t->offsets, &offset_count);
  for (; index < pair_count && pairs[index].hash == hash; ++index) {
    uint32_t slot = pairs[index].slot;
    if (slot >= offset_count) return PMCORE_DT_ERR_DAMAGED;
    const char* stored = nullptr;
    code = text_at(t, offsets[slot], &stored);
    if (code != 0) return code;
    if (std::strcmp(stored, text) == 0) {
      *slot_out = slot;
      return 0;
    }
  }
  return PMCORE_DT_NOT_FOUND;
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
  pmlib_error_t code = pmcore_strbuf_append_bytes(t->buffer, "", 1, nullptr);
  if (code == 0) code = pmcore_strbuf_append(t->buffer, text, nullptr);
  if (code != 0) {
    truncate_buffer(t, length);
    return code;
  }
  uint32_t offset = size == 0 ? 1 : size;

  uint32_t slot = 0;
  code = pmcore_vector2_add(t->offsets, &offset, sizeof(offset), &slot);
  if (code != 0) {
    truncate_buffer(t, length);
    return code;
  }
  Pair pair{hash, slot};
  uint32_t pair_index = 0;
  code = pmcore_vector2_add(t->pairs, &pair, sizeof(pair), &pair_index);
  if (code == 0) {
    code = pmcore_vector2_add(t->ids, &slot, sizeof(slot), nullptr);
    if (code != 0) pmcore_vector2_remove(t->pairs, pair_index);
  }
  if (code != 0) {
    // Nothing was handed out, so the slot may go: the id was never given.
    pmcore_vector2_remove(t->offsets, slot);
    truncate_buffer(t, length);
    return code;
  }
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

  // Find both records before changing anything, so that a damaged table is left as it was.
  uint32_t pair_index = 0;
  code = first_pair(t, hash, &pair_index);
  if (code != 0) return code;
  uint32_t pair_count = 0;
  const Pair* pairs = records<Pair>(t->pairs, &pair_count);
  while (pair_index < pair_count && pairs[pair_index].hash == hash &&
         pairs[pair_index].slot != slot) {
    ++pair_index;
  }
  if (pair_index >= pair_count || pairs[pair_index].hash != hash) return PMCORE_DT_NOT_FOUND;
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
  pmcore_vector2_remove(t->pairs, pair_index);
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
  // l < size, so byte l (a NUL) is inside the image.
  for (uint32_t i = 2; i <= l; ++i) {
    if (bytes[i] == 0 && bytes[i - 1] == 0) return PMCORE_DT_ERR_ARGUMENT;  // an empty text
    if (bytes[i - 1] == 0) ++count;
  }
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

pmlib_error_t load(Table* t, const void* data, uint32_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint32_t length = 0;
  uint32_t texts = 0;
  pmlib_error_t code = validate_image(bytes, size, &length, &texts);
  if (code != 0) return code;

  // Everything that can run out of memory happens before the old content is dropped, so a
  // failure leaves the table as it was.
  pmcore_strbuf_t fresh = nullptr;
  code = pmcore_strbuf_create(&fresh, nullptr, length);
  if (code == 0) code = pmcore_strbuf_append_bytes(fresh, bytes, length, nullptr);
  if (code == 0) code = ensure_room(t->offsets, texts);
  if (code == 0) code = ensure_room(t->pairs, texts);
  if (code == 0) code = ensure_room(t->ids, texts);
  if (code != 0) {
    pmcore_strbuf_delete(fresh);
    return code;
  }
  pmcore_strbuf_delete(t->buffer);
  t->buffer = fresh;
  drop_all(t->offsets);
  drop_all(t->pairs);
  drop_all(t->ids);

  // Pairs are appended unordered and sorted once: one sort instead of an insertion per text.
  pmcore_vector2_sort(t->pairs, nullptr, false);
  const char* image = fresh->data;
  for (uint32_t offset = 1; offset < length; ++offset) {
    if (image[offset - 1] != '\0') continue;
    uint32_t slot = 0;
    pmcore_vector2_add(t->offsets, &offset, sizeof(offset), &slot);
    Pair pair{text_hash(image + offset), slot};
    pmcore_vector2_add(t->pairs, &pair, sizeof(pair), nullptr);
    pmcore_vector2_add(t->ids, &slot, sizeof(slot), nullptr);
  }
  return pmcore_vector2_sort(t->pairs, compare_pairs, true);
}

pmlib_error_t check(const Table* t) {
  if (t == nullptr) return PMCORE_DT_ERR_ARGUMENT;
  if (t->marker != kMarker) return PMCORE_DT_ERR_BAD_MARKER;
  return 0;
}

void destroy(Table* t) {
  pmcore_vector2_delete(t->offsets);
  pmcore_vector2_delete(t->pairs);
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
  if (code == 0) {
    code =
        pmcore_vector2_create(&t->pairs, sizeof(Pair), PMCORE_FLAG_SORTED, compare_pairs, nullptr);
  }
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
    uint32_t pairs = 0;
    pmcore_vector2_count(table->pairs, &pairs);
    *has_gaps_out = slot_count(table) > pairs;
  }
  return 0;
}

pmlib_error_t pmcore_stringtable_load(pmcore_stringtable_t table, const void* data, uint32_t size) {
  pmlib_error_t code = check(table);
  if (code != 0) return report(code);
  return report(load(table, data, size));
}
