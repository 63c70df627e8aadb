// The single steps of moving a file, each one system call or a short run of them, so that a
// move can be put together from steps that each leave the file whole where a crash stops them.
//
// Every failure is the system's text ("No such file or directory (os error 2)"). A path that
// holds a NUL byte is refused with "Invalid argument (os error 22)" without reaching the
// system, so it never stands for the shorter path before the NUL. Nothing here replaces an
// existing file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::platform {

// Device and inode: what one file is, whatever names it has.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// How far a look at a path may follow links: through its folders but not at its last component,
// or through none at all.
enum class Links { kNotLast, kNone };

// The identity of the regular file at `path`. A link where `links` forbids one fails with
// "Too many levels of symbolic links", a folder with "Is a directory", anything else that is
// not a regular file with "Invalid argument".
Result<FileId> regular_file_id(const std::string& path, Links links);

// What a rename did: the file has its new name, or the two paths lie on different volumes and
// nothing happened (a copy may stand in for the rename).
enum class Renamed { kDone, kOtherVolume };

// Creates `folder` and every missing folder above it; an existing folder is no error, an
// existing file in the chain fails with "Not a directory". Every step where a file lands (the
// folders made here, a rename's target, a pending file, its placing, a folder flush) follows no
// link on the way: the folder that was checked is the folder that is used, and a folder
// swapped for a link meanwhile fails with "Too many levels of symbolic links".
Status create_folders(const std::string& folder);

// Renames within one volume; fails with "File exists" instead of replacing a target. Any
// failure other than the two paths being on different volumes is returned as it stands.
// The source's last component is never followed; when `expected` is given, only that regular
// file is moved: anything else found at `source`, before or after the rename (which is then
// taken back), fails with kReplacedText and the path.
Result<Renamed> rename_no_replace(const std::string& source, const std::string& target,
                                  const FileId* expected = nullptr);

// The failure of a step that found another file than the one it was given (kind kChanged).
inline constexpr std::string_view kReplacedText = "The file was replaced while it was moved: ";

// A file being written inside a folder before it has a name there: an unnamed file where the
// file system can make one, else a hidden temporary name in the same folder. A crash while it
// is written leaves nothing under any name a user would see. Closed, and its temporary name
// removed, when it is destroyed without having been placed.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  int fd() const { return fd_; }
  // The device of the folder it was made in, which it is placed on.
  uint64_t volume() const { return volume_; }
  // The room its data takes on that volume so far; 0 when it cannot be read.
  uint64_t allocated_bytes() const;

 private:
  friend Result<PendingFile> create_pending_file(const std::string& folder);
  friend Status place_file(PendingFile& file, const std::string& target);
  void release();

  int fd_ = -1;
  uint64_t volume_ = 0;
  std::string temp_path_;  // empty for an unnamed file
  bool placed_ = false;
};

// A new pending file in `folder`.
Result<PendingFile> create_pending_file(const std::string& folder);

// Writes the whole contents of `source` into `file`, holes kept as holes, with its extended
// attributes (the POSIX ACLs among them), then gives it exactly the source's permission bits
// (not those the process's umask would leave) and its times. The source's last component is
// never followed, and when `expected` is given the opened file must be that one (else
// kReplacedText). An attribute the target cannot take fails the copy, so no move strips one;
// only the security and trusted attributes, which belong to the system, are left behind.
Status write_copy(const std::string& source, PendingFile& file, const FileId* expected = nullptr);

// Gives the file at `existing` the further name `target` (no link followed on the target's
// way, never replacing); for a file with several names, which a move keeps as one file.
Status link_file(const std::string& existing, const std::string& target);

// Flushes `file`'s data and metadata to the disk.
Status sync_file(PendingFile& file);

// Flushes everything written on `file`'s volume to the disk (the file among it): one flush for
// many files written there, where one each would wait for the disk each time.
Status sync_volume(const PendingFile& file);

// Gives `file` the name `target` (which must lie in the folder it was made in); fails with
// "File exists" instead of replacing anything.
Status place_file(PendingFile& file, const std::string& target);

// Flushes `folder`'s entries to the disk, so a name placed in it survives a power loss.
Status sync_folder(const std::string& folder);

// Copies the regular file `source` (links followed) to `target`, which lies in `folder`, without
// ever replacing an existing target: the copy is written under a temporary name there
// (`temp_prefix` and six random characters), given the source's permission bits, flushed to
// disk and only then renamed to `target`. An interrupted copy leaves at most that temporary
// file, never a partial file under `target`; on failure the temporary file is removed.
Status copy_file_exclusive(const std::string& source, const std::string& folder,
                           std::string_view temp_prefix, const std::string& target);

// Deletes one file (not a folder). With `expected`, only that regular file: the name is looked
// at through its folder's descriptor (reached through no link) right before it goes, and
// anything else found there fails with kReplacedText and the path, untouched.
Status remove_file(const std::string& path, const FileId* expected = nullptr);

// `folder` as the system reaches it: its longest existing part with every link resolved
// (realpath), followed by the missing rest as written. Fails with "Not a directory" when a file
// stands anywhere in the chain, or with the system's text when a part cannot be looked at.
Result<std::string> resolved_folder(const std::string& folder);

// True when both paths name one file, or two regular files of the same length and bytes.
// Any failure to read either counts as different.
bool same_contents(const std::string& a, const std::string& b);

}  // namespace quillo::platform
