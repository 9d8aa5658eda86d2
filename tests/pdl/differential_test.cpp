// The fast evaluation against the plain reference: random statements of the whole grammar over
// generated libraries (a joined member holding some of the same idents, items without values,
// items with several values of one attribute, many equal scores), each run on the collection with
// its join and on the member alone (the paths of a collection without joins), must give identical
// result sets, entry by entry and in order, ties included. Between rounds the libraries change
// (items added, removed and given extra values, collections renamed), so every derived look-up
// must follow.
//
// PMLIB_DIFFERENTIAL_STATEMENTS (statements per round, default 120) and PMLIB_DIFFERENTIAL_SEED
// make longer runs (scripts/differential.sh); the number of cases compared is printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "collections/playlist_collection.h"
#include "core/pmcore_random_common.h"
#include "library_generator.h"
#include "pdl/pdl_fixture.h"
#include "pdl/playlist_pdl_reference.h"
#include "pdl/playlist_pdl_results.h"

namespace pdltest {
namespace {

uint32_t env_number(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10))
                                          : fallback;
}

// Values a statement may compare with, drawn from the generated tracks.
struct Literals {
  std::vector<std::string> genres;  // top genre names and genre ids
  std::vector<std::string> eras;
  std::vector<std::string> tempos;
  std::vector<std::string> moods;
  std::vector<std::string> origins;
  std::vector<std::string> artist_types;
  std::vector<std::string> albums;
  std::vector<std::string> artists;
};

// Random statements from the grammar: WHERE trees of comparisons (every operator the attribute
// takes, literals and SEED), score comparisons, AND and OR; ORDER expressions of comparisons,
// numbers and RAND with and without a seed under + - * /; several PER terms and RESULTS.
class StatementMaker {
 public:
  StatementMaker(uint32_t seed, const Literals* literals) : random_(seed), literals_(literals) {}

  std::string statement() {
    std::string text = chance(2) ? "GENPL" : "GENERATE PLAYLIST";
    if (!chance(6)) text += " WHERE " + condition(0);
    if (chance(2)) text += " ORDER " + order(0);
    if (!chance(4)) {
      text += " LIMIT ";
      const uint32_t terms = 1 + below(3);
      for (uint32_t i = 0; i < terms; ++i) {
        if (i != 0) text += ", ";
        if (chance(2)) {
          static const char* kPer[] = {"PM_ArtistName", "PM_AlbumName", "PM_Genre", "PM_Era",
                                       "PM_Tempo",      "PM_Mood",      "PM_Origin"};
          text += std::to_string(below(4)) + " PER " + kPer[below(7)];
        } else {
          text += std::to_string(below(60)) + " RESULTS";
        }
      }
    }
    return text;
  }

 private:
  bool chance(uint32_t one_in) { return below(one_in) == 0; }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  const std::string& pick(const std::vector<std::string>& from) {
    return from[below(static_cast<uint32_t>(from.size()))];
  }

  std::string comparison() {
    struct Attribute {
      const char* name;
      const std::vector<std::string>* values;
      bool ranges;   // takes < <= > >=
      bool numbers;  // its literals are numbers, written unquoted at times
    };
    const Attribute attributes[] = {
        {"PM_Genre", &literals_->genres, false, false},
        {"PM_Era", &literals_->eras, true, false},
        {"PM_Tempo", &literals_->tempos, true, true},
        {"PM_Mood", &literals_->moods, false, true},
        {"PM_Origin", &literals_->origins, false, true},
        {"PM_ArtistType", &literals_->artist_types, false, true},
        {"PM_AlbumName", &literals_->albums, false, false},
        {"PM_ArtistName", &literals_->artists, false, false},
    };
    const Attribute& a = attributes[below(8)];
    static const char* kEquality[] = {"==", "!=", "LIKE", "="};
    static const char* kRange[] = {"<", "<=", ">", ">="};
    std::string op = a.ranges && chance(2) ? kRange[below(4)] : kEquality[below(4)];
    std::string value;
    if (chance(3)) {
      value = "SEED";
    } else {
      const std::string& literal = pick(*a.values);
      const bool bare = a.numbers && literal.find_first_not_of("0123456789") == std::string::npos;
      value = bare && chance(2) ? literal : "'" + literal + "'";
    }
    // The attribute on the right reads the operator the other way round.
    if (chance(5) && value != "SEED") return value + " " + op + " " + a.name;
    return std::string(a.name) + " " + op + " " + value;
  }

