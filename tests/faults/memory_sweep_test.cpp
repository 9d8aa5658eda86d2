// Memory running out anywhere in the module, through the public API: each scenario is played once
// for reference and then once for every allocation it makes with that allocation refused (only
// that one, and in a second pass that one and every later one). Every call must answer a code,
// the failing one the memory code, nothing may be left behind, and the collection the scenario
// works on must still answer consistent counts and generate a playlist of all its items.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "faults/sweep.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/vibemap_provider.h"
#include "small_library.h"
#include "support/provider_table.h"

namespace faults {
namespace {

using pmtracks::Track;
using pmtracks::track_json;
using pmtracks::tracks;

// ---- Calls shared by the scenarios ----

// The results as a sorted list of "ident@collection": items of equal score have no fixed order.
std::string results_text(pmlib_playlist_results_handle_t results, pmlib_error_t* code) {
  // The code goes out through *code and the text is empty on a failure, so callers must look at
  // the code first. A playlist without items gives "0:" and not an empty text.
  uint32_t count = 0;
  *code = pmlib_playlist_results_count(results, &count);
  if (*code != 0) return {};
  std::vector<std::string> items;
  for (uint32_t i = 0; i < count; ++i) {
    const char* ident = nullptr;
    const char* name = nullptr;
    *code = pmlib_playlist_results_enum(results, i, &ident, &name);
    if (*code != 0) return {};
    // Ident and collection name are joined into a string of this function's own, so that the sort
    // compares text and not the pointers the library handed out.
    items.push_back(std::string(ident) + "@" + name);
  }
  std::sort(items.begin(), items.end());
  // The count stands in front of the sorted items: t2 and t1 from "Library" give
  // "2:t1@Library,t2@Library,". Two runs that list the same items in another order therefore leave
  // the same note.
  std::string text = std::to_string(count) + ":";
  for (const std::string& item : items) text += item + ",";
  return text;
}

// Reads the playlist into the run's notes and gives the results back.
bool read_and_release(World& world, ScenarioRun& run, const std::string& what,
                      pmlib_playlist_results_handle_t results) {
  // The outcome is held back instead of returned, because the release must follow a failed read
  // too. The release is the left operand of the final &&, so it is evaluated in either case, and
  // the function answers true only if both steps went as expected.
  bool going = run.call(("read the playlist of " + what).c_str(), [&] {
    pmlib_error_t code = 0;
    run.note(results_text(results, &code));
    return code;
  });
  // Given back also after a failed read; the world keeps it until it is.
  return run.call("release the playlist", [&] {
    pmlib_error_t code = pmlib_playlist_results_release(results);
    if (code == 0) world.forget(results);
    return code;
  }) && going;
}

// Generates, reads the playlist into the run's notes, and gives the results back.
bool generate(World& world, ScenarioRun& run, const char* statement, pmlib_mdo_handle_t seed) {
  pmlib_playlist_results_handle_t results = nullptr;
  if (!run.call(statement, [&] {
        pmlib_error_t code =
            pmlib_playlist_generate_playlist(world.user, statement, world.subject, seed, &results);
        // The handle is passed to the world before anyone looks at the code, so one that came out
        // together with an error is not lost. If the call left results alone, keep is given null.
        world.keep(results);
        return code;
      })) {
    return false;
  }
  return read_and_release(world, run, statement, results);
}

// Adds tracks first to first + count - 1 and stops quietly at the end of the table, so a range
// that is too long adds fewer items. It is called from setups, before play arms the allocator, and
// so each add is expected to answer 0.
void fill(World& world, pmlib_playlist_collection_handle_t collection, size_t first, size_t count) {
  for (size_t i = first; i < first + count && i < tracks().size(); ++i) {
    const Track& track = tracks()[i];
    EXPECT_EQ(
        pmlib_playlist_collection_add_mdo(collection, track.ident, world.mdo(track_json(track))),
        0u);
  }
}

// With nothing refused: the subject's ident enumeration agrees with its count, its joined members
// can be read, and a playlist of every item generates.
void expect_consistent(World& world) {
  // The lifecycle scenario clears the subject before it releases the collection, so after a full
  // run of it there is nothing left to check.
  if (world.subject == nullptr) return;
  uint32_t count = 0;
  ASSERT_EQ(pmlib_playlist_collection_ident_count(world.subject, &count), 0u);
  for (uint32_t i = 0; i < count; ++i) {
    const char* ident = nullptr;
    const char* name = nullptr;
    ASSERT_EQ(pmlib_playlist_collection_ident_enum(world.subject, i, &ident, &name), 0u) << i;
    ASSERT_NE(ident, nullptr);
    uint32_t position = 0;
    // The code alone is compared here. The position found is not held against i.
    EXPECT_EQ(pmlib_playlist_collection_ident_find(world.subject, ident, 0, &position, nullptr),
              0u);
  }
  // The first index past the end must be refused, which ties the count to the enumeration from
  // both sides: with 8 idents, 0 to 7 answer and 8 gives the index code.
  const char* ident = nullptr;
  EXPECT_EQ(pmlib_playlist_collection_ident_enum(world.subject, count, &ident, nullptr),
            PMLIB_PLAYLIST_E_INDEX);
  uint32_t joined = 0;
  ASSERT_EQ(pmlib_playlist_collection_join_count(world.subject, &joined), 0u);
  for (uint32_t i = 0; i < joined; ++i) {
    // Each member handle that the enumeration hands out must be given back here. One that stayed
    // live would make the module's shutdown fail in TearDown.
    pmlib_playlist_collection_handle_t member = nullptr;
    ASSERT_EQ(pmlib_playlist_collection_join_enum(world.subject, i, &member), 0u);
    EXPECT_EQ(pmlib_playlist_collection_release(member), 0u);
  }
  pmlib_playlist_results_handle_t results = nullptr;
  ASSERT_EQ(pmlib_playlist_generate_playlist(nullptr, "GENPL", world.subject, nullptr, &results),
            0u);
  // The bare statement has no condition and no limit, so the playlist must be as long as the ident
  // count. An item that was counted but only half added before a refusal would show up as a
  // difference here.
  uint32_t listed = 0;
  EXPECT_EQ(pmlib_playlist_results_count(results, &listed), 0u);
  EXPECT_EQ(listed, count);
  EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
}

// ---- The scenarios ----

Scenario lifecycle() {
  return {"initialise, fill, generate, shut down",
          [](World& world) {
            // SetUp has already started the module. It is taken down again while nothing is
            // refused yet, so that the body can start it itself and the allocations of the start
            // are swept too. The user comes from the manager and can be made while the module is
            // down.
            ASSERT_EQ(pmlib_playlist_shutdown(), 0u);
            world.module_up = false;
            ASSERT_EQ(pmlib_manager_user_create(&world.user), 0u);
          },
          [](World& world, ScenarioRun& run) {
            // 0 is the answer expected of this call, and the startup code is listed as a further
            // one that it may give.
            if (!run.call("initialise", [&] { return pmlib_playlist_initialize(world.manager); }, 0,
                          {PMLIB_PLAYLIST_E_STARTUP})) {
              return;
            }
            // Set only once the start has succeeded, since play reads it to decide whether the
            // module must be shut down before it is started again.
            world.module_up = true;
            pmlib_playlist_collection_handle_t collection = nullptr;
            if (!run.call("create", [&] {
                  pmlib_error_t code = pmlib_playlist_collection_create("Lifecycle", &collection);
                  world.keep(collection);
                  return code;
                })) {
              return;
            }
            // Named as the subject right after its creation, so that a run stopped by one of the
            // adds below still has its partly filled collection checked by expect_consistent.
            world.subject = collection;
            for (size_t i = 0; i < 3; ++i) {
              const Track& track = tracks()[i];
              pmlib_mdo_handle_t mdo = nullptr;
              ASSERT_EQ(pmlib_manager_mdo_from_json(track_json(track).c_str(), &mdo), 0u);
              bool going = run.call("add", [&] {
                return pmlib_playlist_collection_add_mdo(collection, track.ident, mdo);
              });
              // Released before the outcome is looked at. With the early return first, a refused
              // add would leave the data object behind and the run would count as a leak.
              pmlib_manager_mdo_release(mdo);
              run.lossy();
              if (!going) return;
            }
            if (!generate(world, run, "GENPL", nullptr)) return;
            // The first data object of a module makes the map of value keys.
            if (!run.call("get a data object", [&] {
                  // The object stays within this one step: it is given back whether or not the
                  // value could be read, and the value is noted while the object is still held.
                  pmlib_mdo_handle_t item = nullptr;
                  pmlib_error_t code =
                      pmlib_playlist_collection_get_mdo(collection, world.user, "t2", &item);
                  if (code == 0) {
                    const char* value = nullptr;
                    code =
                        pmlib_manager_mdo_value_get(item, "_sdkmgr_val_list_genre_id", 1, &value);
                    if (code == 0) run.note(value);
                    pmlib_manager_mdo_release(item);
                  }
                  return code;
                })) {
              return;
            }
            // The world lets go of the collection and the subject is cleared before the release,
            // so that neither release_all nor expect_consistent touches the handle afterwards.
            world.forget(collection);
            world.subject = nullptr;
            if (!run.call("release", [&] { return pmlib_playlist_collection_release(collection); }))
              return;
            // Cleared only when the shutdown has answered 0. Otherwise the flag still says the
            // module is up, and play shuts it down itself.
            if (run.call("shut down", [] { return pmlib_playlist_shutdown(); })) {
              world.module_up = false;
            }
          },
          2500, true};
}

// The body changes the collection step by step, each step being a call of its own. A refusal in
// the middle therefore stops the run with some of the changes made, and that half-way state is
// what expect_consistent then examines.
Scenario fill_collection() {
  return {
      "create and fill a collection",
      [](World& world) {
        world.subject = world.create("Library");
        for (const Track& track : tracks()) world.mdo(track_json(track));
      },
      [](World& world, ScenarioRun& run) {
        for (const Track& track : tracks()) {
          pmlib_mdo_handle_t mdo = nullptr;
          ASSERT_EQ(pmlib_manager_mdo_from_json(track_json(track).c_str(), &mdo), 0u);
          bool going = run.call("add a track", [&] {
            return pmlib_playlist_collection_add_mdo(world.subject, track.ident, mdo);
          });
          pmlib_manager_mdo_release(mdo);
          run.lossy();
          if (!going) return;
        }
        pmlib_list_element_handle_t element = nullptr;
        ASSERT_EQ(pmlib_manager_list_element_get("pmlib_list_type_genres", 130000, &element), 0u);
        bool going = run.call("add a list element", [&] {
          return pmlib_playlist_collection_add_list_element(world.subject, "jazz", element);
        });
        // As with the tracks, the element goes back before the early return, so that a refused add
        // does not leave it held.
        pmlib_manager_list_element_release(element);
        run.lossy();
        if (!going) return;
        if (!run.call("count", [&] {
              uint32_t count = 0;
              pmlib_error_t code = pmlib_playlist_collection_ident_count(world.subject, &count);
              run.note(std::to_string(count));
              return code;
            })) {
          return;
        }
        if (!run.call("find", [&] {
              uint32_t position = 0;
              pmlib_error_t code =
                  pmlib_playlist_collection_ident_find(world.subject, "t5", 0, &position, nullptr);
              run.note(std::to_string(position));
              return code;
            })) {
          return;
        }
        if (!run.call("remove", [&] {
              return pmlib_playlist_collection_ident_remove(world.subject, "t2");
            })) {
          return;
        }
        if (!run.call("rename", [&] {
              return pmlib_playlist_collection_update_name(world.subject,
                                                           "A renamed library of tracks");
            })) {
          return;
        }
        // Several library calls count as one step. Each loop runs on only while the code is 0, so
        // the step answers the code of the first call that failed. Its outcome is not used, as no
        // further step follows.
        run.call("read the name and attributes", [&] {
          const char* name = nullptr;
          pmlib_error_t code = pmlib_playlist_collection_get_name(world.subject, &name);
          if (code != 0) return code;
          run.note(name);
          uint32_t count = 0;
          code = pmlib_playlist_collection_attributes_count(world.subject, &count);
          for (uint32_t i = 0; code == 0 && i < count; ++i) {
            const char* attribute = nullptr;
            code = pmlib_playlist_collection_attributes_enum(world.subject, i, &attribute);
            if (code == 0) run.note(attribute);
          }
          // The same count variable now takes the module's own attributes, after the loop over the
          // collection's is done. This part is skipped if that loop ended with an error.
          if (code == 0) code = pmlib_playlist_attributes_count(&count);
          for (uint32_t i = 0; code == 0 && i < count; ++i) {
            const char* attribute = nullptr;
            code = pmlib_playlist_attributes_enum(i, &attribute);
            if (code == 0) run.note(attribute);
          }
          return code;
        });
      }};
}

Scenario joins() {
  struct Handles {
    pmlib_playlist_collection_handle_t member = nullptr;
    pmlib_playlist_collection_handle_t other = nullptr;
  };
  // The setup and the body are separate closures, so the handles they share live in an object that
  // both point to. Each setup overwrites them, because the collections of the previous run were
  // released together with its world.
  auto handles = std::make_shared<Handles>();
  return {"join collections",
          [handles](World& world) {
            world.subject = world.create("Main");
            // The three ranges do not overlap: tracks 0 to 2 go to the subject, 3 and 4 to the
            // member, 5 to 7 to the other. No track is added to two of the collections.
            fill(world, world.subject, 0, 3);
            handles->member = world.create("Member");
            fill(world, handles->member, 3, 2);
            handles->other = world.create("Other");
            fill(world, handles->other, 5, 3);
          },
          [handles](World& world, ScenarioRun& run) {
            auto count = [&](const char* what) {
              return run.call(what, [&] {
                uint32_t n = 0;
                pmlib_error_t code = pmlib_playlist_collection_ident_count(world.subject, &n);
                run.note(std::to_string(n));
                return code;
              });
            };
            if (!run.call("join the member", [&] {
                  return pmlib_playlist_collection_join(world.subject, handles->member);
                })) {
              return;
            }
            // This join hangs the other collection below the member and not below the subject, so
            // the subject now reaches it over two levels.
            if (!run.call("join the other", [&] {
                  return pmlib_playlist_collection_join(handles->member, handles->other);
                })) {
              return;
            }
            // The second join of the same member must be refused. As the argument code is the one
            // expected, receiving it counts as success and the body goes on.
            if (!run.call(
                    "join the member again",
                    [&] { return pmlib_playlist_collection_join(world.subject, handles->member); },
                    PMLIB_PLAYLIST_E_ARGUMENT)) {
              return;
            }
            // The other collection is now reachable in two ways, through the member and directly.
            // The counts and the search that follow run over this shape.
            if (!run.call("join the other as well", [&] {
                  return pmlib_playlist_collection_join(world.subject, handles->other);
                })) {
              return;
            }
            if (!count("count over the members")) return;
            if (!run.call("enumerate the members", [&] {
                  uint32_t n = 0;
                  pmlib_error_t code = pmlib_playlist_collection_join_count(world.subject, &n);
                  for (uint32_t i = 0; code == 0 && i < n; ++i) {
                    pmlib_playlist_collection_handle_t member = nullptr;
                    code = pmlib_playlist_collection_join_enum(world.subject, i, &member);
                    if (code != 0) break;
                    const char* name = nullptr;
                    code = pmlib_playlist_collection_get_name(member, &name);
                    if (code == 0) run.note(name);
                    // The release does not depend on whether the name could be read: a member that
                    // was handed out has to go back in either case. The loop condition then ends
                    // the loop on an error.
                    pmlib_playlist_collection_release(member);
                  }
                  return code;
                })) {
              return;
            }
            if (!run.call("find over the members", [&] {
                  uint32_t position = 0;
                  const char* name = nullptr;
                  pmlib_error_t code = pmlib_playlist_collection_ident_find(world.subject, "t7", 0,
                                                                            &position, &name);
                  // Noted only on success, because name starts as null and stays so if the call
                  // does not write it, and a null pointer must not be appended to a string.
                  if (code == 0) run.note(std::to_string(position) + name);
                  return code;
                })) {
              return;
            }
            if (!run.call("get a member by name", [&] {
                  pmlib_playlist_collection_handle_t member = nullptr;
                  pmlib_error_t code =
                      pmlib_playlist_collection_join_get(world.subject, "Other", &member);
                  if (code == 0) pmlib_playlist_collection_release(member);
                  return code;
                })) {
              return;
            }
            // Takes away the direct link to the member. The other collection also has a link of
            // its own to the subject, made above, and that one is not named here.
            if (!run.call("remove a member", [&] {
                  return pmlib_playlist_collection_join_remove(world.subject, "Member");
                })) {
              return;
            }
            count("count after the removal");
          }};
}

// Statements over a collection of eight tracks with a joined member of three, with and without a
// seed: conditions, scores, ORDER arithmetic and a private RAND, both LIMIT forms.
Scenario generation() {
  struct Seeds {
    pmlib_mdo_handle_t rock = nullptr;
    pmlib_mdo_handle_t calm = nullptr;
  };
  // Filled anew by each setup and read by the body through the shared pointer, like the handles of
  // the joins.
  auto seeds = std::make_shared<Seeds>();
  return {
      "generate playlists",
      [seeds](World& world) {
        world.subject = world.create("Library");
        fill(world, world.subject, 0, 8);
        // Other items than the collection's: an item held twice, or two equal scores, would
        // leave the order among equals (which nothing fixes) to decide what a LIMIT
        // keeps.
        pmlib_playlist_collection_handle_t member = world.create("Friends");
        fill(world, member, 8, 3);
        ASSERT_EQ(pmlib_playlist_collection_join(world.subject, member), 0u);
        // Both seeds are separate data objects made from tracks 0 and 6, which the library holds
        // as well, so the track behind a seed is itself a candidate for the playlist.
        seeds->rock = world.mdo(track_json(tracks()[0]));
        seeds->calm = world.mdo(track_json(tracks()[6]));
        ASSERT_EQ(pmlib_manager_user_create(&world.user), 0u);
      },
      [seeds](World& world, ScenarioRun& run) {
        struct Statement {
          const char* text;
          pmlib_mdo_handle_t seed;
        };
        // Built afresh in each run, because it copies the seed handles that this run's setup has
        // just made. A static table would keep the handles of the first run, which are released by
        // the time the second one starts.
        const Statement statements[] = {
            {"GENPL", nullptr},
            {"GENERATE PLAYLIST WHERE PM_Genre LIKE SEED", seeds->rock},
            {"GENERATE PLAYLIST WHERE PM_Genre == 'Rock' OR PM_Genre == 'Jazz' ORDER "
             "PM_Tempo LIKE SEED",
             seeds->rock},
            {"GENERATE PLAYLIST WHERE PM_Tempo > 100 AND PM_Era != '1950s' ORDER PM_Tempo LIKE "
             "SEED LIMIT 3 RESULTS",
             seeds->rock},
            {"GENERATE PLAYLIST WHERE PM_Mood LIKE SEED > 700 ORDER 2 * PM_Era LIKE SEED",
             seeds->calm},
            {"GENERATE PLAYLIST WHERE PM_Origin == 'United Kingdom' ORDER RAND(100, 42)", nullptr},
            {"GENERATE PLAYLIST ORDER PM_Tempo LIKE SEED LIMIT 1 PER PM_ArtistName, 4 RESULTS",
             seeds->calm},
            {"GENERATE PLAYLIST WHERE PM_ArtistName LIKE 'The Loud Band' AND PM_AlbumName == "
             "'Highway' ORDER 1000 / PM_Tempo LIKE SEED",
             seeds->rock},
            {"GENERATE PLAYLIST WHERE PM_ArtistType == 'Band' ORDER (PM_Genre LIKE SEED) + "
             "(PM_Mood LIKE SEED) LIMIT 2 PER PM_AlbumName",
             seeds->calm},
        };
        for (const Statement& statement : statements) {
          if (!run.call("validate", [&] {
                // Starts at 7, which is neither 0 nor 1, so that an output the call did not write
                // is recognisable in the transcript.
                pmlib_bool_t needs_seed = 7;
                pmlib_error_t code =
                    pmlib_playlist_statement_validate(statement.text, world.subject, &needs_seed);
                run.note(std::to_string(needs_seed));
                return code;
              })) {
            return;
          }
          // Each statement is first validated and then generated with the seed of its row. Rows
          // without LIKE SEED carry null.
          if (!generate(world, run, statement.text, statement.seed)) return;
        }
        // Reuses the second statement, which compares with a seed, but passes none, so the
        // needs-seed code is the right answer. The outcome is not checked: the next call does not
        // build on this one and is made in any case.
        run.call(
            "generate without the seed it needs",
            [&] {
              pmlib_playlist_results_handle_t results = nullptr;
              pmlib_error_t code = pmlib_playlist_generate_playlist(
                  nullptr, statements[1].text, world.subject, nullptr, &results);
              world.keep(results);
              return code;
            },
            PMLIB_PLAYLIST_E_NEEDS_SEED);
        // Rock without quotes is what makes this statement wrong. The quoted form is accepted in
        // the statements above.
        run.call(
            "generate a statement with an error",
            [&] {
              pmlib_playlist_results_handle_t results = nullptr;
              pmlib_error_t code = pmlib_playlist_generate_playlist(
                  nullptr, "GENERATE PLAYLIST WHERE PM_Genre == Rock", world.subject, nullptr,
                  &results);
              world.keep(results);
              return code;
            },
            PMLIB_PLAYLIST_E_STATEMENT);
      }};
}

Scenario more_like_this() {
  // Holds a single handle that the setup replaces for every run and the body reads through the
  // pointer. Capturing the handle itself would freeze the null it starts with.
  auto seed = std::make_shared<pmlib_mdo_handle_t>(nullptr);
  return {"more like this",
          [seed](World& world) {
            world.subject = world.create("Library");
            fill(world, world.subject, 0, 8);
            *seed = world.mdo(track_json(tracks()[1]));
            ASSERT_EQ(pmlib_manager_user_create(&world.user), 0u);
          },
          [seed](World& world, ScenarioRun& run) {
            // The order matters: the step that sets the options picks keys[0] for the number of
            // tracks and keys[1] for the number per artist.
            const char* const keys[] = {PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS,
                                        PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ARTIST,
                                        PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ALBUM,
                                        PMLIB_PLAYLIST_MORELIKETHIS_OPTION_RANDOM};
            if (!run.call("read the options", [&] {
                  // The collection is new and no option has been set on it yet, so the values
                  // noted here are the defaults.
                  for (const char* key : keys) {
                    const char* value = nullptr;
                    pmlib_error_t code =
                        pmlib_playlist_morelikethis_option_get(world.subject, key, &value);
                    if (code != 0) return code;
                    run.note(value);
                  }
                  return pmlib_error_t{0};
                })) {
              return;
            }
            // Does for this call what generate does for a statement: the results go to the world
            // first, and only a successful call leads on to reading and releasing them. False
            // tells the body to stop.
            auto more = [&](const char* what) {
              pmlib_playlist_results_handle_t results = nullptr;
              if (!run.call(what, [&] {
                    pmlib_error_t code = pmlib_playlist_generate_morelikethis(
                        world.user, world.subject, *seed, &results);
                    world.keep(results);
                    return code;
                  })) {
                return false;
              }
              return read_and_release(world, run, what, results);
            };
            if (!more("more like this")) return;
            if (!run.call("set the options", [&] {
                  pmlib_error_t code =
                      pmlib_playlist_morelikethis_option_set(world.subject, keys[0], "4");
                  // The second option is set only if the first was accepted, so the step answers
                  // the code of the first call that failed.
                  if (code == 0) {
                    code = pmlib_playlist_morelikethis_option_set(world.subject, keys[1], "3");
                  }
                  return code;
                })) {
              return;
            }
            more("more like this with other options");
          }};
}

Scenario data_objects() {
  return {"read items as data objects",
          [](World& world) {
            world.subject = world.create("Library");
            fill(world, world.subject, 0, 4);
            ASSERT_EQ(pmlib_manager_user_create(&world.user), 0u);
          },
          [](World& world, ScenarioRun& run) {
            for (const char* ident : {"t1", "t3"}) {
              pmlib_mdo_handle_t item = nullptr;
              if (!run.call("get the data object", [&] {
                    pmlib_error_t code =
                        pmlib_playlist_collection_get_mdo(world.subject, world.user, ident, &item);
                    // The world holds the object while its values are read. If one of the reads
                    // stops the body, the early return needs no release of its own.
                    world.keep(item);
                    return code;
                  })) {
                return;
              }
              for (const char* key : {"PM_Genre", "PM_ArtistName", "PM_Tempo", "PM_Era",
                                      "PM_AlbumName", "_sdkmgr_val_list_genre_id"}) {
                if (!run.call("read its values", [&] {
                      // Values from 1 until the not-found notice.
                      for (uint32_t i = 1;; ++i) {
                        // Values count from 1 and the not-found notice is the regular end, turned
                        // into 0. A key with two values notes those at 1 and 2 and stops at 3; a
                        // key without values stops at 1 and notes nothing.
                        const char* value = nullptr;
                        pmlib_error_t code = pmlib_manager_mdo_value_get(item, key, i, &value);
                        if (code == PMLIB_PLAYLIST_NOTICE_NOT_FOUND) return pmlib_error_t{0};
                        if (code != 0) return code;
                        run.note(value);
                      }
                    })) {
                  return;
                }
              }
              // Taken off the world's list before the release, so that release_all does not give
              // the same object back a second time.
              world.forget(item);
              if (!run.call("give it back", [&] { return pmlib_manager_mdo_release(item); }))
                return;
            }
          }};
}

// Collects what the sync reports, one text such as "t1/2" for ident t1 and event number 2. The
// library only gets a plain pointer to it, so the log must outlive the process call that it is
// passed to.
struct SyncLog {
  std::vector<std::string> events;
  // Static, because the library takes a plain function pointer and hands the object back as data.
  // The last parameter is neither read nor written.
  static void callback(void* data, pmlib_playlist_collection_handle_t, const char* ident,
                       uint32_t event, pmlib_bool_t*) {
    static_cast<SyncLog*>(data)->events.push_back(std::string(ident) + "/" + std::to_string(event));
  }
};

Scenario synchronisation() {
  return {"synchronise",
          [](World& world) {
            world.subject = world.create("Library");
            fill(world, world.subject, 0, 6);
          },
          [](World& world, ScenarioRun& run) {
            // Five idents are reported for a collection filled with six tracks, so at least one
            // track it holds goes unreported when the sync is processed.
            for (const char* ident : {"t1", "t4", "gone-1", "t6", "gone-2"}) {
              if (!run.call("report an ident", [&] {
                    return pmlib_playlist_collection_sync_ident_add(world.subject, ident);
                  })) {
                return;
              }
            }
            run.call("process", [&] {
              // The log lives inside the step and is emptied into the notes after the call
              // returns, in the order in which the events came. That order is therefore part of
              // what must be equal from run to run.
              SyncLog log;
              pmlib_error_t code =
                  pmlib_playlist_collection_sync_process(world.subject, &SyncLog::callback, &log);
              for (const std::string& event : log.events) run.note(event);
              return code;
            });
          }};
}

// Asks for the size first and then fills a buffer of that size. The answer is empty on any
// failure, with the reason in *code.
std::vector<uint8_t> serialized(pmlib_playlist_collection_handle_t collection,
                                pmlib_error_t* code) {
  size_t size = 0;
  *code = pmlib_playlist_collection_serialize_size(collection, &size);
  if (*code != 0) return {};
  std::vector<uint8_t> bytes(size);
  *code = pmlib_playlist_collection_serialize(collection, bytes.data(), &size);
  // The size went in as the room available and is read again here, so the result is cut to the
  // length the call reported. After a failure nothing of the buffer is kept.
  bytes.resize(*code == 0 ? size : 0);
  return bytes;
}

// Built from the range and not from a C string, so zero bytes inside the data do not cut the note
// short.
std::string text_of(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The collection with a removal (its idents renumbered in the bytes), serialised, read back,
// serialised again; bytes cut short are refused.
Scenario serialisation() {
  return {"serialise and deserialise",
          [](World& world) {
            world.subject = world.create("Library");
            fill(world, world.subject, 0, 8);
            ASSERT_EQ(pmlib_playlist_collection_ident_remove(world.subject, "t2"), 0u);
          },
          [](World& world, ScenarioRun& run) {
            // Declared outside the steps because two later ones, the deserialising and the
            // cut-short one, read the same bytes.
            std::vector<uint8_t> bytes;
            if (!run.call("serialise", [&] {
                  pmlib_error_t code = 0;
                  bytes = serialized(world.subject, &code);
                  // The whole byte string becomes a note. Serialising the same collection must
                  // therefore give identical bytes in every run, or the test's comparison of the
                  // first two transcripts fails.
                  run.note(text_of(bytes));
                  return code;
                })) {
              return;
            }
            pmlib_playlist_collection_handle_t copy = nullptr;
            if (!run.call("deserialise", [&] {
                  pmlib_error_t code =
                      pmlib_playlist_collection_deserialize(bytes.data(), bytes.size(), &copy);
                  world.keep(copy);
                  return code;
                })) {
              return;
            }
            if (!run.call("serialise the copy", [&] {
                  pmlib_error_t code = 0;
                  run.note(text_of(serialized(copy, &code)));
                  return code;
                })) {
              return;
            }
            if (!run.call("generate from the copy", [&] {
                  // These results never reach the world: they are released within the step, also
                  // when reading them has failed. The code of the reading is what the step
                  // answers, not that of the release.
                  pmlib_playlist_results_handle_t results = nullptr;
                  pmlib_error_t code = pmlib_playlist_generate_playlist(
                      nullptr, "GENERATE PLAYLIST WHERE PM_Genre == 'Jazz'", copy, nullptr,
                      &results);
                  if (code == 0) {
                    run.note(results_text(results, &code));
                    pmlib_playlist_results_release(results);
                  }
                  return code;
                })) {
              return;
            }
            run.call(
                "deserialise bytes cut short",
                [&] {
                  // Three bytes are taken off the end. The subtraction is unsigned and would wrap
                  // for fewer than three, but this step is reached only after the full bytes have
                  // been read back successfully.
                  pmlib_playlist_collection_handle_t cut = nullptr;
                  pmlib_error_t code =
                      pmlib_playlist_collection_deserialize(bytes.data(), bytes.size() - 3, &cut);
                  world.keep(cut);
                  return code;
                },
                PMLIB_PLAYLIST_E_TRUNCATED);
          }};
}

// A fresh store for every run: the same calls then meet the same store.
Scenario store() {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // store. Within one process the path stays the same for every run.
  auto dir = std::make_shared<std::filesystem::path>(
      std::filesystem::temp_directory_path() / ("pmlib_sweep_store_" + std::to_string(getpid())));
  return {"store, load, count, enumerate, remove",
          [dir](World& world) {
            // Whatever the previous run left, stopped half-way or not, is deleted before the
            // location is set again.
            std::filesystem::remove_all(*dir);
            std::filesystem::create_directories(*dir);
            ASSERT_EQ(pmlib_playlist_storage_location_set(dir->c_str()), 0u);
            world.subject = world.create("Library");
            fill(world, world.subject, 0, 6);
            pmlib_playlist_collection_handle_t other = world.create("Other");
            fill(world, other, 6, 2);
            // Stored before anything is refused, so the body begins with a store that already
            // holds one collection and not with an empty one.
            ASSERT_EQ(pmlib_playlist_storage_store_collection(other), 0u);
          },
          [](World& world, ScenarioRun& run) {
            auto count = [&](const char* what) {
              return run.call(what, [&] {
                uint32_t stored = 0;
                pmlib_error_t code = pmlib_playlist_storage_count_collections(&stored);
                run.note(std::to_string(stored));
                return code;
              });
            };
            if (!run.call("store",
                          [&] { return pmlib_playlist_storage_store_collection(world.subject); })) {
              return;
            }
            if (!count("count")) return;
            if (!run.call("enumerate", [&] {
                  // The loop ends only on a code other than 0. The not-found notice is the regular
                  // end and becomes 0, while any other code is passed on: with two stored
                  // collections, 0 and 1 give names and 2 gives the notice.
                  char name[64];
                  pmlib_error_t code = 0;
                  for (uint32_t i = 0; code == 0; ++i) {
                    code = pmlib_playlist_storage_enum_collections(i, name, sizeof name);
                    if (code == 0) run.note(name);
                  }
                  return code == PMLIB_PLAYLIST_NOTICE_NOT_FOUND ? pmlib_error_t{0} : code;
                })) {
              return;
            }
            pmlib_playlist_collection_handle_t loaded = nullptr;
            if (!run.call("load", [&] {
                  pmlib_error_t code = pmlib_playlist_storage_load_collection("Library", &loaded);
                  world.keep(loaded);
                  if (code == 0) {
                    uint32_t items = 0;
                    code = pmlib_playlist_collection_ident_count(loaded, &items);
                    run.note(std::to_string(items));
                  }
                  return code;
                })) {
              return;
            }
            if (!run.call("rename and store again", [&] {
                  // Renames the loaded copy, not the subject, which keeps the name "Library". The
                  // steps below ask for the store's entry under the new name.
                  pmlib_error_t code = pmlib_playlist_collection_update_name(loaded, "Renamed");
                  if (code == 0) code = pmlib_playlist_storage_store_collection(loaded);
                  return code;
                })) {
              return;
            }
            if (!count("count after the rename")) return;
            if (!run.call("remove",
                          [&] { return pmlib_playlist_storage_remove_collection("Renamed"); })) {
              return;
            }
            if (!count("count after the removal")) return;
            // Loading a collection that was just removed must give the not-found notice. It is the
            // expected code, so the body continues with the last step.
            if (!run.call(
                    "load what is gone",
                    [&] {
                      pmlib_playlist_collection_handle_t gone = nullptr;
                      pmlib_error_t code = pmlib_playlist_storage_load_collection("Renamed", &gone);
                      world.keep(gone);
                      return code;
                    },
                    PMLIB_PLAYLIST_NOTICE_NOT_FOUND)) {
              return;
            }
            // The store is compacted only after the validation has answered 0.
            run.call("validate and compact", [&] {
              pmlib_playlist_storage_report_t report{};
              pmlib_error_t code = pmlib_playlist_storage_validate(&report);
              if (code == 0) code = pmlib_playlist_storage_compact();
              return code;
            });
          }};
}

// A query of the vibemap data-source provider that the collection registered.
Scenario provider_query() {
  // The shared object holds the pointer to the provider's table, which each setup looks up again
  // from that run's collection.
  auto table = std::make_shared<const pmlib_vibemap_provider_t*>(nullptr);
  return {"query the data-source provider",
          [table](World& world) {
            world.subject = world.create("Library");
            fill(world, world.subject, 0, 8);
            ASSERT_EQ(pmlib_manager_user_create(&world.user), 0u);
            *table = pmtest::provider_table_of(world.subject);
            // The body uses the table without testing it. That works because play returns before
            // the body when the setup has ended in a fatal failure.
            ASSERT_NE(*table, nullptr);
          },
          [table](World& world, ScenarioRun& run) {
            const pmlib_vibemap_provider_t* provider = *table;
            if (!run.call("read the name", [&] {
                  const char* name = nullptr;
                  pmlib_error_t code = provider->get_property(nullptr, world.subject,
                                                              PMLIB_VIBEMAP_PROPERTY_NAME, &name);
                  if (code == 0) run.note(name);
                  return code;
                })) {
              return;
            }
            pmlib_vibemap_query_t query = nullptr;
            // A failed creation returns at once without a release. From here on a query exists,
            // and each path must lead to the release at the end.
            if (!run.call("create a query", [&] {
                  return provider->query_create(nullptr, world.subject, &query, world.user, nullptr,
                                                nullptr);
                })) {
              return;
            }
            struct Condition {
              const char* type;
              const char* value;
              const char* condition;
            };
            const Condition conditions[] = {
                {"pmlib_list_type_genres", "170000", PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE},
                {"pmlib_list_type_artist_types", "303", PMLIB_VIBEMAP_FILTER_CONDITION_INCLUDE},
                {"pmlib_list_type_moods", "300", PMLIB_VIBEMAP_FILTER_CONDITION_EXCLUDE},
            };
            // The steps below are chained through this flag instead of returning early as in the
            // other scenarios. Once one fails, the && skips the rest and control still reaches the
            // release of the query.
            bool going = true;
            for (const Condition& condition : conditions) {
              going = going && run.call("add a condition", [&] {
                return provider->query_add_condition(query, condition.type, condition.value,
                                                     condition.condition, 1);
              });
            }
            // The idents are noted in the order in which the provider gives them, without sorting,
            // so that order too must be the same in each run.
            going = going && run.call("generate and count", [&] {
              uint32_t count = 0;
              pmlib_error_t code = provider->query_generate_and_count(query, &count);
              for (uint32_t i = 0; code == 0 && i < count; ++i) {
                const char* ident = nullptr;
                code = provider->query_result_get(query, i, &ident, nullptr);
                if (code == 0) run.note(ident);
              }
              return code;
            });
            // Given back whatever happened: the query holds no handle the world would release.
            provider->query_release(query);
          }};
}

// Built once, on the first call, and kept until the process ends, so the state shared between a
// setup and its body lives just as long. The test parameters are indexes into this list, and each
// name must give a distinct test name.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> kScenarios = {
      lifecycle(),    fill_collection(), joins(),         generation(), more_like_this(),
      data_objects(), synchronisation(), serialisation(), store(),      provider_query()};
  return kScenarios;
}

// ---- The sweep ----

class MemorySweep : public ::testing::TestWithParam<std::tuple<size_t, bool>> {
 protected:
  void SetUp() override {
    pmlib_manager_config_t config{};
    // The manager is given the fault allocator's table, which is how the refusals get into the
    // code under test.
    config.allocator = FaultAllocator::instance().table();
    // Read before the manager exists, so that the blocks of the manager and the module count as
    // additions which TearDown must see gone.
    live_at_start_ = FaultAllocator::instance().live();
    ASSERT_EQ(pmlib_manager_initialize(&config, &manager_), 0u);
    ASSERT_EQ(pmlib_playlist_initialize(manager_), 0u);
  }
  void TearDown() override {
    // Nothing may be refused while things are shut down. SetUp may also have failed before there
    // was a manager, and then nothing is left to do.
    FaultAllocator::instance().disarm();
    if (manager_ == nullptr) return;
    // The module goes first, since it was started on this manager. Its code also shows whether a
    // handle was left live.
    EXPECT_EQ(pmlib_playlist_shutdown(), 0u) << "a handle of the module is still live";
    EXPECT_EQ(pmlib_manager_shutdown(manager_), 0u);
    // Compared with the figure from SetUp and not with 0, as the allocator is a single instance
    // shared by the tests of the process.
    EXPECT_EQ(FaultAllocator::instance().live(), live_at_start_)
        << "blocks of the host allocator were left";
  }

