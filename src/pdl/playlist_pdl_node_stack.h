// The work list of the walks over a clause tree (resolution, preparation): nodes waiting to be
// visited, on the heap rather than the call stack, so that no tree is too deep to walk. Each
// item may name the node it hangs from and on which side, and carry a mark of its walk's own.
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

  bool empty() const {
    uint32_t count = 0;
    if (stack_ != nullptr) pmcore_stack_count(stack_, &count);
    return count == 0;
  }

  // The top item; the stack must not be empty.
  Item pop() {
    uintptr_t node = 0;
    uintptr_t parent = 0;
    pmcore_stack_pop(stack_, &node);
    pmcore_stack_pop(stack_, &parent);
    return Item{reinterpret_cast<Node*>(node), reinterpret_cast<Node*>(parent & ~uintptr_t{1}),
                (parent & 1u) != 0};
  }

 private:
  pmcore_stack_t stack_ = nullptr;
};

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_NODE_STACK_H_
