// The limit peer of the benchmark: each statement as a plain loop over the flat columns (filter,
// score by table look-up, partial or full sort, caps), the cost below which no engine on this
// machine can go for the same work.
#ifndef PMLIB_BENCH_PEER_LIMIT_H_
#define PMLIB_BENCH_PEER_LIMIT_H_

#include <cstdint>
#include <vector>

#include "peer_library.h"
#include "peer_statements.h"

namespace pmbench {

class LimitPeer {
 public:
  LimitPeer(const FlatLibrary& library, const PeerLiterals& literals);

  // Runs one statement and answers the number of idents it gave (each one is read).
  long run(PeerStatement statement);

 private:
  // An entry as one word that sorts ascending as highest score first, then earlier item.
  static uint64_t entry(int32_t score, uint32_t item) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(0x7fffffff - score)) << 32) | item;
  }
  static uint32_t item_of(uint64_t entry) { return static_cast<uint32_t>(entry); }

  uint32_t next_random();
  long top(size_t k);
  long capped(bool album_cap);

  const FlatLibrary& library_;
  PeerLiterals literals_;
  std::vector<int32_t> tempo_like_literal_;  // by tempo, to the literal of Q5
  std::vector<int32_t> tempo_like_seed_;     // by tempo, to the seed's tempo
  std::vector<uint8_t> per_artist_;
  std::vector<uint8_t> per_album_;
  std::vector<uint64_t> entries_;
  uint32_t random_ = 2463534242u;
};

}  // namespace pmbench

#endif  // PMLIB_BENCH_PEER_LIMIT_H_
