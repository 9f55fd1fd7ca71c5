// The library's allocation entry points and its yyjson glue.
#include <pthread.h>

#include "quor_json.h"

#ifdef QUOR_ALLOC_HOOK
namespace {
// Per thread, so that one test's armed failure never hits another thread.
// The counters come from plain calloc: they are not the library's memory.
struct hook_state {
  long fail_at;
  long seen;
  bool tripped;
};
pthread_once_t s_once = PTHREAD_ONCE_INIT;
pthread_key_t s_key;

void make_key() { pthread_key_create(&s_key, free); }

hook_state *state(bool create) {
  pthread_once(&s_once, make_key);
  auto *h = static_cast<hook_state *>(pthread_getspecific(s_key));
  if (!h && create) {
    h = static_cast<hook_state *>(calloc(1, sizeof *h));
    if (h && pthread_setspecific(s_key, h) != 0) {
      free(h);
      h = nullptr;
    }
  }
  return h;
}

bool should_fail() {
  hook_state *h = state(false);
  if (!h || h->fail_at <= 0) return false;
  if (++h->seen != h->fail_at) return false;
  h->tripped = true;
  h->fail_at = 0;
  return true;
}

void *alc_malloc(void *, size_t n) { return quor_malloc(n); }
void *alc_realloc(void *, void *p, size_t, size_t n) { return quor_realloc(p, n); }
void alc_free(void *, void *p) { free(p); }
const yyjson_alc k_alc = {alc_malloc, alc_realloc, alc_free, nullptr};
}  // namespace

void *quor_malloc(size_t n) { return should_fail() ? nullptr : malloc(n); }
void *quor_realloc(void *p, size_t n) { return should_fail() ? nullptr : realloc(p, n); }
void quor_test_fail_alloc(long n) {
  hook_state *h = state(n > 0);
  if (!h) return;
  h->fail_at = n;
  h->seen = 0;
  h->tripped = false;
}
bool quor_test_alloc_tripped() {
  hook_state *h = state(false);
  return h && h->tripped;
}
const yyjson_alc *quor_json_alc() { return &k_alc; }
#else
// The shipped object reads and writes with yyjson's default allocator.
const yyjson_alc *quor_json_alc() { return nullptr; }
#endif

yyjson_doc *quor_json_read(const char *dat, size_t len, bool *oom) {
  // Without YYJSON_READ_INSITU the input is only read, never written.
  yyjson_read_err err = {};
  yyjson_doc *d = yyjson_read_opts(const_cast<char *>(dat), len, 0, quor_json_alc(), &err);
  *oom = !d && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
  return d;
}

char *quor_json_write(yyjson_val *v, size_t *len) {
  size_t n = 0;
  char *t = yyjson_val_write_opts(v, 0, quor_json_alc(), &n, nullptr);
  if (len) *len = t ? n : 0;
  return t;
}
