#include "lib/platform/dir_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/platform/filetime.h"
#include "lib/platform/os_error.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/system_calls.h"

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

// Reads `name` relative to `dir_fd` (the whole path with AT_FDCWD) with one statx, which also
// gives the birth time the index stores: no file needs a second read by path. False with errno
// set when it cannot be read.
bool read_entry(int dir_fd, const char* name, bool follow, EntryKind& kind, EntryMetadata& m) {
  struct statx sx {};
  const int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  if (sys.statx(dir_fd, name, flags, mask, &sx) != 0) return false;
  kind = kind_of_mode(sx.stx_mode);
  m.size_bytes = static_cast<int64_t>(sx.stx_size);
  m.modified_sec = static_cast<int64_t>(sx.stx_mtime.tv_sec);
  m.modified_nsec = static_cast<int64_t>(sx.stx_mtime.tv_nsec);
  m.has_birth_time = (sx.stx_mask & STATX_BTIME) != 0;
  m.birth_sec = m.has_birth_time ? static_cast<int64_t>(sx.stx_btime.tv_sec) : 0;
  m.mode = sx.stx_mode;
  return true;
}

// A listing of the folder open at `fd`, which it takes over: null with errno set, and `fd`
// closed, when none can be had.
DIR* listing_of(int fd) {
  DIR* dir = sys.fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    sys.close(fd);
    errno = err;
  }
  return dir;
}

