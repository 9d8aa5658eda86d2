// The list service "_pmlib_listmanager_interface" and the host's list element calls: hierarchical
// lists, correlates and locales over the list data loaded at the manager's start, either the
// built-in data or the file named by the config's list_data_path.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lists/builtin_lists.h"
#include "lists/list_data.h"
#include "manager_internal.h"
#include "service_registry.h"

namespace pmmgr::lists {
namespace {

// The data between start and stop; null outside. Written only by start and stop, which the
// manager serialises; read by every call.
std::atomic<const ListData*> g_data{nullptr};

// The acquire pairs with the release store in load_documents, so a thread that sees the pointer
// also sees the finished records behind it. The load takes no hold on the data: a call has to end
// before stop deletes it.
const ListData* data() { return g_data.load(std::memory_order_acquire); }

// The cast happens only once the address is known to be that of an element record, so a foreign
// pointer is never read.
const Element* as_element(const ListData& d, const void* handle) {
  return d.owns_element(handle) ? static_cast<const Element*>(handle) : nullptr;
}

// Hands out a counted element reference.
pmlib_error_t hand_out(const Element* element, pmlib_list_element_handle_t* out) {
  // Null stands for a failed look-up, so callers can pass the result of find_id, find_text or
  // at_level without testing it. *out is then left unwritten.
  if (element == nullptr) return kErrNotFound;
  element->refs.add();
  *out = reinterpret_cast<pmlib_list_element_handle_t>(const_cast<Element*>(element));
  return kOk;
}

// Gives back one reference of a handle of kind T, after checking that the data owns it.
template <class T>
pmlib_error_t give_back(const void* handle, bool (ListData::*owns)(const void*) const) {
  // The start state is tested first, then ownership, and only then is the count touched. A release
  // beyond the last reference gets the same kErrBadHandle as a foreign pointer.
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (!(d->*owns)(handle)) return kErrBadHandle;
  return static_cast<const T*>(handle)->refs.release() ? kOk : kErrBadHandle;
}

// Reads a field of a live element into *out.
template <class Out, class Read>
pmlib_error_t read_element(pmlib_list_element_handle_t handle, Out* out, Read read) {
  // A null out is reported before the handle is looked at, so a call with both wrong answers
  // kErrArgument. The test is ownership, not the count: an element stays readable after its
  // references are given back, as long as the data is loaded.
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (out == nullptr) return kErrArgument;
  const Element* element = as_element(*d, handle);
  if (element == nullptr) return kErrBadHandle;
  *out = read(*element);
  return kOk;
}

// ---- The service table's entries, in table order. ----

pmlib_error_t table_release(const pmlib_list_service_t* /*self*/) { return kOk; }

// The data carries one locale, so the three properties select nothing: every locale loads the
// same lists.
pmlib_error_t list_load(const char* list_type, const char* /*property1*/, const char* /*property2*/,
                        const char* /*property3*/, uint32_t /*reserved1*/, uint32_t /*reserved2*/,
                        uint32_t /*reserved3*/, pmlib_list_handle_t* out_list) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (list_type == nullptr || out_list == nullptr) return kErrArgument;
  // The type has to match exactly, case included.
  const List* list = d->find_list(list_type);
  if (list == nullptr) return kErrNotFound;
  list->refs.add();
  *out_list = reinterpret_cast<pmlib_list_handle_t>(const_cast<List*>(list));
  return kOk;
}

pmlib_error_t list_release(pmlib_list_handle_t handle) {
  return give_back<List>(handle, &ListData::owns_list);
}

// level 0 hands out the element of that id and any other level its ancestor there. For an element
// at level 3, level 1 hands out its top element, while level 4 answers kErrNotFound, just as an
// unknown id does. The caller gives the reference back through element_release.
pmlib_error_t element_by_id(pmlib_list_handle_t handle, uint32_t id, uint32_t level,
                            pmlib_list_element_handle_t* out_element) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (out_element == nullptr) return kErrArgument;
  if (!d->owns_list(handle)) return kErrBadHandle;
  const Element* element = reinterpret_cast<const List*>(handle)->find_id(id);
  return hand_out(element == nullptr ? nullptr : element->at_level(level), out_element);
}

