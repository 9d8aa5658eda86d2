/* The binary interface between the manager library and the modules that run against it: the manager
 * handle's layout, the exported memory, core, error-information and logging functions and data, and
 * the service tables that a module looks up by name. Entry numbers are fixed: a table's member N is
 * entry N, and entry 0 of every service table releases the table.
 *
 * Every operation answers a pmlib_error_t (0 on success) and hands results through out arguments.
 * Objects handed out carry one reference that the caller gives back with the matching release. */
#ifndef PMLIB_SERVICES_H_
#define PMLIB_SERVICES_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "pmlib/manager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The manager handle ---------------------------------------------------------------------- */

#define PMLIB_MANAGER_MAGIC 0x1eeeeee1u
#define PMLIB_MANAGER_VERSION_TEXT "3.05.4"

/* A client registered by a module; pointer-sized. 0 is none. */
typedef uintptr_t pmlib_client_t;
/* A registration of an interface table; pointer-sized. 0 is none. */
typedef uintptr_t pmlib_registration_t;
/* Called by the manager's last shutdown for every client still registered. */
typedef pmlib_error_t (*pmlib_client_shutdown_fn)(void);

struct pmlib_manager_s {
  uint32_t magic;      /* word 0: PMLIB_MANAGER_MAGIC */
  const char* version; /* word 1: PMLIB_MANAGER_VERSION_TEXT */
  /* word 2: registers a module (package id, display name, shutdown callback). */
  pmlib_error_t (*register_client)(uint32_t package_id, const char* name,
                                   pmlib_client_shutdown_fn shutdown, pmlib_client_t* out_client);
  /* word 3: non-zero while handles added by the client are still live (PMLIB_MANAGER_E_STATE,
   * a failure code, so that a module may pass it on as its answer); 0 otherwise. */
  pmlib_error_t (*client_in_use)(pmlib_client_t client);
  /* word 4: registers an interface table under a name, with a context of the caller's. */
  pmlib_error_t (*register_interface)(pmlib_client_t client, const char* name, uint32_t reserved,
                                      const void* table, uint32_t entry_count, void* context,
                                      pmlib_registration_t* out_registration);
  /* word 5 */
  pmlib_error_t (*unregister_interface)(pmlib_registration_t registration);
  /* word 6: the first table registered or offered under the name; the two reserved words are 0.
   * The table is released through its entry 0. */
  pmlib_error_t (*get_interface)(const char* name, uint32_t reserved1, uint32_t reserved2,
                                 const void** out_table);
};

/* ---- Exported functions and data ------------------------------------------------------------- */

/* Memory: every allocation of a module goes through these. NULL means memory ran out. */
PMLIB_MANAGER_API void* pmlib_manager_memory_alloc(size_t size);
PMLIB_MANAGER_API void* pmlib_manager_memory_alloc_zeroed(size_t count, size_t size);
PMLIB_MANAGER_API void* pmlib_manager_memory_realloc(void* block, size_t size);
PMLIB_MANAGER_API void pmlib_manager_memory_free(void* block);
PMLIB_MANAGER_API void* pmlib_manager_memory_fill(void* destination, int byte, size_t count);
PMLIB_MANAGER_API void* pmlib_manager_memory_copy(void* destination, const void* source,
                                                  size_t count);
PMLIB_MANAGER_API void* pmlib_manager_memory_move(void* destination, const void* source,
                                                  size_t count);

/* Core acquire (manager handle, or NULL when already acquired once) and release: counted. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_core_acquire(pmlib_manager_handle_t manager);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_core_release(void);

/* Error-information fallback: records the calling thread's last error (texts are copied). */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_error_info_set(pmlib_error_t code,
                                                             pmlib_error_t raw_code,
                                                             const char* api, const char* message);

/* The log callback a module calls: (line, source file or call name, level bit, code, printf format
 * or NULL, arguments). NULL while the host has set no callback. */
typedef void (*pmlib_manager_log_fn)(uint32_t line, const char* source, uint32_t level,
                                     pmlib_error_t code, const char* format, ...);
