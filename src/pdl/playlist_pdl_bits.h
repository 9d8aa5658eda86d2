// Bit counting and the highest set bit of 64-bit words, for the marks of items.
#ifndef PMLIB_PDL_PLAYLIST_PDL_BITS_H_
#define PMLIB_PDL_PLAYLIST_PDL_BITS_H_

#include <cstdint>

namespace pmlib::pdl {

// Set bits of a word, without the library call the baseline instruction set needs.
inline uint32_t bit_count(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
}

// Set bits of words[0, count).
inline uint32_t bits_set(const uint64_t* words, uint32_t count) {
  uint32_t set = 0;
  for (uint32_t w = 0; w < count; ++w) set += bit_count(words[w]);
  return set;
}

// The index of the highest set bit of a word that has one.
inline uint32_t highest_bit(uint64_t x) { return static_cast<uint32_t>(63 - __builtin_clzll(x)); }

// Reads the set bits of words[0, count) by place from the highest down (bit b of word w is number
// 64 w + b), for places asked in ascending order, each below the number of set bits: one pass
// down the words for all of them.
class BitsFromTop {
 public:
  BitsFromTop() = default;
  BitsFromTop(const uint64_t* words, uint32_t count) : words_(words), word_(count) {}

  // The number of the set bit at place (0 = the highest).
  uint32_t at(uint64_t place) {
    for (uint32_t held; passed_ + (held = bit_count(rest_)) <= place;) {
      passed_ += held;
      rest_ = words_[--word_];
    }
    for (; passed_ < place; ++passed_) rest_ &= ~(uint64_t{1} << highest_bit(rest_));
    return (word_ << 6) | highest_bit(rest_);
  }

 private:
  const uint64_t* words_ = nullptr;
  uint32_t word_ = 0;    // the word rest_ comes from
  uint64_t rest_ = 0;    // its bits not passed yet
  uint64_t passed_ = 0;  // the set bits passed: in the words above and taken from rest_
};

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_BITS_H_
