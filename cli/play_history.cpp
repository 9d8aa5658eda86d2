// The play history file: JSON Lines of {"time": "2026-01-02T03:04:05Z", "uri": "..."}.
#include "play_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine.h"

namespace pmcli {
namespace {

// Turns a time into the text the history stores, always in UTC, so the machine's time zone never
// enters the file. The result has 20 characters, such as "2026-01-02T03:04:05Z", well inside the
// buffer. parse_utc() reads the same format back.
std::string utc_text(time_t time) {
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<time_t> parse_utc(const std::string& text) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // strptime() returns where it stopped reading, so text left after the "Z" is refused just like
  // text that does not match.
  if (end == nullptr || *end != 0) return std::nullopt;
  // timegm() takes the parts as UTC; mktime() would take them as local time and shift each entry
  // by the zone's offset.
  return timegm(&parts);
}

}  // namespace

// Adds up number and unit pairs: "1h30m" gives 3600 + 1800 = 5400. Units may come in any order and
// may repeat.
std::optional<int64_t> parse_duration_seconds(std::string_view text) {
  constexpr int64_t kLimit = int64_t{10} * 366 * 24 * 3600;
  int64_t total = 0;
  size_t at = 0;
  if (text.empty()) return std::nullopt;
  while (at < text.size()) {
    int64_t number = 0;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      number = number * 10 + (text[at] - '0');
      // Checked after each digit, so a long run of digits stops here before it can overflow, and
      // number * unit below stays well within 64 bits.
      if (number > kLimit) return std::nullopt;
      ++at;
    }
    // No digits before the unit ("h"), or digits with no unit after them ("90").
    if (at == start || at == text.size()) return std::nullopt;
    int64_t unit = 0;
    switch (text[at]) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 24 * 3600;
        break;
      case 'w':
        unit = 7 * 24 * 3600;
        break;
      default:
        return std::nullopt;
    }
    ++at;
    total += number * unit;
    if (total > kLimit) return std::nullopt;
  }
  if (total == 0) return std::nullopt;
  return total;
}

std::string history_path(const std::string& store_dir) {
  // An empty store_dir means the current folder, which also gives record_played() a parent folder
  // to create.
  return (std::filesystem::path(store_dir.empty() ? "." : store_dir) / "pmplaylist-history.jsonl")
      .string();
}

void record_played(const std::string& store_dir, const PlayedSong& played) {
  const std::string path = history_path(store_dir);
  std::error_code ignored;
  // A failure here is not reported on its own: open() below then fails and gives the reason.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  nlohmann::ordered_json line;
  line["time"] = utc_text(played.time);
  line["uri"] = played.uri;
  // Compact JSON escapes line breaks inside strings, so a record stays on one line. Bytes that are
  // not valid UTF-8 are replaced; by default dump() would throw on them.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw Failure(kExitFailure,
                  "cannot write the play history " + path + ": " + std::strerror(errno));
  }
  // O_APPEND puts each whole write at the end, so lines of two writers never interleave.
  const ssize_t written = ::write(fd, text.data(), text.size());
  // Saved at once, since close() may change errno.
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    throw Failure(kExitFailure, "cannot write the play history " + path + ": " +
                                    (written < 0 ? std::strerror(error) : "short write"));
  }
}

std::vector<PlayedSong> read_history(const std::string& store_dir) {
  std::vector<PlayedSong> history;
  std::ifstream in(history_path(store_dir), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a line that is not JSON gives a discarded value, which is_object()
    // refuses.
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object() || !object.contains("time") || !object["time"].is_string() ||
        !object.contains("uri") || !object["uri"].is_string()) {
      continue;
    }
    std::optional<time_t> time = parse_utc(object["time"].get<std::string>());
    if (!time) continue;
    history.push_back({*time, object["uri"].get<std::string>()});
  }
  return history;
}

std::set<std::string> played_since(const std::vector<PlayedSong>& history, time_t since) {
  std::set<std::string> uris;
  for (const PlayedSong& played : history) {
    if (played.time >= since) uris.insert(played.uri);
  }
  return uris;
}

bool names_played(const std::set<std::string>& uris, std::string_view ident,
                  std::string_view path) {
  if (uris.empty()) return false;
  if (uris.count(std::string(ident)) != 0) return true;
  if (path.empty()) return false;
  if (uris.count(std::string(path)) != 0) return true;
  // Tries what follows each slash, longest first: "/music/a/b.mp3" is looked up as
  // "music/a/b.mp3", "a/b.mp3" and "b.mp3". Cutting only at slashes keeps "b.mp3" from matching
  // "/music/ab.mp3".
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (uris.count(std::string(path.substr(slash + 1))) != 0) return true;
  }
  return false;
}

}  // namespace pmcli
