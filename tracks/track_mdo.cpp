// The data object tree of one track, built through the manager's host calls.
#include "track_mdo.h"

#include <string>
#include <utility>

namespace pmtracks {
namespace {

// Owns one reference to a data object.
class MdoRef {
 public:
  MdoRef() = default;
  MdoRef(const MdoRef&) = delete;
  MdoRef& operator=(const MdoRef&) = delete;
  ~MdoRef() {
    if (mdo_ != nullptr) pmlib_manager_mdo_release(mdo_);
  }

  // Writes straight into mdo_, so call it only on an empty holder: a second call would overwrite
  // the first handle without releasing it.
  pmlib_error_t create(const char* context) { return pmlib_manager_mdo_create(context, &mdo_); }
  pmlib_mdo_handle_t get() const { return mdo_; }
  // Hands the reference to the caller and leaves null behind, so the destructor no longer releases
  // it.
  pmlib_mdo_handle_t release() { return std::exchange(mdo_, nullptr); }

 private:
  pmlib_mdo_handle_t mdo_ = nullptr;
};

// Empty text adds no key and still answers 0, so an unknown field does not stop the caller's chain
// of steps.
pmlib_error_t add_text(pmlib_mdo_handle_t mdo, const char* key, const std::string& value) {
  if (value.empty()) return 0;
  return pmlib_manager_mdo_value_add(mdo, key, value.c_str());
}

// Zero stands for unknown and is skipped like empty text; other values are stored as decimal text,
// 1981 as "1981".
pmlib_error_t add_number(pmlib_mdo_handle_t mdo, const char* key, uint32_t value) {
  if (value == 0) return 0;
  return pmlib_manager_mdo_value_add(mdo, key, std::to_string(value).c_str());
}

// The parent takes its own reference; the child's reference held here goes with the holder.
pmlib_error_t add_child(pmlib_mdo_handle_t parent, const MdoRef& child) {
  return pmlib_manager_mdo_child_add(parent, child.get());
}

// A child of `context` with one display text: a title or a name.
pmlib_error_t add_display_child(pmlib_mdo_handle_t parent, const char* context,
                                const std::string& display) {
  MdoRef child;
  pmlib_error_t code = child.create(context);
  if (code == 0) code = add_text(child.get(), "pmlib_val_display", display);
  if (code == 0) code = add_child(parent, child);
  return code;
}

// The album has no year of its own and takes the track's, so tracks of one album can carry
// different album years.
pmlib_error_t add_album(pmlib_mdo_handle_t track_mdo, const TrackDescription& track) {
  MdoRef album;
  pmlib_error_t code = album.create("pmlib_ctx_album");
  if (code == 0) code = add_number(album.get(), "pmlib_val_year", track.year);
  if (code == 0) code = add_display_child(album.get(), "pmlib_ctx_title", track.album);
  if (code == 0) code = add_child(track_mdo, album);
  return code;
}

// Builds artist > contributor > name, with origin and artist type on the contributor. Each subtree
// is filled before it is attached to its parent.
pmlib_error_t add_artist(pmlib_mdo_handle_t track_mdo, const TrackDescription& track) {
  MdoRef contributor;
  pmlib_error_t code = contributor.create("pmlib_ctx_contributor");
  if (code == 0) {
    code = add_number(contributor.get(), "_sdkmgr_val_list_origin_id", track.origin_id);
  }
  if (code == 0) {
    code = add_number(contributor.get(), "_sdkmgr_val_list_artist_type_id", track.artist_type_id);
  }
  // Each member becomes a contributor nested in the credited one, carrying a name only. Two
  // members give two nested contributors, followed by the joint name as a direct child.
  for (const std::string& member_name : track.members) {
    if (code != 0) break;
    MdoRef member;
    code = member.create("pmlib_ctx_contributor");
    if (code == 0) code = add_display_child(member.get(), "pmlib_ctx_name", member_name);
    if (code == 0) code = add_child(contributor.get(), member);
  }
  if (code == 0) code = add_display_child(contributor.get(), "pmlib_ctx_name", track.artist);

  MdoRef artist;
  if (code == 0) code = artist.create("pmlib_ctx_artist");
  if (code == 0) code = add_child(artist.get(), contributor);
  if (code == 0) code = add_child(track_mdo, artist);
  return code;
}

}  // namespace

// On failure *out stays null and the holder releases the unfinished tree; on success the caller
// owns one reference and must release it.
pmlib_error_t build_track_mdo(const TrackDescription& track, pmlib_mdo_handle_t* out) {
  if (out == nullptr) return PMLIB_MANAGER_E_ARGUMENT;
  *out = nullptr;
  MdoRef mdo;
  pmlib_error_t code = mdo.create("pmlib_ctx_track");
  // A borrowed handle, null if create failed; every use below is guarded by code == 0.
  const pmlib_mdo_handle_t t = mdo.get();
  if (code == 0) code = add_text(t, "pmlib_val_ident", track.ident);
  if (code == 0) code = add_number(t, "pmlib_val_year", track.year);
  if (code == 0) code = add_number(t, "_sdkmgr_val_list_genre_id", track.genre_id);
  if (code == 0) code = add_number(t, "_sdkmgr_val_list_mood_id", track.mood_id);
  if (code == 0) code = add_text(t, "_sdkmgr_val_list_mood_data", track.mood_profile);
  if (code == 0) code = add_number(t, "_sdkmgr_val_list_tempo_value", track.tempo);
  // Checked here because add_display_child would attach a title object without text.
  if (code == 0 && !track.title.empty()) {
    code = add_display_child(t, "pmlib_ctx_title", track.title);
  }
  if (code == 0 && !track.album.empty()) code = add_album(t, track);
  // Without an artist name, the origin, artist type and members are left out too.
  if (code == 0 && !track.artist.empty()) code = add_artist(t, track);
  if (code == 0) *out = mdo.release();
  return code;
}

}  // namespace pmtracks
