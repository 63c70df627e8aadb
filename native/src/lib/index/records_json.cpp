/*
 * Turns index records into JSON text and reads two of them back, working from one table per record
 * type that pairs each key with a member pointer. The writers and readers are thin calls into
 * those tables, so a change of key, kind or order is made in the table alone. Each table is a
 * function-local static: the first call builds it, later calls share it, and C++ makes that first
 * build safe when threads race to it. The text writers append to the caller's string and leave
 * what it already holds.
 */
#include "lib/index/records_json.h"

namespace quillo::index {
namespace {

// One declaration per record: its readers and its writer both follow it.
const json::RecordType<ScanRoot>& scan_root_type() {
  // The order of the chained calls is the order of the keys in the text: id 3, path "/a" and
  // added_at 7 give {"id":3,"path":"/a","added_at":7}. A field added to the struct stays out of
  // the JSON until it is added here too.
  static const json::RecordType<ScanRoot> kType = json::RecordType<ScanRoot>("ScanRoot")
                                                      .i64("id", &ScanRoot::id)
                                                      .text("path", &ScanRoot::path)
                                                      .i64("added_at", &ScanRoot::added_at);
  return kType;
}

const json::RecordType<FolderRecord>& folder_record_type() {
  // The kind named in each call must fit the member's type: latest_modified is an optional, so it
  // takes opt_i64 and is written as null when absent, where i64 would need a plain integer.
  static const json::RecordType<FolderRecord> kType =
      json::RecordType<FolderRecord>("FolderRecord")
          .text("path", &FolderRecord::path)
          .text("name", &FolderRecord::name)
          .i64("file_count", &FolderRecord::file_count)
          .i64("size_bytes", &FolderRecord::size_bytes)
          .opt_i64("latest_modified", &FolderRecord::latest_modified)
          .text("source_root", &FolderRecord::source_root);
  return kType;
}

const json::RecordType<FolderChild>& folder_child_type() {
  static const json::RecordType<FolderChild> kType =
      json::RecordType<FolderChild>("FolderChild")
          .text("path", &FolderChild::path)
          .text("name", &FolderChild::name)
          .i64("file_count", &FolderChild::file_count);
  return kType;
}

const json::RecordType<DashboardStats>& dashboard_stats_type() {
  static const json::RecordType<DashboardStats> kType =
      json::RecordType<DashboardStats>("DashboardStats")
          .i64("folder_count", &DashboardStats::folder_count)
          .i64("file_count", &DashboardStats::file_count)
          .opt_i64("latest_indexed_at", &DashboardStats::latest_indexed_at)
          .i64("total_size_bytes", &DashboardStats::total_size_bytes);
  return kType;
}

// Serves both the text reply and the event payload, so the two carry the same keys and values and
// differ only in key order.
const json::RecordType<IndexStatus>& index_status_type() {
  static const json::RecordType<IndexStatus> kType =
      json::RecordType<IndexStatus>("IndexStatus")
          .boolean("indexing", &IndexStatus::indexing)
          .u64("checked_files", &IndexStatus::checked_files)
          .opt_text("current_folder", &IndexStatus::current_folder)
          .opt_i64("last_completed_at", &IndexStatus::last_completed_at)
          .text_list("errors", &IndexStatus::errors);
  return kType;
}

}  // namespace

void file_record_to_json(const FileRecord& record, std::string& out) {
  file_record_type().to_json(record, out);
}

// Appends a single array, so an empty list still yields valid JSON, [].
void file_records_to_json(const std::vector<FileRecord>& records, std::string& out) {
  file_record_type().list_to_json(records, out);
}

void scan_roots_to_json(const std::vector<ScanRoot>& roots, std::string& out) {
  scan_root_type().list_to_json(roots, out);
}

void folder_records_to_json(const std::vector<FolderRecord>& records, std::string& out) {
  folder_record_type().list_to_json(records, out);
}

void folder_children_to_json(const std::vector<FolderChild>& children, std::string& out) {
  folder_child_type().list_to_json(children, out);
}

void dashboard_stats_to_json(const DashboardStats& s, std::string& out) {
  dashboard_stats_type().to_json(s, out);
}

// No lock is taken here, so the caller must pass a status that no other thread changes during the
// call, such as a copy.
void index_status_to_json(const IndexStatus& s, std::string& out) {
  index_status_type().to_json(s, out);
}

nlohmann::json index_status_event_payload(const IndexStatus& s) {
  // The payload is handed on as a value and written later; as a generic value its texts are
  // already valid, so no writer down the line meets bytes it cannot encode.
  return index_status_type().to_value(s);
}

// Defined outside the unnamed namespace, unlike the other tables, because the header offers it to
// records that hold file records. Reader and writers share it, so a record that is written can be
// read back under the same keys.
const json::RecordType<FileRecord>& file_record_type() {
  static const json::RecordType<FileRecord> kType =
      json::RecordType<FileRecord>("FileRecord")
          .i64("id", &FileRecord::id)
          .text("path", &FileRecord::path)
          .text("name", &FileRecord::name)
          .text("extension", &FileRecord::extension)
          .i64("size_bytes", &FileRecord::size_bytes)
          .opt_i64("created_at", &FileRecord::created_at)
          .opt_i64("modified_at", &FileRecord::modified_at)
          .i64("indexed_at", &FileRecord::indexed_at)
          .text("source_root", &FileRecord::source_root);
  return kType;
}

Result<FileRecord> file_record_from_json(const nlohmann::json& value) {
  return file_record_type().from_value(value);
}

// Only the shape and types are checked: an empty object gives a request with every field unset,
// and a limit of -5 or a date_from later than date_to comes through as given, for the search to
// deal with.
Result<SearchRequest> parse_search_request(const nlohmann::json& value) {
  // The array form has one value for each of these nine fields, so adding or removing a field here
  // also changes the array length that is accepted.
  static const json::RecordType<SearchRequest> kType =
      json::RecordType<SearchRequest>("SearchRequest")
          .opt_text("keywords", &SearchRequest::keywords)
          .opt_text("description", &SearchRequest::description)
          .opt_text_list("extensions", &SearchRequest::extensions)
          .opt_text("extension", &SearchRequest::extension)
          .opt_text("folder_path", &SearchRequest::folder_path)
          .opt_text("rough_time", &SearchRequest::rough_time)
          .opt_i64("date_from", &SearchRequest::date_from)
          .opt_i64("date_to", &SearchRequest::date_to)
          .opt_i64("limit", &SearchRequest::limit);
  return kType.from_value(value);
}

}  // namespace quillo::index
