// The tool's MPD requests over libmpdclient, each under the connection's timeout.
#include "mpd_client.h"

#include <mpd/client.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine.h"
#include "text_util.h"

namespace pmcli {
namespace {

// Makes a unique_ptr deleter out of a libmpdclient free function. The function is a template
// argument, so the pointer stores nothing extra. Owning the objects this way matters because
// song_of() may throw while one is held.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* object) const {
    if (object != nullptr) Free(object);
  }
};
using SongPtr = std::unique_ptr<mpd_song, Freer<mpd_song, mpd_song_free>>;
using EntityPtr = std::unique_ptr<mpd_entity, Freer<mpd_entity, mpd_entity_free>>;
using StatusPtr = std::unique_ptr<mpd_status, Freer<mpd_status, mpd_status_free>>;

// The tags the tool reads of a song.
constexpr mpd_tag_type kTags[] = {
    MPD_TAG_TITLE,
    MPD_TAG_ARTIST,
    MPD_TAG_ALBUM,
    MPD_TAG_ALBUM_ARTIST,
    MPD_TAG_GENRE,
    MPD_TAG_DATE,
    MPD_TAG_ORIGINAL_DATE,
    MPD_TAG_TRACK,
    MPD_TAG_DISC,
    MPD_TAG_MUSICBRAINZ_TRACKID,
    MPD_TAG_MUSICBRAINZ_ALBUMID,
    MPD_TAG_MUSICBRAINZ_ARTISTID,
};

// Copies all it needs out of the libmpdclient song, so the result stays valid after that song is
// freed. A tag the song lacks gets no entry in the map.
MpdSong song_of(const mpd_song* song) {
  MpdSong out;
  out.uri = mpd_song_get_uri(song);
  for (mpd_tag_type tag : kTags) {
    std::vector<std::string> values;
    // A tag can have several values, and the library answers null past the last one. With two
    // artists, i = 0 and 1 give values and i = 2 ends the loop.
    for (unsigned i = 0;; ++i) {
      const char* value = mpd_song_get_tag(song, tag, i);
      if (value == nullptr) break;
      values.emplace_back(value);
    }
    // The key is libmpdclient's own name of the tag, such as "Artist", so callers of first() have
    // to spell it that way. Skipping empty lists means an entry made here has at least one value.
    if (!values.empty()) out.tags.emplace(mpd_tag_name(tag), std::move(values));
  }
  out.duration_ms = mpd_song_get_duration_ms(song);
  out.last_modified = mpd_song_get_last_modified(song);
  // Id and position have a meaning for songs read from the queue or as the current song, not for
  // those all_songs() lists from the database.
  out.queue_id = mpd_song_get_id(song);
  out.queue_pos = mpd_song_get_pos(song);
  return out;
}

// Returns the Failure instead of throwing it, so callers write "throw usage(...)" and the compiler
// sees that the path ends there.
Failure usage(const std::string& message) { return Failure(kExitUsage, message); }

// Answers a port from 1 to 65535 or throws a usage failure. `where` names the source of the text
// for the message: "--mpd" or "MPD_PORT".
unsigned port_of(const std::string& text, const char* where) {
  uint32_t port = 0;
  if (!parse_decimal(text, &port) || port == 0 || port > 65535) {
    throw usage(std::string("bad MPD port '") + text + "' in " + where +
                ": a number from 1 to 65535");
  }
  return port;
}

// "password@rest": MPD_HOST's form, also taken by --mpd. An abstract socket begins with "@" and
// has no password before it.
void split_password(std::string text, MpdAddress* out, std::string* rest) {
  // Splits at the first "@". "secret@nas" gives the password "secret" and the rest "nas"; "@mpd"
  // has its "@" at 0 and stays whole; "secret@@mpd" gives the password and the abstract socket
  // "@mpd". A password can't itself contain "@".
  const size_t at = text.find('@');
  if (at != std::string::npos && at > 0) {
    out->password = text.substr(0, at);
    text = text.substr(at + 1);
  }
  *rest = text;
}

}  // namespace

