/* The playlist module: collections of media items built from data objects, playlists generated from
 * statements of the playlist definition language or around a seed ("more like this"), serialisation
 * and a local store of collections.
 *
 * Conventions of every call:
 * - Each answers a pmlib_error_t: 0 on success; failures read 0x9089xxxx (see the table below); the
 *   notice PMLIB_PLAYLIST_NOTICE_NOT_FOUND (0x10890003) has no failure bit. Most calls record
 *   their answer in the calling thread's error information (pmlib_manager_error_info()), with a
 *   message where one is given (e.g. the parse message of a statement); the results calls and the
 *   option calls record only refused handles and bad arguments.
 * - Every call other than the lifecycle calls and the first three storage calls answers
 *   PMLIB_PLAYLIST_E_NOT_INITIALIZED before pmlib_playlist_initialize succeeded.
 * - A NULL out argument, a NULL handle or an empty text (missing, no characters, or not starting
 *   with a valid UTF-8 character) answers PMLIB_PLAYLIST_E_ARGUMENT unless a call says otherwise.
 *   Handles are validated by the manager: a released or forged handle is refused, never read.
 * - Texts handed out belong to the module and must not be freed; each call says how long they live.
 *   Handles handed out carry one reference, given back with the matching release call.
 * - All calls may be made from any thread. A collection is guarded by its own reader/writer lock;
 *   callbacks run without it. */
#ifndef PMLIB_PLAYLIST_H_
#define PMLIB_PLAYLIST_H_

#include <stddef.h>
#include <stdint.h>

#include "pmlib/manager.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PMLIB_PLAYLIST_BUILD)
#define PMLIB_PLAYLIST_API __attribute__((visibility("default")))
#else
#define PMLIB_PLAYLIST_API
#endif

typedef struct pmlib_playlist_collection_s* pmlib_playlist_collection_handle_t;
typedef struct pmlib_playlist_results_s* pmlib_playlist_results_handle_t;

/* Called once per difference found by pmlib_playlist_collection_sync_process. Set *p_abort to 1
 * to stop. The ident text is the module's and valid during the call only (the callback may add and
 * remove items of the collection meanwhile). */
typedef void (*pmlib_playlist_sync_callback_fn)(void* callback_data,
                                                pmlib_playlist_collection_handle_t collection,
                                                const char* ident, uint32_t event /* 10 or 11 */,
                                                pmlib_bool_t* p_abort);

typedef struct {
  uint32_t values[6];
} pmlib_playlist_storage_report_t;

/* ---- Names ----------------------------------------------------------------------------------- */

#define PMLIB_PLAYLIST_ATTR_ALBUM_NAME "PM_AlbumName"
#define PMLIB_PLAYLIST_ATTR_ARTIST_NAME "PM_ArtistName"
#define PMLIB_PLAYLIST_ATTR_ARTIST_TYPE "PM_ArtistType"
#define PMLIB_PLAYLIST_ATTR_ERA "PM_Era"
#define PMLIB_PLAYLIST_ATTR_GENRE "PM_Genre"
#define PMLIB_PLAYLIST_ATTR_ORIGIN "PM_Origin"
#define PMLIB_PLAYLIST_ATTR_MOOD "PM_Mood"
#define PMLIB_PLAYLIST_ATTR_TEMPO "PM_Tempo"

#define PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_TRACKS \
  "pmlib_playlist_morelikethis_option_max_tracks"
#define PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ARTIST \
  "pmlib_playlist_morelikethis_option_max_per_artist"
#define PMLIB_PLAYLIST_MORELIKETHIS_OPTION_MAX_PER_ALBUM \
  "pmlib_playlist_morelikethis_option_max_per_album"
#define PMLIB_PLAYLIST_MORELIKETHIS_OPTION_RANDOM "pmlib_playlist_morelikethis_option_random"

/* Sync events: reported by the host but not in the collection; in the collection, not reported. */
#define PMLIB_PLAYLIST_SYNC_EVENT_ABSENT 10u
#define PMLIB_PLAYLIST_SYNC_EVENT_UNREPORTED 11u

/* ---- Codes ----------------------------------------------------------------------------------- */

