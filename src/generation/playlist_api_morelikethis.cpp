// More like this: the four per-collection options that shape a playlist around a seed (most
// tracks, most per artist, most per album, weight of the random term) and the generation that
// fills the module's statement template with them.
#include <cstdint>

#include "collections/playlist_coll_call.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_format.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringmap.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_lock_guard.h"
#include "frame/playlist_module_state.h"
#include "generation/playlist_api_generate.h"
#include "pdl/playlist_pdl_results.h"
#include "pmlib/playlist.h"

namespace {

using pmlib::collections::Collection;

// The statement template, encoded (base64) and decoded by the serialization service at each
// generation. It is given the option texts random, max per artist, max per album and max tracks,
// in this order. Its plain text and the reasons behind it are in docs/morelikethis.md; re-encode
// it from there after a change.
constexpr char kEncodedTemplate[] =
    "R0VORVJBVEUgUExBWUxJU1QgV0hFUkUgKFBNX01vb2QgTElLRSBTRUVEID49IC0xMDAwKSBBTkQgKFBNX0dlbnJlIExJ"
    "S0UgU0VFRCBPUiBQTV9Nb29kIExJS0UgU0VFRCkgT1JERVIgKDQ2ICogUE1fTW9vZCBMSUtFIFNFRUQpICsgKDEwMCAq"
    "IFBNX0dlbnJlIExJS0UgU0VFRCkgKyAoNSAqIFBNX0VyYSBMSUtFIFNFRUQpICsgKDQ4ICogUE1fVGVtcG8gTElLRSBT"
    "RUVEKSArICglcyAqIDUgKiBSQU5EKDEwMDEpKSBMSU1JVCAlcyBQRVIgUE1fQXJ0aXN0TmFtZSwgJXMgUEVSIFBNX0Fs"
    "YnVtTmFtZSwgJXMgUkVTVUxUUw==";

constexpr char kKeyEmpty[] = "option_key is empty or null";
constexpr char kValueEmpty[] = "option_value is empty or null";
constexpr char kValueNotUtf8[] = "option_value is an invalid utf8 string";
constexpr char kValueZero[] = "option_value has to be numeric and not evaluate to 0";
constexpr char kValueNegative[] = "option_value has to be numeric and not evaluate below 0";
constexpr char kKeyInvalid[] = "option_key is an invalid option";
constexpr char kOutMissing[] = "p_option_value is null";

// The decoded template for the length of one generation; given back to the serialization service.
class DecodedTemplate {
 public:
  DecodedTemplate() {
    const pmlib_serialization_service_t* service = pmlib::frame::services().serialization;
    if (service == nullptr) {
      result_ = PMLIB_PLAYLIST_E_NOT_INITIALIZED;
      return;
    }
    size_t length = 0;
    result_ = service->decode(kEncodedTemplate, &text_, &length);
    if (result_ != 0) text_ = nullptr;
  }
  ~DecodedTemplate() {
    if (text_ != nullptr) (void)pmlib::frame::services().serialization->release_text(text_);
  }
  DecodedTemplate(const DecodedTemplate&) = delete;
  DecodedTemplate& operator=(const DecodedTemplate&) = delete;

  pmlib_error_t result() const { return result_; }
  const char* text() const { return text_; }

 private:
  char* text_ = nullptr;
  pmlib_error_t result_ = 0;
};

// The formatted statement, in manager memory.
using StatementText = pmcore::MemPtr<char>;

// Reads the four options (in the order max tracks, max per artist, max per album, random) under
// the caller's read hold and formats the statement, handing the arguments over in the template's
// order: random, max per artist, max per album, max tracks.
pmlib_error_t format_statement(const Collection* record, const char* format, StatementText* out) {
  static constexpr const char* kKeys[4] = {
      PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS,
      PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ARTIST,
      PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ALBUM,
      PMLIB_PLAYLIST_MORELIKETHIS_OPTION_RANDOM,
  };
  const char* values[4] = {};
  for (uint32_t i = 0; i < 4; ++i) {
    pmlib_error_t result = pmcore_stringmap_get(record->options, kKeys[i], 0, &values[i]);
    if (result != 0) return result;
  }
  out->reset(pmcore_string_mprintf(format, values[3], values[1], values[2], values[0]));
  // Left open by the format contract: an empty text here only comes from memory running out.
  if (pmcore_string_isempty(out->get())) return PMLIB_PLAYLIST_E_MEMORY;
  return 0;
}

}  // namespace

