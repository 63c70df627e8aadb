#include "mcp/text_formats.h"

#include <time.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace quillo::mcp {
namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr int64_t kFirstDay = days_from_civil(-262144, 1, 1);
constexpr int64_t kLastDay = days_from_civil(262143, 12, 31);

}  // namespace

std::string size_text(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  // glibc's printf rounds the exact binary value correctly, ties to even, which is the rule.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
  return buffer;
}

std::string local_time_text(int64_t unix_seconds) {
  // Floor division, so a time before 1970 falls on the day before with a positive remainder.
  int64_t days = unix_seconds / 86400;
  if (unix_seconds % 86400 < 0) --days;
  if (days < kFirstDay || days > kLastDay) return "";

  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return "";

  const int64_t year = static_cast<int64_t>(local.tm_year) + 1900;
  char buffer[64];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buffer, sizeof buffer, "%04" PRId64 "-%02d-%02dT%02d:%02d", year,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  } else {
    std::snprintf(buffer, sizeof buffer, "%+05" PRId64 "-%02d-%02dT%02d:%02d", year,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  }
  return buffer;
}

}  // namespace quillo::mcp
