// The clean-up records that cross the command bridge, and their JSON forms.
//
// Writers append one compact JSON object per record: keys are the field names in declaration
// order, every key present, absent optional values null, file records as index/records_json.h
// writes them. They cannot fail. cleanup_suggestion_from_json reads the `suggestion` argument
// of the execute command with the messages of json/record.h (no positions).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/index/records.h"
#include "lib/platform/result.h"

namespace quillo::cleanup {

// A proposed clean-up; `files` are handled in list order.
struct CleanupSuggestion {
  std::string id;
  std::string kind;
  std::string action;  // "move", "rename" or "stash" from our producers; normalised on execute
  std::string title;
  std::string reason;
  std::optional<std::string> suggested_name;
  std::optional<std::string> suggested_folder;
  std::optional<std::string> warning;
  std::vector<index::FileRecord> files;

  bool operator==(const CleanupSuggestion&) const = default;
};

struct OrganizationActionFile {
  std::string original_path;
  std::string new_path;

  bool operator==(const OrganizationActionFile&) const = default;
};

// One history entry: an executed suggestion and the files it moved, in the order moved.
struct OrganizationAction {
  int64_t id = 0;
  std::string action_type;
  std::string title;
  std::optional<std::string> remark;
  int64_t created_at = 0;
  std::optional<int64_t> reverted_at;
  std::vector<OrganizationActionFile> files;

  bool operator==(const OrganizationAction&) const = default;
};

void cleanup_suggestion_to_json(const CleanupSuggestion& suggestion, std::string& out);
void cleanup_suggestions_to_json(const std::vector<CleanupSuggestion>& list, std::string& out);
void organization_action_to_json(const OrganizationAction& action, std::string& out);
void organization_actions_to_json(const std::vector<OrganizationAction>& list, std::string& out);

// Reads a suggestion from a parsed value: an object (other members passed over; `id`, `kind`,
// `action`, `title`, `reason`, `files` required) or an array of its nine fields. Fails with
// the reader's message, e.g. "missing field `kind`", "invalid type: integer `7`, expected a
// string", "invalid length 8, expected struct CleanupSuggestion with 9 elements".
Result<CleanupSuggestion> cleanup_suggestion_from_json(const nlohmann::json& value);

}  // namespace quillo::cleanup
