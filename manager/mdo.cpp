// Data objects (MDOs): the MDO service "_pmlib_mdo_interface" and the host's calls that build and
// read them. An object is either built by the manager (a context, keys with ordered values and
// ordered children) or served by a module's provider table; both are handles of the registry under
// one magic, and both read the same way.
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core_private.h"
#include "json_tree.h"
#include "service_registry.h"

namespace pmmgr {
namespace {

struct KeyValues {
  std::string key;
  // Each text on its own, so that it stays in place as values are added: texts handed out live
  // as long as the object (a deque would do too, at some 600 bytes for each key).
  std::vector<std::unique_ptr<std::string>> values;
};

struct Mdo {
  uint32_t magic = kMdoMagic;
  std::string context;  // fixed at creation; for a served object, what its provider answered then
  bool served = false;  // fixed at creation
  // Built objects, guarded by g_content_mutex.
  // Each on its own, so that the index below can point at them.
  std::vector<std::unique_ptr<KeyValues>> keys;
  // Over `keys` once there are more than kScanKeys of them, so that a key is found without a
  // scan. Guarded by g_content_mutex.
  std::unique_ptr<std::unordered_map<std::string_view, KeyValues*>> key_index;
  // Every value of `keys` as the tree service hands it over (key by key, each key's values in
  // order), pointing at the texts above: one block to copy instead of a walk through each key.
  // Guarded by g_content_mutex.
  std::vector<pmlib_mdo_tree_value_t> flat;
  std::vector<Mdo*> children;  // each holds a reference
  // Served objects, fixed at creation.
  pmlib_mdo_provider_t provider{};
  void* provider_context = nullptr;
};

// Guards the keys and children of every built object. Readers hold a reference to the object
// (taken with handle_acquire) before they lock, so an object is never freed under a reader.
std::shared_mutex g_content_mutex;

Mdo* as_mdo(pmlib_mdo_handle_t handle) { return reinterpret_cast<Mdo*>(handle); }
pmlib_mdo_handle_t as_handle(Mdo* mdo) { return reinterpret_cast<pmlib_mdo_handle_t>(mdo); }

// At the last release (outside the registry's lock): children are given back, a served object's
// provider releases its context.
void delete_mdo(void* object) {
  auto* mdo = static_cast<Mdo*>(object);
  if (mdo->served) {
    if (mdo->provider.release != nullptr) mdo->provider.release(mdo->provider_context);
  } else {
    for (Mdo* child : mdo->children) handle_release(child);
  }
  delete mdo;
}

// At the manager's last shutdown: the registry drops every object on its own, and the module that
// provides served objects has already shut down.
void drop_mdo(void* object) { delete static_cast<Mdo*>(object); }

// A reference held for the length of one operation.
class Held {
 public:
  explicit Held(pmlib_mdo_handle_t handle)
      : code_(handle_acquire(handle, kMdoMagic)), mdo_(code_ == kOk ? as_mdo(handle) : nullptr) {}
  ~Held() {
    if (mdo_ != nullptr) handle_release(mdo_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  pmlib_error_t code() const { return code_; }
  Mdo* operator->() const { return mdo_; }
  Mdo* get() const { return mdo_; }

 private:
  pmlib_error_t code_;
  Mdo* mdo_;
};

// A child key names a context, optionally followed by "!" and a modifier that is accepted and
// ignored.
std::string_view context_of_key(const char* child_key) {
  std::string_view key(child_key);
  size_t bang = key.find('!');
  return bang == std::string_view::npos ? key : key.substr(0, bang);
}

bool is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

pmlib_error_t new_built(const char* context, Mdo** out) {
  auto mdo = std::make_unique<Mdo>();
  mdo->context = context;
  pmlib_error_t code = handle_add(0, mdo.get(), kMdoMagic, delete_mdo);
  if (code != kOk) return code;
  *out = mdo.release();
  return kOk;
}

// Objects with at most this many keys find a key by a scan, which beats hashing for so few.
constexpr size_t kScanKeys = 16;

KeyValues* find_key_locked(Mdo& mdo, std::string_view key) {
  if (mdo.key_index != nullptr) {
    auto found = mdo.key_index->find(key);
    return found == mdo.key_index->end() ? nullptr : found->second;
  }
  for (const std::unique_ptr<KeyValues>& entry : mdo.keys) {
    if (entry->key == key) return entry.get();
  }
  return nullptr;
}

// Puts a value just added to entry into `flat`, after the key's other values. Room was made
// beforehand, so this cannot fail.
void flatten_value(Mdo& mdo, const KeyValues& entry) {
  const pmlib_mdo_tree_value_t added = {entry.key.c_str(), entry.values.back()->c_str(),
                                        static_cast<uint32_t>(entry.key.size())};
  size_t at = mdo.flat.size();
  if (entry.values.size() > 1) {
    while (mdo.flat[at - 1].key != added.key) --at;
  }
  mdo.flat.insert(mdo.flat.begin() + static_cast<std::ptrdiff_t>(at), added);
}

void add_value_locked(Mdo& mdo, const char* key, std::string value) {
  if (mdo.flat.size() == mdo.flat.capacity())
    mdo.flat.reserve(mdo.flat.empty() ? 4 : 2 * mdo.flat.size());
  if (KeyValues* entry = find_key_locked(mdo, key); entry != nullptr) {
    entry->values.push_back(std::make_unique<std::string>(std::move(value)));
    flatten_value(mdo, *entry);
    return;
  }
  mdo.keys.push_back(std::make_unique<KeyValues>(KeyValues{key, {}}));
  KeyValues& added = *mdo.keys.back();
  try {
    if (mdo.key_index != nullptr) {
      mdo.key_index->emplace(added.key, &added);
    } else if (mdo.keys.size() > kScanKeys) {
      auto index = std::make_unique<std::unordered_map<std::string_view, KeyValues*>>();
      index->reserve(mdo.keys.size() * 2);
      for (const std::unique_ptr<KeyValues>& entry : mdo.keys) {
        index->emplace(entry->key, entry.get());
      }
      mdo.key_index = std::move(index);
    }
  } catch (...) {
    // A key missing from the index would be added a second time later.
    mdo.keys.pop_back();
    throw;
  }
  added.values.push_back(std::make_unique<std::string>(std::move(value)));
  flatten_value(mdo, added);
}

// True when target is mdo or below it: adding mdo under target would make a cycle that no release
// could ever free.
bool reaches_locked(const Mdo* mdo, const Mdo* target, int depth = 0) {
  if (mdo == target) return true;
  if (depth > 10000) return true;  // deeper than any sane tree: refuse rather than recurse on
  for (const Mdo* child : mdo->children) {
    if (reaches_locked(child, target, depth + 1)) return true;
  }
  return false;
}

// ---- Operations shared by the service table and the host's calls ----

pmlib_error_t get_type(pmlib_mdo_handle_t handle, const char** out) {
  if (handle == nullptr || out == nullptr) return kErrArgument;
  Held mdo(handle);
  if (mdo.code() != kOk) return mdo.code();
  if (mdo->served) {
    if (mdo->provider.get_context == nullptr) return kErrNotImplemented;
    return mdo->provider.get_context(mdo->provider_context, out);
  }
  *out = mdo->context.c_str();
  return kOk;
}

pmlib_error_t value_count(pmlib_mdo_handle_t handle, const char* key, uint32_t* out) {
  if (handle == nullptr || is_empty(key) || out == nullptr) return kErrArgument;
  Held mdo(handle);
  if (mdo.code() != kOk) return mdo.code();
  if (mdo->served) {
    if (mdo->provider.value_count == nullptr) return kErrNotImplemented;
    return mdo->provider.value_count(mdo->provider_context, key, out);
  }
  std::shared_lock<std::shared_mutex> lock(g_content_mutex);
  const KeyValues* entry = find_key_locked(*mdo.get(), key);
  *out = entry == nullptr ? 0 : static_cast<uint32_t>(entry->values.size());
  return kOk;
}

pmlib_error_t value_get(pmlib_mdo_handle_t handle, const char* key, uint32_t ordinal,
                        const char** out) {
  if (handle == nullptr || is_empty(key) || out == nullptr) return kErrArgument;
  if (ordinal == 0) return kErrArgument;
  Held mdo(handle);
  if (mdo.code() != kOk) return mdo.code();
  if (mdo->served) {
    if (mdo->provider.value_get == nullptr) return kErrNotImplemented;
    return mdo->provider.value_get(mdo->provider_context, key, ordinal, out);
  }
  std::shared_lock<std::shared_mutex> lock(g_content_mutex);
  const KeyValues* entry = find_key_locked(*mdo.get(), key);
  if (entry == nullptr || ordinal > entry->values.size()) return kErrNotFound;
  *out = entry->values[ordinal - 1]->c_str();
  return kOk;
}

pmlib_error_t child_count(pmlib_mdo_handle_t handle, const char* child_key, uint32_t* out) {
  if (handle == nullptr || is_empty(child_key) || out == nullptr) return kErrArgument;
  Held mdo(handle);
  if (mdo.code() != kOk) return mdo.code();
  if (mdo->served) {
    if (mdo->provider.child_count == nullptr) {
      *out = 0;
      return kOk;
    }
    return mdo->provider.child_count(mdo->provider_context, child_key, out);
  }
  std::string_view wanted = context_of_key(child_key);
  std::shared_lock<std::shared_mutex> lock(g_content_mutex);
  uint32_t count = 0;
  for (const Mdo* child : mdo->children) {
    if (child->context == wanted) ++count;
  }
  *out = count;
  return kOk;
}

pmlib_error_t child_get(pmlib_mdo_handle_t handle, const char* child_key, uint32_t ordinal,
                        pmlib_mdo_handle_t* out) {
  if (handle == nullptr || is_empty(child_key) || out == nullptr) return kErrArgument;
  if (ordinal == 0) return kErrArgument;
  Held mdo(handle);
  if (mdo.code() != kOk) return mdo.code();
  if (mdo->served) {
    if (mdo->provider.child_get == nullptr) return kErrNotFound;
    return mdo->provider.child_get(mdo->provider_context, child_key, ordinal, out);
  }
  std::string_view wanted = context_of_key(child_key);
  std::shared_lock<std::shared_mutex> lock(g_content_mutex);
  uint32_t seen = 0;
  for (Mdo* child : mdo->children) {
    if (child->context != wanted || ++seen != ordinal) continue;
    // The parent's reference keeps the child alive while the lock is held.
    pmlib_error_t code = handle_addref(child);
    if (code != kOk) return code;
    *out = as_handle(child);
    return kOk;
  }
  return kErrNotFound;
}

pmlib_error_t mdo_addref(pmlib_mdo_handle_t handle) {
  if (handle == nullptr) return kErrArgument;
  return handle_acquire(handle, kMdoMagic);
}

pmlib_error_t mdo_release(pmlib_mdo_handle_t handle) {
  if (handle == nullptr) return kErrArgument;
  pmlib_error_t code = handle_validate(handle, kMdoMagic);
  if (code != kOk) return code;
  return handle_release(handle);
}

pmlib_error_t value_add(pmlib_mdo_handle_t handle, const char* key, const char* value) {
  if (handle == nullptr || is_empty(key) || value == nullptr) return kErrArgument;
  Held mdo(handle);
  if (mdo.code() != kOk) return mdo.code();
  if (mdo->served) return kErrState;  // its provider answers its values
  std::string text(value);
  std::unique_lock<std::shared_mutex> lock(g_content_mutex);
  add_value_locked(*mdo.get(), key, std::move(text));
  return kOk;
}

pmlib_error_t child_add(pmlib_mdo_handle_t parent_handle, pmlib_mdo_handle_t child_handle) {
  if (parent_handle == nullptr || child_handle == nullptr) return kErrArgument;
  Held parent(parent_handle);
  if (parent.code() != kOk) return parent.code();
  Held child(child_handle);
  if (child.code() != kOk) return child.code();
  if (parent->served) return kErrState;  // its provider answers its children
  std::unique_lock<std::shared_mutex> lock(g_content_mutex);
  if (reaches_locked(child.get(), parent.get())) return kErrArgument;
  parent->children.reserve(parent->children.size() + 1);
  pmlib_error_t code = handle_addref(child.get());
  if (code != kOk) return code;
  parent->children.push_back(child.get());
  return kOk;
}

// Objects are read breadth first, so that each one's children are adjacent. Values and children
// are only ever added, never taken away, so the texts stay put while the root is held.
pmlib_error_t read_tree(pmlib_mdo_handle_t handle, pmlib_mdo_tree_object_t* objects,
                        uint32_t object_capacity, pmlib_mdo_tree_value_t* values,
                        uint32_t value_capacity, uint32_t* out_count) {
  if (handle == nullptr || objects == nullptr || object_capacity == 0 || out_count == nullptr ||
      (values == nullptr && value_capacity > 0)) {
    return kErrArgument;
  }
  // The caller's reference, taken first so that the object stays while it is read.
  pmlib_error_t code = handle_acquire(handle, kMdoMagic);
  if (code != kOk) return code;
  uint32_t count = 1;
  uint32_t value_count = 0;
  objects[0] = pmlib_mdo_tree_object_t{handle, nullptr, 0, 0, 0, 0, 0};
  {
    std::shared_lock<std::shared_mutex> lock(g_content_mutex);
    // Objects lie apart in memory, each with two blocks of its own: the blocks of every object
    // queued so far are asked for before the next object is read, so that the waits overlap.
    uint32_t fetched = 0;
    for (uint32_t i = 0; i < count && code == kOk; ++i) {
      for (; fetched < count; ++fetched) {
        const Mdo* queued = as_mdo(objects[fetched].handle);
        __builtin_prefetch(queued->flat.data());
        __builtin_prefetch(queued->children.data());
      }
      pmlib_mdo_tree_object_t& object = objects[i];
      const Mdo* mdo = as_mdo(object.handle);
      if (mdo->served) {
        code = kErrNotImplemented;  // its provider answers, call by call
        break;
      }
      object.context = mdo->context.c_str();
      object.context_length = static_cast<uint32_t>(mdo->context.size());
      object.first_value = value_count;
      if (mdo->flat.size() > value_capacity - value_count) {
        code = kErrNotImplemented;
        break;
      }
      if (!mdo->flat.empty()) {
        std::memcpy(values + value_count, mdo->flat.data(),
                    mdo->flat.size() * sizeof(pmlib_mdo_tree_value_t));
      }
      value_count += static_cast<uint32_t>(mdo->flat.size());
      object.value_count = value_count - object.first_value;
      object.first_child = count;
      for (Mdo* child : mdo->children) {
        if (count == object_capacity) code = kErrNotImplemented;
        if (code != kOk) break;
        __builtin_prefetch(child);
        objects[count++] = pmlib_mdo_tree_object_t{as_handle(child), nullptr, 0, 0, 0, 0, 0};
      }
      object.child_count = count - object.first_child;
    }
  }
  if (code != kOk) {
    handle_release(handle);
    return code;
  }
  *out_count = count;
  return kOk;
}

// ---- JSON ----// ---- JSON ----

using Json = nlohmann::ordered_json;
constexpr int kMaxJsonDepth = 256;

struct JsonFailure {
  pmlib_error_t code;
  std::string message;
};

bool json_value_text(const JsonTree& node, std::string* out) {
  if (node.kind != JsonTree::Kind::kScalar) return false;
  const Json& value = node.scalar;
  switch (value.type()) {
    case Json::value_t::string:
      *out = value.get<std::string>();
      return true;
    case Json::value_t::number_integer:
      *out = std::to_string(value.get<int64_t>());
      return true;
    case Json::value_t::number_unsigned:
      *out = std::to_string(value.get<uint64_t>());
      return true;
    case Json::value_t::number_float:
      *out = value.dump();
      return true;
    default:
      return false;
  }
}

bool is_nonempty_text(const JsonTree* node) {
  return node != nullptr && node->kind == JsonTree::Kind::kScalar && node->scalar.is_string() &&
         !node->scalar.get_ref<const std::string&>().empty();
}

// Builds one object and its children; on failure everything made so far is released by the
// caller releasing the returned root.
pmlib_error_t build_from_json(const JsonTree& node, int depth, Mdo** out, JsonFailure* failure) {
  auto refuse = [&](std::string message) {
    failure->code = kErrBadData;
    failure->message = std::move(message);
    return kErrBadData;
  };
  if (depth > kMaxJsonDepth) return refuse("data objects are nested too deeply");
  if (!node.is_object()) return refuse("a data object is not a JSON object");
  for (const JsonTreeMember& member : node.members) {
    if (member.name != "context" && member.name != "values" && member.name != "children") {
      return refuse("unknown member \"" + member.name + "\" in a data object");
    }
  }
  const JsonTree* context = node.find("context");
  if (!is_nonempty_text(context)) return refuse("a data object lacks a non-empty \"context\" text");
  Mdo* mdo = nullptr;
  pmlib_error_t code = new_built(context->scalar.get_ref<const std::string&>().c_str(), &mdo);
  if (code != kOk) {
    failure->code = code;
    failure->message = "out of memory";
    return code;
  }
  *out = mdo;
  // Only this thread knows the new object yet, but its content is still written under the lock.
  if (const JsonTree* values = node.find("values"); values != nullptr) {
    if (!values->is_object()) return refuse("\"values\" is not a JSON object");
    for (const JsonTreeMember& member : values->members) {
      const std::string& key = member.name;
      const JsonTree& value = member.value;
      if (key.empty()) return refuse("a value key is empty");
      std::vector<std::string> texts;
      std::string text;
      if (value.is_array()) {
        for (const JsonTree& item : value.elements) {
          if (!json_value_text(item, &text)) {
            return refuse("value \"" + key + "\" holds something other than texts and numbers");
          }
          texts.push_back(std::move(text));
        }
      } else if (json_value_text(value, &text)) {
        texts.push_back(std::move(text));
      } else {
        return refuse("value \"" + key + "\" is not a text, a number or an array of them");
      }
      std::unique_lock<std::shared_mutex> lock(g_content_mutex);
      for (std::string& item : texts) add_value_locked(*mdo, key.c_str(), std::move(item));
    }
  }
  if (const JsonTree* children = node.find("children"); children != nullptr) {
    if (!children->is_array()) return refuse("\"children\" is not a JSON array");
    for (const JsonTree& item : children->elements) {
      Mdo* child = nullptr;
      code = build_from_json(item, depth + 1, &child, failure);
      if (child != nullptr) {
        // The parent takes over the child's only reference.
        std::unique_lock<std::shared_mutex> lock(g_content_mutex);
        try {
          mdo->children.push_back(child);
        } catch (...) {
          lock.unlock();
          handle_release(child);
          throw;
        }
      }
      if (code != kOk) return code;
    }
  }
  return kOk;
}

pmlib_error_t from_json(const char* json, pmlib_mdo_handle_t* out, JsonFailure* failure) {
  JsonTree document;
  if (!parse_json_tree(json, &document)) {
    failure->code = kErrBadData;
    failure->message = "not valid JSON";
    return kErrBadData;
  }
  Mdo* root = nullptr;
  pmlib_error_t code = kErrMemory;
  try {
    code = build_from_json(document, 0, &root, failure);
  } catch (...) {
    if (root != nullptr) handle_release(root);
    throw;
  }
  if (code != kOk) {
    if (root != nullptr) handle_release(root);
    return code;
  }
  *out = as_handle(root);
  return kOk;
}

// ---- The service table ----

pmlib_error_t service_release(const pmlib_mdo_service_t*) { return kOk; }

pmlib_error_t service_create(pmlib_client_t client, void* provider_context,
                             const pmlib_mdo_provider_t* provider, pmlib_user_handle_t user,
                             const char*, uint32_t, pmlib_mdo_handle_t* out_mdo) {
  if (provider == nullptr || out_mdo == nullptr) return kErrArgument;
  if (user != nullptr) {
    pmlib_error_t code = handle_validate(user, kUserMagic);
    if (code != kOk) return code;
  }
  return guarded([&] {
    auto mdo = std::make_unique<Mdo>();
    mdo->served = true;
    mdo->provider = *provider;  // the caller's table may not outlive the call
    mdo->provider_context = provider_context;
    const char* context = nullptr;
    // Kept so that a served object added as a child is found by its context.
    if (provider->get_context != nullptr &&
        provider->get_context(provider_context, &context) == kOk && context != nullptr) {
      mdo->context = context;
    }
    pmlib_error_t code = handle_add(client, mdo.get(), kMdoMagic, delete_mdo);
    if (code != kOk) return code;
    *out_mdo = as_handle(mdo.release());
    return kOk;
  });
}

pmlib_error_t service_get_child(pmlib_mdo_handle_t mdo, const char* child_key, uint32_t index,
                                uint32_t, pmlib_mdo_handle_t* out_child) {
  return child_get(mdo, child_key, index, out_child);
}

const pmlib_mdo_service_t kService = {service_release,  service_create, mdo_addref,
                                      mdo_release,      get_type,       value_get,
                                      service_get_child};

pmlib_error_t start(const pmlib_manager_config_t&) {
  handles_set_drop(kMdoMagic, drop_mdo);
  return kOk;
}
void stop() {}
const void* table() { return &kService; }

const ServiceModule kModule = {PMLIB_SERVICE_MDO, start, stop, table, nullptr};
[[maybe_unused]] const bool kRegistered = (register_service_module(&kModule), true);

pmlib_error_t tree_release(const pmlib_mdo_tree_service_t*) { return kOk; }

const pmlib_mdo_tree_service_t kTreeService = {tree_release, read_tree};

pmlib_error_t tree_start(const pmlib_manager_config_t&) { return kOk; }
const void* tree_table() { return &kTreeService; }

const ServiceModule kTreeModule = {PMLIB_SERVICE_MDO_TREE, tree_start, stop, tree_table, nullptr};
[[maybe_unused]] const bool kTreeRegistered = (register_service_module(&kTreeModule), true);

}  // namespace
}  // namespace pmmgr

extern "C" {

pmlib_error_t pmlib_manager_mdo_create(const char* context, pmlib_mdo_handle_t* p_mdo) {
  using namespace pmmgr;
  return host_call("pmlib_manager_mdo_create", [&](HostCall&) {
    if (is_empty(context) || p_mdo == nullptr) return kErrArgument;
    Mdo* mdo = nullptr;
    pmlib_error_t code = new_built(context, &mdo);
    if (code == kOk) *p_mdo = as_handle(mdo);
    return code;
  });
}

pmlib_error_t pmlib_manager_mdo_value_add(pmlib_mdo_handle_t mdo, const char* key,
                                          const char* value) {
  return pmmgr::host_call("pmlib_manager_mdo_value_add",
                          [&](pmmgr::HostCall&) { return pmmgr::value_add(mdo, key, value); });
}

pmlib_error_t pmlib_manager_mdo_child_add(pmlib_mdo_handle_t parent, pmlib_mdo_handle_t child) {
  return pmmgr::host_call("pmlib_manager_mdo_child_add",
                          [&](pmmgr::HostCall&) { return pmmgr::child_add(parent, child); });
}

pmlib_error_t pmlib_manager_mdo_from_json(const char* json, pmlib_mdo_handle_t* p_mdo) {
  using namespace pmmgr;
  return host_call("pmlib_manager_mdo_from_json", [&](HostCall& call) {
    if (json == nullptr || p_mdo == nullptr)
      return call.fail(kErrArgument, "json or p_mdo is null");
    JsonFailure failure{kOk, {}};
    const pmlib_error_t code = from_json(json, p_mdo, &failure);
    return code == kOk ? code : call.fail(code, failure.message);
  });
}

pmlib_error_t pmlib_manager_mdo_get_type(pmlib_mdo_handle_t mdo, const char** p_context) {
  return pmmgr::host_call("pmlib_manager_mdo_get_type",
                          [&](pmmgr::HostCall&) { return pmmgr::get_type(mdo, p_context); });
}

pmlib_error_t pmlib_manager_mdo_value_count(pmlib_mdo_handle_t mdo, const char* key,
                                            uint32_t* p_count) {
  return pmmgr::host_call("pmlib_manager_mdo_value_count",
                          [&](pmmgr::HostCall&) { return pmmgr::value_count(mdo, key, p_count); });
}

pmlib_error_t pmlib_manager_mdo_value_get(pmlib_mdo_handle_t mdo, const char* key, uint32_t ordinal,
                                          const char** p_value) {
  return pmmgr::host_call("pmlib_manager_mdo_value_get", [&](pmmgr::HostCall&) {
    return pmmgr::value_get(mdo, key, ordinal, p_value);
  });
}

pmlib_error_t pmlib_manager_mdo_child_count(pmlib_mdo_handle_t mdo, const char* child_key,
                                            uint32_t* p_count) {
  return pmmgr::host_call("pmlib_manager_mdo_child_count", [&](pmmgr::HostCall&) {
    return pmmgr::child_count(mdo, child_key, p_count);
  });
}

pmlib_error_t pmlib_manager_mdo_child_get(pmlib_mdo_handle_t mdo, const char* child_key,
                                          uint32_t ordinal, pmlib_mdo_handle_t* p_child) {
  return pmmgr::host_call("pmlib_manager_mdo_child_get", [&](pmmgr::HostCall&) {
    return pmmgr::child_get(mdo, child_key, ordinal, p_child);
  });
}

pmlib_error_t pmlib_manager_mdo_addref(pmlib_mdo_handle_t mdo) {
  return pmmgr::host_call("pmlib_manager_mdo_addref",
                          [&](pmmgr::HostCall&) { return pmmgr::mdo_addref(mdo); });
}

pmlib_error_t pmlib_manager_mdo_release(pmlib_mdo_handle_t mdo) {
  return pmmgr::host_call("pmlib_manager_mdo_release",
                          [&](pmmgr::HostCall&) { return pmmgr::mdo_release(mdo); });
}

}  // extern "C"
