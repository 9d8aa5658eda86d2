// Seeding what the tool runs.
#include "random_seed.h"

#include <random>

#include "engine.h"
#include "track_mdo.h"

namespace pmcli {
namespace {

bool is_blank(char c) { return c > 0 && c <= ' '; }
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A word the statement language reads as RAND: "RAND" or its leading part, in any case.
bool is_rand_word(const std::string& word) {
  static const char kRand[] = "rand";
  if (word.empty() || word.size() > 4) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    const char lower = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] + 32) : word[i];
    if (lower != kRand[i]) return false;
  }
  return true;
}

// A seed for the n-th RAND term: a step of a 64-bit mix, cut to 31 bits and never 0.
uint32_t term_seed(uint32_t seed, uint32_t n) {
  uint64_t x = (static_cast<uint64_t>(seed) << 32) | n;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  const auto value = static_cast<uint32_t>(x & 0x7fffffffu);
  return value == 0 ? 1 : value;
}

// Runs "ORDER RAND(1)" over a collection `times` times: one draw per item and run.
void draw(pmlib_user_handle_t user, pmlib_playlist_collection_handle_t collection, uint32_t times) {
  for (uint32_t i = 0; i < times; ++i) {
    ResultsRef results;
    check(pmlib_playlist_generate_playlist(user, "GENERATE PLAYLIST ORDER RAND(1)", collection,
                                           nullptr, results.out()),
          "seeding the random order");
  }
}

}  // namespace

uint32_t run_seed(std::optional<uint32_t> given) {
  if (given) return *given;
  std::random_device source;
  return source();
}

std::string seed_statement(const std::string& statement, uint32_t seed) {
  std::string out;
  uint32_t terms = 0;
  size_t i = 0;
  const size_t n = statement.size();
  while (i < n) {
    const char c = statement[i];
    if (c == ';') break;  // nothing after it belongs to the statement
    if (c == '\'' || c == '"') {
      // A quoted text runs to the same quote; without one, the rest is left to the module.
      const size_t close = statement.find_first_of(std::string(1, c) + ";", i + 1);
      if (close == std::string::npos || statement[close] == ';') break;
      out.append(statement, i, close + 1 - i);
      i = close + 1;
      continue;
    }
    if (!is_word_char(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && is_word_char(statement[end])) ++end;
    const std::string word = statement.substr(i, end - i);
    out += word;
    i = end;
    if (is_digit(word[0]) || !is_rand_word(word)) continue;
    // "(", blanks, a number, blanks, then ")" means no seed of its own.
    size_t k = i;
    while (k < n && is_blank(statement[k])) ++k;
    if (k >= n || statement[k] != '(') continue;
    ++k;
    while (k < n && is_blank(statement[k])) ++k;
    size_t digits = k;
    if (digits < n && statement[digits] == '-') ++digits;
    const size_t first_digit = digits;
    while (digits < n && is_digit(statement[digits])) ++digits;
    if (digits == first_digit || (digits < n && is_word_char(statement[digits]))) continue;
    size_t close = digits;
    while (close < n && is_blank(statement[close])) ++close;
    if (close >= n || statement[close] != ')') continue;
    out.append(statement, i, digits - i);
    out += ", " + std::to_string(term_seed(seed, terms++));
    i = digits;
  }
  out.append(statement, i, std::string::npos);
  return out;
}

void advance_module_random(pmlib_user_handle_t user, uint32_t seed) {
  // Draws = a + kBig * b, so that the 251 * 251 seeds classes each start the sequence elsewhere
  // for at most 500 small generations.
  constexpr uint32_t kBig = 251;
  const uint32_t a = seed % kBig;
  const uint32_t b = (seed / kBig) % kBig;
  pmtracks::TrackDescription track;
  track.ident = "r";
  MdoRef mdo;
  check(pmtracks::build_track_mdo(track, mdo.out()), "seeding the random order");
  CollectionRef one;
  CollectionRef big;
  check(pmlib_playlist_collection_create("pmplaylist-random-1", one.out()),
        "seeding the random order");
  check(pmlib_playlist_collection_create("pmplaylist-random-251", big.out()),
        "seeding the random order");
  check(pmlib_playlist_collection_add_mdo(one.get(), "r", mdo.get()), "seeding the random order");
  for (uint32_t i = 0; i < kBig; ++i) {
    const std::string ident = "r" + std::to_string(i);
    check(pmlib_playlist_collection_add_mdo(big.get(), ident.c_str(), mdo.get()),
          "seeding the random order");
  }
  draw(user, one.get(), a);
  draw(user, big.get(), b);
}

}  // namespace pmcli
