// The value stack: a chain of nodes from the top down, with one freed node kept back so that a
// push after a pop needs no allocation.
#include "pmcore_stack.h"

#include "pmcore_datatypes.h"
#include "pmcore_memory.h"

namespace {

constexpr uint32_t kMarker = 0xabc56defu;
constexpr const char* kSource = "pmcore_stack";

struct Node {
  uintptr_t value;
  Node* below;  // towards the bottom, or nullptr
};

}  // namespace

struct pmcore_stack_s {
  uint32_t marker;
  pmcore_critsec_t lock;  // present with PMCORE_FLAG_LOCKED; guards every field below
  uint32_t count;
  Node* top;
  Node* spare;  // at most one node kept for reuse
  pmcore_stack_release_fn release;
};

namespace {

using Stack = pmcore_stack_s;

pmlib_error_t report(pmlib_error_t code) { return pmcore::dt::report(code, kSource, __LINE__); }

// Takes the top node off; the node becomes the spare (an earlier spare is freed).
uintptr_t take_top(Stack* s) {
  Node* node = s->top;
  s->top = node->below;
  --s->count;
  uintptr_t value = node->value;
  pmcore::mem_free(s->spare);
  node->value = 0;
  node->below = nullptr;
  s->spare = node;
  return value;
}

void release_value(const Stack* s, uintptr_t value) {
  if (s->release != nullptr && value != 0) s->release(value);
}

}  // namespace

pmlib_error_t pmcore_stack_create(pmcore_stack_t* out, uint32_t flags,
                                  pmcore_stack_release_fn release) {
  if (out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  Stack* s = nullptr;
  pmlib_error_t code = pmcore::dt::new_container(flags, &s);
  if (code != 0) return report(code);
  s->marker = kMarker;
  s->release = release;
  *out = s;
  return 0;
}

pmlib_error_t pmcore_stack_delete(pmcore_stack_t stack) {
  if (stack == nullptr) return 0;
  if (stack->marker != kMarker) return report(PMCORE_DT_ERR_BAD_RECORD);
  return report(pmcore::dt::delete_container(stack, [](Stack* s) {
    while (s->top != nullptr) release_value(s, take_top(s));
    pmcore::mem_free(s->spare);
    s->spare = nullptr;
  }));
}

pmlib_error_t pmcore_stack_push(pmcore_stack_t stack, uintptr_t value) {
  if (stack == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(stack, kMarker, PMCORE_DT_ERR_BAD_RECORD);
  if (access.code() != 0) return report(access.code());
  Node* node = stack->spare;
  if (node != nullptr) {
    stack->spare = nullptr;
  } else {
    node = static_cast<Node*>(pmcore::mem_alloc(sizeof(Node)));
    if (node == nullptr) return report(PMCORE_DT_ERR_MEMORY);
  }
  node->value = value;
  node->below = stack->top;
  stack->top = node;
  ++stack->count;
  return 0;
}

pmlib_error_t pmcore_stack_pop(pmcore_stack_t stack, uintptr_t* value_out) {
  if (stack == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(stack, kMarker, PMCORE_DT_ERR_BAD_RECORD);
  if (access.code() != 0) return report(access.code());
  if (stack->top == nullptr) return PMCORE_DT_NOT_FOUND;
  uintptr_t value = take_top(stack);
  if (value_out != nullptr) {
    *value_out = value;
  } else {
    release_value(stack, value);
  }
  return 0;
}

pmlib_error_t pmcore_stack_count(pmcore_stack_t stack, uint32_t* count_out) {
  if (stack == nullptr || count_out == nullptr) return report(PMCORE_DT_ERR_ARGUMENT);
  pmcore::dt::Access access(stack, kMarker, PMCORE_DT_ERR_BAD_RECORD);
  if (access.code() != 0) return report(access.code());
  *count_out = stack->count;
  return 0;
}
