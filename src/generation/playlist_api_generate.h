// The generation core shared by the generation calls: a statement parsed against a collection,
// prepared with an optional seed and run into a new result set.
#ifndef PMLIB_GENERATION_PLAYLIST_API_GENERATE_H_
#define PMLIB_GENERATION_PLAYLIST_API_GENERATE_H_

#include "collections/playlist_collection.h"
#include "frame/playlist_api_call.h"
#include "pdl/playlist_pdl_results.h"
#include "pmlib/manager.h"

namespace pmlib::generation {

// Parses statement against collection, prepares it with seed (may be nullptr) and runs it into a
// new result set handed to *out (not yet registered: the caller registers or destroys it). The
// caller holds the collection's reader lock. A statement using SEED without a seed answers
// PMLIB_PLAYLIST_E_NEEDS_SEED. Sets the calling thread's error information in every case (mapped
// code, raw code, no call name, the parse or preparation message or none), logs a failure inside
// the module and answers the raw code; on failure nothing is handed out.
pmlib_error_t pdl_generate(const char* statement, pmlib_mdo_handle_t seed,
                           collections::Collection* collection, pdl::ResultSet** out);

// The ending of a generation call once the generation core ran and the collection's lock was
// given back: a failure of the core is answered with the error information the core recorded; on
// success the result set is registered and handed out as *out, or destroyed when the registration
// fails (the ending then records that failure).
pmlib_error_t finish_generation(frame::ApiCall& call, pmlib_error_t raw, pdl::ResultSet* results,
                                pmlib_playlist_results_handle_t* out);

}  // namespace pmlib::generation

#endif  // PMLIB_GENERATION_PLAYLIST_API_GENERATE_H_
