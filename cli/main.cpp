// pmplaylist: builds collections from music libraries, keeps them in a store and generates
// playlists from statements of the playlist definition language.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "commands.h"
#include "track_values.h"

namespace {

using pmcli::Failure;
using pmcli::GlobalOptions;
using pmcli::OutputFormat;
using pmcli::SourceOptions;

constexpr const char* kDescription =
    "pmplaylist - playlists from a music library.\n"
    "Without --collection or --library, commands use the built-in sample library.";

// --collection and --library, one at most.
void add_source_options(CLI::App* command, SourceOptions* source) {
  // Parsing writes straight into the SourceOptions given, so it must outlive the call to
  // app.parse; main keeps one for each subcommand that takes a source.
  CLI::Option* collection =
      command->add_option("--collection", source->collection, "A collection in the store");
  CLI::Option* library = command->add_option(
      "--library", source->library, "A library file (JSON Lines or CSV), used for this run only");
  // CLI11 records an exclusion on both options, so stating it once is enough. Giving both is a
  // ParseError, which main turns into kExitUsage before a command starts.
  collection->excludes(library);
}

// Call this after the string has its default: capture_default_str() copies the value it holds at
// that moment into the help text. The check compares exactly, so "JSON" is refused while "json"
// passes. The text stays a string during parsing, and format_of() turns it into the enum
// afterwards.
void add_format_option(CLI::App* command, std::string* format) {
  command->add_option("--format", *format, "Output: table, json, m3u or ids")
      ->check(CLI::IsMember({"table", "json", "m3u", "ids"}))
      ->capture_default_str();
}

// What generate and like can do beside printing: leave out songs played lately, queue on MPD.
void add_play_options(CLI::App* command, pmcli::PlayOptions* play) {
  command->add_option("--exclude-played-within", play->exclude_played_within,
                      "Leave out songs the play history has within this time (24h, 90m, 2d)");
  // The flag's handle is kept so that --replace can depend on it. --replace alone is a usage
  // error, so a run that has replace set also has queue set.
  CLI::Option* queue =
      command->add_flag("--queue", play->queue, "Append the playlist to MPD's queue");
  command->add_flag("--replace", play->replace, "With --queue: clear the queue first")
      ->needs(queue);
}

// The playlist options as typed, read into PlaylistOptions after parsing.
struct PlaylistOptionTexts {
  // The two flags need no reading and are copied as they are. The three texts are empty when the
  // option was not given, which is how playlist_options() tells an absent option from a bad one.
  bool allow_duplicates = false;
  std::string max_duration;
  std::string sort;
  std::string output;
  bool absolute = false;
};

// with_output is false for "save", which takes the playlist's name and --as instead of a path; its
// file is written later by "update" into --dir. --absolute is offered in both cases because it
// also shapes that later file.
void add_playlist_options(CLI::App* command, PlaylistOptionTexts* texts, bool with_output) {
  command->add_flag("--allow-duplicates", texts->allow_duplicates,
                    "Keep a song more than once (the same artist and title, e.g. on two albums)");
  command->add_option("--max-duration", texts->max_duration,
                      "Longest playlist: 60m, 1h30m, 90:00; the ranked order is kept and the "
                      "playlist ends before the limit");
  command->add_option("--sort", texts->sort,
                      "Order the tracks chosen by year, tempo, artist or duration (a trailing "
                      "'-' reverses)");
  if (with_output) {
    command->add_option("--output", texts->output,
                        "Write the playlist to a file: .m3u8/.m3u (extended M3U), .xspf, .json");
  }
  command->add_flag("--absolute", texts->absolute,
                    "Name tracks in a playlist file by absolute paths (default: relative to "
                    "the file's folder)");
}

// Turns the typed texts into the options the commands take. It throws Failure for a value it can't
// read, so call it inside main's second try block, where that becomes a message and an exit code.
// main calls it for the chosen subcommand alone, after parsing.
pmcli::PlaylistOptions playlist_options(const PlaylistOptionTexts& texts) {
  pmcli::PlaylistOptions options;
  options.shape.allow_duplicates = texts.allow_duplicates;
  if (!texts.max_duration.empty()) {
    // The result is stored first and tested after: a result that tests false means the text was no
    // length of time. The message repeats the text as typed, together with the forms that work.
    options.shape.max_seconds = pmcli::duration_of(texts.max_duration);
    if (!options.shape.max_seconds) {
      throw pmcli::Failure(pmcli::kExitUsage, "--max-duration: '" + texts.max_duration +
                                                  "' is no length of time (60m, 1h30m, 90:00)");
    }
  }
  if (!texts.sort.empty()) {
    // Same pattern as the duration. The names parse_sort accepts are repeated in this message and
    // in the help of --sort, so a new sort key has to be added in all three places.
    options.shape.sort = pmcli::parse_sort(texts.sort);
    if (!options.shape.sort) {
      throw pmcli::Failure(pmcli::kExitUsage,
                           "--sort: '" + texts.sort + "': year, tempo, artist or duration");
    }
  }
  // An empty output means that no file was asked for. That is the case for "save" too, which
  // doesn't offer --output.
  options.output = texts.output;
  options.absolute = texts.absolute;
  return options;
}

OutputFormat format_of(const std::string& name) {
  // The IsMember check in add_format_option has already stopped other names, so the fallback to a
  // table matters just when that list and parse_output_format disagree. A new format needs both.
  return pmcli::parse_output_format(name).value_or(OutputFormat::kTable);
}

}  // namespace

