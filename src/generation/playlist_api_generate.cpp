// The generation calls: a playlist from a statement over a collection (with an optional seed), and
// the check of a statement against a collection; both on the generation core pdl_generate.
#include "generation/playlist_api_generate.h"

#include <cstdint>

#include "collections/playlist_coll_call.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_error_map.h"
#include "frame/playlist_lock_guard.h"
#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_results.h"
#include "pmlib/playlist.h"

namespace pmlib::generation {

pmlib_error_t pdl_generate(const char* statement, pmlib_mdo_handle_t seed,
                           collections::Collection* collection, pdl::ResultSet** out) {
  if (collection == nullptr || out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  uint8_t needs_seed = 0;
  pdl::Statement* model = nullptr;
  char* message = nullptr;
  pdl::ResultSet* results = nullptr;
  pmlib_error_t result = pdl::pdl_parse(statement, collection, &needs_seed, &model, &message);
  if (result == 0 && needs_seed != 0 && seed == nullptr) result = PMLIB_PLAYLIST_E_NEEDS_SEED;
  if (result == 0) result = pdl::pdl_prepare(model, seed, &message);
  if (result == 0) result = pdl::results_create(collection, &results);
  if (result == 0) result = pdl::pdl_run(model, results);
  if (result == 0) {
    *out = results;
  } else {
    pdl::results_destroy(results);
  }
  pdl::statement_destroy(model);
  // The statement's message reaches the host only here, so it is recorded on success too (as
  // none), which clears the message of an earlier generation on this thread.
  frame::set_error_info(frame::map_foreign_code(result), result, nullptr, message);
  pmcore::mem_free(message);
  if (PMLIB_FAILED(result)) PMCORE_LOG_ERROR(result);
  return result;
}

pmlib_error_t finish_generation(frame::ApiCall& call, pmlib_error_t raw, pdl::ResultSet* results,
                                pmlib_playlist_results_handle_t* out) {
  if (raw != 0) {
    // The generation core recorded the error information, with the statement's message.
    call.no_error_info_at_finish();
    return call.finish(raw);
  }
  // The caller gave the lock back before the handle service sees the result set. A failed
  // registration is the one answer the core could not record, so the ending records it.
  raw = pdl::results_register(results);
  if (raw != 0) {
    pdl::results_destroy(results);
    return call.finish(raw);
  }
  *out = pdl::results_to_handle(results);
  call.no_error_info_at_finish();
  return call.finish(0);
}

}  // namespace pmlib::generation

using pmlib::collections::check_collection;
using pmlib::collections::Collection;
using pmlib::collections::from_handle;
using pmlib::frame::ApiCall;
using pmlib::frame::ReadGuard;
using pmlib::pdl::ResultSet;

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_generate_playlist(
    pmlib_user_handle_t /*user*/, const char* statement,
    pmlib_playlist_collection_handle_t collection, pmlib_mdo_handle_t seed_mdo,
    pmlib_playlist_results_handle_t* p_results) {
  ApiCall call("pmlib_playlist_generate_playlist");
  call.no_error_info_for_arguments();
  call.require_initialized();
  call.require_text(statement);
  call.require_out(p_results);
  check_collection(call, collection);
  if (seed_mdo != nullptr) call.validate_mdo(seed_mdo);
  if (!call.ok()) return call.result();

  Collection* record = from_handle(collection);
  ResultSet* results = nullptr;
  pmlib_error_t raw = 0;
  {
    ReadGuard guard(record->lock);
    if (!guard.ok()) return call.finish(guard.result());
    raw = pmlib::generation::pdl_generate(statement, seed_mdo, record, &results);
  }
  return pmlib::generation::finish_generation(call, raw, results, p_results);
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_statement_validate(
    const char* statement, pmlib_playlist_collection_handle_t collection,
    pmlib_bool_t* p_needs_seed) {
  ApiCall call("pmlib_playlist_statement_validate");
  call.no_error_info_for_arguments();
  call.require_initialized();
  call.require_text(statement);
  check_collection(call, collection);
  if (!call.ok()) return call.result();

  Collection* record = from_handle(collection);
  uint8_t needs_seed = 0;
  pmlib::pdl::Statement* model = nullptr;
  char* message = nullptr;
  pmlib_error_t raw = 0;
  {
    ReadGuard guard(record->lock);
    raw = guard.ok() ? pmlib::pdl::pdl_parse(statement, record, &needs_seed, &model, &message)
                     : guard.result();
  }
  // Only the parse: values of conditions are checked when a statement is prepared.
  if (raw == 0 && p_needs_seed != nullptr) *p_needs_seed = needs_seed != 0 ? 1 : 0;
  pmlib::pdl::statement_destroy(model);
  pmlib_error_t answer = call.finish(raw, message);
  pmcore::mem_free(message);
  return answer;
}
