/* Host API of the manager library: initialise the process-wide manager, build and read data
 * objects, look up list elements, create users, read the last error of the calling thread and route
 * logging.
 *
 * Every call answers a pmlib_error_t: 0 on success, bit 31 set on failure, bits 16-23 the package,
 * bits 0-15 the code. Codes whose low 16 bits are 3 mean "not found". All calls are thread-safe. */
#ifndef PMLIB_MANAGER_H_
#define PMLIB_MANAGER_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PMLIB_MANAGER_BUILD)
#define PMLIB_MANAGER_API __attribute__((visibility("default")))
#else
#define PMLIB_MANAGER_API
#endif

typedef uint32_t pmlib_error_t; /* 0 success; bit 31 failure; bits 16-23 package; 0-15 code */
/* Non-zero when code is a failure (bit 31 set). Success (0) and notices, codes without bit 31
 * such as 0x10890003 (not found), are not failures. */
#define PMLIB_FAILED(code) ((((pmlib_error_t)(code)) & 0x80000000u) != 0u)
typedef uint8_t pmlib_bool_t;
typedef struct pmlib_manager_s* pmlib_manager_handle_t;
typedef struct pmlib_user_s* pmlib_user_handle_t;
typedef struct pmlib_mdo_s* pmlib_mdo_handle_t;
typedef struct pmlib_list_element_s* pmlib_list_element_handle_t;

/* The manager's own package id; its failures read 0x9031xxxx. */
#define PMLIB_MANAGER_PACKAGE 0x31u
/* A service entry the manager does not implement. */
#define PMLIB_MANAGER_E_NOT_IMPLEMENTED 0x90310004u
/* A required argument is missing or empty. */
#define PMLIB_MANAGER_E_ARGUMENT 0x90310001u
/* Memory ran out. */
#define PMLIB_MANAGER_E_MEMORY 0x90310002u
/* Nothing found (low 16 bits 3). */
#define PMLIB_MANAGER_E_NOT_FOUND 0x90310003u
/* Malformed input: data-object JSON, an encoded text, a list data file. */
#define PMLIB_MANAGER_E_BAD_DATA 0x90310005u
/* Refused in the current state: values added to a data object served by a module; also what the
 * manager handle's client_in_use answers while the client has live handles. */
#define PMLIB_MANAGER_E_STATE 0x90310006u
/* The manager is not initialised. */
#define PMLIB_MANAGER_E_NOT_INITIALIZED 0x90310007u
/* A handle that is not live, or of another kind. */
#define PMLIB_MANAGER_E_BAD_HANDLE 0x90310320u

/* A host allocator. All three functions receive ctx first. realloc(NULL, n) must allocate. */
typedef struct {
  void* (*alloc)(void* ctx, size_t size);
  void* (*realloc)(void* ctx, void* block, size_t size);
  void (*free)(void* ctx, void* block);
  void* ctx;
} pmlib_allocator_t;

typedef struct {
  const pmlib_allocator_t* allocator;   /* NULL: the C runtime's */
  const char* list_data_path;           /* NULL: the built-in lists */
  const char* storage_default_location; /* NULL: the current directory */
  pmlib_bool_t without_storage;         /* 1: the storage service is not offered */
} pmlib_manager_config_t;

/* Initialises the manager (counted: each success needs a matching shutdown) and hands out its
 * handle, valid until the last shutdown. The configuration of the first call wins; config may be
 * NULL for the defaults. A NULL p_manager or an allocator lacking a function answers
 * PMLIB_MANAGER_E_ARGUMENT; a service that fails to start answers its code with the message "a
 * service failed to start" (nothing stays started); PMLIB_MANAGER_E_STATE when called from a
 * client's shutdown callback. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_initialize(const pmlib_manager_config_t* config,
                                                         pmlib_manager_handle_t* p_manager);
/* Undoes one initialise. The last one calls the shutdown callback of every registered client,
 * latest first, and frees everything the manager holds (handles the host kept included). A NULL
 * handle answers PMLIB_MANAGER_E_ARGUMENT, another handle than the manager's
 * PMLIB_MANAGER_E_BAD_HANDLE, a shutdown while one runs PMLIB_MANAGER_E_STATE, and
 * PMLIB_MANAGER_E_NOT_INITIALIZED when the manager is not initialised. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_shutdown(pmlib_manager_handle_t manager);
/* "3.05.4", the version text the playlist module accepts: a static text. Works without
 * initialise. */
