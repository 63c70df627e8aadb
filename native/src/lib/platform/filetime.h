// File times as the index stores them: whole Unix seconds, absent when the system gives none or
// a time before 1970. Pure functions.
#pragma once

#include <cstdint>
#include <optional>

namespace quillo::platform {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kFiletimeUnixEpoch = 116444736000000000;

// A FILETIME-style count (100 ns units since 1601-01-01 UTC) as Unix seconds, the fraction
// dropped. Absent for any value below kFiletimeUnixEpoch (so for zero, "no time", too);
// exactly kFiletimeUnixEpoch gives 0.
std::optional<int64_t> filetime_to_unix(int64_t filetime);

// A POSIX time (seconds and nanoseconds since the Unix epoch) as whole Unix seconds, the
// fraction dropped. Absent for a time before 1970 (negative seconds); the epoch gives 0.
std::optional<int64_t> timespec_to_unix(int64_t seconds, uint32_t nanoseconds);

}  // namespace quillo::platform
