// The tool's commands. Each answers the exit status on success and throws a Failure otherwise;
// results go to standard output, problems to standard error.
#ifndef PMLIB_CLI_COMMANDS_H_
#define PMLIB_CLI_COMMANDS_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "collection_source.h"
#include "output.h"
#include "playlist_shaping.h"

namespace pmcli {

struct GlobalOptions {
  std::string store_dir;  // empty: default_store_dir()
  bool verbose = false;
  // Seeds the random terms of a run; none: a fresh seed every run.
  std::optional<uint32_t> random_seed;
  std::string mpd;  // --mpd: where MPD listens; empty: MPD_HOST and MPD_PORT, as MPD clients read
};

// What generate and like do beside printing the playlist: leave out songs of the play history
// and send the playlist to MPD's queue.
struct PlayOptions {
  std::string exclude_played_within;  // a length of time ("24h"); empty: nothing left out
  bool queue = false;
  bool replace = false;  // with queue: the queue is cleared first
};

// $XDG_DATA_HOME/pmplaylist, else ~/.local/share/pmplaylist, else ./pmplaylist.
std::string default_store_dir();

// The engine session for the global options (the store directory defaulted).
EngineOptions engine_options(const GlobalOptions& global);

// The names of the stored collections, in store order.
std::vector<std::string> stored_names();

// Refuses (a Failure, exit status 2) a collection name the tool could not give back whole in
// every command: the store's list hands names out as UTF-8 text of characters up to U+FFFF and
// cuts a name at the first byte that is none; a control character would break the list apart.
void check_collection_name(const std::string& name);

// The share of tracks with a value for each attribute, as import and scan print it.
void write_value_shares(std::ostream& out, const ImportSummary& summary);

// `genre_map`: a file of the user's own genre names ("NAME = GENRE" lines), or empty.
int run_import(const GlobalOptions& global, const std::string& library,
               const std::string& collection, const std::string& genre_map);

struct ScanOptions {
  std::vector<std::string> folders;
  std::string collection;
  unsigned jobs = 0;  // threads reading files; 0: one per processor
};

// Builds the collection from the music files under the folders, or brings a stored one in step
// with them: new files added, changed ones read again, vanished ones removed.
int run_scan(const GlobalOptions& global, const ScanOptions& scan);

// What is done to a playlist after it is generated, and where it goes.
struct PlaylistOptions {
  ShapeOptions shape;
  std::string output;     // a playlist file (its extension names the kind); empty: standard output
  bool absolute = false;  // the file names tracks by absolute paths
};

// Shapes a playlist (shape_playlist) and says on standard error what shaping left out.
std::vector<PlaylistEntry> shaped_playlist(std::vector<PlaylistEntry> entries,
                                           const PlaylistOptions& options);

// Writes a playlist to the options' file, or to standard output in `format`.
void write_playlist_output(const std::vector<PlaylistEntry>& entries,
                           const PlaylistOptions& options, OutputFormat format);

// `seed` "current" (kCurrentSeed) is the song MPD plays, here and in like.
int run_generate(const GlobalOptions& global, const SourceOptions& source, const std::string& seed,
                 OutputFormat format, const std::string& statement, const PlayOptions& play,
                 const PlaylistOptions& playlist);

struct LikeOptions {
  std::string seed;
  std::optional<uint32_t> max_tracks;
  std::optional<uint32_t> per_artist;
  std::optional<uint32_t> per_album;
  std::optional<uint32_t> random;
  bool no_seed = false;  // leave the seed track out (it comes first otherwise)
};
int run_like(const GlobalOptions& global, const SourceOptions& source, const LikeOptions& like,
             OutputFormat format, const PlayOptions& play, const PlaylistOptions& playlist);

// The playlists of a statement (with an optional seed data object) and of more like this around
// the item `seed`, in rank order with what the tool shows of each track. A statement the module
// refuses is a Failure with exit status 2.
std::vector<PlaylistEntry> statement_playlist(const GlobalOptions& global, Engine& engine,
                                              ListResolver& lists, OpenedCollection& opened,
                                              pmlib_mdo_handle_t seed,
                                              const std::string& statement);
std::vector<PlaylistEntry> like_playlist(const GlobalOptions& global, Engine& engine,
                                         ListResolver& lists, OpenedCollection& opened,
                                         const std::string& seed, const LikeOptions& like);

// Keeps a named statement (with its collection, seed track and playlist options) beside the
// store, replacing one of the same name.
struct SavedPlaylist {
  std::string name;
  std::string statement;
  std::string collection;  // a stored collection; empty: the sample library
  std::string seed;
  PlaylistOptions options;    // output unused: update names the file
  std::string kind = "m3u8";  // the file update writes: m3u8, m3u, xspf or json
};
int run_save(const GlobalOptions& global, const SavedPlaylist& saved);

// Writes the playlist file of each saved playlist named (all when none is), as <dir>/<name>.<kind>.
int run_update(const GlobalOptions& global, const std::vector<std::string>& names,
               const std::string& dir);

// MPD's database as a collection: built on the first run, brought in step on later ones.
int run_mpd_import(const GlobalOptions& global, const std::string& collection);

// Writes the playlist of a statement as MPD's stored playlist `name`.
int run_mpd_save(const GlobalOptions& global, const SourceOptions& source, const std::string& seed,
                 const std::string& name, const std::string& statement, const PlayOptions& play);

struct FollowOptions {
  std::string collection;
  uint32_t ahead = 5;             // songs kept queued after the current one
  std::string no_repeat = "24h";  // no song played within this is queued again
  LikeOptions like;               // per-artist, per-album and random of the songs added
};
// Keeps MPD's queue filled with more like the song it plays, and records what it plays in the
// history, until SIGINT or SIGTERM.
int run_mpd_follow(const GlobalOptions& global, const FollowOptions& follow);

// A beets library (its SQLite database, read only) as a collection. `library` empty: beets' own
// default place.
int run_import_beets(const GlobalOptions& global, const std::string& library,
                     const std::string& collection);

int run_validate(const GlobalOptions& global, const SourceOptions& source,
                 const std::string& statement);

int run_collections_list(const GlobalOptions& global);
int run_collections_remove(const GlobalOptions& global, const std::string& name);
int run_collections_compact(const GlobalOptions& global);
int run_collections_check(const GlobalOptions& global);

int run_attributes(const GlobalOptions& global);

// Without a type: the lists and what they hold. With a type: its tree, or the subtree under the
// element `under` names; `depth` levels (0: all).
int run_lists(const GlobalOptions& global, const std::string& type, const std::string& under,
              uint32_t depth);

int run_show(const GlobalOptions& global, const SourceOptions& source, const std::string& ident);

}  // namespace pmcli

#endif  // PMLIB_CLI_COMMANDS_H_
