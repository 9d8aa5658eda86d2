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
 * shutdown; a later call only counts, its handle checked but not kept). E_ARGUMENT for a NULL
 * manager, E_BAD_MANAGER for a handle without the manager's magic word, E_MANAGER_VERSION for a
 * manager of another version (compared ignoring ASCII case), E_STARTUP when the manager's core or
 * services cannot be reached (nothing is left behind then). Serialised with shutdown. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_initialize(pmlib_manager_handle_t manager);
/* Undoes one initialise; the last one tears the module down, unless handles of the module
 * (collections, result sets) are still live: then it answers the manager's refusal and the
 * module stays initialised. E_NOT_INITIALIZED when not initialised. Sets no error information.
 * Serialised with initialise. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_shutdown(void);
/* "3.05.4.1615": a static text, never NULL. Works without initialise. */
PMLIB_PLAYLIST_API const char* pmlib_playlist_get_version(void);
/* "2014-01-16 22:43-0800": a static text, never NULL. Works without initialise. */
PMLIB_PLAYLIST_API const char* pmlib_playlist_get_build_date(void);

/* ---- Attributes ------------------------------------------------------------------------------ */

/* The four attribute calls also record a not-initialised answer in the error information. */

/* The number of attributes the module supports (eight). */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_attributes_count(uint32_t* p_count);
/* The name of a supported attribute ("PM_Genre", ...) by index from 0, in registration order. The
 * name is static and valid while the module is initialised. E_INDEX past the last one. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_attributes_enum(uint32_t index,
                                                                const char** p_attribute_name);
/* The number of attributes a collection carries. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_attributes_count(
    pmlib_playlist_collection_handle_t collection, uint32_t* p_count);
/* The name of a collection's attribute by index from 0, in its column order; valid while the
 * module is initialised. E_INDEX past the last one. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_attributes_enum(
    pmlib_playlist_collection_handle_t collection, uint32_t index, const char** p_attribute_name);

/* ---- Collection object ----------------------------------------------------------------------- */

/* A new, empty collection of the given name carrying every supported attribute and the default
 * more-like-this options; it is offered to the vibemap module as a data source. The handle
 * carries one reference (pmlib_playlist_collection_release). E_MEMORY when memory runs out. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_create(
    const char* collection_name, pmlib_playlist_collection_handle_t* p_collection);
/* Gives back one reference; a NULL handle answers 0 and does nothing. The collection lives on
 * while joins or result sets still hold it, and is destroyed at the last release. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_release(pmlib_playlist_collection_handle_t collection);
/* The collection's name. It belongs to the collection and stays valid until the next rename or
 * the collection's destruction. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_get_name(
    pmlib_playlist_collection_handle_t collection, const char** p_collection_name);
/* Renames the collection (the text is copied); a name handed out before stays valid until this
 * call only. E_MEMORY when no copy can be made (the old name is kept then). Takes the
 * collection's lock for writing. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_update_name(
    pmlib_playlist_collection_handle_t collection, const char* collection_name);

/* ---- Contents -------------------------------------------------------------------------------- */

/* Adds (or completes) the item of an ident from a data object (album or track; not consumed): every
 * attribute extracts its values. Values the item holds already are not added twice. An ident that
 * is empty or not UTF-8 throughout, or a NULL data object, answers E_ARGUMENT; a refused data
 * object 0x9089 with the handle service's low bits. Takes the collection's lock for writing. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_add_mdo(
    pmlib_playlist_collection_handle_t collection, const char* ident, pmlib_mdo_handle_t mdo);
/* As pmlib_playlist_collection_add_mdo, from a list element (not consumed): the attribute of the
 * element's list takes its id. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_add_list_element(
    pmlib_playlist_collection_handle_t collection, const char* ident,
    pmlib_list_element_handle_t list_element);
/* Finds an ident over the collection and its joined members after the position start (0 for the
 * first); *p_position counts from 1, *p_collection_name is the holding member's name (valid until
 * it is renamed or destroyed). E_NOT_FOUND when absent. Either out may be NULL. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_ident_find(
    pmlib_playlist_collection_handle_t collection, const char* ident, uint32_t start,
    uint32_t* p_position, const char** p_collection_name);
/* The number of idents of the collection and of its joined members. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_ident_count(
    pmlib_playlist_collection_handle_t collection, uint32_t* p_count);
/* An ident by index from 0 over the collection and its members; E_INDEX at or past the count. The
 * texts belong to the collection holding them and stay valid until it changes. p_collection_name
 * may be NULL. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_ident_enum(pmlib_playlist_collection_handle_t collection, uint32_t index,
                                     const char** p_ident, const char** p_collection_name);
/* Removes the item of an ident from the collection (not from its members). NOTICE_NOT_FOUND when
 * the collection does not hold it. Takes the collection's lock for writing. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_ident_remove(
    pmlib_playlist_collection_handle_t collection, const char* ident);

/* ---- Joins ----------------------------------------------------------------------------------- */

