// The limit loops of the benchmark peer.
#include "peer_limit.h"

#include <algorithm>

namespace pmbench {
// Answers each statement with one pass over the flat columns: run() filters and scores the items
// into entries_, and top() or capped() then orders these words and counts the idents read. The
// counters are sized here by highest dense number plus one, so numbers index them directly, and
// entries_ has room for one entry per item. The library must hold at least one item and outlive
// this object, which keeps a reference to it. Runs share entries_, the counters and random_, so
// they must not overlap.
LimitPeer::LimitPeer(const FlatLibrary& library, const PeerLiterals& literals)
    : library_(library),
      literals_(literals),
      tempo_like_literal_(tempo_likeness(literals.tempo_like)),
      tempo_like_seed_(tempo_likeness(library.seed_tempo)) {
  const uint32_t artists = *std::max_element(library.artist.begin(), library.artist.end()) + 1;
  const uint32_t albums = *std::max_element(library.album.begin(), library.album.end()) + 1;
  per_artist_.resize(artists);
  per_album_.resize(albums);
  entries_.reserve(library.size());
}

// A 32-bit xorshift step: from a nonzero state it never reaches zero. The state carries over
// between runs, so repeated random orders differ.
uint32_t LimitPeer::next_random() {
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  return random_;
}

long LimitPeer::top(size_t k) {
  const size_t n = std::min(k, entries_.size());
  // Only the first n places need order; clamping n keeps the middle iterator inside entries_.
  std::partial_sort(entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(n), entries_.end());
  long read = 0;
  for (size_t i = 0; i < n; ++i) read += library_.idents[item_of(entries_[i])].empty() ? 0 : 1;
  return read;
}

long LimitPeer::capped(bool album_cap) {
  // A full sort, because the caps may refuse any number of leading entries.
  std::sort(entries_.begin(), entries_.end());
  std::fill(per_artist_.begin(), per_artist_.end(), 0);
  if (album_cap) std::fill(per_album_.begin(), per_album_.end(), 0);
  long read = 0;
  for (const uint64_t e : entries_) {
    const uint32_t item = item_of(e);
    if (read == static_cast<long>(kResults)) break;
    uint8_t& artist = per_artist_[library_.artist[item]];
    if (artist >= 2) continue;
    ++artist;
    if (album_cap) {
      uint8_t& album = per_album_[library_.album[item]];
      // The artist's place is already spent here. If an artist's two best items share an album,
      // the second is refused but raises the count to 2, so a third from another album is refused
      // too.
      if (album >= 1) continue;
      ++album;
    }
    read += library_.idents[item].empty() ? 0 : 1;
  }
  return read;
}

long LimitPeer::run(PeerStatement statement) {
  const FlatLibrary& f = library_;
  const uint32_t n = static_cast<uint32_t>(f.size());
  entries_.clear();
  switch (statement) {
    case PeerStatement::kQ1:
      for (uint32_t i = 0; i < n; ++i) {
        // The equal scores leave the item number to decide, so the earliest matches win.
        if (f.genre1[i] == literals_.rock) entries_.push_back(entry(1000, i));
      }
      return top(kResults);
    case PeerStatement::kQ2:
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t g = f.genre.dense[i];
        const int32_t score = f.genre_like.score[g];
        if (g != 0 && score >= 600) entries_.push_back(entry(score, i));
      }
      return capped(false);
    case PeerStatement::kQ3:
      for (uint32_t i = 0; i < n; ++i) {
        if (f.year[i] >= literals_.era_low && f.year[i] <= literals_.era_high &&
            f.tempo[i] >= 100 && f.tempo[i] <= 140) {
          entries_.push_back(entry(static_cast<int32_t>(next_random() % 1001), i));
        }
      }
      return top(kResults);
    case PeerStatement::kQ4:
      for (uint32_t i = 0; i < n; ++i) {
        entries_.push_back(entry(static_cast<int32_t>(next_random() % 1001), i));
      }
      return capped(true);
    case PeerStatement::kQ5:
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t tempo = f.tempo[i];
        // An unknown tempo is 0 and would otherwise pass the upper bound.
        if ((f.genre1[i] == literals_.rock || f.genre1[i] == literals_.electronic) && tempo != 0 &&
            tempo < 120) {
          entries_.push_back(entry(tempo_like_literal_[tempo], i));
        }
      }
      return top(kResults);
    case PeerStatement::kMoreLikeThis:
      // Four table look-ups per item, as the template's four likenesses.
      for (uint32_t i = 0; i < n; ++i) {
        const int32_t genre = f.genre.dense[i] != 0 ? f.genre_like.score[f.genre.dense[i]] : 0;
        const int32_t mood = f.mood.dense[i] != 0 ? f.mood_like.score[f.mood.dense[i]] : 0;
        // One strong likeness is enough; the weaker one still adds to the score.
        if (genre < 600 && mood < 600) continue;
        const int32_t era = f.year[i] != 0 ? f.year_like[f.year[i]] : 0;
        // The likeness table ends at 300, so faster tempos share its last slot.
        const uint32_t tempo = std::min<uint32_t>(f.tempo[i], 300);
        const int32_t pace = tempo != 0 ? tempo_like_seed_[tempo] : 0;
        // Genre 700, mood 500, era 300 and pace 200 give 1000 + 2100 + 300 + 200 = 3600.
        entries_.push_back(entry(2 * mood + 3 * genre + era + pace, i));
      }
      return capped(true);
  }
  return -1;
}

}  // namespace pmbench
