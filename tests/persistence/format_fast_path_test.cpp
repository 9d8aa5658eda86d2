// The value entries, integers and booleans packed and read in place, against msgpack-c doing every
// object: the same bytes written, and for the bytes of a library and many damaged copies of them,
// the same answer when read (the code, and on success the bytes the copy writes again).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "persistence/persistence_fixture.h"
#include "persistence/playlist_coll_format.h"
#include "support/track_library.h"

namespace perstest {
namespace {

class FormatFastPath : public PersistenceTest {
 protected:
  void TearDown() override {
    pmlib::persistence::set_plain_format(false);
    PersistenceTest::TearDown();
  }

  static Bytes serialize_with(pmlib_playlist_collection_handle_t collection, bool plain) {
    pmlib::persistence::set_plain_format(plain);
    Bytes bytes = serialize(collection);
    pmlib::persistence::set_plain_format(false);
    return bytes;
  }

  static std::pair<pmlib_error_t, Bytes> read_with(const Bytes& bytes, bool plain) {
    pmlib::persistence::set_plain_format(plain);
    pmlib_playlist_collection_handle_t copy = nullptr;
    const pmlib_error_t code =
        pmlib_playlist_collection_deserialize(bytes.data(), bytes.size(), &copy);
    pmlib::persistence::set_plain_format(false);
    Bytes again;
    if (code == 0) {
      again = serialize(copy);
      EXPECT_EQ(pmlib_playlist_collection_release(copy), 0u);
    }
    return {code, again};
  }
};

TEST_F(FormatFastPath, WritesAndReadsAsMsgpackAlone) {
  // Idents, years, tempos, list ids above 16 bits and text ids: every integer form.
  const std::vector<pmtest::LibraryTrack> tracks = pmtest::make_track_library(120, 5);
  pmlib_playlist_collection_handle_t original = create("Library");
  for (const pmtest::LibraryTrack& track : tracks) {
    add(original, track.ident, pmtest::track_json(track));
  }
  for (size_t i = 0; i < tracks.size(); i += 41) {
    ASSERT_EQ(pmlib_playlist_collection_ident_remove(original, tracks[i].ident.c_str()), 0u);
  }
  const Bytes bytes = serialize_with(original, false);
  ASSERT_EQ(bytes, serialize_with(original, true));

  const std::pair<pmlib_error_t, Bytes> whole = read_with(bytes, false);
  ASSERT_EQ(whole.first, 0u);
  EXPECT_EQ(whole.second, bytes);
  EXPECT_EQ(whole, read_with(bytes, true));

  // Bytes replaced (some by the lead bytes of other forms), and the bytes cut short.
  const uint8_t leads[] = {0x00, 0x7f, 0x80, 0x90, 0xa0, 0xbf, 0xc0, 0xc2, 0xc3, 0xc4,
                           0xcc, 0xcd, 0xce, 0xcf, 0xd0, 0xd9, 0xda, 0xdb, 0xdc, 0xff};
  std::mt19937 random(11);
  for (int i = 0; i < 1500; ++i) {
    SCOPED_TRACE("variant " + std::to_string(i));
    Bytes damaged = bytes;
    const size_t at = random() % damaged.size();
    switch (i % 3) {
      case 0:
        damaged[at] = static_cast<uint8_t>(random());
        break;
      case 1:
        damaged[at] = leads[random() % sizeof leads];
        break;
      default:
        damaged.resize(at);
        break;
    }
    ASSERT_EQ(read_with(damaged, false), read_with(damaged, true));
  }
}

TEST_F(FormatFastPath, RefusesAnIdentTableHoldingATextTwiceAsTheLookUpPerIdentDoes) {
  pmlib_playlist_collection_handle_t original = create("Idents");
  const std::vector<pmtest::LibraryTrack> tracks = pmtest::make_track_library(3, 9);
  for (const pmtest::LibraryTrack& track : tracks) {
    add(original, track.ident, pmtest::track_json(track));
  }
  const Bytes bytes = serialize_with(original, false);
  // The second ident written over with the first (their lengths agree): the bytes still parse.
  const std::string first = tracks[0].ident + '\0';
  const std::string second = tracks[1].ident + '\0';
  ASSERT_EQ(first.size(), second.size());
  Bytes twice = bytes;
  auto at = std::search(twice.begin(), twice.end(), second.begin(), second.end());
  ASSERT_NE(at, twice.end());
  std::copy(first.begin(), first.end(), at);
  const std::pair<pmlib_error_t, Bytes> read = read_with(twice, false);
  EXPECT_EQ(read.first, PMLIB_PLAYLIST_E_BAD_DATA);
  EXPECT_EQ(read, read_with(twice, true));
}

}  // namespace
}  // namespace perstest
