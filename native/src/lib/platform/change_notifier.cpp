#include "lib/platform/change_notifier.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "lib/platform/dir_walker.h"
#include "lib/platform/os_error.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/system_calls.h"

namespace quillo::platform {

namespace {

// Everything that can change what a folder holds or what its files look like. IN_EXCL_UNLINK
// keeps files that were unlinked while open from reporting further writes.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

Result<std::unique_ptr<ChangeNotifier>> ChangeNotifier::create(ChangeNotifierOptions options) {
  const int fd = sys.inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return os_error(errno, "cannot start the change notifier: ");
  return std::unique_ptr<ChangeNotifier>(new ChangeNotifier(fd, std::move(options)));
}

ChangeNotifier::ChangeNotifier(int fd, ChangeNotifierOptions options)
    : fd_(fd), options_(std::move(options)) {}

ChangeNotifier::~ChangeNotifier() { sys.close(fd_); }  // closing drops every watch at once

void ChangeNotifier::problem(const std::string& message) const {
  if (options_.on_problem) options_.on_problem(message);
}

std::string ChangeNotifier::limit_text() const {
  std::string limit;
  std::ifstream in(options_.watch_limit_file);
  if (in) std::getline(in, limit);
  std::string text = "the system's limit of watched folders";
  if (!limit.empty()) text += " (" + limit + ")";
  text += " is reached; raise fs.inotify.max_user_watches to watch more";
  return text;
}

int ChangeNotifier::add_one(const std::string& path, bool is_root) {
  const uint32_t mask = is_root ? kWatchMask : (kWatchMask | IN_DONT_FOLLOW);
  const int wd = sys.inotify_add_watch(fd_, path.c_str(), mask);
  if (wd < 0) return errno;
  // The same folder reached under a second path (a bind mount, a root inside a root) keeps one
  // watch; events then carry the path it was reached by last.
  auto old = path_of_wd_.find(wd);
  if (old != path_of_wd_.end() && old->second != path) wd_of_path_.erase(old->second);
  path_of_wd_[wd] = path;
  wd_of_path_[path] = wd;
  if (is_root) {
    struct stat st {};
    Identity id;
    if (sys.fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0)
      id = {static_cast<uint64_t>(st.st_dev), st.st_ino};
    watched_roots_[path] = id;
  }
  return 0;
}

Status ChangeNotifier::add_tree(const std::string& top, bool top_is_root) {
  const int top_error = add_one(top, top_is_root);
  if (top_error != 0 && top_is_root) {
    if (top_error == ENOSPC) return make_error(limit_text());
    return os_error(top_error);
  }
  if (top_error == ENOENT || top_error == ENOTDIR) {
    unwatched_.erase(top);
    return {};  // a folder that vanished before it could be watched is no problem
  }
  // The walk goes on past a folder that gets no watch, to count what is left unwatched below.
  size_t failed = top_error == 0 ? 0 : 1;
  bool limit_hit = top_error == ENOSPC;
  const WalkFilter filter = [this](const WalkEntry& e) {
    if (e.depth == 0) return true;
    if (!e.is_dir()) return false;
    return !options_.folder_filter || options_.folder_filter(e.name);
  };
  const WalkEntryVisitor on_entry = [&](const WalkEntry& e) {
    if (e.depth == 0 || !e.is_dir()) return true;
    const int err = add_one(std::string(e.path), false);
    if (err == ENOSPC) limit_hit = true;
    if (err != 0 && err != ENOENT) ++failed;
    return true;
  };
  // A folder that cannot be listed has no watch below it either. When it cannot be read its
  // own watch fails alike and is counted there; one that has its watch but could not be
  // listed (no descriptors left, say) hides what lies below it, and is counted here.
  const WalkErrorVisitor on_error = [&](const WalkError& e) {
    if (is_watched(e.path)) ++failed;
    return true;
  };
  walk_directory(top, filter, on_entry, on_error);
  // What this walk covered supersedes gaps recorded below it before.
  for (auto it = unwatched_.lower_bound(top);
       it != unwatched_.end() && it->first.compare(0, top.size(), top) == 0;) {
    it = path_text_is_within(it->first, top) ? unwatched_.erase(it) : std::next(it);
  }
  if (failed > 0) unwatched_[top] = Unwatched{failed, limit_hit};
  if (limit_hit) return make_error(limit_text());
  limit_reported_ = false;
  return {};
}

bool ChangeNotifier::is_root(const std::string& path) const {
  return std::find(roots_.begin(), roots_.end(), path) != roots_.end();
}

Status ChangeNotifier::watch_recursive(const std::string& root) {
  if (!is_root(root)) roots_.push_back(root);
  Status s = add_tree(root, true);
  if (wd_of_path_.count(root) != 0 && !s) {
    return with_context("only part of it is watched: ", s.error());
  }
  return s;
}

// A root that is not there as it was watched: its watches go, and it waits in the gaps.
void ChangeNotifier::lose_root(const std::string& root) {
  drop_tree(root);
  watched_roots_.erase(root);
}

// Whether the root's path no longer leads to the folder that was watched: deleted, moved
// away (its parent renamed), a folder mounted over it or unmounted from it.
bool ChangeNotifier::root_moved(const std::string& root) const {
  auto it = watched_roots_.find(root);
  if (it == watched_roots_.end()) return false;
  struct stat st {};
  if (sys.fstatat(AT_FDCWD, root.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) return true;
  return it->second.device != static_cast<uint64_t>(st.st_dev) || it->second.inode != st.st_ino;
}

std::vector<std::string> ChangeNotifier::retry_gaps() {
  std::vector<std::string> changed;
  for (const auto& root : roots_) {
    if (root_moved(root)) {
      lose_root(root);
      changed.push_back(root);
    }
    if (watched_roots_.count(root) != 0) continue;
    (void)add_tree(root, true);
    if (watched_roots_.count(root) != 0) changed.push_back(root);
  }
  std::vector<std::string> tops;
  for (const auto& [top, gap] : unwatched_) tops.push_back(top);
  for (const auto& top : tops) {
    if (unwatched_.count(top) == 0) continue;  // covered by a retry above it
    (void)add_tree(top, is_root(top));
    changed.push_back(top);
  }
  return changed;
}

WatchGaps ChangeNotifier::gaps() const {
  WatchGaps gaps;
  for (const auto& root : roots_) {
    if (watched_roots_.count(root) == 0) gaps.missing_roots.push_back(root);
  }
  for (const auto& [top, gap] : unwatched_) {
    gaps.unwatched_folders += gap.folders;
    gaps.limit_reached = gaps.limit_reached || gap.limit;
  }
  if (gaps.limit_reached) gaps.limit_text = limit_text();
  return gaps;
}

void ChangeNotifier::forget_wd(int wd) {
  auto it = path_of_wd_.find(wd);
  if (it == path_of_wd_.end()) return;
  auto back = wd_of_path_.find(it->second);
  if (back != wd_of_path_.end() && back->second == wd) wd_of_path_.erase(back);
  path_of_wd_.erase(it);
}

void ChangeNotifier::drop_tree(const std::string& top) {
  auto it = wd_of_path_.lower_bound(top);
  while (it != wd_of_path_.end() && it->first.compare(0, top.size(), top) == 0) {
    if (!path_text_is_within(it->first, top)) {
      ++it;
      continue;
    }
    sys.inotify_rm_watch(fd_, it->second);
    path_of_wd_.erase(it->second);
    it = wd_of_path_.erase(it);
  }
  for (auto gap = unwatched_.lower_bound(top);
       gap != unwatched_.end() && gap->first.compare(0, top.size(), top) == 0;) {
    gap = path_text_is_within(gap->first, top) ? unwatched_.erase(gap) : std::next(gap);
  }
}

// Events about a watched folder itself. Below a root its parent reports the same change, so
// only a root's own change, move, deletion or unmounting is passed on, and the unmounting of a
// folder below a root (its parent sees nothing of that).
void ChangeNotifier::read_own_event(const std::string& dir, uint32_t mask, ChangeBatch& batch) {
  const bool root = is_root(dir);
  if (root && (mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT))) {
    lose_root(dir);  // retry_gaps watches it again once it is there again
    batch.paths.push_back(dir);
    return;
  }
  if (mask & IN_MOVE_SELF) drop_tree(dir);  // the paths below it no longer hold
  if (mask & IN_UNMOUNT) {
    // What lies under the mount point now is another folder: watch that one.
    drop_tree(dir);
    (void)add_tree(dir, false);
    batch.paths.push_back(dir);
  }
  if (root && (mask & IN_ATTRIB)) batch.paths.push_back(dir);  // made (un)readable
}

// An event about the entry `name` of the watched folder `dir`.
void ChangeNotifier::read_entry_event(const std::string& dir, std::string_view name, uint32_t mask,
                                      ChangeBatch& batch) {
  std::string path = join_path(dir, name);
  if (mask & IN_ISDIR) {
    if (mask & (IN_MOVED_FROM | IN_DELETE)) drop_tree(path);
    if ((mask & (IN_CREATE | IN_MOVED_TO)) &&
        (!options_.folder_filter || options_.folder_filter(name))) {
      Status s = add_tree(path, false);
      if (!s) {
        if (!limit_reported_) problem("could not watch " + path + ": " + s.error_text());
        limit_reported_ = true;
      }
    }
  }
  batch.paths.push_back(std::move(path));
}

// Folders made while events were lost have no watch yet, and folders moved meanwhile may hold
// watches under stale paths: the watches start afresh.
void ChangeNotifier::watch_afresh() {
  problem(
      "file watching missed some changes because too many happened at once; "
      "the folders are read again");
  for (const auto& [wd, path] : path_of_wd_) sys.inotify_rm_watch(fd_, wd);
  path_of_wd_.clear();
  wd_of_path_.clear();
  watched_roots_.clear();
  unwatched_.clear();
  for (const auto& root : roots_) {
    Status s = add_tree(root, true);
    if (!s) problem("could not watch " + root + ": " + s.error_text());
  }
}

ChangeBatch ChangeNotifier::read_pending() {
  ChangeBatch batch;
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = sys.read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: nothing more is pending
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);

      if (ev->mask & IN_Q_OVERFLOW) {
        batch.overflowed = true;
        continue;
      }
      if (ev->mask & IN_IGNORED) {
        forget_wd(ev->wd);
        continue;
      }
      auto where = path_of_wd_.find(ev->wd);
      if (where == path_of_wd_.end()) continue;  // a watch dropped since the event was queued
      const std::string dir = where->second;
      if (ev->len > 0 && ev->name[0] != '\0') {
        read_entry_event(dir, std::string_view(ev->name), ev->mask, batch);
      } else {
        read_own_event(dir, ev->mask, batch);
      }
    }
  }
  if (batch.overflowed) watch_afresh();
  return batch;
}

}  // namespace quillo::platform