PMLIB_MANAGER_API const char* pmlib_manager_get_version(void);

typedef struct {
  pmlib_error_t error_code;
  pmlib_error_t source_error_code;
  const char* error_api;         /* call name, or NULL */
  const char* error_description; /* message, or NULL */
} pmlib_error_info_t;
/* The last error information set on the calling thread (all zero and NULL when none was). The
 * record and its texts belong to the thread and stay valid until the next error information is
 * set on it. Never NULL; works without initialise. */
PMLIB_MANAGER_API const pmlib_error_info_t* pmlib_manager_error_info(void);

#define PMLIB_LOG_LEVEL_ERROR 0x1
#define PMLIB_LOG_LEVEL_WARNING 0x2
#define PMLIB_LOG_LEVEL_INFO 0x4
#define PMLIB_LOG_LEVEL_TRACE 0x8
#define PMLIB_LOG_PACKAGE_ALL 0xFFFFFFFFu
/* Receives every message that passes the level masks: source line (0 when none), source file or
 * call name (may be NULL), level bit, code, and the formatted message (NULL when none). The texts
 * are valid during the call only; it may come from any thread. */
typedef void (*pmlib_log_fn)(void* user_data, uint32_t line, const char* source, uint32_t level,
                             pmlib_error_t code, const char* message /* formatted, or NULL */);
/* Sets (NULL: clears) the host's log callback and the pointer passed to it. Works without
 * initialise; always answers 0. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_logging_set_callback(pmlib_log_fn callback,
                                                                   void* user_data);
/* Sets the level mask (PMLIB_LOG_LEVEL_ bits; others are dropped) of one package (0..255), or of
 * all with PMLIB_LOG_PACKAGE_ALL. Works without initialise. PMLIB_MANAGER_E_ARGUMENT for another
 * package id. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_logging_set_levels(uint32_t package_id,
                                                                 uint32_t level_mask);

/* Every call below needs an initialised manager: before initialise, and after the last shutdown,
 * it answers PMLIB_MANAGER_E_NOT_INITIALIZED. Each failure records the calling thread's error
 * information with the call's name and a message. A NULL out argument, a NULL handle or an empty
 * key answers PMLIB_MANAGER_E_ARGUMENT; a handle that is not live, or of another kind,
 * PMLIB_MANAGER_E_BAD_HANDLE. */

/* ---- Users ---- */

/* A new user; the handle carries one reference, given back with pmlib_manager_user_release. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_user_create(pmlib_user_handle_t* p_user);
/* Gives back one reference of a user; the last one destroys it. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_user_release(pmlib_user_handle_t user);

/* ---- Data objects: build, read, reference-count ---- */
/* A created object carries one reference. Texts handed out live as long as the object. Ordinals
 * count from 1 (0 answers PMLIB_MANAGER_E_ARGUMENT); past the last one answers
 * PMLIB_MANAGER_E_NOT_FOUND. */

/* A new, empty data object of a context ("pmlib_ctx_track", ...). */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_create(const char* context,
                                                         pmlib_mdo_handle_t* p_mdo);
