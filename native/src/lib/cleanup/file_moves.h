// Target paths and file moves for the clean-up feature.
//
// Every file change of a clean-up or an undo goes through a FileOps, one call per step, so a
// test can make any step fail, report another volume, or end the process, and see what a stop
// there leaves. The system implementation never replaces an existing file. A path holding a NUL
// byte is refused ("Invalid argument (os error 22)") and never exists, so it cannot silently
// stand for the shorter path before the NUL.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/platform/file_steps.h"
#include "lib/platform/result.h"

namespace quillo::cleanup {

using platform::FileId;
using platform::PendingFile;
using platform::Renamed;

// The steps, as platform/file_steps.h describes each.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // True when metadata can be read for `path`, links followed; any failure counts as absent.
  // Only looks, so it is no step.
  virtual bool exists(const std::string& path) = 0;
  virtual Status create_folders(const std::string& folder) = 0;
  virtual Result<Renamed> rename_no_replace(const std::string& source, const std::string& target,
                                            const FileId* expected) = 0;
  virtual Result<PendingFile> create_pending(const std::string& folder) = 0;
  virtual Status write_copy(const std::string& source, PendingFile& file,
                            const FileId* expected) = 0;
  virtual Status link(const std::string& existing, const std::string& target) = 0;
  virtual Status sync(PendingFile& file) = 0;
  virtual Status place(PendingFile& file, const std::string& target) = 0;
  virtual Status sync_folder(const std::string& folder) = 0;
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
// Nothing when all of them exist. Probes one path at a time; never lists the folder. Paths in
// `also_taken` (chosen for other files of the same run) count as existing.
std::optional<std::string> unique_target_path(FileOps& files, const std::string& target,
                                              const std::set<std::string>* also_taken = nullptr);

// Copies `source` to `target`, which must not exist: the copy is written in the target's
// folder under no name, flushed, given exactly the source's permissions and modification time,
// placed under `target` without replacing anything, and the folder flushed. A crash or failure
// on the way leaves nothing at `target`. With `expected`, only that file is copied.
Status copy_new(FileOps& files, const std::string& source, const std::string& target,
                const FileId* expected = nullptr);

// Moves one file: creates the target's missing folders and renames without replacing. Only
// when the two paths lie on different volumes it copies (copy_new) and then deletes the source;
// when that delete fails the copy is taken back, so the file is never left at both places by a
// failure. Any other rename failure is returned as it stands, with nothing created. Fails with
// the system's text of the failing step; when the copy cannot be taken back either, the text
// says that the file is now at both paths. Created folders stay. With `expected`, only that
// regular file is moved (see platform::rename_no_replace). With `same_file_at`, a path on the
// target's volume that already holds this file under another name (a file with several names,
// an earlier one of them moved across first), the target becomes one more name of it instead
// of a second copy.
Status move_file(FileOps& files, const std::string& source, const std::string& target,
                 const FileId* expected = nullptr, const std::string* same_file_at = nullptr);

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
