// The commands that run statements: generate, like (more like this) and validate.
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "mpd_playlists.h"
#include "playlist_files.h"
#include "random_seed.h"
#include "statement_caret.h"
#include "text_util.h"

namespace pmcli {
namespace {

// The message the last call left in the error information, if any.
std::optional<std::string> last_message() {
  const pmlib_error_info_t* info = pmlib_manager_error_info();
  if (info == nullptr || info->error_description == nullptr || info->error_description[0] == 0) {
    return std::nullopt;
  }
  // Copied, because a later module call may replace the error information.
  return std::string(info->error_description);
}

// Nothing means the statement is valid. A refusal without a message falls back to the description
// of its code, so a refused statement always gives some text. Each call also overwrites the
// module's last message, so callers that still need that must fetch it first.
std::optional<std::string> validation_message(pmlib_playlist_collection_handle_t collection,
                                              const std::string& statement) {
  pmlib_bool_t needs_seed = 0;
  pmlib_error_t code =
      pmlib_playlist_statement_validate(statement.c_str(), collection, &needs_seed);
  if (code == 0) return std::nullopt;
  std::optional<std::string> message = last_message();
  return message ? message : std::optional<std::string>(describe_error(code));
}

// "unsupported value 'X' for attribute 'A'" and its siblings: the value as it stands after the
// attribute in the statement.
std::optional<size_t> locate_value(const std::string& statement, const std::string& message) {
  const std::string marker = "' for attribute '";
  const size_t open = message.find(" value '");
  const size_t split = message.find(marker);
  // The 8 is the length of " value '". In "unsupported value 'X' for attribute 'A'" open is 11 and
  // split is 20, so the value starts at 19 and is one character long. A marker standing before the
  // value is refused, since the length would wrap around.
  if (open == std::string::npos || split == std::string::npos || split < open + 8) {
    return std::nullopt;
  }
  const std::string value = message.substr(open + 8, split - open - 8);
  // Takes the rest of the message after the marker, less the closing quote; this relies on the
  // message ending there.
  const std::string attribute =
      message.substr(split + marker.size(), message.size() - split - marker.size() - 1);
  if (value.empty()) return std::nullopt;
  // The search starts behind the attribute's name, because the same text may stand earlier in the
  // statement as the value of another attribute. If it is not found there, or the name is missing,
  // the whole statement is searched.
  size_t from = statement.find(attribute);
  size_t at = statement.find(value, from == std::string::npos ? 0 : from + attribute.size());
  if (at == std::string::npos) at = statement.find(value);
  if (at == std::string::npos) return std::nullopt;
  // Point at the opening quote of a quoted value.
  if (at > 0 && (statement[at - 1] == '\'' || statement[at - 1] == '"')) --at;
  return at;
}

// A Failure for a statement the module refused: its message, the statement with a caret under
// the place the message names, exit status 2.
[[noreturn]] void statement_failure(pmlib_playlist_collection_handle_t collection,
                                    const std::string& statement, const std::string& message) {
  // The value named in the message is the cheaper clue and is tried first. Otherwise
  // locate_statement_error gets a callback that validates texts against the same collection. If
  // neither finds a place, the statement is shown without a caret.
  std::optional<size_t> at = locate_value(statement, message);
  if (!at) {
    at = locate_statement_error(statement, message, [collection](const std::string& text) {
      return validation_message(collection, text);
    });
  }
  throw Failure(kExitUsage, "bad statement: " + message,
                at ? caret_lines(statement, *at) : "  " + statement + "\n");
}

// Results, in rank order, with what the tool shows of each track.
std::vector<PlaylistEntry> playlist_entries(Engine& engine, ListResolver& lists,
                                            OpenedCollection& opened,
                                            pmlib_playlist_results_handle_t results) {
  // The module enumerates from 0, while ranks start at 1. All entries are copied out first, then
  // the catalogue is loaded for the whole list in one call, and only then is each track's display
  // data read.
  uint32_t count = 0;
  check(pmlib_playlist_results_count(results, &count), "reading the playlist");
  std::vector<PlaylistEntry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    const char* ident = nullptr;
    const char* collection = nullptr;
    check(pmlib_playlist_results_enum(results, i, &ident, &collection), "reading the playlist");
    PlaylistEntry entry;
    entry.rank = i + 1;
    entry.ident = ident != nullptr ? ident : "";
    entry.collection = collection != nullptr ? collection : "";
    entries.push_back(std::move(entry));
  }
  // The results handle keeps its texts; the display reads below make calls of their own.
  std::vector<std::string> idents;
  for (const PlaylistEntry& entry : entries) idents.push_back(entry.ident);
  load_catalogue(engine, opened, idents);
  for (PlaylistEntry& entry : entries) {
    entry.shown = track_display(engine, lists, opened, entry.ident);
  }
  return entries;
}

void report_seed(uint32_t seed) {
  std::cerr << "pmplaylist: random seed " << seed << " (--random-seed " << seed
            << " repeats this run)\n";
}

// Decides whether a failure is told as a bad statement with a caret or as a general error. The
// mask compares only the low 16 bits, so a code such as 0x1234000b counts as 0x000b whatever its
// upper half holds.
bool is_statement_code(pmlib_error_t code) {
  return code == PMLIB_PLAYLIST_E_STATEMENT || (code & 0xFFFFu) == 0x000b ||
         (code & 0xFFFFu) == 0x0003;
}

}  // namespace

