// The artist type attribute ("PM_ArtistType"): the id of the artist-type list element read along
// the contributor path (album or track, its artist, the artist's contributor).
#include "attributes/playlist_attr_list.h"
#include "attributes/playlist_impl_attributes.h"

namespace pmlib::attributes {

namespace {

constexpr LevelKey kArtistTypeLevels[] = {
    {"pmlib_val_list_l1arttype", 1},
    {"pmlib_val_list_l2arttype", 2},
};

constexpr ListAttributeDesc kArtistType = {
    .name = "PM_ArtistType",
    .marker = 0xbccddeefu,
    .list_type = "pmlib_list_type_artist_types",
    .correlates = "pmlib_correlates_arttype",
    .value_key = "_sdkmgr_val_list_artist_type_id",
    .decimal_key = nullptr,
    .path = ValuePath::kContributor,
    .ranged = false,
    .level_keys = kArtistTypeLevels,
    .level_key_count = 2,
    .name_key = "PM_ArtistType",
    .name_key_any_case = true,
    .name_key_level = 0,
    .locale_failure_unchanged = true,
    .warn_no_element = "Failed to find a list element for ArtistType. (criteria:%d)",
    .warn_no_set = "Failed to find a correlates set for ArtistType. (criteria:%d)",
};

}  // namespace

const AttributeImpl kArtistTypeAttribute = ListAttributeOps<kArtistType>::table();

}  // namespace pmlib::attributes
