// The playlist module beside its peers: the same generated library in the module, in an
// in-memory SQLite database with indexes (running the equivalent SQL) and as flat arrays (plain
// limit loops), one table per size with the median time of each statement in each and the
// ratios. See bench/README.md for the SQL forms.
//
//   pmlib_peer_bench [--sizes 10000,100000,1000000] [--runs N] [--only Q1,Q5,...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_host.h"
#include "bench_seed.h"
#include "library_generator.h"
#include "peer_library.h"
#include "peer_limit.h"
#include "peer_sqlite.h"
#include "peer_statements.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace {

using pmbench::PeerStatement;

// Both the library and the search for the seed track use this number, so the seed found is a track
// of the generated library itself.
constexpr uint64_t kSeed = 20240601;

// Milliseconds on the steady clock, which never runs backwards; its starting point is arbitrary,
// so only differences between two calls mean anything.
double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The median of `runs` timed calls of `run` (after one untimed warm-up), and the rows of the last.
template <typename Run>
double median_ms(int runs, long* rows, Run run) {
  *rows = run();
  std::vector<double> times;
  // A negative row count ends the timing. When the warm-up already gives one, no time is taken and
  // the answer is -1.
  for (int i = 0; i < runs && *rows >= 0; ++i) {
    const double start = now_ms();
    *rows = run();
    times.push_back(now_ms() - start);
  }
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  // With 9 runs this is index 4, the middle one; an even number takes the upper of the two middle
  // times, such as index 2 of 4.
  return times[times.size() / 2];
}

// The handles the module's statements run with. The user and the seed serve every size and are
// released in main; the collection belongs to one size at a time.
struct Module {
  pmlib_user_handle_t user = nullptr;
  pmlib_mdo_handle_t seed = nullptr;
  pmlib_playlist_collection_handle_t collection = nullptr;

  // A null text selects more-like-this. Otherwise the seed is passed only when the statement
  // mentions SEED. Answers the number of idents read, or -1 when the generation fails.
  long run(const pmbench::PeerStatementText& s) {
    pmlib_playlist_results_handle_t results = nullptr;
    pmlib_error_t code =
        s.pdl == nullptr ? pmlib_playlist_generate_morelikethis(user, collection, seed, &results)
                         : pmlib_playlist_generate_playlist(
                               user, s.pdl, collection,
                               std::strstr(s.pdl, "SEED") != nullptr ? seed : nullptr, &results);
    if (code != 0) {
      std::fprintf(stderr, "%s failed: 0x%08x\n", s.name, code);
      return -1;
    }
    uint32_t count = 0;
    long read = 0;
    pmlib_playlist_results_count(results, &count);
    // Reading each ident is part of the timed work, as it is for both peers, so the three times
    // cover the same job.
    for (uint32_t i = 0; i < count; ++i) {
      const char* ident = nullptr;
      const char* collection_name = nullptr;
      if (pmlib_playlist_results_enum(results, i, &ident, &collection_name) == 0) ++read;
    }
    pmlib_playlist_results_release(results);
    return read;
  }
};

// Adds the tracks to a new collection; answers the adds per second, or a negative number.
double fill(Module* module, const std::vector<pmtracks::TrackDescription>& tracks) {
  const std::string name = "library " + std::to_string(tracks.size());
  if (pmlib_playlist_collection_create(name.c_str(), &module->collection) != 0) return -1;
  // The time covers building each data object as well as adding it, so the rate is that of both
  // steps together.
  const double start = now_ms();
  for (const pmtracks::TrackDescription& track : tracks) {
    pmlib_mdo_handle_t mdo = nullptr;
    if (pmtracks::build_track_mdo(track, &mdo) != 0) return -1;
    const pmlib_error_t code =
        pmlib_playlist_collection_add_mdo(module->collection, track.ident.c_str(), mdo);
    // Released before the code is looked at, so that a refused add gives its data object back too.
    pmlib_manager_mdo_release(mdo);
    if (code != 0) return -1;
  }
  return static_cast<double>(tracks.size()) / ((now_ms() - start) / 1000.0);
}

