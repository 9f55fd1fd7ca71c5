/* Loads the shipped object, uses it from a short-lived thread, unloads it,
 * and repeats: every load must start fresh (no transport, writes refused, no
 * routes), the object must really leave the address space at each dlclose,
 * and the cycles must not grow the process.
 *   reload SO [CYCLES [MAX_GROWTH_KIB]]
 * A MAX_GROWTH_KIB of 0 skips the memory check (sanitizer runtimes keep
 * freed memory in quarantine).
 */
#define _XOPEN_SOURCE 700
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mivo.h"

/* dlsym returns untyped addresses, so the compiler can't compare these types with the library's
   functions. A signature changed there must be changed here by hand, or the calls are undefined. */
typedef int (*op1_fn)(const char *, char *, int);
typedef int (*op2_fn)(const char *, const char *, char *, int);
typedef int (*int_fn)(int);
typedef int (*void_fn)(void);
typedef int (*set_fn)(const char *, const char *, int, const char *);
typedef int (*calls_fn)(const char *, const char *);
typedef const char *(*text_fn)(void);

/* Entry points of one load. They dangle after dlclose, so each cycle fills a new table. */
struct api {
  op1_fn validate;
  op2_fn download;
  int_fn allow_writes;
  void_fn use_fake;
  set_fn fake_set;
  calls_fn fake_calls;
  text_fn last_error;
  text_fn result_json;
};

static const char k_settings[] = "{\"APIKey\":\"RELOADKEY0123456789\"}";
/* The fake finds a route by its exact URL, so the key here must equal the one in k_settings;
   otherwise validate gets no scripted answer and fails. */
static const char k_user_url[] =
    "https://api.real-debrid.com/rest/1.0/user?auth_token=RELOADKEY0123456789";
static const char k_user[] =
    "{\n\t\"id\": 42,\n\t\"username\": \"reload\",\n\t\"email\": \"r@example.com\",\n"
    "\t\"points\": 0,\n\t\"type\": \"premium\",\n\t\"premium\": 86400,\n"
    "\t\"expiration\": \"2027-01-01T00:00:00.000Z\"\n}";
static const char k_request[] =
    "{\"Link\":\"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567\"}";

/* A plain int is enough: the worker thread is joined before the main thread touches it again. */
static int failures = 0;
/* Counts a failure and carries on. The format must be a string literal, as it is pasted onto the
   prefix, and its arguments are evaluated only on failure. */
#define CHECK(cond, ...)                       \
  do {                                         \
    if (!(cond)) {                             \
      fprintf(stderr, "reload: " __VA_ARGS__); \
      fputc('\n', stderr);                     \
      ++failures;                              \
    }                                          \
  } while (0)

static void *sym(void *h, const char *name) {
  void *p = dlsym(h, name);
  if (!p) {
    fprintf(stderr, "reload: %s missing: %s\n", name, dlerror());
    exit(1);
  }
  return p;
}

/* One thread's use of a fresh load. */
static void *use(void *arg) {
  const struct api *a = arg;
  char out[4096];
  /* This call and the route count must come before use_fake and fake_set, which overwrite the
     initial state they test. */
  int rc = a->validate(k_settings, out, sizeof out);
  CHECK(rc == MIVO_E_NETWORK && strcmp(a->last_error(), "no transport") == 0,
        "a new load has a transport selected (%d, %s)", rc, a->last_error());
  CHECK(a->fake_calls(NULL, NULL) == 0, "a new load has fake routes");
  a->use_fake();
  a->fake_set("GET", k_user_url, 200, k_user);
  rc = a->validate(k_settings, out, sizeof out);
  CHECK(rc == MIVO_OK, "validate through the fake gave %d (%s)", rc, a->last_error());
  rc = a->download(k_settings, k_request, out, sizeof out);
  CHECK(rc == MIVO_E_REFUSED_WRITE, "a new load allows writes (%d)", rc);
  /* Leaves writes allowed, the fake selected and a route scripted when the thread ends. If that
     state outlived the unload, the next cycle's first checks would fail. */
  a->allow_writes(1);
  rc = a->download(k_settings, k_request, NULL, 0);
  /* Only the account URL is scripted, so the download must get past the write gate and then fail
     for another reason, with an error text. */
  CHECK(rc != MIVO_OK && rc != MIVO_E_REFUSED_WRITE && *a->last_error() != '\0',
        "a download on unscripted routes gave %d", rc);
  return NULL;
}

