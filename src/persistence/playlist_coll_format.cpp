// Writing and reading the serialised form of a collection with msgpack-c: unsigned integers in
// their shortest form, raw byte strings (0xa0 + n, 0xda, 0xdb) and booleans, one object after the
// other, without any enclosing array or map.
#include "persistence/playlist_coll_format.h"

#include <msgpack.h>

#include <cstring>

#include "attributes/playlist_impl_attributes.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_sort.h"
#include "core/pmcore_stringtable.h"
#include "core/pmcore_vector2.h"
#include "frame/playlist_error_map.h"
#include "pmlib/playlist.h"

namespace pmlib::persistence {
namespace {

namespace c = pmlib::collections;
using attributes::kItemValueTextBit;

// The estimate allows the widest form of every object: 64 bytes for the header and table blocks
// around the texts, 24 for an attribute block around its name, and per value entry a boolean and
// two integers of up to 5 bytes each. Ident ids and list element ids above 0xffff are common in
// large collections, so 9 bytes per entry would not always be enough.
constexpr size_t kFixedBytes = 64;
constexpr size_t kColumnBytes = 24;
constexpr size_t kEntryBytes = 11;

// ---- Writing ---------------------------------------------------------------------------------

// Whether objects are packed and read through msgpack-c alone; see set_plain_format.
bool g_plain_format = false;

// Where the writer puts the bytes: its own buffer, grown through the manager's memory functions,
// or the caller's buffer of a fixed size (then nothing is copied afterwards).
class OutBuffer {
 public:
  OutBuffer() = default;
  OutBuffer(uint8_t* fixed, size_t capacity) : data_(fixed), capacity_(capacity), fixed_(true) {}
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;
  ~OutBuffer() {
    if (!fixed_) pmcore::mem_free(data_);
  }

  bool reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    if (fixed_) return false;
    void* grown = pmcore::mem_realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Room for `length` more bytes at the end (written by the caller, then counted with commit), or
  // nullptr when it cannot be had; the first failure stops every later write.
  uint8_t* room(size_t length) {
    if (length > capacity_ - size_) {
      size_t capacity = capacity_ < 256 ? 256 : capacity_;
      while (capacity - size_ < length) capacity *= 2;
      if (!reserve(capacity)) {
        (fixed_ ? too_small_ : out_of_memory_) = true;
        return nullptr;
      }
    }
    return data_ + size_;
  }
  void commit(size_t length) { size_ += length; }

  // The packer's write callback: answers non-zero when there is no room, which stops the packer.
  static int append(void* context, const char* bytes, size_t length) {
    auto* out = static_cast<OutBuffer*>(context);
    uint8_t* at = out->room(length);
    if (at == nullptr) return -1;
    std::memcpy(at, bytes, length);
    out->commit(length);
    return 0;
  }

  bool out_of_memory() const { return out_of_memory_; }
  bool too_small() const { return too_small_; }
  size_t size() const { return size_; }
  // Hands the bytes of an own buffer over to the caller.
  uint8_t* release() {
    uint8_t* data = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return data;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool fixed_ = false;
  bool out_of_memory_ = false;
  bool too_small_ = false;
};

// An unsigned integer in its shortest form, as msgpack_pack_uint32 writes it; answers the length.
size_t put_uint(uint8_t* at, uint32_t value) {
  if (value < 0x80u) {
    at[0] = static_cast<uint8_t>(value);
    return 1;
  }
  if (value < 0x100u) {
    at[0] = 0xcc;
    at[1] = static_cast<uint8_t>(value);
    return 2;
  }
  if (value < 0x10000u) {
    at[0] = 0xcd;
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value);
    return 3;
  }
  at[0] = 0xce;
  at[1] = static_cast<uint8_t>(value >> 24);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 8);
  at[4] = static_cast<uint8_t>(value);
  return 5;
}

// The objects of the format. After the first failed write every later one does nothing.
class Packer {
 public:
  explicit Packer(OutBuffer* out) : out_(out) {
    msgpack_packer_init(&packer_, out, &OutBuffer::append);
  }