// Runs in three stages. First the options are declared, bound by address to locals of main, so
// those locals must live until the end. Then app.parse fills them. Last, the subcommand that was
// given is found and its run_ function is called with the filled values; what it answers is the
// exit code. Bad usage ends with kExitUsage, other errors with the failure's own code or
// kExitFailure.
int main(int argc, char** argv) {
  CLI::App app(kDescription, "pmplaylist");
  // Exactly one subcommand must be given; none at all is a ParseError. The chain of tests further
  // down relies on this to find a match.
  app.require_subcommand(1);
  // Lets the global options also stand after the subcommand, as in "pmplaylist generate --store
  // DIR ...". Subcommands copy this setting from their parent when they are created, so it has to
  // come before the first add_subcommand.
  app.fallthrough();
  GlobalOptions global;
  app.add_option("--store", global.store_dir,
                 "Store directory (default: $XDG_DATA_HOME/pmplaylist or "
                 "~/.local/share/pmplaylist)");
  app.add_flag("-v,--verbose", global.verbose, "Show the libraries' errors and warnings");
  app.add_option("--random-seed", global.random_seed,
                 "Seed of the random order (RAND, like --random): the same seed repeats a run; "
                 "default: a fresh one every run");
  app.add_option("--mpd", global.mpd,
                 "MPD server: [PASSWORD@]HOST[:PORT] or a socket path (default: MPD_HOST and "
                 "MPD_PORT, else MPD's socket, else localhost:6600)");

  // import
  std::string import_library;
  std::string import_collection;
  CLI::App* import_cmd =
      app.add_subcommand("import", "Build a collection from a library file and store it");
  // ExistingFile is checked while parsing, so a mistyped path is a usage error and run_import
  // isn't reached. The genre map below is checked the same way, but may be left out; its path is
  // then empty.
  import_cmd->add_option("LIBRARY", import_library, "Library file: JSON Lines or CSV")
      ->required()
      ->check(CLI::ExistingFile);
  import_cmd->add_option("--collection", import_collection, "Name of the collection")->required();
  std::string import_genre_map;
  import_cmd
      ->add_option("--genre-map", import_genre_map,
                   "Your own genre names: a file of 'NAME = GENRE' lines (GENRE a genre of the "
                   "list data)")
      ->check(CLI::ExistingFile);

  // scan
  pmcli::ScanOptions scan;
  CLI::App* scan_cmd = app.add_subcommand(
      "scan",
      "Build a collection from the tags of the music files under folders, or bring it "
      "up to date");
  scan_cmd->add_option("DIR", scan.folders, "Folders of music files")->required();
  scan_cmd->add_option("--collection", scan.collection, "Name of the collection")->required();
  scan_cmd->add_option("--jobs", scan.jobs, "Threads reading files (default: one per processor)");

  // generate
  SourceOptions generate_source;
  std::string generate_seed;
  // The default has to be set here, before add_format_option reads it for the help text.
  std::string generate_format = "table";
  std::string generate_statement;
  CLI::App* generate_cmd = app.add_subcommand("generate", "Generate a playlist from a statement");
  add_source_options(generate_cmd, &generate_source);
  // The seed isn't checked at this point: the text, "current" included, is passed on as typed and
  // given its meaning by the command.
  generate_cmd->add_option("--seed", generate_seed,
                           "Ident of the seed track (for SEED); 'current': the song MPD plays");
  pmcli::PlayOptions generate_play;
  add_play_options(generate_cmd, &generate_play);
  add_format_option(generate_cmd, &generate_format);
  PlaylistOptionTexts generate_playlist;
  add_playlist_options(generate_cmd, &generate_playlist, true);
  // The whole statement is one argument, so it has to be quoted in the shell. Unquoted, its second
  // word would be left over and parsing would fail.
  generate_cmd
      ->add_option("STATEMENT", generate_statement,
                   "e.g. \"GENERATE PLAYLIST WHERE PM_Genre LIKE SEED LIMIT 20 RESULTS\"")
      ->required();

  // like
  SourceOptions like_source;
  // The starting values of like come from LikeOptions. The defaults named in the help texts below
  // are typed by hand, so a change to one in LikeOptions must be repeated here.
  pmcli::LikeOptions like;
  std::string like_format = "table";
  CLI::App* like_cmd = app.add_subcommand("like", "More like this: a playlist around a seed track");
  add_source_options(like_cmd, &like_source);
  like_cmd
      ->add_option("--seed", like.seed, "Ident of the seed track; 'current': the song MPD plays")
      ->required();
  pmcli::PlayOptions like_play;
  add_play_options(like_cmd, &like_play);
  // PositiveNumber refuses 0 as well as negative values, so 0 can't be used to mean "no limit" for
  // this and the two per-artist and per-album limits.
  like_cmd->add_option("--max-tracks", like.max_tracks, "Most tracks (default 25)")
      ->check(CLI::PositiveNumber);
  like_cmd->add_option("--per-artist", like.per_artist, "Most tracks per artist (default 2)")
      ->check(CLI::PositiveNumber);
  like_cmd->add_option("--per-album", like.per_album, "Most tracks per album (default 1)")
      ->check(CLI::PositiveNumber);
  // Here 0 is a valid value and turns the random term off, hence NonNegativeNumber rather than the
  // PositiveNumber of the limits.
  like_cmd
      ->add_option("--random", like.random,
                   "Weight of a random term in the ranking (default 0: none)")
      ->check(CLI::NonNegativeNumber);
  add_format_option(like_cmd, &like_format);
  like_cmd->add_flag("--no-seed", like.no_seed, "Leave the seed track out (it comes first)");
  PlaylistOptionTexts like_playlist;
  add_playlist_options(like_cmd, &like_playlist, true);

  // save, update
  pmcli::SavedPlaylist saved;
  // Kept apart from saved because these are still texts; they are read into saved.options after
  // parsing, just before run_save.
  PlaylistOptionTexts save_playlist;
  CLI::App* save_cmd = app.add_subcommand(
      "save", "Keep a named statement beside the store; 'update' writes its playlist file");
  save_cmd->add_option("NAME", saved.name, "Name of the playlist (and of its file)")->required();
  save_cmd->add_option("STATEMENT", saved.statement, "The statement")->required();
  save_cmd->add_option("--collection", saved.collection,
                       "A collection in the store (default: the sample library)");
  save_cmd->add_option("--seed", saved.seed, "Ident of the seed track (for SEED)");
  // The help shows the value saved.kind starts with, so the default lives in SavedPlaylist and not
  // here.
  save_cmd->add_option("--as", saved.kind, "Kind of the file: m3u8, m3u, xspf or json")
      ->capture_default_str();
  add_playlist_options(save_cmd, &save_playlist, false);
  // Stays empty when no name is given, which stands for all saved playlists.
  std::vector<std::string> update_names;
  std::string update_dir;
  CLI::App* update_cmd = app.add_subcommand(
      "update",
      "Write the file of every saved playlist (or of those named) from the collection "
      "as it is now");
  update_cmd->add_option("NAME", update_names, "Saved playlists (default: all)");
  update_cmd->add_option("--dir", update_dir, "Folder of the playlist files")->required();

  // validate
  SourceOptions validate_source;
  std::string validate_statement;
  CLI::App* validate_cmd = app.add_subcommand(
      "validate", "Check a statement; show where it is wrong and whether it needs a seed");
  add_source_options(validate_cmd, &validate_source);
  validate_cmd->add_option("STATEMENT", validate_statement, "The statement")->required();

  // collections
  CLI::App* collections_cmd =
      app.add_subcommand("collections", "List the stored collections; remove, compact, check");
  // No subcommand is required under "collections": a bare "pmplaylist collections" lists them, the
  // same as "collections list".
  CLI::App* list_cmd = collections_cmd->add_subcommand("list", "List the stored collections");
  std::string remove_name;
  CLI::App* remove_cmd = collections_cmd->add_subcommand("remove", "Remove a stored collection");
  remove_cmd->add_option("NAME", remove_name, "The collection")->required();
  CLI::App* compact_cmd = collections_cmd->add_subcommand("compact", "Compact the store file");
  CLI::App* check_cmd = collections_cmd->add_subcommand("check", "Check the store file");

  // attributes
  CLI::App* attributes_cmd =
      app.add_subcommand("attributes", "The attributes statements can use, with their operators");

  // lists
  std::string lists_type;
  std::string lists_under;
  // 0 is the default and stands for all levels.
  uint32_t lists_depth = 0;
  CLI::App* lists_cmd = app.add_subcommand(
      "lists", "The list data: genres, eras, tempos, origins, artist types, moods");
  lists_cmd->add_option("TYPE", lists_type,
                        "A list: genres, eras, tempos, origins, artist_types, moods");
  lists_cmd->add_option("NAME", lists_under, "Show only the part under this element");
  lists_cmd->add_option("--depth", lists_depth, "Levels to show (0: all)")->capture_default_str();

  // show
  SourceOptions show_source;
  std::string show_ident;
  CLI::App* show_cmd = app.add_subcommand("show", "A track's values, by attribute");
  add_source_options(show_cmd, &show_source);
  show_cmd->add_option("IDENT", show_ident, "Ident of the track")->required();

  // mpd import, save, follow
  CLI::App* mpd_cmd = app.add_subcommand("mpd", "Playlists on a Music Player Daemon");
  // Unlike "collections", a bare "mpd" is a usage error. The tests after parsing can therefore
  // look at its three subcommands directly and need no branch for "mpd" itself.
  mpd_cmd->require_subcommand(1);
  std::string mpd_import_collection;
  CLI::App* mpd_import_cmd = mpd_cmd->add_subcommand(
      "import", "MPD's database as a collection; run again, it brings the collection up to date");
  mpd_import_cmd->add_option("--collection", mpd_import_collection, "Name of the collection")
      ->required();
  SourceOptions save_source;
  std::string save_seed;
  std::string save_name;
  std::string save_statement;
  // Of the play options "mpd save" offers just the time limit, so add_play_options isn't used;
  // queue and replace keep their initial values.
  pmcli::PlayOptions save_play;
  CLI::App* mpd_save_cmd =
      mpd_cmd->add_subcommand("save", "Save the playlist of a statement as an MPD playlist");
  add_source_options(mpd_save_cmd, &save_source);
  mpd_save_cmd->add_option("--seed", save_seed,
                           "Ident of the seed track (for SEED); 'current': the song MPD plays");
  mpd_save_cmd->add_option("--exclude-played-within", save_play.exclude_played_within,
                           "Leave out songs the play history has within this time (24h, 90m)");
  mpd_save_cmd->add_option("NAME", save_name, "Name of MPD's stored playlist")->required();
  mpd_save_cmd->add_option("STATEMENT", save_statement, "The statement")->required();
  // The choice of songs reuses LikeOptions through follow.like, so the limits have the same
  // meaning and the same checks as in the "like" command.
  pmcli::FollowOptions follow;
  CLI::App* mpd_follow_cmd = mpd_cmd->add_subcommand(
      "follow",
      "Keep MPD's queue filled with more like the song it plays, and record what it plays; "
      "stops on Ctrl-C or SIGTERM");
  mpd_follow_cmd
      ->add_option("--collection", follow.collection, "The collection the songs come from")
      ->required();
  mpd_follow_cmd->add_option("--ahead", follow.ahead, "Songs kept queued after the current one")
      ->capture_default_str();
  mpd_follow_cmd
      ->add_option("--no-repeat", follow.no_repeat,
                   "Queue no song played within this time (24h, 90m, 2d)")
      ->capture_default_str();
  mpd_follow_cmd
      ->add_option("--per-artist", follow.like.per_artist, "Most songs per artist in each addition")
      ->check(CLI::PositiveNumber);
  mpd_follow_cmd
      ->add_option("--per-album", follow.like.per_album, "Most songs per album in each addition")
      ->check(CLI::PositiveNumber);
  mpd_follow_cmd->add_option("--random", follow.like.random, "Weight of a random term (default 0)")
      ->check(CLI::NonNegativeNumber);

  // import-beets
  std::string beets_library;
  // The collection is required but the database is not: an empty beets_library tells
  // run_import_beets that no path was typed. No ExistingFile check is made here.
  std::string beets_collection;
  CLI::App* beets_cmd = app.add_subcommand(
      "import-beets", "Build a collection from a beets library database and store it");
  beets_cmd->add_option("LIBRARY", beets_library,
                        "beets' library.db (default: $BEETSDIR/library.db, else "
                        "~/.config/beets/library.db)");
  beets_cmd->add_option("--collection", beets_collection, "Name of the collection")->required();

  // Parsing has a try block of its own because CLI11's exceptions need app.exit to print them. The
  // two help requests derive from ParseError, so they must be caught before it; app.exit prints
  // the help and answers 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // CLI11's own exit codes are its error numbers; usage errors exit 2 here.
    app.exit(e);
    // The code app.exit returns is dropped and the exception's own is tested instead. CLI11 also
    // uses ParseError types with code 0 for a normal early end, and those must stay a success; any
    // other code becomes kExitUsage.
    return e.get_exit_code() == 0 ? 0 : pmcli::kExitUsage;
  }

  try {
    // A CLI::App tests true when parsing has reached it. For a nested subcommand its parent tests
    // true as well, which decides the order of the tests for "collections".
    if (*import_cmd) {
      return pmcli::run_import(global, import_library, import_collection, import_genre_map);
    }
    if (*scan_cmd) return pmcli::run_scan(global, scan);
    if (*generate_cmd) {
      // playlist_options() runs while the arguments are being built, so a bad --max-duration or
      // --sort throws before run_generate starts.
      return pmcli::run_generate(global, generate_source, generate_seed, format_of(generate_format),
                                 generate_statement, generate_play,
                                 playlist_options(generate_playlist));
    }
    if (*like_cmd) {
      return pmcli::run_like(global, like_source, like, format_of(like_format), like_play,
                             playlist_options(like_playlist));
    }
    if (*save_cmd) {
      // Must come before run_save, which gets the options inside saved.
      saved.options = playlist_options(save_playlist);
      return pmcli::run_save(global, saved);
    }
    if (*update_cmd) return pmcli::run_update(global, update_names, update_dir);
    if (*mpd_import_cmd) return pmcli::run_mpd_import(global, mpd_import_collection);
    if (*mpd_save_cmd) {
      return pmcli::run_mpd_save(global, save_source, save_seed, save_name, save_statement,
                                 save_play);
    }
    if (*mpd_follow_cmd) return pmcli::run_mpd_follow(global, follow);
    if (*beets_cmd) return pmcli::run_import_beets(global, beets_library, beets_collection);
    if (*validate_cmd) return pmcli::run_validate(global, validate_source, validate_statement);
    // The parent is tested first and its subcommands inside. "list" needs no test because listing
    // is also what remains when no subcommand was given; the cast to void keeps its unused handle
    // from raising a warning.
    if (*collections_cmd) {
      if (*remove_cmd) return pmcli::run_collections_remove(global, remove_name);
      if (*compact_cmd) return pmcli::run_collections_compact(global);
      if (*check_cmd) return pmcli::run_collections_check(global);
      (void)list_cmd;
      return pmcli::run_collections_list(global);
    }
    if (*attributes_cmd) return pmcli::run_attributes(global);
    if (*lists_cmd) return pmcli::run_lists(global, lists_type, lists_under, lists_depth);
    if (*show_cmd) return pmcli::run_show(global, show_source, show_ident);
  } catch (const Failure& failure) {
    // Failure is caught ahead of std::exception so that its own exit code is used. The detail is
    // printed unchanged after the line break, so a detail text has to bring its own line ends.
    std::cerr << "pmplaylist: " << failure.what() << '\n' << failure.detail();
    return failure.exit_code();
  } catch (const std::exception& e) {
    std::cerr << "pmplaylist: " << e.what() << '\n';
    return pmcli::kExitFailure;
  }
  // Each subcommand has a branch above and one of them is required, so this is not reached as
  // things stand. A subcommand added without a branch would end here, with a usage exit code and
  // no message.
  return pmcli::kExitUsage;
}
