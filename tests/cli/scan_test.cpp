// pmplaylist scan over folders of music made at test time: every format read with its values, a
// rescan that reports exactly what changed, and files that cannot be read counted, never fatal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "music_fixture.h"

namespace {

namespace fs = std::filesystem;
using pmtest::AudioFormat;

using ScanTest = pmcli_test::MusicTest;
using pmcli_test::tagged;

// Writes one file per case, scans them together, then compares what the collection lists with the
// values beside each request. Title and album have to come back as they were tagged, so they are
// taken from the request itself.
TEST_F(ScanTest, ReadsEveryFormatWithItsValues) {
  struct Case {
    const char* file;
    pmtest::AudioRequest request;
    const char* artist;
    const char* genre;
    unsigned year;
    unsigned tempo;
  };
  // This case leaves the tempo empty and expects 0 for it.
  pmtest::AudioRequest id3v1 = tagged("Old", {"Tagger"}, {"Rock"}, "1999", "");
  id3v1.id3 = pmtest::Id3Tags::kV1;
  // Tag values are brought to one form: a full or partial date gives its year, "(17)" is the ID3
  // number for Rock, and a tempo of 95.5 rounds to 96. Two artist tags are shown joined, as "Cy &
  // Di", and "Classic Rock; Blues" comes out as the single genre Rock. Empty values are expected
  // as 0.
  const Case cases[] = {
      {"a/flac.flac", tagged("Flac", {"Ann"}, {"Rock"}, "2019-05-01", "120"), "Ann", "Rock", 2019,
       120},
      {"a/mp3.mp3", tagged("Mp3", {"Ann feat. Bo"}, {"(17)"}, "2019-05", "95.5"), "Ann feat. Bo",
       "Rock", 2019, 96},
      {"a/id3v1.mp3", id3v1, "Tagger", "Rock", 1999, 0},
      {"b/ogg.ogg", tagged("Ogg", {"Cy", "Di"}, {"Hip Hop/Rap"}, "2001", "0"), "Cy & Di", "Hip Hop",
       2001, 0},
      {"b/opus.opus", tagged("Opus", {"Cy"}, {"Classic Rock; Blues"}, "", "88"), "Cy", "Rock", 0,
       88},
      {"b/m4a.m4a", tagged("M4a", {"Cy"}, {"R&B"}, "2005-01-01", "101"), "Cy", "Rhythm and Blues",
       2005, 101},
      {"c/wav.wav", tagged("Wav", {"Ed"}, {"Drum & Bass"}, "1994", ""), "Ed", "Drum and Bass", 1994,
       0},
      {"c/aiff.aiff", tagged("Aiff", {"Ed"}, {"EDM"}, "", ""), "Ed", "Electronic Dance Music", 0,
       0},
  };
  for (const Case& c : cases) write(c.file, c.request);

  pmcli_test::ToolRun scan = run({"--store", "@store", "scan", "@root/music", "--collection", "m"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find("found 8 music files; read 8"), std::string::npos) << scan.out;
  std::map<std::string, nlohmann::json> found = tracks("m");
  ASSERT_EQ(found.size(), std::size(cases));
  for (const Case& c : cases) {
    // The tracks are looked up by file name without the folder, so file names in the cases must
    // differ even across folders.
    const std::string name = fs::path(c.file).filename().string();
    SCOPED_TRACE(name);
    // For a name that was not listed, the map's operator[] adds a null value, and value() throws
    // on null, so a missing track fails the test instead of passing on defaults.
    const nlohmann::json& item = found[name];
    EXPECT_EQ(item.value("title", ""), c.request.tags.title);
    EXPECT_EQ(item.value("artist", ""), c.artist);
    EXPECT_EQ(item.value("album", ""), c.request.tags.album);
    EXPECT_EQ(item.value("genre", ""), c.genre);
    // The default of 0 lets a track that lists no year pass where 0 is expected; the tempo works
    // the same way.
    EXPECT_EQ(item.value("year", 0u), c.year);
    EXPECT_EQ(item.value("tempo", 0u), c.tempo);
    EXPECT_EQ(item.value("duration", 0u), 3u);
    EXPECT_EQ(item.value("path", ""), std::string("@root/music/") + c.file);
  }

  // The collaboration's contributors are names of the track: a condition on either finds it.
  pmcli_test::ToolRun bo =
      run({"--store", "@store", "generate", "--collection", "m", "--format", "ids",
           "GENERATE PLAYLIST WHERE PM_ArtistName = 'Bo' LIMIT 5 RESULTS"});
  // Comparing the whole output also shows that no other track matches the name.
  EXPECT_EQ(bo.out, "@root/music/a/mp3.mp3\n") << bo.err;
  pmcli_test::ToolRun di =
      run({"--store", "@store", "generate", "--collection", "m", "--format", "ids",
           "GENERATE PLAYLIST WHERE PM_ArtistName = 'Di' LIMIT 5 RESULTS"});
  EXPECT_EQ(di.out, "@root/music/b/ogg.ogg\n") << di.err;
}

TEST_F(ScanTest, RescanReportsExactlyTheChanges) {
  for (const char* name : {"keep.flac", "touch.mp3", "gone.ogg", "retag.opus"}) {
    write(name, tagged(fs::path(name).stem().string(), {"Ann"}, {"Rock"}, "2000", ""));
  }
  ASSERT_EQ(run({"--store", "@store", "scan", "@root/music", "--collection", "m"}).status, 0);

  // Nothing changed since the first scan, so the files are found again but none is opened for its
  // tags: read 0, with 4 unchanged.
  pmcli_test::ToolRun same = run({"--store", "@store", "scan", "@root/music", "--collection", "m"});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("found 4 music files; read 0\n"), std::string::npos) << same.out;
  EXPECT_NE(same.out.find("0 added, 0 updated, 0 removed, 4 unchanged"), std::string::npos)
      << same.out;

  // Touched (same tags, new time), retagged (new size and time), deleted, and one new file.
  fs::last_write_time(music() / "touch.mp3",
                      fs::last_write_time(music() / "touch.mp3") + std::chrono::seconds(5));
  // Writing to the same path replaces the file, so this has to count as an update and not as one
  // track removed and another added.
  write("retag.opus", tagged("Retagged", {"Bo"}, {"Jazz"}, "2010", "100"));
  fs::remove(music() / "gone.ogg");
  write("new/new.m4a", tagged("New", {"Cy"}, {"Pop"}, "2020", ""));

  pmcli_test::ToolRun rescan =
      run({"-v", "--store", "@store", "scan", "@root/music", "--collection", "m"});
  EXPECT_EQ(rescan.status, 0) << rescan.err;
  // The four files are keep, touch, retag and new. All but keep.flac are read: one is new and two
  // differ from what the last scan saw. touch.mp3 counts as updated although its tags are the
  // same.
  EXPECT_NE(rescan.out.find("found 4 music files; read 3"), std::string::npos) << rescan.out;
  // The removed and added lines have to follow the totals directly, in this order. The updated
  // lines are checked apart, sorted by path.
  EXPECT_NE(rescan.out.find("collection 'm': 1 added, 2 updated, 1 removed, 1 unchanged\n"
                            "  removed  @root/music/gone.ogg\n"
                            "  added  @root/music/new/new.m4a\n"),
            std::string::npos)
      << rescan.out;
  EXPECT_NE(rescan.out.find("  updated  @root/music/retag.opus\n"
                            "  updated  @root/music/touch.mp3\n"),
            std::string::npos)
      << rescan.out;

  std::map<std::string, nlohmann::json> now = tracks("m");
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now.count("gone.ogg"), 0u);
  EXPECT_EQ(now["retag.opus"].value("title", ""), "Retagged");
  EXPECT_EQ(now["retag.opus"].value("genre", ""), "Jazz");
  EXPECT_EQ(now["retag.opus"].value("tempo", 0u), 100u);
  EXPECT_EQ(now["new.m4a"].value("artist", ""), "Cy");
  // Reading the touched file again leaves its title as it was.
  EXPECT_EQ(now["touch.mp3"].value("title", ""), "touch");
}