  std::string condition(int depth) {
    std::string text;
    if (depth < 3 && chance(4)) {
      text = "(" + condition(depth + 1) + ")";
    } else {
      text = comparison();
    }
    if (chance(6)) {
      static const char* kScoreOps[] = {">", ">=", "<", "<=", "==", "!="};
      static const int kBounds[] = {-1000, 0, 500, 600, 700, 999, 1000};
      text += std::string(" ") + kScoreOps[below(6)] + " " + std::to_string(kBounds[below(7)]);
    }
    if (depth < 3 && chance(3)) text += (chance(2) ? " AND " : " OR ") + condition(depth + 1);
    return text;
  }

  std::string order(int depth) {
    std::string text;
    const uint32_t kind = below(depth < 3 ? 5 : 3);
    if (kind == 0) {
      text = std::to_string(static_cast<int>(below(7)) - 2);
    } else if (kind == 1) {
      text = "RAND(" + std::to_string(below(3) == 0 ? 0 : below(2000)) +
             (chance(2) ? ", " + std::to_string(below(100)) : "") + ")";
    } else if (kind == 2) {
      text = comparison();
      if (text.rfind("PM_", 0) != 0) text = "PM_Tempo LIKE SEED";  // ORDER puts attributes first
    } else {
      text = "(" + order(depth + 1) + ")";
    }
    if (depth < 3 && chance(2)) {
      static const char* kArithmetic[] = {" + ", " - ", " * ", " / "};
      text += kArithmetic[below(4)] + order(depth + 1);
    }
    return text;
  }

  std::mt19937 random_;
  const Literals* literals_;
};

class Differential : public PdlTest {
 protected:
  // Adds the tracks of a generated library, each as its data object.
  void add_library(c::Collection* collection, uint64_t seed, uint32_t count,
                   std::vector<pmtracks::TrackDescription>* tracks) {
    ASSERT_EQ(pmtracks::generate_library(seed, count, tracks), 0u);
    for (const pmtracks::TrackDescription& track : *tracks) {
      pmlib_mdo_handle_t object = nullptr;
      ASSERT_EQ(pmtracks::build_track_mdo(track, &object), 0u);
      ASSERT_EQ(
          pmlib_playlist_collection_add_mdo(c::to_handle(collection), track.ident.c_str(), object),
          0u);
      pmlib_manager_mdo_release(object);
    }
  }

  static void gather(const std::vector<pmtracks::TrackDescription>& tracks, Literals* out) {
    for (size_t i = 0; i < tracks.size(); i += 37) {
      const pmtracks::TrackDescription& t = tracks[i];
      if (t.genre_id != 0) out->genres.push_back(std::to_string(t.genre_id));
      if (t.year != 0) out->eras.push_back(std::to_string(t.year));
      if (t.tempo != 0) out->tempos.push_back(std::to_string(t.tempo));
      if (t.mood_id != 0) out->moods.push_back(std::to_string(t.mood_id));
      if (t.origin_id != 0) out->origins.push_back(std::to_string(t.origin_id));
      if (t.artist_type_id != 0) out->artist_types.push_back(std::to_string(t.artist_type_id));
      out->albums.push_back(t.album);
      out->artists.push_back(t.artist);
    }
  }

