// The walks' work list against a plain stack: last in, first out with each item's node, parent
// and mark, across the items it keeps in its own room and those it puts on the heap, also when
// pushes and pops alternate around that border and after the heap part empties.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/container_fixture.h"
#include "pdl/playlist_pdl_node_stack.h"

namespace {

using NodeStackTest = pmtest::ContainerTest;
using pmlib::pdl::Node;
using pmlib::pdl::NodeStack;

TEST_F(NodeStackTest, PopsWhatWasPushedLastFirstWhereverItIsKept) {
  std::vector<Node> nodes(200);
  std::mt19937 random(5);
  NodeStack stack;
  std::vector<NodeStack::Item> expected;
  // Grows past the room, shrinks into it, grows again, and so on; ends empty.
  for (uint32_t round = 0; round < 4000; ++round) {
    const bool growing = (round / 500) % 2 == 0;
    const bool grow = expected.empty() || (growing ? random() % 4 != 0 : random() % 4 == 0);
    if (round >= 3800) {
      if (expected.empty()) break;
    } else if (grow) {
      const NodeStack::Item item{random() % 7 == 0 ? nullptr : &nodes[random() % nodes.size()],
                                 random() % 5 == 0 ? nullptr : &nodes[random() % nodes.size()],
                                 random() % 2 == 0};
      ASSERT_EQ(stack.push(item.node, item.parent, item.flag), 0u);
      expected.push_back(item);
      continue;
    }
    ASSERT_FALSE(stack.empty());
    const NodeStack::Item popped = stack.pop();
    EXPECT_EQ(popped.node, expected.back().node) << "round " << round;
    EXPECT_EQ(popped.parent, expected.back().parent) << "round " << round;
    EXPECT_EQ(popped.flag, expected.back().flag) << "round " << round;
    expected.pop_back();
  }
  while (!expected.empty()) {
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.pop().node, expected.back().node);
    expected.pop_back();
  }
  EXPECT_TRUE(stack.empty());
}

}  // namespace
