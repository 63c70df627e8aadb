/*
 * Writes one group or a list of them through the same record description, so a group has the same
 * shape alone and inside an array.
 */
#include "duplicates/duplicate_group_json.h"

#include "lib/index/records_json.h"
#include "lib/json/record.h"

namespace quillo::duplicates {
namespace {

const json::RecordType<DuplicateGroup>& duplicate_group_type() {
  // Built on the first call and then shared; the order of the chained calls is the key order of
  // the output.
  static const json::RecordType<DuplicateGroup> type =
      json::RecordType<DuplicateGroup>("DuplicateGroup")
          .text("id", &DuplicateGroup::id)
          .i64("size_bytes", &DuplicateGroup::size_bytes)
          .i64("wasted_bytes", &DuplicateGroup::wasted_bytes)
          .record_list("files", &DuplicateGroup::files, index::file_record_type());
  return type;
}

}  // namespace

void duplicate_group_to_json(const DuplicateGroup& group, std::string& out) {
  duplicate_group_type().to_json(group, out);
}

void duplicate_groups_to_json(const std::vector<DuplicateGroup>& groups, std::string& out) {
  duplicate_group_type().list_to_json(groups, out);
}

}  // namespace quillo::duplicates
