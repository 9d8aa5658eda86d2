// The attribute registry: the module's eight attribute implementations, copied into a vector2 in
// registration order at initialise and released at the last shutdown.
#include "attributes/playlist_impl_attributes.h"

#include "attributes/playlist_attr_common.h"
#include "core/pmcore_string.h"
#include "core/pmcore_vector2.h"

namespace pmlib::attributes {

namespace {

// Written only under the module's init lock (initialise and shutdown), read without lock between.
pmcore_vector2_t g_registry = nullptr;

void release_record(void* record) {
  const auto* impl = static_cast<const AttributeImpl*>(record);
  if (impl->shutdown != nullptr) impl->shutdown(impl);
}

// The order users see in attribute enumeration, and the order collections attach columns in.
const AttributeImpl* const kBuiltIn[] = {
    &kAlbumNameAttribute, &kArtistNameAttribute, &kArtistTypeAttribute, &kEraAttribute,
    &kGenreAttribute,     &kOriginAttribute,     &kMoodAttribute,       &kTempoAttribute,
};

}  // namespace

pmlib_error_t registry_create() {
  if (g_registry != nullptr) return 0;
  pmlib_error_t result =
      pmcore_vector2_create(&g_registry, sizeof(AttributeImpl), 0, nullptr, release_record);
  if (result != 0) {
    g_registry = nullptr;
    return PMATTR_FAIL(result);
  }
  // Any failed registration fails the whole creation: a module missing an attribute would
  // silently drop that attribute from every collection made or loaded.
  for (const AttributeImpl* impl : kBuiltIn) {
    result = registry_register(impl);
    if (result != 0) {
      registry_destroy();
      return result;
    }
  }
  return 0;
}

void registry_destroy() {
  if (g_registry == nullptr) return;
  pmcore_vector2_delete(g_registry);
  g_registry = nullptr;
}

pmlib_error_t registry_register(const AttributeImpl* impl) {
  if (impl == nullptr || impl->get_name == nullptr || impl->extract_values == nullptr ||
      impl->criterion_create == nullptr || impl->enum_operator == nullptr) {
    return PMATTR_FAIL(kErrArgument);
  }
  if (g_registry == nullptr) return PMATTR_FAIL(kErrArgument);
  if (impl->init != nullptr) {
    pmlib_error_t result = impl->init(impl);
    if (result != 0) return PMATTR_FAIL(result);
  }
  pmlib_error_t result = pmcore_vector2_add(g_registry, impl, sizeof(AttributeImpl), nullptr);
  if (result != 0) {
    // Registered records get shutdown at destroy; this one was initialised but never stored.
    if (impl->shutdown != nullptr) impl->shutdown(impl);
    return PMATTR_FAIL(result);
  }
  return 0;
}

uint32_t registry_count() {
  uint32_t count = 0;
  if (pmcore_vector2_count(g_registry, &count) != 0) return 0;
  return count;
}

const AttributeImpl* registry_get(uint32_t index) {
  if (g_registry == nullptr) return nullptr;
  void* record = nullptr;
  if (pmcore_vector2_get(g_registry, index, &record) != 0) return nullptr;
  return static_cast<const AttributeImpl*>(record);
}

bool registry_holds(const AttributeImpl* impl) {
  void* data = nullptr;
  uint32_t count = 0;
  if (g_registry == nullptr || pmcore_vector2_info(g_registry, &data, nullptr, &count) != 0) {
    return false;
  }
  const auto* records = static_cast<const AttributeImpl*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    if (impl == &records[i]) return true;
  }
  return false;
}

pmlib_error_t registry_find(const char* name, const AttributeImpl** out) {
  if (out == nullptr) return PMATTR_FAIL(kErrArgument);
  const uint32_t count = registry_count();
  for (uint32_t index = 0; index < count; ++index) {
    const AttributeImpl* impl = registry_get(index);
    const char* impl_name = nullptr;
    if (impl != nullptr && impl->get_name(&impl_name) == 0 &&
        pmcore_string_equal(impl_name, name, true)) {
      *out = impl;
      return 0;
    }
  }
  return kErrNotFound;
}

}  // namespace pmlib::attributes