PMLIB_MANAGER_API extern pmlib_manager_log_fn volatile pmlib_manager_log_callback;
/* One level mask per package id (bits: 1 error, 2 warning, 4 information, 8 call trace). */
#define PMLIB_MANAGER_PACKAGE_COUNT 256
PMLIB_MANAGER_API extern volatile uint32_t pmlib_manager_log_levels[PMLIB_MANAGER_PACKAGE_COUNT];

/* The thread-local slot shared by the manager and its modules: 0 when no slot is allocated,
 * otherwise a pthread key plus 1. The slot holds a pmlib_thread_block_t or NULL. */
PMLIB_MANAGER_API extern volatile uint32_t pmlib_manager_tls_index;

/* A per-thread record that the manager or a module may keep in the shared slot. Words are
 * pointer-sized. Word 1: a file descriptor plus 1 to close (0 none); word 3: a block of manager
 * memory to free (or NULL); word 7: a pmlib_thread_destructor_list_t* (or NULL). */
typedef struct {
  uintptr_t words[8];
} pmlib_thread_block_t;
typedef struct {
  uintptr_t unused;
  uintptr_t value;
  void (*destructor)(uintptr_t value);
} pmlib_thread_destructor_t;
typedef struct {
  pmlib_thread_destructor_t* entries; /* manager memory */
  int32_t count;
} pmlib_thread_destructor_list_t;

/* ---- Error-info service "_pmlib_errorinfo_interface" ----------------------------------------- */

typedef struct pmlib_errorinfo_service_s {
  pmlib_error_t (*release)(const struct pmlib_errorinfo_service_s* self);
  pmlib_error_t (*set)(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                       const char* message);
  /* The message is formatted from a printf format and its one argument. */
  pmlib_error_t (*set_formatted)(pmlib_error_t code, pmlib_error_t raw_code, const char* api,
                                 const char* format, ...);
} pmlib_errorinfo_service_t;

/* ---- Handle service "_pmlib_handlemanager_interface" ----------------------------------------- */

/* Called with the object at its last release. */
typedef void (*pmlib_handle_delete_fn)(void* object);

typedef struct pmlib_handle_service_s {
  pmlib_error_t (*release)(const struct pmlib_handle_service_s* self);
  /* 1: registers a live object under a magic; the object's address is its handle; one reference. */
  pmlib_error_t (*add)(pmlib_client_t client, void* object, uint32_t magic,
                       pmlib_handle_delete_fn on_delete);
  /* 2: 0 when the handle is live and registered with that magic. Never reads through the handle. */
  pmlib_error_t (*validate)(const void* handle, uint32_t magic);
  /* 3, 4: reference counting; the last release removes the handle and calls its delete callback. */
  pmlib_error_t (*addref)(const void* handle);
  pmlib_error_t (*release_handle)(const void* handle);
  void* reserved5;
  /* 6, 7: validation of a user handle and a data object. */
  pmlib_error_t (*validate_user)(const void* user);
  pmlib_error_t (*validate_mdo)(const void* mdo);
  void* reserved8;
  /* 9: validation of a list element. */
  pmlib_error_t (*validate_list_element)(const void* element);
} pmlib_handle_service_t;

/* ---- User-info service "_pmlib_userinfo_interface" ------------------------------------------- */

typedef struct pmlib_userinfo_service_s {
  pmlib_error_t (*release)(const struct pmlib_userinfo_service_s* self);
  pmlib_error_t (*addref)(pmlib_user_handle_t user);
  pmlib_error_t (*release_user)(pmlib_user_handle_t user);
} pmlib_userinfo_service_t;

/* ---- List service "_pmlib_listmanager_interface" --------------------------------------------- */

typedef struct pmlib_list_s* pmlib_list_handle_t;
typedef struct pmlib_correlates_s* pmlib_correlates_handle_t;
typedef struct pmlib_correlation_set_s* pmlib_correlation_set_handle_t;
typedef struct pmlib_locale_s* pmlib_locale_handle_t;