  void uint(uint32_t value) {
    if (ok_) ok_ = msgpack_pack_uint32(&packer_, value) == 0;
  }
  void boolean(bool value) {
    if (ok_) ok_ = (value ? msgpack_pack_true(&packer_) : msgpack_pack_false(&packer_)) == 0;
  }
  // The raw forms of the format; msgpack_pack_str would write the one-byte length form 0xd9.
  void raw(const void* data, size_t size) {
    if (ok_) ok_ = msgpack_pack_v4raw(&packer_, size) == 0;
    if (ok_) ok_ = msgpack_pack_v4raw_body(&packer_, data, size) == 0;
  }
  void block_header(uint32_t marker, uint32_t length) {
    uint(marker);
    uint(kFormatVersion);
    uint(0);  // reserved
    uint(length);
  }
  // One value entry: a boolean and two integers, the bulk of the bytes. Written in place, byte
  // for byte what the three msgpack-c calls write, without a callback per object.
  void entry(bool is_text, uint32_t ident, uint32_t value) {
    if (!ok_) return;
    if (g_plain_format) {
      boolean(is_text);
      uint(ident);
      uint(value);
      return;
    }
    uint8_t* at = out_->room(kEntryBytes);
    if (at == nullptr) {
      ok_ = false;
      return;
    }
    at[0] = is_text ? 0xc3 : 0xc2;
    size_t length = 1 + put_uint(at + 1, ident);
    length += put_uint(at + length, value);
    out_->commit(length);
  }
  bool ok() const { return ok_; }

 private:
  OutBuffer* out_;
  msgpack_packer packer_;
  bool ok_ = true;
};

// The ident id that an entry is written with: the ident's position among the live idents, which
// is the id it gets when the bytes are read. Without removals that is the id itself.
class IdentNumbers {
 public:
  IdentNumbers() = default;
  IdentNumbers(const IdentNumbers&) = delete;
  IdentNumbers& operator=(const IdentNumbers&) = delete;

