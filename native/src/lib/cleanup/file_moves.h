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
#include <vector>

#include "lib/platform/file_steps.h"
#include "lib/platform/path_parts.h"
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
  virtual Status sync_volume(const PendingFile& file) = 0;
  virtual Status place(PendingFile& file, const std::string& target) = 0;
  virtual Status sync_folder(const std::string& folder) = 0;
  virtual Status remove(const std::string& path, const FileId* expected) = 0;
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

// One file to move.
struct MoveRequest {
  std::string source;
  std::string target;
  // Only this regular file is moved (see platform::rename_no_replace), and only it is removed
  // after a copy (see platform::remove_file).
  std::optional<FileId> expected;
  // A path on the target's volume that holds (or, within the same batch, is about to hold)
  // this file under another name: a file with several names, an earlier one of them moved
  // across first. The target becomes one more name of it instead of a second copy.
  std::optional<std::string> same_file_at;
};

// How one move ended.
struct MoveOutcome {
  enum class Kind {
    kMoved,
    // Not moved; the file is where it was (or where the error text says it now is).
    kFailed,
    // The copy stands at the target, but the source was found replaced by another file right
    // before its removal: both stay, and the error says so.
    kCopyKept,
  };
  Kind kind = Kind::kFailed;
  Status status;
};

// Moves files, many at a time: each is renamed without replacing at once when it can be; a
// file that must be copied to another volume is written there unnamed, and only when the
// batch is finished are all the copies flushed to the disk together, given their names, their
// folders flushed, and then their sources removed. So the disk is waited for a few times per
// batch, not per file, and a crash at any point still leaves each file whole at its source, at
// its target, or (between a name and a removal) at both with the same bytes. A failure never
// leaves a file at both places: when a source cannot be removed the copy is taken back (when
// that fails too, the text says that the file is now at both paths). Created folders stay.
class MoveBatch {
 public:
  explicit MoveBatch(FileOps& files) : files_(files) {}
  MoveBatch(const MoveBatch&) = delete;
  MoveBatch& operator=(const MoveBatch&) = delete;

  // Starts a move: creates the target's missing folders and renames, or begins the copy.
  // A failure here (the system's text of the failing step) leaves nothing begun for it.
  Status add(MoveRequest request);
  // Files added since the last finish, and the bytes of their copies not yet flushed.
  size_t size() const { return moves_.size(); }
  uint64_t pending_bytes() const { return pending_bytes_; }
  // Carries every move added since the last finish through; one outcome each, in the order
  // they were added, for the moves whose add succeeded.
  std::vector<MoveOutcome> finish();

 private:
  struct Begun {
    MoveRequest request;
    std::optional<PendingFile> copy;  // none when renamed or to be linked
    bool renamed = false;
    MoveOutcome outcome;
  };
  // The steps of finish(), in their order.
  void flush_copies();
  void place_and_flush_folders();
  void remove_sources();
  FileOps& files_;
  std::vector<Begun> moves_;
  uint64_t pending_bytes_ = 0;
  std::set<std::string> made_folders_;
};

// Moves one file: a batch of one (see MoveBatch). Fails with the system's text of the failing
// step.
Status move_file(FileOps& files, const std::string& source, const std::string& target,
                 const FileId* expected = nullptr, const std::string* same_file_at = nullptr);

// The folder holding `path` as platform::parent_folder reads it ("/" for "/a"), or nothing
// when it has no "/" before its last component.
std::optional<std::string> parent_folder(std::string_view path);

// `folder` joined with `name` by one "/".
using platform::join_path;

// True when `path` lies under `root` by whole components ("/data/photos" does not contain
// "/data/photos2/a.jpg"); repeated and trailing slashes make no difference, and an empty root
// contains every path.
bool path_is_under(std::string_view path, std::string_view root);

}  // namespace quillo::cleanup
