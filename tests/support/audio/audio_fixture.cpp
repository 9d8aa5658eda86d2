// Test music: tones encoded by sox, lame, flac, oggenc, opusenc and ffmpeg, tagged through TagLib.
#include "audio_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

// Makes short sine tones with command-line encoders, keeps them in a cache directory and turns
// copies of them into tagged music files. A write gets its tone from encoded_tone, which runs sox
// for a source WAV and then the step for the wanted format, mostly through run_tool. The copy, not
// the cached tone, then goes to tag_audio_file, which picks one of three taggers that all draw
// their fields from property_map. kFormats ties each format to its extension and to the name used
// in cache files. A failed tool or TagLib step ends in an exception.
extern char** environ;

namespace pmtest {

namespace fs = std::filesystem;

namespace {

// The tone the encoders start from: mono, 16 bits, at a rate every encoder takes.
constexpr const char* kToneRate = "22050";

struct FormatInfo {
  AudioFormat format;
  const char* extension;
  const char* name;
};

// A format without a row here makes info_of throw, and the row order is the order
// all_audio_formats returns.
constexpr FormatInfo kFormats[] = {
    {AudioFormat::kMp3, ".mp3", "mp3"},       {AudioFormat::kFlac, ".flac", "flac"},
    {AudioFormat::kOggVorbis, ".ogg", "ogg"}, {AudioFormat::kOpus, ".opus", "opus"},
    {AudioFormat::kM4a, ".m4a", "m4a"},       {AudioFormat::kWav, ".wav", "wav"},
    {AudioFormat::kAiff, ".aiff", "aiff"},
};

const FormatInfo& info_of(AudioFormat format) {
  for (const FormatInfo& info : kFormats) {
    if (info.format == format) return info;
  }
  throw std::logic_error("unknown audio format");
}

// A file that cannot be opened gives an empty string, so run_tool still reports its failed command
// when there is no log to show.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a tool without a shell, its output and errors into `log`; throws with the log when it
// fails.
void run_tool(const std::vector<std::string>& args, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of descriptor 1: stderr then shares the log's file offset, and the two
  // streams append to each other instead of overwriting.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // posix_spawnp wants writable strings, so argv points into these copies; they must stay
  // unchanged until the spawn, while args remains intact for the messages.
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself rather than setting errno.
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + args[0] + ": " +
                             std::error_code(spawned, std::generic_category()).message() +
                             " (install it: scripts/install-deps.sh)");
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // The exit status means something only after a normal exit, so a tool killed by a signal is
  // caught by the first test.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const std::string& arg : args) command += (command.empty() ? "" : " ") + arg;
    throw std::runtime_error(command + " failed:\n" + read_file(log));
  }
}

// TagLib reads a std::string as Latin-1 unless told otherwise, which would garble names outside
// ASCII.
TagLib::String utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

// Track 3 of 12 gives "3/12"; with a total of 0 it gives "3".
std::string number_pair(int number, int total) {
  return total > 0 ? std::to_string(number) + "/" + std::to_string(total) : std::to_string(number);
}

TagLib::PropertyMap property_map(const AudioTags& tags) {
  TagLib::PropertyMap map;
  auto put = [&map](const char* key, const std::string& value) {
    if (!value.empty()) map.insert(key, TagLib::StringList(utf8(value)));
  };
  // Several values stay separate entries under one key. Only an empty list is skipped; an empty
  // text inside a list is kept.
  auto put_list = [&map](const char* key, const std::vector<std::string>& values) {
    TagLib::StringList list;
    for (const std::string& value : values) list.append(utf8(value));
    if (!list.isEmpty()) map.insert(key, list);
  };
  put("TITLE", tags.title);
  put_list("ARTIST", tags.artists);
  put("ALBUMARTIST", tags.album_artist);
  put("ALBUM", tags.album);
  put_list("GENRE", tags.genres);
  put("DATE", tags.date);
  put("BPM", tags.bpm);
  // A total without a number is dropped: track 0 with track_total 12 writes nothing.
  if (tags.track > 0) put("TRACKNUMBER", number_pair(tags.track, tags.track_total));
  if (tags.disc > 0) put("DISCNUMBER", number_pair(tags.disc, tags.disc_total));
  put("MUSICBRAINZ_TRACKID", tags.musicbrainz_track_id);
  put("MUSICBRAINZ_RELEASETRACKID", tags.musicbrainz_release_track_id);
  put("MUSICBRAINZ_ALBUMID", tags.musicbrainz_album_id);
  put("MUSICBRAINZ_ARTISTID", tags.musicbrainz_artist_id);
  put("MUSICBRAINZ_ALBUMARTISTID", tags.musicbrainz_album_artist_id);
  put("MUSICBRAINZ_RELEASEGROUPID", tags.musicbrainz_release_group_id);
  return map;
}