#define PMLIB_PLAYLIST_OK 0x00000000u
/* Not found, as a notice (no failure bit): no such value or object, end of the store's records. */
#define PMLIB_PLAYLIST_NOTICE_NOT_FOUND 0x10890003u
/* A foreign failure without a more specific mapping (low 16 bits kept). */
#define PMLIB_PLAYLIST_E_GENERIC 0x90890000u
/* A required argument missing, a text argument empty, a null handle, a name conflict of a join. */
#define PMLIB_PLAYLIST_E_ARGUMENT 0x90890001u
/* Memory ran out. */
#define PMLIB_PLAYLIST_E_MEMORY 0x90890002u
/* A named thing not found where the call requires it (ident find, join get and remove). */
#define PMLIB_PLAYLIST_E_NOT_FOUND 0x90890003u
/* The module is not initialised. */
#define PMLIB_PLAYLIST_E_NOT_INITIALIZED 0x90890007u
/* The caller's buffer is smaller than the serialised size. */
#define PMLIB_PLAYLIST_E_BUFFER_TOO_SMALL 0x90890008u
/* The start-up sequence of initialise failed. */
#define PMLIB_PLAYLIST_E_STARTUP 0x9089000au
/* A serialised block of an unknown version; an unsupported provider entry; a value not in a list.
 */
#define PMLIB_PLAYLIST_E_UNSUPPORTED 0x9089000bu
/* Serialised data that does not parse or is inconsistent; a number value with bit 31 set. */
#define PMLIB_PLAYLIST_E_BAD_DATA 0x9089000cu
/* Synchronisation processed without any ident reported; results asked before generation. */
#define PMLIB_PLAYLIST_E_NOTHING_REPORTED 0x9089000du
/* An operation not valid in this state (a second query generation, an unhandled operator). */
#define PMLIB_PLAYLIST_E_INVALID_STATE 0x9089003cu
/* The storage service is not available. */
#define PMLIB_PLAYLIST_E_NO_STORAGE 0x9089003fu
/* Mapped from a foreign code whose low 16 bits are 0x84. */
#define PMLIB_PLAYLIST_E_FOREIGN_84 0x90890084u
/* Serialised data ended early (a failure within 5 bytes of its end). */
#define PMLIB_PLAYLIST_E_TRUNCATED 0x90890122u
/* The caller's callback asked to stop. */
#define PMLIB_PLAYLIST_E_ABORTED 0x908901a0u
/* A seed or value gives no value for an attribute. */
#define PMLIB_PLAYLIST_E_NO_VALUE 0x908901a4u
/* No list or correlates are loaded for the locale. */
#define PMLIB_PLAYLIST_E_NO_LIST 0x908902d3u
/* The manager handle does not begin with its magic word. */
#define PMLIB_PLAYLIST_E_BAD_MANAGER 0x90890320u
/* The manager handle is of another version. */
#define PMLIB_PLAYLIST_E_MANAGER_VERSION 0x90890321u
/* An index beyond the last element. */
#define PMLIB_PLAYLIST_E_INDEX 0x90890361u
/* Mapped from the manager's data-object packages (4 and 20). */
#define PMLIB_PLAYLIST_E_FOREIGN_400 0x90890400u
/* Mapped from package 16. */
#define PMLIB_PLAYLIST_E_FOREIGN_403 0x90890403u
/* Mapped from package 7. */
#define PMLIB_PLAYLIST_E_FOREIGN_404 0x90890404u
/* Mapped from package 14. */
#define PMLIB_PLAYLIST_E_FOREIGN_405 0x90890405u
/* The stored collections table has an unexpected layout (it was dropped). */
#define PMLIB_PLAYLIST_E_STORE_LAYOUT 0x90890501u
/* A statement that needs a seed was given none. */
#define PMLIB_PLAYLIST_E_NEEDS_SEED 0x90890600u
/* A statement that does not parse; the message is in the error information. */
#define PMLIB_PLAYLIST_E_STATEMENT 0x90890601u

/* ---- Lifecycle ------------------------------------------------------------------------------- */

/* Initialises the module against an initialised manager (counted: each success needs a matching
 * shutdown). Answers E_BAD_MANAGER / E_MANAGER_VERSION for a foreign handle, E_STARTUP when the
 * manager's services cannot be reached. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_initialize(pmlib_manager_handle_t manager);
/* Undoes one initialise; the last tears the module down unless handles of it are still live.
 * E_NOT_INITIALIZED when not initialised. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_shutdown(void);
/* Static texts; work without initialise. */
PMLIB_PLAYLIST_API const char* pmlib_playlist_get_version(void);
PMLIB_PLAYLIST_API const char* pmlib_playlist_get_build_date(void);

