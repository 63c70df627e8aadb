#include "lib/cleanup/file_moves.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/platform/os_error.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::cleanup {
namespace {

Error errno_error(int code) { return make_error(platform::os_error_text(code)); }

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

class SystemFileOps final : public FileOps {
 public:
  bool exists(const std::string& path) override {
    if (has_nul(path)) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  Status create_folders(const std::string& folder) override {
    if (has_nul(folder)) return errno_error(EINVAL);
    std::string built;
    size_t pos = 0;
    while (pos <= folder.size()) {
      size_t next = folder.find('/', pos);
      if (next == std::string::npos) next = folder.size();
      built = folder.substr(0, next);
      pos = next + 1;
      if (built.empty() || built.back() == '/') continue;
      if (::mkdir(built.c_str(), 0777) == 0) continue;
      const int err = errno;
      struct stat st {};
      if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return errno_error(err == EEXIST ? ENOTDIR : err);
    }
    return Status();
  }

  Status rename_no_replace(const std::string& source, const std::string& target) override {
    if (has_nul(source) || has_nul(target)) return errno_error(EINVAL);
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return Status();
    }
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return errno_error(err);
    // A file system without the no-replace flag: a hard link is refused for an existing
    // target just the same.
    if (::link(source.c_str(), target.c_str()) != 0) return errno_error(errno);
    if (::unlink(source.c_str()) != 0) {
      const int unlink_err = errno;
      ::unlink(target.c_str());
      return errno_error(unlink_err);
    }
    return Status();
  }

  Status copy_new(const std::string& source, const std::string& target) override {
    if (has_nul(source) || has_nul(target)) return errno_error(EINVAL);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno_error(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
      const int err = errno;
      ::close(in);
      return errno_error(err);
    }
    const int out =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
      const int err = errno;
      ::close(in);
      return errno_error(err);
    }
    int err = copy_contents(in, out);
    if (err == 0) {
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      (void)::futimens(out, times);  // times are kept where the file system allows it
      if (::fsync(out) != 0) err = errno;
    }
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err != 0) {
      // A partial copy is no file of the user's; leaving it would also block an undo.
      ::unlink(target.c_str());
      return errno_error(err);
    }
    return Status();
  }

  Status remove(const std::string& path) override {
    if (has_nul(path)) return errno_error(EINVAL);
    if (::unlink(path.c_str()) != 0) return errno_error(errno);
    return Status();
  }

 private:
  static int copy_contents(int in, int out) {
    std::vector<char> buffer(1 << 16);
    while (true) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      ssize_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return errno;
        }
        done += w;
      }
    }
  }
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

std::optional<std::string> unique_target_path(FileOps& files, const std::string& target) {
  if (!files.exists(target)) return target;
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
    if (!files.exists(candidate)) return candidate;
  }
  return std::nullopt;
}

Status move_file(FileOps& files, const std::string& source, const std::string& target) {
  if (auto folder = parent_folder(target); folder && !folder->empty()) {
    if (Status s = files.create_folders(*folder); !s) return s;
  }
  if (files.rename_no_replace(source, target)) return Status();
  if (Status s = files.copy_new(source, target); !s) return s;
  return files.remove(source);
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
