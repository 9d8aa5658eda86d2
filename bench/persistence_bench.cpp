// Serialisation and the collection store over a 100,000-item synthetic library: serialise and
// deserialise throughput (bytes of the serialised form per second), and the time of one store and
// one load of the collection in a store file of its own (a fresh temporary directory).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "library_generator.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace {

constexpr uint64_t kSeed = 20240601;
constexpr uint32_t kTracks = 100000;
constexpr char kName[] = "bench library";

namespace fs = std::filesystem;

// The manager with its store, and the module, up for the whole program.
struct Host {
  pmlib_manager_handle_t manager = nullptr;
  bool module_up = false;
  fs::path location;
  pmlib_playlist_collection_handle_t collection = nullptr;
  std::vector<uint8_t> bytes;

  bool start() {
    location = fs::temp_directory_path() / ("pmlib_persistence_bench_" + std::to_string(getpid()));
    fs::remove_all(location);
    fs::create_directories(location);
    pmlib_manager_config_t config{};
    if (pmlib_manager_initialize(&config, &manager) != 0) return fail("the manager did not start");
    if (pmlib_playlist_initialize(manager) != 0) return fail("the playlist module did not start");
    module_up = true;
    if (pmlib_playlist_storage_location_set(location.c_str()) != 0) {
      return fail("the storage location was refused");
    }
    if (pmlib_playlist_collection_create(kName, &collection) != 0) {
      return fail("collection_create failed");
    }
    if (pmtracks::fill_collection(collection, kSeed, kTracks) != 0) {
      return fail("filling the collection failed");
    }
    size_t size = 0;
    if (pmlib_playlist_collection_serialize_size(collection, &size) != 0) return fail("no size");
    bytes.resize(size);
    if (pmlib_playlist_collection_serialize(collection, bytes.data(), &size) != 0) {
      return fail("serialize failed");
    }
    bytes.resize(size);
    return true;
  }

  bool fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return false;
  }

  void stop() {
    if (collection != nullptr) pmlib_playlist_collection_release(collection);
    collection = nullptr;
    if (module_up) pmlib_playlist_shutdown();
    module_up = false;
    if (manager != nullptr) pmlib_manager_shutdown(manager);
    manager = nullptr;
    if (!location.empty()) fs::remove_all(location);
  }
};

Host g_host;

void BM_Serialize(benchmark::State& state) {
  std::vector<uint8_t> buffer(g_host.bytes.size() * 2);
  size_t written = 0;
  for (auto _ : state) {
    size_t size = 0;
    if (pmlib_playlist_collection_serialize_size(g_host.collection, &size) != 0 ||
        size > buffer.size()) {
      state.SkipWithError("serialize_size failed");
      break;
    }
    if (pmlib_playlist_collection_serialize(g_host.collection, buffer.data(), &size) != 0) {
      state.SkipWithError("serialize failed");
      break;
    }
    written = size;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(written));
  state.counters["bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times make(&collection), which hands out a new collection, and gives the collection back
// outside the timing. Throughput counts the bytes of the serialised form.
template <typename Make>
void time_making(benchmark::State& state, const char* failure, Make make) {
  for (auto _ : state) {
    pmlib_playlist_collection_handle_t made = nullptr;
    if (make(&made) != 0) {
      state.SkipWithError(failure);
      break;
    }
    state.PauseTiming();
    pmlib_playlist_collection_release(made);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_host.bytes.size()));
  state.counters["bytes"] = static_cast<double>(g_host.bytes.size());
}

void BM_Deserialize(benchmark::State& state) {
  time_making(state, "deserialize failed", [](pmlib_playlist_collection_handle_t* out) {
    return pmlib_playlist_collection_deserialize(g_host.bytes.data(), g_host.bytes.size(), out);
  });
}
BENCHMARK(BM_Deserialize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first store adds the record; every later one replaces it, as a host saving its library does.
void BM_Store(benchmark::State& state) {
  for (auto _ : state) {
    if (pmlib_playlist_storage_store_collection(g_host.collection) != 0) {
      state.SkipWithError("store failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_host.bytes.size()));
}
BENCHMARK(BM_Store)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Load(benchmark::State& state) {
  if (pmlib_playlist_storage_store_collection(g_host.collection) != 0) {
    state.SkipWithError("store failed");
    return;
  }
  time_making(state, "load failed", [](pmlib_playlist_collection_handle_t* out) {
    return pmlib_playlist_storage_load_collection(kName, out);
  });
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int status = 1;
  if (g_host.start()) {
    benchmark::RunSpecifiedBenchmarks();
    status = 0;
  }
  g_host.stop();
  benchmark::Shutdown();
  return status;
}
