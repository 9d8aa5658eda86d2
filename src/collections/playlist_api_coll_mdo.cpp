// Items of a collection as data objects of the context "pmlib_ctx_pldata": the module serves them
// through a provider table of the manager's MDO service, rendering stored item values as display
// texts through the attribute implementations, asked either by attribute name or by the value
// keys of the manager's lists (the module-wide value-key map).
#include <cstdint>

#include "attributes/playlist_impl_attributes.h"
#include "collections/playlist_coll_call.h"
#include "collections/playlist_collection.h"
#include "core/pmcore_datatypes.h"
#include "core/pmcore_hashtable.h"
#include "core/pmcore_memory.h"
#include "core/pmcore_string.h"
#include "core/pmcore_stringmap.h"
#include "frame/playlist_api_call.h"
#include "frame/playlist_error_map.h"
#include "frame/playlist_lock_guard.h"
#include "frame/playlist_module_state.h"
#include "pmlib/playlist.h"

namespace pmlib::collections {
namespace {

constexpr char kPldataContext[] = "pmlib_ctx_pldata";
constexpr char kLocalePlaylist[] = "pmlib_locale_playlist";
constexpr char kLocaleMusic[] = "pmlib_locale_music";

// List value keys and the attribute that renders them.
constexpr const char* kValueKeys[][2] = {
    {"_sdkmgr_val_list_artist_type_id", PMLIB_PLAYLIST_ATTR_ARTIST_TYPE},
    {"_sdkmgr_val_list_era_id", PMLIB_PLAYLIST_ATTR_ERA},
    {"_sdkmgr_val_list_genre_id", PMLIB_PLAYLIST_ATTR_GENRE},
    {"_sdkmgr_val_list_origin_id", PMLIB_PLAYLIST_ATTR_ORIGIN},
    {"_sdkmgr_val_list_mood_data", PMLIB_PLAYLIST_ATTR_MOOD},
    {"_sdkmgr_val_list_mood_id", PMLIB_PLAYLIST_ATTR_MOOD},
    {"_sdkmgr_val_list_tempo_value", PMLIB_PLAYLIST_ATTR_TEMPO},
    // The level keys the attributes render (an item's genre at level 1, its mood family, ...).
    // Without them a host could ask for a level only by a key that is never routed to the
    // attribute that knows it.
    {"pmlib_val_list_l1genre", PMLIB_PLAYLIST_ATTR_GENRE},
    {"pmlib_val_list_l2genre", PMLIB_PLAYLIST_ATTR_GENRE},
    {"pmlib_val_list_l3genre", PMLIB_PLAYLIST_ATTR_GENRE},
    {"pmlib_val_list_l1arttype", PMLIB_PLAYLIST_ATTR_ARTIST_TYPE},
    {"pmlib_val_list_l2arttype", PMLIB_PLAYLIST_ATTR_ARTIST_TYPE},
    {"pmlib_val_list_l1origin", PMLIB_PLAYLIST_ATTR_ORIGIN},
    {"pmlib_val_list_l2origin", PMLIB_PLAYLIST_ATTR_ORIGIN},
    {"pmlib_val_list_l3origin", PMLIB_PLAYLIST_ATTR_ORIGIN},
    {"pmlib_val_list_l4origin", PMLIB_PLAYLIST_ATTR_ORIGIN},
    {"pmlib_val_desc_l1era", PMLIB_PLAYLIST_ATTR_ERA},
    {"pmlib_val_desc_l2era", PMLIB_PLAYLIST_ATTR_ERA},
    {"pmlib_val_desc_l3era", PMLIB_PLAYLIST_ATTR_ERA},
    {"pmlib_val_l1mood", PMLIB_PLAYLIST_ATTR_MOOD},
    {"pmlib_val_l2mood", PMLIB_PLAYLIST_ATTR_MOOD},
    {"pmlib_val_l1tempo", PMLIB_PLAYLIST_ATTR_TEMPO},
    {"pmlib_val_l2tempo", PMLIB_PLAYLIST_ATTR_TEMPO},
};

// Keys and values are constant texts, kept by reference.
pmlib_error_t create_value_key_map(pmcore_stringmap_t* out) {
  pmcore_stringmap_t map = nullptr;
  pmlib_error_t result = pmcore_stringmap_create(
      &map, PMCORE_HASH_KEYS_BY_REFERENCE | PMCORE_STRINGMAP_VALUES_BY_REFERENCE);
  if (result != 0) return result;
  for (const auto& pair : kValueKeys) {
    result = pmcore_stringmap_set(map, pair[0], pair[1]);
    if (result != 0) {
      pmcore_stringmap_delete(map);
      return result;
    }
  }
  *out = map;
  return 0;
}

// Per attribute: its implementation and, once a value was rendered, the criterion that renders.
// The implementation (not the column) is kept so that the data object outlives its collection
// safely: implementations live as long as the module.
struct CriterionSlot {
  const attributes::AttributeImpl* implementation;
  attributes::Criterion criterion;
};

// One value of the item. `text` is an own copy of a text value (nullptr for a number), so that
// the data object stays readable when the collection's text table moves or goes away.
struct ValueRecord {
  uint32_t value;
  uint32_t ident_id;
  char* text;
};

// The provider context of one pldata data object.
struct PldataContext {
  pmlib_user_handle_t user;
  pmlib_locale_handle_t locale;
  pmcore_hashtable_t criteria;     // attribute name -> CriterionSlot (copied)
  pmcore_hashtable_t item_values;  // attribute name -> ValueRecord (copied), several per name
};

void release_criterion_slot(void* data, uint32_t /*size*/) {
  auto* slot = static_cast<CriterionSlot*>(data);
  if (slot->criterion != nullptr) slot->implementation->criterion_release(slot->criterion);
}

void release_value_record(void* data, uint32_t /*size*/) {
  pmcore::mem_free(static_cast<ValueRecord*>(data)->text);
}

void free_context(PldataContext* context) {
  if (context == nullptr) return;
  const frame::Services& services = frame::services();
  if (context->user != nullptr && services.userinfo != nullptr) {
    services.userinfo->release_user(context->user);
  }
  if (context->locale != nullptr && services.lists != nullptr) {
    services.lists->locale_release(context->locale);
  }
  pmcore_hashtable_delete(context->criteria);
  pmcore_hashtable_delete(context->item_values);
  pmcore::mem_free(context);
}

PldataContext* as_context(void* context) { return static_cast<PldataContext*>(context); }

// ---- The provider table ----

pmlib_error_t provider_get_context(void* /*context*/, const char** out) {
  if (out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  *out = kPldataContext;
  return 0;
}

pmlib_error_t provider_child_count(void* /*context*/, const char* /*key*/, uint32_t* out) {
  if (out != nullptr) *out = 0;
  return 0;
}

pmlib_error_t provider_child_get(void* /*context*/, const char* /*key*/, uint32_t /*index*/,
                                 pmlib_mdo_handle_t* /*out*/) {
  return PMLIB_PLAYLIST_NOTICE_NOT_FOUND;
}

// Counts the key exactly as given: a list value key counts 0 although get value maps it.
pmlib_error_t provider_value_count(void* context, const char* key, uint32_t* out) {
  if (out == nullptr) return 0;
  uint32_t count = 0;
  pmcore_hashtable_value_count(as_context(context)->item_values, key, &count);
  *out = count;
  return 0;
}

pmlib_error_t value_get(PldataContext* context, const char* key, uint32_t index, const char** out) {
  if (out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  const char* name = nullptr;
  if (pmcore_stringmap_get(frame::value_key_map(), key, 0, &name) != 0 || name == nullptr) {
    name = key;
  }
  // Index 0 names no value; the position below would wrap.
  if (index == 0) return PMLIB_PLAYLIST_NOTICE_NOT_FOUND;
  for (uint32_t position = index - 1;; ++position) {
    void* data = nullptr;
    pmlib_error_t result =
        pmcore_hashtable_get(context->item_values, name, position, &data, nullptr);
    if (result != 0) return result;
    const auto* record = static_cast<const ValueRecord*>(data);
    void* slot_data = nullptr;
    if (pmcore_hashtable_get(context->criteria, name, 0, &slot_data, nullptr) != 0) continue;
    auto* slot = static_cast<CriterionSlot*>(slot_data);
    if (slot->criterion == nullptr) {
      result = slot->implementation->criterion_create(&slot->criterion);
      if (result != 0) return result;
    }
    const char* text = nullptr;
    if (record->text != nullptr) {
      if (slot->implementation->value_text == nullptr) continue;
      result = slot->implementation->value_text(slot->criterion, record->text, key, context->locale,
                                                &text);
    } else {
      if (slot->implementation->value_number == nullptr) continue;
      result = slot->implementation->value_number(slot->criterion, record->value, key,
                                                  context->locale, &text);
    }
    // The first value at or after the position that the attribute can render. Memory running
    // out is no value it cannot render: skipping it would tell the host there is no value.
    if (PMLIB_FAILED(result) &&
        frame::low_bits_of(result) == frame::low_bits_of(PMLIB_PLAYLIST_E_MEMORY)) {
      return result;
    }
    if (result != 0) continue;
    *out = text;
    return 0;
  }
}

pmlib_error_t provider_value_get(void* context, const char* key, uint32_t index, const char** out) {
  return frame::map_foreign_code(value_get(as_context(context), key, index, out));
}

pmlib_error_t provider_locale_set(void* context, pmlib_locale_handle_t locale) {
  const pmlib_list_service_t* lists = frame::services().lists;
  if (lists == nullptr) return PMLIB_PLAYLIST_E_NOT_INITIALIZED;
  PldataContext* record = as_context(context);
  if (locale != nullptr) {
    pmlib_error_t result = lists->locale_addref(locale);
    if (result != 0) return frame::map_foreign_code(result);
  }
  if (record->locale != nullptr) lists->locale_release(record->locale);
  record->locale = locale;
  return 0;
}

pmlib_error_t provider_locale_get(void* context, pmlib_locale_handle_t* out) {
  if (out == nullptr) return PMLIB_PLAYLIST_E_ARGUMENT;
  *out = as_context(context)->locale;
  return 0;
}

pmlib_error_t provider_release(void* context) {
  free_context(as_context(context));
  return 0;
}

const pmlib_mdo_provider_t kPldataProvider = {
    nullptr,
    provider_get_context,
    provider_child_count,
    provider_child_get,
    provider_value_count,
    provider_value_get,
    nullptr,
    nullptr,
    provider_locale_set,
    provider_locale_get,
    provider_release,
    nullptr,
};

// ---- Building one data object ----

pmlib_error_t new_context(pmlib_user_handle_t user, PldataContext** out,
                          const char** locale_name_out) {
  const frame::Services& services = frame::services();
  auto* context = static_cast<PldataContext*>(pmcore::mem_alloc_zeroed(1, sizeof(PldataContext)));
  if (context == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
  pmlib_error_t result = services.userinfo->addref(user);
  if (result != 0) {
    free_context(context);
    return result;
  }
  context->user = user;
  const char* locale_name = kLocalePlaylist;
  result = services.lists->locale_load(locale_name, &context->locale);
  if (result != 0) {
    locale_name = kLocaleMusic;
    context->locale = nullptr;
    result = services.lists->locale_load(locale_name, &context->locale);
  }
  if (result == 0) {
    result = pmcore_hashtable_create(&context->criteria, 0, release_criterion_slot);
  }
  if (result == 0) {
    result = pmcore_hashtable_create(&context->item_values, PMCORE_HASH_MULTI_VALUE,
                                     release_value_record);
  }
  if (result != 0) {
    free_context(context);
    return result;
  }
  *out = context;
  *locale_name_out = locale_name;
  return 0;
}

// Under the collection's read lock: the criteria slots and the values of one item.
pmlib_error_t copy_item(const Collection* record, uint32_t ident_id, PldataContext* context) {
  uint32_t columns = column_count(record);
  for (uint32_t i = 0; i < columns; ++i) {
    AttributeColumn* column = nullptr;
    const char* name = nullptr;
    pmlib_error_t result = column_at(record, i, &column, &name);
    if (result == PMCORE_DT_OUT_OF_RANGE) break;
    if (result != 0) return result;
    const CriterionSlot slot = {column->implementation, nullptr};
    result = pmcore_hashtable_add(context->criteria, name, &slot, sizeof slot, true);
    if (result != 0) return result;
    const ValueEntry* entries = nullptr;
    uint32_t count = 0;
    result = column_item_entries(column, ident_id, &entries, &count);
    if (result == PMCORE_DT_NOT_FOUND) continue;
    if (result != 0) return result;
    for (uint32_t k = 0; k < count; ++k) {
      ValueRecord value = {entries[k].value, entries[k].ident_id, nullptr};
      if ((value.value & attributes::kItemValueTextBit) != 0) {
        const char* text = nullptr;
        result = value_text(record, value.value, &text);
        if (result != 0) return result;
        value.text = pmcore_string_dup(text);
        if (value.text == nullptr) return PMLIB_PLAYLIST_E_MEMORY;
      }
      result = pmcore_hashtable_add(context->item_values, name, &value, sizeof value, true);
      if (result != 0) {
        pmcore::mem_free(value.text);
        return result;
      }
    }
  }
  return 0;
}

pmlib_error_t get_mdo(Collection* record, pmlib_user_handle_t user, const char* ident,
                      pmlib_mdo_handle_t* out) {
  frame::ReadGuard guard(record->lock);
  if (!guard.ok()) return guard.result();
  uint32_t ident_id = 0;
  pmlib_error_t result = pmcore_stringtable_find(record->idents, ident, &ident_id);
  if (result != 0) return result;  // absent: the not-found notice
  pmcore_stringmap_t map = nullptr;
  result = frame::value_key_map_get_or_create(create_value_key_map, &map);
  if (result != 0) return result;
  PldataContext* context = nullptr;
  const char* locale_name = nullptr;
  result = new_context(user, &context, &locale_name);
  if (result != 0) return result;
  const pmlib_mdo_service_t* mdo_service = frame::services().mdo;
  pmlib_mdo_handle_t mdo = nullptr;
  result =
      mdo_service->create(frame::client(), context, &kPldataProvider, user, locale_name, 0, &mdo);
  if (result != 0) {
    free_context(context);
    return result;
  }
  // From here the data object owns the context: its last release frees it.
  result = copy_item(record, ident_id, context);
  if (result != 0) {
    mdo_service->release_mdo(mdo);
    return result;
  }
  *out = mdo;
  return 0;
}

}  // namespace
}  // namespace pmlib::collections

extern "C" {

PMLIB_PLAYLIST_API pmlib_error_t pmlib_playlist_collection_get_mdo(
    pmlib_playlist_collection_handle_t collection, pmlib_user_handle_t user, const char* ident,
    pmlib_mdo_handle_t* p_mdo) {
  pmlib::frame::ApiCall call("pmlib_playlist_collection_get_mdo");
  call.require_initialized();
  call.require_text(ident);
  call.require_out(p_mdo);
  call.require_handle_present(user);
  call.validate_user(user);
  pmlib::collections::check_collection(call, collection);
  return call.run([&]() -> pmlib_error_t {
    return pmlib::collections::get_mdo(pmlib::collections::from_handle(collection), user, ident,
                                       p_mdo);
  });
}

}  // extern "C"
