// The test music maker: every format comes out as audio TagLib reads, of the asked length, with the
// tags as written (several artists and genres, MusicBrainz ids, raw texts such as "(17)").
#include "audio_fixture.h"

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using pmtest::AudioFormat;

// Gives each test a scratch directory of its own, removed with all its content afterwards. The
// tests keep the maker's cache and the files it writes under it, so no test finds the files of
// another.
class AudioFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pmlib-audio-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer, and dir_ may take the name only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Answers the first value under a key as UTF-8. A missing key and an empty list both give "", so a
// lost tag shows up as a failed comparison rather than a read past the end of the map.
std::string first(const TagLib::PropertyMap& map, const char* key) {
  auto found = map.find(key);
  return found == map.end() || found->second.isEmpty() ? std::string()
                                                       : found->second.front().to8Bit(true);
}

// Fills one request and writes it once per format, changing only the format, so every container
// has to carry the same tags. The file is then read back through TagLib, not through the maker.
TEST_F(AudioFixtureTest, EveryFormatReadsBackWithItsTagsAndLength) {
  pmtest::AudioMaker maker(dir_ / "cache");
  pmtest::AudioRequest audio;
  audio.seconds = 3.0;
  audio.tags.title = "Ça commence";
  audio.tags.artists = {"Ann Arbor", "Bo Diddley"};
  audio.tags.album_artist = "Ann Arbor";
  audio.tags.album = "First Light";
  audio.tags.genres = {"Rock", "Blues"};
  audio.tags.date = "2019-05-01";
  audio.tags.bpm = "120";
  audio.tags.track = 3;
  audio.tags.track_total = 12;
  audio.tags.disc = 1;
  audio.tags.disc_total = 2;
  audio.tags.musicbrainz_track_id = "8f4d7a0e-0000-4000-8000-000000000001";
  audio.tags.musicbrainz_album_id = "8f4d7a0e-0000-4000-8000-000000000002";
  audio.tags.musicbrainz_artist_id = "8f4d7a0e-0000-4000-8000-000000000003";
  for (AudioFormat format : pmtest::all_audio_formats()) {
    audio.format = format;
    fs::path path = dir_ / (std::string("song") + pmtest::audio_extension(format));
    SCOPED_TRACE(path.filename().string());
    ASSERT_NO_THROW(maker.write(path, audio));
    TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Accurate);
    ASSERT_FALSE(file.isNull());
    ASSERT_NE(file.audioProperties(), nullptr);
    // Lossy encoders work in whole frames and may pad the ends, so the length may be off by 150 ms
    // either way: 2850 to 3150 passes.
    EXPECT_NEAR(file.audioProperties()->lengthInMilliseconds(), 3000, 150);
    TagLib::PropertyMap tags = file.file()->properties();
    EXPECT_EQ(first(tags, "TITLE"), "Ça commence");
    EXPECT_EQ(tags["ARTIST"].size(), 2u);
    EXPECT_EQ(first(tags, "ALBUMARTIST"), "Ann Arbor");
    EXPECT_EQ(first(tags, "ALBUM"), "First Light");
    // Joining the list checks the number and the order of the genres in one comparison; a single
    // value "Rock" or a swapped pair would fail.
    EXPECT_EQ(tags["GENRE"].toString(";").to8Bit(true), "Rock;Blues");
    EXPECT_EQ(first(tags, "DATE"), "2019-05-01");
    EXPECT_EQ(first(tags, "BPM"), "120");
    // The number and the total are set as separate fields but read back as one text: track 3 of 12
    // is "3/12".
    EXPECT_EQ(first(tags, "TRACKNUMBER"), "3/12");
    EXPECT_EQ(first(tags, "DISCNUMBER"), "1/2");
    EXPECT_EQ(first(tags, "MUSICBRAINZ_TRACKID"), audio.tags.musicbrainz_track_id);
    EXPECT_EQ(first(tags, "MUSICBRAINZ_ALBUMID"), audio.tags.musicbrainz_album_id);
    EXPECT_EQ(first(tags, "MUSICBRAINZ_ARTISTID"), audio.tags.musicbrainz_artist_id);
  }
}

// Writes one request twice, first with the default choice of ID3 tag and then as ID3v1 alone, and
// checks each time that the other kind of tag is absent.
TEST_F(AudioFixtureTest, Mp3TagsAsOldTaggersWroteThem) {
  pmtest::AudioMaker maker(dir_ / "cache");
  pmtest::AudioRequest audio;
  audio.format = AudioFormat::kMp3;
  audio.tags.title = "Numbered";
  audio.tags.artists = {"Old Tagger"};
  audio.tags.genres = {"(17)"};
  audio.tags.bpm = "95.5";
  audio.tags.date = "2019-05";
  fs::path v2 = dir_ / "v2.mp3";
  maker.write(v2, audio);
  TagLib::MPEG::File v2_file(v2.c_str());
  ASSERT_TRUE(v2_file.hasID3v2Tag());
  EXPECT_FALSE(v2_file.hasID3v1Tag());
  // The frame holds the text as written (TagLib resolves the number as it reads).
  std::ifstream raw(v2, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  // The length 15 is given because the literal holds zero bytes, at which a plain conversion would
  // stop. It counts 4 bytes of frame name, 4 of size, 2 of flags, 1 of encoding (3 is UTF-8) and 4
  // of text; the size field says 5, for the encoding byte and "(17)".
  EXPECT_NE(bytes.find(std::string("TCON\0\0\0\5\0\0\3(17)", 15)), std::string::npos);
  TagLib::PropertyMap v2_tags = v2_file.properties();
  EXPECT_EQ(first(v2_tags, "GENRE"), "Rock");
  EXPECT_EQ(first(v2_tags, "BPM"), "95.5");
  EXPECT_EQ(first(v2_tags, "DATE"), "2019-05");

  // ID3v1 keeps a genre number; TagLib turns the name into it and back.
  audio.id3 = pmtest::Id3Tags::kV1;
  audio.tags.genres = {"Rock"};
  fs::path v1 = dir_ / "v1.mp3";
  maker.write(v1, audio);
  TagLib::MPEG::File v1_file(v1.c_str());
  EXPECT_FALSE(v1_file.hasID3v2Tag());
  ASSERT_TRUE(v1_file.hasID3v1Tag());
  EXPECT_EQ(v1_file.ID3v1Tag()->genreNumber(), 17u);
  EXPECT_EQ(v1_file.ID3v1Tag()->title().to8Bit(true), "Numbered");
}

TEST_F(AudioFixtureTest, UntaggedFileHasNoTagsOfOurs) {
  pmtest::AudioMaker maker(dir_ / "cache");
  for (AudioFormat format : pmtest::all_audio_formats()) {
    pmtest::AudioRequest audio;
    audio.format = format;
    // The title is set on purpose: tagged = false has to win over tags that are filled in.
    audio.tagged = false;
    audio.tags.title = "Not written";
    fs::path path = dir_ / (std::string("bare") + pmtest::audio_extension(format));
    SCOPED_TRACE(path.filename().string());
    maker.write(path, audio);
    TagLib::FileRef file(path.c_str());
    ASSERT_FALSE(file.isNull());
    EXPECT_TRUE(file.tag()->title().isEmpty());
    EXPECT_TRUE(file.tag()->artist().isEmpty());
  }
}

}  // namespace
