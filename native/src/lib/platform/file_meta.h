// File metadata as the index needs it, read with statx, and the quick questions about a path
// that callers ask before acting on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::platform {

enum class FileKind { kRegular, kDirectory, kSymlink, kOther };

enum class LinkMode { kFollow, kNoFollow };

struct FileMeta {
  FileKind kind = FileKind::kOther;
  int64_t size_bytes = 0;
  std::optional<int64_t> modified_at;  // whole Unix seconds; absent before 1970
  std::optional<int64_t> created_at;   // birth time; absent where the file system keeps none
  uint64_t device = 0;                 // device and inode identify the file itself,
  uint64_t inode = 0;                  // so two paths to one file can be told apart
  uint32_t links = 1;                  // names the file has (hard links)
};

// The metadata of `path`; with kFollow (the default) a symbolic link is followed and the
// target described, with kNoFollow the link itself. Fails with the system's text
// ("No such file or directory (os error 2)"); a path holding a NUL byte fails without
// reaching the system.
Result<FileMeta> read_file_meta(std::string_view path, LinkMode mode = LinkMode::kFollow);

// The same read, telling a path that is gone from one that cannot be read: absent when no
// entry is there (no such file, or a component of the path is no folder any more); a failure
// for every other reason (access denied, an I/O error), which says nothing about whether the
// entry still exists.
Result<std::optional<FileMeta>> probe_file_meta(std::string_view path,
                                                LinkMode mode = LinkMode::kFollow);

// Whether anything is at `path`, links followed (a link to nothing counts as nothing); whether
// that is a folder; whether it is a regular file. Every failure to look, and a path holding a
// NUL byte, answers false.
bool path_exists(std::string_view path);
bool is_folder(std::string_view path);
bool is_regular_file(std::string_view path);

// The canonical path of `path`: absolute, every link, "." and ".." resolved, no trailing
// separator. Fails with the system's text when any part of it is missing or cannot be read; a
// path holding a NUL byte fails with "Invalid argument (os error 22)" without reaching the
// system.
Result<std::string> real_path(std::string_view path);

}  // namespace quillo::platform