// Reads id and range in one call without handing out a reference, so there is nothing to release.
pmlib_error_t element_info(pmlib_list_handle_t handle, uint32_t id, uint32_t level,
                           uint32_t* out_id, uint32_t* out_low, uint32_t* out_high,
                           uint32_t* out_has_range) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (out_id == nullptr || out_low == nullptr || out_high == nullptr || out_has_range == nullptr) {
    return kErrArgument;
  }
  if (!d->owns_list(handle)) return kErrBadHandle;
  const Element* element = reinterpret_cast<const List*>(handle)->find_id(id);
  // From here on the ancestor replaces the element asked for: the id and range written are those
  // of the ancestor.
  if (element != nullptr) element = element->at_level(level);
  if (element == nullptr) return kErrNotFound;
  *out_id = element->id;
  *out_has_range = element->has_range ? 1 : 0;
  // Without a range, *out_low and *out_high keep the caller's values; *out_has_range tells whether
  // they were written.
  if (element->has_range) {
    *out_low = element->low;
    *out_high = element->high;
  }
  return kOk;
}

pmlib_error_t elements_under(pmlib_list_handle_t handle, uint32_t id, uint32_t level,
                             uint32_t* out_ids, uint32_t capacity, uint32_t* out_count) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (out_count == nullptr || level == 0 || (capacity != 0 && out_ids == nullptr)) {
    return kErrArgument;
  }
  if (!d->owns_list(handle)) return kErrBadHandle;
  const Element* top = reinterpret_cast<const List*>(handle)->find_id(id);
  uint32_t count = 0;
  if (top != nullptr && top->level == level) {
    count = top->under_count;
    std::copy_n(top->under, std::min(count, capacity), out_ids);
  }
  *out_count = count;
  return kOk;
}

pmlib_error_t element_by_text(pmlib_list_handle_t handle, const char* display_text,
                              uint32_t /*reserved*/, pmlib_list_element_handle_t* out_element) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (display_text == nullptr || out_element == nullptr) return kErrArgument;
  if (!d->owns_list(handle)) return kErrBadHandle;
  // Case does not matter, and of several elements with the same text the first in file order is
  // handed out.
  return hand_out(reinterpret_cast<const List*>(handle)->find_text(display_text), out_element);
}

pmlib_error_t element_release(pmlib_list_element_handle_t handle) {
  return give_back<Element>(handle, &ListData::owns_element);
}

// The text belongs to the loaded data: the caller must not free it, and it stays valid until stop,
// whatever happens to the element's references. The same holds for element_display.
pmlib_error_t element_type(pmlib_list_element_handle_t handle, const char** out_type) {
  return read_element(handle, out_type, [](const Element& e) { return e.list->type.c_str(); });
}

pmlib_error_t element_id(pmlib_list_element_handle_t handle, uint32_t* out_id) {
  return read_element(handle, out_id, [](const Element& e) { return e.id; });
}

pmlib_error_t element_display(pmlib_list_element_handle_t handle, const char** out_display) {
  return read_element(handle, out_display, [](const Element& e) { return e.display.c_str(); });
}

pmlib_error_t element_level(pmlib_list_element_handle_t handle, uint32_t* out_level) {
  return read_element(handle, out_level, [](const Element& e) { return e.level; });
}

// Stands apart from read_element because it has two outputs and a further outcome: an element
// without a range answers kErrNotFound, where element_info answers kOk with a flag of 0.
pmlib_error_t element_range(pmlib_list_element_handle_t handle, uint32_t* out_low,
                            uint32_t* out_high) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (out_low == nullptr || out_high == nullptr) return kErrArgument;
  const Element* element = as_element(*d, handle);
  if (element == nullptr) return kErrBadHandle;
  if (!element->has_range) return kErrNotFound;
  *out_low = element->low;
  *out_high = element->high;
  return kOk;
}

