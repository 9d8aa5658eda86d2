// The collection record: making, registering and destroying it, its attribute columns, option
// defaults and references, and the exported calls that create, release, name and rename a
// collection.
#include <cstdint>

#include "collections/playlist_coll_call.h"
#include "collections/playlist_coll_index.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_log.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_lock_guard.h"
#include "frame/playlist_module_state.h"
#include "pmlib/playlist.h"

namespace pmlib::collections {
namespace {

// Collections in `joined` order by name, byte by byte.
int compare_collection_names(uintptr_t a, uintptr_t b) {
  return pmcore_string_compare(reinterpret_cast<const Collection*>(a)->name,
                               reinterpret_cast<const Collection*>(b)->name);
}

// Unsigned comparison of the ident ids of two value entries: the order of every column.
int compare_entry_ident(const void* a, const void* b) {
  uint32_t left = static_cast<const ValueEntry*>(a)->ident_id;
  uint32_t right = static_cast<const ValueEntry*>(b)->ident_id;
  return left < right ? -1 : (left > right ? 1 : 0);
}

// Element release of `attributes`: the value is the column itself, kept by reference.
void release_column_value(void* data, uint32_t /*size*/) {
  column_release(static_cast<AttributeColumn*>(data));
}

// Replaces an owned text by a copy of text (or by none); the old one stays when memory runs out.
pmlib_error_t replace_text(char** field, const char* text) {
  char* copy = nullptr;
  if (text != nullptr) {
    copy = pmcore_string_dup(text);
    if (copy == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  }
  pmcore::mem_free(*field);
  *field = copy;
  return 0;
}

}  // namespace

// ---- Record lifecycle ----------------------------------------------------------------------

pmlib_error_t new_record(Collection** out) {
  auto* record = static_cast<Collection*>(pmcore::mem_alloc_zeroed(1, sizeof(Collection)));
  if (record == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  record->magic = kCollectionMagic;
  // The attribute map has its own lock although the collection's lock guards it: its lookups and
  // its enumeration memo write to the table, and readers run in parallel under the read lock.
  pmlib_error_t result =
      pmcore_hashtable_create(&record->attributes, PMCORE_FLAG_LOCKED, release_column_value);
  if (result == 0) result = pmcore_rwlock_create(&record->lock);
  if (result == 0) result = pmcore_stringtable_create(&record->idents, 0);
  if (result == 0) result = pmcore_stringtable_create(&record->texts, 0);
  if (result == 0) result = pmcore_stringmap_create(&record->options, PMCORE_FLAG_LOCKED);
  if (result == 0)
    result = pmcore_vector_create(&record->joined, 0, compare_collection_names, nullptr);
  if (result == 0) result = pmcore_vector_add(record->joined, reinterpret_cast<uintptr_t>(record));
  if (result != 0) {
    destroy(record);
    return result;
  }
  *out = record;
  return 0;
}

pmlib_error_t attach_registered_attributes(Collection* record) {
  // The first failure is the answer: a collection that silently lacked an attribute would refuse
  // every statement naming it, long after its create succeeded.
  pmlib_error_t first_failure = 0;
  uint32_t count = attributes::registry_count();
  for (uint32_t i = 0; i < count; ++i) {
    const attributes::AttributeImpl* impl = attributes::registry_get(i);
    AttributeColumn* column = nullptr;
    pmlib_error_t result = column_create(impl, &column);
    if (result == 0) {
      const char* name = nullptr;
      result = impl->get_name(&name);
      if (result == 0) {
        result = insert_column(record, name, column);
      } else {
        column_release(column);
      }
    }
    if (result != 0 && first_failure == 0) first_failure = result;
  }
  return first_failure;
}

pmlib_error_t install_option_defaults(Collection* record) {
  for (const auto& option : kOptionDefaults) {
    pmlib_error_t result = pmcore_stringmap_set(record->options, option[0], option[1]);
    if (result != 0) return result;
  }
  return 0;
}

pmlib_error_t set_name(Collection* record, const char* text) {
  char* copy = nullptr;
  if (text != nullptr && (copy = pmcore_string_dup(text)) == nullptr) {
    return PMLIB_PLAYLIST_E_MEMORY;
  }
  // Odd before the old name can be freed, even again once the new one stands (name_in_force).
  const uint32_t version = __atomic_load_n(&record->name_version, __ATOMIC_RELAXED);
  __atomic_store_n(&record->name_version, version + 1, __ATOMIC_SEQ_CST);
  char* old = record->name;
  __atomic_store_n(&record->name, copy, __ATOMIC_SEQ_CST);
  pmcore::mem_free(old);
  __atomic_store_n(&record->name_version, version + 2, __ATOMIC_SEQ_CST);
  return 0;
}

pmlib_error_t set_stored_name(Collection* record, const char* text) {
  return replace_text(&record->stored_name, text);
}

pmlib_error_t register_record(Collection* record) {
  const pmlib_handle_service_t* handles = frame::services().handles;
  if (handles == nullptr) return PMLIB_PLAYLIST_E_NOT_INITIALIZED;
  pmlib_error_t result = handles->add(frame::client(), record, kCollectionMagic, destroy);
  if (result != 0) return result;
  // A collection that cannot be offered to the vibemap module still works as a collection.
  pmlib_error_t provider = register_provider(record);
  if (provider != 0) PMCORE_LOG_ERROR(provider);
  return 0;
}

void destroy(void* object) {
  auto* record = static_cast<Collection*>(object);
  if (record == nullptr) return;
  unregister_provider(record);
  pmcore_rwlock_delete(record->lock);
  record->lock = nullptr;
  // Element 0 is the record itself and holds no reference. After the module's teardown the
  // handle service is gone and the manager disposes of the remaining handles itself.
  const pmlib_handle_service_t* handles = frame::services().handles;
  uint32_t members = member_count(record);
  for (uint32_t i = 1; i < members && handles != nullptr; ++i) {
    handles->release_handle(member_at(record, i));
  }
  pmcore_vector_delete(record->joined);
  pmcore_hashtable_delete(record->attributes);
  pmcore::mem_free(record->column_list);
  record->column_list = nullptr;
  pmcore_stringtable_delete(record->idents);
  pmcore_stringtable_delete(record->texts);
  pmcore_stringmap_delete(record->options);
  pmcore::mem_free(record->name);
  pmcore::mem_free(record->stored_name);
  pmcore_stringtable_delete(record->sync_absent);
  pmcore_vector2_delete(record->sync_present);
  record->magic = 0;
  pmcore::mem_free(record);
}

pmlib_error_t add_reference(const Collection* record) {
  if (record == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  const pmlib_handle_service_t* handles = frame::services().handles;
  if (handles == nullptr) return PMLIB_PLAYLIST_E_NOT_INITIALIZED;
  return handles->addref(record);
}

pmlib_error_t release_reference(const Collection* record) {
  if (record == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  const pmlib_handle_service_t* handles = frame::services().handles;
  if (handles == nullptr) return PMLIB_PLAYLIST_E_NOT_INITIALIZED;
  return handles->release_handle(record);
}

// ---- Attribute columns ---------------------------------------------------------------------

namespace {

// Whether adds take the plain road (see set_plain_add).
bool g_plain_add = false;

// Every change of the values drops evaluation's look-up; most changes meet none. Changes hold the
// write lock, so no reader can be building one meanwhile.
void drop_index(AttributeColumn* column) {
  if (__atomic_load_n(&column->index, __ATOMIC_RELAXED) != nullptr) index_column_changed(column);
}

}  // namespace

pmlib_error_t column_create(const attributes::AttributeImpl* implementation,
                            AttributeColumn** out) {
  auto* column =
      static_cast<AttributeColumn*>(pmcore::mem_alloc_zeroed(1, sizeof(AttributeColumn)));
  if (column == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  column->implementation = implementation;
  pmlib_error_t result =
      pmcore_vector2_create(&column->values, sizeof(ValueEntry), 0, nullptr, nullptr);
  // Sorting the empty vector stores the comparator and the sorted state, so that every insertion
  // keeps the entries ordered by ident id and every search is binary, from the first value on.
  if (result == 0) result = column_sort(column);
  if (result != 0) {
    column_release(column);
    return result;
  }
  *out = column;
  return 0;
}

void column_release(AttributeColumn* column) {
  if (column == nullptr) return;
  index_column_changed(column);
  pmcore_vector2_delete(column->values);
  pmcore::mem_free(column);
}

pmlib_error_t insert_column(Collection* record, const char* name, AttributeColumn* column) {
  const bool foreign = !attributes::registry_holds(column->implementation);
  record->column_list_fresh = 0;  // also a column replaced under its name is released here
  pmlib_error_t result =
      pmcore_hashtable_add(record->attributes, name, column, sizeof(AttributeColumn), false);
  if (result != 0) {
    column_release(column);
  } else if (foreign) {
    ++record->foreign_columns;
  }
  return result;
}

pmlib_error_t find_attribute_column(const Collection* record, const char* name,
                                    AttributeColumn** out) {
  void* data = nullptr;
  pmlib_error_t result = pmcore_hashtable_get(record->attributes, name, 0, &data, nullptr);
  if (result == 0) *out = static_cast<AttributeColumn*>(data);
  return result;
}

uint32_t column_count(const Collection* record) {
  uint32_t count = 0;
  if (pmcore_hashtable_count(record->attributes, &count) != 0) return 0;
  return count;
}

pmlib_error_t column_at(const Collection* record, uint32_t index, AttributeColumn** out,
                        const char** key_out) {
  void* data = nullptr;
  const char* key = nullptr;
  pmlib_error_t result = pmcore_hashtable_enum(record->attributes, index, &key, &data, nullptr);
  if (result != 0) return result;
  *out = static_cast<AttributeColumn*>(data);
  if (key_out != nullptr) *key_out = key;
  return 0;
}

bool columns_in_order(Collection* record, AttributeColumn* const** columns_out,
                      uint32_t* count_out) {
  if (record->column_list_fresh == 0) {
    const uint32_t count = column_count(record);
    auto* list = static_cast<AttributeColumn**>(
        pmcore::mem_alloc((count == 0 ? 1 : count) * sizeof(AttributeColumn*)));
    if (list == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (column_at(record, i, &list[i]) != 0) {
        pmcore::mem_free(list);
        return false;
      }
    }
    pmcore::mem_free(record->column_list);
    record->column_list = list;
    record->column_list_count = count;
    record->column_list_fresh = 1;
  }
  *columns_out = record->column_list;
  *count_out = record->column_list_count;
  return true;
}

pmlib_error_t column_sort(AttributeColumn* column) {
  drop_index(column);
  return pmcore_vector2_sort(column->values, compare_entry_ident, false);
}

void column_entries(const AttributeColumn* column, const ValueEntry** entries_out,
                    uint32_t* count_out) {
  void* data = nullptr;
  uint32_t count = 0;
  if (pmcore_vector2_info(column->values, &data, nullptr, &count) != 0 || count == 0) {
    data = nullptr;
    count = 0;
  }
  *entries_out = static_cast<const ValueEntry*>(data);
  *count_out = count;
}

pmlib_error_t column_item_entries(const AttributeColumn* column, uint32_t ident_id,
                                  const ValueEntry** first_out, uint32_t* count_out) {
  *first_out = nullptr;
  *count_out = 0;
  const ValueEntry key = {0, ident_id};
  uint32_t first = 0;
  pmlib_error_t result = pmcore_vector2_find(column->values, &key, &first);
  if (result != 0) return result;
  const ValueEntry* entries = nullptr;
  uint32_t count = 0;
  column_entries(column, &entries, &count);
  uint32_t end = first;
  while (end < count && entries[end].ident_id == ident_id) ++end;
  *first_out = entries + first;
  *count_out = end - first;
  return 0;
}

pmlib_error_t column_add_value(AttributeColumn* column, uint32_t ident_id, uint32_t value) {
  const ValueEntry* entries = nullptr;
  uint32_t held = 0;
  column_entries(column, &entries, &held);
  if (!g_plain_add && (held == 0 || entries[held - 1].ident_id < ident_id)) {
    // The item has no entries yet and sorts after every other: where the sorted insertion below
    // would put the entry, without its searches.
    drop_index(column);
    const ValueEntry entry = {value, ident_id};
    return pmcore_vector2_append(column->values, &entry, 1);
  }
  const ValueEntry* first = nullptr;
  uint32_t count = 0;
  pmlib_error_t result = column_item_entries(column, ident_id, &first, &count);
  if (result != 0 && result != PMCORE_DT_NOT_FOUND) return result;
  for (uint32_t i = 0; i < count; ++i) {
    if (first[i].value == value) return 0;
  }
  drop_index(column);
  const ValueEntry entry = {value, ident_id};
  return pmcore_vector2_add(column->values, &entry, sizeof entry, nullptr);
}

void set_plain_add(bool plain) { g_plain_add = plain; }
bool plain_add() { return g_plain_add; }

pmlib_error_t column_remove_item(AttributeColumn* column, uint32_t ident_id) {
  const ValueEntry key = {0, ident_id};
  uint32_t first = 0;
  pmlib_error_t result = pmcore_vector2_find(column->values, &key, &first);
  if (result == PMCORE_DT_NOT_FOUND) return 0;
  if (result != 0) return result;
  const ValueEntry* entries = nullptr;
  uint32_t count = 0;
  column_entries(column, &entries, &count);
  uint32_t last = first;
  while (last + 1 < count && entries[last + 1].ident_id == ident_id) ++last;
  index_column_changed(column);
  return pmcore_vector2_remove_range(column->values, first, last);
}

pmlib_error_t value_text(const Collection* record, uint32_t item_value, const char** out) {
  if ((item_value & attributes::kItemValueTextBit) == 0) return PMLIB_PLAYLIST_E_ARGUMENT;
  return pmcore_stringtable_get(record->texts, item_value & ~attributes::kItemValueTextBit, out);
}

// ---- Joined members ------------------------------------------------------------------------

uint32_t member_count(const Collection* record) {
  uint32_t count = 0;
  if (pmcore_vector_count(record->joined, &count) != 0) return 0;
  return count;
}

Collection* member_at(const Collection* record, uint32_t index) {
  uintptr_t value = 0;
  if (pmcore_vector_get(record->joined, index, &value) != 0) return nullptr;
  return reinterpret_cast<Collection*>(value);
}

MemberReadLock::MemberReadLock(const Collection* owner, const Collection* member) {
  if (member == owner) return;
  result_ = pmcore_rwlock_read_lock(member->lock);
  if (result_ == 0) taken_ = member->lock;
}

MemberReadLock::~MemberReadLock() {
  if (taken_ != nullptr) pmcore_rwlock_unlock(taken_);
}

}  // namespace pmlib::collections

// ---- Exported calls --------------------------------------------------------------------------

using pmlib::collections::Collection;
using pmlib::collections::from_handle;
using pmlib::collections::kCollectionMagic;
using pmlib::frame::ApiCall;

extern "C" {

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_create(
    const char* collection_name, pmlib_playlist_collection_handle_t* p_collection) {
  ApiCall call("pmlib_playlist_collection_create");
  call.require_initialized();
  call.require_text(collection_name);
  call.require_out(p_collection);
  return call.run([&]() -> pmlib_error_t {
    namespace c = pmlib::collections;
    Collection* record = nullptr;
    pmlib_error_t result = c::new_record(&record);
    if (result != 0) return result;
    result = c::attach_registered_attributes(record);
    if (result == 0) result = c::install_option_defaults(record);
    if (result == 0) result = c::set_name(record, collection_name);
    if (result == 0) result = c::register_record(record);
    if (result != 0) {
      c::destroy(record);
      return result;
    }
    *p_collection = c::to_handle(record);
    return 0;
  });
}

PMLIB_PLAYLIST_API pmlib_error_t
pmlib_playlist_collection_release(pmlib_playlist_collection_handle_t collection) {
  ApiCall call("pmlib_playlist_collection_release");
  call.require_initialized();
  if (call.ok() && collection == nullptr) return call.finish(0);
  call.validate(collection, kCollectionMagic);
  return call.run([&]() -> pmlib_error_t {
    return pmlib::collections::release_reference(from_handle(collection));
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_get_name(
    pmlib_playlist_collection_handle_t collection, const char** p_collection_name) {
  ApiCall call("pmlib_playlist_collection_get_name");
  call.require_initialized();
  call.require_out(p_collection_name);
  pmlib::collections::check_collection(call, collection);
  return pmlib::collections::run_reading(call, collection, [&](Collection* record) {
    *p_collection_name = record->name;
    return pmlib_error_t{0};
  });
}

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_update_name(
    pmlib_playlist_collection_handle_t collection, const char* collection_name) {
  ApiCall call("pmlib_playlist_collection_update_name");
  call.require_initialized();
  call.require_text(collection_name);
  pmlib::collections::check_collection(call, collection);
  return pmlib::collections::run_writing(call, collection, [&](Collection* record) {
    // stored_name stays: the next store replaces the record stored under the old name.
    return pmlib::collections::set_name(record, collection_name);
  });
}

}  // extern "C"
