// What the playlist commands do with MPD: take the seed from the song MPD plays, leave out what
// was played lately or is queued already, and send a playlist to MPD's queue.
#ifndef PMLIB_CLI_MPD_PLAYLISTS_H_
#define PMLIB_CLI_MPD_PLAYLISTS_H_

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "collection_source.h"
#include "commands.h"
#include "mpd_client.h"
#include "output.h"

namespace pmcli {

// The MPD connection of one command, made when first needed.
class MpdSession {
 public:
  explicit MpdSession(const GlobalOptions& global) : option_(global.mpd) {}
  MpdClient& client();

 private:
  std::string option_;
  std::unique_ptr<MpdClient> client_;
};

// The seed ident a command names: the song MPD plays for "current", else `seed` as it is.
std::string play_seed(MpdSession& mpd, Engine& engine, OpenedCollection& opened,
                      const std::string& seed);

// Leaves out of the run's collection the songs `play` says (the history's within
// --exclude-played-within), except `keep`.
void leave_out_played(Engine& engine, OpenedCollection& opened, const PlayOptions& play,
                      const std::string& keep);

// queue_playlist for a command's options, its notes on standard output after a table and on
// standard error after any other format.
void deliver_to_queue(MpdSession& mpd, const std::vector<PlaylistEntry>& entries,
                      const PlayOptions& play, OutputFormat format);

// The seed a command names with `--seed current`.
constexpr const char* kCurrentSeed = "current";

// The ident of the collection's item for a song MPD knows by `uri`: the item of that ident, else
// the one whose path is the URI (or an absolute path ending in it). A Failure (exit status 1)
// when the collection holds no such song.
std::string ident_for_uri(Engine& engine, OpenedCollection& opened, const std::string& uri);

// The ident of the song MPD is playing, in the collection; a Failure when MPD plays nothing.
std::string current_song_ident(MpdClient& mpd, Engine& engine, OpenedCollection& opened);

// Takes out of the collection (this run only; the store is not changed) every item that one of
// `uris` names, by ident or path, except `keep` (the seed, which must stay to be read). Every
// item's details are read first, as the details are found by the collection as stored.
// Answers how many were taken out.
size_t leave_out(Engine& engine, OpenedCollection& opened, const std::set<std::string>& uris,
                 const std::string& keep);

// The URIs of the history's songs played within `within` (a duration such as "24h"); a Failure
// with exit status 2 for a duration that cannot be read.
std::set<std::string> played_within(const std::string& store_dir, const std::string& within,
                                    const char* option);

// The URIs under which MPD knows the tracks of a playlist, in order; tracks without a path are
// left out.
std::vector<std::string> playlist_uris(MpdClient& mpd, const std::vector<PlaylistEntry>& entries);

// Appends the playlist to MPD's queue (cleared first with `replace`) and says on `note` what
// was done and which songs MPD did not know. A Failure when MPD knows none of them.
void queue_playlist(MpdClient& mpd, const std::vector<PlaylistEntry>& entries, bool replace,
                    std::ostream& note);

}  // namespace pmcli

#endif  // PMLIB_CLI_MPD_PLAYLISTS_H_
