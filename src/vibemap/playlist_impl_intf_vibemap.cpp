// The vibemap data-source provider: every collection registers the table below with the manager
// when it comes to life and unregisters it when it is destroyed. The vibemap module asks the
// source's properties through it and runs queries, each answered by a statement generated over
// the collection.
#include "vibemap/playlist_impl_intf_vibemap.h"

#include <cstdint>

#include "collections/playlist_collection.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_vector.h"
#include "frame/playlist_error_map.h"
#include "frame/playlist_module_state.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"

namespace pmlib::vibemap {
namespace {

constexpr char kStatementStart[] = "GENERATE PLAYLIST WHERE ";
constexpr char kAnd[] = " AND ";
constexpr char kInclude[] = "== ";
constexpr char kExclude[] = "!= ";

// The list types a condition may name and the attribute word each one writes.
struct AttributeWord {
  const char* list_type;
  const char* word;
};
constexpr AttributeWord kAttributeWords[] = {
    {"pmlib_list_type_moods", "PM_MOOD "},
    {"pmlib_list_type_genres", "PM_GENRE "},
    {"pmlib_list_type_eras", "PM_ERA "},
    {"pmlib_list_type_origins", "PM_ORIGIN "},
};

const char* attribute_word(const char* list_type) {
  for (const AttributeWord& entry : kAttributeWords) {
    if (pmcore_string_equal(list_type, entry.list_type, true)) return entry.word;
  }
  return nullptr;
}

// Codes of the core packages become the module's before the vibemap module sees them.
pmlib_error_t answer(pmlib_error_t raw) { return frame::map_foreign_code(raw); }

// Element release of a query's conditions.
void release_condition(uintptr_t value) { pmcore::mem_free(reinterpret_cast<Condition*>(value)); }

// ---- Entries 1, 2, 3, 5, 6: what the vibemap module asks of them lies outside this module ----

void entry_no_action(void* /*unused*/, void* /*context*/) {}

pmlib_error_t entry_answers_zero(void* /*unused*/, void* /*context*/) { return 0; }

pmlib_error_t entry_unsupported(void* /*unused*/, void* /*context*/) {
  PMCORE_LOG_ERROR(PMLIB_PLAYLIST_E_UNSUPPORTED);
  return PMLIB_PLAYLIST_E_UNSUPPORTED;
}

// ---- Entry 4 ----

pmlib_error_t get_property(void* /*unused*/, void* context, const char* key,
                           const char** out_value) {
  if (context == nullptr || out_value == nullptr || pmcore_string_isempty(key)) {
    return PMLIB_PLAYLIST_E_ARGUMENT;
  }
  if (pmcore_string_equal(key, PMLIB_VIBEMAP_PROPERTY_NAME, true)) {
    // The exported call validates the context as a live collection before reading it, so a table
    // kept past its collection's release is refused instead of read.
    return pmlib_playlist_collection_get_name(
        static_cast<pmlib_playlist_collection_handle_t>(context), out_value);
  }
  if (pmcore_string_equal(key, PMLIB_VIBEMAP_PROPERTY_TYPE, true)) {
    *out_value = PMLIB_VIBEMAP_PROVIDER_TYPE_PLAYLIST;
    return 0;
  }
  if (pmcore_string_equal(key, PMLIB_VIBEMAP_PROPERTY_NETWORK_USE, true)) {
    *out_value = PMLIB_VIBEMAP_NETWORK_USE_NONE;
    return 0;
  }
  return PMLIB_PLAYLIST_E_ARGUMENT;
}

// ---- Entries 7 to 13: queries ----

// Queries are handles of the handle service, so that a released or forged query handed back by
// the vibemap module is refused instead of read. The last release destroys the query.
constexpr uint32_t kQueryMagic = 0x9e7ab1e5u;

void destroy_query(void* object) {
  Query* query = static_cast<Query*>(object);
  pmcore_vector_delete(query->conditions);
  if (query->results != nullptr) (void)pmlib_playlist_results_release(query->results);
  pmcore::mem_free(query);
}

// The query behind a handle once the handle service knows it as a live query; a refusal answers
// 0x9089 with its low 16 bits.
pmlib_error_t checked_query(pmlib_vibemap_query_t handle, Query** out) {
  *out = nullptr;
  if (handle == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  const pmlib_handle_service_t* handles = frame::services().handles;
  if (handles == nullptr) return PMLIB_PLAYLIST_E_NOT_INITIALIZED;
  const pmlib_error_t refusal = handles->validate(handle, kQueryMagic);
  if (refusal != 0) return frame::module_failure(frame::low_bits_of(refusal));
  *out = query_from_handle(handle);
  return 0;
}

pmlib_error_t query_release(pmlib_vibemap_query_t handle) {
  if (handle == nullptr) return 0;
  Query* query = nullptr;
  const pmlib_error_t result = checked_query(handle, &query);
  if (result != 0) return result;
  return answer(frame::services().handles->release_handle(query));
}

pmlib_error_t query_create(void* /*unused*/, void* context, pmlib_vibemap_query_t* out_query,
                           pmlib_user_handle_t user, pmlib_vibemap_progress_fn progress,
                           void* callback_data) {
  if (context == nullptr || out_query == nullptr || user == nullptr) {
    return PMLIB_PLAYLIST_E_ARGUMENT;
  }
  auto* query = static_cast<Query*>(pmcore::mem_alloc_zeroed(1, sizeof(Query)));
  if (query == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  query->collection = static_cast<pmlib_playlist_collection_handle_t>(context);
  query->user = user;
  query->progress = progress;
  query->callback_data = callback_data;
  pmlib_error_t result = pmcore_vector_create(&query->conditions, 0, nullptr, release_condition);
  if (result == 0) {
    result = frame::services().handles->add(frame::client(), query, kQueryMagic, destroy_query);
  }
  if (result != 0) {
    destroy_query(query);
    return answer(result);
  }
  *out_query = reinterpret_cast<pmlib_vibemap_query_t>(query);
  return 0;
}

pmlib_error_t query_add_condition(pmlib_vibemap_query_t handle, const char* list_type,
                                  const char* value, const char* condition, uintptr_t reserved) {
  if (handle == nullptr || pmcore_string_isempty(list_type) || pmcore_string_isempty(value) ||
      pmcore_string_isempty(condition) || reserved == 0) {
    return PMLIB_PLAYLIST_E_ARGUMENT;
  }
  Query* query = nullptr;
  const pmlib_error_t refusal = checked_query(handle, &query);
  if (refusal != 0) return refusal;
  uint8_t include;
  if (pmcore_string_equal(condition, PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE, false)) {
    include = 1;
  } else if (pmcore_string_equal(condition, PMLIB_VIBEMAP_FILTER_CONDITION_EXCLUDE, false)) {
    include = 0;
  } else {
    PMCORE_LOG_ERROR(PMLIB_PLAYLIST_E_ARGUMENT);
    return PMLIB_PLAYLIST_E_ARGUMENT;
  }
  auto* record = static_cast<Condition*>(pmcore::mem_alloc(sizeof(Condition)));
  if (record == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  *record = Condition{list_type, value, include};
  pmlib_error_t result = pmcore_vector_add(query->conditions, reinterpret_cast<uintptr_t>(record));
  if (result != 0) {
    pmcore::mem_free(record);
    return answer(result);
  }
  return 0;
}

// Calls the progress callback, if any, and tells whether it asked to stop.
bool progress_says_stop(const Query* query, uint32_t stage, uint32_t percent,
                        pmlib_bool_t* abort_flag) {
  if (query->progress == nullptr) return false;
  query->progress(query->callback_data, stage, percent, 0, 0, abort_flag);
  return *abort_flag == 1;
}

pmlib_error_t generate_into(Query* query, pmcore_strbuf_t buffer) {
  pmlib_error_t result = statement_build(query, buffer);
  if (result != 0) return result;
  char* statement = nullptr;
  result = pmcore_strbuf_get(buffer, &statement, nullptr);
  if (result != 0) return result;

  pmlib_bool_t abort_flag = 0;
  if (progress_says_stop(query, PMLIB_VIBEMAP_PROGRESS_STARTED, 0, &abort_flag)) {
    return PMLIB_PLAYLIST_E_ABORTED;
  }
  // Only whether the statement parses matters here; whether it needs a seed is not asked.
  pmlib_bool_t needs_seed = 0;
  result = pmlib_playlist_statement_validate(statement, query->collection, &needs_seed);
  if (result != 0) return result;
  if (progress_says_stop(query, PMLIB_VIBEMAP_PROGRESS_CHECKED, 50, &abort_flag)) {
    return PMLIB_PLAYLIST_E_ABORTED;
  }
  pmlib_playlist_results_handle_t results = nullptr;
  result = pmlib_playlist_generate_playlist(query->user, statement, query->collection, nullptr,
                                            &results);
  if (result != 0) return result;
  query->results = results;
  (void)progress_says_stop(query, PMLIB_VIBEMAP_PROGRESS_DONE, 100, &abort_flag);
  return 0;
}

pmlib_error_t query_generate(pmlib_vibemap_query_t handle) {
  Query* query = nullptr;
  pmlib_error_t result = checked_query(handle, &query);
  if (result == 0 && query->results != nullptr) {
    // A query is generated once; its results stay as they were.
    result = PMLIB_PLAYLIST_E_INVALID_STATE;
  } else if (result == 0) {
    pmcore_strbuf_t buffer = nullptr;
    result = pmcore_strbuf_create(&buffer, nullptr, 0);
    if (result == 0) result = generate_into(query, buffer);
    pmcore_strbuf_delete(buffer);
  }
  result = answer(result);
  if (result != 0) PMCORE_LOG_ERROR(result);
  return result;
}

pmlib_error_t query_result_count(pmlib_vibemap_query_t handle, uint32_t* out_count) {
  if (handle == nullptr || out_count == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  Query* query = nullptr;
  const pmlib_error_t refusal = checked_query(handle, &query);
  if (refusal != 0) return refusal;
  if (query->results == nullptr) return PMLIB_PLAYLIST_E_NOTHING_REPORTED;
  return pmlib_playlist_results_count(query->results, out_count);
}

pmlib_error_t query_generate_and_count(pmlib_vibemap_query_t handle, uint32_t* out_count) {
  if (out_count == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  pmlib_error_t result = query_generate(handle);
  if (result != 0) return result;
  return query_result_count(handle, out_count);
}

pmlib_error_t query_result_get(pmlib_vibemap_query_t handle, uint32_t index, const char** out_ident,
                               const char** out_collection_name) {
  Query* query = nullptr;
  const pmlib_error_t refusal = checked_query(handle, &query);
  if (refusal != 0) return refusal;
  if (query->results == nullptr) return PMLIB_PLAYLIST_E_NOTHING_REPORTED;
  return pmlib_playlist_results_enum(query->results, index, out_ident, out_collection_name);
}

constexpr pmlib_vibemap_provider_t kProviderTable = {
    entry_no_action,   entry_answers_zero,       entry_unsupported,  get_property,
    entry_unsupported, entry_unsupported,        query_create,       query_add_condition,
    query_generate,    query_generate_and_count, query_result_count, query_result_get,
    query_release,
};
static_assert(sizeof(kProviderTable) == PMLIB_VIBEMAP_PROVIDER_ENTRY_COUNT * sizeof(void (*)()),
              "the provider table has 13 entries");

}  // namespace

const pmlib_vibemap_provider_t& provider_table() { return kProviderTable; }

pmlib_error_t statement_build(const Query* query, pmcore_strbuf_t buffer) {
  uint32_t count = 0;
  if (query == nullptr || pmcore_vector_count(query->conditions, &count) != 0 || count == 0) {
    return PMLIB_PLAYLIST_E_ARGUMENT;
  }
  pmlib_error_t result = pmcore_strbuf_append(buffer, kStatementStart, nullptr);
  bool written = false;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    uintptr_t value = 0;
    result = pmcore_vector_get(query->conditions, i, &value);
    if (result != 0) break;
    const auto* condition = reinterpret_cast<const Condition*>(value);
    const char* word = attribute_word(condition->list_type);
    if (word == nullptr) continue;
    if (written) result = pmcore_strbuf_append(buffer, kAnd, nullptr);
    if (result == 0) result = pmcore_strbuf_append(buffer, word, nullptr);
    if (result == 0) {
      result = pmcore_strbuf_append(buffer, condition->include != 0 ? kInclude : kExclude, nullptr);
    }
    if (result == 0) result = pmcore_strbuf_append(buffer, condition->value, nullptr);
    written = true;
  }
  return result;
}

}  // namespace pmlib::vibemap

// ---- The collection's registration as a data source ----------------------------------------

namespace pmlib::collections {

pmlib_error_t register_provider(Collection* record) {
  if (record == nullptr || record->vibemap_registration != 0) return PMLIB_PLAYLIST_E_ARGUMENT;
  pmlib_manager_handle_t manager = frame::manager();
  if (manager == nullptr) return PMLIB_PLAYLIST_E_NOT_INITIALIZED;
  pmlib_registration_t registration = 0;
  pmlib_error_t result = manager->register_interface(
      frame::client(), PMLIB_VIBEMAP_PROVIDER_INTERFACE, 0, &vibemap::provider_table(),
      PMLIB_VIBEMAP_PROVIDER_ENTRY_COUNT, record, &registration);
  if (result != 0) return result;
  record->vibemap_registration = registration;
  return 0;
}

pmlib_error_t unregister_provider(Collection* record) {
  if (record == nullptr || record->vibemap_registration == 0) return 0;
  pmlib_registration_t registration = record->vibemap_registration;
  record->vibemap_registration = 0;
  // After the manager's own shutdown has torn the module down there is no manager to ask; the
  // manager forgot every registration then.
  pmlib_manager_handle_t manager = frame::manager();
  if (manager == nullptr) return 0;
  pmlib_error_t result = manager->unregister_interface(registration);
  if (result != 0) PMCORE_LOG_ERROR(result);
  return result;
}

}  // namespace pmlib::collections
