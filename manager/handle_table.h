// The table behind the handle registry: entries by address in one open-addressing array (linear
// probing, deletion by shifting back, so no marks pile up), so that a look-up costs a hash and
// usually one cache line instead of a bucket and a node of a node-based map. Not locked: the
// registry's mutex guards it.
#ifndef PMLIB_MANAGER_HANDLE_TABLE_H_
#define PMLIB_MANAGER_HANDLE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pmlib/services.h"

namespace pmmgr {

struct HandleEntry {
  uint32_t magic;
  pmlib_client_t client;
  pmlib_handle_delete_fn on_delete;
  uint64_t references;
};

class HandleTable {
 public:
  // The entry of an address, or nullptr.
  HandleEntry* find(const void* key) {
    if (count_ == 0) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.key == key) return &slot.entry;
      if (slot.key == nullptr) return nullptr;
    }
  }

  // Adds the entry unless the address is present (then false and nothing changes). Growth may
  // throw std::bad_alloc, leaving the table as it was.
  bool insert(const void* key, const HandleEntry& entry) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    size_t i = home(key);
    for (; slots_[i].key != nullptr; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return false;
    }
    slots_[i] = Slot{key, entry};
    ++count_;
    return true;
  }

  // Removes the address's entry (which must be present).
  void erase(const void* key) {
    size_t i = home(key);
    while (slots_[i].key != key) i = (i + 1) & mask_;
    // Shift later entries of the probe run back into the gap, so that no search stops early.
    for (size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
      const size_t want = home(slots_[j].key);
      // The entry at j may move to i when its home is not in the cyclic range (i, j].
      const bool stays = i <= j ? (i < want && want <= j) : (i < want || want <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --count_;
  }

  size_t size() const { return count_; }

  template <typename Visit>
  void for_each(Visit visit) const {
    for (const Slot& slot : slots_) {
      if (slot.key != nullptr) visit(slot.key, slot.entry);
    }
  }

  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    count_ = 0;
  }

 private:
  struct Slot {
    const void* key = nullptr;
    HandleEntry entry{};
  };

  size_t home(const void* key) const {
    // Objects are at least 8-byte aligned; Fibonacci hashing spreads neighbouring addresses.
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) >> 3;
    return static_cast<size_t>((bits * 0x9e3779b97f4a7c15ull) >> 32) & mask_;
  }

  void grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.key == nullptr) continue;
      size_t i = home(slot.key);
      while (slots_[i].key != nullptr) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace pmmgr

#endif  // PMLIB_MANAGER_HANDLE_TABLE_H_
