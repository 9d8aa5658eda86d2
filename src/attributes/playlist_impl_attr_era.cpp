// The era attribute ("PM_Era"): an era list element or a release year. Conditions and items
// compare as year ranges at the level of the condition's element, so the range operators apply.
#include "attributes/playlist_attr_list.h"
#include "attributes/playlist_impl_attributes.h"

namespace pmlib::attributes {

namespace {

constexpr LevelKey kEraLevels[] = {
    {"pmlib_val_desc_l1era", 1},
    {"pmlib_val_desc_l2era", 2},
    {"pmlib_val_desc_l3era", 3},
};

constexpr ListAttributeDesc kEra = {
    .name = "PM_Era",
    .marker = 0xbbccddeeu,
    .list_type = "pmlib_list_type_eras",
    .correlates = "pmlib_correlates_era",
    .value_key = "_sdkmgr_val_list_era_id",
    .decimal_key = nullptr,
    .path = ValuePath::kEra,
    .ranged = true,
    .level_keys = kEraLevels,
    .level_key_count = 3,
    .name_key = "PM_Era",
    .name_key_any_case = true,
    .name_key_level = 0,
    .locale_failure_unchanged = true,
    .warn_no_element = "Failed to find a list element for Era. (criteria:%d)",
    .warn_no_set = "Failed to find a correlates set for Era. (criteria:%d)",
};

}  // namespace

const AttributeImpl kEraAttribute = ListAttributeOps<kEra>::table();

}  // namespace pmlib::attributes