typedef struct pmlib_list_service_s {
  pmlib_error_t (*release)(const struct pmlib_list_service_s* self);
  /* 1: the list of a type for the locale given by its three properties; the reserved words are 0.
   */
  pmlib_error_t (*list_load)(const char* list_type, const char* property1, const char* property2,
                             const char* property3, uint32_t reserved1, uint32_t reserved2,
                             uint32_t reserved3, pmlib_list_handle_t* out_list);
  pmlib_error_t (*list_release)(pmlib_list_handle_t list);
  /* 3: level 0 the element itself; otherwise its ancestor at that level (levels from 1 at the top);
   * not found (low bits 3) when the element stands above the level or the id is unknown. */
  pmlib_error_t (*element_by_id)(pmlib_list_handle_t list, uint32_t id, uint32_t level,
                                 pmlib_list_element_handle_t* out_element);
  /* 4: the element whose display text matches, ignoring ASCII case. */
  pmlib_error_t (*element_by_text)(pmlib_list_handle_t list, const char* display_text,
                                   uint32_t reserved, pmlib_list_element_handle_t* out_element);
  pmlib_error_t (*element_release)(pmlib_list_element_handle_t element);
  pmlib_error_t (*element_type)(pmlib_list_element_handle_t element, const char** out_type);
  pmlib_error_t (*element_id)(pmlib_list_element_handle_t element, uint32_t* out_id);
  pmlib_error_t (*element_display)(pmlib_list_element_handle_t element, const char** out_display);
  pmlib_error_t (*element_level)(pmlib_list_element_handle_t element, uint32_t* out_level);
  /* 10: numeric bounds (eras: years, tempos: beats per minute); not found when it has none. */
  pmlib_error_t (*element_range)(pmlib_list_element_handle_t element, uint32_t* out_low,
                                 uint32_t* out_high);
  pmlib_error_t (*correlates_load)(const char* name, uint32_t reserved1, uint32_t reserved2,
                                   uint32_t reserved3, pmlib_correlates_handle_t* out_correlates);
  pmlib_error_t (*correlates_release)(pmlib_correlates_handle_t correlates);
  /* 13: the similarity row of an id. */
  pmlib_error_t (*correlates_set)(pmlib_correlates_handle_t correlates, uint32_t id,
                                  pmlib_correlation_set_handle_t* out_set);
  /* 14: similarity of the row's id and another id, -1000 to 1000. */
  pmlib_error_t (*correlation)(pmlib_correlation_set_handle_t set, uint32_t id, int32_t* out_score);
  pmlib_error_t (*set_release)(pmlib_correlation_set_handle_t set);
  /* 16: "pmlib_locale_playlist" or "pmlib_locale_music". */
  pmlib_error_t (*locale_load)(const char* name, pmlib_locale_handle_t* out_locale);
  pmlib_error_t (*locale_info)(pmlib_locale_handle_t locale, uint32_t reserved1,
                               const char** out_property1, const char** out_property2,
                               const char** out_property3, uint32_t reserved2);
  pmlib_error_t (*locale_addref)(pmlib_locale_handle_t locale);
  pmlib_error_t (*locale_release)(pmlib_locale_handle_t locale);
} pmlib_list_service_t;

/* ---- List element information service "_pmlib_list_info_interface" ------------------------- */

/* Beside the list service, for lists of the manager's own list service (a list service a host
 * registers instead has its own handles: those answer PMLIB_MANAGER_E_BAD_HANDLE here). */
