// The short texts that the assistant tools put into their results in place of raw numbers.
#pragma once

#include <cstdint>
#include <string>

namespace quillo::mcp {

// A byte count as a person reads it: below 1024 (negative counts too) the whole number and
// " B" ("1023 B", "-1 B"); otherwise the count in the largest of KB, MB, GB, TB (powers of 1024)
// that keeps it at 1 or more, with one digit after the point, rounded to the nearest tenth with
// exact ties to the even digit ("1.2 KB" for 1280, "1024.0 KB" for 1048575). TB is the
// largest unit ("1024.0 TB" for 2^50).
std::string size_text(int64_t bytes);

// A Unix time in the computer's local time zone (the offset in force at that instant, daylight
// saving included), to the minute: "YYYY-MM-DDTHH:MM", seconds dropped. A year outside 0..9999
// is written with its sign and at least four digits ("+10000", "-0001"). The empty text when
// the day lies outside the years -262144..262143 or the system cannot convert it.
std::string local_time_text(int64_t unix_seconds);

}  // namespace quillo::mcp
