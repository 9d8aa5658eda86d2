// Fuzzes statement validation and generation over a fixed small collection (eleven tracks, three
// of them in a joined member), with and without a seed, and more-like-this with arbitrary option
// texts; sometimes with memory running out. Whatever the text, the calls answer a code, agree
// with each other about the seed, and a playlist lists only items the collections hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pmlib/playlist.h"
#include "small_library.h"

namespace {

pmlib_playlist_collection_handle_t g_collection = nullptr;
pmlib_playlist_collection_handle_t g_member = nullptr;
pmlib_mdo_handle_t g_seed = nullptr;
pmlib_user_handle_t g_user = nullptr;
uint32_t g_items = 0;  // items of the collection and its member
// The data objects of the more-like-this collection's tracks, built once: parsing their JSON for
// every input would cost more than the calls fuzzed.
constexpr size_t kScratchTracks = 6;
pmlib_mdo_handle_t g_scratch[kScratchTracks] = {};

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void add(pmlib_playlist_collection_handle_t collection, const pmtracks::Track& track) {
  pmlib_mdo_handle_t mdo = nullptr;
  check(pmlib_manager_mdo_from_json(pmtracks::track_json(track).c_str(), &mdo) == 0);
  check(pmlib_playlist_collection_add_mdo(collection, track.ident, mdo) == 0);
  pmlib_manager_mdo_release(mdo);
}

// Memory without limit while alive; the budget left before comes back afterwards.
class Unlimited {
 public:
  Unlimited() : saved_(fuzzsupport::budget()) { fuzzsupport::budget() = -1; }
  ~Unlimited() { fuzzsupport::budget() = saved_; }

 private:
  int64_t saved_;
};

// Reads a playlist through and gives it back.
void read(pmlib_playlist_results_handle_t results) {
  Unlimited unlimited;
  uint32_t count = 0;
  check(pmlib_playlist_results_count(results, &count) == 0);
  check(count <= g_items);
  for (uint32_t i = 0; i < count; ++i) {
    const char* ident = nullptr;
    const char* name = nullptr;
    check(pmlib_playlist_results_enum(results, i, &ident, &name) == 0);
    check(ident != nullptr && name != nullptr);
  }
  const char* ident = nullptr;
  check(pmlib_playlist_results_enum(results, count, &ident, nullptr) == PMLIB_PLAYLIST_E_INDEX);
  check(pmlib_playlist_results_release(results) == 0);
}

bool is_failure(pmlib_error_t code) { return (code & 0x80000000u) != 0; }

void statement(const std::string& text) {
  pmlib_bool_t needs_seed = 2;
  pmlib_error_t valid = pmlib_playlist_statement_validate(text.c_str(), g_collection, &needs_seed);
  check(valid == 0 || is_failure(valid));
  for (pmlib_mdo_handle_t seed : {static_cast<pmlib_mdo_handle_t>(nullptr), g_seed}) {
    pmlib_playlist_results_handle_t results = nullptr;
    pmlib_error_t code =
        pmlib_playlist_generate_playlist(g_user, text.c_str(), g_collection, seed, &results);
    check(code == 0 || is_failure(code));
    check((code == 0) == (results != nullptr));
    if (fuzzsupport::budget() < 0 && valid == 0) {
      // Validation and generation parse alike: a statement that needs a seed fails without one
      // for that reason, and only then.
      check((code == PMLIB_PLAYLIST_E_NEEDS_SEED) == (seed == nullptr && needs_seed == 1));
    }
    if (fuzzsupport::budget() < 0 && valid != 0 && valid != PMLIB_PLAYLIST_E_MEMORY) {
      check(code != 0);
    }
    if (results != nullptr) read(results);
  }
}

// Over a collection of its own, so that an option text accepted here (random cannot be set back
// to "0") does not change later inputs.
void more_like_this(uint8_t which, const std::string& value) {
  const char* const keys[] = {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS,
                              PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ARTIST,
                              PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ALBUM,
                              PMLIB_PLAYLIST_MORELIKETHIS_OPTION_RANDOM};
  pmlib_playlist_collection_handle_t collection = nullptr;
  {
    Unlimited unlimited;
    check(pmlib_playlist_collection_create("Scratch", &collection) == 0);
    for (size_t i = 0; i < kScratchTracks; ++i) {
      check(pmlib_playlist_collection_add_mdo(collection, pmtracks::tracks()[i].ident,
                                              g_scratch[i]) == 0);
    }
  }
  pmlib_error_t set =
      pmlib_playlist_morelikethis_option_set(collection, keys[which % 4], value.c_str());
  check(set == 0 || is_failure(set));
  pmlib_playlist_results_handle_t results = nullptr;
  pmlib_error_t code = pmlib_playlist_generate_morelikethis(g_user, collection, g_seed, &results);
  check(code == 0 || is_failure(code));
  check((code == 0) == (results != nullptr));
  if (results != nullptr) read(results);
  Unlimited unlimited;
  check(pmlib_playlist_collection_release(collection) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::module_up();
  check(pmlib_playlist_collection_create("Library", &g_collection) == 0);
  check(pmlib_playlist_collection_create("Friends", &g_member) == 0);
  const auto& tracks = pmtracks::tracks();
  for (size_t i = 0; i < tracks.size(); ++i) add(i < 8 ? g_collection : g_member, tracks[i]);
  g_items = static_cast<uint32_t>(tracks.size());
  check(pmlib_playlist_collection_join(g_collection, g_member) == 0);
  check(pmlib_manager_mdo_from_json(pmtracks::track_json(tracks[0]).c_str(), &g_seed) == 0);
  check(pmlib_manager_user_create(&g_user) == 0);
  for (size_t i = 0; i < kScratchTracks; ++i) {
    check(pmlib_manager_mdo_from_json(pmtracks::track_json(tracks[i]).c_str(), &g_scratch[i]) == 0);
  }
  std::atexit([] {
    for (pmlib_mdo_handle_t mdo : g_scratch) pmlib_manager_mdo_release(mdo);
    pmlib_playlist_collection_release(g_member);
    pmlib_playlist_collection_release(g_collection);
    pmlib_manager_mdo_release(g_seed);
    pmlib_manager_user_release(g_user);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint8_t mode = input.ConsumeIntegral<uint8_t>();
  const int64_t budget = (mode & 0x80) != 0 ? input.ConsumeIntegralInRange<int64_t>(0, 200) : -1;
  const std::string text = input.ConsumeRemainingBytesAsString();
  fuzzsupport::budget() = budget;
  if ((mode & 0x40) != 0) {
    more_like_this(mode, text);
  } else {
    statement(text);
  }
  fuzzsupport::budget() = -1;
  return 0;
}
