// The JSON form of duplicate groups, as the `find_duplicates` command answers with them.
//
// One compact object per group with the keys id, size_bytes, wasted_bytes, files in this order,
// each file as the index record's own JSON object. Cannot fail.
#pragma once

#include <string>
#include <vector>

#include "duplicates/duplicate_group.h"

namespace quillo::duplicates {

void duplicate_group_to_json(const DuplicateGroup& group, std::string& out);
// One JSON array of the groups, in list order ("[]" when there are none).
void duplicate_groups_to_json(const std::vector<DuplicateGroup>& groups, std::string& out);

}  // namespace quillo::duplicates