// Generates from the seeded form of the statement but reports errors against the text the user
// wrote. The seed may be null; a statement that uses SEED is then refused by the module and
// answered with the hint about --seed.
std::vector<PlaylistEntry> statement_playlist(const GlobalOptions& global, Engine& engine,
                                              ListResolver& lists, OpenedCollection& opened,
                                              pmlib_mdo_handle_t seed,
                                              const std::string& statement) {
  const uint32_t random_seed = run_seed(global.random_seed);
  const std::string seeded = seed_statement(statement, random_seed);
  // The seed is told only when it changed the statement; otherwise repeating it would make no
  // difference to the text run.
  if (global.verbose && seeded != statement) report_seed(random_seed);
  ResultsRef results;
  pmlib_error_t code = pmlib_playlist_generate_playlist(engine.user(), seeded.c_str(),
                                                        opened.ref.get(), seed, results.out());
  if (code == PMLIB_PLAYLIST_E_NEEDS_SEED) {
    throw Failure(kExitUsage, "the statement uses SEED: name a seed track with --seed IDENT");
  }
  if (code != 0) {
    // Fetched before validation_message below, which makes a module call of its own.
    std::optional<std::string> message = last_message();
    // The message is told against the statement as written, not the seeded one.
    if (message && is_statement_code(code) && seeded != statement) {
      // If the original text validates without complaint there is no better message, and the one
      // from the seeded run is kept.
      std::optional<std::string> original = validation_message(opened.ref.get(), statement);
      if (original) message = original;
    }
    if (message && is_statement_code(code))
      statement_failure(opened.ref.get(), statement, *message);
    // Reached for failures that do not concern the statement, or that left no message.
    check(code, "generating the playlist");
  }
  return playlist_entries(engine, lists, opened, results.get());
}

// Sets the given options on the opened collection itself, then generates. They stay set there
// afterwards, so a caller that wants the earlier values must read them before this call.
std::vector<PlaylistEntry> like_playlist(const GlobalOptions& global, Engine& engine,
                                         ListResolver& lists, OpenedCollection& opened,
                                         const std::string& seed, const LikeOptions& like) {
  MdoRef seed_mdo;
  item_mdo(engine, opened, seed, "seed", &seed_mdo);

  // Holds pointers to the optionals in like, so that unset can be told from 0. The random option
  // must stay last: the loop recognises it as options[3].
  const std::pair<const char*, const std::optional<uint32_t>*> options[] = {
      {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS, &like.max_tracks},
      {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ARTIST, &like.per_artist},
      {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ALBUM, &like.per_album},
      {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_RANDOM, &like.random},
  };
  for (const auto& [key, value] : options) {
    // The module keeps "0" (no random order) as the default but refuses it as a new value.
    if (!value->has_value() || (**value == 0 && key == options[3].first)) continue;
    pmlib_error_t code = pmlib_playlist_morelikethis_option_set(opened.ref.get(), key,
                                                                std::to_string(**value).c_str());
    // A refused value is the user's mistake and gets the usage exit status; other codes go through
    // check.
    if (code == PMLIB_PLAYLIST_E_ARGUMENT) {
      throw Failure(kExitUsage,
                    std::string("bad option value for ") + key + ": " + describe_error(code));
    }
    check(code, std::string("setting ") + key);
  }

  // Has to happen before the generate call for the seed to influence its order. Without random
  // order no seed is drawn or reported.
  if (like.random.value_or(0) != 0) {
    const uint32_t random_seed = run_seed(global.random_seed);
    if (global.verbose) report_seed(random_seed);
    advance_module_random(engine.user(), random_seed);
  }
  ResultsRef results;
  check(pmlib_playlist_generate_morelikethis(engine.user(), opened.ref.get(), seed_mdo.get(),
                                             results.out()),
        "generating more like '" + seed + "'");
  return playlist_entries(engine, lists, opened, results.get());
}

