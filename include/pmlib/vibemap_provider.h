/* The data-source provider table that every collection of the playlist module registers with the
 * manager for the vibemap module. A sibling module (or a host) finds the tables with
 *
 *   const void* table; void* context;
 *   pmlib_manager_interface_get(PMLIB_VIBEMAP_PROVIDER_INTERFACE, index, &table, &context);
 *
 * and calls them as pmlib_vibemap_provider_t, always passing the context that came with the table
 * (the collection). A collection registers its table when it is created, deserialised or loaded,
 * and unregisters it when its last handle reference is released.
 *
 * Through the table a caller asks the source's name and type, builds a query from include and
 * exclude conditions on list elements (moods, genres, eras, origins), generates it once and reads
 * its results. A query is answered by a statement of the playlist definition language such as
 * "GENERATE PLAYLIST WHERE PM_GENRE == 170000 AND PM_ERA != 11990" over the collection.
 *
 * Every entry answers a pmlib_error_t (0 on success, failures 0x9089xxxx as in pmlib/playlist.h)
 * except entry 1. Entries set no error information of their own; the generation calls they use set
 * it as documented in pmlib/playlist.h. A query is not locked: use one query from one thread at a
 * time (different queries, also on one collection, may be used from different threads). */
#ifndef PMLIB_VIBEMAP_PROVIDER_H_
#define PMLIB_VIBEMAP_PROVIDER_H_

#include <stddef.h>
#include <stdint.h>

#include "pmlib/manager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The name the tables are registered under, and their number of entries. */
#define PMLIB_VIBEMAP_PROVIDER_INTERFACE "_pmlib_vibemap_datasource_provider_interface"
#define PMLIB_VIBEMAP_PROVIDER_ENTRY_COUNT 13u

/* Property keys of get_property (compared ignoring ASCII case). */
#define PMLIB_VIBEMAP_PROPERTY_NAME "pmlib_vibemap_provider_name"
#define PMLIB_VIBEMAP_PROPERTY_TYPE "pmlib_vibemap_provider_type"
#define PMLIB_VIBEMAP_PROPERTY_NETWORK_USE "pmlib_vibemap_provider_network_use"
/* What the type and network-use properties answer for a collection. */
#define PMLIB_VIBEMAP_PROVIDER_TYPE_PLAYLIST "pmlib_playlist"
#define PMLIB_VIBEMAP_NETWORK_USE_NONE "FALSE"

/* The two conditions of query_add_condition (compared exactly, case included). */
#define PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE "pmlib_vibemap_filter_condition_include"
#define PMLIB_VIBEMAP_FILTER_CONDITION_EXCLUDE "pmlib_vibemap_filter_condition_exclude"

/* Stages passed to the progress callback, with their percentages: started (0) before the
 * statement is checked, checked (50) before the playlist is generated, done (100) after it was. */
#define PMLIB_VIBEMAP_PROGRESS_STARTED 1u
#define PMLIB_VIBEMAP_PROGRESS_CHECKED 2u
#define PMLIB_VIBEMAP_PROGRESS_DONE 3u

/* A query of one data source, made by query_create and given back with query_release. Queries are
 * handles of the manager's handle service: every query entry refuses a released, forged or other
 * handle with 0x9089 and the refusal's low 16 bits (0x90890320) instead of reading it. */
typedef struct pmlib_vibemap_query_s* pmlib_vibemap_query_t;

/* Called during query_generate on the generating thread with (callback_data, stage, percent, 0, 0,
 * p_abort). *p_abort is 0 on entry; setting it to 1 at the started or checked stage stops the
 * generation with PMLIB_PLAYLIST_E_ABORTED (0x908901a0). At the done stage it is not looked at. */
typedef void (*pmlib_vibemap_progress_fn)(void* callback_data, uint32_t stage, uint32_t percent,
                                          uint32_t reserved1, uint32_t reserved2,
                                          pmlib_bool_t* p_abort);

/* The table, entries 1 to 13 in this order. `unused` is never read; `context` is the context
 * registered with the table. */