  // One run of the scenario with the k-th allocation of its body refused (0: none). Answers the
  // transcript; counts the body's allocations into *points.
  std::vector<Entry> play(const Scenario& scenario, uint64_t k, bool persistent,
                          const std::vector<Entry>* reference, uint64_t* points, Figures* figures) {
    FaultAllocator& allocator = FaultAllocator::instance();
    // Taken before the setup, so that what the setup makes must be gone again at the end as well.
    const int64_t baseline = allocator.live();
    std::vector<Entry> transcript;
    {
      // The world and the run live in a block of their own, so that both are gone before the
      // blocks are counted below.
      World world;
      world.manager = manager_;
      scenario.setup(world);
      // A failed ASSERT in the setup only leaves that lambda, so it has to be asked for here.
      // Otherwise the body would work on handles that were never made.
      if (::testing::Test::HasFatalFailure()) return transcript;
      ScenarioRun run(reference);
      // Only the difference counts: the allocations of the setup come before this line and are
      // neither numbered nor refused.
      const uint64_t before = allocator.attempts();
      allocator.arm(k, persistent);
      scenario.body(world, run);
      // Disarmed before anything is checked, so the consistency checks and the releases run with
      // memory available. Left armed, a persistent refusal would make these fail as well.
      allocator.disarm();
      if (points != nullptr) *points = allocator.attempts() - before;
      transcript = run.transcript();
      if (figures != nullptr) {
        // The two figures are counted apart: answered for a refusal that came out as a code, coped
        // for a run that was not cut short.
        if (run.answered()) ++figures->answered;
        if (!run.stopped()) ++figures->coped;
      }
      // Must come before release_all, because it works on the subject that release_all gives back.
      expect_consistent(world);
      world.release_all();
      // Such a scenario may end with the module up or down, depending on where it stopped. It is
      // brought down if needed and started afresh, so that the next run and TearDown find it
      // running as SetUp left it. The handles are released first, because a live one makes the
      // shutdown fail.
      if (scenario.restarts_module) {
        if (world.module_up) {
          EXPECT_EQ(pmlib_playlist_shutdown(), 0u);
        }
        EXPECT_EQ(pmlib_playlist_initialize(manager_), 0u);
      }
    }
    // The first run may leave what the module makes once, on first use.
    if (reference != nullptr && allocator.live() != baseline) {
      if (figures != nullptr) ++figures->leaks;
      // The count is signed, so a negative number here means that fewer blocks are live than
      // before the run.
      ADD_FAILURE() << allocator.live() - baseline << " blocks left behind";
    }
    return transcript;
  }

