// A connection to a Music Player Daemon through libmpdclient: where the server is (an option, or
// MPD_HOST and MPD_PORT as MPD's own clients read them), and the few requests the tool makes.
// Every request has a timeout; a server that goes away or stops answering is a Failure with a
// message that names the server (never its password), exit status 1.
#ifndef PMLIB_CLI_MPD_CLIENT_H_
#define PMLIB_CLI_MPD_CLIENT_H_

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"

struct mpd_connection;

namespace pmcli {

// A failed MPD request (exit status 1). kLost: the connection is gone or stopped answering, so
// the client cannot be used again; kRefused: the server refused the request and the connection
// still works.
class MpdFailure : public Failure {
 public:
  enum Kind { kLost, kRefused };
  MpdFailure(const std::string& message, Kind kind) : Failure(kExitFailure, message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Where an MPD server listens.
struct MpdAddress {
  std::string host;  // a host name, an address, a socket path ("/...") or an abstract socket ("@")
  unsigned port = 6600;  // for a host; unused for a socket
  std::string password;  // empty: none
  unsigned timeout_ms = 10000;

  bool is_socket() const { return !host.empty() && (host[0] == '/' || host[0] == '@'); }
  // "host:port" or the socket path, for messages: the password is never part of it.
  std::string display() const;
};

// The environment an address is read from, as MPD clients read it.
struct MpdEnvironment {
  std::optional<std::string> host;         // MPD_HOST: "[password@]host", a socket path, or "@name"
  std::optional<std::string> port;         // MPD_PORT
  std::optional<std::string> timeout;      // MPD_TIMEOUT, in seconds
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR, for the user's socket
  std::string system_socket = "/run/mpd/socket";
};

// The process's own environment.
MpdEnvironment process_mpd_environment();

// The address `option` names ("[password@]host[:port]", "[password@][ipv6]:port" or a socket
// path), else MPD_HOST and MPD_PORT, else the user's or the system's socket when it exists, else
// localhost:6600. A port that is no number from 1 to 65535 and a timeout that is no positive
// number are a Failure with exit status 2.
MpdAddress resolve_mpd_address(const std::string& option, const MpdEnvironment& env);

// What the tool reads of a song: its URI and the tags it uses, every value of each.
struct MpdSong {
  std::string uri;
  std::map<std::string, std::vector<std::string>> tags;  // by MPD's tag name ("Artist", "Date")
  unsigned duration_ms = 0;
  time_t last_modified = 0;
  unsigned queue_id = 0;  // for a song of the queue
  unsigned queue_pos = 0;

  // The first value of a tag; empty when the song has none.
  std::string first(const char* tag) const;
};

enum class MpdPlayState { kUnknown, kStopped, kPlaying, kPaused };

struct MpdStatus {
  MpdPlayState state = MpdPlayState::kUnknown;
  unsigned queue_length = 0;
  int song_pos = -1;  // the current song's position in the queue; -1: none
  int song_id = -1;
};

// One connection. Opening it connects, sends the password and checks the server answers.
class MpdClient {
 public:
  explicit MpdClient(const MpdAddress& address);
  ~MpdClient();
  MpdClient(const MpdClient&) = delete;
  MpdClient& operator=(const MpdClient&) = delete;

  const MpdAddress& address() const { return address_; }

  // Every song of the database with its tags.
  std::vector<MpdSong> all_songs();
  // The queue, in order.
  std::vector<MpdSong> queue();
  MpdStatus status();
  // The song being played or paused, if any.
  std::optional<MpdSong> current_song();

  void clear_queue();
  // Appends songs by URI. A URI the server refuses (not in its database) is skipped and its
  // server message kept in `refused` when given; answers how many were added.
  size_t add_to_queue(const std::vector<std::string>& uris,
                      std::vector<std::string>* refused = nullptr);

  // Writes a stored playlist of these URIs, replacing one of the same name. The new list is
  // written under a scratch name first and renamed into place, so a failure keeps the old one.
  // Answers whether a playlist of that name was replaced.
  bool save_playlist(const std::string& name, const std::vector<std::string>& uris);

  // The server's music directory when it tells it (only over a local socket), else empty.
  std::string music_directory();

  // Waits until the player or the queue changes, or `wake_fd` becomes readable, or `timeout_ms`
  // passes (-1: no limit). Answers true when MPD reported a change.
  bool wait_for_change(int wake_fd, int timeout_ms);

 private:
  // Throws the Failure for the connection's error, `what` saying what was being done.
  [[noreturn]] void fail(const std::string& what);
  void check(bool ok, const std::string& what);

  MpdAddress address_;
  mpd_connection* connection_ = nullptr;
};

}  // namespace pmcli

#endif  // PMLIB_CLI_MPD_CLIENT_H_
