// The SQLite peer of the benchmark: the flat library in an in-memory SQLite database with the
// indexes a careful host would make, and the SQL of each statement (see bench/README.md).
#ifndef PMLIB_BENCH_PEER_SQLITE_H_
#define PMLIB_BENCH_PEER_SQLITE_H_

#include <sqlite3.h>

#include <cstddef>
#include <string>

#include "peer_library.h"
#include "peer_statements.h"

namespace pmbench {

class SqlitePeer {
 public:
  SqlitePeer() = default;
  ~SqlitePeer();
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;

  // Loads the library, its seed likeness tables and the indexes; false with a message in error().
  bool load(const FlatLibrary& library, const PeerLiterals& literals);

  // Runs one statement to its end and answers the number of rows it gave (the idents are read);
  // -1 on a failure (message in error()).
  long run(PeerStatement statement);

  const std::string& error() const { return error_; }

 private:
  bool exec(const char* sql);
  bool prepare_all();
  long read_capped(sqlite3_stmt* statement, bool album_cap);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statements_[6] = {};
  PeerLiterals literals_;
  size_t artist_count_ = 0;  // the highest artist number + 1
  size_t album_count_ = 0;
  std::string error_;
};

}  // namespace pmbench

#endif  // PMLIB_BENCH_PEER_SQLITE_H_
