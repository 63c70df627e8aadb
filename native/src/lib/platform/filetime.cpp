#include "lib/platform/filetime.h"

namespace quillo::platform {

std::optional<int64_t> filetime_to_unix(int64_t filetime) {
  if (filetime < kFiletimeUnixEpoch) return std::nullopt;
  return (filetime - kFiletimeUnixEpoch) / 10'000'000;
}

std::optional<int64_t> timespec_to_unix(int64_t seconds, uint32_t nanoseconds) {
  (void)nanoseconds;  // whole seconds only; the nanoseconds never make a time negative
  if (seconds < 0) return std::nullopt;
  return seconds;
}

}  // namespace quillo::platform
