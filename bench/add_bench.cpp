// Adding items: 100,000 realistic track data objects added to a fresh collection, with the rate
// and the module's memory per item (bytes counted through the host allocator of the manager's
// configuration: the peak while adding, and what the collection still holds afterwards). Beside
// it the host's side: building a track's data object, and data objects of many value keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_host.h"
#include "library_generator.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace {

constexpr uint64_t kSeed = 20240601;
constexpr uint32_t kTracks = 100000;

pmbench::BenchHost g_host;
pmbench::TrackingAllocator& g_memory = g_host.memory();

// The library's data objects, built once before the benchmarks run so that only the adds are
// timed.
struct Library {
  std::vector<pmtracks::TrackDescription> tracks;
  std::vector<pmlib_mdo_handle_t> mdos;
};
Library g_library;

bool build_library() {
  if (pmtracks::generate_library(kSeed, kTracks, &g_library.tracks) != 0) return false;
  g_library.mdos.reserve(g_library.tracks.size());
  for (const pmtracks::TrackDescription& track : g_library.tracks) {
    pmlib_mdo_handle_t mdo = nullptr;
    if (pmtracks::build_track_mdo(track, &mdo) != 0) return false;
    g_library.mdos.push_back(mdo);
  }
  return true;
}

void BM_AddTracks(benchmark::State& state) {
  const size_t count = g_library.mdos.size();
  int64_t peak = 0;
  int64_t held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pmlib_playlist_collection_handle_t collection = nullptr;
    if (pmlib_playlist_collection_create("bench", &collection) != 0) {
      state.SkipWithError("collection_create failed");
      break;
    }
    const int64_t baseline = g_memory.current();
    g_memory.reset_peak();
    state.ResumeTiming();

    for (size_t i = 0; i < count; ++i) {
      pmlib_error_t code = pmlib_playlist_collection_add_mdo(
          collection, g_library.tracks[i].ident.c_str(), g_library.mdos[i]);
      if (code != 0) {
        state.SkipWithError("collection_add_mdo failed");
        break;
      }
    }

    state.PauseTiming();
    peak = g_memory.peak() - baseline;
    held = g_memory.current() - baseline;
    uint32_t idents = 0;
    pmlib_playlist_collection_ident_count(collection, &idents);
    if (idents != count) state.SkipWithError("not every track was added");
    pmlib_playlist_collection_release(collection);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
  const double n = static_cast<double>(count);
  state.counters["peak_bytes_per_item"] = static_cast<double>(peak) / n;
  state.counters["held_bytes_per_item"] = static_cast<double>(held) / n;
}
BENCHMARK(BM_AddTracks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The host's side for comparison: building one track's data object tree through the manager.
void BM_BuildTrackMdo(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    pmlib_mdo_handle_t mdo = nullptr;
    pmtracks::build_track_mdo(g_library.tracks[i], &mdo);
    pmlib_manager_mdo_release(mdo);
    i = (i + 1) % g_library.tracks.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildTrackMdo);

// A data object with many distinct value keys built from JSON, then every key read once: the time
// per object and the keys per second (building and reading each key cost the same whatever the
// number of keys).
void BM_MdoFromJsonKeys(benchmark::State& state) {
  const auto keys = static_cast<int>(state.range(0));
  std::string json = "{\"context\": \"pmlib_ctx_track\", \"values\": {";
  for (int i = 0; i < keys; ++i) {
    json +=
        (i == 0 ? "\"key" : ", \"key") + std::to_string(i) + "\": \"" + std::to_string(i) + "\"";
  }
  json += "}}";
  std::vector<std::string> names;
  for (int i = 0; i < keys; ++i) names.push_back("key" + std::to_string(i));
  for (auto _ : state) {
    pmlib_mdo_handle_t mdo = nullptr;
    if (pmlib_manager_mdo_from_json(json.c_str(), &mdo) != 0) {
      state.SkipWithError("mdo_from_json failed");
      break;
    }
    for (const std::string& name : names) {
      const char* text = nullptr;
      if (pmlib_manager_mdo_value_get(mdo, name.c_str(), 1, &text) != 0) {
        state.SkipWithError("a key is missing");
        break;
      }
    }
    pmlib_manager_mdo_release(mdo);
  }
  state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_MdoFromJsonKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  if (!g_host.start()) return 1;
  int status = 0;
  if (build_library()) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "building the library's data objects failed\n");
    status = 1;
  }
  for (pmlib_mdo_handle_t mdo : g_library.mdos) pmlib_manager_mdo_release(mdo);
  g_library = Library();
  g_host.stop();
  benchmark::Shutdown();
  return status;
}
