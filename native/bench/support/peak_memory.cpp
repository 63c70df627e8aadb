/*
 * Reads the process's peak memory through getrusage, turning 2048 KiB into 2.0.
 */
#include "support/peak_memory.h"

#include <sys/resource.h>

namespace quillo::bench {

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace quillo::bench