using pmlib::collections::check_collection;
using pmlib::collections::from_handle;
using pmlib::frame::ApiCall;
using pmlib::frame::ReadGuard;
using pmlib::pdl::ResultSet;

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_morelikethis_option_set(pmlib_playlist_collection_handle_t collection,
                                       const char* option_key, const char* option_value) {
  ApiCall call("pmlib_playlist_morelikethis_option_set");
  call.no_error_info_at_finish();
  call.require_initialized();
  check_collection(call, collection);
  call.require_text(option_key, kKeyEmpty);
  call.require_text(option_value, kValueEmpty);
  if (!call.ok()) return call.result();
  call.require_argument(pmcore_string_isvalid_utf8(option_value), kValueNotUtf8);
  if (!call.ok()) return call.result();
  const uint32_t value = pmcore_string_to_uint(option_value);
  call.require_argument(value != 0, kValueZero);
  if (!call.ok()) return call.result();
  // "-5" converts to a huge unsigned number that would cap nothing.
  call.require_argument(pmcore_string_to_int(option_value) >= 0, kValueNegative);
  if (!call.ok()) return call.result();

  // The options map carries its own lock; the collection's lock is not needed for it.
  pmcore_stringmap_t options = from_handle(collection)->options;
  const char* stored = nullptr;
  call.require_argument(pmcore_stringmap_get(options, option_key, 0, &stored) == 0, kKeyInvalid);
  return call.run([&]() -> pmlib_error_t {
    // The same number written another way ("025" for "25") keeps the text already stored.
    if (pmcore_string_to_uint(stored) == value) return 0;
    return pmcore_stringmap_set(options, option_key, option_value);
  });
}

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_morelikethis_option_get(pmlib_playlist_collection_handle_t collection,
                                       const char* option_key, const char** p_option_value) {
  ApiCall call("pmlib_playlist_morelikethis_option_get");
  call.no_error_info_at_finish();
  call.require_initialized();
  check_collection(call, collection);
  call.require_text(option_key, kKeyEmpty);
  call.require_out(p_option_value, kOutMissing);
  if (!call.ok()) return call.result();

  const char* stored = nullptr;
  pmlib_error_t found =
      pmcore_stringmap_get(from_handle(collection)->options, option_key, 0, &stored);
  call.require_argument(found != PMCORE_DT_NOT_FOUND, kKeyInvalid);
  return call.run([&]() -> pmlib_error_t {
    if (found != 0) return found;
    *p_option_value = stored;
    return 0;
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_generate_morelikethis(
    pmlib_user_handle_t user, pmlib_playlist_collection_handle_t collection,
    pmlib_mdo_handle_t seed_mdo, pmlib_playlist_results_handle_t* p_results) {
  ApiCall call("pmlib_playlist_generate_morelikethis");
  call.no_error_info_for_arguments();
  call.require_initialized();
  call.require_out(p_results);
  call.require_handle_present(user);
  call.validate_user(user);
  check_collection(call, collection);
  call.require_handle_present(seed_mdo);
  call.validate_mdo(seed_mdo);
  if (!call.ok()) return call.result();

  DecodedTemplate format;
  if (format.result() != 0) return call.finish(format.result());

  Collection* record = from_handle(collection);
  StatementText statement;
  ResultSet* results = nullptr;
  bool core_ran = false;
  pmlib_error_t raw = 0;
  {
    // One hold from the option reads to the end of the evaluation, so the options used belong
    // to one moment.
    ReadGuard guard(record->lock);
    raw = guard.result();
    if (raw == 0) raw = format_statement(record, format.text(), &statement);
    if (raw == 0) {
      core_ran = true;
      raw = pmlib::generation::pdl_generate(statement.get(), seed_mdo, record, &results);
    }
  }
  if (!core_ran) return call.finish(raw);
  return pmlib::generation::finish_generation(call, raw, results, p_results);
}
