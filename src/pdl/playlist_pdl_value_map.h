// A small open-addressing map from a 32-bit item value to a 32-bit number, for one run operation:
// the score a criterion gives each distinct value (a library holds a few hundred genres, years
// and tempos, so most items are scored by a look-up), or the group a LIMIT ... PER value falls in.
// Small values (tempos, years, list ids) sit in a direct table beside it, reached without
// hashing and grown to the largest of them, and so do texts (by their dense ids) once a map
// holds many: a library has a mood profile or an album title for nearly every item, and a table
// that size is cheaper than a hash that size.
#ifndef PMLIB_PDL_PLAYLIST_PDL_VALUE_MAP_H_
#define PMLIB_PDL_PLAYLIST_PDL_VALUE_MAP_H_

#include <cstdint>

#include "core/pmcore_memory.h"

namespace pmlib::pdl {

class ValueMap {
 public:
  ValueMap() = default;
  ~ValueMap() {
    pmcore::mem_free(slots_);
    pmcore::mem_free(direct_);
    pmcore::mem_free(texts_);
  }
  ValueMap(const ValueMap&) = delete;
  ValueMap& operator=(const ValueMap&) = delete;

  // The number kept for value, or nullptr.
  const int32_t* find(uint32_t value) const {
    if (value < direct_size_ && direct_[value] != kUnknown) return &direct_[value];
    if (const uint32_t id = value & ~kTextBit; value != id && id < texts_size_) {
      if (texts_[id] != kUnknown) return &texts_[id];
    }
    if (slots_ == nullptr) return nullptr;
    for (uint32_t i = hash(value) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.used == 0) return nullptr;
      if (slot.value == value) return &slot.number;
    }
  }
  // Asks the processor to fetch the cell find(value) reads first.
  void prefetch(uint32_t value) const {
    if (value < direct_size_) {
      __builtin_prefetch(direct_ + value);
    } else if (const uint32_t id = value & ~kTextBit; value != id && id < texts_size_) {
      __builtin_prefetch(texts_ + id);
    } else if (slots_ != nullptr) {
      __builtin_prefetch(slots_ + (hash(value) & mask_));
    }
  }
  // Keeps number for value (not present yet). False when memory ran out: the map then simply
  // knows less, and callers compute what they did not find.
  bool put(uint32_t value, int32_t number) {
    // kUnknown would read as never asked for there; short of memory, the hash keeps it too.
    if (number != kUnknown && (value < direct_size_ || value < direct_limit_) &&
        (value < direct_size_ || grow_to_cover(&direct_, &direct_size_, kDirectFirst, value))) {
      direct_[value] = number;
      ++direct_used_;
      return true;
    }
    if ((value & kTextBit) != 0 && (used_ >= kTextsAfter || texts_early_) && number != kUnknown &&
        put_text(value & ~kTextBit, number)) {
      return true;
    }
    if ((used_ + 1) * 2 > capacity() && !grow()) return false;
    insert(value, number);
    return true;
  }
  // About to be asked about `lookups` values (a walk over a column's items): the direct table
  // may then grow to cover values up to that many, as filling it costs about what that many
  // look-ups in the hash would; until then it covers the smallest values only. Texts likewise go
  // to their table from the first, where a walk that long is expected.
  void expect_lookups(uint32_t lookups) {
    const uint32_t limit = lookups < kDirectLargest ? lookups : kDirectLargest;
    if (limit > direct_limit_) direct_limit_ = limit;
    if (lookups >= kTextsAfter * 4) texts_early_ = true;
  }
  // Room for count more hashed values without growing on the way (a column's distinct values
  // scored one after the other would otherwise rehash the map several times), in one table of
  // the size doubling would reach.
  void reserve(uint32_t count) {
    const uint64_t wanted = (uint64_t{used_} + count) * 2;
    if (wanted <= capacity() || wanted > (uint64_t{1} << 24)) return;
    uint32_t reached = capacity() == 0 ? kHashFirst : capacity();
    while (reached < wanted) reached *= 2;
    (void)grow_to(reached);
  }
  uint32_t size() const { return used_ + direct_used_; }
  void clear() {
    pmcore::mem_free(slots_);
    slots_ = nullptr;
    pmcore::mem_free(direct_);
    direct_ = nullptr;
    direct_size_ = 0;
    direct_limit_ = kDirectFirst;
    texts_early_ = false;
    direct_used_ = 0;
    pmcore::mem_free(texts_);
    texts_ = nullptr;
    texts_size_ = 0;
    mask_ = 0;
    used_ = 0;
  }

