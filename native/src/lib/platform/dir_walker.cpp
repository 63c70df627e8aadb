#include "lib/platform/dir_walker.h"

#include "lib/platform/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quillo::platform {

namespace {

// "<what>: <system message> (os error <code>)".
std::string failure_text(std::string_view what, int error_code) {
  return std::string(what) + ": " + os_error_text(error_code);
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}

EntryKind kind_of_dtype(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_LNK:
      return EntryKind::kSymlink;
    default:
      return EntryKind::kOther;
  }
}

EntryMetadata metadata_of(const struct stat& st) {
  EntryMetadata m;
  m.size_bytes = static_cast<int64_t>(st.st_size);
  m.modified_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  m.modified_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  m.mode = static_cast<uint32_t>(st.st_mode);
  return m;
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// One open folder on the walk's stack. The descriptor stays open while the folder's entries are
// handled, so every entry is reached relative to it and no path is resolved twice.
struct Frame {
  DIR* dir = nullptr;
  size_t path_len = 0;  // length of this folder's path in the walk's buffer
  int depth = 0;
};

class Walk {
 public:
  Walk(const WalkFilter& filter, const WalkEntryVisitor& on_entry,
       const WalkErrorVisitor& on_error)
      : filter_(filter), on_entry_(on_entry), on_error_(on_error) {}

  ~Walk() {
    for (auto& frame : stack_) closedir(frame.dir);
  }

  bool run(std::string_view root) {
    path_.assign(root);
    struct stat st;
    // The root is followed when it is a link: the user chose it, so it is what they meant.
    if (::stat(path_.c_str(), &st) != 0) {
      return error(failure_text("cannot read " + path_, errno));
    }
    WalkEntry entry;
    entry.path = path_;
    entry.name = last_component(path_);
    entry.depth = 0;
    entry.kind = kind_of_mode(st.st_mode);
    entry.metadata = metadata_of(st);
    if (!accept(entry)) return true;
    if (!on_entry_(entry)) return false;
    if (entry.kind != EntryKind::kDirectory) return true;

    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return error(failure_text("cannot read folder " + path_, errno));
    if (!push(fd, path_.size(), 0)) return false;
    return loop();
  }

 private:
  bool accept(const WalkEntry& entry) const { return !filter_ || filter_(entry); }

  bool error(std::string text) {
    WalkError e;
    e.path = path_;
    e.text = std::move(text);
    return on_error_(e);
  }

  // Takes ownership of fd. Returns false only when the error visitor asked to stop.
  bool push(int fd, size_t path_len, int depth) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      ::close(fd);
      return error(failure_text("cannot read folder " + path_, err));
    }
    stack_.push_back(Frame{dir, path_len, depth});
    return true;
  }

  void pop() {
    closedir(stack_.back().dir);
    stack_.pop_back();
  }

  bool loop() {
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      errno = 0;
      struct dirent* d = readdir(top.dir);
      if (d == nullptr) {
        const int err = errno;
        path_.resize(top.path_len);
        pop();
        if (err != 0 && !error(failure_text("cannot read folder " + path_, err))) return false;
        continue;
      }
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

      const int dir_fd = dirfd(top.dir);
      const int depth = top.depth + 1;
      path_.resize(top.path_len);
      if (path_.empty() || path_.back() != '/') path_ += '/';
      const size_t name_at = path_.size();
      path_ += name;

      WalkEntry entry;
      entry.path = path_;
      entry.name = std::string_view(path_).substr(name_at);
      entry.depth = depth;
      struct stat st;
      if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.kind = kind_of_mode(st.st_mode);
        entry.metadata = metadata_of(st);
      } else {
        // Gone or unreadable since the listing: the caller still learns of it, without metadata.
        entry.kind = kind_of_dtype(d->d_type);
      }
      if (!accept(entry)) continue;
      if (!on_entry_(entry)) return false;
      if (entry.kind != EntryKind::kDirectory) continue;

      // O_NOFOLLOW: a folder replaced by a link since fstatat must not lead the walk elsewhere.
      const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (!error(failure_text("cannot read folder " + path_, errno))) return false;
        continue;
      }
      // `top` may dangle after push; nothing below uses it.
      if (!push(fd, path_.size(), depth)) return false;
    }
    return true;
  }

  const WalkFilter& filter_;
  const WalkEntryVisitor& on_entry_;
  const WalkErrorVisitor& on_error_;
  std::string path_;
  std::vector<Frame> stack_;
};

}  // namespace

bool walk_directory(std::string_view root, const WalkFilter& filter,
                    const WalkEntryVisitor& on_entry, const WalkErrorVisitor& on_error) {
  Walk walk(filter, on_entry, on_error);
  return walk.run(root);
}

}  // namespace quillo::platform
