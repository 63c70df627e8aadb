// The JSON forms of the index records.
//
// Writers append one compact JSON object per record to `out`: keys are the field names in
// declaration order, every key present, absent optional values null, lists as arrays in list
// order (see json/writer.h for the string rules). A list writer appends one array. They cannot
// fail.
//
// Readers take a parsed JSON value (a command argument) and return the record or the reader's
// message, without position (see json/record.h for the rules and messages). Keys that are no
// field name are passed over.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/index/records.h"
#include "lib/json/record.h"
#include "lib/platform/result.h"

namespace quillo::index {

void file_record_to_json(const FileRecord& record, std::string& out);
void file_records_to_json(const std::vector<FileRecord>& records, std::string& out);

void scan_roots_to_json(const std::vector<ScanRoot>& roots, std::string& out);

void folder_records_to_json(const std::vector<FolderRecord>& records, std::string& out);

void folder_children_to_json(const std::vector<FolderChild>& children, std::string& out);

void dashboard_stats_to_json(const DashboardStats& stats, std::string& out);

// The reply of `index_status`: keys in declaration order.
void index_status_to_json(const IndexStatus& status, std::string& out);
// The payload of the "index-status" event: the same keys and values as a generic value, whose
// keys therefore come in alphabetical order (checked_files, current_folder, errors, indexing,
// last_completed_at). Texts that are not valid UTF-8 get U+FFFD in place of the bad bytes.
nlohmann::json index_status_event_payload(const IndexStatus& status);

// Reads the value found under the argument key `request` of a search command. Every field is
// optional; an object or an array of nine values is accepted, anything else is refused with
// "invalid type: ..., expected struct SearchRequest".
Result<SearchRequest> parse_search_request(const nlohmann::json& value);

// Reads one file record (an element of a clean-up suggestion's `files`): every field required
// but `created_at` and `modified_at`.
Result<FileRecord> file_record_from_json(const nlohmann::json& value);
// The declaration behind file_record_from_json and the file record writers, for records that
// hold file records.
const json::RecordType<FileRecord>& file_record_type();

}  // namespace quillo::index
