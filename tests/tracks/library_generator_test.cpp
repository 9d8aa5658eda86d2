// The synthetic library generator: the same seed gives the same library, its tracks' data objects
// fill every attribute column of a collection with the track's own values, its JSON Lines name
// the list elements, and the library has the skew of a real one.
#include "library_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "support/module_fixture.h"

namespace {

using pmtracks::TrackDescription;

constexpr pmlib_error_t kNotice = 0x10890003u;

class LibraryGenerator : public pmtest::ModuleTest {
 protected:
  static std::vector<TrackDescription> library(uint64_t seed, uint32_t count) {
    std::vector<TrackDescription> tracks;
    EXPECT_EQ(pmtracks::generate_library(seed, count, &tracks), 0u);
    EXPECT_EQ(tracks.size(), count);
    return tracks;
  }

  // The display text and level of a list element, through the manager.
  static std::string display_of(const char* list_type, uint32_t id, uint32_t* level = nullptr) {
    pmlib_list_element_handle_t element = nullptr;
    EXPECT_EQ(pmlib_manager_list_element_get(list_type, id, &element), 0u) << list_type << id;
    if (element == nullptr) return "<none>";
    const char* display = nullptr;
    EXPECT_EQ(pmlib_manager_list_element_display(element, &display), 0u);
    std::string text = display != nullptr ? display : "<none>";
    if (level != nullptr) {
      EXPECT_EQ(pmlib_manager_list_element_level(element, level), 0u);
    }
    pmlib_manager_list_element_release(element);
    return text;
  }
};

TEST_F(LibraryGenerator, SameSeedAndSizeGiveTheSameLibraryAndAShorterOneIsAPrefix) {
  const std::vector<TrackDescription> first = library(11, 600);
  EXPECT_EQ(library(11, 600), first);
  EXPECT_NE(library(12, 600), first);

  const std::vector<TrackDescription> shorter = library(11, 250);
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), first.begin()));

  std::ostringstream one;
  std::ostringstream two;
  ASSERT_EQ(pmtracks::write_json_lines(one, 11, 300), 0u);
  ASSERT_EQ(pmtracks::write_json_lines(two, 11, 300), 0u);
  const std::string text = one.str();
  EXPECT_EQ(text, two.str());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300);
}

// A seed names one library whatever compiler built the generator: its words and numbers are
// drawn in a fixed order (the operands of + would leave the order to the compiler).
TEST_F(LibraryGenerator, ASeedNamesTheSameLibraryWithEveryCompiler) {
  std::ostringstream text;
  ASSERT_EQ(pmtracks::write_json_lines(text, 1, 3), 0u);
  EXPECT_EQ(text.str(),
            R"({"ident":"trk0000001","title":"Before the Dawn","artist":"Stephen Haddad",)"
            R"("album":"Midnight Diamond","genre":"Rhythm and Blues","year":1998,)"
            R"("origin":"United States","artist_type":"Male Singer-Songwriter","mood":"Loving",)"
            R"("mood_profile":"501:95,1203:5","tempo":"114 BPM"})"
            "\n"
            R"({"ident":"trk0000002","title":"Fading Secret","artist":"Stephen Haddad",)"
            R"("album":"Midnight Diamond","genre":"Neo Soul","year":1998,)"
            R"("origin":"United States","artist_type":"Male Singer-Songwriter",)"
            R"("mood":"Reflective","mood_profile":"704:73,1801:15,2204:12","tempo":"107 BPM"})"
            "\n"
            R"({"ident":"trk0000003","title":"Out of Time","artist":"Stephen Haddad",)"
            R"("album":"Midnight Diamond","genre":"Neo Soul","year":1998,)"
            R"("origin":"United States","artist_type":"Male Singer-Songwriter","mood":"Groovy",)"
            R"("tempo":"92 BPM"})"
            "\n");
}

TEST_F(LibraryGenerator, ProducesTheCountAfterStartAndNothingBefore) {
  pmtracks::LibraryGenerator generator(1, 10);
  ASSERT_EQ(generator.start(), 0u);
  TrackDescription track;
  uint32_t produced = 0;
  while (generator.next(&track)) ++produced;
  EXPECT_EQ(produced, 10u);
  EXPECT_EQ(generator.produced(), 10u);
  EXPECT_FALSE(generator.next(&track)) << "a finished generator stays finished";

  // Without start() nothing is produced and no line can be written.
  pmtracks::LibraryGenerator unstarted(1, 10);
  EXPECT_FALSE(unstarted.next(&track));
  std::string line;
  EXPECT_NE(unstarted.json_line(track, &line), 0u);
}

