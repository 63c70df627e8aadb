#include "lib/platform/clock.h"

#include <chrono>

namespace quillo::platform {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t now_unix() const override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

const Clock& system_clock() {
  // Never destroyed: background threads may still read it while the process exits.
  static const SystemClock* const clock = new SystemClock();
  return *clock;
}

int64_t unix_now() { return system_clock().now_unix(); }

}  // namespace quillo::platform