// Runs the statements over the first `size` tracks in all three engines and prints one table.
// False when an engine could not be set up or a statement failed; after a failed statement the
// remaining ones still run.
bool run_size(pmbench::BenchHost& host, Module& module,
              const std::vector<pmtracks::TrackDescription>& all, size_t size,
              const pmtracks::TrackDescription& seed, const pmbench::PeerLiterals& literals,
              int runs, const std::string& only) {
  // `all` must hold at least `size` tracks; main generates as many as the largest size asks for.
  const std::vector<pmtracks::TrackDescription> tracks(all.begin(),
                                                       all.begin() + static_cast<ptrdiff_t>(size));
  const double adds = fill(&module, tracks);
  if (adds < 0) {
    std::fprintf(stderr, "filling the collection of %zu items failed\n", size);
    return false;
  }
  // The limit peer keeps a reference to this library, so it has to be declared first and outlive
  // it.
  pmbench::FlatLibrary flat;
  if (pmbench::build_flat_library(host.manager(), tracks, seed, &flat) != 0) {
    std::fprintf(stderr, "the flat library could not be built\n");
    return false;
  }
  const double start = now_ms();
  pmbench::SqlitePeer sqlite;
  if (!sqlite.load(flat, literals)) {
    std::fprintf(stderr, "SQLite: %s\n", sqlite.error().c_str());
    return false;
  }
  const double sqlite_load = now_ms() - start;
  pmbench::LimitPeer limit(flat, literals);

  std::printf(
      "\n%zu items (median of %d runs, ms; module adds %.0f items/s, SQLite loads in "
      "%.0f ms)\n\n",
      size, runs, adds, sqlite_load);
  std::printf("| statement | ours | SQLite | limit | ours/SQLite | ours/limit | rows |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---|\n");
  bool ok = true;
  for (const pmbench::PeerStatementText& s : pmbench::kPeerStatements) {
    // Commas around both sides make only whole names match: "Q1,Q5" becomes ",Q1,Q5," and is
    // searched for ",Q1,". A blank after a comma would keep the name from matching.
    if (!only.empty() &&
        ("," + only + ",").find("," + std::string(s.name) + ",") == std::string::npos)
      continue;
    long ours_rows = 0;
    long sqlite_rows = 0;
    long limit_rows = 0;
    const double ours = median_ms(runs, &ours_rows, [&] { return module.run(s); });
    const double peer = median_ms(runs, &sqlite_rows, [&] { return sqlite.run(s.statement); });
    const double bound = median_ms(runs, &limit_rows, [&] { return limit.run(s.statement); });
    // A negative median means there is no time to compare, so the row is left out.
    if (ours < 0 || peer < 0 || bound < 0) {
      if (peer < 0) std::fprintf(stderr, "SQLite: %s\n", sqlite.error().c_str());
      ok = false;
      continue;
    }
    std::printf("| %s | %.4f | %.4f | %.4f | %.2f | %.2f | %ld / %ld / %ld |\n", s.name, ours, peer,
                bound, ours / peer, ours / bound, ours_rows, sqlite_rows, limit_rows);
  }
  std::fflush(stdout);
  // Given back before the next size is filled, and before the host stops, which needs the module's
  // handles released.
  pmlib_playlist_collection_release(module.collection);
  module.collection = nullptr;
  return ok;
}

// Reads "10000,100000" into two sizes. Zero, an empty text or any other separator is refused; a
// trailing comma is accepted.
bool parse_sizes(const char* text, std::vector<size_t>* out) {
  out->clear();
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(p, &end, 10);
    if (end == p || value == 0) return false;
    out->push_back(value);
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') return false;
  }
  return !out->empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {10000, 100000, 1000000};
  int runs = 0;      // 0: 9, and 5 from a million items on
  std::string only;  // statement names to run, all when empty (for profiling one)
  for (int i = 1; i < argc; ++i) {
    // A list that does not parse matches no other branch either and ends in the usage message.
    if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc && parse_sizes(argv[i + 1], &sizes)) {
      ++i;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      // Text that is no number gives 0, which, like a negative number, selects the default runs.
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--sizes N,N,...] [--runs N] [--only NAME,...]\n", argv[0]);
      return 2;
    }
  }

  pmbench::BenchHost host;
  if (!host.start()) return 1;
  Module module;
  std::string top_genre;
  std::string description;
  pmtracks::TrackDescription seed;
  int status = 1;
  pmbench::PeerLiterals literals;
  // The look-up goes through the manager, so the host must be started; an id of 0 means the genre
  // was not found and stops the run below.
  literals.rock = pmbench::genre_id_of(host.manager(), "Rock");
  literals.electronic = pmbench::genre_id_of(host.manager(), "Electronic");
  std::vector<pmtracks::TrackDescription> all;
  const size_t largest = *std::max_element(sizes.begin(), sizes.end());
  // The order matters: the seed track must be found before its data object is built, and the large
  // library is generated only once everything else has succeeded.
  if (pmlib_manager_user_create(&module.user) == 0 &&
      pmbench::find_seed_track(kSeed, 10000, &top_genre, &seed, &description) &&
      pmtracks::build_track_mdo(seed, &module.seed) == 0 && literals.rock != 0 &&
      literals.electronic != 0 &&
      pmtracks::generate_library(kSeed, static_cast<uint32_t>(largest), &all) == 0) {
    std::printf("seed track: %s\n", description.c_str());
    status = 0;
    for (size_t size : sizes) {
      const int n = runs > 0 ? runs : (size >= 1000000 ? 5 : 9);
      // A size that fails sets the exit status but does not keep the later sizes from running.
      if (!run_size(host, module, all, size, seed, literals, n, only)) status = 1;
    }
  } else {
    std::fprintf(stderr, "the seed, the user or the library could not be made\n");
  }
  // The chain above may have stopped early, so either handle can still be null here.
  if (module.seed != nullptr) pmlib_manager_mdo_release(module.seed);
  if (module.user != nullptr) pmlib_manager_user_release(module.user);
  host.stop();
  return status;
}