// Reads an item back through its data object: the values the attributes stored under `key`, as
// the attribute renders them. A set, because an index reaches the first value at or after its
// position that the key renders, so later indexes may repeat an earlier text.
std::set<std::string> item_values(pmlib_mdo_handle_t item, const char* key) {
  std::set<std::string> values;
  for (uint32_t index = 1;; ++index) {
    const char* value = nullptr;
    pmlib_error_t code = pmlib_manager_mdo_value_get(item, key, index, &value);
    if (code != 0) {
      if (index == 1) {
        EXPECT_EQ(code, kNotice) << key;
      }
      break;
    }
    values.insert(value);
    if (index > 16) break;  // an item holds only a few values per attribute
  }
  return values;
}

std::vector<std::string> number(uint32_t value) {
  if (value == 0) return {};
  return {std::to_string(value)};
}

TEST_F(LibraryGenerator, TracksAddAsItemsHoldingTheirOwnValuesInEveryAttribute) {
  const uint32_t kTracks = 400;
  const std::vector<TrackDescription> tracks = library(5, kTracks);
  pmlib_playlist_collection_handle_t collection = nullptr;
  ASSERT_EQ(pmlib_playlist_collection_create("generated", &collection), 0u);
  ASSERT_EQ(pmtracks::fill_collection(collection, 5, kTracks), 0u);
  uint32_t count = 0;
  EXPECT_EQ(pmlib_playlist_collection_ident_count(collection, &count), 0u);
  EXPECT_EQ(count, kTracks);

  pmlib_user_handle_t user = nullptr;
  ASSERT_EQ(pmlib_manager_user_create(&user), 0u);
  // Value keys with what the track says each should read back as, and how many items held one.
  struct Check {
    const char* key;
    std::vector<std::string> (*expected)(const TrackDescription&);
    uint32_t items = 0;
  };
  Check checks[] = {
      {"PM_AlbumName", [](const TrackDescription& t) { return std::vector<std::string>{t.album}; }},
      {"PM_ArtistName",
       [](const TrackDescription& t) {
         std::vector<std::string> names = t.members;
         names.push_back(t.artist);
         return names;
       }},
      {"_sdkmgr_val_list_artist_type_id",
       [](const TrackDescription& t) { return number(t.artist_type_id); }},
      {"_sdkmgr_val_list_era_id", [](const TrackDescription& t) { return number(t.year); }},
      {"_sdkmgr_val_list_genre_id", [](const TrackDescription& t) { return number(t.genre_id); }},
      {"_sdkmgr_val_list_origin_id", [](const TrackDescription& t) { return number(t.origin_id); }},
      {"_sdkmgr_val_list_mood_id", [](const TrackDescription& t) { return number(t.mood_id); }},
      {"_sdkmgr_val_list_mood_data",
       [](const TrackDescription& t) {
         return t.mood_profile.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{t.mood_profile};
       }},
      {"_sdkmgr_val_list_tempo_value", [](const TrackDescription& t) { return number(t.tempo); }},
  };
  for (const TrackDescription& track : tracks) {
    SCOPED_TRACE(track.ident);
    pmlib_mdo_handle_t item = nullptr;
    ASSERT_EQ(pmlib_playlist_collection_get_mdo(collection, user, track.ident.c_str(), &item), 0u);
    for (Check& check : checks) {
      SCOPED_TRACE(check.key);
      const std::vector<std::string> expected = check.expected(track);
      const std::set<std::string> held = item_values(item, check.key);
      EXPECT_EQ(held, std::set<std::string>(expected.begin(), expected.end()));
      if (!held.empty()) ++check.items;
    }
    pmlib_manager_mdo_release(item);
  }
  // Most tracks know every field (a mood profile is the most often missing); a few leave one out,
  // as real libraries do.
  for (const Check& check : checks) {
    SCOPED_TRACE(check.key);
    EXPECT_GE(check.items, kTracks * 7 / 10);
  }
  pmlib_manager_user_release(user);
  EXPECT_EQ(pmlib_playlist_collection_release(collection), 0u);
}

