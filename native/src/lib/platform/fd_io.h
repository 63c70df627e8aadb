// Whole writes to a file descriptor: the one write loop every writer in platform/ uses.
#pragma once

#include <string_view>

namespace quillo::platform {

// Writes all of `bytes` to `fd`, as many write calls as it takes, retrying when interrupted.
// Returns 0, or the errno of the failed write (EIO for a write that took no bytes, which would
// otherwise never end).
int write_fully(int fd, std::string_view bytes);

}  // namespace quillo::platform
