// Test music made at test time: a few seconds of tone in each audio format the tool reads,
// encoded with the Debian command-line tools and tagged through TagLib. Nothing is downloaded.
#ifndef PMLIB_TESTS_SUPPORT_AUDIO_AUDIO_FIXTURE_H_
#define PMLIB_TESTS_SUPPORT_AUDIO_AUDIO_FIXTURE_H_

#include <filesystem>
#include <string>
#include <vector>

namespace pmtest {

enum class AudioFormat { kMp3, kFlac, kOggVorbis, kOpus, kM4a, kWav, kAiff };

// Every format, and the usual file extension of each (".mp3", ".flac", ".ogg", ".opus", ".m4a",
// ".wav", ".aiff").
const std::vector<AudioFormat>& all_audio_formats();
const char* audio_extension(AudioFormat format);

// How an MP3's tags are written: an ID3v2.4 tag (the usual case), only an ID3v1 tag (its genre a
// number of the ID3v1 genre table), or both.
enum class Id3Tags { kV2, kV1, kBoth };

// The tags of one file. Empty texts, empty lists and zero numbers are not written. Texts are
// written as given, so a test can store what real files hold ("(17)" as a genre, "95.5" as a
// tempo, "2019-05" as a date); formats that store a field as a number (an MP4's tempo) take the
// number's whole part.
struct AudioTags {
  std::string title;
  std::vector<std::string> artists;  // one value, or several (a collaboration)
  std::string album_artist;
  std::string album;
  std::vector<std::string> genres;
  std::string date;  // "2019-05-01", "2019-05", "2019"
  std::string bpm;   // "120", "95.5"
  int track = 0;
  int track_total = 0;
  int disc = 0;
  int disc_total = 0;
  std::string musicbrainz_track_id;  // the recording
  std::string musicbrainz_release_track_id;
  std::string musicbrainz_album_id;  // the release
  std::string musicbrainz_artist_id;
  std::string musicbrainz_album_artist_id;
  std::string musicbrainz_release_group_id;
};

struct AudioRequest {
  AudioFormat format = AudioFormat::kFlac;
  double seconds = 2.0;
  int frequency = 440;  // the tone, in Hz
  bool tagged = true;   // false: the encoder's file as it is, with no tags of ours
  Id3Tags id3 = Id3Tags::kV2;
  AudioTags tags;
};

// Writes audio files. The encoded tone of each (format, length, frequency) is made once per maker
// in its cache directory and copied for every further file, so that thousands of tagged files
// take seconds. Not thread-safe; use one maker per thread.
class AudioMaker {
 public:
  // cache_dir: where the encoded tones are kept (created; removed with the maker when it did
  // not exist before). Empty: a fresh directory under the system's temporary directory.
  explicit AudioMaker(std::filesystem::path cache_dir = {});
  ~AudioMaker();
  AudioMaker(const AudioMaker&) = delete;
  AudioMaker& operator=(const AudioMaker&) = delete;

  // Writes the file at `path` (its folder created; the extension is the caller's choice) and
  // tags it. Throws std::runtime_error naming the tool or the file when a step fails.
  void write(const std::filesystem::path& path, const AudioRequest& request);

 private:
  std::filesystem::path encoded_tone(AudioFormat format, double seconds, int frequency);

  std::filesystem::path cache_dir_;
  bool remove_cache_ = false;
};

// Tags an existing file through TagLib, replacing the tags it has. Throws std::runtime_error
// when TagLib cannot open or save the file.
void tag_audio_file(const std::filesystem::path& path, AudioFormat format, const AudioTags& tags,
                    Id3Tags id3 = Id3Tags::kV2);

}  // namespace pmtest

#endif  // PMLIB_TESTS_SUPPORT_AUDIO_AUDIO_FIXTURE_H_
