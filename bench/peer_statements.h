// The statements the benchmark peers run, each in the playlist language; the SQL forms and the
// limit loops that do the same work are in peer_sqlite.cpp and peer_limit.cpp.
#ifndef PMLIB_BENCH_PEER_STATEMENTS_H_
#define PMLIB_BENCH_PEER_STATEMENTS_H_

#include <cstdint>

namespace pmbench {

enum class PeerStatement { kQ1, kQ2, kQ3, kQ4, kQ5, kMoreLikeThis };

struct PeerStatementText {
  PeerStatement statement;
  const char* name;
  const char* pdl;  // nullptr: more-like-this with the default options
};

inline constexpr PeerStatementText kPeerStatements[] = {
    {PeerStatement::kQ1, "Q1", "GENERATE PLAYLIST WHERE PM_Genre == 'Rock' LIMIT 25 RESULTS"},
    {PeerStatement::kQ2, "Q2",
     "GENERATE PLAYLIST WHERE PM_Genre LIKE SEED LIMIT 2 PER PM_ArtistName, 25 RESULTS"},
    {PeerStatement::kQ3, "Q3",
     "GENERATE PLAYLIST WHERE PM_Era == '1990s' AND PM_Tempo >= 100 AND PM_Tempo <= 140 "
     "ORDER RAND(1000) LIMIT 25 RESULTS"},
    {PeerStatement::kQ4, "Q4",
     "GENPL ORDER RAND(1000) LIMIT 2 PER PM_ArtistName, 1 PER PM_AlbumName, 25 RESULTS"},
    {PeerStatement::kQ5, "Q5",
     "GENERATE PLAYLIST WHERE (PM_Genre == 'Rock' OR PM_Genre == 'Electronic') AND "
     "PM_Tempo < 120 ORDER PM_Tempo LIKE 100 LIMIT 25 RESULTS"},
    {PeerStatement::kMoreLikeThis, "more-like-this", nullptr},
};

// The literals of the statements as the peers compare them.
struct PeerLiterals {
  uint32_t rock = 0;        // genre id of 'Rock' (a top genre)
  uint32_t electronic = 0;  // genre id of 'Electronic' (a top genre)
  uint32_t era_low = 1990;  // '1990s'
  uint32_t era_high = 1999;
  uint32_t tempo_like = 100;  // ORDER PM_Tempo LIKE 100
};

// Caps of more-like-this with the default options, and of Q2 and Q4.
constexpr uint32_t kResults = 25;

}  // namespace pmbench

#endif  // PMLIB_BENCH_PEER_STATEMENTS_H_
