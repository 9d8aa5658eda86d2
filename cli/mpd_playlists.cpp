// Seeds from MPD, songs left out of a run's collection, and playlists into MPD's queue.
#include "mpd_playlists.h"

#include <ctime>
#include <iostream>
#include <limits>
#include <ostream>

#include "collection_sync.h"
#include "mpd_library.h"
#include "play_history.h"
#include "track_store.h"

namespace pmcli {
namespace {

// Every item's details, read once; a stored collection's are found by its stored version, so
// this comes before any change to the collection.
void load_all_details(Engine& engine, OpenedCollection& opened) {
  // A collection that is not stored has nothing to read. Once the details are in, later calls stop
  // here, so calling this again after items were removed does not look them up under a changed
  // version.
  if (!opened.stored || opened.all_details) return;
  const std::string version = collection_version(opened.ref.get());
  // Entries already in the catalogue are overwritten by the stored ones.
  for (auto& [ident, shown] : TrackStore(engine).read(opened.name, version, nullptr)) {
    opened.catalogue.insert_or_assign(ident, std::move(shown));
  }
  // Set only after the whole read, so a read that throws leaves the flag false and the next call
  // tries again.
  opened.all_details = true;
}

}  // namespace

MpdClient& MpdSession::client() {
  // The address is resolved here and not in the constructor, so a command that never needs MPD
  // cannot fail over a bad address. If connecting throws, the pointer stays null and the next call
  // starts afresh.
  if (client_ == nullptr) {
    client_ = std::make_unique<MpdClient>(resolve_mpd_address(option_, process_mpd_environment()));
  }
  return *client_;
}

std::string play_seed(MpdSession& mpd, Engine& engine, OpenedCollection& opened,
                      const std::string& seed) {
  // Other seeds return before client() is called, so they open no connection.
  if (seed != kCurrentSeed) return seed;
  return current_song_ident(mpd.client(), engine, opened);
}

void leave_out_played(Engine& engine, OpenedCollection& opened, const PlayOptions& play,
                      const std::string& keep) {
  // Without the option the history is not read at all.
  if (play.exclude_played_within.empty()) return;
  leave_out(
      engine, opened,
      played_within(engine.store_dir(), play.exclude_played_within, "--exclude-played-within"),
      keep);
}

void deliver_to_queue(MpdSession& mpd, const std::vector<PlaylistEntry>& entries,
                      const PlayOptions& play, OutputFormat format) {
  // The notes may follow a table on standard output, but they would corrupt JSON, M3U or ident
  // output that another program reads.
  queue_playlist(mpd.client(), entries, play.replace,
                 format == OutputFormat::kTable ? std::cout : std::cerr);
}

std::string ident_for_uri(Engine& engine, OpenedCollection& opened, const std::string& uri) {
  uint32_t position = 0;
  // A return of 0 means the ident exists. This exact lookup comes first because it needs no
  // details; the search by path below has to load them all.
  if (pmlib_playlist_collection_ident_find(opened.ref.get(), uri.c_str(), 0, &position, nullptr) ==
      0) {
    return uri;
  }
  load_all_details(engine, opened);
  const std::set<std::string> wanted = {uri};
  // The first match in the catalogue's order wins when several items fit the URI.
  for (const auto& [ident, shown] : opened.catalogue) {
    if (names_played(wanted, ident, shown.path)) return ident;
  }
  throw Failure(kExitFailure, "collection '" + opened.name + "' has no track for '" + uri +
                                  "' (is it imported from this MPD? see 'pmplaylist mpd import')");
}

std::string current_song_ident(MpdClient& mpd, Engine& engine, OpenedCollection& opened) {
  // MPD keeps a current song when stopped; only one playing or paused is the seed.
  const MpdStatus status = mpd.status();
  std::optional<MpdSong> current;
  if (status.state == MpdPlayState::kPlaying || status.state == MpdPlayState::kPaused) {
    current = mpd.current_song();
  }
  // Also reached when the status said playing but the song was gone by the second request.
  if (!current) {
    throw Failure(kExitFailure,
                  "MPD at " + mpd.address().display() + " plays no song: no current seed");
  }
  return ident_for_uri(engine, opened, current->uri);
}

size_t leave_out(Engine& engine, OpenedCollection& opened, const std::set<std::string>& uris,
                 const std::string& keep) {
  if (uris.empty()) return 0;
  // Must come before the first removal: the details are looked up by the version of the unchanged
  // collection.
  load_all_details(engine, opened);
  size_t removed = 0;
  for (const std::string& ident : collection_idents(opened.ref.get())) {
    if (ident == keep) continue;
    auto known = opened.catalogue.find(ident);
    // An item without details is matched by its ident alone, which then serves as its path too.
    const std::string& path = known != opened.catalogue.end() ? known->second.path : ident;
    if (!names_played(uris, ident, path)) continue;
    check(pmlib_playlist_collection_ident_remove(opened.ref.get(), ident.c_str()),
          "leaving out '" + ident + "'");
    ++removed;
  }
  return removed;
}

std::set<std::string> played_within(const std::string& store_dir, const std::string& within,
                                    const char* option) {
  std::optional<int64_t> seconds = parse_duration_seconds(within);
  if (!seconds) {
    throw Failure(kExitUsage, std::string("bad ") + option + " '" + within +
                                  "': a length of time such as 24h, 90m, 2d or 1h30m");
  }
  // time_t has 32 bits on some targets: a window reaching back past its range means "ever".
  const int64_t since = static_cast<int64_t>(std::time(nullptr)) - *seconds;
  // With a 32-bit time_t the lowest value is -2147483648; a start of -3000000000 is raised to that
  // before the cast, which would otherwise change it to an unrelated time.
  const int64_t earliest = std::numeric_limits<time_t>::min();
  return played_since(read_history(store_dir), static_cast<time_t>(std::max(since, earliest)));
}

std::vector<std::string> playlist_uris(MpdClient& mpd, const std::vector<PlaylistEntry>& entries) {
  std::string music_directory;
  bool asked = false;
  std::vector<std::string> uris;
  for (const PlaylistEntry& entry : entries) {
    const std::string& path = entry.shown.path;
    // Skipped entries make the result shorter than `entries`, so positions in the two lists need
    // not agree.
    if (path.empty()) continue;
    // The server is asked at most once, and only if some path is absolute. The flag is needed
    // because an empty directory is a valid answer and must not cause another request.
    if (path[0] == '/' && !asked) {
      music_directory = mpd.music_directory();
      asked = true;
    }
    uris.push_back(mpd_uri_for(path, music_directory));
  }
  return uris;
}

void queue_playlist(MpdClient& mpd, const std::vector<PlaylistEntry>& entries, bool replace,
                    std::ostream& note) {
  const std::vector<std::string> uris = playlist_uris(mpd, entries);
  // Checked before the queue is cleared, so a playlist with nothing to send leaves the queue as it
  // was.
  if (uris.empty()) {
    throw Failure(kExitFailure, "the playlist's tracks have no paths: nothing to queue");
  }
  if (replace) mpd.clear_queue();
  std::vector<std::string> refused;
  const size_t added = mpd.add_to_queue(uris, &refused);
  note << "queued " << added << " songs on MPD at " << mpd.address().display()
       << (replace ? " (queue cleared first)" : "") << '\n';
  for (const std::string& uri : refused) note << "  not in MPD's database: " << uri << '\n';
  // Thrown only after the notes are written, so the user still sees which URIs were refused.
  if (added == 0) {
    throw Failure(kExitFailure,
                  "MPD knows none of the playlist's songs (is the collection "
                  "imported from this MPD? see 'pmplaylist mpd import')");
  }
}

}  // namespace pmcli