TEST_F(ScanTest, CountsFilesItCannotReadAndKeepsUntaggedOnes) {
  write("song.flac", tagged("Song", {"Ann"}, {"Rock"}, "2000", ""));
  // A file with sound but no tags is kept, with its file name less the ending as title: bare.flac
  // becomes "bare".
  pmtest::AudioRequest bare;
  bare.tagged = false;
  write("bare.flac", bare);
  // An output stream does not create folders, so the music folder must exist before the two files
  // below are written. It is no error if it is there already.
  fs::create_directories(music());
  // The unnamed stream closes at the end of the statement, so the text is on disk before the scan
  // starts.
  std::ofstream(music() / "broken.mp3") << "not audio at all";
  std::ofstream(music() / "notes.txt") << "not music";

  pmcli_test::ToolRun quiet =
      run({"--store", "@store", "scan", "@root/music", "--collection", "m"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  // Files are counted by their ending: broken.mp3 is among the 3 found although it holds no audio,
  // and notes.txt is not. Two of the three become tracks.
  EXPECT_NE(quiet.out.find("found 3 music files"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("collection 'm': 2 tracks"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("1 files without tags, kept under their file names"), std::string::npos);
  EXPECT_NE(quiet.out.find("1 files could not be read (-v lists them)"), std::string::npos);
  // Without -v only the number of unreadable files is shown, not their names.
  EXPECT_EQ(quiet.out.find("broken.mp3"), std::string::npos);
  EXPECT_EQ(tracks("m")["bare.flac"].value("title", ""), "bare");

  // The broken file has to be reported again on a second scan, although it has not changed since
  // the first.
  pmcli_test::ToolRun verbose =
      run({"-v", "--store", "@store", "scan", "@root/music", "--collection", "m"});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.out.find("  @root/music/broken.mp3: "), std::string::npos) << verbose.out;

  // A folder that does not exist ends the scan with status 2, unlike a single unreadable file,
  // which leaves it at 0.
  pmcli_test::ToolRun missing =
      run({"--store", "@store", "scan", "@root/none", "--collection", "m"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("no folder"), std::string::npos);
}

}  // namespace
