// The process's standard input and output as plain byte streams: reads and writes go straight
// to the file descriptors, with no buffer between, and a call interrupted by a signal is
// repeated.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillo::platform {

// Reads up to `size` bytes from `fd` into `buffer`: the count read, 0 at the end of input, or
// -1 when reading failed.
long read_some(int fd, char* buffer, size_t size);

enum class WriteStatus {
  kWritten,
  kFailed,  // these bytes are lost; later writes may still succeed
  kClosed,  // the reader is gone (EPIPE); nothing more can be delivered
};

// Writes all of `bytes` to `fd`, as many write calls as it takes.
WriteStatus write_all(int fd, std::string_view bytes);

// From now on a reader that closes its end makes a write fail with kClosed instead of ending
// the process. The setting is inherited across exec unless a launcher resets it (ours does).
void ignore_broken_pipe();

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;

}  // namespace quillo::platform