/* Copies the membership of collection_to_join (itself first) into collection; each member joined
 * is held with a reference until it is removed or collection is destroyed. A name already among
 * the members answers E_ARGUMENT with a message naming it. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_join(pmlib_playlist_collection_handle_t collection,
                               pmlib_playlist_collection_handle_t collection_to_join);
/* The number of members, the collection itself included. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_join_count(
    pmlib_playlist_collection_handle_t collection, uint32_t* p_count);
/* A member by index from 0 (0 is the collection itself). The handle handed out carries a reference
 * of its own (give it back with pmlib_playlist_collection_release). E_INDEX past the last member.
 */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_join_enum(pmlib_playlist_collection_handle_t collection, uint32_t index,
                                    pmlib_playlist_collection_handle_t* p_joined_collection);
/* A member by name, the collection itself included; E_NOT_FOUND when none. Referenced as for
 * join_enum. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_join_get(
    pmlib_playlist_collection_handle_t collection, const char* collection_name,
    pmlib_playlist_collection_handle_t* p_joined_collection);
/* Removes the member of that name and drops the reference the join held. E_NOT_FOUND when no
 * member has the name. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_join_remove(
    pmlib_playlist_collection_handle_t collection, const char* collection_name);

/* ---- Items as data objects, synchronisation -------------------------------------------------- */

/* An item as a data object of context "pmlib_ctx_pldata": its values read by attribute name or list
 * value key, rendered as display texts. The handle carries one reference; release it with
 * pmlib_manager_mdo_release before releasing the collection or changing the item. The user handle
 * is required and validated. NOTICE_NOT_FOUND for an unknown ident. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_get_mdo(
    pmlib_playlist_collection_handle_t collection, pmlib_user_handle_t user, const char* ident,
    pmlib_mdo_handle_t* p_mdo);
/* Reports one ident the host holds, for the next pmlib_playlist_collection_sync_process. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_sync_ident_add(
    pmlib_playlist_collection_handle_t collection, const char* ident);
/* Calls back once per difference between the report and the collection (events 11 first, then
 * 10), without the collection's lock held, and discards the report. A NULL callback answers
 * E_ARGUMENT, no report E_NOTHING_REPORTED, a callback that stops an event-11 pass E_ABORTED. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_sync_process(
    pmlib_playlist_collection_handle_t collection, pmlib_playlist_sync_callback_fn callback,
    void* callback_data);

/* ---- Serialisation --------------------------------------------------------------------------- */

/* An upper bound of the serialised size of the collection. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_serialize_size(
    pmlib_playlist_collection_handle_t collection, size_t* p_size);
/* Writes the bytes into the caller's buffer; *p_size gives the buffer size and receives the size
 * written. E_BUFFER_TOO_SMALL when the buffer is smaller than the bytes. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_serialize(
    pmlib_playlist_collection_handle_t collection, uint8_t* buffer, size_t* p_size);
/* A new collection from serialised bytes (read, not kept); the handle carries one reference.
 * NULL bytes or a count of 0 answer E_ARGUMENT; E_BAD_DATA, E_UNSUPPORTED or E_TRUNCATED for
 * bytes that do not parse or are inconsistent, with nothing made. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_deserialize(
    const uint8_t* bytes, size_t byte_count, pmlib_playlist_collection_handle_t* p_collection);

/* ---- Store ("pm_colls.qdb" in the storage location) ------------------------------------------ */
/* Every storage call but location_set answers E_NO_STORAGE when the manager offers no store. */

