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

/* Initialises the manager (counted: each call needs a matching shutdown) and hands out its handle.
 * The configuration of the first call wins; config may be NULL for the defaults. The handle stays
 * valid until the last shutdown. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_initialize(const pmlib_manager_config_t* config,
                                                         pmlib_manager_handle_t* p_manager);
/* Undoes one initialise. The last one calls the shutdown callback of every registered client and
 * frees everything the manager holds. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_shutdown(pmlib_manager_handle_t manager);
/* "3.05.4", the version text the playlist module accepts. Static text. */
PMLIB_MANAGER_API const char* pmlib_manager_get_version(void);

typedef struct {
  pmlib_error_t error_code;
  pmlib_error_t source_error_code;
  const char* error_api;         /* call name, or NULL */
  const char* error_description; /* message, or NULL */
} pmlib_error_info_t;
/* The last error information set on the calling thread. The record and its texts belong to the
 * thread and stay valid until the next error information is set on it. Never NULL. */
PMLIB_MANAGER_API const pmlib_error_info_t* pmlib_manager_error_info(void);

#define PMLIB_LOG_LEVEL_ERROR 0x1
#define PMLIB_LOG_LEVEL_WARNING 0x2
#define PMLIB_LOG_LEVEL_INFO 0x4
#define PMLIB_LOG_LEVEL_TRACE 0x8
#define PMLIB_LOG_PACKAGE_ALL 0xFFFFFFFFu
/* Receives every message that passes the level masks: source line (0 when none), source file or
 * call name (may be NULL), level bit, code, and the formatted message (NULL when none). */
typedef void (*pmlib_log_fn)(void* user_data, uint32_t line, const char* source, uint32_t level,
                             pmlib_error_t code, const char* message /* formatted, or NULL */);
/* Sets (NULL: clears) the host's log callback. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_logging_set_callback(pmlib_log_fn callback,
                                                                   void* user_data);
/* Sets the level mask of one package (0..255), or of all with PMLIB_LOG_PACKAGE_ALL. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_logging_set_levels(uint32_t package_id,
                                                                 uint32_t level_mask);

/* Users: a handle with one reference, given back with pmlib_manager_user_release. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_user_create(pmlib_user_handle_t* p_user);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_user_release(pmlib_user_handle_t user);

/* Data objects: build, read, reference-count. A created object carries one reference. Texts handed
 * out live as long as the object. Ordinals count from 1; past the last one answers low bits 3. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_create(const char* context,
                                                         pmlib_mdo_handle_t* p_mdo);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_value_add(pmlib_mdo_handle_t mdo, const char* key,
                                                            const char* value);
/* The parent takes a reference to the child; the caller keeps its own. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_child_add(pmlib_mdo_handle_t parent,
                                                            pmlib_mdo_handle_t child);
/* Builds a data object tree from its JSON form ("context", "values", "children"). */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_from_json(const char* json,
                                                            pmlib_mdo_handle_t* p_mdo);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_get_type(pmlib_mdo_handle_t mdo,
                                                           const char** p_context);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_value_count(pmlib_mdo_handle_t mdo,
                                                              const char* key, uint32_t* p_count);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_value_get(pmlib_mdo_handle_t mdo, const char* key,
                                                            uint32_t ordinal /* from 1 */,
                                                            const char** p_value);
/* Child keys match a child's context by the part before "!"; the rest is ignored. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_child_count(pmlib_mdo_handle_t mdo,
                                                              const char* child_key,
                                                              uint32_t* p_count);
/* The child handed out carries a reference of its own, given back with pmlib_manager_mdo_release.
 */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_child_get(pmlib_mdo_handle_t mdo,
                                                            const char* child_key,
                                                            uint32_t ordinal /* from 1 */,
                                                            pmlib_mdo_handle_t* p_child);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_addref(pmlib_mdo_handle_t mdo);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_mdo_release(pmlib_mdo_handle_t mdo);

/* List elements (for pmlib_playlist_collection_add_list_element and for showing ids as names).
 * Elements handed out carry a reference, given back with pmlib_manager_list_element_release. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_list_element_find(
    const char* list_type, const char* display_text, pmlib_list_element_handle_t* p_element);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_list_element_get(
    const char* list_type, uint32_t id, pmlib_list_element_handle_t* p_element);
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_list_element_id(pmlib_list_element_handle_t element,
                                                              uint32_t* p_id);
PMLIB_MANAGER_API pmlib_error_t
pmlib_manager_list_element_display(pmlib_list_element_handle_t element, const char** p_display);
PMLIB_MANAGER_API pmlib_error_t
pmlib_manager_list_element_level(pmlib_list_element_handle_t element, uint32_t* p_level);
PMLIB_MANAGER_API pmlib_error_t
pmlib_manager_list_element_release(pmlib_list_element_handle_t element);

/* Interfaces that modules registered (how a sibling module or a test reaches a provider table). */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_interface_count(const char* name, uint32_t* p_count);
/* index counts from 0 over the registrations under the name, in registration order; p_context may
 * be NULL. Past the last one: PMLIB_MANAGER_E_NOT_FOUND. */
PMLIB_MANAGER_API pmlib_error_t pmlib_manager_interface_get(const char* name, uint32_t index,
                                                            const void** p_table, void** p_context);

#ifdef __cplusplus
}
#endif

#endif /* PMLIB_MANAGER_H_ */
