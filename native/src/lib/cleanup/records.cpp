/*
 * Describes each record once, as a list of JSON names bound to members, and lets the public
 * functions work from that description. Suggestions are written and read through the same one, so
 * both directions agree on names and order; history entries are only written here. Each
 * description is built on first use and then shared by later calls.
 */
#include "lib/cleanup/records.h"

#include "lib/index/records_json.h"
#include "lib/json/record.h"

namespace quillo::cleanup {
namespace {

// The order of these calls sets the order of the keys and also the positions in the array form,
// where `id` comes first and `files` ninth. Moving a call therefore changes both. The opt_ calls
// bind the members that may be absent.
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

// Used by action_type for its nested `files`. Being a function-local static, it is built when
// first asked for and does not depend on initialisation order between globals.
const json::RecordType<OrganizationActionFile>& action_file_type() {
  static const json::RecordType<OrganizationActionFile> type =
      json::RecordType<OrganizationActionFile>("OrganizationActionFile")
          .text("original_path", &OrganizationActionFile::original_path)
          .text("new_path", &OrganizationActionFile::new_path);
  return type;
}

// An entry not yet undone has no reverted_at and is written with null there, which tells it apart
// from a reverted one.
const json::RecordType<OrganizationAction>& action_type() {
  static const json::RecordType<OrganizationAction> type =
      json::RecordType<OrganizationAction>("OrganizationAction")
          .i64("id", &OrganizationAction::id)
          .text("action_type", &OrganizationAction::action_type)
          .text("title", &OrganizationAction::title)
          .opt_text("remark", &OrganizationAction::remark)
          .i64("created_at", &OrganizationAction::created_at)
          .opt_i64("reverted_at", &OrganizationAction::reverted_at)
          .record_list("files", &OrganizationAction::files, action_file_type());
  return type;
}

}  // namespace

void cleanup_suggestion_to_json(const CleanupSuggestion& suggestion, std::string& out) {
  suggestion_type().to_json(suggestion, out);
}

void cleanup_suggestions_to_json(const std::vector<CleanupSuggestion>& list, std::string& out) {
  suggestion_type().list_to_json(list, out);
}

void organization_action_to_json(const OrganizationAction& action, std::string& out) {
  action_type().to_json(action, out);
}

void organization_actions_to_json(const std::vector<OrganizationAction>& list, std::string& out) {
  action_type().list_to_json(list, out);
}

Result<CleanupSuggestion> cleanup_suggestion_from_json(const nlohmann::json& value) {
  return suggestion_type().from_value(value);
}

}  // namespace quillo::cleanup
