// The synthetic music library of track_library.h.
#include "support/track_library.h"

#include <random>

namespace pmtest {
namespace {

// Each row ties a set of genres to the tempo and year ranges its artists draw from. The generator
// picks an entry with random() % 4, so all four slots must hold an id; a family with fewer members
// repeats one, which doubles that id's chance.
struct GenreFamily {
  uint32_t genres[4];  // genres and sub-genres under one top genre
  uint32_t tempo_low;
  uint32_t tempo_high;
  uint32_t first_year;
};

// Six top genres (Rock, Jazz, Electronic, Classical, Hip Hop, Country) with members that no
// explicit correlate pair ties to another family.
constexpr GenreFamily kGenres[] = {
    {{170100, 170101, 170102, 170200}, 110, 160, 1965},
    {{130100, 130200, 130300, 130300}, 80, 140, 1950},
    {{100100, 100101, 100300, 100301}, 115, 175, 1985},
    {{60100, 60200, 60201, 60300}, 50, 110, 1900},
    {{120100, 120200, 120300, 120300}, 80, 105, 1985},
    {{80100, 80101, 80200, 80300}, 85, 130, 1960},
};

// Six mood families (Happy, Sad, Calm, Energetic, Angry, Dark), second-level ids.
constexpr uint32_t kMoodTops[] = {100, 200, 300, 400, 600, 800};

constexpr const char* kWords[] = {"Blue",   "Night",  "River", "Glass",  "Echo",  "Silver",
                                  "Storm",  "Garden", "Ghost", "Signal", "Paper", "Velvet",
                                  "Copper", "Winter", "Neon",  "Harbor"};

// Takes exactly count draws from the shared generator, so another count shifts every value drawn
// afterwards. Words may repeat within one text.
std::string words(std::mt19937& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += ' ';
    text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
  }
  return text;
}

// Both ends are inclusive: pick(random, 2, 3) takes a draw modulo 2 and adds 2. low must not
// exceed high, because the unsigned span would wrap.
uint32_t pick(std::mt19937& random, uint32_t low, uint32_t high) {
  return low + static_cast<uint32_t>(random() % (high - low + 1));
}

// Handles only quotes and backslashes; control characters pass through as they are, so texts must
// not contain them.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// One generator feeds every choice, so the order of the draws is part of the result: adding,
// removing or moving one changes everything after it. The artist count only ends the outer loop,
// so a smaller library is a prefix of a larger one with the same seed.
std::vector<LibraryTrack> make_track_library(uint32_t artists, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<LibraryTrack> tracks;
  for (uint32_t a = 0; a < artists; ++a) {
    // Genre families repeat every six artists, while the mood index shifts by one per round:
    // artists 0 and 6 share a genre family but get mood indexes 0 and 1. After 36 artists each
    // pairing has occurred once.
    const GenreFamily& family = kGenres[a % 6];
    // Mood families cross genres, so that mood alone also relates tracks of different genres.
    const uint32_t mood_family = kMoodTops[(a * 5 + a / 6) % 6];
    const uint32_t home_genre = family.genres[random() % 4];
    // The artist's index keeps names distinct even when the same words are drawn twice; album
    // names add the album's index too.
    const std::string artist = words(random, 2) + " " + std::to_string(a);
    const uint32_t albums = pick(random, 2, 3);
    uint32_t year = pick(random, family.first_year, 2015);
    for (uint32_t b = 0; b < albums; ++b) {
      const std::string album =
          words(random, 2) + " " + std::to_string(a) + "-" + std::to_string(b);
      const uint32_t count = pick(random, 3, 5);
      for (uint32_t t = 0; t < count; ++t) {
        LibraryTrack track;
        // Numbered across the whole library from 1, which relies on the track being appended only
        // at the end of the loop body.
        track.ident = "track-" + std::to_string(tracks.size() + 1);
        track.artist = artist;
        track.album = album;
        // Mostly the artist's home genre, sometimes another member of the family.
        track.genre = random() % 4 == 0 ? family.genres[random() % 4] : home_genre;
        track.mood = mood_family + pick(random, 1, 4);
        const uint32_t second = mood_family + pick(random, 1, 4);
        // The track's own mood always gets the larger share and the two weights add up to 100, as
        // in "402:70,401:30".
        const uint32_t weight = pick(random, 55, 90);
        track.mood_profile = std::to_string(track.mood) + ":" + std::to_string(weight) + "," +
                             std::to_string(second) + ":" + std::to_string(100 - weight);
        // A first album of 2015 followed by two steps of 4 gives exactly 2023, so wider ranges
        // would bring the cap into play.
        track.year = year > 2023 ? 2023 : year;
        track.tempo = pick(random, family.tempo_low, family.tempo_high);
        tracks.push_back(track);
      }
      // Advances once per album, so an album's tracks share a year and later albums are newer.
      year += pick(random, 1, 4);
    }
  }
  return tracks;
}

std::string track_json(const LibraryTrack& track) {
  // Numbers are written as JSON strings, like the texts. The closing brackets after each display
  // text must match the nesting opened before it.
  return "{\"context\": \"pmlib_ctx_track\", \"values\": {"
         "\"pmlib_val_ident\": \"" +
         escape(track.ident) +
         "\", "
         "\"_sdkmgr_val_list_genre_id\": \"" +
         std::to_string(track.genre) +
         "\", "
         "\"_sdkmgr_val_list_mood_id\": \"" +
         std::to_string(track.mood) +
         "\", "
         "\"_sdkmgr_val_list_mood_data\": \"" +
         escape(track.mood_profile) +
         "\", "
         "\"pmlib_val_year\": \"" +
         std::to_string(track.year) +
         "\", "
         "\"_sdkmgr_val_list_tempo_value\": \"" +
         std::to_string(track.tempo) +
         "\"}, "
         "\"children\": ["
         "{\"context\": \"pmlib_ctx_album\", \"children\": [{\"context\": \"pmlib_ctx_title\", "
         "\"values\": {\"pmlib_val_display\": \"" +
         escape(track.album) +
         "\"}}]}, "
         "{\"context\": \"pmlib_ctx_artist\", \"children\": [{\"context\": "
         "\"pmlib_ctx_contributor\", \"children\": [{\"context\": \"pmlib_ctx_name\", "
         "\"values\": {\"pmlib_val_display\": \"" +
         escape(track.artist) + "\"}}]}]}]}";
}

}  // namespace pmtest