  // Runs one statement both ways; false when it did not get as far as running.
  bool compare(const std::string& text, c::Collection* collection, pmlib_mdo_handle_t seed) {
    SCOPED_TRACE(text);
    Parse parse(text.c_str(), collection);
    if (parse.code != 0) return false;
    char* message = nullptr;
    const pmlib_error_t prepared =
        p::pdl_prepare(parse.statement, parse.needs_seed != 0 ? seed : nullptr, &message);
    pmcore::mem_free(message);
    if (prepared != 0) return false;

    p::ResultSet* fast = nullptr;
    p::ResultSet* plain = nullptr;
    EXPECT_EQ(p::results_create(collection, &fast), 0u);
    EXPECT_EQ(p::results_create(collection, &plain), 0u);
    // Both runs draw the same stretch of the module-wide random sequence.
    const uint32_t state = pmcore::random_shared_state();
    const pmlib_error_t fast_code = p::pdl_run(parse.statement, fast);
    const uint32_t fast_state = pmcore::random_shared_state();
    pmcore::random_set_shared_state(state);
    const pmlib_error_t plain_code = p::reference::pdl_run_reference(parse.statement, plain);
    EXPECT_EQ(pmcore::random_shared_state(), fast_state);
    EXPECT_EQ(fast_code, plain_code);
    if (fast_code == 0 && plain_code == 0) {
      const uint32_t count = p::results_count(plain);
      EXPECT_EQ(p::results_count(fast), count);
      for (uint32_t i = 0; i < count && i < p::results_count(fast); ++i) {
        const p::ResultEntry& a = *p::results_entry(fast, i);
        const p::ResultEntry& b = *p::results_entry(plain, i);
        if (a.collection != b.collection || a.ident_id != b.ident_id || a.score != b.score) {
          ADD_FAILURE() << "entry " << i << " of " << count << ": ident " << a.ident_id << "="
                        << a.score << " where the reference has " << b.ident_id << "=" << b.score;
          break;
        }
      }
    }
    p::results_destroy(fast);
    p::results_destroy(plain);
    return true;
  }
};