// The form used in messages. It leaves the password out, so keep it that way when changing it.
std::string MpdAddress::display() const {
  if (is_socket()) return host;
  // A colon in the host means an IPv6 address, which needs brackets to keep the port apart: "::1"
  // with port 6600 becomes "[::1]:6600".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// Answers an empty string when the song has no such tag, so callers can't tell a missing tag from
// an empty first value.
std::string MpdSong::first(const char* tag) const {
  auto found = tags.find(tag);
  return found == tags.end() || found->second.empty() ? std::string() : found->second.front();
}

// Gathers the environment in one place, so that resolve_mpd_address() works on a plain struct and
// reads no variables itself.
MpdEnvironment process_mpd_environment() {
  MpdEnvironment env;
  auto read = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as not set, so MPD_HOST="" leads to the defaults rather
    // than to an empty host.
    if (value == nullptr || value[0] == 0) return std::nullopt;
    return std::string(value);
  };
  env.host = read("MPD_HOST");
  env.port = read("MPD_PORT");
  env.timeout = read("MPD_TIMEOUT");
  env.runtime_dir = read("XDG_RUNTIME_DIR");
  return env;
}

// The first source that is given decides: the option, then MPD_HOST, then the sockets (skipped
// when MPD_PORT is set), then localhost. With the option given, MPD_HOST and MPD_PORT are not
// looked at. Values that can't be read throw a usage failure.
MpdAddress resolve_mpd_address(const std::string& option, const MpdEnvironment& env) {
  MpdAddress address;
  // Read before the address because it holds whichever source names the server, and the branches
  // below return early. The limit of 3600 keeps the milliseconds at 3,600,000 or less.
  if (env.timeout) {
    uint32_t seconds = 0;
    if (!parse_decimal(*env.timeout, &seconds) || seconds == 0 || seconds > 3600) {
      throw usage("bad MPD_TIMEOUT '" + *env.timeout + "': a number of seconds from 1 to 3600");
    }
    address.timeout_ms = seconds * 1000;
  }
  std::string rest;
  if (!option.empty()) {
    split_password(option, &address, &rest);
    if (rest.empty()) throw usage("--mpd names no host");
    // Sockets are settled before colons are looked for, so a path may contain a colon without
    // being cut.
    if (rest[0] == '/' || rest[0] == '@') {
      address.host = rest;
      return address;
    }
    // "[v6]:port", "host:port", or a bare host (an IPv6 address has several colons).
    if (rest[0] == '[') {
      const size_t close = rest.find(']');
      if (close == std::string::npos) throw usage("bad MPD address '" + rest + "'");
      // For "[::1]:6601" the bracket closes at 4, so the host is the 3 characters from 1, "::1",
      // and the port starts at 6. "[::1]" alone keeps the default port.
      address.host = rest.substr(1, close - 1);
      if (close + 1 < rest.size()) {
        if (rest[close + 1] != ':') throw usage("bad MPD address '" + rest + "'");
        address.port = port_of(rest.substr(close + 2), "--mpd");
      }
    } else if (const size_t colon = rest.find(':');
               colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
      // Reached with exactly one colon: "nas:6601" gives "nas" and 6601. An address such as
      // "fe80::1" has more than one and is taken whole by the next branch, with the default port.
      address.host = rest.substr(0, colon);
      address.port = port_of(rest.substr(colon + 1), "--mpd");
    } else {
      address.host = rest;
    }
    // Catches forms that have a port or brackets but no name, such as ":6600" and "[]".
    if (address.host.empty()) throw usage("--mpd names no host");
    return address;
  }
  if (env.host) {
    split_password(*env.host, &address, &rest);
    // A value like "secret@" has a password and no host; it means localhost with that password.
    // The same text in --mpd is an error.
    address.host = rest.empty() ? "localhost" : rest;
    // MPD_HOST is not searched for a port, which comes from MPD_PORT alone. A socket has no port,
    // so MPD_PORT isn't even checked then.
    if (env.port && !address.is_socket()) address.port = port_of(*env.port, "MPD_PORT");
    return address;
  }
  if (env.port) address.port = port_of(*env.port, "MPD_PORT");
  // As MPD's clients do without MPD_HOST: the user's socket, the system's, then the loopback.
  std::error_code ignored;
  // A port makes sense for a network address alone, so setting MPD_PORT skips the sockets and goes
  // to localhost. The exists() calls take an error code so that a folder that can't be read counts
  // as "no socket" instead of throwing.
  if (!env.port) {
    if (env.runtime_dir) {
      const std::string user_socket = *env.runtime_dir + "/mpd/socket";
      if (std::filesystem::exists(user_socket, ignored)) {
        address.host = user_socket;
        return address;
      }
    }
    if (std::filesystem::exists(env.system_socket, ignored)) {
      address.host = env.system_socket;
      return address;
    }
  }
  address.host = "localhost";
  return address;
}

