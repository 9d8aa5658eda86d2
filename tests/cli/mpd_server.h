// A real MPD for the tool's tests: Debian's mpd started with a config of its own in a scratch
// folder (music folder, database, state file, playlist folder, the null audio output), on a
// socket in that folder or a free port of the loopback address, and stopped at the end. The test
// drives it through MPD's own commands over libmpdclient.
#ifndef PMLIB_TESTS_CLI_MPD_SERVER_H_
#define PMLIB_TESTS_CLI_MPD_SERVER_H_

#include <fcntl.h>
#include <mpd/client.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pmcli_test {

namespace fs = std::filesystem;

// Waits until `done` holds, checking every 50 ms for at most `seconds`; answers whether it held.
inline bool eventually(const std::function<bool()>& done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A port of the loopback address that nothing listens on at the moment of asking.
inline unsigned free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

class MpdServer {
 public:
  struct Options {
    bool tcp = false;      // a loopback port; otherwise a socket in the folder
    std::string password;  // with a password, clients without it may do nothing
  };

  MpdServer(fs::path dir, Options options) : dir_(std::move(dir)), options_(std::move(options)) {
    fs::create_directories(music());
    fs::create_directories(dir_ / "playlists");
    if (options_.tcp) port_ = free_loopback_port();
  }
  ~MpdServer() { stop(); }
  MpdServer(const MpdServer&) = delete;
  MpdServer& operator=(const MpdServer&) = delete;

  fs::path music() const { return dir_ / "music"; }
  std::string socket_path() const { return (dir_ / "socket").string(); }
  unsigned port() const { return port_; }
  // What --mpd names for this server (without the password).
  std::string address() const {
    return options_.tcp ? "127.0.0.1:" + std::to_string(port_) : socket_path();
  }

  // Starts mpd and waits until it answers; the database is made from the music folder.
  void start() {
    std::ofstream config(dir_ / "mpd.conf");
    config << "music_directory \"" << music().string() << "\"\n"
           << "playlist_directory \"" << (dir_ / "playlists").string() << "\"\n"
           << "db_file \"" << (dir_ / "database").string() << "\"\n"
           << "state_file \"" << (dir_ / "state").string() << "\"\n"
           << "log_file \"" << (dir_ / "log").string() << "\"\n"
           << "auto_update \"no\"\n";
    if (options_.tcp) {
      config << "bind_to_address \"127.0.0.1\"\nport \"" << port_ << "\"\n";
    } else {
      config << "bind_to_address \"" << socket_path() << "\"\n";
    }
    if (!options_.password.empty()) {
      config << "password \"" << options_.password << "@read,add,control,admin\"\n"
             << "default_permissions \"\"\n";
    }
    config << "audio_output {\n  type \"null\"\n  name \"null\"\n}\n";
    config.close();

    std::string program = "/usr/bin/mpd";
    std::string no_daemon = "--no-daemon";
    std::string config_path = (dir_ / "mpd.conf").string();
    char* argv[] = {program.data(), no_daemon.data(), config_path.data(), nullptr};
    // What mpd says before its log file is open goes to a file of its own.
    const std::string output = (dir_ / "output").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    const bool answers = eventually([this] {
      mpd_connection* connection = try_connect();
      if (connection != nullptr) mpd_connection_free(connection);
      return connection != nullptr;
    });
    if (!answers) {
      throw std::runtime_error("mpd did not answer; its log: " + read_log());
    }
    update();
  }

  // Stops mpd (SIGTERM, then SIGKILL after 10 s) and waits for it.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  // One connection, with the password sent; the caller frees it with mpd_connection_free.
  mpd_connection* connect() const {
    mpd_connection* connection = try_connect();
    if (connection == nullptr) throw std::runtime_error("cannot connect to the test's mpd");
    return connection;
  }

  // Runs `body` on a fresh connection and throws when MPD reported an error.
  void with(const std::function<bool(mpd_connection*)>& body) const {
    mpd_connection* connection = connect();
    const bool ok = body(connection);
    std::string message;
    if (!ok || mpd_connection_get_error(connection) != MPD_ERROR_SUCCESS) {
      message = mpd_connection_get_error_message(connection);
    }
    mpd_connection_free(connection);
    if (!message.empty() || !ok) throw std::runtime_error("mpd: " + message);
  }

  // Rescans the music folder and waits until the database is made.
  void update() {
    with([](mpd_connection* c) { return mpd_run_update(c, nullptr) != 0; });
    const bool done = eventually([this] {
      bool updating = true;
      with([&updating](mpd_connection* c) {
        mpd_status* status = mpd_run_status(c);
        if (status == nullptr) return false;
        updating = mpd_status_get_update_id(status) != 0;
        mpd_status_free(status);
        return true;
      });
      return !updating;
    });
    if (!done) throw std::runtime_error("mpd did not finish its update");
  }

  // The URIs of the queue, in order.
  std::vector<std::string> queue() const {
    std::vector<std::string> uris;
    with([&uris](mpd_connection* c) {
      if (!mpd_send_list_queue_meta(c)) return false;
      while (mpd_song* song = mpd_recv_song(c)) {
        uris.emplace_back(mpd_song_get_uri(song));
        mpd_song_free(song);
      }
      return mpd_response_finish(c);
    });
    return uris;
  }

  // The current song's position in the queue; -1 when there is none.
  int current_position() const {
    int position = -1;
    with([&position](mpd_connection* c) {
      mpd_status* status = mpd_run_status(c);
      if (status == nullptr) return false;
      position = mpd_status_get_song_pos(status);
      mpd_status_free(status);
      return true;
    });
    return position;
  }

  // The URIs of a stored playlist.
  std::vector<std::string> stored_playlist(const std::string& name) const {
    std::vector<std::string> uris;
    with([&](mpd_connection* c) {
      if (!mpd_send_list_playlist(c, name.c_str())) return false;
      while (mpd_pair* pair = mpd_recv_pair_named(c, "file")) {
        uris.emplace_back(pair->value);
        mpd_return_pair(c, pair);
      }
      return mpd_response_finish(c);
    });
    return uris;
  }

  std::string read_log() const {
    std::ifstream in(dir_ / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  mpd_connection* try_connect() const {
    mpd_connection* connection =
        mpd_connection_new(options_.tcp ? "127.0.0.1" : socket_path().c_str(), port_, 5000);
    if (connection == nullptr) return nullptr;
    if (mpd_connection_get_error(connection) != MPD_ERROR_SUCCESS ||
        (!options_.password.empty() && !mpd_run_password(connection, options_.password.c_str()))) {
      mpd_connection_free(connection);
      return nullptr;
    }
    return connection;
  }

  fs::path dir_;
  Options options_;
  unsigned port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace pmcli_test

#endif  // PMLIB_TESTS_CLI_MPD_SERVER_H_