TEST_F(Differential, FastEvaluationGivesTheReferenceResultsAlsoAfterChanges) {
  const uint32_t statements = env_number("PMLIB_DIFFERENTIAL_STATEMENTS", 120);
  const uint32_t seed = env_number("PMLIB_DIFFERENTIAL_SEED", 7);
  c::Collection* main = create("main");
  c::Collection* member = create("member");
  std::vector<pmtracks::TrackDescription> tracks;
  std::vector<pmtracks::TrackDescription> member_tracks;
  ASSERT_NO_FATAL_FAILURE(add_library(main, 20240601, 1200, &tracks));
  // Another seed's library: its idents start over, so many idents are held by both collections.
  ASSERT_NO_FATAL_FAILURE(add_library(member, seed + 11u, 400, &member_tracks));
  join(main, member);
  // The seeds: tracks with every field (a mood profile among them).
  std::vector<size_t> full;
  for (size_t i = 0; i < tracks.size() && full.size() < 3; ++i) {
    const pmtracks::TrackDescription& t = tracks[i];
    if (!t.mood_profile.empty() && t.mood_id != 0 && t.genre_id != 0 && t.year != 0 &&
        t.tempo != 0) {
      full.push_back(i);
    }
  }
  ASSERT_EQ(3u, full.size());
  // Items without any value, and items with a second genre and era.
  for (const char* ident : {"bare 1", "bare 2", "trk0000003"}) add(main, ident, track(ident));
  for (size_t i = 0; i < tracks.size(); i += 9) {
    numbers(main, "PM_Genre", tracks[i].ident.c_str(),
            {tracks[(i * 7 + 3) % tracks.size()].genre_id});
    numbers(main, "PM_Era", tracks[i].ident.c_str(), {1975});
  }
  // The member is also a collection of its own, without joins (as most libraries are): items
  // without values and with a second genre there too.
  for (const char* ident : {"bare 3", "trk0000005"}) add(member, ident, track(ident));
  // Items with a mood but no mood profile, in the genres of the seeds below: LIKE SEED on a
  // profile does not compare them, so only their genre keeps them.
  for (uint32_t i = 0; i < 6; ++i) {
    const std::string ident = "mood only " + std::to_string(i);
    numbers(member, "PM_Mood", ident.c_str(), {tracks[full[(i + 1) % 3]].mood_id});
    numbers(member, "PM_Genre", ident.c_str(), {tracks[full[i % 3]].genre_id});
  }
  for (size_t i = 0; i < member_tracks.size(); i += 7) {
    numbers(member, "PM_Genre", member_tracks[i].ident.c_str(),
            {member_tracks[(i * 5 + 1) % member_tracks.size()].genre_id});
  }
  // One item with more tempos than a block of the item look-up counts in a byte.
  std::vector<uint32_t> tempos;
  for (uint32_t t = 40; t < 340; ++t) tempos.push_back(t);
  numbers(main, "PM_Tempo", tracks[17].ident.c_str(), tempos);

  Literals literals;
  literals.genres = {"Rock", "Pop", "Electronic", "Jazz", "Hip Hop", "Alternative Rock"};
  literals.eras = {"1990s", "1980s", "Early 2000s", "1970s"};
  literals.tempos = {"Slow", "100", "120", "140"};
  gather(tracks, &literals);
  gather(member_tracks, &literals);

  // Seeds with every field, and without a mood profile or a tempo.
  std::vector<pmlib_mdo_handle_t> seeds;
  for (size_t k = 0; k < full.size(); ++k) {
    pmtracks::TrackDescription t = tracks[full[k]];
    if (k == 1) t.mood_profile.clear();
    if (k == 2) t.tempo = 0;
    pmlib_mdo_handle_t object = nullptr;
    ASSERT_EQ(pmtracks::build_track_mdo(t, &object), 0u);
    seeds.push_back(object);
  }

  StatementMaker maker(seed, &literals);
  std::mt19937 changes(seed);
  uint64_t cases = 0;
  uint64_t not_run = 0;
  // The benchmark's statements and more-like-this's own (default options, then random order and
  // other caps), with the statement's repeated comparisons, before the random ones.
  const std::string mlt =
      "GENERATE PLAYLIST WHERE (PM_Mood LIKE SEED >= -1000) AND (PM_Genre LIKE SEED OR PM_Mood "
      "LIKE "
      "SEED) ORDER (2 * PM_Mood LIKE SEED) + (3 * PM_Genre LIKE SEED) + (PM_Era LIKE SEED) + "
      "(PM_Tempo LIKE SEED) + (%r * RAND(1001)) LIMIT %a PER PM_ArtistName, %b PER PM_AlbumName, "
      "%t RESULTS";
  auto options = [&](const char* r, const char* a, const char* b, const char* t) {
    std::string text = mlt;
    const std::pair<const char*, const char*> fills[] = {
        {"%r", r}, {"%a", a}, {"%b", b}, {"%t", t}};
    for (const auto& [mark, with] : fills) text.replace(text.find(mark), 2, with);
    return text;
  };
  const std::vector<std::string> fixed = {
      "GENERATE PLAYLIST WHERE PM_Genre == 'Rock' LIMIT 25 RESULTS",
      "GENERATE PLAYLIST WHERE PM_Genre LIKE SEED LIMIT 2 PER PM_ArtistName, 25 RESULTS",
      "GENERATE PLAYLIST WHERE PM_Era == '1990s' AND PM_Tempo >= 100 AND PM_Tempo <= 140 ORDER "
      "RAND(1000) LIMIT 25 RESULTS",
      "GENPL ORDER RAND(1000) LIMIT 2 PER PM_ArtistName, 1 PER PM_AlbumName, 25 RESULTS",
      "GENERATE PLAYLIST WHERE (PM_Genre == 'Rock' OR PM_Genre == 'Electronic') AND PM_Tempo < 120 "
      "ORDER PM_Tempo LIKE 100 LIMIT 25 RESULTS",
      options("0", "2", "1", "25"),
      options("1", "2", "1", "25"),
      options("3", "1", "2", "400"),
      // Its condition alone, every entry kept (a fill and a filter in one walk).
      "GENERATE PLAYLIST WHERE (PM_Mood LIKE SEED >= -1000) AND (PM_Genre LIKE SEED OR PM_Mood "
      "LIKE SEED) LIMIT 2000 RESULTS",
      // Sums of criteria that start an ORDER chain, then terms that score from what the sum's
      // last term left (a mood profile's criterion does not compare an item's mood id, its first
      // value) or that follow it with other operators.
      "GENPL ORDER (2 * PM_Genre LIKE SEED) + (3 * PM_Era LIKE SEED) + PM_Mood LIKE SEED * 2 "
      "LIMIT 3000 RESULTS",
      "GENPL ORDER PM_Mood LIKE SEED + (7 * 11 * PM_Tempo LIKE SEED) + PM_Genre == 'Rock' - "
      "PM_Mood LIKE SEED * 3 / 2 + RAND(50, 9) LIMIT 3000 RESULTS",
  };
  for (int round = 0; round < 4 && !HasFailure(); ++round) {
    for (size_t i = 0; i < fixed.size() && !HasFailure(); ++i) {
      for (c::Collection* collection : {main, member}) {
        if (compare(fixed[i], collection, seeds[i % seeds.size()])) {
          ++cases;
        } else {
          ADD_FAILURE() << "did not run: " << fixed[i];
        }
      }
    }
    for (uint32_t i = 0; i < statements && !HasFailure(); ++i) {
      const std::string text = maker.statement();
      for (c::Collection* collection : {main, member}) {
        if (compare(text, collection, seeds[i % seeds.size()])) {
          ++cases;
        } else {
          ++not_run;
        }
      }
    }
    // Changes between generations: adds, removals, extra values, renames.
    std::vector<pmtracks::TrackDescription> more;
    ASSERT_NO_FATAL_FAILURE(add_library(member, seed + 100u + round, 150, &more));
    for (int r = 0; r < 60; ++r) {
      const std::string& ident = tracks[changes() % tracks.size()].ident;
      (void)pmlib_playlist_collection_ident_remove(c::to_handle(main), ident.c_str());
    }
    numbers(main, "PM_Tempo", tracks[changes() % tracks.size()].ident.c_str(), {120, 77});
    ASSERT_EQ(pmlib_playlist_collection_update_name(c::to_handle(member),
                                                    ("member " + std::to_string(round)).c_str()),
              0u);
  }
  for (pmlib_mdo_handle_t object : seeds) pmlib_manager_mdo_release(object);
  std::printf("differential: %llu statements compared, %llu stopped before running\n",
              static_cast<unsigned long long>(cases), static_cast<unsigned long long>(not_run));
  EXPECT_GT(cases, not_run);
}

