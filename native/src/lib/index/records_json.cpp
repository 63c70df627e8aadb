#include "lib/index/records_json.h"

namespace quillo::index {
namespace {

template <class T, class WriteOne>
void write_list(const std::vector<T>& items, std::string& out, WriteOne write_one) {
  json::Writer w(out);
  w.begin_array();
  for (const auto& item : items) write_one(w, item);
  w.end_array();
}

void write_scan_root(json::Writer& w, const ScanRoot& r) {
  w.begin_object();
  w.key("id");
  w.integer(r.id);
  w.key("path");
  w.string(r.path);
  w.key("added_at");
  w.integer(r.added_at);
  w.end_object();
}

void write_folder_record(json::Writer& w, const FolderRecord& r) {
  w.begin_object();
  w.key("path");
  w.string(r.path);
  w.key("name");
  w.string(r.name);
  w.key("file_count");
  w.integer(r.file_count);
  w.key("size_bytes");
  w.integer(r.size_bytes);
  w.key("latest_modified");
  w.optional_integer(r.latest_modified);
  w.key("source_root");
  w.string(r.source_root);
  w.end_object();
}

void write_folder_child(json::Writer& w, const FolderChild& c) {
  w.begin_object();
  w.key("path");
  w.string(c.path);
  w.key("name");
  w.string(c.name);
  w.key("file_count");
  w.integer(c.file_count);
  w.end_object();
}

}  // namespace

void write_file_record(json::Writer& w, const FileRecord& r) {
  w.begin_object();
  w.key("id");
  w.integer(r.id);
  w.key("path");
  w.string(r.path);
  w.key("name");
  w.string(r.name);
  w.key("extension");
  w.string(r.extension);
  w.key("size_bytes");
  w.integer(r.size_bytes);
  w.key("created_at");
  w.optional_integer(r.created_at);
  w.key("modified_at");
  w.optional_integer(r.modified_at);
  w.key("indexed_at");
  w.integer(r.indexed_at);
  w.key("source_root");
  w.string(r.source_root);
  w.end_object();
}

void file_record_to_json(const FileRecord& record, std::string& out) {
  json::Writer w(out);
  write_file_record(w, record);
}

void file_records_to_json(const std::vector<FileRecord>& records, std::string& out) {
  write_list(records, out, write_file_record);
}

void scan_root_to_json(const ScanRoot& root, std::string& out) {
  json::Writer w(out);
  write_scan_root(w, root);
}

void scan_roots_to_json(const std::vector<ScanRoot>& roots, std::string& out) {
  write_list(roots, out, write_scan_root);
}

void folder_record_to_json(const FolderRecord& record, std::string& out) {
  json::Writer w(out);
  write_folder_record(w, record);
}

void folder_records_to_json(const std::vector<FolderRecord>& records, std::string& out) {
  write_list(records, out, write_folder_record);
}

void folder_child_to_json(const FolderChild& child, std::string& out) {
  json::Writer w(out);
  write_folder_child(w, child);
}

void folder_children_to_json(const std::vector<FolderChild>& children, std::string& out) {
  write_list(children, out, write_folder_child);
}

void dashboard_stats_to_json(const DashboardStats& s, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("folder_count");
  w.integer(s.folder_count);
  w.key("file_count");
  w.integer(s.file_count);
  w.key("latest_indexed_at");
  w.optional_integer(s.latest_indexed_at);
  w.key("total_size_bytes");
  w.integer(s.total_size_bytes);
  w.end_object();
}

void index_status_to_json(const IndexStatus& s, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("indexing");
  w.boolean(s.indexing);
  w.key("checked_files");
  w.unsigned_integer(s.checked_files);
  w.key("current_folder");
  w.optional_string(s.current_folder);
  w.key("last_completed_at");
  w.optional_integer(s.last_completed_at);
  w.key("errors");
  w.string_list(s.errors);
  w.end_object();
}

nlohmann::json index_status_event_payload(const IndexStatus& s) {
  // The payload is handed on as a value and written later; its texts are made valid here so
  // that no writer down the line meets bytes it cannot encode.
  nlohmann::json errors = nlohmann::json::array();
  for (const auto& e : s.errors) errors.push_back(json::to_valid_utf8(e));
  nlohmann::json payload = nlohmann::json::object();
  payload["indexing"] = s.indexing;
  payload["checked_files"] = s.checked_files;
  payload["current_folder"] =
      s.current_folder ? nlohmann::json(json::to_valid_utf8(*s.current_folder)) : nullptr;
  payload["last_completed_at"] =
      s.last_completed_at ? nlohmann::json(*s.last_completed_at) : nullptr;
  payload["errors"] = std::move(errors);
  return payload;
}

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

Result<SearchRequest> parse_search_request(const nlohmann::json& value) {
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
