#include "lib/platform/self_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/platform/os_error.h"

namespace quillo::platform {

Result<std::string> executable_path() {
  // readlink does not say whether it truncated, so grow until the answer fits with room spare.
  std::vector<char> buffer(512);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return os_error(errno);
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    if (buffer.size() >= (1u << 20)) return os_error(ENAMETOOLONG);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quillo::platform