// "WHERE x LIMIT k RESULTS" where every value x passes scores the same reads only the k items the
// limit keeps. In a column where no item holds two values and the passing values are few beside
// their items, it reads them by place from the passing values' items instead of marking them all;
// and a fill whose passing values score differently (LIKE) gives each item its one value's
// score from the postings; "(x OR y) AND z" of such unions writes the items z keeps from the
// union's marks. A library large enough for that, then the same once some items hold two values
// of each column.
TEST_F(Differential,
       FillsReadFromThePostingsKeepTheReferenceEntriesWhetherOrNotItemsHoldTwoValues) {
  c::Collection* library = create("library");
  std::vector<pmtracks::TrackDescription> tracks;
  ASSERT_NO_FATAL_FAILURE(add_library(library, 424242, 30000, &tracks));
  // The last items hold a genre but neither a year nor a tempo: the marks of a filter on either
  // end before them.
  for (uint32_t i = 0; i < 200; ++i) {
    pmtracks::TrackDescription late = tracks[i];
    late.ident = "late-" + std::to_string(i);
    late.year = 0;
    late.tempo = 0;
    pmlib_mdo_handle_t object = nullptr;
    ASSERT_EQ(pmtracks::build_track_mdo(late, &object), 0u);
    ASSERT_EQ(pmlib_playlist_collection_add_mdo(c::to_handle(library), late.ident.c_str(), object),
              0u);
    pmlib_manager_mdo_release(object);
  }
  // Genres at each level: one without sub-genres (one value passes), and the last ones with
  // fewer items than some limits (the fill then gives way to the plain run, with the scores it
  // made).
  const std::vector<std::string> conditions = {
      "PM_Era == '1990s'",       "PM_Tempo >= 100",          "PM_Tempo < 90",
      "PM_Genre == 'Rock'",      "PM_Genre == 'Electronic'", "PM_Era <= '1970s'",
      "PM_Era LIKE 1950",        "PM_Era LIKE '2010s'",      "PM_Origin == 'North America'",
      "PM_ArtistType == 'Male'", "PM_Genre == 'Hard Rock'",  "PM_Genre == 'Alternative Rock'",
      "PM_Genre == 'Britpop'"};
  size_t named = tracks.size() / 2;  // an artist whose name makes a literal as it is
  while (tracks[named].artist.find('\'') != std::string::npos) ++named;
  const std::string artist = "'" + tracks[named].artist + "'";
  const std::vector<std::string> union_filters = {
      "(PM_Genre == 'Rock' OR PM_Genre == 'Electronic') AND PM_Tempo < 120",
      "(PM_Genre == 'Hard Rock' OR PM_Origin == 'North America') AND PM_Era == '1990s'",
      "(PM_Era == '1990s' OR PM_Era == '2000s') AND PM_Genre == 'Rock'",
      "(PM_Genre == 'Rock' OR PM_Genre == 'Britpop') AND PM_ArtistName != " + artist,
      "(PM_Genre == 'Rock' OR PM_ArtistType == 'Male') AND PM_ArtistName == " + artist,
      "(PM_Genre == 'Rock' OR PM_Genre == 'Jazz') AND PM_Era LIKE 1950",
      "(PM_Genre == 'Rock' OR PM_Genre == 'Rock') AND PM_Tempo >= 300"};
  for (int round = 0; round < 2 && !HasFailure(); ++round) {
    for (const std::string& condition : conditions) {
      for (const char* k : {"1", "2", "25", "700"}) {
        const std::string text =
            "GENERATE PLAYLIST WHERE " + condition + " LIMIT " + k + " RESULTS";
        EXPECT_TRUE(compare(text, library, nullptr)) << text;
      }
    }
    // A union of one score filtered by another comparison, whose kept items are written from
    // the union's marks: a filter read from the postings (tempo, era, genre) or judged item by
    // item (a name; LIKE), every entry compared and then a limit's.
    for (const std::string& condition : union_filters) {
      for (const char* limit : {"", " LIMIT 25 RESULTS"}) {
        const std::string text = "GENERATE PLAYLIST WHERE " + condition + limit;
        EXPECT_TRUE(compare(text, library, nullptr)) << text;
      }
    }
    // Items that hold a second value: a close one (both pass alike) or another track's genre.
    for (size_t i = 0; i < tracks.size(); i += 50) {
      const pmtracks::TrackDescription& t = tracks[i];
      if (t.year != 0) {
        numbers(library, "PM_Era", t.ident.c_str(), {t.year % 10 == 9 ? t.year - 1 : t.year + 1});
      }
      if (t.tempo != 0) numbers(library, "PM_Tempo", t.ident.c_str(), {t.tempo + 1});
      const uint32_t other = tracks[(i * 7 + 3) % tracks.size()].genre_id;
      if (other != 0 && other != t.genre_id) {
        numbers(library, "PM_Genre", t.ident.c_str(), {other});
      }
    }
  }
}

}  // namespace
}  // namespace pdltest
