#include "lib/cleanup/file_moves.h"

#include <vector>

#include "lib/platform/file_meta.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::cleanup {
namespace {

class SystemFileOps final : public FileOps {
 public:
  bool exists(const std::string& path) override { return platform::path_exists(path); }
  Status create_folders(const std::string& folder) override {
    return platform::create_folders(folder);
  }
  Result<Renamed> rename_no_replace(const std::string& source, const std::string& target,
                                    const FileId* expected) override {
    return platform::rename_no_replace(source, target, expected);
  }
  Result<PendingFile> create_pending(const std::string& folder) override {
    return platform::create_pending_file(folder);
  }
  Status write_copy(const std::string& source, PendingFile& file, const FileId* expected) override {
    return platform::write_copy(source, file, expected);
  }
  Status link(const std::string& existing, const std::string& target) override {
    return platform::link_file(existing, target);
  }
  Status sync(PendingFile& file) override { return platform::sync_file(file); }
  Status place(PendingFile& file, const std::string& target) override {
    return platform::place_file(file, target);
  }
  Status sync_folder(const std::string& folder) override { return platform::sync_folder(folder); }
  Status remove(const std::string& path) override { return platform::remove_file(path); }
};

bool is_forbidden_name_char(char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    if (next > pos) out.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps ops;
  return ops;
}

std::string sanitize_file_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (is_forbidden_name_char(c)) c = '-';
  }
  return out;
}

std::string clean_suggested_name(std::string_view text) {
  return std::string(platform::trim_white_space(sanitize_file_name(text)));
}

std::optional<std::string> parent_folder(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::optional<std::string> unique_target_path(FileOps& files, const std::string& target,
                                              const std::set<std::string>* also_taken) {
  auto taken = [&](const std::string& path) {
    return (also_taken && also_taken->count(path)) || files.exists(path);
  };
  if (!taken(target)) return target;
  const std::string folder = parent_folder(target).value_or("");
  std::string stem = "file";
  std::optional<std::string> extension;
  if (auto name = platform::last_component(target)) {
    std::string_view stem_part = *name;
    std::optional<std::string_view> ext_part;
    const size_t dot = name->rfind('.');
    if (dot != std::string_view::npos && dot != 0 && *name != "..") {
      stem_part = name->substr(0, dot);
      ext_part = name->substr(dot + 1);
    }
    if (!stem_part.empty() && platform::is_valid_utf8(stem_part)) stem = std::string(stem_part);
    if (ext_part && platform::is_valid_utf8(*ext_part)) extension = std::string(*ext_part);
  }
  for (int i = 1; i <= 9999; ++i) {
    std::string name = stem + " (" + std::to_string(i) + ")";
    if (extension) name += "." + *extension;
    std::string candidate = folder.empty() ? name : join_path(folder, name);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

Status copy_new(FileOps& files, const std::string& source, const std::string& target,
                const FileId* expected) {
  const std::string folder = parent_folder(target).value_or(".");
  auto pending = files.create_pending(folder);
  if (!pending) return pending.error();
  if (Status s = files.write_copy(source, *pending, expected); !s) return s;
  if (Status s = files.sync(*pending); !s) return s;
  if (Status s = files.place(*pending, target); !s) return s;
  if (Status s = files.sync_folder(folder); !s) {
    // Placed but perhaps not lasting: the caller counts the copy as failed, so it goes again.
    (void)files.remove(target);
    return s;
  }
  return Status();
}

Status move_file(FileOps& files, const std::string& source, const std::string& target,
                 const FileId* expected, const std::string* same_file_at) {
  const std::optional<std::string> folder = parent_folder(target);
  if (folder && !folder->empty()) {
    if (Status s = files.create_folders(*folder); !s) return s;
  }
  auto renamed = files.rename_no_replace(source, target, expected);
  if (!renamed) return renamed.error();
  if (*renamed == Renamed::kDone) return Status();
  if (same_file_at) {
    if (Status s = files.link(*same_file_at, target); !s) return s;
    if (Status s = files.sync_folder(folder.value_or(".")); !s) {
      (void)files.remove(target);
      return s;
    }
  } else if (Status s = copy_new(files, source, target, expected); !s) {
    return s;
  }
  Status removed = files.remove(source);
  if (removed || !files.exists(source)) return Status();
  // The source stays where it was, so the copy is the surplus one.
  if (Status back = files.remove(target); !back) {
    return make_error(removed.error_text() + "; the file is now at both " + source + " and " +
                      target);
  }
  return removed;
}

bool path_is_under(std::string_view path, std::string_view root) {
  const std::vector<std::string_view> r = components(root);
  const std::vector<std::string_view> p = components(path);
  if (r.size() > p.size()) return false;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] != p[i]) return false;
  }
  return true;
}

}  // namespace quillo::cleanup