pmlib_error_t correlates_load(const char* name, uint32_t /*reserved1*/, uint32_t /*reserved2*/,
                              uint32_t /*reserved3*/, pmlib_correlates_handle_t* out_correlates) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (name == nullptr || out_correlates == nullptr) return kErrArgument;
  const Correlates* correlates = d->find_correlates(name);
  if (correlates == nullptr) return kErrNotFound;
  // Counts the correlates record alone. Its rows have counts of their own, raised by
  // correlates_set.
  correlates->refs.add();
  *out_correlates =
      reinterpret_cast<pmlib_correlates_handle_t>(const_cast<Correlates*>(correlates));
  return kOk;
}

pmlib_error_t correlates_release(pmlib_correlates_handle_t handle) {
  return give_back<Correlates>(handle, &ListData::owns_correlates);
}

// Picks the row of one element, so that a scorer can fix one side of the comparison and then ask
// correlation for many other ids. The set does not depend on the caller's reference to the
// correlates: its row lives as long as the data.
pmlib_error_t correlates_set(pmlib_correlates_handle_t handle, uint32_t id,
                             pmlib_correlation_set_handle_t* out_set) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (out_set == nullptr) return kErrArgument;
  if (!d->owns_correlates(handle)) return kErrBadHandle;
  const CorrelationRow* row = reinterpret_cast<const Correlates*>(handle)->row(id);
  if (row == nullptr) return kErrNotFound;
  row->refs.add();
  *out_set = reinterpret_cast<pmlib_correlation_set_handle_t>(const_cast<CorrelationRow*>(row));
  return kOk;
}

// An id that is no element of the list correlates kScoreUnknown with every element: the scorers
// use the answer directly as a score, and one stale id in a collection must not fail a whole
// playlist.
pmlib_error_t correlation(pmlib_correlation_set_handle_t handle, uint32_t id, int32_t* out_score) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (out_score == nullptr) return kErrArgument;
  // Has to precede the cast, since the next lines follow pointers stored in the row.
  if (!d->owns_row(handle)) return kErrBadHandle;
  const CorrelationRow* row = reinterpret_cast<const CorrelationRow*>(handle);
  // The other id is looked up in the list the correlates belong to. The row's own id gives 1000,
  // an explicitly paired id the score of its pair, and an id the list lacks gives -1000; all three
  // answer kOk.
  const Element* other = row->correlates->list->find_id(id);
  *out_score =
      other == nullptr ? kScoreUnknown : row->correlates->correlation(*row->element, *other);
  return kOk;
}

pmlib_error_t set_release(pmlib_correlation_set_handle_t handle) {
  return give_back<CorrelationRow>(handle, &ListData::owns_row);
}

// Matches one of the two names set when the data was built; any other name answers kErrNotFound.
pmlib_error_t locale_load(const char* name, pmlib_locale_handle_t* out_locale) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (name == nullptr || out_locale == nullptr) return kErrArgument;
  const Locale* locale = d->find_locale(name);
  if (locale == nullptr) return kErrNotFound;
  locale->refs.add();
  *out_locale = reinterpret_cast<pmlib_locale_handle_t>(const_cast<Locale*>(locale));
  return kOk;
}

// The properties are language, region and script, in that order; each out may be NULL.
pmlib_error_t locale_info(pmlib_locale_handle_t handle, uint32_t /*reserved1*/,
                          const char** out_property1, const char** out_property2,
                          const char** out_property3, uint32_t /*reserved2*/) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  // The handle is only checked, not read: the three texts come from the data and are the same for
  // both locales. They remain valid until stop.
  if (!d->owns_locale(handle)) return kErrBadHandle;
  if (out_property1 != nullptr) *out_property1 = d->language().c_str();
  if (out_property2 != nullptr) *out_property2 = d->region().c_str();
  if (out_property3 != nullptr) *out_property3 = d->script().c_str();
  return kOk;
}

// Each successful call has to be matched by one more locale_release. It does not require that a
// reference is already held.
pmlib_error_t locale_addref(pmlib_locale_handle_t handle) {
  const ListData* d = data();
  if (d == nullptr) return kErrNotInitialized;
  if (!d->owns_locale(handle)) return kErrBadHandle;
  reinterpret_cast<const Locale*>(handle)->refs.add();
  return kOk;
}

pmlib_error_t locale_release(pmlib_locale_handle_t handle) {
  return give_back<Locale>(handle, &ListData::owns_locale);
}

