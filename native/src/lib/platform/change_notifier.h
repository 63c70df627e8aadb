// Change notifier over inotify, with recursive watches built from one watch per folder.
//
// A recursive watch on a root walks it and watches every folder below it that the folder filter
// accepts; folders that appear later are watched as their creation (or arrival by a move) is
// read, folders that vanish or move away are dropped. The notifier reports changed paths only:
// which paths changed, not what happened to them.
//
// Not thread-safe: one owner calls every member (the debouncer guards it with a mutex).
#pragma once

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
  // are not followed). Fails when the root itself cannot be watched, or when the system's watch
  // limit stopped the walk part way (the folders watched so far stay watched).
  Status watch_recursive(const std::string& root);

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
  void forget_wd(int wd);
  void problem(const std::string& message) const;
  std::string limit_text() const;

  int fd_;
  ChangeNotifierOptions options_;
  std::vector<std::string> roots_;
  std::unordered_map<int, std::string> path_of_wd_;
  std::map<std::string, int> wd_of_path_;  // ordered: a subtree is one range of keys
  bool limit_reported_ = false;
};

}  // namespace quillo::platform