MpdClient::MpdClient(const MpdAddress& address) : address_(address) {
  // libmpdclient answers a connection object even when connecting failed and keeps the error
  // inside it, so null means out of memory and the real test is the error check below.
  connection_ = mpd_connection_new(address_.host.c_str(), address_.is_socket() ? 0 : address_.port,
                                   address_.timeout_ms);
  if (connection_ == nullptr) throw Failure(kExitFailure, "out of memory connecting to MPD");
  try {
    if (mpd_connection_get_error(connection_) != MPD_ERROR_SUCCESS) fail("cannot connect");
    if (!address_.password.empty()) {
      // Sent before any other request, since the server may refuse those until the password is
      // given.
      if (!mpd_run_password(connection_, address_.password.c_str())) fail("password refused");
    }
  } catch (...) {
    // No destructor runs for a constructor that throws.
    mpd_connection_free(connection_);
    connection_ = nullptr;
    throw;
  }
}

MpdClient::~MpdClient() {
  if (connection_ != nullptr) mpd_connection_free(connection_);
}

// Does not return: it throws MpdFailure with the server's address and the cause. Call it while the
// error is still set on the connection, because the message is taken from there.
void MpdClient::fail(const std::string& what) {
  const mpd_error error = mpd_connection_get_error(connection_);
  std::string message = "MPD at " + address_.display() + ": " + what + ": ";
  const char* text = mpd_connection_get_error_message(connection_);
  // Copied into a string before the error is cleared further down, since clearing drops the
  // library's text.
  std::string detail = text != nullptr ? text : "unknown error";
  // libmpdclient's own text for these is terse; say plainly what happened.
  if (error == MPD_ERROR_TIMEOUT) {
    detail = "no answer within " + std::to_string(address_.timeout_ms / 1000) +
             " s (MPD_TIMEOUT sets the limit)";
  } else if (error == MPD_ERROR_CLOSED) {
    detail = "the connection was lost";
  }
  message += detail;
  if (error == MPD_ERROR_SERVER) {
    // A server error is a refused request on a working connection. Once it is cleared the next
    // request can be sent, so the failure is kRefused; if clearing fails, or for the other kinds
    // of error, the connection is of no more use and the failure is kLost.
    const bool recovered = mpd_connection_clear_error(connection_);
    throw MpdFailure(message, recovered ? MpdFailure::kRefused : MpdFailure::kLost);
  }
  throw MpdFailure(message, MpdFailure::kLost);
}

void MpdClient::check(bool ok, const std::string& what) {
  // Looks at the connection's error too, not just at the call's answer, so an error left by
  // reading a response isn't passed over.
  if (!ok || mpd_connection_get_error(connection_) != MPD_ERROR_SUCCESS) fail(what);
}

