#include "duplicates/duplicate_group_json.h"

#include "lib/index/records_json.h"

namespace quillo::duplicates {

void write_duplicate_group(json::Writer& w, const DuplicateGroup& g) {
  w.begin_object();
  w.key("id");
  w.string(g.id);
  w.key("size_bytes");
  w.integer(g.size_bytes);
  w.key("wasted_bytes");
  w.integer(g.wasted_bytes);
  w.key("files");
  w.begin_array();
  for (const auto& f : g.files) index::write_file_record(w, f);
  w.end_array();
  w.end_object();
}

void duplicate_group_to_json(const DuplicateGroup& group, std::string& out) {
  json::Writer w(out);
  write_duplicate_group(w, group);
}

void duplicate_groups_to_json(const std::vector<DuplicateGroup>& groups, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const auto& g : groups) write_duplicate_group(w, g);
  w.end_array();
}

}  // namespace quillo::duplicates
