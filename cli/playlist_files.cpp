// Writing playlist files.
#include "playlist_files.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine.h"
#include "text_util.h"

namespace pmcli {
namespace {

namespace fs = std::filesystem;

bool is_url(const std::string& text) {
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

// One line of text: line breaks would end an M3U entry early.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// A path as a URI reference: every byte outside the unreserved set and "/" written as %XX.
std::string uri_path(const std::string& path) {
  std::string out;
  // The bytes are taken as unsigned so that %02X gives two digits for those above 0x7F: "é" in
  // UTF-8 becomes "%C3%A9". With the "%" and the closing zero that fills the four characters of
  // the buffer.
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// Text as XML character data: the five special characters escaped, and the control characters
// XML 1.0 does not allow left out.
std::string xml_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned: where char is signed, the bytes of UTF-8 letters are negative and
    // would be dropped as control characters.
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<PlaylistFileKind> playlist_file_kind(const fs::path& path) {
  // Only the part from the last dot counts, so "mix.v2.xspf" is XSPF. A file named just ".m3u" has
  // no extension and so no kind.
  const std::string extension = lower_ascii(path.extension().string());
  if (extension == ".m3u" || extension == ".m3u8") return PlaylistFileKind::kM3u;
  if (extension == ".xspf") return PlaylistFileKind::kXspf;
  if (extension == ".json") return PlaylistFileKind::kJson;
  return std::nullopt;
}

// The cases are tried in order, and m3u_text() and xspf_text() both take their locations from
// here. A path that is already relative is returned unchanged, not recomputed against the folder.
std::string track_location(const PlaylistEntry& entry, const fs::path& folder, bool absolute) {
  const std::string& path = entry.shown.path;
  if (path.empty()) return entry.ident;
  if (is_url(path) || absolute) return path;
  const fs::path track(path);
  if (!track.is_absolute()) return path;
  // Works on the text of the paths alone, without following links on disk. For the folder
  // "/music/lists", "/music/rock/a.mp3" becomes "../rock/a.mp3". The folder must be made absolute
  // first, as an absolute path has no relative form against a relative one.
  const fs::path relative = track.lexically_relative(fs::absolute(folder).lexically_normal());
  // Empty when no relative form exists; the absolute path is then used.
  return relative.empty() ? path : relative.string();
}

std::string m3u_text(const std::vector<PlaylistEntry>& entries, const fs::path& folder,
                     bool absolute) {
  std::string text = "#EXTM3U\n";
  for (const PlaylistEntry& e : entries) {
    std::string label = e.shown.title.empty() ? e.ident : e.shown.title;
    if (!e.shown.artist.empty()) label = e.shown.artist + " - " + label;
    // Rounded to the nearest second: 215600 ms gives 216 and 215400 ms gives 215. A length of 0
    // means not known, while a known 400 ms is written as 0 and stays distinct from -1.
    const long seconds =
        e.shown.duration_ms == 0 ? -1L : static_cast<long>((e.shown.duration_ms + 500) / 1000);
    text += "#EXTINF:" + std::to_string(seconds) + "," + one_line(label) + "\n";
    text += one_line(track_location(e, folder, absolute)) + "\n";
  }
  return text;
}

std::string xspf_text(const std::vector<PlaylistEntry>& entries, const fs::path& folder,
                      bool absolute) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
      "  <trackList>\n";
  for (const PlaylistEntry& e : entries) {
    std::string location = track_location(e, folder, absolute);
    if (!is_url(location)) {
      location =
          fs::path(location).is_absolute() ? "file://" + uri_path(location) : uri_path(location);
    }
    text += "    <track>\n";
    text += "      <location>" + xml_text(location) + "</location>\n";
    if (!e.shown.title.empty()) text += "      <title>" + xml_text(e.shown.title) + "</title>\n";
    if (!e.shown.artist.empty()) {
      text += "      <creator>" + xml_text(e.shown.artist) + "</creator>\n";
    }
    if (!e.shown.album.empty()) text += "      <album>" + xml_text(e.shown.album) + "</album>\n";
    if (e.shown.duration_ms != 0) {
      text += "      <duration>" + std::to_string(e.shown.duration_ms) + "</duration>\n";
    }
    text += "    </track>\n";
  }
  text += "  </trackList>\n</playlist>\n";
  return text;
}

void write_playlist_file(const fs::path& path, const std::vector<PlaylistEntry>& entries,
                         bool absolute) {
  // Settled before the disk is touched, so a wrong extension leaves no folder or partial file
  // behind.
  const std::optional<PlaylistFileKind> kind = playlist_file_kind(path);
  if (!kind) {
    throw Failure(kExitUsage, "cannot tell the playlist kind of " + path.string() +
                                  ": name a .m3u, .m3u8, .xspf or .json file");
  }
  // A bare name such as "mix.m3u" has no parent; "." stands for the current folder, which
  // track_location() makes absolute.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string text;
  if (*kind == PlaylistFileKind::kM3u) {
    text = m3u_text(entries, folder, absolute);
  } else if (*kind == PlaylistFileKind::kXspf) {
    text = xspf_text(entries, folder, absolute);
  } else {
    std::ostringstream json;
    // The JSON form comes from the same writer as the command's output; `folder` and `absolute`
    // play no part in it.
    write_playlist(json, OutputFormat::kJson, entries);
    text = json.str();
  }
  std::error_code error;
  // The error is not looked at here: without the folder, opening the partial file fails and is
  // reported below.
  fs::create_directories(folder, error);
  // The partial file sits beside the target, since a rename cannot cross file systems.
  fs::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, because buffered text may only reach the disk now and a full disk
    // would show up here.
    out.close();
    if (!out) throw Failure(kExitFailure, "cannot write " + partial.string());
  }
  // Replaced in one step, so that a player never reads half a playlist.
  fs::rename(partial, path, error);
  if (error) {
    fs::remove(partial, error);
    throw Failure(kExitFailure, "cannot write " + path.string());
  }
}

}  // namespace pmcli