  pmlib_error_t build(pmcore_stringtable_t idents) {
    bool has_gaps = false;
    pmlib_error_t result = pmcore_stringtable_buffer(idents, nullptr, nullptr, &has_gaps);
    if (result == 0) result = pmcore_stringtable_count(idents, &count_);
    if (result != 0 || !has_gaps || count_ == 0) return result;
    uint32_t largest = 0;
    result = pmcore_stringtable_enum(idents, count_ - 1, &largest, nullptr);
    if (result != 0) return result;
    positions_.reset(static_cast<uint32_t*>(
        pmcore::mem_alloc_zeroed(static_cast<size_t>(largest) + 1, sizeof(uint32_t))));
    if (positions_ == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
    limit_ = largest;
    for (uint32_t position = 0; position < count_; ++position) {
      uint32_t id = 0;
      result = pmcore_stringtable_enum(idents, position, &id, nullptr);
      if (result != 0) return result;
      if (id <= limit_) positions_.get()[id] = position + 1;
    }
    return 0;
  }

  // A value entry of an ident the table does not hold would be refused when read back, so the
  // write fails instead of handing out such bytes.
  pmlib_error_t number(uint32_t id, uint32_t* out) const {
    if (positions_ == nullptr) {
      if (id == 0 || id > count_) return PMLIB_PLAYLIST_E_INVALID_STATE;
      *out = id;
      return 0;
    }
    if (id == 0 || id > limit_ || positions_.get()[id] == 0) return PMLIB_PLAYLIST_E_INVALID_STATE;
    *out = positions_.get()[id];
    return 0;
  }

 private:
  pmcore::MemPtr<uint32_t> positions_;  // by id: position from 1, 0 for a removed id
  uint32_t limit_ = 0;
  uint32_t count_ = 0;
};

pmlib_error_t table_image(pmcore_stringtable_t table, const char** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  return pmcore_stringtable_buffer(table, data, size, nullptr);
}

size_t name_size(const char* name) { return (name != nullptr ? std::strlen(name) : 0) + 1; }

void write_table(Packer* packer, uint32_t marker, const char* data, uint32_t size) {
  packer->block_header(marker, size);
  if (size > 0) packer->raw(data, size);
}

pmlib_error_t write_column(Packer* packer, const char* name, const c::AttributeColumn* column,
                           const IdentNumbers& idents, uint32_t text_count) {
  const c::ValueEntry* entries = nullptr;
  uint32_t count = 0;
  c::column_entries(column, &entries, &count);
  const size_t size = name_size(name);
  if (size > UINT32_MAX) return PMLIB_PLAYLIST_E_INVALID_STATE;
  packer->block_header(kAttributeMarker, static_cast<uint32_t>(size));
  packer->uint(count);
  packer->raw(name, size);
  for (uint32_t i = 0; i < count && packer->ok(); ++i) {
    uint32_t ident = 0;
    pmlib_error_t result = idents.number(entries[i].ident_id, &ident);
    if (result != 0) return result;
    const bool is_text = (entries[i].value & kItemValueTextBit) != 0;
    const uint32_t value = entries[i].value & ~kItemValueTextBit;
    // Text ids are written as they are; one the table does not hold would not read back.
    if (is_text && (value == 0 || value > text_count)) return PMLIB_PLAYLIST_E_INVALID_STATE;
    packer->entry(is_text, ident, value);
  }
  return 0;
}

// ---- Reading ---------------------------------------------------------------------------------

// An answer of Reader::next, never handed out of this file: no object can be read at the position
// (the end of the bytes, an object cut short, or bytes that are no MessagePack).
constexpr pmlib_error_t kNoObject = 1;

// One object after the other from a byte range. The MessagePack unpacker keeps its objects in a
// zone of its own, allocated through the C runtime: the zone lives only as long as this reader
// (inside one read), and everything kept is copied into manager memory before the read returns.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t count)
      : bytes_(reinterpret_cast<const char*>(bytes)), count_(count) {
    msgpack_unpacked_init(&unpacked_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { msgpack_unpacked_destroy(&unpacked_); }

  // The next object into *out (valid until the next call): 0, kNoObject, PMLIB_PLAYLIST_E_BAD_DATA
  // for an array or a map, PMLIB_PLAYLIST_E_MEMORY when the unpacker's memory ran out.
  pmlib_error_t next(const msgpack_object** out) {
    if (position_ >= count_) return kNoObject;
    // The format has no arrays or maps. Refused before unpacking, because the unpacker would
    // reserve room for as many elements as a few bytes declare.
    const auto lead = static_cast<uint8_t>(bytes_[position_]);
    if ((lead >= 0x80 && lead <= 0x9f) || (lead >= 0xdc && lead <= 0xdf)) {
      return PMLIB_PLAYLIST_E_BAD_DATA;
    }
    // The unpacker moves its offset over a partial object too; only a whole one counts.
    size_t offset = position_;
    const msgpack_unpack_return got = msgpack_unpack_next(&unpacked_, bytes_, count_, &offset);
    if (got == MSGPACK_UNPACK_NOMEM_ERROR) return PMLIB_PLAYLIST_E_MEMORY;
    if (got != MSGPACK_UNPACK_SUCCESS && got != MSGPACK_UNPACK_EXTRA_BYTES) return kNoObject;
    position_ = offset;
    *out = &unpacked_.data;
    return 0;
  }

  // An object that must be there: running out is bytes that do not parse.
  pmlib_error_t next_required(const msgpack_object** out) {
    const pmlib_error_t result = next(out);
    return result == kNoObject ? PMLIB_PLAYLIST_E_BAD_DATA : result;
  }

  // The forms the writer uses for integers and booleans, decoded in place; any other lead byte,
  // or one whose object is cut short, goes to the unpacker, which answers as it always did.
  bool fast_uint(uint32_t* out) {
    if (g_plain_format || position_ >= count_) return false;
    const auto* at = reinterpret_cast<const uint8_t*>(bytes_) + position_;
    const size_t left = count_ - position_;
    size_t length = 0;
    if (at[0] < 0x80) {
      *out = at[0];
      length = 1;
    } else if (at[0] == 0xcc && left >= 2) {
      *out = at[1];
      length = 2;
    } else if (at[0] == 0xcd && left >= 3) {
      *out = static_cast<uint32_t>(at[1]) << 8 | at[2];
      length = 3;
    } else if (at[0] == 0xce && left >= 5) {
      *out = static_cast<uint32_t>(at[1]) << 24 | static_cast<uint32_t>(at[2]) << 16 |
             static_cast<uint32_t>(at[3]) << 8 | at[4];
      length = 5;
    } else {
      return false;
    }
    position_ += length;
    return true;
  }
  bool fast_bool(bool* out) {
    if (g_plain_format || position_ >= count_) return false;
    const auto lead = static_cast<uint8_t>(bytes_[position_]);
    if (lead != 0xc2 && lead != 0xc3) return false;
    *out = lead == 0xc3;
    ++position_;
    return true;
  }

  pmlib_error_t read_uint(uint32_t* out) {
    if (fast_uint(out)) return 0;
    const msgpack_object* object = nullptr;
    const pmlib_error_t result = next_required(&object);
    if (result != 0) return result;
    if (object->type != MSGPACK_OBJECT_POSITIVE_INTEGER || object->via.u64 > UINT32_MAX) {
      return PMLIB_PLAYLIST_E_BAD_DATA;
    }
    *out = static_cast<uint32_t>(object->via.u64);
    return 0;
  }

  pmlib_error_t read_bool(bool* out) {
    if (fast_bool(out)) return 0;
    const msgpack_object* object = nullptr;
    const pmlib_error_t result = next_required(&object);
    if (result != 0) return result;
    if (object->type != MSGPACK_OBJECT_BOOLEAN) return PMLIB_PLAYLIST_E_BAD_DATA;
    *out = object->via.boolean;
    return 0;
  }

  // A raw of at most `limit` bytes. The data points into the caller's bytes.
  pmlib_error_t read_raw(uint32_t limit, const char** data, uint32_t* size) {
    const msgpack_object* object = nullptr;
    const pmlib_error_t result = next_required(&object);
    if (result != 0) return result;
    if (object->type != MSGPACK_OBJECT_STR || object->via.str.size > limit) {
      return PMLIB_PLAYLIST_E_BAD_DATA;
    }
    *data = object->via.str.ptr;
    *size = object->via.str.size;
    return 0;
  }

  pmlib_error_t skip() {
    const msgpack_object* object = nullptr;
    return next_required(&object);
  }

  // The position after the last complete object.
  size_t position() const { return position_; }
  size_t count() const { return count_; }
  size_t remaining() const { return count_ - position_; }

 private:
  const char* bytes_;
  size_t count_;
  size_t position_ = 0;
  msgpack_unpacked unpacked_;
};

// A NUL-terminated copy in manager memory of a raw that holds a text and its terminating zero (or
// lacks it); the text ends at the first zero byte.
char* copy_text(const char* data, uint32_t size) {
  // An empty raw may come without any data pointer at all.
  const void* zero = size > 0 ? std::memchr(data, 0, size) : nullptr;
  const size_t length =
      zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size;
  auto* copy = static_cast<char*>(pmcore::mem_alloc(length + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, data, length);
  copy[length] = '\0';
  return copy;
}

struct BlockHeader {
  uint32_t version;
  uint32_t length;
};

pmlib_error_t read_block_header(Reader* in, BlockHeader* out) {
  pmlib_error_t result = in->read_uint(&out->version);
  if (result == 0 && out->version >= 2) result = in->skip();  // reserved, ignored
  if (result == 0) result = in->read_uint(&out->length);
  return result;
}

bool known_version(uint32_t version) { return version == 1 || version == 2; }

// What the read has built so far. The record is destroyed unless it is handed out.
struct ReadState {
  ReadState() = default;
  ReadState(const ReadState&) = delete;
  ReadState& operator=(const ReadState&) = delete;
  ~ReadState() { c::destroy(record); }

  c::Collection* record = nullptr;  // made by the header block
  uint32_t attribute_count = 0;     // announced by the header
  uint32_t attribute_blocks = 0;    // read so far, skipped ones included
};

pmlib_error_t read_header(Reader* in, const BlockHeader& block, ReadState* state) {
  if (state->record != nullptr) return PMLIB_PLAYLIST_E_BAD_DATA;
  if (!known_version(block.version)) return PMLIB_PLAYLIST_E_UNSUPPORTED;
  pmlib_error_t result = in->read_uint(&state->attribute_count);
  const char* name = nullptr;
  uint32_t size = 0;
  if (result == 0) result = in->read_raw(block.length, &name, &size);
  if (result != 0) return result;
  result = c::new_record(&state->record);
  if (result != 0) return result;
  state->record->name = copy_text(name, size);
  return state->record->name != nullptr ? 0 : PMLIB_PLAYLIST_E_MEMORY;
}

pmlib_error_t read_table(Reader* in, const BlockHeader& block, pmcore_stringtable_t table) {
  if (block.length == 0) return 0;
  const char* image = nullptr;
  uint32_t size = 0;
  pmlib_error_t result = in->read_raw(block.length, &image, &size);
  if (result != 0) return result;
  result = pmcore_stringtable_load(table, image, size);
  // The table refuses a malformed image as a bad argument; here that is bytes that do not parse.
  return result == PMCORE_DT_ERR_ARGUMENT ? PMLIB_PLAYLIST_E_BAD_DATA : result;
}

// Appends an entry to values, which holds entries in ascending ident order only. The entry goes in
// under a key above every present one, so that the sorted insertion puts it last, and then gets
// its ident id: the entries of one item keep the order they were written in, which a sorted
// insertion among equal ids would not keep (and which ORDER and LIMIT ... PER see through the
// item's first value).
pmlib_error_t append_entry(pmcore_vector2_t values, const c::ValueEntry& entry) {
  const c::ValueEntry placeholder = {entry.value, UINT32_MAX};
  uint32_t index = 0;
  pmlib_error_t result = pmcore_vector2_add(values, &placeholder, sizeof placeholder, &index);
  void* stored = nullptr;
  if (result == 0) result = pmcore_vector2_get(values, index, &stored);
  if (result == 0) static_cast<c::ValueEntry*>(stored)->ident_id = entry.ident_id;
  return result;
}

pmlib_error_t read_entries(Reader* in, uint32_t count, c::AttributeColumn* column) {
  // Each entry takes at least three bytes: a count the bytes cannot hold reserves no more.
  const size_t possible = in->remaining() / 3;
  pmlib_error_t result = pmcore_vector2_reserve(
      column->values, count < possible ? count : static_cast<uint32_t>(possible));
  // Entries in order are gathered here and appended a run at a time, which puts them where
  // append_entry would, one by one.
  constexpr uint32_t kRun = 256;
  c::ValueEntry run[kRun];
  uint32_t gathered = 0;
  uint32_t last_ident = 0;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    bool is_text = false;
    uint32_t ident_id = 0;
    uint32_t value = 0;
    result = in->read_bool(&is_text);
    if (result == 0) result = in->read_uint(&ident_id);
    if (result == 0) result = in->read_uint(&value);
    if (result != 0) break;
    // The value is written without bit 31; a number carrying it would read as a text id.
    if ((value & kItemValueTextBit) != 0) return PMLIB_PLAYLIST_E_BAD_DATA;
    if (is_text) value |= kItemValueTextBit;
    // Filled field by field from the two words: an entry put together in memory and then copied
    // whole stalls the copy on every entry.
    const c::ValueEntry entry = {value, ident_id};
    if (ident_id >= last_ident && ident_id != UINT32_MAX) {
      last_ident = ident_id;
      if (g_plain_format) {
        result = append_entry(column->values, entry);
        continue;
      }
      run[gathered].value = value;
      run[gathered].ident_id = ident_id;
      ++gathered;
      if (gathered == kRun) {
        result = pmcore_vector2_append(column->values, run, gathered);
        gathered = 0;
      }
    } else {
      // Out of order (not bytes of this writer): an ordinary sorted insertion, after the run.
      if (gathered > 0) result = pmcore_vector2_append(column->values, run, gathered);
      gathered = 0;
      if (result == 0) result = pmcore_vector2_add(column->values, &entry, sizeof entry, nullptr);
      last_ident = UINT32_MAX;
    }
  }
  if (result == 0 && gathered > 0) result = pmcore_vector2_append(column->values, run, gathered);
  return result;
}

pmlib_error_t read_attribute(Reader* in, const BlockHeader& block, ReadState* state) {
  if (state->record == nullptr) return PMLIB_PLAYLIST_E_BAD_DATA;
  if (!known_version(block.version)) return PMLIB_PLAYLIST_E_UNSUPPORTED;
  uint32_t count = 0;
  const char* raw_name = nullptr;
  uint32_t raw_size = 0;
  pmlib_error_t result = in->read_uint(&count);
  if (result == 0) result = in->read_raw(block.length, &raw_name, &raw_size);
  if (result != 0) return result;
  ++state->attribute_blocks;
  pmcore::MemPtr<char> name(copy_text(raw_name, raw_size));
  if (name == nullptr) return PMLIB_PLAYLIST_E_MEMORY;

  const attributes::AttributeImpl* implementation = nullptr;
  if (attributes::registry_find(name.get(), &implementation) != 0) {
    PMCORE_LOG_WARNING(
        "Collection '%s' has Attribute '%s' for which no support was found. Skipping.",
        state->record->name, name.get());
    for (uint64_t i = 0; i < 3ull * count; ++i) {
      result = in->skip();
      if (result != 0) return result;
    }
    return 0;
  }
  c::AttributeColumn* column = nullptr;
  result = c::column_create(implementation, &column);
  if (result != 0) return result;
  result = read_entries(in, count, column);
  // Entries that came in order leave the column sorted already; this orders any others.
  if (result == 0) result = c::column_sort(column);
  if (result != 0) {
    c::column_release(column);
    return result;
  }
  return c::insert_column(state->record, name.get(), column);
}

// Reads block after block until no marker is left. The bytes may end after any complete block;
// whether they add up is decided at the end.
pmlib_error_t read_blocks(Reader* in, ReadState* state) {
  for (;;) {
    const msgpack_object* object = nullptr;
    pmlib_error_t result = in->next(&object);
    if (result == kNoObject) break;
    if (result != 0) return result;
    if (object->type != MSGPACK_OBJECT_POSITIVE_INTEGER) return PMLIB_PLAYLIST_E_BAD_DATA;
    const uint64_t marker = object->via.u64;
    if (marker != kHeaderMarker && marker != kIdentTableMarker && marker != kTextTableMarker &&
        marker != kAttributeMarker) {
      break;  // not a block of a collection: the rest of the bytes is not looked at
    }
    BlockHeader block = {0, 0};
    result = read_block_header(in, &block);
    if (result != 0) return result;
    if (marker == kHeaderMarker) {
      result = read_header(in, block, state);
    } else if (marker == kAttributeMarker) {
      result = read_attribute(in, block, state);
    } else if (state->record == nullptr) {
      result = PMLIB_PLAYLIST_E_BAD_DATA;
    } else if (!known_version(block.version)) {
      result = PMLIB_PLAYLIST_E_UNSUPPORTED;
    } else {
      result = read_table(
          in, block, marker == kIdentTableMarker ? state->record->idents : state->record->texts);
    }
    if (result != 0) return result;
  }
  if (state->record == nullptr) return PMLIB_PLAYLIST_E_BAD_DATA;
  if (state->attribute_blocks != state->attribute_count) return PMLIB_PLAYLIST_E_BAD_DATA;
  return 0;
}

int compare_values(const void* a, const void* b, void*) {
  const uint32_t x = *static_cast<const uint32_t*>(a);
  const uint32_t y = *static_cast<const uint32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Whether one item's run of entries holds a value twice. Short runs (the usual few values) are
// compared pairwise; a long one is sorted in a copy, so that no bytes make this quadratic.
pmlib_error_t run_holds_a_value_twice(const c::ValueEntry* run, uint32_t count, bool* out) {
  *out = false;
  constexpr uint32_t kPairwise = 16;
  if (count <= kPairwise) {
    for (uint32_t i = 1; i < count && !*out; ++i) {
      for (uint32_t j = 0; j < i && !*out; ++j) *out = run[i].value == run[j].value;
    }
    return 0;
  }
  pmcore::MemPtr<uint32_t> values(
      static_cast<uint32_t*>(pmcore::mem_alloc_zeroed(count, sizeof(uint32_t))));
  if (values == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  for (uint32_t i = 0; i < count; ++i) values.get()[i] = run[i].value;
  pmlib_error_t result =
      pmcore::sort_elements(values.get(), count, sizeof(uint32_t), compare_values, nullptr);
  for (uint32_t i = 1; result == 0 && i < count && !*out; ++i) {
    *out = values.get()[i] == values.get()[i - 1];
  }
  return result;
}

// Every value entry must name an ident of the ident table and, for a text value, a text of the
// text table; ids that point nowhere are damaged bytes, refused rather than loaded. After a load
// both tables hold the ids 1 to their count. An item holds a value once: an entry written twice
// for the same item would double its weight, and is damaged bytes too.
pmlib_error_t check_references(const c::Collection* record) {
  uint32_t ident_count = 0;
  uint32_t text_count = 0;
  pmlib_error_t result = pmcore_stringtable_count(record->idents, &ident_count);
  if (result == 0) result = pmcore_stringtable_count(record->texts, &text_count);
  if (result != 0) return result;
  // An ident names one item: an ident table holding a text twice would give two items that no
  // call taking an ident could tell apart, so it is damaged bytes as well. Such a text finds one
  // id for all of its ids; the table knows whether it holds one, which spares a look-up per ident.
  bool repeats = true;
  if (!g_plain_format) result = pmcore_stringtable_repeats(record->idents, &repeats);
  if (result != 0) return result;
  for (uint32_t id = 1; repeats && id <= ident_count; ++id) {
    const char* text = nullptr;
    uint32_t found = 0;
    result = pmcore_stringtable_get(record->idents, id, &text);
    if (result == 0) result = pmcore_stringtable_find(record->idents, text, &found);
    if (result != 0) return result;
    if (found != id) return PMLIB_PLAYLIST_E_BAD_DATA;
  }
  const uint32_t columns = c::column_count(record);
  for (uint32_t i = 0; i < columns; ++i) {
    c::AttributeColumn* column = nullptr;
    result = c::column_at(record, i, &column);
    if (result != 0) return result;
    const c::ValueEntry* entries = nullptr;
    uint32_t count = 0;
    c::column_entries(column, &entries, &count);
    uint32_t run_start = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const c::ValueEntry& entry = entries[k];
      if (entry.ident_id == 0 || entry.ident_id > ident_count) return PMLIB_PLAYLIST_E_BAD_DATA;
      if ((entry.value & kItemValueTextBit) != 0) {
        const uint32_t text = entry.value & ~kItemValueTextBit;
        if (text == 0 || text > text_count) return PMLIB_PLAYLIST_E_BAD_DATA;
      }
      // The column is sorted by ident id: an item's entries are one run.
      if (k + 1 == count || entries[k + 1].ident_id != entry.ident_id) {
        bool twice = false;
        result = run_holds_a_value_twice(entries + run_start, k + 1 - run_start, &twice);
        if (result != 0) return result;
        if (twice) return PMLIB_PLAYLIST_E_BAD_DATA;
        run_start = k + 1;
      }
    }
  }
  return 0;
}

}  // namespace

pmlib_error_t serialized_size(const c::Collection* record, size_t* out) {
  const char* data = nullptr;
  uint32_t ident_size = 0;
  uint32_t text_size = 0;
  pmlib_error_t result = table_image(record->idents, &data, &ident_size);
  if (result == 0) result = table_image(record->texts, &data, &text_size);
  if (result != 0) return result;
  size_t total = name_size(record->name) + ident_size + text_size + kFixedBytes;
  const uint32_t columns = c::column_count(record);
  for (uint32_t i = 0; i < columns; ++i) {
    c::AttributeColumn* column = nullptr;
    const char* name = nullptr;
    result = c::column_at(record, i, &column, &name);
    if (result != 0) return result;
    const c::ValueEntry* entries = nullptr;
    uint32_t count = 0;
    c::column_entries(column, &entries, &count);
    total += name_size(name) + kEntryBytes * count + kColumnBytes;
  }
  *out = total;
  return 0;
}

namespace {

// Writes the collection into `out`. What can refuse the collection is checked before the first
// byte is written.
pmlib_error_t write_into(const c::Collection* record, OutBuffer* out) {
  IdentNumbers idents;
  pmlib_error_t result = idents.build(record->idents);
  uint32_t text_count = 0;
  if (result == 0) result = pmcore_stringtable_count(record->texts, &text_count);
  bool text_gaps = false;
  if (result == 0) result = pmcore_stringtable_buffer(record->texts, nullptr, nullptr, &text_gaps);
  if (result != 0) return result;
  // Text ids are written as they are, so they must survive the reload unchanged.
  if (text_gaps) return PMLIB_PLAYLIST_E_INVALID_STATE;
  const char* name = record->name != nullptr ? record->name : "";
  const size_t size = name_size(name);
  if (size > UINT32_MAX) return PMLIB_PLAYLIST_E_INVALID_STATE;

  Packer packer(out);
  const uint32_t columns = c::column_count(record);
  packer.block_header(kHeaderMarker, static_cast<uint32_t>(size));
  packer.uint(columns);
  packer.raw(name, size);

  const char* image = nullptr;
  uint32_t image_size = 0;
  result = table_image(record->idents, &image, &image_size);
  if (result != 0) return result;
  write_table(&packer, kIdentTableMarker, image, image_size);
  result = table_image(record->texts, &image, &image_size);
  if (result != 0) return result;
  write_table(&packer, kTextTableMarker, image, image_size);

  for (uint32_t i = 0; i < columns && packer.ok(); ++i) {
    c::AttributeColumn* column = nullptr;
    const char* column_name = nullptr;
    result = c::column_at(record, i, &column, &column_name);
    if (result == 0) result = write_column(&packer, column_name, column, idents, text_count);
    if (result != 0) return result;
  }
  if (!packer.ok()) {
    if (out->too_small()) return PMLIB_PLAYLIST_E_BUFFER_TOO_SMALL;
    return out->out_of_memory() ? PMLIB_PLAYLIST_E_MEMORY : PMLIB_PLAYLIST_E_INVALID_STATE;
  }
  return 0;
}

}  // namespace

pmlib_error_t write_collection(const c::Collection* record, uint8_t** bytes_out,
                               size_t* count_out) {
  size_t estimate = 0;
  pmlib_error_t result = serialized_size(record, &estimate);
  if (result != 0) return result;
  // One allocation in the common case: the estimate is an upper bound.
  OutBuffer out;
  if (!out.reserve(estimate)) return PMLIB_PLAYLIST_E_MEMORY;
  result = write_into(record, &out);
  if (result != 0) return result;
  *count_out = out.size();
  *bytes_out = out.release();
  return 0;
}

pmlib_error_t write_collection_to(const c::Collection* record, uint8_t* buffer, size_t capacity,
                                  size_t* count_out) {
  OutBuffer out(buffer, capacity);
  pmlib_error_t result = write_into(record, &out);
  if (result == 0) *count_out = out.size();
  return result;
}

void set_plain_format(bool plain) { g_plain_format = plain; }

pmlib_error_t read_collection(const uint8_t* bytes, size_t count, c::Collection** out) {
  ReadState state;
  pmlib_error_t result;
  {
    Reader in(bytes, count);
    result = read_blocks(&in, &state);
    // Most damage near the end is a cut: the bytes stop inside the last block. Memory running
    // out is no damage, though: told the bytes were cut, a host might throw good bytes away.
    if (result != 0 && frame::low_bits_of(result) != 2 && in.count() - in.position() <= 5) {
      result = PMLIB_PLAYLIST_E_TRUNCATED;
    }
  }
  if (result == 0) result = check_references(state.record);
  if (result != 0) return result;
  *out = state.record;
  state.record = nullptr;
  return 0;
}

}  // namespace pmlib::persistence
