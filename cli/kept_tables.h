// Collections tables the library set aside: when the store's collections table had a layout the
// library does not write, it was renamed (never deleted), and an information row names it. The
// check command lists them and says how to bring their collections back.
#ifndef PMLIB_CLI_KEPT_TABLES_H_
#define PMLIB_CLI_KEPT_TABLES_H_

#include <string>
#include <vector>

#include "engine.h"

namespace pmcli {

struct KeptTable {
  std::string name;
  uint32_t records = 0;
  std::vector<std::string> fields;  // "name (text)", in order
};

// The kept tables the store's information table names and the store still holds; none when the
// manager offers no store or the store has none.
std::vector<KeptTable> kept_collection_tables(const Engine& engine);

// What `collections check` prints for them: each table, and the sqlite3 commands that copy its
// collections into the collections table.
std::string describe_kept_tables(const std::vector<KeptTable>& kept, const std::string& store_dir);

}  // namespace pmcli

#endif  // PMLIB_CLI_KEPT_TABLES_H_