 private:
  static constexpr uint32_t kHashFirst = 64;         // the hash's first size
  static constexpr uint32_t kDirectFirst = 1024;     // the direct table's first size
  static constexpr uint32_t kDirectLargest = 16384;  // from it on, always hashed
  static constexpr int32_t kUnknown = INT32_MIN;
  static constexpr uint32_t kTextBit = 0x80000000u;    // a text value: the rest is its id
  static constexpr uint32_t kTextsAfter = 4096;        // hashed entries before texts go direct
  static constexpr uint32_t kTextsLargest = 1u << 26;  // ids beyond stay hashed
  struct Slot {
    uint32_t value;
    int32_t number;
    uint32_t used;
  };
  static uint32_t hash(uint32_t value) { return (value * 0x9e3779b1u) >> 7; }
  uint32_t capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }
  void insert(uint32_t value, int32_t number) {
    uint32_t i = hash(value) & mask_;
    while (slots_[i].used != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{value, number, 1};
    ++used_;
  }
  bool grow() { return grow_to(capacity() == 0 ? kHashFirst : capacity() * 2); }
  // Rehashes into a table of new_capacity slots (a power of two above the kept values).
  bool grow_to(uint32_t new_capacity) {
    const uint32_t old_capacity = capacity();
    auto* made = static_cast<Slot*>(pmcore::mem_alloc_zeroed(new_capacity, sizeof(Slot)));
    if (made == nullptr) return false;
    Slot* old = slots_;
    slots_ = made;
    mask_ = new_capacity - 1;
    used_ = 0;
    for (uint32_t i = 0; i < old_capacity; ++i) {
      if (old[i].used != 0) insert(old[i].value, old[i].number);
    }
    pmcore::mem_free(old);
    return true;
  }

  // Grows *table (of *size numbers, doubling from first) to cover index, the new part unknown.
  // False when memory ran out: the table is then as it was.
  static bool grow_to_cover(int32_t** table, uint32_t* size, uint32_t first, uint32_t index) {
    uint32_t grown_size = *size == 0 ? first : *size;
    while (grown_size <= index) grown_size *= 2;
    auto* grown = static_cast<int32_t*>(pmcore::mem_realloc(*table, grown_size * sizeof(int32_t)));
    if (grown == nullptr) return false;
    for (uint32_t i = *size; i < grown_size; ++i) grown[i] = kUnknown;
    *table = grown;
    *size = grown_size;
    return true;
  }

  // Keeps number for text id in the text table, grown to cover it. False when the id is too
  // large or memory ran out (the hash takes it then).
  bool put_text(uint32_t id, int32_t number) {
    if (id >= kTextsLargest) return false;
    if (id >= texts_size_ && !grow_to_cover(&texts_, &texts_size_, 4 * kTextsAfter, id)) {
      return false;
    }
    texts_[id] = number;
    ++direct_used_;
    return true;
  }

  Slot* slots_ = nullptr;
  int32_t* direct_ = nullptr;  // direct_size_ numbers, kUnknown where none is kept
  uint32_t direct_size_ = 0;
  uint32_t direct_limit_ = kDirectFirst;  // values below it go to the direct table
  bool texts_early_ = false;              // texts go to their table before kTextsAfter
  int32_t* texts_ = nullptr;              // by text id, kUnknown where none is kept
  uint32_t texts_size_ = 0;
  uint32_t mask_ = 0;
  uint32_t used_ = 0;
  uint32_t direct_used_ = 0;
};

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_VALUE_MAP_H_