TEST_F(LibraryGenerator, JsonLinesCarryTheDisplayNamesOfTheListElements) {
  const uint32_t kTracks = 300;
  const std::vector<TrackDescription> tracks = library(9, kTracks);
  std::ostringstream text;
  ASSERT_EQ(pmtracks::write_json_lines(text, 9, kTracks), 0u);
  std::istringstream lines(text.str());
  std::string line;
  size_t i = 0;
  bool saw_collaboration = false;
  for (; std::getline(lines, line) && i < tracks.size(); ++i) {
    const TrackDescription& track = tracks[i];
    SCOPED_TRACE(track.ident);
    const nlohmann::json object = nlohmann::json::parse(line);
    EXPECT_EQ(object.at("ident"), track.ident);
    EXPECT_EQ(object.at("title"), track.title);
    EXPECT_EQ(object.at("artist"), track.artist);
    EXPECT_EQ(object.at("album"), track.album);
    if (track.members.empty()) {
      EXPECT_FALSE(object.contains("artists"));
    } else {
      saw_collaboration = true;
      EXPECT_EQ(object.at("artists").get<std::vector<std::string>>(), track.members);
    }
    struct Named {
      const char* field;
      const char* list_type;
      uint32_t id;
    };
    const Named named[] = {{"genre", "pmlib_list_type_genres", track.genre_id},
                           {"origin", "pmlib_list_type_origins", track.origin_id},
                           {"artist_type", "pmlib_list_type_artist_types", track.artist_type_id},
                           {"mood", "pmlib_list_type_moods", track.mood_id},
                           {"tempo", "pmlib_list_type_tempos", track.tempo}};
    for (const Named& field : named) {
      SCOPED_TRACE(field.field);
      if (field.id == 0) {
        EXPECT_FALSE(object.contains(field.field));
      } else {
        EXPECT_EQ(object.at(field.field), display_of(field.list_type, field.id));
      }
    }
    if (track.year == 0) {
      EXPECT_FALSE(object.contains("year"));
    } else {
      EXPECT_EQ(object.at("year"), track.year);
    }
    if (track.mood_profile.empty()) {
      EXPECT_FALSE(object.contains("mood_profile"));
    } else {
      EXPECT_EQ(object.at("mood_profile"), track.mood_profile);
    }
  }
  EXPECT_EQ(i, tracks.size());
  EXPECT_FALSE(std::getline(lines, line)) << "one line per track";
  EXPECT_TRUE(saw_collaboration);
}

TEST_F(LibraryGenerator, LibraryHasTheSkewOfARealOne) {
  const std::vector<TrackDescription> tracks = library(3, 20000);

  // Albums of 8 to 14 tracks, numbered from 1; only the last one may be cut short.
  std::vector<uint32_t> album_sizes;
  for (const TrackDescription& track : tracks) {
    if (track.track_number == 1) album_sizes.push_back(0);
    ASSERT_FALSE(album_sizes.empty());
    ++album_sizes.back();
    EXPECT_EQ(track.track_number, album_sizes.back());
  }
  album_sizes.pop_back();
  for (uint32_t size : album_sizes) {
    EXPECT_GE(size, 8u);
    EXPECT_LE(size, 14u);
  }

  // Many artists with few tracks, a few with very many.
  std::map<std::string, uint32_t> per_artist;
  for (const TrackDescription& track : tracks) ++per_artist[track.artist];
  std::vector<uint32_t> counts;
  for (const auto& [artist, n] : per_artist) counts.push_back(n);
  std::sort(counts.begin(), counts.end());
  const uint32_t median = counts[counts.size() / 2];
  EXPECT_LE(median, 28u) << "most artists have an album or two";
  EXPECT_GE(counts.back(), 10 * median) << "a few artists have dozens of albums";

  // Collaborations credit existing artists as members.
  uint32_t collaborations = 0;
  for (const TrackDescription& track : tracks) {
    if (track.members.empty()) continue;
    ++collaborations;
    EXPECT_GE(track.members.size(), 2u);
    for (const std::string& member : track.members) EXPECT_EQ(per_artist.count(member), 1u);
  }
  EXPECT_GT(collaborations, tracks.size() / 100);

  // Years from the era list's range, most of them recent.
  uint32_t known_years = 0;
  uint32_t recent = 0;
  for (const TrackDescription& track : tracks) {
    if (track.year == 0) continue;
    ++known_years;
    EXPECT_GE(track.year, 1900u);
    EXPECT_LE(track.year, 2024u);
    if (track.year >= 1990) ++recent;
  }
  EXPECT_GT(recent, known_years / 2);

  // Genres: mostly at level 2 or 3; the popular top genres far ahead of the rare ones.
  std::map<uint32_t, uint32_t> level_of;
  std::map<uint32_t, uint32_t> per_top;
  uint32_t fine = 0;
  uint32_t known_genres = 0;
  for (const TrackDescription& track : tracks) {
    if (track.genre_id == 0) continue;
    ++known_genres;
    auto it = level_of.find(track.genre_id);
    if (it == level_of.end()) {
      uint32_t level = 0;
      display_of("pmlib_list_type_genres", track.genre_id, &level);
      it = level_of.emplace(track.genre_id, level).first;
    }
    if (it->second >= 2) ++fine;
    ++per_top[track.genre_id / 10000];  // top genre k is k * 10000 in the built-in list
  }
  EXPECT_GT(fine, known_genres * 8 / 10);
  const uint32_t rock = per_top[17];
  const uint32_t comedy = per_top[7];
  EXPECT_GT(rock, known_genres / 10);
  EXPECT_GT(rock, 10 * comedy);

  // Tempos follow the genre: hip hop runs slower than electronic music.
  auto mean_tempo = [&](uint32_t top) {
    double sum = 0;
    uint32_t n = 0;
    for (const TrackDescription& track : tracks) {
      if (track.tempo == 0 || track.genre_id / 10000 != top) continue;
      sum += track.tempo;
      ++n;
    }
    return n == 0 ? 0.0 : sum / n;
  };
  EXPECT_LT(mean_tempo(12) + 15, mean_tempo(10));
}

}  // namespace
