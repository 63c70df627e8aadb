// Sets the process time zone (TZ) for one scope and restores the previous one afterwards, so
// local-time results are fixed whatever zone the machine is in.
#pragma once

#include <time.h>

#include <optional>
#include <string>
#include <utility>

#include "support/scoped_env.h"

namespace quillo::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : tz_(std::in_place, "TZ", std::string(zone)) {
    ::tzset();
  }
  // The variable is restored before the C library reads it again.
  ~ScopedTimeZone() {
    tz_.reset();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> tz_;
};

}  // namespace quillo::testing