// The notes go to stderr, so a playlist written to stdout stays free of them.
std::vector<PlaylistEntry> shaped_playlist(std::vector<PlaylistEntry> entries,
                                           const PlaylistOptions& options) {
  ShapeReport report;
  entries = shape_playlist(std::move(entries), options.shape, &report);
  if (report.duplicates != 0) {
    std::cerr << "pmplaylist: " << report.duplicates
              << " repeats of a song already in the playlist left out (--allow-duplicates keeps "
                 "them)\n";
  }
  if (report.unknown_length != 0) {
    std::cerr << "pmplaylist: " << report.unknown_length
              << " tracks of unknown length left out under --max-duration\n";
  }
  return entries;
}

// The format applies to stdout only. The file writer is given the path, the entries and the
// absolute setting, and the confirmation line then goes to stdout.
void write_playlist_output(const std::vector<PlaylistEntry>& entries,
                           const PlaylistOptions& options, OutputFormat format) {
  if (options.output.empty()) {
    write_playlist(std::cout, format, entries);
    return;
  }
  write_playlist_file(options.output, entries, options.absolute);
  std::cout << "wrote " << entries.size() << " tracks to " << options.output << '\n';
}

int run_generate(const GlobalOptions& global, const SourceOptions& source, const std::string& seed,
                 OutputFormat format, const std::string& statement, const PlayOptions& play,
                 const PlaylistOptions& playlist) {
  if (statement.empty()) throw Failure(kExitUsage, "bad statement: the statement is empty");
  Engine engine(engine_options(global));
  ListResolver lists;
  OpenedCollection opened = open_collection(engine, lists, source);
  MpdSession mpd(global);
  // The seed is settled before leave_out_played, which takes it as an argument, and both come
  // before generating, so the statement runs on the collection as they leave it.
  const std::string seed_ident = play_seed(mpd, engine, opened, seed);
  leave_out_played(engine, opened, play, seed_ident);
  MdoRef seed_mdo;
  // With no seed the handle stays null, which is fine for statements that do not use SEED.
  if (!seed_ident.empty()) item_mdo(engine, opened, seed_ident, "seed", &seed_mdo);
  const std::vector<PlaylistEntry> entries = shaped_playlist(
      statement_playlist(global, engine, lists, opened, seed_mdo.get(), statement), playlist);
  write_playlist_output(entries, playlist, format);
  if (play.queue) deliver_to_queue(mpd, entries, play, format);
  return 0;
}