/* ---- Attributes ------------------------------------------------------------------------------ */

/* The attributes the module supports, in registration order. Names live as long as the module is
 * initialised. E_INDEX past the last one. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_attributes_count(uint32_t* p_count);
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_attributes_enum(uint32_t index,
                                                                const char** p_attribute_name);
/* The attributes a collection carries, in its column order. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_attributes_count(
    pmlib_playlist_collection_handle_t collection, uint32_t* p_count);
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_attributes_enum(
    pmlib_playlist_collection_handle_t collection, uint32_t index, const char** p_attribute_name);

/* ---- Collection object ----------------------------------------------------------------------- */

/* A new, empty collection carrying every supported attribute and the default more-like-this
 * options. The handle carries one reference. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_create(
    const char* collection_name, pmlib_playlist_collection_handle_t* p_collection);
/* Gives back one reference; a NULL handle answers 0. The collection lives on while joins or result
 * sets still hold it. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_release(pmlib_playlist_collection_handle_t collection);
/* The name belongs to the collection and stays valid until the next rename or the release. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_get_name(
    pmlib_playlist_collection_handle_t collection, const char** p_collection_name);
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_update_name(
    pmlib_playlist_collection_handle_t collection, const char* collection_name);

/* ---- Contents -------------------------------------------------------------------------------- */

/* Adds (or completes) the item of an ident from a data object (album or track) or a list element:
 * every attribute extracts its values. Values the item holds already are not added twice. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_add_mdo(
    pmlib_playlist_collection_handle_t collection, const char* ident, pmlib_mdo_handle_t mdo);
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_add_list_element(
    pmlib_playlist_collection_handle_t collection, const char* ident,
    pmlib_list_element_handle_t list_element);
/* Finds an ident over the collection and its joined members after the position start (0 for the
 * first); *p_position counts from 1. E_NOT_FOUND when absent. Either out may be NULL. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_ident_find(
    pmlib_playlist_collection_handle_t collection, const char* ident, uint32_t start,
    uint32_t* p_position, const char** p_collection_name);
/* The idents of the collection and of its joined members. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_ident_count(
    pmlib_playlist_collection_handle_t collection, uint32_t* p_count);
/* Index from 0 over the collection and its members; E_INDEX at or past the count. The texts belong
 * to the collection holding them and stay valid until it changes. p_collection_name may be NULL. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_ident_enum(pmlib_playlist_collection_handle_t collection, uint32_t index,
                                     const char** p_ident, const char** p_collection_name);
/* NOTICE_NOT_FOUND when the collection does not hold the ident. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_ident_remove(
    pmlib_playlist_collection_handle_t collection, const char* ident);

/* ---- Joins ----------------------------------------------------------------------------------- */

/* Copies the membership of collection_to_join (itself first) into collection. A name already among
 * the members answers E_ARGUMENT with a message naming it. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_join(pmlib_playlist_collection_handle_t collection,
                               pmlib_playlist_collection_handle_t collection_to_join);
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_join_count(
    pmlib_playlist_collection_handle_t collection, uint32_t* p_count);
/* The handle handed out carries a reference of its own (give it back with
 * pmlib_playlist_collection_release). E_INDEX past the last member. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_join_enum(pmlib_playlist_collection_handle_t collection, uint32_t index,
                                    pmlib_playlist_collection_handle_t* p_joined_collection);
/* By name, the collection itself included; E_NOT_FOUND when none. Referenced as for join_enum. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_join_get(
    pmlib_playlist_collection_handle_t collection, const char* collection_name,
    pmlib_playlist_collection_handle_t* p_joined_collection);
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_join_remove(
    pmlib_playlist_collection_handle_t collection, const char* collection_name);

/* ---- Items as data objects, synchronisation -------------------------------------------------- */

