// The SQLite peer: schema, indexes, loading and the SQL form of each statement.
#include "peer_sqlite.h"

#include <algorithm>
#include <vector>

namespace pmbench {
namespace {

// Copies the flat library into an in-memory database and answers each statement with a prepared
// query. load() must succeed before run(): it creates the tables, fills them in one transaction,
// builds the indexes and prepares the queries with their literals bound. run() then steps a query,
// counts its rows and resets it for the next call. Failures come back as false or -1, with the
// text kept in error_.
constexpr const char* kSchema =
    "CREATE TABLE tracks(id INTEGER PRIMARY KEY, ident TEXT NOT NULL, artist INTEGER NOT NULL,"
    " album INTEGER NOT NULL, genre INTEGER, genre1 INTEGER, year INTEGER, tempo INTEGER,"
    " mood INTEGER);"
    // The seed's rows of the correlation tables, and the tempo likeness to the seed's tempo.
    "CREATE TABLE genre_like(genre INTEGER PRIMARY KEY, score INTEGER NOT NULL);"
    "CREATE TABLE mood_like(mood INTEGER PRIMARY KEY, score INTEGER NOT NULL);"
    "CREATE TABLE year_like(year INTEGER PRIMARY KEY, score INTEGER NOT NULL);"
    "CREATE TABLE tempo_like(tempo INTEGER PRIMARY KEY, score INTEGER NOT NULL);";

// Run after the rows are in, so that ANALYZE gathers its statistics from full tables and finished
// indexes.
constexpr const char* kIndexes =
    "CREATE INDEX tracks_genre1_tempo ON tracks(genre1, tempo);"
    "CREATE INDEX tracks_genre ON tracks(genre);"
    "CREATE INDEX tracks_year_tempo ON tracks(year, tempo);"
    "ANALYZE;";

// By PeerStatement. Q4 and more-like-this read their rows in score order and the caps are
// applied while reading (read_capped); the others are complete in SQL.
constexpr const char* kSql[] = {
    // Q1
    "SELECT ident FROM tracks WHERE genre1 = ?1 LIMIT 25",
    // Q2
    "SELECT ident FROM (SELECT t.ident, l.score,"
    " row_number() OVER (PARTITION BY t.artist ORDER BY l.score DESC, t.id) AS n"
    " FROM genre_like l JOIN tracks t ON t.genre = l.genre WHERE l.score >= 600)"
    " WHERE n <= 2 ORDER BY score DESC LIMIT 25",
    // Q3
    "SELECT ident FROM tracks WHERE year BETWEEN ?3 AND ?4 AND tempo BETWEEN 100 AND 140"
    " ORDER BY random() LIMIT 25",
    // Q4
    "SELECT ident, artist, album FROM tracks ORDER BY random()",
    // Q5
    "SELECT ident FROM tracks WHERE genre1 IN (?1, ?2) AND tempo < 120"
    " ORDER BY abs(tempo - ?5) LIMIT 25",
    // more-like-this
    "SELECT t.ident, t.artist, t.album FROM tracks t"
    " LEFT JOIN genre_like g ON g.genre = t.genre LEFT JOIN mood_like m ON m.mood = t.mood"
    " LEFT JOIN year_like e ON e.year = t.year LEFT JOIN tempo_like p ON p.tempo = t.tempo"
    " WHERE g.score >= 600 OR m.score >= 600"
    " ORDER BY 2 * ifnull(m.score, 0) + 3 * ifnull(g.score, 0) + ifnull(e.score, 0)"
    " + ifnull(p.score, 0) DESC",
};

// Turns the library's 0 for "no value" into NULL. NULL satisfies no comparison and joins no
// likeness row, so an unknown tempo stays out of "tempo < 120" without a test of its own.
void bind_value(sqlite3_stmt* s, int index, uint32_t value) {
  if (value == 0) {
    sqlite3_bind_null(s, index);
  } else {
    sqlite3_bind_int64(s, index, value);
  }
}

}  // namespace

SqlitePeer::~SqlitePeer() {
  // Statements go first, because sqlite3_close refuses a connection that still has some.
  // Finalizing a null pointer does nothing, so a load that stopped halfway is handled as well.
  for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
  if (db_ != nullptr) sqlite3_close(db_);
}

bool SqlitePeer::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // SQLite allocated the message, so it is copied before sqlite3_free releases it.
  error_ = message != nullptr ? message : "sqlite3_exec failed";
  sqlite3_free(message);
  return false;
}