// Works in stages whose order matters: ask the module for a surplus, put the seed first, drop
// repeats, apply the caps, renumber, and only then apply the user's full shape options. Dropping
// repeats after the caps would leave the list shorter than asked, since a repeat would already
// have used a place.
int run_like(const GlobalOptions& global, const SourceOptions& source, const LikeOptions& like,
             OutputFormat format, const PlayOptions& play, const PlaylistOptions& playlist) {
  Engine engine(engine_options(global));
  ListResolver lists;
  OpenedCollection opened = open_collection(engine, lists, source);
  MpdSession mpd(global);
  const std::string seed_ident = play_seed(mpd, engine, opened, like.seed);
  leave_out_played(engine, opened, play, seed_ident);

  // Repeats of a song and the seed's own place are settled here, so the module is asked for more
  // tracks than the playlist keeps; the caps are then kept here with the seed counted in them.
  auto option_value = [&opened](const std::optional<uint32_t>& given, const char* key) {
    // A value on the command line wins, then the one the collection holds; 0 is the last resort
    // and means no limit in the loop below.
    if (given) return *given;
    const char* text = nullptr;
    uint32_t stored = 0;
    if (pmlib_playlist_morelikethis_option_get(opened.ref.get(), key, &text) == 0 &&
        text != nullptr && parse_decimal(text, &stored)) {
      return stored;
    }
    return 0u;
  };
  // Read before like_playlist runs, because that call puts the enlarged maximum on the collection
  // and a later read would return it.
  const uint32_t wanted =
      option_value(like.max_tracks, PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS);
  const uint32_t per_artist =
      option_value(like.per_artist, PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ARTIST);
  const uint32_t per_album =
      option_value(like.per_album, PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ALBUM);
  LikeOptions asked = like;
  // For 25 wanted tracks the module is asked for 60. The surplus makes up for those dropped below.
  // A 0 is not enlarged, as it stands for no limit.
  if (wanted != 0) asked.max_tracks = wanted * 2 + 10;
  std::vector<PlaylistEntry> ranked =
      like_playlist(global, engine, lists, opened, seed_ident, asked);

  // The seed first (it is what the listener asked for), or not at all; nothing else moves.
  std::vector<PlaylistEntry> entries;
  // Built even under no_seed, because the loop below compares each track's song with it.
  PlaylistEntry seed_entry;
  seed_entry.ident = seed_ident;
  seed_entry.collection = opened.name;
  load_catalogue(engine, opened, {seed_ident});
  seed_entry.shown = track_display(engine, lists, opened, seed_ident);
  if (!like.no_seed) entries.push_back(seed_entry);
  for (PlaylistEntry& entry : ranked) {
    // The module's ranking may hold the seed itself. It is either in the list already or not
    // wanted at all.
    if (entry.ident == seed_ident) continue;
    // Another copy of the seed's song (on another album) would be heard twice.
    if (!playlist.shape.allow_duplicates && same_song(entry.shown, seed_entry.shown)) continue;
    entries.push_back(std::move(entry));
  }
  ShapeOptions unique;
  // Only the duplicate setting is taken over here. The other shape options wait for
  // shaped_playlist, after the caps, and the counts of this pass are not reported.
  unique.allow_duplicates = playlist.shape.allow_duplicates;
  ShapeReport ignored;
  entries = shape_playlist(std::move(entries), unique, &ignored);
  std::map<std::string, uint32_t> by_artist;
  std::map<std::string, uint32_t> by_album;
  std::vector<PlaylistEntry> capped;
  for (PlaylistEntry& entry : entries) {
    // The seed counts towards the limit: with 10 wanted and the seed kept, at most 9 others
    // follow.
    if (wanted != 0 && capped.size() >= wanted) break;
    const std::string artist = lower_ascii(entry.shown.artist);
    const std::string album = lower_ascii(entry.shown.album);
    // Names are compared without regard to ASCII case, and a track with no artist or album name is
    // not capped on it. With a cap of 2 and the seed by the same artist, one more of that artist's
    // tracks gets in.
    if (per_artist != 0 && !artist.empty() && by_artist[artist] >= per_artist) continue;
    if (per_album != 0 && !album.empty() && by_album[album] >= per_album) continue;
    // Counted only once both caps are passed, so a track refused for its album does not use up a
    // place of its artist.
    if (!artist.empty()) ++by_artist[artist];
    if (!album.empty()) ++by_album[album];
    capped.push_back(std::move(entry));
  }
  // The module's ranks now have gaps and the seed never had one, so all are numbered afresh from
  // 1.
  for (size_t i = 0; i < capped.size(); ++i) capped[i].rank = i + 1;
  entries = shaped_playlist(std::move(capped), playlist);
  write_playlist_output(entries, playlist, format);
  if (play.queue) {
    // The song playing is in the queue already: more like it comes after it, not it again.
    std::vector<PlaylistEntry> queued = entries;
    // Only the queued copy loses the seed; the written playlist keeps it. A seed named by its
    // ident is queued like the rest.
    if (like.seed == kCurrentSeed) {
      std::erase_if(queued, [&](const PlaylistEntry& entry) { return entry.ident == seed_ident; });
    }
    deliver_to_queue(mpd, queued, play, format);
  }
  return 0;
}

int run_validate(const GlobalOptions& global, const SourceOptions& source,
                 const std::string& statement) {
  // The module refuses an empty text before parsing it, without a message.
  if (statement.empty()) throw Failure(kExitUsage, "bad statement: the statement is empty");
  Engine engine(engine_options(global));
  ListResolver lists;
  OpenedCollection opened = open_collection(engine, lists, source);
  pmlib_bool_t needs_seed = 0;
  pmlib_error_t code =
      pmlib_playlist_statement_validate(statement.c_str(), opened.ref.get(), &needs_seed);
  // Any refusal with a message is shown as a bad statement with exit status 2, without looking at
  // the code as statement_playlist does; check handles those that left no message.
  if (code != 0) {
    std::optional<std::string> message = last_message();
    if (message) statement_failure(opened.ref.get(), statement, *message);
    check(code, "validating the statement");
  }
  std::cout << "valid\n" << (needs_seed != 0 ? "needs a seed: yes\n" : "needs a seed: no\n");
  return 0;
}

}  // namespace pmcli