/* Appends a value (copied) under a key. PMLIB_MANAGER_E_STATE for an object served by a module,
 * whose provider answers its values. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_value_add(pmlib_mdo_handle_t mdo, const char* key,
                                                            const char* value);
/* Appends a child; the parent takes a reference to it, the caller keeps its own.
 * PMLIB_MANAGER_E_ARGUMENT for a child that would contain its parent, PMLIB_MANAGER_E_STATE for a
 * served parent. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_child_add(pmlib_mdo_handle_t parent,
                                                            pmlib_mdo_handle_t child);
/* Builds a data object tree from its JSON form ("context", "values", "children").
 * PMLIB_MANAGER_E_BAD_DATA, with a message saying what is wrong, for text that is not that form;
 * nothing is made then. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_from_json(const char* json,
                                                            pmlib_mdo_handle_t* p_mdo);
/* The object's context. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_get_type(pmlib_mdo_handle_t mdo,
                                                           const char** p_context);
/* The number of values under a key (0 when none). */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_value_count(pmlib_mdo_handle_t mdo,
                                                              const char* key, uint32_t* p_count);
/* A value under a key by ordinal. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_value_get(pmlib_mdo_handle_t mdo, const char* key,
                                                            uint32_t ordinal /* from 1 */,
                                                            const char** p_value);
/* The number of children whose context matches the child key by the part before "!" (the rest is
 * ignored). */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_child_count(pmlib_mdo_handle_t mdo,
                                                              const char* child_key,
                                                              uint32_t* p_count);
/* A child by ordinal among those matching the child key. The child handed out carries a reference
 * of its own, given back with pmlib_manager_mdo_release. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_child_get(pmlib_mdo_handle_t mdo,
                                                            const char* child_key,
                                                            uint32_t ordinal /* from 1 */,
                                                            pmlib_mdo_handle_t* p_child);
/* Adds one reference to a data object. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_addref(pmlib_mdo_handle_t mdo);
/* Gives back one reference; the last one destroys the object and drops the references it holds
 * on its children. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_release(pmlib_mdo_handle_t mdo);

/* ---- List elements ---- */
/* For pmlib_playlist_collection_add_list_element and for showing ids as names. Elements handed out
 * carry a reference, given back with pmlib_manager_list_element_release; their texts live as long
 * as the list data, until the last shutdown. */

/* The element of a list type ("pmlib_list_type_genres", ...) with that display text.
 * PMLIB_MANAGER_E_NOT_FOUND for an unknown type or text. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_list_element_find(
    const char* list_type, const char* display_text, pmlib_list_element_handle_t* p_element);
/* The element of a list type with that id. PMLIB_MANAGER_E_NOT_FOUND for an unknown type or id. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_list_element_get(
    const char* list_type, uint32_t id, pmlib_list_element_handle_t* p_element);
/* The element's id. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_list_element_id(pmlib_list_element_handle_t element,
                                                              uint32_t* p_id);
/* The element's display text. */
PMLIB_MANAGER_API pmlib_error_t
pmlib_manager_list_element_display(pmlib_list_element_handle_t element, const char** p_display);
/* The element's level in its list's hierarchy (1 for the top). */
PMLIB_MANAGER_API pmlib_error_t
pmlib_manager_list_element_level(pmlib_list_element_handle_t element, uint32_t* p_level);
/* Gives back the reference of an element handed out. */
PMLIB_MANAGER_API pmlib_error_t
pmlib_manager_list_element_release(pmlib_list_element_handle_t element);

/* ---- Interfaces that modules registered (how a sibling module or a test reaches a provider) ----
 */

/* The number of registrations under a name (0 when none). */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_interface_count(const char* name, uint32_t* p_count);
/* A registration's table (and, when p_context is not NULL, its context) by index from 0 over the
 * registrations under the name, in registration order. Past the last one:
 * PMLIB_MANAGER_E_NOT_FOUND. The table stays valid until its module unregisters it. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_interface_get(const char* name, uint32_t index,
                                                            const void** p_table, void** p_context);

#ifdef __cplusplus
}
#endif

#endif /* PMLIB_MANAGER_H_ */
