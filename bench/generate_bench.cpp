// Generating playlists over collections of 10,000, 100,000 and 1,000,000 realistic items: four
// statements and more-like-this with the default options, each timed per generation and with the
// module's peak memory during one generation (bytes counted through the host allocator of the
// manager's configuration, above what was held before the call).
//
// Each collection is built once, on first use, and kept for every benchmark of its size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_host.h"
#include "bench_seed.h"
#include "library_generator.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace {

constexpr uint64_t kSeed = 20240601;
const uint32_t kSizes[] = {10000, 100000, 1000000};

pmbench::BenchHost g_host;
pmbench::TrackingAllocator& g_memory = g_host.memory();
pmlib_user_handle_t g_user = nullptr;
pmlib_mdo_handle_t g_seed = nullptr;
std::map<uint32_t, pmlib_playlist_collection_handle_t> g_collections;

// The collection of `size` items of the library, built on first use.
pmlib_playlist_collection_handle_t collection_of(uint32_t size) {
  auto it = g_collections.find(size);
  if (it != g_collections.end()) return it->second;
  pmlib_playlist_collection_handle_t collection = nullptr;
  const std::string name = "library " + std::to_string(size);
  if (pmlib_playlist_collection_create(name.c_str(), &collection) != 0) return nullptr;
  const auto start = std::chrono::steady_clock::now();
  if (pmtracks::fill_collection(collection, kSeed, size) != 0) {
    pmlib_playlist_collection_release(collection);
    return nullptr;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "built the collection of %u items in %.1f s (%.1f MB held)\n", size, seconds,
               static_cast<double>(g_memory.current()) / 1e6);
  g_collections.emplace(size, collection);
  return collection;
}

// The seed track's data object, kept in g_seed.
bool make_seed(std::string* top_genre, std::string* description) {
  pmtracks::TrackDescription track;
  if (!pmbench::find_seed_track(kSeed, kSizes[0], top_genre, &track, description)) return false;
  return pmtracks::build_track_mdo(track, &g_seed) == 0;
}

// One generation: a statement, or more-like-this when the statement is empty.
pmlib_error_t generate(pmlib_playlist_collection_handle_t collection, const std::string& statement,
                       pmlib_playlist_results_handle_t* results) {
  if (statement.empty()) {
    return pmlib_playlist_generate_morelikethis(g_user, collection, g_seed, results);
  }
  const bool seeded = statement.find("SEED") != std::string::npos;
  return pmlib_playlist_generate_playlist(g_user, statement.c_str(), collection,
                                          seeded ? g_seed : nullptr, results);
}

void run_generation(benchmark::State& state, uint32_t size, const std::string& statement) {
  pmlib_playlist_collection_handle_t collection = collection_of(size);
  if (collection == nullptr) {
    state.SkipWithError("building the collection failed");
    return;
  }
  int64_t peak = 0;
  uint32_t count = 0;
  for (auto _ : state) {
    const int64_t before = g_memory.current();
    g_memory.reset_peak();
    pmlib_playlist_results_handle_t results = nullptr;
    const pmlib_error_t code = generate(collection, statement, &results);
    state.PauseTiming();
    peak = std::max(peak, g_memory.peak() - before);
    if (code != 0) {
      const pmlib_error_info_t* info = pmlib_manager_error_info();
      std::fprintf(stderr, "generation failed: 0x%08x %s\n", code,
                   info->error_description != nullptr ? info->error_description : "");
      state.SkipWithError("generation failed");
      break;
    }
    pmlib_playlist_results_count(results, &count);
    pmlib_playlist_results_release(results);
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(size);
  state.counters["results"] = count;
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  if (!g_host.start()) return 1;
  if (pmlib_manager_user_create(&g_user) != 0) {
    std::fprintf(stderr, "no user handle could be made\n");
    return 1;
  }

  std::string top_genre;
  std::string seed_description;
  if (!make_seed(&top_genre, &seed_description)) {
    std::fprintf(stderr, "no seed track could be made\n");
    return 1;
  }
  std::fprintf(stderr, "seed track: %s\n", seed_description.c_str());

  struct Case {
    const char* name;
    std::string statement;  // empty: more-like-this
  };
  const std::vector<Case> cases = {
      {"genpl", "GENPL LIMIT 25 RESULTS"},
      {"genre_equal", "GENERATE PLAYLIST WHERE PM_Genre == '" + top_genre + "' LIMIT 25 RESULTS"},
      {"genre_like_seed_per_artist",
       "GENERATE PLAYLIST WHERE PM_Genre LIKE SEED ORDER RAND(1000) LIMIT 2 PER PM_ArtistName, "
       "25 RESULTS"},
      {"era_and_tempo",
       "GENERATE PLAYLIST WHERE PM_Era >= '1990s' AND PM_Tempo < 120 LIMIT 25 RESULTS"},
      {"morelikethis", ""},
  };
  for (uint32_t size : kSizes) {
    for (const Case& c : cases) {
      const std::string name = std::string("generate/") + c.name + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(name.c_str(), run_generation, size, c.statement)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();

  // What the collections hold once the statements have run: their items and every look-up the
  // evaluation derived from them (compare with the "built" lines).
  std::fprintf(stderr, "held after the statements: %.1f MB\n",
               static_cast<double>(g_memory.current()) / 1e6);
  for (auto& [size, collection] : g_collections) pmlib_playlist_collection_release(collection);
  g_collections.clear();
  pmlib_manager_mdo_release(g_seed);
  pmlib_manager_user_release(g_user);
  g_host.stop();
  benchmark::Shutdown();
  return 0;
}