/* Sets the location (a directory) of the store; the text is copied. Works without initialise.
 * NULL, like a copy that cannot be made, leaves no location (the storage service's default) and
 * answers E_MEMORY. Serialised with the storage calls that read the location. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_location_set(const char* location);
/* Compacts the store file. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_compact(void);
/* Checks the store file and copies the storage service's six-word report into *p_report. The
 * missing store is told before a NULL p_report. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_storage_validate(pmlib_playlist_storage_report_t* p_report);
/* Stores (or replaces the record of) a collection under its name; a renamed collection replaces
 * its old record. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_storage_store_collection(pmlib_playlist_collection_handle_t collection);
/* A new collection from the stored record of that name; the handle carries one reference. A name
 * with no record answers NOTICE_NOT_FOUND. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_load_collection(
    const char* collection_name, pmlib_playlist_collection_handle_t* p_collection);
/* The number of stored collections (0 when the store holds none or does not exist yet). */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_count_collections(uint32_t* p_count);
/* Copies the name of the stored collection at index into buffer, cut to buffer_size with its
 * terminating zero; NOTICE_NOT_FOUND past the last. A NULL buffer or a size of 0 answers
 * E_ARGUMENT. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_storage_enum_collections(uint32_t index,
                                                                         char* buffer,
                                                                         size_t buffer_size);
/* Deletes the stored record of that name; collections in memory are not touched. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_storage_remove_collection(const char* collection_name);

/* ---- Generation ------------------------------------------------------------------------------ */

/* Generates a playlist from a statement over the collection and its members. user may be NULL;
 * seed_mdo may be NULL (it is validated when given). A statement that does not parse answers
 * E_STATEMENT with its message in the error information; one using SEED without a seed answers
 * E_NEEDS_SEED. The results carry one reference (pmlib_playlist_results_release) and keep their
 * collections alive. Takes the collection's lock (and each member's) for reading. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_generate_playlist(
    pmlib_user_handle_t user, const char* statement, pmlib_playlist_collection_handle_t collection,
    pmlib_mdo_handle_t seed_mdo, pmlib_playlist_results_handle_t* p_results);
/* Parses a statement against a collection without running it; E_STATEMENT with the parse message
 * in the error information when it does not parse. *p_needs_seed tells whether it uses SEED;
 * p_needs_seed may be NULL. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_statement_validate(
    const char* statement, pmlib_playlist_collection_handle_t collection,
    pmlib_bool_t* p_needs_seed);
/* Sets a more-like-this option of a collection (the PMLIB_PLAYLIST_MORELIKETHIS_OPTION_ keys) to
 * the text of a number. E_ARGUMENT, with a message, for an empty key or value, a value that is not
 * UTF-8, evaluates to 0 or below 0, or an unknown key. A value text handed out before stays valid
 * until this call only. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_morelikethis_option_set(pmlib_playlist_collection_handle_t collection,
                                       const char* option_key, const char* option_value);
/* The value text of a more-like-this option. It belongs to the collection and stays valid until
 * the option is set again or the collection is destroyed. E_ARGUMENT, with a message, for an empty
 * or unknown key. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_morelikethis_option_get(pmlib_playlist_collection_handle_t collection,
                                       const char* option_key, const char** p_option_value);
/* A playlist of items like the seed, shaped by the collection's options; user and seed_mdo are
 * required and validated. The results are handed out as by pmlib_playlist_generate_playlist. */
PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_generate_morelikethis(
    pmlib_user_handle_t user, pmlib_playlist_collection_handle_t collection,
    pmlib_mdo_handle_t seed_mdo, pmlib_playlist_results_handle_t* p_results);

/* ---- Results --------------------------------------------------------------------------------- */
/* A result set is read-only once handed out; several threads may read one at a time. */

/* The number of items of a playlist. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_results_count(pmlib_playlist_results_handle_t results, uint32_t* p_count);
/* An item by rank from 0. The ident lives as long as the result set; the collection name (NULL
 * allowed for p_collection_name) until that collection is renamed or destroyed. E_INDEX past the
 * last. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_results_enum(pmlib_playlist_results_handle_t results, uint32_t index,
                            const char** p_ident, const char** p_collection_name);
/* Gives back the result set's reference; the texts it handed out end with it. A NULL handle
 * answers 0 and does nothing. */
PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_results_release(pmlib_playlist_results_handle_t results);

#ifdef __cplusplus
}
#endif

#endif /* PMLIB_PLAYLIST_H_ */