[[noreturn]] void tag_failure(const fs::path& path, const char* what) {
  throw std::runtime_error("TagLib " + std::string(what) + ": " + path.string());
}

// Strips the old tags first, then fills the kinds asked for and collects them in `which`. kBoth
// passes both tests below, so it ends up with the ID3v2 and ID3v1 bits set.
void tag_mp3(const fs::path& path, const AudioTags& tags, Id3Tags id3) {
  TagLib::MPEG::File file(path.c_str());
  if (!file.isValid()) tag_failure(path, "cannot open");
  file.strip(TagLib::MPEG::File::AllTags);
  TagLib::PropertyMap map = property_map(tags);
  int which = 0;
  if (id3 != Id3Tags::kV1) {
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->setProperties(map);
    // TagLib would write "(17)" as "17"; the frame gets the values as written, as old taggers
    // left them.
    if (!tags.genres.empty()) {
      // setProperties has already made a genre frame; without this removal the tag would hold two.
      tag->removeFrames("TCON");
      auto* genre = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::UTF8);
      genre->setText(map["GENRE"]);
      tag->addFrame(genre);  // the tag owns its frames
    }
    which |= TagLib::MPEG::File::ID3v2;
  }
  if (id3 != Id3Tags::kV2) {
    // ID3v1 keeps one artist and a genre number; TagLib turns the genre name into its number.
    file.ID3v1Tag(true)->setProperties(map);
    which |= TagLib::MPEG::File::ID3v1;
  }
  // StripOthers drops the tag kinds not named in `which`, so a kV1 file carries no ID3v2 tag.
  if (!file.save(which, TagLib::File::StripOthers, TagLib::ID3v2::v4)) {
    tag_failure(path, "cannot save");
  }
}

void tag_wav(const fs::path& path, const AudioTags& tags) {
  TagLib::RIFF::WAV::File file(path.c_str());
  if (!file.isValid()) tag_failure(path, "cannot open");
  // Taggers write an ID3v2 chunk into WAV files; the RIFF INFO chunk has no place for most fields.
  file.ID3v2Tag()->setProperties(property_map(tags));
  // Only ID3v2 is named, so StripOthers also removes a RIFF INFO chunk the file may have.
  if (!file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4)) {
    tag_failure(path, "cannot save");
  }
}

void tag_generic(const fs::path& path, const AudioTags& tags) {
  // False skips reading the audio properties, which tagging does not need.
  TagLib::FileRef file(path.c_str(), false);
  if (file.isNull()) tag_failure(path, "cannot open");
  // setProperties returns the fields the format could not store. Throwing on them keeps a test
  // from running on a file that silently lacks a tag.
  TagLib::PropertyMap rejected = file.file()->setProperties(property_map(tags));
  if (!rejected.isEmpty()) {
    throw std::runtime_error("TagLib refused the fields " + rejected.toString().to8Bit(true) +
                             " of " + path.string());
  }
  if (!file.save()) tag_failure(path, "cannot save");
}

}  // namespace

const std::vector<AudioFormat>& all_audio_formats() {
  // Built from kFormats on the first call and kept for the whole run, so callers may hold the
  // reference.
  static const std::vector<AudioFormat> formats = [] {
    std::vector<AudioFormat> all;
    for (const FormatInfo& info : kFormats) all.push_back(info.format);
    return all;
  }();
  return formats;
}

const char* audio_extension(AudioFormat format) { return info_of(format).extension; }

