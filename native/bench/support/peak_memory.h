// The process's peak resident memory, which the benchmarks report beside their times.
#pragma once

namespace quillo::bench {

// Peak resident set size so far, in MiB (the kernel counts it in KiB).
double peak_rss_mib();

}  // namespace quillo::bench
