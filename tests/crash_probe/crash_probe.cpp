// The library's side of scripts/crash-test.sh, through the public API:
//   crash_probe write DIR FIRST   stores versions FIRST, FIRST+1, ... of "Collection 0" to
//                                 "Collection 2" in the store at DIR until it is killed, writing
//                                 "stored C V" on standard output once each store has answered
//   crash_probe check DIR         checks that the store is sound and writes "C V" for each
//                                 "Collection C" it holds, whole at version V; exits 1 naming the
//                                 problem otherwise
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/versioned_collection.h"

namespace {

constexpr int kCollections = 3;

int fail(const std::string& problem) {
  std::fprintf(stderr, "crash_probe: %s\n", problem.c_str());
  return 1;
}

// Written with one call, so that a kill never leaves half a line.
void say(const std::string& line) {
  const std::string text = line + "\n";
  if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::exit(1);
  }
}

int write_versions(uint32_t first) {
  for (uint32_t version = first;; ++version) {
    for (int c = 0; c < kCollections; ++c) {
      const pmlib_error_t code =
          versioned::store_version("Collection " + std::to_string(c), version);
      if (code != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
        return fail(std::string("store failed: ") + text);
      }
      say("stored " + std::to_string(c) + " " + std::to_string(version));
    }
  }
}

int check() {
  pmlib_playlist_storage_report_t report{};
  if (pmlib_playlist_storage_validate(&report) != 0) return fail("the store cannot be validated");
  if (report.values[0] != 1 || report.values[5] != 0) return fail("the store is not sound");
  uint32_t stored = 0;
  if (pmlib_playlist_storage_count_collections(&stored) != 0) return fail("cannot count");
  for (uint32_t i = 0; i < stored; ++i) {
    char name[256];
    if (pmlib_playlist_storage_enum_collections(i, name, sizeof name) != 0) {
      return fail("cannot list");
    }
    int c = -1;
    if (std::sscanf(name, "Collection %d", &c) != 1) continue;  // another writer's
    pmlib_playlist_collection_handle_t collection = nullptr;
    if (pmlib_playlist_storage_load_collection(name, &collection) != 0) {
      return fail(std::string(name) + " does not load");
    }
    std::string problem;
    const uint32_t version = versioned::whole_version(collection, &problem);
    pmlib_playlist_collection_release(collection);
    if (version == 0) return fail(std::string(name) + " is no whole version: " + problem);
    say(std::to_string(c) + " " + std::to_string(version));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool writing = argc == 4 && std::strcmp(argv[1], "write") == 0;
  if (!writing && !(argc == 3 && std::strcmp(argv[1], "check") == 0)) {
    return fail("usage: crash_probe write DIR FIRST | crash_probe check DIR");
  }
  pmlib_manager_handle_t manager = nullptr;
  if (pmlib_manager_initialize(nullptr, &manager) != 0) return fail("no manager");
  if (pmlib_playlist_initialize(manager) != 0) return fail("no playlist module");
  if (pmlib_playlist_storage_location_set(argv[2]) != 0) return fail("no store location");
  const int status = writing ? write_versions(static_cast<uint32_t>(std::atoi(argv[3]))) : check();
  pmlib_playlist_shutdown();
  pmlib_manager_shutdown(manager);
  return status;
}