typedef struct pmlib_list_info_service_s {
  pmlib_error_t (*release)(const struct pmlib_list_info_service_s* self);
  /* 1: what element_by_id, element_id and element_range tell of an element, without a handle:
   * the id of the element (or its ancestor at level) and, when it has numeric bounds, those
   * (*out_has_range 1) or none (*out_has_range 0, the bounds untouched). Answers what
   * element_by_id would; evaluation asks it for every distinct value it scores. */
  pmlib_error_t (*element_info)(pmlib_list_handle_t list, uint32_t id, uint32_t level,
                                uint32_t* out_id, uint32_t* out_low, uint32_t* out_high,
                                uint32_t* out_has_range);
  /* 2: the ids of the elements whose ancestor at level (1 or more) has the given id, that
   * element included, ascending: *out_count is their number, and the first `capacity` of them
   * are written to out_ids (which may be null when capacity is 0). An id that is no element at
   * that level has none. A condition "== element" passes only the values these name. */
  pmlib_error_t (*elements_under)(pmlib_list_handle_t list, uint32_t id, uint32_t level,
                                  uint32_t* out_ids, uint32_t capacity, uint32_t* out_count);
} pmlib_list_info_service_t;

/* ---- MDO service "_pmlib_mdo_interface" ------------------------------------------------------ */

/* The operations a module gives the MDO service to serve data objects of its own. Entries 0, 6, 7
 * and 11 are unused. The provider context is the module's; the service passes it first. */
typedef struct pmlib_mdo_provider_s {
  void* reserved0;
  pmlib_error_t (*get_context)(void* context, const char** out_context_name);
  pmlib_error_t (*child_count)(void* context, const char* child_key, uint32_t* out_count);
  pmlib_error_t (*child_get)(void* context, const char* child_key, uint32_t index,
                             pmlib_mdo_handle_t* out_child);
  pmlib_error_t (*value_count)(void* context, const char* key, uint32_t* out_count);
  pmlib_error_t (*value_get)(void* context, const char* key, uint32_t index,
                             const char** out_value);
  void* reserved6;
  void* reserved7;
  pmlib_error_t (*locale_set)(void* context, pmlib_locale_handle_t locale);
  pmlib_error_t (*locale_get)(void* context, pmlib_locale_handle_t* out_locale);
  /* 10: called by the service at the object's last release. */
  pmlib_error_t (*release)(void* context);
  void* reserved11;
} pmlib_mdo_provider_t;

typedef struct pmlib_mdo_service_s {
  pmlib_error_t (*release)(const struct pmlib_mdo_service_s* self);
  /* 1: a new object served by the provider table (the reserved word is 0). */
  pmlib_error_t (*create)(pmlib_client_t client, void* provider_context,
                          const pmlib_mdo_provider_t* provider, pmlib_user_handle_t user,
                          const char* locale_name, uint32_t reserved, pmlib_mdo_handle_t* out_mdo);
  pmlib_error_t (*addref)(pmlib_mdo_handle_t mdo);
  pmlib_error_t (*release_mdo)(pmlib_mdo_handle_t mdo);
  pmlib_error_t (*get_type)(pmlib_mdo_handle_t mdo, const char** out_context_name);
  /* 5: value index from 1; the text lives as long as the object. */
  pmlib_error_t (*get_value)(pmlib_mdo_handle_t mdo, const char* key, uint32_t index,
                             const char** out_value);
  /* 6: child index from 1; the child carries a reference of its own. */
  pmlib_error_t (*get_child)(pmlib_mdo_handle_t mdo, const char* child_key, uint32_t index,
                             uint32_t reserved, pmlib_mdo_handle_t* out_child);
} pmlib_mdo_service_t;

/* ---- Data-object tree service "_pmlib_mdo_tree_interface" ----------------------------------- */

/* One object of a tree read in one pass. Its values are values[first_value] on, key by key in the
 * order the keys were first given, each key's values in order (get_value's index 1 first); its
 * children are objects[first_child] on, in order (get_child's order among those of a context). */
typedef struct {
  pmlib_mdo_handle_t handle;
  const char* context;     /* what get_type answers */
  uint32_t context_length; /* its byte length */
  uint32_t first_value;
  uint32_t value_count;
  uint32_t first_child;
  uint32_t child_count;
} pmlib_mdo_tree_object_t;

typedef struct {
  const char* key;
  const char* text;
  uint32_t key_length; /* the key's byte length */
} pmlib_mdo_tree_value_t;

