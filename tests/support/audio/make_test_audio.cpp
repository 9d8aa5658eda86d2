// make_test_audio: writes tagged test music for tests that are not written in C++ (shell, Python).
// Reads one JSON object per line from standard input, for example
//   {"path": "a/01.flac", "format": "flac", "seconds": 3, "title": "One", "artists": ["A", "B"],
//    "album": "First", "genres": ["Rock"], "date": "2019-05-01", "bpm": "120", "track": 1}
// and writes each file under the directory given as the only argument. Keys are the fields of
// AudioTags and AudioRequest; "format" is one of mp3, flac, ogg, opus, m4a, wav, aiff (default: the
// path's extension); "id3" is v2, v1 or both; "tagged": false leaves the file untagged.
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "audio_fixture.h"

namespace {

using pmtest::AudioFormat;

AudioFormat format_named(const std::string& name) {
  for (AudioFormat format : pmtest::all_audio_formats()) {
    std::string extension = pmtest::audio_extension(format);
    if (name == extension || "." + name == extension) return format;
  }
  if (name == "ogg" || name == ".oga") return AudioFormat::kOggVorbis;
  if (name == "aif" || name == ".aif") return AudioFormat::kAiff;
  throw std::runtime_error("unknown audio format: " + name);
}

pmtest::AudioRequest spec_of(const nlohmann::json& line, const std::filesystem::path& path) {
  pmtest::AudioRequest request;
  request.format = format_named(line.value("format", path.extension().string()));
  request.seconds = line.value("seconds", request.seconds);
  request.frequency = line.value("frequency", request.frequency);
  request.tagged = line.value("tagged", true);
  std::string id3 = line.value("id3", std::string("v2"));
  request.id3 = id3 == "v1" ? pmtest::Id3Tags::kV1
                            : (id3 == "both" ? pmtest::Id3Tags::kBoth : pmtest::Id3Tags::kV2);
  pmtest::AudioTags& tags = request.tags;
  tags.title = line.value("title", "");
  tags.artists = line.value("artists", std::vector<std::string>{});
  if (line.contains("artist")) tags.artists.push_back(line["artist"].get<std::string>());
  tags.album_artist = line.value("album_artist", "");
  tags.album = line.value("album", "");
  tags.genres = line.value("genres", std::vector<std::string>{});
  if (line.contains("genre")) tags.genres.push_back(line["genre"].get<std::string>());
  tags.date = line.value("date", "");
  tags.bpm = line.value("bpm", "");
  tags.track = line.value("track", 0);
  tags.track_total = line.value("track_total", 0);
  tags.disc = line.value("disc", 0);
  tags.disc_total = line.value("disc_total", 0);
  tags.musicbrainz_track_id = line.value("musicbrainz_track_id", "");
  tags.musicbrainz_release_track_id = line.value("musicbrainz_release_track_id", "");
  tags.musicbrainz_album_id = line.value("musicbrainz_album_id", "");
  tags.musicbrainz_artist_id = line.value("musicbrainz_artist_id", "");
  tags.musicbrainz_album_artist_id = line.value("musicbrainz_album_artist_id", "");
  tags.musicbrainz_release_group_id = line.value("musicbrainz_release_group_id", "");
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_test_audio DIR < files.jsonl\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  try {
    pmtest::AudioMaker maker;
    std::string text;
    for (int number = 1; std::getline(std::cin, text); ++number) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      nlohmann::json line = nlohmann::json::parse(text);
      std::filesystem::path path = root / line.at("path").get<std::string>();
      maker.write(path, spec_of(line, path));
    }
  } catch (const std::exception& e) {
    std::cerr << "make_test_audio: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
