// Target paths and file moves for the clean-up feature.
//
// Every file change of a clean-up or an undo goes through a FileOps, so a test can make one
// step fail and see what a failure midway leaves. The system implementation never replaces an
// existing file: renames are done without replacing, copies create their target exclusively.
// A path holding a NUL byte is refused ("Invalid argument (os error 22)") and never exists, so
// it cannot silently stand for the shorter path before the NUL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::cleanup {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // True when metadata can be read for `path`, links followed; any failure counts as absent.
  virtual bool exists(const std::string& path) = 0;
  // Creates `folder` and every missing folder above it; an existing folder is no error.
  virtual Status create_folders(const std::string& folder) = 0;
  // Renames within one volume; fails (EEXIST) instead of replacing an existing target.
  virtual Status rename_no_replace(const std::string& source, const std::string& target) = 0;
  // Copies contents, permissions and times to a target that must not exist yet, flushed to
  // disk before it returns; a failed copy removes the partial target it created.
  virtual Status copy_new(const std::string& source, const std::string& target) = 0;
  // Deletes one file.
  virtual Status remove(const std::string& path) = 0;
};

// The real file system. Lives for the whole process.
FileOps& system_file_ops();

// `text` with each of " * / : < > ? \ | replaced by "-"; every other character stays.
std::string sanitize_file_name(std::string_view text);

// sanitize_file_name, then White_Space trimmed from both ends; may be empty.
std::string clean_suggested_name(std::string_view text);

// `target` when it does not exist, else the first free of "stem (1).ext" ... "stem (9999).ext"
// in the same folder ("file" as stem when the target has none; no ".ext" without extension).
// Nothing when all of them exist. Probes one path at a time; never lists the folder.
std::optional<std::string> unique_target_path(FileOps& files, const std::string& target);

// Moves one file: creates the target's missing folders, renames without replacing, and when
// the rename fails copies to the target (which must not exist) and then deletes the source.
// Fails with the system's text of the first failing step (the rename's own error is dropped
// when a copy follows). Undoes nothing: created folders stay, and after a failed delete the
// file exists at both places.
Status move_file(FileOps& files, const std::string& source, const std::string& target);

// The folder part of `path`: everything before its last "/" ("/" for "/a"), or nothing when
// it has no "/".
std::optional<std::string> parent_folder(std::string_view path);

// `folder` joined with `name` by one "/".
std::string join_path(std::string_view folder, std::string_view name);

// True when `path` lies under `root` by whole components ("/data/photos" does not contain
// "/data/photos2/a.jpg"); repeated and trailing slashes make no difference, and an empty root
// contains every path.
bool path_is_under(std::string_view path, std::string_view root);

}  // namespace quillo::cleanup