/* A child key of get_child selects the children whose context equals the key up to its first "!"
 * (the whole key when it has none). */
typedef struct pmlib_mdo_tree_service_s {
  pmlib_error_t (*release)(const struct pmlib_mdo_tree_service_s* self);
  /* 1: reads a data object and every object below it into the caller's arrays, object 0 being the
   * object itself, and stores the number of objects. The texts stay valid while the object is held:
   * the call adds one reference, given back with the MDO service's release. An object served by a
   * provider anywhere in the tree, or more objects or values than the arrays hold:
   * PMLIB_MANAGER_E_NOT_IMPLEMENTED and nothing is held (read such an object call by call). */
  pmlib_error_t (*read)(pmlib_mdo_handle_t mdo, pmlib_mdo_tree_object_t* objects,
                        uint32_t object_capacity, pmlib_mdo_tree_value_t* values,
                        uint32_t value_capacity, uint32_t* out_object_count);
} pmlib_mdo_tree_service_t;

/* ---- Serialization service "_pmlib_serialization_interface" ---------------------------------- */

typedef struct pmlib_serialization_service_s {
  pmlib_error_t (*release)(const struct pmlib_serialization_service_s* self);
  /* 1: encodes bytes into a NUL-terminated text, released with entry 3. */
  pmlib_error_t (*encode)(const void* bytes, size_t count, char** out_encoded, size_t* out_length);
  /* 2: decodes an encoded text into a NUL-terminated text, released with entry 3. */
  pmlib_error_t (*decode)(const char* encoded, char** out_decoded, size_t* out_length);
  pmlib_error_t (*release_text)(char* text);
} pmlib_serialization_service_t;

/* ---- Storage service "_pmlib_storage_interface" ---------------------------------------------- */

typedef struct pmlib_storage_table_s* pmlib_storage_table_t;
typedef struct pmlib_storage_schema_s* pmlib_storage_schema_t;
typedef struct pmlib_storage_record_s* pmlib_storage_record_t;
typedef struct pmlib_storage_cursor_s* pmlib_storage_cursor_t;
typedef struct pmlib_storage_transaction_s* pmlib_storage_transaction_t;
typedef struct {
  uint32_t values[6];
} pmlib_storage_report_t;

#define PMLIB_STORAGE_TYPE_TEXT 1u
#define PMLIB_STORAGE_TYPE_BYTES 3u