bool SqlitePeer::load(const FlatLibrary& library, const PeerLiterals& literals) {
  literals_ = literals;
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK) {
    error_ = "no in-memory database";
    return false;
  }
  if (!exec(kSchema) || !exec("BEGIN")) return false;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT INTO tracks VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert,
                         nullptr) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < library.size() && ok; ++i) {
    // Ids follow library order from 1, so Q2's tie-break on t.id prefers the earlier item.
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
    // SQLITE_STATIC makes SQLite use the string in place; the library must stay unchanged while
    // the rows are inserted.
    sqlite3_bind_text(insert, 2, library.idents[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, library.artist[i]);
    sqlite3_bind_int64(insert, 4, library.album[i]);
    // The row stores the element id, not the dense number, because genre_like is keyed by element
    // id; mood works the same way.
    bind_value(insert, 5, library.genre.ids[library.genre.dense[i]]);
    bind_value(insert, 6, library.genre1[i]);
    bind_value(insert, 7, library.year[i]);
    bind_value(insert, 8, library.tempo[i]);
    bind_value(insert, 9, library.mood.ids[library.mood.dense[i]]);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // A stepped statement must be reset before it accepts new bindings.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);

  // The likeness tables, keyed by the values they score.
  auto fill = [&](const char* sql, size_t count, auto key, auto score) {
    sqlite3_stmt* s = nullptr;
    // ok is shared with the row loop above, so a failed insert there makes this return before
    // anything is prepared.
    if (!ok || sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return false;
    // Index 0 stands for "no value" and gets no row; a tempo table covering 0 to 300 yields rows 1
    // to 300.
    for (size_t i = 1; i < count && ok; ++i) {
      sqlite3_bind_int64(s, 1, key(i));
      sqlite3_bind_int64(s, 2, score(i));
      ok = sqlite3_step(s) == SQLITE_DONE;
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return ok;
  };
  const std::vector<int32_t> tempo = tempo_likeness(library.seed_tempo);
  // Genre and mood rows take their key from ids, while for year and tempo the index is itself the
  // key. The chain stops at the first table that fails.
  ok = fill(
           "INSERT INTO genre_like VALUES (?, ?)", library.genre.ids.size(),
           [&](size_t i) { return library.genre.ids[i]; },
           [&](size_t i) { return library.genre_like.score[i]; }) &&
       fill(
           "INSERT INTO mood_like VALUES (?, ?)", library.mood.ids.size(),
           [&](size_t i) { return library.mood.ids[i]; },
           [&](size_t i) { return library.mood_like.score[i]; }) &&
       fill(
           "INSERT INTO year_like VALUES (?, ?)", library.year_like.size(),
           [&](size_t i) { return i; }, [&](size_t i) { return library.year_like[i]; }) &&
       fill(
           "INSERT INTO tempo_like VALUES (?, ?)", tempo.size(), [&](size_t i) { return i; },
           [&](size_t i) { return tempo[i]; });
  if (!ok) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  // Artist and album numbers index the cap counters directly, so the size is the highest number
  // plus one: 4999 needs 5000 counters. This needs at least one item.
  artist_count_ = *std::max_element(library.artist.begin(), library.artist.end()) + 1;
  album_count_ = *std::max_element(library.album.begin(), library.album.end()) + 1;
  // Preparing comes last so that the query plans can use the new indexes and statistics.
  return exec("COMMIT") && exec(kIndexes) && prepare_all();
}

bool SqlitePeer::prepare_all() {
  // kSql must keep the order of PeerStatement, since run() uses the enum value as the index into
  // statements_.
  for (size_t i = 0; i < std::size(kSql); ++i) {
    if (sqlite3_prepare_v2(db_, kSql[i], -1, &statements_[i], nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    sqlite3_stmt* s = statements_[i];
    // This is the highest parameter number, not how many are used: Q3 names only ?3 and ?4 but
    // reports 4, so values 1 to 4 are bound. Q4 reports 0 and binds nothing.
    const int parameters = sqlite3_bind_parameter_count(s);
    const uint32_t values[] = {literals_.rock, literals_.electronic, literals_.era_low,
                               literals_.era_high, literals_.tempo_like};
    // Bindings survive sqlite3_reset, so binding once here serves every later run.
    for (int p = 1; p <= parameters && p <= 5; ++p) sqlite3_bind_int64(s, p, values[p - 1]);
  }
  return true;
}

long SqlitePeer::read_capped(sqlite3_stmt* s, bool album_cap) {
  // The caps in statement order over the rows in score order: an item passes the artist cap
  // when its artist has given fewer than 2, and then the album cap when its album has given
  // none; it counts for each cap it passes.
  std::vector<uint8_t> per_artist(artist_count_);
  // Both counter arrays start at zero for each call, so no cap carries over from an earlier run.
  std::vector<uint8_t> per_album(album_count_);
  long rows = 0;
  int step = SQLITE_ROW;
  // The row count is tested before stepping, so no further row is fetched once 25 are counted.
  while (rows < static_cast<long>(kResults) && (step = sqlite3_step(s)) == SQLITE_ROW) {
    const auto artist = static_cast<size_t>(sqlite3_column_int64(s, 1));
    const auto album = static_cast<size_t>(sqlite3_column_int64(s, 2));
    if (per_artist[artist] >= 2) continue;
    ++per_artist[artist];
    if (album_cap) {
      // A row refused here has already used one of its artist's two places, as in
      // LimitPeer::capped.
      if (per_album[album] >= 1) continue;
      ++per_album[album];
    }
    if (sqlite3_column_text(s, 0) != nullptr) ++rows;
  }
  // SQLITE_ROW means the limit ended the loop and SQLITE_DONE that the rows ran out; other codes
  // are failures.
  return step == SQLITE_ROW || step == SQLITE_DONE ? rows : -1;
}

long SqlitePeer::run(PeerStatement statement) {
  sqlite3_stmt* s = statements_[static_cast<size_t>(statement)];
  long rows = 0;
  int step = SQLITE_DONE;
  if (statement == PeerStatement::kQ4 || statement == PeerStatement::kMoreLikeThis) {
    rows = read_capped(s, true);
  } else {
    // These queries carry their own LIMIT, so they are stepped until SQLITE_DONE.
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
      if (sqlite3_column_text(s, 0) != nullptr) ++rows;
    }
    if (step != SQLITE_DONE) rows = -1;
  }
  // Copied before the reset, since later calls on the connection may replace the message.
  if (rows < 0) error_ = sqlite3_errmsg(db_);
  // Rewinds the query for its next run, and ends the read that read_capped() may have left
  // partway.
  sqlite3_reset(s);
  return rows;
}

}  // namespace pmbench
