// The origin attribute ("PM_Origin"): the id of the origin list element (region, country, area)
// read along the contributor path.
#include "attributes/playlist_attr_list.h"
#include "attributes/playlist_impl_attributes.h"

namespace pmlib::attributes {

namespace {

constexpr LevelKey kOriginLevels[] = {
    {"pmlib_val_list_l1origin", 1},
    {"pmlib_val_list_l2origin", 2},
    {"pmlib_val_list_l3origin", 3},
    {"pmlib_val_list_l4origin", 4},
};

constexpr ListAttributeDesc kOrigin = {
    .name = "PM_Origin",
    .marker = 0xabbccddeu,
    .list_type = "pmlib_list_type_origins",
    .correlates = "pmlib_correlates_origin",
    .value_key = "_sdkmgr_val_list_origin_id",
    .decimal_key = nullptr,
    .path = ValuePath::kContributor,
    .ranged = false,
    .level_keys = kOriginLevels,
    .level_key_count = 4,
    .name_key = "PM_Origin",
    .name_key_any_case = true,
    .name_key_level = 0,
    .locale_failure_unchanged = true,
    .warn_no_element = "Failed to find a list element for Origin. (criteria:%d)",
    .warn_no_set = "Failed to find a correlates set for Origin. (criteria:%d)",
};

}  // namespace

const AttributeImpl kOriginAttribute = ListAttributeOps<kOrigin>::table();

}  // namespace pmlib::attributes
