// Reading data objects for the attributes: the MDO service call by call, or a tree handed over in
// one pass, answering as the service does.
#include "attributes/playlist_mdo_reader.h"

#include <cassert>
#include <cstring>

#include "frame/playlist_module_state.h"

namespace pmlib::attributes {

namespace {

// The table is looked up in the module state on every call, so no pointer to it outlives an
// initialisation. Callers get a reference and have no null to check: the manager's MDO service
// must be present before any read that reaches it.
const pmlib_mdo_service_t& mdo_table() {
  const pmlib_mdo_service_t* service = frame::services().mdo;
  assert(service != nullptr);
  return *service;
}

class ServiceReader final : public MdoReader {
 public:
  pmlib_error_t get_type(pmlib_mdo_handle_t mdo, const char** out) const override {
    return mdo_table().get_type(mdo, out);
  }
  pmlib_error_t get_value(pmlib_mdo_handle_t mdo, const char* key, uint32_t index,
                          const char** out) const override {
    return mdo_table().get_value(mdo, key, index, out);
  }
  pmlib_error_t get_child(pmlib_mdo_handle_t mdo, const char* child_key, uint32_t index,
                          pmlib_mdo_handle_t* out) const override {
    return mdo_table().get_child(mdo, child_key, index, 0, out);
  }
  void release(pmlib_mdo_handle_t mdo) const override { mdo_table().release_mdo(mdo); }
};

// Holds no state, so one instance serves both service_reader() and the tree reader's fall-back for
// objects outside its tree.
const ServiceReader kServiceReader;

bool is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

struct KindName {
  const char* context;
  MdoKind kind;
};
constexpr KindName kKinds[] = {
    {"pmlib_ctx_album", MdoKind::kAlbum},   {"pmlib_ctx_track", MdoKind::kTrack},
    {"pmlib_ctx_artist", MdoKind::kArtist}, {"pmlib_ctx_contributor", MdoKind::kContributor},
    {"pmlib_ctx_name", MdoKind::kName},     {"pmlib_ctx_pldata", MdoKind::kPldata},
};

}  // namespace

// The whole text must match, case included: "pmlib_ctx_track" gives kTrack, "pmlib_ctx_tracks"
// gives kOther.
MdoKind kind_of_context(const char* context) {
  if (context == nullptr) return MdoKind::kOther;
  for (const KindName& entry : kKinds) {
    if (std::strcmp(context, entry.context) == 0) return entry.kind;
  }
  return MdoKind::kOther;
}

MdoKind MdoReader::kind(pmlib_mdo_handle_t mdo) const {
  if (mdo == nullptr) return MdoKind::kOther;
  const char* type = nullptr;
  // A failed read ends as kOther, so callers of kind never see the service's error.
  if (get_type(mdo, &type) != 0) return MdoKind::kOther;
  return kind_of_context(type);
}

const MdoReader& service_reader() { return kServiceReader; }

MdoTreeReader::~MdoTreeReader() {
  // Object 0 carries the one reference held for the whole tree; the other handles must not be
  // released here. A count of 0 means that no read succeeded and there is nothing to give back.
  if (count_ > 0) mdo_table().release_mdo(objects_[0].handle);
}

bool MdoTreeReader::read(pmlib_mdo_handle_t mdo) {
  const pmlib_mdo_tree_service_t* trees = frame::services().mdo_tree;
  // A reader takes one tree in its life: a second read is refused, which keeps the first tree and
  // its reference in place.
  if (trees == nullptr || count_ > 0) return false;
  uint32_t count = 0;
  if (trees->read(mdo, objects_, kObjects, values_, kValues, &count) != 0 || count == 0) {
    return false;
  }
  // Set only after the read has succeeded, since find and the destructor both trust it.
  count_ = count;
  // kinds_ has no initial value, so the entries in use are marked here. The mark 0xff lies outside
  // the MdoKind values, 0 to 6.
  std::memset(kinds_, kKindUnknown, count);
  // The texts are read soon (keys compared, numbers parsed, texts interned): fetched together
  // now, so that the waits for memory overlap.
  for (uint32_t i = 0; i < count; ++i) __builtin_prefetch(objects_[i].context);
  // Takes the values to lie in object order, so that the last object's range ends them:
  // first_value 14 with value_count 3 makes the loop run from 0 to 16.
  const pmlib_mdo_tree_object_t& last = objects_[count - 1];
  for (uint32_t v = 0; v < last.first_value + last.value_count; ++v) {
    __builtin_prefetch(values_[v].key);
    __builtin_prefetch(values_[v].text);
  }
  return true;
}

MdoKind MdoTreeReader::kind(pmlib_mdo_handle_t mdo) const {
  const pmlib_mdo_tree_object_t* object = find(mdo);
  // The qualified call is needed: a plain kind(mdo) would dispatch back here without end. The base
  // version calls get_type, which passes the object on to the service.
  if (object == nullptr) return MdoReader::kind(mdo);
  // find returns a pointer into objects_, so the difference is the object's index, shared with
  // kinds_. The entry is written without a lock, even though the method is const.
  uint8_t& kind = kinds_[object - objects_];
  if (kind == kKindUnknown) kind = static_cast<uint8_t>(kind_of_context(object->context));
  return static_cast<MdoKind>(kind);
}

const pmlib_mdo_tree_object_t* MdoTreeReader::find(pmlib_mdo_handle_t mdo) const {
  if (mdo == nullptr) return nullptr;
  // With no tree held count_ is 0, nothing matches and every read goes to the service.
  for (uint32_t i = 0; i < count_; ++i) {
    if (objects_[i].handle == mdo) return &objects_[i];
  }
  return nullptr;
}

// The argument checks come first, as in the service; an object outside the tree goes to it.
pmlib_error_t MdoTreeReader::get_type(pmlib_mdo_handle_t mdo, const char** out) const {
  const pmlib_mdo_tree_object_t* object = find(mdo);
  if (object == nullptr) return kServiceReader.get_type(mdo, out);
  if (out == nullptr) return PMLIB_MANAGER_E_ARGUMENT;
  *out = object->context;
  return 0;
}

pmlib_error_t MdoTreeReader::get_value(pmlib_mdo_handle_t mdo, const char* key, uint32_t index,
                                       const char** out) const {
  const pmlib_mdo_tree_object_t* object = find(mdo);
  if (object == nullptr) return kServiceReader.get_value(mdo, key, index, out);
  // Index 0 has to be refused here: seen is at least 1 when compared, so 0 would otherwise end as
  // not found.
  if (is_empty(key) || out == nullptr || index == 0) return PMLIB_MANAGER_E_ARGUMENT;
  const size_t length = std::strlen(key);
  // Counts matching keys only, because ++seen is the last condition. For keys "a", "b", "a" and
  // index 2, seen goes 1, 1, 2 and the third value is the answer.
  uint32_t seen = 0;
  for (uint32_t i = 0; i < object->value_count; ++i) {
    const uint32_t v = object->first_value + i;
    // Most keys that differ differ in length: their texts are not compared.
    if (values_[v].key_length == length && std::memcmp(values_[v].key, key, length) == 0 &&
        ++seen == index) {
      *out = values_[v].text;
      return 0;
    }
  }
  return PMLIB_MANAGER_E_NOT_FOUND;
}

pmlib_error_t MdoTreeReader::get_child(pmlib_mdo_handle_t mdo, const char* child_key,
                                       uint32_t index, pmlib_mdo_handle_t* out) const {
  const pmlib_mdo_tree_object_t* object = find(mdo);
  if (object == nullptr) return kServiceReader.get_child(mdo, child_key, index, out);
  if (is_empty(child_key) || out == nullptr || index == 0) return PMLIB_MANAGER_E_ARGUMENT;
  // The key selects the children whose context is its part before the first "!".
  const char* bang = std::strchr(child_key, '!');
  // For "pmlib_ctx_track!3" the length is 15 and "!3" plays no part. The comparison below is
  // bounded by it, as child_key may run on past the context.
  const size_t length =
      bang != nullptr ? static_cast<size_t>(bang - child_key) : std::strlen(child_key);
  uint32_t seen = 0;
  for (uint32_t i = 0; i < object->child_count; ++i) {
    // An object's children lie side by side in objects_: first_child 4 and child_count 3 cover
    // objects 4, 5 and 6.
    const uint32_t c = object->first_child + i;
    if (objects_[c].context_length == length &&
        std::memcmp(objects_[c].context, child_key, length) == 0 && ++seen == index) {
      *out = objects_[c].handle;
      return 0;
    }
  }
  // Also the answer when fewer children match than index asks for; *out is then left as it was.
  return PMLIB_MANAGER_E_NOT_FOUND;
}

}  // namespace pmlib::attributes