  // Null until SetUp has succeeded in making the manager, which TearDown relies on.
  pmlib_manager_handle_t manager_ = nullptr;
  int64_t live_at_start_ = 0;
};

TEST_P(MemorySweep, EveryAllocationPointAnswersACodeAndLeavesNothingBehind) {
  const Scenario& scenario = scenarios()[std::get<0>(GetParam())];
  const bool persistent = std::get<1>(GetParam());
  // The first run brings up what the module makes once; the second is the reference.
  uint64_t points = 0;
  // Without a reference, play does not check for blocks left behind, since this run may leave what
  // is made once. Each pointer passed as null switches off the matching output.
  const std::vector<Entry> first_run = play(scenario, 0, false, nullptr, nullptr, nullptr);
  // The points are counted in this run and not in the first, whose number would include
  // allocations that later runs no longer make. The last values of k would then refuse nothing.
  const std::vector<Entry> reference = play(scenario, 0, false, nullptr, &points, nullptr);
  ASSERT_FALSE(HasFailure()) << "the scenario fails without any refusal";
  // Later runs are judged against the reference, so it must be repeatable. Unsorted results or a
  // store left over from an earlier run would fail here and not as a puzzling difference in the
  // sweep.
  ASSERT_EQ(first_run, reference) << "the scenario's results depend on more than its calls";
  // With no points the loop below would not run once, and the test would pass without having
  // refused anything.
  ASSERT_GT(points, 0u);

  Figures figures;
  // Keeps the full number for the report, as points itself may be lowered below.
  figures.points = points;
  // Rounded up, so that no more runs are made than the limit allows. With a limit of 2500, 2500
  // points give stride 1; 6000 points give 8499 / 2500 = 3, so k goes 1, 4, 7 up to 5998, which
  // makes 2000 runs.
  const uint64_t stride =
      points <= scenario.every_point_up_to
          ? 1
          : (points + scenario.every_point_up_to - 1) / scenario.every_point_up_to;
  // PMLIB_SWEEP_POINT=k replays only that allocation point (with PMLIB_SWEEP_BACKTRACE, to see it).
  uint64_t first = 1;
  if (const char* only = std::getenv("PMLIB_SWEEP_POINT")) {
    // Lowering points to the same number leaves exactly one pass of the loop. A number beyond the
    // last point leaves none, and a text that is no number reads as 0, which plays the scenario
    // once with nothing refused.
    first = std::strtoull(only, nullptr, 10);
    points = std::min(points, first);
  }
  for (uint64_t k = first; k <= points; k += stride) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(points));
    ++figures.tried;
    // The transcript returned is not needed here, because the run was given the reference to judge
    // its steps against.
    play(scenario, k, persistent, &reference, nullptr, &figures);
    if (HasFailure()) break;  // the first point that goes wrong tells the story
  }
  // The casts make the arguments fit %llu on platforms where uint64_t is another type than
  // unsigned long long.
  std::printf(
      "[ sweep    ] %s (%s): %llu allocation points, %llu tried (stride %llu), %llu "
      "failures answered, %llu runs coped, %llu leaks\n",
      scenario.name, persistent ? "from the point on" : "one point",
      static_cast<unsigned long long>(figures.points),
      static_cast<unsigned long long>(figures.tried), static_cast<unsigned long long>(stride),
      static_cast<unsigned long long>(figures.answered),
      static_cast<unsigned long long>(figures.coped),
      static_cast<unsigned long long>(figures.leaks));
  RecordProperty("allocation_points", static_cast<int>(figures.points));
  RecordProperty("tried", static_cast<int>(figures.tried));
  RecordProperty("answered", static_cast<int>(figures.answered));
  // A leak also adds a failure in play, and the loop breaks on the first failure, so this figure
  // is 0 or 1.
  EXPECT_EQ(figures.leaks, 0u);
}

// GoogleTest accepts only letters, digits and underscores here. Other characters are dropped and
// the next letter is raised: "join collections" becomes "JoinCollections", and with the suffix
// "JoinCollections_OnePoint".
std::string scenario_name(const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
  std::string name;
  bool upper = true;
  for (const char* p = scenarios()[std::get<0>(info.param)].name; *p != '\0'; ++p) {
    // The cast is needed because isalnum and toupper are undefined for negative values, which a
    // plain char may have.
    if (std::isalnum(static_cast<unsigned char>(*p)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
    upper = false;
  }
  // Each scenario runs once per mode, and the suffix keeps the two names apart, as names within a
  // suite must be unique.
  return name + (std::get<1>(info.param) ? "_FromThePointOn" : "_OnePoint");
}

// Each index is combined with both modes, so the ten scenarios make twenty tests. The range
// follows the size of the list, and a scenario added there is swept without a change here.
INSTANTIATE_TEST_SUITE_P(Scenarios, MemorySweep,
                         ::testing::Combine(::testing::Range<size_t>(0, scenarios().size()),
                                            ::testing::Bool()),
                         scenario_name);

}  // namespace
}  // namespace faults
