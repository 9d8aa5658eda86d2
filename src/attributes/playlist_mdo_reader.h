// How the attributes read data objects: call by call through the manager's MDO service, or from
// the whole tree of an item's data object that the manager hands over in one pass for the length
// of one add. Both answer every read alike.
#ifndef PMLIB_ATTRIBUTES_PLAYLIST_MDO_READER_H_
#define PMLIB_ATTRIBUTES_PLAYLIST_MDO_READER_H_

#include <cstdint>

#include "pmlib/manager.h"
#include "pmlib/services.h"

namespace pmlib::attributes {

// Contexts of the data objects the attributes tell apart.
enum class MdoKind : uint8_t { kOther, kAlbum, kTrack, kArtist, kContributor, kName, kPldata };
// The kind a context names (kOther for none of the above, or no context).
MdoKind kind_of_context(const char* context);

// The reads of the MDO service the attributes make, with its answers.
class MdoReader {
 public:
  // The kind of a data object: kOther when its type cannot be read or is none of the kinds.
  virtual MdoKind kind(pmlib_mdo_handle_t mdo) const;
  virtual pmlib_error_t get_type(pmlib_mdo_handle_t mdo, const char** out) const = 0;
  // Value index from 1.
  virtual pmlib_error_t get_value(pmlib_mdo_handle_t mdo, const char* key, uint32_t index,
                                  const char** out) const = 0;
  // Child index from 1; the child carries a reference given back with release.
  virtual pmlib_error_t get_child(pmlib_mdo_handle_t mdo, const char* child_key, uint32_t index,
                                  pmlib_mdo_handle_t* out) const = 0;
  virtual void release(pmlib_mdo_handle_t mdo) const = 0;

 protected:
  ~MdoReader() = default;
};

// Reads through the MDO service. Valid while the module is initialised.
const MdoReader& service_reader();

// The tree of one data object, read in one pass into arrays of its own (no memory is taken), and
// the reads answered from it: no reference is counted for a child, and release does nothing. The
// tree holds one reference to the object until it goes. Objects outside the tree are read through
// the service.
class MdoTreeReader final : public MdoReader {
 public:
  MdoTreeReader() = default;
  MdoTreeReader(const MdoTreeReader&) = delete;
  MdoTreeReader& operator=(const MdoTreeReader&) = delete;
  ~MdoTreeReader();

  // Reads the tree of mdo; false when the manager cannot hand it over in one pass (no tree
  // service, an object served by a provider, a tree larger than the arrays): read it call by call.
  bool read(pmlib_mdo_handle_t mdo);

  MdoKind kind(pmlib_mdo_handle_t mdo) const override;
  pmlib_error_t get_type(pmlib_mdo_handle_t mdo, const char** out) const override;
  pmlib_error_t get_value(pmlib_mdo_handle_t mdo, const char* key, uint32_t index,
                          const char** out) const override;
  pmlib_error_t get_child(pmlib_mdo_handle_t mdo, const char* child_key, uint32_t index,
                          pmlib_mdo_handle_t* out) const override;
  void release(pmlib_mdo_handle_t) const override {}

 private:
  // Far above a track's tree of some ten objects and twenty values.
  static constexpr uint32_t kObjects = 48;
  static constexpr uint32_t kValues = 160;

  const pmlib_mdo_tree_object_t* find(pmlib_mdo_handle_t mdo) const;

  static constexpr uint8_t kKindUnknown = 0xff;

  pmlib_mdo_tree_object_t objects_[kObjects];
  pmlib_mdo_tree_value_t values_[kValues];
  // Each object's kind once asked for (the attributes ask for a few objects' kinds many times).
  mutable uint8_t kinds_[kObjects];
  uint32_t count_ = 0;  // objects read; 0 while no tree is held
};

}  // namespace pmlib::attributes

#endif  // PMLIB_ATTRIBUTES_PLAYLIST_MDO_READER_H_