// The initialisers are positional and have to follow the member order of pmlib_list_service_t. The
// compiler would not notice a swap of element_id and element_level, whose signatures are the same.
const pmlib_list_service_t kTable = {
    table_release,   list_load,       list_release,       element_by_id,   element_by_text,
    element_release, element_type,    element_id,         element_display, element_level,
    element_range,   correlates_load, correlates_release, correlates_set,  correlation,
    set_release,     locale_load,     locale_info,        locale_addref,   locale_release,
};

// The table is a static constant and is not counted, so there is nothing to give back.
pmlib_error_t info_release(const pmlib_list_info_service_t* /*self*/) { return kOk; }

const pmlib_list_info_service_t kInfoTable = {info_release, element_info, elements_under};

// ---- Start and stop. ----

pmlib_error_t refuse(pmlib_error_t code, const std::string& message) {
  // The message goes through "%s" because it can carry a path or names from the documents, and a
  // percent sign in them must not be read as a format.
  log_message(__LINE__, __FILE__, PMLIB_LOG_LEVEL_ERROR, code, "%s", message.c_str());
  return set_last_error(code, code, "pmlib_manager_initialize", message.c_str());
}

// Publishes the data only when the whole set has loaded; after a failure g_data is as it was
// before.
pmlib_error_t load_documents(const Document* documents, size_t count) {
  std::unique_ptr<ListData> loaded;
  std::string message;
  const pmlib_error_t code = ListData::load(documents, count, &loaded, &message);
  if (code != kOk) return refuse(code, message);
  // Ownership passes to g_data, from which stop deletes it. The store does not free an earlier
  // pointer, so a further start has to come after a stop.
  g_data.store(loaded.release(), std::memory_order_release);
  return kOk;
}

// Answers with an error code for an unreadable file, bad data or lack of memory; in each of these
// cases refuse has logged the message and recorded it as the last error.
pmlib_error_t start(const pmlib_manager_config_t& config) {
  try {
    // A null or an empty path both select the built-in data.
    if (config.list_data_path != nullptr && config.list_data_path[0] != '\0') {
      // A host's file replaces the built-in data entirely.
      const std::string path = config.list_data_path;
      // Binary mode keeps the bytes as they are, without newline translation.
      std::ifstream file(path, std::ios::binary);
      if (!file.is_open()) return refuse(kErrIo, "list data: cannot open the file " + path);
      // The extra parentheses around the first argument are needed: without them the line would
      // declare a function named text.
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (file.bad()) return refuse(kErrIo, "list data: cannot read the file " + path);
      // Views path and text, which stay alive until load_documents returns; the loaded records
      // keep copies. An empty file is not valid JSON and is answered with kErrBadData.
      const Document document{path, text};
      return load_documents(&document, 1);
    }
    // The documents go in as one set, since correlates in one of them may name a list of another.
    std::vector<Document> documents;
    documents.reserve(kBuiltinDocumentCount);
    for (size_t i = 0; i < kBuiltinDocumentCount; ++i) {
      const BuiltinDocument& builtin = kBuiltinDocuments[i];
      documents.push_back(
          {builtin.name,
           std::string_view(reinterpret_cast<const char*>(builtin.bytes), builtin.size)});
    }
    return load_documents(documents.data(), documents.size());
  } catch (const std::bad_alloc&) {
    return refuse(kErrMemory, "list data: memory ran out");
  }
}

// The pointer is taken out before the delete, so calls that begin afterwards answer
// kErrNotInitialized. Deleting null does nothing, which makes stop harmless when no data was
// loaded.
void stop() { delete g_data.exchange(nullptr, std::memory_order_acq_rel); }

const void* table() { return &kTable; }

// Recognises element handles only; those of lists, correlates, sets and locales answer false, and
// so does everything while no data is loaded.
bool owns_handle(const void* handle) {
  const ListData* d = data();
  return d != nullptr && d->owns_element(handle);
}

const ServiceModule kModule = {PMLIB_SERVICE_LISTS, start, stop, table, owns_handle};
// Registration runs during static initialisation; the comma expression only supplies a value for
// the constant. Within this file the definitions run in order, so the list module registers before
// the information module.
[[maybe_unused]] const bool kRegistered = (register_service_module(&kModule), true);

