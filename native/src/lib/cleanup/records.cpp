#include "lib/cleanup/records.h"

#include "lib/index/records_json.h"
#include "lib/json/record.h"
#include "lib/json/writer.h"

namespace quillo::cleanup {
namespace {

void write_suggestion(json::Writer& w, const CleanupSuggestion& s) {
  w.begin_object();
  w.key("id");
  w.string(s.id);
  w.key("kind");
  w.string(s.kind);
  w.key("action");
  w.string(s.action);
  w.key("title");
  w.string(s.title);
  w.key("reason");
  w.string(s.reason);
  w.key("suggested_name");
  w.optional_string(s.suggested_name);
  w.key("suggested_folder");
  w.optional_string(s.suggested_folder);
  w.key("warning");
  w.optional_string(s.warning);
  w.key("files");
  w.begin_array();
  for (const index::FileRecord& f : s.files) index::write_file_record(w, f);
  w.end_array();
  w.end_object();
}

void write_action_file(json::Writer& w, const OrganizationActionFile& f) {
  w.begin_object();
  w.key("original_path");
  w.string(f.original_path);
  w.key("new_path");
  w.string(f.new_path);
  w.end_object();
}

void write_action(json::Writer& w, const OrganizationAction& a) {
  w.begin_object();
  w.key("id");
  w.integer(a.id);
  w.key("action_type");
  w.string(a.action_type);
  w.key("title");
  w.string(a.title);
  w.key("remark");
  w.optional_string(a.remark);
  w.key("created_at");
  w.integer(a.created_at);
  w.key("reverted_at");
  w.optional_integer(a.reverted_at);
  w.key("files");
  w.begin_array();
  for (const OrganizationActionFile& f : a.files) write_action_file(w, f);
  w.end_array();
  w.end_object();
}

const json::RecordType<CleanupSuggestion>& suggestion_type() {
  static const json::RecordType<CleanupSuggestion> type =
      json::RecordType<CleanupSuggestion>("CleanupSuggestion")
          .text("id", &CleanupSuggestion::id)
          .text("kind", &CleanupSuggestion::kind)
          .text("action", &CleanupSuggestion::action)
          .text("title", &CleanupSuggestion::title)
          .text("reason", &CleanupSuggestion::reason)
          .opt_text("suggested_name", &CleanupSuggestion::suggested_name)
          .opt_text("suggested_folder", &CleanupSuggestion::suggested_folder)
          .opt_text("warning", &CleanupSuggestion::warning)
          .record_list("files", &CleanupSuggestion::files, index::file_record_type());
  return type;
}

}  // namespace

void cleanup_suggestion_to_json(const CleanupSuggestion& suggestion, std::string& out) {
  json::Writer w(out);
  write_suggestion(w, suggestion);
}

void cleanup_suggestions_to_json(const std::vector<CleanupSuggestion>& list, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const CleanupSuggestion& s : list) write_suggestion(w, s);
  w.end_array();
}

void organization_action_file_to_json(const OrganizationActionFile& file, std::string& out) {
  json::Writer w(out);
  write_action_file(w, file);
}

void organization_action_to_json(const OrganizationAction& action, std::string& out) {
  json::Writer w(out);
  write_action(w, action);
}

void organization_actions_to_json(const std::vector<OrganizationAction>& list, std::string& out) {
  json::Writer w(out);
  w.begin_array();
  for (const OrganizationAction& a : list) write_action(w, a);
  w.end_array();
}

Result<CleanupSuggestion> cleanup_suggestion_from_json(const nlohmann::json& value) {
  return suggestion_type().from_value(value);
}

}  // namespace quillo::cleanup