/* Looks for path as a substring of each mapping line, so it needs the absolute name that the
   kernel lists. It also returns 0 when the maps can't be opened. */
static int mapped(const char *path) {
  FILE *f = fopen("/proc/self/maps", "r");
  char line[4096];
  int found = 0;
  if (!f) return 0;
  while (fgets(line, sizeof line, f))
    if (strstr(line, path)) found = 1;
  fclose(f);
  return found;
}

/* Resident size in KiB, or -1 if it can't be read. strtol skips the blanks and stops at the unit:
   "VmRSS:   5120 kB" gives 5120. */
static long rss_kib(void) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  if (!f) return -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  fclose(f);
  return kib;
}

static void cycle(const char *path) {
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  struct api a;
  pthread_t th;
  if (!h) {
    fprintf(stderr, "reload: dlopen: %s\n", dlerror());
    exit(1);
  }
  *(void **)&a.validate = sym(h, "quor_validate");
  *(void **)&a.download = sym(h, "quor_download");
  *(void **)&a.allow_writes = sym(h, "quor_allow_writes");
  *(void **)&a.use_fake = sym(h, "quor_use_fake");
  *(void **)&a.fake_set = sym(h, "quor_fake_set");
  *(void **)&a.fake_calls = sym(h, "quor_fake_calls");
  *(void **)&a.last_error = sym(h, "quor_last_error");
  *(void **)&a.result_json = sym(h, "quor_result_json");
  if (pthread_create(&th, NULL, use, &a) != 0) {
    fprintf(stderr, "reload: pthread_create failed\n");
    exit(1);
  }
  /* The join must come before dlclose: the thread runs code inside the object and reads the table
     on this stack frame. */
  pthread_join(th, NULL);
  CHECK(dlclose(h) == 0, "dlclose: %s", dlerror());
}

int main(int argc, char **argv) {
  const char *path;
  char real[4096];
  int cycles = argc > 2 ? atoi(argv[2]) : 300;
  long max_growth = argc > 3 ? atol(argv[3]) : 1024;
  long before, after;
  int i;
  if (argc < 2) {
    fprintf(stderr, "usage: reload SO [CYCLES [MAX_GROWTH_KIB]]\n");
    return 2;
  }
  /* Resolves links and relative names to match the maps. If that fails, the argument goes to
     dlopen as given. */
  path = realpath(argv[1], real) ? real : argv[1];
  /* The first cycles settle the loader's and the C library's own caches. */
  for (i = 0; i < 3 && i < cycles; ++i) cycle(path);
  /* The baseline follows up to three warm-up cycles. With CYCLES at 3 or less the loop below
     doesn't run, so no unmapping is checked. */
  before = rss_kib();
  for (; i < cycles; ++i) {
    cycle(path);
    CHECK(!mapped(path), "still mapped after dlclose (cycle %d)", i);
    /* A fault that recurs in each cycle would otherwise repeat its message hundreds of times. */
    if (failures > 10) break;
  }
  after = rss_kib();
  /* The limit is exclusive: with the default 1024, growth from 5000 to 6023 KiB passes and to 6024
     fails. */
  if (max_growth > 0)
    CHECK(after - before < max_growth, "resident memory grew by %ld KiB over %d cycles",
          after - before, cycles);
  printf("reload: %d cycles, resident memory %ld -> %ld KiB\n", cycles, before, after);
  return failures ? 1 : 0;
}
