// Byte flags packed into the words of item marks against a bit-by-bit loop: every flag lands on
// its own bit, whatever byte order the machine loads words in, and the words keep what they held.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pdl/playlist_pdl_marks.h"

namespace {

using pmlib::pdl::pack_flags;

TEST(PackFlagsTest, EachFlagBecomesItsBitOverWhatTheWordsHeld) {
  constexpr uint32_t kWords = 5;
  std::mt19937 random(11);
  struct Case {
    const char* name;
    uint32_t one_in;  // a flag is set with chance 1 / one_in (0: only `single` is set)
    int single;
  };
  std::vector<Case> cases = {{"none", 0, -1}, {"all", 1, -1}, {"half", 2, -1}, {"sparse", 17, -1}};
  for (int at = 0; at < 64 * static_cast<int>(kWords); at += 7) cases.push_back({"one", 0, at});
  for (const Case& c : cases) {
    std::vector<uint8_t> flags(64 * kWords, 0);
    for (uint32_t i = 0; i < flags.size(); ++i) {
      flags[i] = c.one_in != 0 ? (random() % c.one_in == 0 ? 1 : 0)
                               : (static_cast<int>(i) == c.single ? 1 : 0);
    }
    std::vector<uint64_t> held(kWords);
    for (uint64_t& word : held) word = (uint64_t{random()} << 32) ^ random();
    std::vector<uint64_t> expected = held;
    for (uint32_t i = 0; i < flags.size(); ++i) {
      if (flags[i] != 0) expected[i / 64] |= uint64_t{1} << (i % 64);
    }
    std::vector<uint64_t> packed = held;
    pack_flags(flags.data(), packed.data(), kWords);
    EXPECT_EQ(packed, expected) << c.name << " " << c.single;
  }
}

}  // namespace