typedef struct pmlib_storage_service_s {
  pmlib_error_t (*release)(const struct pmlib_storage_service_s* self);
  void* reserved1;
  /* 2, 3: integrity check into a six-word report; compaction. A NULL location is the default. */
  pmlib_error_t (*validate_file)(const struct pmlib_storage_service_s* self, const char* file_name,
                                 const char* location, pmlib_storage_report_t* out_report);
  pmlib_error_t (*compact_file)(const struct pmlib_storage_service_s* self, const char* file_name,
                                const char* location);
  /* 4..6: a missing file or table answers not found (low bits 3) and creates nothing. */
  pmlib_error_t (*drop_table)(const struct pmlib_storage_service_s* self, const char* file_name,
                              const char* table_name, const char* location);
  pmlib_error_t (*open_table)(const struct pmlib_storage_service_s* self, const char* file_name,
                              const char* table_name, const char* location, uint32_t mode,
                              pmlib_storage_table_t* out_table);
  pmlib_error_t (*create_table)(const struct pmlib_storage_service_s* self, const char* file_name,
                                const char* table_name, const char* location,
                                pmlib_storage_schema_t schema, pmlib_storage_table_t* out_table);
  /* 7: the schema the table was created with (released with entry 21). */
  pmlib_error_t (*get_schema)(pmlib_storage_table_t table, pmlib_storage_schema_t* out_schema);
  /* 8: gives a table, its records and its schema another name; a missing table answers not
   * found (low bits 3), a name already taken fails, and a failure changes nothing. */
  pmlib_error_t (*rename_table)(const struct pmlib_storage_service_s* self, const char* file_name,
                                const char* table_name, const char* new_name, const char* location);
  pmlib_error_t (*close_table)(pmlib_storage_table_t table);
  void* reserved10;
  void* reserved11;
  /* 12: criteria: a record whose set fields must all match; NULL for every record. */
  pmlib_error_t (*find_records)(pmlib_storage_table_t table, pmlib_storage_record_t criteria,
                                pmlib_storage_cursor_t* out_cursor);
  /* 13: a new record is inserted; a record fetched from the table is updated in place. */
  pmlib_error_t (*write_record)(pmlib_storage_table_t table, pmlib_storage_record_t record,
                                pmlib_storage_transaction_t transaction);
  pmlib_error_t (*delete_record)(pmlib_storage_table_t table, pmlib_storage_record_t record,
                                 uint32_t reserved);
  pmlib_error_t (*begin_transaction)(const struct pmlib_storage_service_s* self,
                                     pmlib_storage_transaction_t* out_transaction);
  /* 16: commits (or, after a failed write in it, rolls back) and frees the transaction. */
  pmlib_error_t (*end_transaction)(pmlib_storage_transaction_t transaction);
  pmlib_error_t (*new_schema)(const struct pmlib_storage_service_s* self,
                              pmlib_storage_schema_t* out_schema);
  pmlib_error_t (*field_count)(pmlib_storage_schema_t schema, uint32_t* out_count);
  pmlib_error_t (*field_info)(pmlib_storage_schema_t schema, uint32_t index, const char** out_name,
                              uint32_t* out_type, uint32_t* out_flags);
  pmlib_error_t (*add_field)(pmlib_storage_schema_t schema, const char* name, uint32_t type,
                             uint32_t flags);
  pmlib_error_t (*release_schema)(pmlib_storage_schema_t schema);
  pmlib_error_t (*new_record)(const struct pmlib_storage_service_s* self,
                              pmlib_storage_record_t* out_record);
  pmlib_error_t (*set_bytes_field)(pmlib_storage_record_t record, const char* field_name,
                                   const void* bytes, size_t count);
  pmlib_error_t (*set_text_field)(pmlib_storage_record_t record, const char* field_name,
                                  const char* text);
  void* reserved25;
  void* reserved26;
  /* 27, 28: values stay valid until the record is released or the field is set again. */
  pmlib_error_t (*get_bytes_field)(pmlib_storage_record_t record, const char* field_name,
                                   const void** out_bytes, size_t* out_count);
  pmlib_error_t (*get_text_field)(pmlib_storage_record_t record, const char* field_name,
                                  const char** out_text);
  void* reserved29;
  void* reserved30;
  pmlib_error_t (*release_record)(pmlib_storage_record_t record);
  /* 32: 0 and the next record while one is left; not found (low bits 3) at the end. The record
   * belongs to the caller (release it with entry 31). */
  pmlib_error_t (*next_record)(pmlib_storage_cursor_t cursor, pmlib_storage_record_t* out_record);
  pmlib_error_t (*release_cursor)(pmlib_storage_cursor_t cursor);
} pmlib_storage_service_t;

/* Names under which the manager offers its services. */
#define PMLIB_SERVICE_ERRORINFO "_pmlib_errorinfo_interface"
#define PMLIB_SERVICE_HANDLES "_pmlib_handlemanager_interface"
#define PMLIB_SERVICE_USERINFO "_pmlib_userinfo_interface"
#define PMLIB_SERVICE_LISTS "_pmlib_listmanager_interface"
#define PMLIB_SERVICE_LIST_INFO "_pmlib_list_info_interface"
#define PMLIB_SERVICE_MDO "_pmlib_mdo_interface"
#define PMLIB_SERVICE_MDO_TREE "_pmlib_mdo_tree_interface"
#define PMLIB_SERVICE_SERIALIZATION "_pmlib_serialization_interface"
#define PMLIB_SERVICE_STORAGE "_pmlib_storage_interface"

#ifdef __cplusplus
}
#endif

#endif /* PMLIB_SERVICES_H_ */
