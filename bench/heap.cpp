/*
 * Counts heap use by standing in for the C allocation functions and passing each request to
 * glibc's own allocator. While counting is on, the wrappers feed the change in usable block size
 * to one shared live total, which also raises the peak. Two further functions work on the
 * process's resident memory through /proc instead.
 */
#include "heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// glibc's entry points under their internal names; calling malloc from inside the wrapper would
// recurse.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {
bool s_on = false;
std::atomic<long long> s_live{0};
std::atomic<long long> s_peak{0};

void add(long long d) {
  long long v = s_live.fetch_add(d, std::memory_order_relaxed) + d;
  long long p = s_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads p, so the loop also ends once another thread has stored a higher
  // peak.
  while (v > p && !s_peak.compare_exchange_weak(p, v, std::memory_order_relaxed)) {
  }
}
long long size_of(void *p) { return p ? static_cast<long long>(malloc_usable_size(p)) : 0; }
}  // namespace

extern "C" {
void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  if (s_on) add(size_of(p));
  return p;
}
void *calloc(size_t a, size_t b) {
  void *p = __libc_calloc(a, b);
  if (s_on) add(size_of(p));
  return p;
}
void *realloc(void *q, size_t n) {
  if (!s_on) return __libc_realloc(q, n);
  long long before = size_of(q);
  void *p = __libc_realloc(q, n);
  // A failed resize leaves the old block in use, so the total stays; size 0 with a null result
  // counts as a release.
  if (p || n == 0) add(size_of(p) - before);
  return p;
}
void free(void *p) {
  // The size must be read before the block is released.
  if (s_on) add(-size_of(p));
  __libc_free(p);
}
void *memalign(size_t a, size_t n) {
  void *p = __libc_memalign(a, n);
  if (s_on) add(size_of(p));
  return p;
}
void *aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void **out, size_t a, size_t n) {
  void *p = memalign(a, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

namespace qb {
void heap_count(bool on) { s_on = on; }
long long heap_live() { return s_live.load(); }
long long heap_peak() { return s_peak.load(); }
void heap_reset_peak() { s_peak.store(s_live.load()); }

long rss_kib(const char *field) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (!std::strncmp(line, field, n)) v = std::atol(line + n);
  std::fclose(f);
  return v;
}
void rss_reset_peak() {
  FILE *f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  std::fputs("5", f);
  std::fclose(f);
}
}  // namespace qb
