// The library's allocation entry points and its yyjson glue.
#include "quor_internal.h"

#ifdef QUOR_ALLOC_HOOK
namespace {
// Per thread, so that one test's armed failure never hits another thread.
thread_local long t_fail_at = 0;
thread_local long t_seen = 0;
thread_local bool t_tripped = false;

bool should_fail() {
  if (t_fail_at <= 0) return false;
  if (++t_seen != t_fail_at) return false;
  t_tripped = true;
  t_fail_at = 0;
  return true;
}

void *alc_malloc(void *, size_t n) { return quor_malloc(n); }
void *alc_realloc(void *, void *p, size_t, size_t n) { return quor_realloc(p, n); }
void alc_free(void *, void *p) { free(p); }
const yyjson_alc k_alc = {alc_malloc, alc_realloc, alc_free, nullptr};
}  // namespace

void *quor_malloc(size_t n) { return should_fail() ? nullptr : malloc(n); }
void *quor_realloc(void *p, size_t n) {
  return should_fail() ? nullptr : realloc(p, n);
}
void quor_test_fail_alloc(long n) {
  t_fail_at = n;
  t_seen = 0;
  t_tripped = false;
}
bool quor_test_alloc_tripped() { return t_tripped; }
const yyjson_alc *quor_json_alc() { return &k_alc; }
#else
// The shipped object reads and writes with yyjson's default allocator.
const yyjson_alc *quor_json_alc() { return nullptr; }
#endif

yyjson_doc *quor_json_read(const char *dat, size_t len) {
  // Without YYJSON_READ_INSITU the input is only read, never written.
  return yyjson_read_opts(const_cast<char *>(dat), len, 0, quor_json_alc(),
                          nullptr);
}

char *quor_json_write(yyjson_val *v, size_t *len) {
  size_t n = 0;
  char *t = yyjson_val_write_opts(v, 0, quor_json_alc(), &n, nullptr);
  if (len) *len = t ? n : 0;
  return t;
}