// The information service reads the list service's data: started after it, stopped before it.
pmlib_error_t info_start(const pmlib_manager_config_t&) { return kOk; }
// Nothing to free: element_info works on g_data, which belongs to the list module.
void info_stop() {}
const void* info_table() { return &kInfoTable; }
// The null stands where the list module has owns_handle: the information service gives out numbers
// and no handles of its own.
const ServiceModule kInfoModule = {PMLIB_SERVICE_LIST_INFO, info_start, info_stop, info_table,
                                   nullptr};
[[maybe_unused]] const bool kInfoRegistered = (register_service_module(&kInfoModule), true);

// ---- The host calls: the service's entries, through host_call. ----

// The element of a list type found by find(list); not found when the type is unknown.
template <class Find>
pmlib_error_t host_look_up(const char* api, const char* list_type, bool has_key,
                           pmlib_list_element_handle_t* out, Find find) {
  // An unknown list type and an unknown element both answer kErrNotFound. find runs only after the
  // argument checks, so the callbacks can rely on a key that is present.
  return host_call(api, [&](HostCall&) {
    const ListData* d = data();
    if (d == nullptr) return kErrNotInitialized;
    if (list_type == nullptr || !has_key || out == nullptr) return kErrArgument;
    const List* list = d->find_list(list_type);
    return hand_out(list == nullptr ? nullptr : find(*list), out);
  });
}

}  // namespace
}  // namespace pmmgr::lists

using pmmgr::lists::host_look_up;
using pmmgr::lists::List;

extern "C" {

// A null display_text is passed on as has_key = false and stopped before find_text would build a
// string_view from it. On success the caller owns one reference, to be returned with
// pmlib_manager_list_element_release.
pmlib_error_t pmlib_manager_list_element_find(const char* list_type, const char* display_text,
                                              pmlib_list_element_handle_t* p_element) {
  return host_look_up("pmlib_manager_list_element_find", list_type, display_text != nullptr,
                      p_element, [&](const List& list) { return list.find_text(display_text); });
}

// has_key is true because every id is a well-formed key. Id 0 simply finds nothing, as ids start
// at 1. No level is involved: the element itself is handed out, with a reference to release.
pmlib_error_t pmlib_manager_list_element_get(const char* list_type, uint32_t id,
                                             pmlib_list_element_handle_t* p_element) {
  return host_look_up("pmlib_manager_list_element_get", list_type, true, p_element,
                      [&](const List& list) { return list.find_id(id); });
}

// Leaves the checks to read_element, so a null p_id answers kErrArgument and a pointer that is no
// element kErrBadHandle; neither writes to *p_id.
pmlib_error_t pmlib_manager_list_element_id(pmlib_list_element_handle_t element, uint32_t* p_id) {
  return pmmgr::host_call("pmlib_manager_list_element_id", [&](pmmgr::HostCall&) {
    return pmmgr::lists::element_id(element, p_id);
  });
}

// *p_display points into the loaded data: do not free it, and copy it if it has to outlast the
// manager's stop.
pmlib_error_t pmlib_manager_list_element_display(pmlib_list_element_handle_t element,
                                                 const char** p_display) {
  return pmmgr::host_call("pmlib_manager_list_element_display", [&](pmmgr::HostCall&) {
    return pmmgr::lists::element_display(element, p_display);
  });
}

// Levels count from 1 at the top of the hierarchy, so a child of a top element reports 2.
pmlib_error_t pmlib_manager_list_element_level(pmlib_list_element_handle_t element,
                                               uint32_t* p_level) {
  return pmmgr::host_call("pmlib_manager_list_element_level", [&](pmmgr::HostCall&) {
    return pmmgr::lists::element_level(element, p_level);
  });
}

// Gives back one reference from a find or get call. With none outstanding on the element it
// answers kErrBadHandle and changes nothing.
pmlib_error_t pmlib_manager_list_element_release(pmlib_list_element_handle_t element) {
  return pmmgr::host_call("pmlib_manager_list_element_release",
                          [&](pmmgr::HostCall&) { return pmmgr::lists::element_release(element); });
}

}  // extern "C"