/* An item as a data object of context "pmlib_ctx_pldata": its values read by attribute name or list
 * value key, rendered as display texts. Release it with pmlib_manager_mdo_release before releasing
 * the collection or changing the item. NOTICE_NOT_FOUND for an unknown ident. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_get_mdo(
    pmlib_playlist_collection_handle_t collection, pmlib_user_handle_t user, const char* ident,
    pmlib_mdo_handle_t* p_mdo);
/* Reports one ident the host holds. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_sync_ident_add(
    pmlib_playlist_collection_handle_t collection, const char* ident);
/* Calls back once per difference between the report and the collection (events 11 first, then
 * 10), without the collection's lock held, and discards the report. E_NOTHING_REPORTED without a
 * report, E_ABORTED when the callback stops an event-11 pass. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_sync_process(
    pmlib_playlist_collection_handle_t collection, pmlib_playlist_sync_callback_fn callback,
    void* callback_data);

/* ---- Serialisation --------------------------------------------------------------------------- */

/* An upper bound of the serialised size. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_serialize_size(
    pmlib_playlist_collection_handle_t collection, size_t* p_size);
/* Writes the bytes; *p_size gives the buffer size and receives the size written. E_BUFFER_TOO_SMALL
 * when the buffer is smaller. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_serialize(
    pmlib_playlist_collection_handle_t collection, uint8_t* buffer, size_t* p_size);
/* A new collection from serialised bytes. E_BAD_DATA, E_UNSUPPORTED or E_TRUNCATED for bytes that
 * do not parse or are inconsistent. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_deserialize(
    const uint8_t* bytes, size_t byte_count, pmlib_playlist_collection_handle_t* p_collection);

/* ---- Store ("pm_colls.qdb" in the storage location) ------------------------------------------ */

/* Sets the location (a directory) of the store; work without initialise. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_location_set(const char* location);
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_compact(void);
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_storage_validate(pmlib_playlist_storage_report_t* p_report);
/* Stores (or replaces the record of) a collection; a renamed collection replaces its old record.
 * Every storage call answers E_NO_STORAGE when the manager offers no store. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_storage_store_collection(pmlib_playlist_collection_handle_t collection);
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_load_collection(
    const char* collection_name, pmlib_playlist_collection_handle_t* p_collection);
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_count_collections(uint32_t* p_count);
/* Copies the name of the stored collection at index into buffer, cut to buffer_size with its
 * terminating zero; NOTICE_NOT_FOUND past the last. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_enum_collections(uint32_t index,
                                                                         char* buffer,
                                                                         size_t buffer_size);
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_storage_remove_collection(const char* collection_name);

/* ---- Generation ------------------------------------------------------------------------------ */

/* Generates a playlist from a statement over the collection and its members. A statement that does
 * not parse answers E_STATEMENT with its message in the error information; one using SEED without
 * a seed answers E_NEEDS_SEED. The results carry one reference (pmlib_playlist_results_release) and
 * keep their collections alive. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_generate_playlist(
    pmlib_user_handle_t user, const char* statement, pmlib_playlist_collection_handle_t collection,
    pmlib_mdo_handle_t seed_mdo, pmlib_playlist_results_handle_t* p_results);
/* Parses a statement against a collection; *p_needs_seed tells whether it uses SEED. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_statement_validate(
    const char* statement, pmlib_playlist_collection_handle_t collection,
    pmlib_bool_t* p_needs_seed);
/* More-like-this options of a collection (texts of numbers, not 0). The text handed out belongs to
 * the collection and stays valid until the option is set again or the collection is destroyed. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_morelikethis_option_set(pmlib_playlist_collection_handle_t collection,
                                       const char* option_key, const char* option_value);
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_morelikethis_option_get(pmlib_playlist_collection_handle_t collection,
                                       const char* option_key, const char** p_option_value);
/* A playlist of items like the seed, shaped by the collection's options. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_generate_morelikethis(
    pmlib_user_handle_t user, pmlib_playlist_collection_handle_t collection,
    pmlib_mdo_handle_t seed_mdo, pmlib_playlist_results_handle_t* p_results);

/* ---- Results --------------------------------------------------------------------------------- */

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_results_count(pmlib_playlist_results_handle_t results, uint32_t* p_count);
/* Ranked from 0. The ident lives as long as the result set; the collection name until that
 * collection is renamed or destroyed. E_INDEX past the last. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_results_enum(pmlib_playlist_results_handle_t results, uint32_t index,
                            const char** p_ident, const char** p_collection_name);
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_results_release(pmlib_playlist_results_handle_t results);

#ifdef __cplusplus
}
#endif

#endif /* PMLIB_PLAYLIST_H_ */
