// The genre attribute ("PM_Genre"): an item stores the id of its genre list element; conditions
// naming a genre also match its sub-genres.
#include "attributes/playlist_attr_list.h"
#include "attributes/playlist_impl_attributes.h"

namespace pmlib::attributes {

namespace {

constexpr LevelKey kGenreLevels[] = {
    {"pmlib_val_list_l1genre", 1},
    {"pmlib_val_list_l2genre", 2},
    {"pmlib_val_list_l3genre", 3},
};

constexpr ListAttributeDesc kGenre = {
    .name = "PM_Genre",
    .marker = 0xaabbccddu,
    .list_type = "pmlib_list_type_genres",
    .correlates = "pmlib_correlates_genre",
    .value_key = "_sdkmgr_val_list_genre_id",
    .decimal_key = nullptr,
    .path = ValuePath::kDirect,
    .ranged = false,
    .level_keys = kGenreLevels,
    .level_key_count = 3,
    // Only the exact spelling renders a name here, unlike the other list attributes.
    .name_key = "PM_Genre",
    .name_key_any_case = false,
    .name_key_level = 2,
    .locale_failure_unchanged = false,
    .warn_no_element = "Failed to find a list element for Genre. (criteria:%d)",
    .warn_no_set = "Failed to find a correlates set for Genre. (criteria:%d)",
};

}  // namespace

const AttributeImpl kGenreAttribute = ListAttributeOps<kGenre>::table();

}  // namespace pmlib::attributes
