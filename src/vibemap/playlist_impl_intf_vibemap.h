// The vibemap data-source provider: the table of 13 entries that every collection registers with
// the manager so that the vibemap module can read it as a data source, and the queries behind it.
// A query gathers include/exclude conditions on list elements, turns them into a statement of the
// playlist definition language and generates a playlist from the collection with it.
#ifndef PMLIB_VIBEMAP_PLAYLIST_IMPL_INTF_VIBEMAP_H_
#define PMLIB_VIBEMAP_PLAYLIST_IMPL_INTF_VIBEMAP_H_

#include <cstdint>

#include "core/pmcore_string.h"
#include "core/pmcore_vector.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/vibemap_provider.h"

namespace pmlib::vibemap {

// One filter condition. The texts are the caller's (not copied): they must outlive the query.
struct Condition {
  const char* list_type;
  const char* value;
  uint8_t include;  // 1 include, 0 exclude
};

// The record behind a pmlib_vibemap_query_t; fields in this order. Not locked: a query is used by
// one thread at a time.
struct Query {
  pmlib_playlist_results_handle_t results;        // nullptr until generated; owned (one reference)
  pmcore_vector_t conditions;                     // Condition* in the order added, owned
  pmlib_playlist_collection_handle_t collection;  // the source; no reference held
  pmlib_user_handle_t user;                       // passed on to generation
  pmlib_vibemap_progress_fn progress;             // or nullptr
  void* callback_data;                            // first argument of progress
};

inline Query* query_from_handle(pmlib_vibemap_query_t handle) {
  return reinterpret_cast<Query*>(handle);
}

// The one provider table every collection registers (static; never freed).
const pmlib_vibemap_provider_t& provider_table();

// Appends the statement of the query's conditions to buffer: "GENERATE PLAYLIST WHERE " and, for
// each condition on moods, genres, eras or origins (list type ignoring ASCII case), in order and
// joined by " AND ", the attribute word, "== " or "!= " and the value text unchanged. Conditions on
// other list types write nothing. No condition at all: PMLIB_PLAYLIST_E_ARGUMENT. Buffer failures
// are answered as the string buffer gives them.
pmlib_error_t statement_build(const Query* query, pmcore_strbuf_t buffer);

}  // namespace pmlib::vibemap

#endif  // PMLIB_VIBEMAP_PLAYLIST_IMPL_INTF_VIBEMAP_H_
