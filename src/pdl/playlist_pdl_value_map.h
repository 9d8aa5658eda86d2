// A small open-addressing map from a 32-bit item value to a 32-bit number, for one run operation:
// the score a criterion gives each distinct value (a library holds a few hundred genres, years
// and tempos, so most items are scored by a look-up), or the group a LIMIT ... PER value falls in.
// Small values (tempos, years) sit in a direct table beside it, reached without hashing.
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
  }
  ValueMap(const ValueMap&) = delete;
  ValueMap& operator=(const ValueMap&) = delete;

  // The number kept for value, or nullptr.
  const int32_t* find(uint32_t value) const {
    if (value < kDirect) {
      if (direct_ == nullptr || direct_[value] == kUnknown) return nullptr;
      return &direct_[value];
    }
    if (slots_ == nullptr) return nullptr;
    for (uint32_t i = hash(value) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.used == 0) return nullptr;
      if (slot.value == value) return &slot.number;
    }
  }
  // Keeps number for value (not present yet). False when memory ran out: the map then simply
  // knows less, and callers compute what they did not find.
  bool put(uint32_t value, int32_t number) {
    if (value < kDirect) {
      if (number == kUnknown) return false;  // never asked for: it would read as unknown
      if (direct_ == nullptr) {
        direct_ = static_cast<int32_t*>(pmcore::mem_alloc(kDirect * sizeof(int32_t)));
        if (direct_ == nullptr) return false;
        for (uint32_t i = 0; i < kDirect; ++i) direct_[i] = kUnknown;
      }
      direct_[value] = number;
      ++direct_used_;
      return true;
    }
    if ((used_ + 1) * 2 > capacity() && !grow()) return false;
    insert(value, number);
    return true;
  }
  uint32_t size() const { return used_ + direct_used_; }
  void clear() {
    pmcore::mem_free(slots_);
    slots_ = nullptr;
    pmcore::mem_free(direct_);
    direct_ = nullptr;
    direct_used_ = 0;
    mask_ = 0;
    used_ = 0;
  }

 private:
  static constexpr uint32_t kDirect = 1024;
  static constexpr int32_t kUnknown = INT32_MIN;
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
  bool grow() {
    const uint32_t old_capacity = capacity();
    const uint32_t new_capacity = old_capacity == 0 ? 64 : old_capacity * 2;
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

  Slot* slots_ = nullptr;
  int32_t* direct_ = nullptr;  // kDirect numbers, kUnknown where none is kept
  uint32_t mask_ = 0;
  uint32_t used_ = 0;
  uint32_t direct_used_ = 0;
};

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_VALUE_MAP_H_
