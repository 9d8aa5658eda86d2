// The work list of the walks over a clause tree (resolution, preparation): nodes waiting to be
// visited, in a fixed room of the walk's and beyond it on the heap, rather than in nested calls,
// so that no tree is too deep to walk. Each item may name the node it hangs from and on which
// side, and carry a mark of its walk's own.
#ifndef PMLIB_PDL_PLAYLIST_PDL_NODE_STACK_H_
#define PMLIB_PDL_PLAYLIST_PDL_NODE_STACK_H_

#include <cstdint>

#include "core/pmcore_stack.h"
#include "pdl/playlist_pdl_model.h"

namespace pmlib::pdl {

class NodeStack {
 public:
  struct Item {
    Node* node;  // may be nullptr: a missing child, for the walk to refuse in its turn
    Node* parent;
    bool flag;  // the walk's own mark (the left side, a visit after the children)
  };

  NodeStack() = default;
  ~NodeStack() { pmcore_stack_delete(stack_); }
  NodeStack(const NodeStack&) = delete;
  NodeStack& operator=(const NodeStack&) = delete;

  pmlib_error_t push(Node* node, Node* parent, bool flag) {
    // The bottom items stay in the walker's own room: a statement's trees are mostly small, and
    // a walk then allocates nothing. Deeper items go on the heap.
    if (stack_ == nullptr && held_ < kHeld) {
      held_items_[held_++] = Item{node, parent, flag};
      return 0;
    }
    pmlib_error_t code = stack_ == nullptr ? pmcore_stack_create(&stack_, 0, nullptr) : 0;
    // Nodes are aligned, so the mark fits the parent's lowest bit.
    if (code == 0) {
      code = pmcore_stack_push(stack_, reinterpret_cast<uintptr_t>(parent) | (flag ? 1u : 0u));
    }
    if (code == 0) {
      code = pmcore_stack_push(stack_, reinterpret_cast<uintptr_t>(node));
      if (code != 0) pmcore_stack_pop(stack_, nullptr);
    }
    return code;
  }

  bool empty() const { return held_ == 0 && heap_count() == 0; }

  // The top item; the stack must not be empty.
  Item pop() {
    if (heap_count() == 0) return held_items_[--held_];
    uintptr_t node = 0;
    uintptr_t parent = 0;
    pmcore_stack_pop(stack_, &node);
    pmcore_stack_pop(stack_, &parent);
    return Item{reinterpret_cast<Node*>(node), reinterpret_cast<Node*>(parent & ~uintptr_t{1}),
                (parent & 1u) != 0};
  }

 private:
  static constexpr uint32_t kHeld = 32;

  uint32_t heap_count() const {
    uint32_t count = 0;
    if (stack_ != nullptr) pmcore_stack_count(stack_, &count);
    return count;
  }

  Item held_items_[kHeld];
  uint32_t held_ = 0;               // held_items_[0, held_) are the bottom items
  pmcore_stack_t stack_ = nullptr;  // the items above them, two values each
};

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_NODE_STACK_H_