std::vector<MpdSong> MpdClient::all_songs() {
  // One directory at a time: a whole-database listing of a large library can exceed the
  // server's output buffer.
  std::vector<MpdSong> songs;
  // The empty path is the root of the database. The list is used as a stack, so the folder found
  // last is read next, and the order of the songs follows from that.
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string directory = std::move(pending.back());
    pending.pop_back();
    check(mpd_send_list_meta(connection_, directory.c_str()), "reading the database");
    // The loop ends on null both at the end of the response and on an error; the check of
    // mpd_response_finish below tells them apart. Folders found are just noted here, as a new
    // request can't be sent until this response has been read.
    while (mpd_entity* raw = mpd_recv_entity(connection_)) {
      EntityPtr entity(raw);
      switch (mpd_entity_get_type(entity.get())) {
        case MPD_ENTITY_TYPE_DIRECTORY:
          pending.emplace_back(mpd_directory_get_path(mpd_entity_get_directory(entity.get())));
          break;
        case MPD_ENTITY_TYPE_SONG:
          songs.push_back(song_of(mpd_entity_get_song(entity.get())));
          break;
        default:
          break;
      }
    }
    check(mpd_response_finish(connection_), "reading the database");
  }
  return songs;
}

// Reads the queue in one request, with the same ending as all_songs(): a null entity stops the
// loop and finishing the response shows whether it was an error.
std::vector<MpdSong> MpdClient::queue() {
  std::vector<MpdSong> songs;
  check(mpd_send_list_queue_meta(connection_), "reading the queue");
  while (mpd_entity* raw = mpd_recv_entity(connection_)) {
    EntityPtr entity(raw);
    if (mpd_entity_get_type(entity.get()) == MPD_ENTITY_TYPE_SONG) {
      songs.push_back(song_of(mpd_entity_get_song(entity.get())));
    }
  }
  check(mpd_response_finish(connection_), "reading the queue");
  return songs;
}

MpdStatus MpdClient::status() {
  StatusPtr status(mpd_run_status(connection_));
  // Null means the request failed, so the connection holds the error fail() reports.
  if (status == nullptr) fail("reading the player's status");
  MpdStatus out;
  switch (mpd_status_get_state(status.get())) {
    case MPD_STATE_STOP:
      out.state = MpdPlayState::kStopped;
      break;
    case MPD_STATE_PLAY:
      out.state = MpdPlayState::kPlaying;
      break;
    case MPD_STATE_PAUSE:
      out.state = MpdPlayState::kPaused;
      break;
    // A state libmpdclient doesn't know leaves out.state at the value MpdStatus starts with.
    default:
      break;
  }
  out.queue_length = mpd_status_get_queue_length(status.get());
  out.song_pos = mpd_status_get_song_pos(status.get());
  out.song_id = mpd_status_get_song_id(status.get());
  return out;
}

std::optional<MpdSong> MpdClient::current_song() {
  check(mpd_send_current_song(connection_), "reading the current song");
  std::optional<MpdSong> out;
  // No song here is a normal answer when nothing is current, and the result stays empty. An error
  // also gives null, but then the check below throws.
  if (mpd_song* raw = mpd_recv_song(connection_)) {
    SongPtr song(raw);
    out = song_of(song.get());
  }
  check(mpd_response_finish(connection_), "reading the current song");
  return out;
}

void MpdClient::clear_queue() { check(mpd_run_clear(connection_), "clearing the queue"); }

// Sends one request per song, so that a song MPD refuses doesn't stop the ones after it. Answers
// how many were added: 2 of 3 when one is refused, with that one's uri put in `refused` unless it
// is null. When the connection is lost it throws, and the songs added before stay in the queue.
size_t MpdClient::add_to_queue(const std::vector<std::string>& uris,
                               std::vector<std::string>* refused) {
  size_t added = 0;
  for (const std::string& uri : uris) {
    if (mpd_run_add(connection_, uri.c_str())) {
      ++added;
      continue;
    }
    // Clearing the error is part of the test: if it can't be cleared, the next add could not be
    // sent either, so that case goes on to fail().
    if (mpd_connection_get_error(connection_) == MPD_ERROR_SERVER &&
        mpd_connection_clear_error(connection_)) {
      if (refused != nullptr) refused->push_back(uri);
      continue;
    }
    fail("adding to the queue");
  }
  return added;
}

