// Heap accounting for the peak-memory run: the benchmark binary interposes
// malloc and friends and, while counting is on, keeps the bytes in use and
// their peak. Off (the default) it only forwards.
#ifndef QUOR_BENCH_HEAP_H
#define QUOR_BENCH_HEAP_H

#include <cstddef>

namespace qb {
void heap_count(bool on);  // set before any thread starts
long long heap_live();     // bytes in use, as counted since counting began
long long heap_peak();     // highest heap_live since the last reset
void heap_reset_peak();
long rss_kib(const char *field);  // "VmRSS:" or "VmHWM:" of /proc/self/status
void rss_reset_peak();            // makes VmHWM start again from VmRSS
}  // namespace qb

#endif  // QUOR_BENCH_HEAP_H
