// The random-number generator: its recurrence on private states and the process-wide state's
// starting value.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/pmcore_random_common.h"

namespace {

TEST(Random, PrivateStateAdvancesByTheRecurrence) {
  uint32_t state = 0;
  EXPECT_EQ(pmcore_random_next(&state), 38u);
  EXPECT_EQ(state, 2531011u);
  // From 1, the well-known sequence of this generator.
  state = 1;
  const uint32_t expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (uint32_t value : expected) EXPECT_EQ(pmcore_random_next(&state), value);
}

TEST(Random, AnswersStayBelow32768AndDependOnlyOnTheState) {
  uint32_t a = 0xDEADBEEFu;
  uint32_t b = 0xDEADBEEFu;
  for (int i = 0; i < 1000; ++i) {
    uint32_t value = pmcore_random_next(&a);
    EXPECT_LT(value, 32768u);
    EXPECT_EQ(pmcore_random_next(&b), value);
  }
  // The top bit of the state never shows in the answer.
  uint32_t high = 0x80000000u;
  uint32_t low = 0x00000000u;
  EXPECT_EQ(pmcore_random_next(&high), pmcore_random_next(&low));
}

// The shared state starts at 0x12345678; checked in a fresh process so no earlier call counts.
TEST(RandomDeathTest, SharedStateStartsAtItsSeed) {
  EXPECT_EXIT(
      {
        uint32_t mirror = 0x12345678u;
        for (int i = 0; i < 5; ++i) {
          if (pmcore_random_next(nullptr) != pmcore_random_next(&mirror)) std::_Exit(1);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