// Builds the list under a scratch name and then renames it, so a song MPD refuses throws before
// the list called `name` is touched. Answers whether a list of that name was replaced.
bool MpdClient::save_playlist(const std::string& name, const std::vector<std::string>& uris) {
  const std::string scratch = name + ".pmplaylist-partial";
  // Either may be missing; any other refusal shows again at the next step.
  auto remove_if_there = [this](const std::string& playlist) {
    // Three outcomes: true when the list was removed, false when there was none (the error is
    // cleared so that requests can go on), and a throw for anything else.
    if (mpd_run_rm(connection_, playlist.c_str())) return true;
    if (mpd_connection_get_error(connection_) == MPD_ERROR_SERVER &&
        mpd_connection_get_server_error(connection_) == MPD_SERVER_ERROR_NO_EXIST &&
        mpd_connection_clear_error(connection_)) {
      return false;
    }
    fail("removing stored playlist '" + playlist + "'");
  };
  // An earlier run that broke off may have left its scratch list. Without this the new songs would
  // be added after the old ones.
  remove_if_there(scratch);
  for (const std::string& uri : uris) {
    check(mpd_run_playlist_add(connection_, scratch.c_str(), uri.c_str()),
          "adding '" + uri + "' to stored playlist '" + name + "'");
  }
  // MPD doesn't rename onto a name that is taken, so the old list has to go first. This comes
  // after all songs are in the scratch list, to keep the time without the named list short.
  const bool replaced = remove_if_there(name);
  check(mpd_run_rename(connection_, scratch.c_str(), name.c_str()),
        "saving stored playlist '" + name + "'");
  return replaced;
}

std::string MpdClient::music_directory() {
  // "config" is answered only to local clients; elsewhere the refusal is no failure.
  if (!mpd_send_command(connection_, "config", nullptr)) fail("asking for the music directory");
  std::string directory;
  while (mpd_pair* pair = mpd_recv_pair(connection_)) {
    // The value is copied because the pair belongs to the connection and has to be given back
    // before the next one is read.
    if (std::strcmp(pair->name, "music_directory") == 0) directory = pair->value;
    mpd_return_pair(connection_, pair);
  }
  if (!mpd_response_finish(connection_)) {
    // A refusal is cleared and answered as an empty string, the same as a response without that
    // setting, so callers treat empty as "not known". A lost connection still throws.
    if (mpd_connection_get_error(connection_) == MPD_ERROR_SERVER &&
        mpd_connection_clear_error(connection_)) {
      return {};
    }
    fail("asking for the music directory");
  }
  return directory;
}

// Waits until the player or the queue changes, wake_fd can be read, or the time is up. Answers
// true when MPD reported a change. It doesn't read from wake_fd, so emptying it is left to the
// caller.
bool MpdClient::wait_for_change(int wake_fd, int timeout_ms) {
  check(mpd_send_idle_mask(connection_, static_cast<mpd_idle>(MPD_IDLE_PLAYER | MPD_IDLE_QUEUE)),
        "waiting for the player");
  pollfd fds[2] = {{mpd_connection_get_fd(connection_), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  // A negative wake_fd means there is none, and poll is given just the connection. As poll has it,
  // a negative timeout_ms waits without limit and 0 doesn't wait.
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  int ready = 0;
  // A signal interrupts the wait; its handler has written to wake_fd, which the next poll sees.
  do {
    ready = ::poll(fds, count, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // A hang-up or an error on the socket counts as coming from MPD, so that reading the answer
  // below meets the lost connection and reports it.
  const bool from_mpd = ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (!from_mpd) {
    // Woken or timed out: leave idle so that the connection can take requests again.
    check(mpd_send_noidle(connection_), "waiting for the player");
  }
  // Read on both paths, since noidle is answered too, with any changes that came in just before
  // it. The result can therefore be true after a wake-up or a timeout.
  const mpd_idle events = mpd_recv_idle(connection_, false);
  check(mpd_response_finish(connection_), "waiting for the player");
  return events != 0;
}

}  // namespace pmcli
