// The module's one way to allocate: thin wrappers over the manager's memory functions, an RAII
// holder that frees through the manager, and typed create/destroy helpers. Nothing in the module
// calls new, malloc or a standard container; the module is built without exceptions.
#ifndef PMLIB_CORE_PMCORE_MEMORY_H_
#define PMLIB_CORE_PMCORE_MEMORY_H_

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "pmlib/services.h"

namespace pmcore {

inline void* mem_alloc(size_t size) { return pmlib_manager_memory_alloc(size); }
inline void* mem_alloc_zeroed(size_t count, size_t size) {
  return pmlib_manager_memory_alloc_zeroed(count, size);
}
inline void* mem_realloc(void* block, size_t size) {
  return pmlib_manager_memory_realloc(block, size);
}
inline void mem_free(void* block) { pmlib_manager_memory_free(block); }
inline void* mem_fill(void* destination, int byte, size_t count) {
  return pmlib_manager_memory_fill(destination, byte, count);
}
inline void* mem_copy(void* destination, const void* source, size_t count) {
  return pmlib_manager_memory_copy(destination, source, count);
}
inline void* mem_move(void* destination, const void* source, size_t count) {
  return pmlib_manager_memory_move(destination, source, count);
}

// Zeroed storage for one T, constructed in place; nullptr when memory ran out.
template <typename T, typename... Args>
T* mem_new(Args&&... args) {
  void* block = mem_alloc_zeroed(1, sizeof(T));
  if (block == nullptr) return nullptr;
  return ::new (block) T(std::forward<Args>(args)...);
}

// Destroys and frees what mem_new made; nullptr does nothing.
template <typename T>
void mem_delete(T* object) {
  if (object == nullptr) return;
  object->~T();
  mem_free(object);
}

// Frees a block through the manager when the holder goes out of scope.
struct MemFree {
  void operator()(void* block) const { mem_free(block); }
};
template <typename T>
using MemPtr = std::unique_ptr<T, MemFree>;

}  // namespace pmcore

#endif  // PMLIB_CORE_PMCORE_MEMORY_H_
