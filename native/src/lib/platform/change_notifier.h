// Change notifier over inotify, with recursive watches built from one watch per folder.
//
// A recursive watch on a root walks it and watches every folder below it that the folder filter
// accepts; folders that appear later are watched as their creation (or arrival by a move) is
// read, folders that vanish or move away are dropped. The notifier reports changed paths only:
// which paths changed, not what happened to them.
//
// What cannot be watched live is kept as gaps: folders that got no watch (the system's watch
// limit, a folder that cannot be read) and roots that vanished (deleted, moved away, unmounted,
// or replaced by another folder at the same path). retry_gaps looks at them again.
//
// Not thread-safe: one owner calls every member (the debouncer guards it with a mutex).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/platform/result.h"

namespace quillo::platform {

struct ChangeNotifierOptions {
  // Decides, by its name, whether a folder below a root gets a watch (and so whether its subtree
  // is watched). Roots are always watched. Empty: every folder is watched.
  std::function<bool(std::string_view name)> folder_filter;
  // Receives a message about a problem met while reading events (a folder that could not be
  // watched, lost events); the text needs no prefix. Empty: such problems are dropped.
  std::function<void(const std::string& message)> on_problem;
  // Where the system's watch limit is read for messages; tests point it elsewhere.
  std::string watch_limit_file = "/proc/sys/fs/inotify/max_user_watches";
};

// What the notifier cannot watch live.
struct WatchGaps {
  std::vector<std::string> missing_roots;  // roots not there as watched, in watch order
  size_t unwatched_folders = 0;            // folders below the roots that got no watch
  bool limit_reached = false;              // some of them for the system's watch limit
  std::string limit_text;                  // then: the limit and how to raise it

  bool operator==(const WatchGaps&) const = default;
};

// What one read of the notifier found.
struct ChangeBatch {
  std::vector<std::string> paths;  // changed paths in the order read (may repeat)
  bool overflowed = false;         // the system dropped events: changes were lost
};

class ChangeNotifier {
 public:
  // Opens an inotify instance. Fails with the system's text when none can be had.
  static Result<std::unique_ptr<ChangeNotifier>> create(ChangeNotifierOptions options);
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Watches `root` (followed when it is a link) and every accepted folder below it (links below
  // are not followed). Fails when the root itself cannot be watched (it is then a missing root,
  // looked at again by retry_gaps), or when the system's watch limit left folders unwatched
  // (the folders watched so far stay watched; the rest are gaps).
  Status watch_recursive(const std::string& root);

  // Looks at every gap again: a root that is no longer the folder that was watched becomes
  // missing, a missing root that is there again is watched again, and folders that got no
  // watch are tried again. Returns the paths to read again: every root that vanished or came
  // back, and every folder still (or until now) without a watch, whose changes went unseen.
  std::vector<std::string> retry_gaps();
  WatchGaps gaps() const;

  // The descriptor to poll for readability.
  int fd() const { return fd_; }

  // Reads every event that is pending without blocking and returns the changed paths. New
  // folders are watched and vanished ones dropped as their events are read. After an overflow
  // every root's tree is watched again, since folders made meanwhile went unseen.
  ChangeBatch read_pending();

  size_t watch_count() const { return path_of_wd_.size(); }
  bool is_watched(const std::string& path) const { return wd_of_path_.count(path) != 0; }

 private:
  explicit ChangeNotifier(int fd, ChangeNotifierOptions options);
  Status add_tree(const std::string& top, bool top_is_root);
  int add_one(const std::string& path, bool is_root);  // 0 or the errno
  void drop_tree(const std::string& top);
  void read_own_event(const std::string& dir, uint32_t mask, ChangeBatch& batch);
  void read_entry_event(const std::string& dir, std::string_view name, uint32_t mask,
                        ChangeBatch& batch);
  void watch_afresh();
  void forget_wd(int wd);
  void problem(const std::string& message) const;
  std::string limit_text() const;
  bool is_root(const std::string& path) const;
  void lose_root(const std::string& root);
  bool root_moved(const std::string& root) const;

  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  struct Unwatched {
    size_t folders = 0;
    bool limit = false;
  };

  int fd_;
  ChangeNotifierOptions options_;
  std::vector<std::string> roots_;                 // every root asked for, in watch order
  std::map<std::string, Identity> watched_roots_;  // roots with a watch, and what they were
  std::map<std::string, Unwatched> unwatched_;     // tops of trees whose folders got no watch
  std::unordered_map<int, std::string> path_of_wd_;
  std::map<std::string, int> wd_of_path_;  // ordered: a subtree is one range of keys
  bool limit_reported_ = false;
};

}  // namespace quillo::platform
