// The MPD commands: import (MPD's database as a collection, kept in step through the collection's
// synchronisation calls), save (a stored playlist) and follow (the queue kept filled).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "collection_sync.h"
#include "commands.h"
#include "mpd_client.h"
#include "mpd_library.h"
#include "mpd_playlists.h"
#include "play_history.h"
#include "track_store.h"

namespace pmcli {
namespace {

// MPD tells a changed song by its modification time, kept as the details' stamp.
FileStamp stamp_of(const MpdSong& song) {
  FileStamp stamp;
  stamp.mtime_ns = static_cast<int64_t>(song.last_modified) * 1000000000;
  return stamp;
}

void make_store_dir(const EngineOptions& options) {
  std::error_code error;
  std::filesystem::create_directories(options.store_dir, error);
  if (error) {
    throw Failure(kExitFailure,
                  "cannot make the store directory " + options.store_dir + ": " + error.message());
  }
}

}  // namespace

int run_mpd_import(const GlobalOptions& global, const std::string& collection_name) {
  if (collection_name.empty()) throw Failure(kExitUsage, "the collection name is empty");
  const EngineOptions options = engine_options(global);
  make_store_dir(options);
  MpdSession mpd(global);
  std::vector<MpdSong> songs = mpd.client().all_songs();
  const std::string server = mpd.client().address().display();
  if (songs.empty()) {
    // An empty answer more likely means a database not made yet than a library given up; a
    // stored collection is not emptied on its word.
    throw Failure(kExitFailure, "MPD at " + server +
                                    " has no songs in its database (has it scanned the music "
                                    "folder? 'mpc update'); nothing changed");
  }
  std::map<std::string, const MpdSong*> by_uri;
  for (const MpdSong& song : songs) by_uri.emplace(song.uri, &song);

  Engine engine(options);
  StoreWriterLock writer(engine.store_dir());
  const std::vector<std::string> stored = stored_names();
  const bool resync = std::find(stored.begin(), stored.end(), collection_name) != stored.end();
  CollectionRef collection;
  Catalogue catalogue;
  if (resync) {
    check(pmlib_playlist_storage_load_collection(collection_name.c_str(), collection.out()),
          "loading collection '" + collection_name + "'");
    catalogue =
        TrackStore(engine).read(collection_name, collection_version(collection.get()), nullptr);
  } else {
    check(pmlib_playlist_collection_create(collection_name.c_str(), collection.out()),
          "creating collection '" + collection_name + "'");
  }

  std::set<std::string> to_add;
  std::set<std::string> updated;
  std::vector<std::string> removed;
  if (resync) {
    std::vector<std::string> uris;
    uris.reserve(by_uri.size());
    for (const auto& entry : by_uri) uris.push_back(entry.first);
    const SyncDifferences differences =
        sync_with_source(collection.get(), uris, "comparing the collection with MPD's database");
    for (const std::string& ident : differences.unreported) {
      check(pmlib_playlist_collection_ident_remove(collection.get(), ident.c_str()),
            "removing '" + ident + "'");
      catalogue.erase(ident);
      removed.push_back(ident);
    }
    to_add.insert(differences.reported_absent.begin(), differences.reported_absent.end());
    // A song whose file MPD read again since: its item is made again from the new tags, as
    // adding to an item only adds values.
    for (const auto& [uri, song] : by_uri) {
      if (to_add.count(uri) != 0) continue;
      auto known = catalogue.find(uri);
      if (known != catalogue.end() && known->second.stamp == stamp_of(*song)) continue;
      check(pmlib_playlist_collection_ident_remove(collection.get(), uri.c_str()),
            "removing '" + uri + "'");
      catalogue.erase(uri);
      updated.insert(uri);
      to_add.insert(uri);
    }
  } else {
    for (const auto& [uri, song] : by_uri) to_add.insert(uri);
  }

  if (resync && to_add.empty() && removed.empty()) {
    std::cout << "collection '" << collection_name << "' is up to date with MPD at " << server
              << ": " << songs.size() << " songs\n";
    return 0;
  }

  std::vector<LibraryTrack> tracks;
  std::vector<std::string> names;  // "line" n of the reports is the n-th song added
  for (const std::string& uri : to_add) {
    names.push_back(uri);
    tracks.push_back(library_track_of(*by_uri.at(uri), names.size()));
  }
  std::vector<std::pair<size_t, std::string>> reports;
  const LineReporter reporter = [&reports](size_t line, const std::string& message) {
    reports.emplace_back(line, message);
  };
  ListResolver lists;
  Catalogue added;
  ImportSummary summary = import_tracks(collection.get(), tracks, lists, reporter, &added, true);
  for (auto& [ident, shown] : added) {
    shown.stamp = stamp_of(*by_uri.at(ident));
    catalogue.insert_or_assign(ident, std::move(shown));
  }
  for (const auto& [line, message] : reports) {
    std::cerr << (line >= 1 && line <= names.size() ? names[line - 1] : server) << ": " << message
              << '\n';
  }
  if (!resync && summary.added == 0) {
    throw Failure(kExitFailure, "no song of MPD at " + server + " could be added; nothing stored");
  }

  store_with_details(engine, collection.get(), collection_name, catalogue);

  if (resync) {
    size_t added_count = 0;
    size_t updated_count = 0;
    std::vector<std::pair<std::string, std::string>> changes;
    for (const std::string& uri : to_add) {
      const bool was_updated = updated.count(uri) != 0;
      if (catalogue.count(uri) != 0) {
        (was_updated ? updated_count : added_count) += 1;
        changes.emplace_back(uri, was_updated ? "updated" : "added");
      } else if (was_updated) {
        removed.push_back(uri);
      }
    }
    for (const std::string& uri : removed) changes.emplace_back(uri, "removed");
    std::sort(changes.begin(), changes.end());
    std::cout << "collection '" << collection_name << "' synchronised with MPD at " << server
              << ": " << added_count << " added, " << updated_count << " updated, "
              << removed.size() << " removed, " << songs.size() - to_add.size() << " unchanged\n";
    // A short list is shown as it is; a long one with -v.
    if (global.verbose || changes.size() <= 20) {
      for (const auto& [uri, what] : changes) std::cout << "  " << what << "  " << uri << '\n';
    }
  } else {
    std::cout << "imported " << summary.added << " songs from MPD at " << server
              << " into collection '" << collection_name << "' (store " << engine.store_dir()
              << ")\n";
  }
  if (summary.added != 0) write_value_shares(std::cout, summary);
  if (summary.failed != 0) std::cout << summary.failed << " songs refused\n";
  if (summary.unknown_names != 0) {
    std::cout << summary.unknown_names << " names not in the list data (see above)\n";
  }
  return 0;
}

int run_mpd_save(const GlobalOptions& global, const SourceOptions& source, const std::string& seed,
                 const std::string& name, const std::string& statement, const PlayOptions& play) {
  if (name.empty()) throw Failure(kExitUsage, "the playlist name is empty");
  // MPD keeps a stored playlist as a file of its own name.
  if (name.find('/') != std::string::npos || name.find('\n') != std::string::npos || name == "." ||
      name == "..") {
    throw Failure(kExitUsage, "bad playlist name '" + name + "': no '/' or line break");
  }
  if (statement.empty()) throw Failure(kExitUsage, "bad statement: the statement is empty");
  Engine engine(engine_options(global));
  ListResolver lists;
  OpenedCollection opened = open_collection(engine, lists, source);
  MpdSession mpd(global);
  const std::string seed_ident = play_seed(mpd, engine, opened, seed);
  leave_out_played(engine, opened, play, seed_ident);
  MdoRef seed_mdo;
  if (!seed_ident.empty()) item_mdo(engine, opened, seed_ident, "seed", &seed_mdo);
  const std::vector<PlaylistEntry> entries =
      statement_playlist(global, engine, lists, opened, seed_mdo.get(), statement);
  const std::vector<std::string> uris = playlist_uris(mpd.client(), entries);
  if (uris.empty()) {
    throw Failure(kExitFailure,
                  "the playlist is empty: stored playlist '" + name + "' not written");
  }
  const bool replaced = mpd.client().save_playlist(name, uris);
  std::cout << "saved " << uris.size() << " songs as playlist '" << name << "' on MPD at "
            << mpd.client().address().display()
            << (replaced ? " (replacing the one saved before)" : "") << '\n';
  return 0;
}

namespace {

// The write end of the pipe the stop signals write to, so that a wait on MPD wakes at once.
int g_stop_pipe[2] = {-1, -1};
std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int) {
  g_stop.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(g_stop_pipe[1], &byte, 1);
}

// Installs the handlers of SIGINT and SIGTERM for as long as it lives.
class StopSignals {
 public:
  StopSignals() {
    if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw Failure(kExitFailure, std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
    // A server that goes away mid-write is a failed request, not the end of the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    ::close(g_stop_pipe[0]);
    ::close(g_stop_pipe[1]);
    g_stop_pipe[0] = g_stop_pipe[1] = -1;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int wake_fd() const { return g_stop_pipe[0]; }
  bool stopped() const { return g_stop.load(); }
  // Waits `ms` or until a stop signal.
  void sleep(int ms) const {
    pollfd fd = {g_stop_pipe[0], POLLIN, 0};
    ::poll(&fd, 1, ms);
  }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_pipe_ {};
};

std::string song_label(const TrackDisplay& shown, const std::string& uri) {
  if (shown.title.empty()) return uri;
  return shown.artist.empty() ? shown.title : shown.artist + " - " + shown.title;
}

// One follower of one MPD server.
class Follower {
 public:
  Follower(const GlobalOptions& global, const FollowOptions& follow, Engine& engine)
      : global_(global), follow_(follow), engine_(engine) {}

  // After a reconnect the queue ids are the server's new ones; the song playing is not
  // recorded again when it is the one recorded last.
  void forget_queue_ids() {
    last_id_ = kNone;
    exhausted_id_ = kNone;
  }

  // Follows one connection until a stop signal (answers true) or until the connection is lost
  // (throws the MpdFailure).
  bool run(MpdClient& mpd, const StopSignals& signals) {
    while (!signals.stopped()) {
      const MpdStatus status = mpd.status();
      if (status.song_id >= 0 &&
          (status.state == MpdPlayState::kPlaying || status.state == MpdPlayState::kPaused)) {
        std::optional<MpdSong> current = mpd.current_song();
        if (current) {
          if (status.state == MpdPlayState::kPlaying) note_playing(*current);
          const int after = static_cast<int>(status.queue_length) - status.song_pos - 1;
          if (after < static_cast<int>(follow_.ahead)) {
            refill(mpd, *current, follow_.ahead - static_cast<uint32_t>(std::max(after, 0)));
          }
        }
      }
      // A wake every half minute checks on a server that vanished without closing.
      mpd.wait_for_change(signals.wake_fd(), 30000);
    }
    return true;
  }

 private:
  // Records a song in the history when it starts: a new queue entry, or the same song again
  // after a stop.
  void note_playing(const MpdSong& current) {
    if (current.queue_id == last_id_ && current.uri == last_uri_) return;
    const bool same_after_reconnect = last_id_ == kNone && current.uri == last_uri_;
    last_id_ = current.queue_id;
    last_uri_ = current.uri;
    if (same_after_reconnect) return;
    record_played(engine_.store_dir(), {std::time(nullptr), current.uri});
    std::cout << "playing " << current.uri << std::endl;
  }

  void refill(MpdClient& mpd, const MpdSong& current, uint32_t wanted) {
    ListResolver lists;
    SourceOptions source;
    source.collection = follow_.collection;
    // Loaded again each time: an import may have changed it, and songs left out are left out
    // of this copy only.
    OpenedCollection opened = open_collection(engine_, lists, source);
    std::string seed;
    try {
      seed = ident_for_uri(engine_, opened, current.uri);
    } catch (const Failure& failure) {
      if (current.uri != unknown_seed_) {
        std::cerr << "pmplaylist: " << failure.what() << "; waiting for another song\n";
        unknown_seed_ = current.uri;
      }
      return;
    }
    std::set<std::string> excluded =
        played_within(engine_.store_dir(), follow_.no_repeat, "--no-repeat");
    for (const MpdSong& queued : mpd.queue()) excluded.insert(queued.uri);
    leave_out(engine_, opened, excluded, seed);

    LikeOptions like = follow_.like;
    // One more than wanted: the seed itself may lead the playlist.
    like.max_tracks = wanted + 1;
    std::vector<PlaylistEntry> entries = like_playlist(global_, engine_, lists, opened, seed, like);
    std::vector<PlaylistEntry> picked;
    for (PlaylistEntry& entry : entries) {
      if (entry.ident == seed || picked.size() == wanted) continue;
      if (names_played(excluded, entry.ident, entry.shown.path)) continue;
      picked.push_back(std::move(entry));
    }
    const std::string label = song_label(opened.catalogue[seed], current.uri);
    if (picked.empty()) {
      if (current.queue_id != exhausted_id_) {
        std::cout << "nothing more like " << label << " outside the queue and the last "
                  << follow_.no_repeat << std::endl;
        exhausted_id_ = current.queue_id;
      }
      return;
    }
    std::vector<std::string> refused;
    const size_t added = mpd.add_to_queue(playlist_uris(mpd, picked), &refused);
    std::cout << "queued " << added << " more like " << label << std::endl;
    if (global_.verbose) {
      for (const PlaylistEntry& entry : picked) {
        std::cout << "  " << song_label(entry.shown, entry.ident) << std::endl;
      }
    }
    for (const std::string& uri : refused) {
      std::cerr << "pmplaylist: not in MPD's database: " << uri << '\n';
    }
  }

  static constexpr unsigned kNone = ~0u;

  const GlobalOptions& global_;
  const FollowOptions& follow_;
  Engine& engine_;
  unsigned last_id_ = kNone;
  std::string last_uri_;
  unsigned exhausted_id_ = kNone;
  std::string unknown_seed_;
};

}  // namespace

int run_mpd_follow(const GlobalOptions& global, const FollowOptions& follow) {
  if (follow.collection.empty()) throw Failure(kExitUsage, "the collection name is empty");
  if (follow.ahead == 0 || follow.ahead > 1000) {
    throw Failure(kExitUsage, "bad --ahead: a number of songs from 1 to 1000");
  }
  if (!parse_duration_seconds(follow.no_repeat)) {
    throw Failure(kExitUsage, "bad --no-repeat '" + follow.no_repeat +
                                  "': a length of time such as 24h, 90m, 2d or 1h30m");
  }
  const MpdAddress address = resolve_mpd_address(global.mpd, process_mpd_environment());
  Engine engine(engine_options(global));
  {
    // The collection must be there before anything is followed.
    ListResolver lists;
    SourceOptions source;
    source.collection = follow.collection;
    open_collection(engine, lists, source);
  }
  StopSignals signals;
  Follower follower(global, follow, engine);
  bool connected_once = false;
  while (!signals.stopped()) {
    try {
      MpdClient mpd(address);
      std::cout << (connected_once ? "connected again to MPD at " : "following MPD at ")
                << address.display() << ": keeping " << follow.ahead
                << " songs queued after the current one, none played within " << follow.no_repeat
                << std::endl;
      connected_once = true;
      follower.forget_queue_ids();
      follower.run(mpd, signals);
    } catch (const MpdFailure& failure) {
      if (signals.stopped()) break;
      // A server never reached is a mistake to report; one that went away may come back.
      if (!connected_once || failure.kind() != MpdFailure::kLost) throw;
      std::cerr << "pmplaylist: " << failure.what() << "; trying again every 2 s\n";
      while (!signals.stopped()) {
        signals.sleep(2000);
        if (signals.stopped()) break;
        try {
          MpdClient probe(address);
          break;
        } catch (const MpdFailure&) {
        }
      }
    }
  }
  std::cout << "stopped following MPD at " << address.display() << std::endl;
  return 0;
}

}  // namespace pmcli
