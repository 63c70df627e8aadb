// Reading file contents by offset from files opened read-only: what the duplicate finder hashes
// files through. Failures are the system's text ("No such file or directory (os error 2)").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/platform/result.h"

namespace quillo::platform {

// One open file whose contents are read.
class ContentFile {
 public:
  virtual ~ContentFile() = default;
  // The file's length now, from the open file.
  virtual int64_t size() const = 0;
  // Device and inode: two paths with the same pair are one file on disk.
  virtual uint64_t device() const = 0;
  virtual uint64_t inode() const = 0;
  // One read of up to `len` bytes at `offset`; it may return fewer bytes than asked for even
  // before the end of the file. 0 at the end of the file; an error text when the read fails.
  virtual Result<size_t> read_at(int64_t offset, uint8_t* buffer, size_t len) = 0;
};

// Opens files for reading. Readers reach file contents only through this, so tests can shorten
// reads or refuse files.
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // The open file, or an error text when `path` cannot be opened for reading or is not a
  // regular file. Must never wait for another process (a FIFO at `path` is refused at once).
  virtual Result<std::unique_ptr<ContentFile>> open(const std::string& path) = 0;
};

// The operating system's files: opened read-only and non-blocking, refused with "not a regular
// file" unless they are regular files; reads interrupted by a signal are repeated.
ContentSource& system_content_source();

}  // namespace quillo::platform