typedef struct pmlib_vibemap_provider_s {
  /* 1: does nothing. */
  void (*entry1)(void* unused, void* context);
  /* 2: answers 0. */
  pmlib_error_t (*entry2)(void* unused, void* context);
  /* 3: PMLIB_PLAYLIST_E_UNSUPPORTED (0x9089000b), logged. */
  pmlib_error_t (*entry3)(void* unused, void* context);

  /* 4: the property under key: PMLIB_VIBEMAP_PROPERTY_NAME answers the collection's name (valid
   * until the collection is renamed or released), PMLIB_VIBEMAP_PROPERTY_TYPE answers
   * "pmlib_playlist" and PMLIB_VIBEMAP_PROPERTY_NETWORK_USE answers "FALSE" (static texts). A NULL
   * context or out, an empty key or any other key: 0x90890001. The name is read as
   * pmlib_playlist_collection_get_name does (a context that is no live collection is refused). */
  pmlib_error_t (*get_property)(void* unused, void* context, const char* key,
                                const char** out_value);

  /* 5, 6: PMLIB_PLAYLIST_E_UNSUPPORTED (0x9089000b), logged. */
  pmlib_error_t (*entry5)(void* unused, void* context);
  pmlib_error_t (*entry6)(void* unused, void* context);

  /* 7: a new empty query of the collection. user is passed on to generation; progress (or NULL)
   * and callback_data are kept for query_generate. A NULL context, out or user: 0x90890001; out of
   * memory: 0x90890002. The query does not hold a reference on the collection: release queries
   * before the collection, or generation answers the handle service's refusal. */
  pmlib_error_t (*query_create)(void* unused, void* context, pmlib_vibemap_query_t* out_query,
                                pmlib_user_handle_t user, pmlib_vibemap_progress_fn progress,
                                void* callback_data);

  /* 8: appends a condition. list_type is a list type such as "pmlib_list_type_genres"; value the
   * element id as decimal text; condition PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE or _EXCLUDE;
   * reserved any non-zero value (its meaning is the caller's). A NULL query, an empty text, a
   * reserved of 0 or another condition: 0x90890001. The texts are not copied: they must stay valid
   * until the query is released. Conditions on types other than moods, genres, eras and origins
   * are accepted and left out of the statement. */
  pmlib_error_t (*query_add_condition)(pmlib_vibemap_query_t query, const char* list_type,
                                       const char* value, const char* condition,
                                       uintptr_t reserved);

  /* 9: generates the query's playlist once: the conditions, in the order added and joined by AND,
   * become "PM_<ATTRIBUTE> == value" (include) or "PM_<ATTRIBUTE> != value" (exclude). A NULL
   * query or no condition at all: 0x90890001; a query already generated: 0x9089003c; the callback
   * asked to stop: 0x908901a0; otherwise the answer of pmlib_playlist_statement_validate or
   * pmlib_playlist_generate_playlist (for example 0x90890601 with a parse message when every
   * condition was left out). A failed generation may be tried again. */
  pmlib_error_t (*query_generate)(pmlib_vibemap_query_t query);

  /* 10: query_generate, then query_result_count. A NULL out: 0x90890001 (nothing generated). */
  pmlib_error_t (*query_generate_and_count)(pmlib_vibemap_query_t query, uint32_t* out_count);

  /* 11: the number of results. A NULL query or out: 0x90890001; not generated yet: 0x9089000d. */
  pmlib_error_t (*query_result_count)(pmlib_vibemap_query_t query, uint32_t* out_count);

  /* 12: the ident and (when out_collection_name is not NULL) the collection name of result index,
   * from 0 in playlist order, as pmlib_playlist_results_enum. The texts live until the query is
   * released. A NULL query: 0x90890001; not generated yet: 0x9089000d; then a NULL out_ident:
   * 0x90890001; an index beyond the last result: 0x90890361. */
  pmlib_error_t (*query_result_get)(pmlib_vibemap_query_t query, uint32_t index,
                                    const char** out_ident, const char** out_collection_name);

  /* 13: frees the query, its conditions and its results. NULL does nothing and answers 0; a
   * handle that is no live query is refused. */
  pmlib_error_t (*query_release)(pmlib_vibemap_query_t query);
} pmlib_vibemap_provider_t;

#ifdef __cplusplus
}
#endif

#endif /* PMLIB_VIBEMAP_PROVIDER_H_ */
