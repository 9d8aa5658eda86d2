// A tool test with a folder of music made at test time (tones tagged through TagLib) under the
// scratch directory, and the tool's outputs with that directory written as "@root".
#ifndef PMLIB_TESTS_CLI_MUSIC_FIXTURE_H_
#define PMLIB_TESTS_CLI_MUSIC_FIXTURE_H_

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "tool_fixture.h"

namespace pmcli_test {

using pmtest::AudioFormat;

class MusicTest : public ToolTest {
 protected:
  // The tool's run, with the scratch directory written as "@root" in its outputs.
  ToolRun run(std::vector<std::string> args) const {
    ToolRun result = ToolTest::run(std::move(args));
    replace_all(result.out, root_.string(), "@root");
    replace_all(result.err, root_.string(), "@root");
    return result;
  }

  fs::path music() const { return root_ / "music"; }

  // Writes a file of `seconds` under the music folder, tagged with a title of its own name.
  void write(const std::string& relative, pmtest::AudioRequest request) {
    request.format = format_of(relative);
    maker_.write(music() / relative, request);
  }

  static AudioFormat format_of(const std::string& relative) {
    const std::string extension = fs::path(relative).extension().string();
    for (AudioFormat format : pmtest::all_audio_formats()) {
      if (extension == pmtest::audio_extension(format)) return format;
    }
    ADD_FAILURE() << "no format for " << relative;
    return AudioFormat::kFlac;
  }

  // The playlist of every track of the collection, as JSON objects by file name.
  std::map<std::string, nlohmann::json> tracks(const std::string& collection) {
    ToolRun run = this->run({"--store", "@store", "generate", "--collection", collection,
                             "--format", "json", "GENERATE PLAYLIST LIMIT 100 RESULTS"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, nlohmann::json> by_name;
    for (const nlohmann::json& item : nlohmann::json::parse(run.out)) {
      by_name[fs::path(item.value("path", "")).filename().string()] = item;
    }
    return by_name;
  }

  pmtest::AudioMaker maker_;
};

inline pmtest::AudioRequest tagged(const std::string& title, std::vector<std::string> artists,
                                   std::vector<std::string> genres, const std::string& date,
                                   const std::string& bpm) {
  pmtest::AudioRequest request;
  request.seconds = 3.0;
  request.tags.title = title;
  request.tags.artists = std::move(artists);
  request.tags.album = "Album " + title;
  request.tags.genres = std::move(genres);
  request.tags.date = date;
  request.tags.bpm = bpm;
  request.tags.track = 1;
  return request;
}

}  // namespace pmcli_test

#endif  // PMLIB_TESTS_CLI_MUSIC_FIXTURE_H_
