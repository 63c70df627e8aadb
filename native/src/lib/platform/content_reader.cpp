/*
 * Opens a path once, checks through the descriptor what was opened, and passes descriptor and stat
 * result to an object that serves positioned reads. Size, device and inode come from that one
 * stat, so they describe the file as it was at opening, even if it grows later.
 */
#include "lib/platform/content_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/platform/os_error.h"
#include "lib/platform/system_calls.h"

namespace quillo::platform {
namespace {

class SystemFile final : public ContentFile {
 public:
  // Takes ownership of `fd`, which the destructor closes; a copy would close it twice.
  SystemFile(int fd, const struct stat& st) : fd_(fd), st_(st) {}
  ~SystemFile() override { sys.close(fd_); }
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  int64_t size() const override { return static_cast<int64_t>(st_.st_size); }
  uint64_t device() const override { return static_cast<uint64_t>(st_.st_dev); }
  uint64_t inode() const override { return static_cast<uint64_t>(st_.st_ino); }

  Result<size_t> read_at(int64_t offset, uint8_t* buffer, size_t len) override {
    for (;;) {
      // pread leaves the descriptor's file position alone, so calls need no order among them.
      ssize_t n = sys.pread(fd_, buffer, len, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return os_error(errno);
    }
  }

 private:
  int fd_;
  struct stat st_;
};

class SystemSource final : public ContentSource {
 public:
  Result<std::unique_ptr<ContentFile>> open(const std::string& path) override {
    // Non-blocking, so that a FIFO or a device put where an indexed file was cannot stall the
    // reader waiting for a writer; anything but a regular file is then refused.
    int fd;
    do {
      fd = sys.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    struct stat st;
    // Asking the descriptor, not the path, ties the check to the very file that will be read, even
    // if the path is replaced meanwhile.
    if (sys.fstat(fd, &st) != 0) {
      // Saved first, since close may overwrite errno.
      int err = errno;
      sys.close(fd);
      return os_error(err);
    }
    if (!S_ISREG(st.st_mode)) {
      sys.close(fd);
      return make_error("not a regular file");
    }
    return std::unique_ptr<ContentFile>(std::make_unique<SystemFile>(fd, st));
  }
};

}  // namespace

ContentSource& system_content_source() {
  static SystemSource source;
  return source;
}

}  // namespace quillo::platform