// The id3 choice affects MP3 only; the other formats ignore it.
void tag_audio_file(const fs::path& path, AudioFormat format, const AudioTags& tags, Id3Tags id3) {
  switch (format) {
    case AudioFormat::kMp3:
      tag_mp3(path, tags, id3);
      return;
    case AudioFormat::kWav:
      tag_wav(path, tags);
      return;
    default:
      tag_generic(path, tags);
      return;
  }
}

AudioMaker::AudioMaker(fs::path cache_dir) : cache_dir_(std::move(cache_dir)) {
  if (cache_dir_.empty()) {
    std::string pattern = (fs::temp_directory_path() / "pmlib-audio-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards pattern holds the real directory name.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a directory for test audio under " + pattern);
    }
    cache_dir_ = pattern;
    remove_cache_ = true;
  } else if (!fs::exists(cache_dir_)) {
    // Only a directory made here is marked for removal. One that already existed keeps its tones,
    // which later makers can reuse.
    fs::create_directories(cache_dir_);
    remove_cache_ = true;
  }
}

AudioMaker::~AudioMaker() {
  if (remove_cache_) {
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(cache_dir_, ignored);
  }
}

fs::path AudioMaker::encoded_tone(AudioFormat format, double seconds, int frequency) {
  char key[64];
  // 2 seconds at 440 Hz gives "tone-2.000-440", and the FLAC file is "tone-2.000-440-flac.flac".
  // Lengths that round to the same three decimals share one file: 1.0001 and 1.0002 both become
  // "1.000".
  std::snprintf(key, sizeof key, "tone-%.3f-%d", seconds, frequency);
  const FormatInfo& info = info_of(format);
  fs::path encoded = cache_dir_ / (std::string(key) + "-" + info.name + info.extension);
  if (fs::exists(encoded)) return encoded;

  fs::path wav = cache_dir_ / (std::string(key) + ".source.wav");
  fs::path log = cache_dir_ / "tool.log";
  // The source WAV has no format in its name, so all formats of the same length and frequency
  // share it.
  if (!fs::exists(wav)) {
    run_tool({"sox", "-n", "-r", kToneRate, "-c", "1", "-b", "16", wav.string(), "synth",
              std::to_string(seconds), "sine", std::to_string(frequency), "vol", "0.5"},
             log);
  }
  // Encoders write next to the final name, so a failed run leaves no file that looks made.
  fs::path out = cache_dir_ / (std::string(key) + "-" + info.name + ".part" + info.extension);
  // ".part" stands before the extension because sox and ffmpeg choose the output format by the
  // extension. Unknown formats have already thrown in info_of, so no default is needed.
  switch (format) {
    case AudioFormat::kMp3:
      run_tool({"lame", "--quiet", "-b", "64", wav.string(), out.string()}, log);
      break;
    case AudioFormat::kFlac:
      run_tool({"flac", "--silent", "-f", "-o", out.string(), wav.string()}, log);
      break;
    case AudioFormat::kOggVorbis:
      run_tool({"oggenc", "-Q", "-o", out.string(), wav.string()}, log);
      break;
    case AudioFormat::kOpus:
      run_tool({"opusenc", "--quiet", wav.string(), out.string()}, log);
      break;
    case AudioFormat::kM4a:
      run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac",
                "-b:a", "64k", out.string()},
               log);
      break;
    case AudioFormat::kWav:
      // Copied rather than renamed, since other formats still need the source WAV.
      fs::copy_file(wav, out, fs::copy_options::overwrite_existing);
      break;
    case AudioFormat::kAiff:
      run_tool({"sox", wav.string(), out.string()}, log);
      break;
  }
  // The final name appears only here, after the encoder has succeeded, which is what lets the
  // early return above rely on its existence. Both names lie in one directory, so the rename stays
  // on one file system.
  fs::rename(out, encoded);
  return encoded;
}

void AudioMaker::write(const fs::path& path, const AudioRequest& request) {
  // Comes before any change at `path`, so a failing encoder leaves an existing file there
  // untouched.
  fs::path tone = encoded_tone(request.format, request.seconds, request.frequency);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  fs::copy_file(tone, path, fs::copy_options::overwrite_existing);
  if (request.tagged) tag_audio_file(path, request.format, request.tags, request.id3);
}

}  // namespace pmtest