// The entry's name as written; the root folder, which has none, is named "/".
std::string_view entry_name(std::string_view path) {
  const std::string_view name = final_component(path);
  return name.empty() ? path.substr(0, 1) : name;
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
  Walk(const WalkFilter& filter, const WalkEntryVisitor& on_entry, const WalkErrorVisitor& on_error)
      : filter_(filter), on_entry_(on_entry), on_error_(on_error) {}

  ~Walk() {
    for (auto& frame : stack_) sys.closedir(frame.dir);
  }

  bool run(std::string_view root) {
    path_.assign(root);
    WalkEntry entry;
    EntryMetadata meta;
    // The root is followed when it is a link: the user chose it, so it is what they meant.
    if (!read_entry(AT_FDCWD, path_.c_str(), true, entry.kind, meta)) {
      return error(failure_text("cannot read " + path_, errno));
    }
    entry.path = path_;
    entry.name = entry_name(path_);
    entry.depth = 0;
    entry.metadata = meta;
    if (!accept(entry)) return true;
    if (!on_entry_(entry)) return false;
    if (entry.kind != EntryKind::kDirectory) return true;

    const int fd = sys.openat(AT_FDCWD, path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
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
    DIR* dir = listing_of(fd);
    if (dir == nullptr) return error(failure_text("cannot read folder " + path_, errno));
    stack_.push_back(Frame{dir, path_len, depth});
    return true;
  }

  void pop() {
    sys.closedir(stack_.back().dir);
    stack_.pop_back();
  }

  bool loop() {
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      errno = 0;
      struct dirent* d = sys.readdir(top.dir);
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
      EntryMetadata meta;
      if (read_entry(dir_fd, name, false, entry.kind, meta)) {
        entry.metadata = meta;
      } else {
        // Gone or unreadable since the listing: the caller still learns of it, without metadata.
        entry.kind = kind_of_dtype(d->d_type);
      }
      if (!accept(entry)) continue;
      if (!on_entry_(entry)) return false;
      if (entry.kind != EntryKind::kDirectory) continue;

      // O_NOFOLLOW: a folder replaced by a link since it was read must not lead the walk elsewhere.
      const int fd = sys.openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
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

FileMeta file_meta_of(const EntryMetadata& metadata) {
  FileMeta meta;
  switch (kind_of_mode(metadata.mode)) {
    case EntryKind::kFile:
      meta.kind = FileKind::kRegular;
      break;
    case EntryKind::kDirectory:
      meta.kind = FileKind::kDirectory;
      break;
    case EntryKind::kSymlink:
      meta.kind = FileKind::kSymlink;
      break;
    case EntryKind::kOther:
      meta.kind = FileKind::kOther;
      break;
  }
  meta.size_bytes = metadata.size_bytes;
  meta.modified_at =
      timespec_to_unix(metadata.modified_sec, static_cast<uint32_t>(metadata.modified_nsec));
  if (metadata.has_birth_time) meta.created_at = timespec_to_unix(metadata.birth_sec, 0);
  return meta;
}

bool walk_directory(std::string_view root, const WalkFilter& filter,
                    const WalkEntryVisitor& on_entry, const WalkErrorVisitor& on_error) {
  Walk walk(filter, on_entry, on_error);
  return walk.run(root);
}

}  // namespace quillo::platform

// ---- Parallel walk -----------------------------------------------------------------------------

namespace quillo::platform {

namespace {

// One entry or error as a worker found it, owning its text.
struct FoundItem {
  std::string path;
  uint32_t name_at = 0;
  int depth = 0;
  EntryKind kind = EntryKind::kOther;
  std::optional<EntryMetadata> metadata;
  std::optional<std::string> error;  // set for an error item
};

// The caller's view of an entry item; it points into the item's text.
WalkEntry entry_view(const FoundItem& item) {
  WalkEntry view;
  view.path = item.path;
  view.name = std::string_view(item.path).substr(item.name_at);
  view.depth = item.depth;
  view.kind = item.kind;
  view.metadata = item.metadata;
  return view;
}

constexpr size_t kChunkItems = 512;
constexpr size_t kMaxQueuedChunks = 64;  // bounds the memory the workers may run ahead by

class ParallelWalk {
 public:
  ParallelWalk(std::string_view root, int root_fd, const WalkFilter& filter)
      : root_(root), root_fd_(root_fd), filter_(filter) {
    rel_at_ = root_.size() + ((root_.empty() || root_.back() != '/') ? 1 : 0);
    pending_.push_back({root_, 0});
  }

  bool run(unsigned threads, const WalkEntryVisitor& on_entry, const WalkErrorVisitor& on_error) {
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
    bool ended = true;
    for (;;) {
      std::vector<FoundItem> chunk;
      {
        std::unique_lock lock(m_);
        out_cv_.wait(lock, [&] { return !out_.empty() || finished(); });
        if (out_.empty()) break;
        chunk = std::move(out_.front());
        out_.pop_front();
        room_cv_.notify_one();
      }
      for (const auto& item : chunk) {
        bool go_on = true;
        if (item.error) {
          go_on = on_error(WalkError{item.path, *item.error});
        } else {
          go_on = on_entry(entry_view(item));
        }
        if (!go_on) {
          ended = false;
          break;
        }
      }
      if (!ended) break;
    }
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    room_cv_.notify_all();
    return ended;
  }

 private:
  struct Folder {
    std::string path;
    int depth;
  };

  bool finished() const { return pending_.empty() && busy_ == 0; }

  int open_folder(const Folder& f) {
    if (f.depth == 0) return sys.dup_cloexec(root_fd_, 0);
    const std::string rel = f.path.substr(rel_at_);
    struct open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = sys.openat2(root_fd_, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != ENAMETOOLONG)) return static_cast<int>(fd);
    // Deeper than one path can name, or a kernel without openat2: one component at a time,
    // none of them followed if it is a link.
    return open_by_components(rel);
  }

  int open_by_components(const std::string& rel) const {
    int fd = sys.dup_cloexec(root_fd_, 0);
    size_t at = 0;
    while (fd >= 0 && at < rel.size()) {
      size_t slash = rel.find('/', at);
      if (slash == std::string::npos) slash = rel.size();
      const std::string part = rel.substr(at, slash - at);
      const int next =
          sys.openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
      const int err = errno;
      sys.close(fd);
      errno = err;
      fd = next;
      at = slash + 1;
    }
    return fd;
  }

  // Hands a full chunk to the caller, waiting while too many are queued.
  bool publish(std::vector<FoundItem>& chunk) {
    if (chunk.empty()) return true;
    std::unique_lock lock(m_);
    room_cv_.wait(lock, [&] { return out_.size() < kMaxQueuedChunks || stop_; });
    if (stop_) return false;
    out_.push_back(std::move(chunk));
    chunk.clear();
    chunk.reserve(kChunkItems);
    out_cv_.notify_one();
    return true;
  }

  void list(const Folder& folder, std::vector<FoundItem>& chunk, std::vector<Folder>& subfolders) {
    const auto error = [&](int err) {
      FoundItem item;
      item.path = folder.path;
      item.error = failure_text("cannot read folder " + folder.path, err);
      chunk.push_back(std::move(item));
    };
    const int fd = open_folder(folder);
    if (fd < 0) return error(errno);
    DIR* dir = listing_of(fd);
    if (dir == nullptr) return error(errno);
    for (;;) {
      errno = 0;
      struct dirent* d = sys.readdir(dir);
      if (d == nullptr) {
        if (errno != 0) error(errno);
        break;
      }
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      FoundItem item;
      item.path.reserve(folder.path.size() + 1 + std::strlen(name));
      item.path = folder.path;
      if (item.path.empty() || item.path.back() != '/') item.path += '/';
      item.name_at = static_cast<uint32_t>(item.path.size());
      item.path += name;
      item.depth = folder.depth + 1;
      EntryMetadata meta;
      if (read_entry(dirfd(dir), name, false, item.kind, meta)) {
        item.metadata = meta;
      } else {
        item.kind = kind_of_dtype(d->d_type);
      }
      if (filter_ && !filter_(entry_view(item))) continue;
      if (item.kind == EntryKind::kDirectory) subfolders.push_back({item.path, item.depth});
      chunk.push_back(std::move(item));
      if (chunk.size() >= kChunkItems && !publish(chunk)) break;
    }
    sys.closedir(dir);
  }

  void work() {
    std::vector<FoundItem> chunk;
    chunk.reserve(kChunkItems);
    std::vector<Folder> subfolders;
    for (;;) {
      Folder folder;
      {
        std::unique_lock lock(m_);
        work_cv_.wait(lock, [&] { return stop_ || !pending_.empty() || busy_ == 0; });
        if (stop_ || pending_.empty()) break;  // stopped, or nothing left anywhere
        // Last in, first out: the walk stays deep, which keeps the pending list short.
        folder = std::move(pending_.back());
        pending_.pop_back();
        ++busy_;
      }
      subfolders.clear();
      list(folder, chunk, subfolders);
      // A folder's entries are handed over before its subfolders can be listed.
      const bool handed = publish(chunk);
      {
        std::lock_guard lock(m_);
        if (handed) {
          for (auto& f : subfolders) pending_.push_back(std::move(f));
        }
        --busy_;
      }
      work_cv_.notify_all();
      out_cv_.notify_all();
    }
    out_cv_.notify_all();
  }

  std::string root_;
  int root_fd_;
  const WalkFilter& filter_;
  size_t rel_at_ = 0;

  std::mutex m_;
  std::condition_variable work_cv_;  // folders to list, or the walk is over
  std::condition_variable out_cv_;   // chunks to hand over, or the walk is over
  std::condition_variable room_cv_;  // room in the queue of chunks
  std::deque<Folder> pending_;
  std::deque<std::vector<FoundItem>> out_;
  int busy_ = 0;
  bool stop_ = false;
};

}  // namespace

bool walk_directory_parallel(std::string_view root, const WalkFilter& filter,
                             const WalkEntryVisitor& on_entry, const WalkErrorVisitor& on_error,
                             unsigned threads) {
  const std::string root_text(root);
  WalkEntry entry;
  EntryMetadata meta;
  if (!read_entry(AT_FDCWD, root_text.c_str(), true, entry.kind, meta)) {
    return on_error(WalkError{root_text, failure_text("cannot read " + root_text, errno)});
  }
  entry.path = root_text;
  entry.name = entry_name(root_text);
  entry.metadata = meta;
  if (filter && !filter(entry)) return true;
  if (!on_entry(entry)) return false;
  if (entry.kind != EntryKind::kDirectory) return true;

  const int root_fd =
      sys.openat(AT_FDCWD, root_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (root_fd < 0) {
    return on_error(WalkError{root_text, failure_text("cannot read folder " + root_text, errno)});
  }
  bool ended;
  {
    ParallelWalk walk(root_text, root_fd, filter);
    ended = walk.run(std::max(threads, 1u), on_entry, on_error);
  }
  sys.close(root_fd);
  return ended;
}

namespace {

// The names in `folder`, with only those of folders (links not followed) when `folders_only`.
// A failure to read further ends the list where it is.
Result<std::vector<std::string>> read_names(std::string_view folder, bool folders_only) {
  if (folder.find('\0') != std::string_view::npos) return os_error(EINVAL);
  const std::string path(folder);
  const int fd = sys.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return os_error(errno);
  DIR* dir = listing_of(fd);
  if (dir == nullptr) return os_error(errno);
  std::vector<std::string> names;
  while (const dirent* entry = sys.readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (folders_only) {
      EntryKind kind = kind_of_dtype(entry->d_type);
      struct stat st {};
      if (entry->d_type == DT_UNKNOWN) {
        // A file system that does not say: the entry itself is looked at.
        if (sys.fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_of_mode(st.st_mode);
      }
      if (kind != EntryKind::kDirectory) continue;
    }
    names.emplace_back(name);
  }
  sys.closedir(dir);
  return names;
}

}  // namespace

Result<std::vector<std::string>> list_folder(std::string_view folder) {
  return read_names(folder, false);
}

Result<std::vector<std::string>> list_subfolders(std::string_view folder) {
  return read_names(folder, true);
}

}  // namespace quillo::platform
