// The scripted fake transport: routes of (method, exact URL) with a canned
// answer or a transport failure, and the exported functions that script it.
#include <string.h>

#include "quor.h"
#include "quor_io_fake.h"
#include "quor_lock.h"
#include "quor_thread.h"

namespace {
struct route {
  char *method;
  char *url;
  char *body;
  char *err;
  char *last_body;
  long code;
  int calls;
  size_t last_body_cap;  // bytes held by last_body, so that it can be reused
};

quor_lock_t g_fl = QUOR_LOCK_INIT;
route *g_r = nullptr;
int g_n = 0;
int g_cap = 0;
int g_total = 0;
char *g_last_url = nullptr;
size_t g_last_url_cap = 0;

constexpr char k_not_found[] = "The requested resource could not be found.";

// Replaces *slot (a block of *cap bytes, or null) with a copy of s, reusing
// the block when s fits: a script that repeats a request copies its URL and
// body into the same memory every time. A copy that cannot be made leaves
// the slot null, as a failed duplicate would.
void assign(char **slot, size_t *cap, const char *s) {
  size_t n = strlen(s) + 1;
  if (*slot && *cap >= n) {
    memcpy(*slot, s, n);
    return;
  }
  quor_free(*slot);
  *slot = static_cast<char *>(quor_malloc(n));
  *cap = *slot ? n : 0;
  if (*slot) memcpy(*slot, s, n);
}

bool is_method(const char *m) { return m && (!strcmp(m, "GET") || !strcmp(m, "POST")); }

route *find(const char *method, const char *url) {
  for (int i = 0; i < g_n; ++i)
    if (!strcmp(g_r[i].method, method) && !strcmp(g_r[i].url, url)) return &g_r[i];
  return nullptr;
}

// Under g_fl. An existing route loses its script and keeps its counters.
route *upsert(const char *method, const char *url) {
  if (route *r = find(method, url)) {
    quor_free(r->body);
    quor_free(r->err);
    r->body = nullptr;
    r->err = nullptr;
    return r;
  }
  if (g_n == g_cap) {
    if (g_cap > (1 << 24)) return nullptr;
    int cap = g_cap ? g_cap * 2 : 32;
    void *p = quor_realloc(g_r, static_cast<size_t>(cap) * sizeof(route));
    if (!p) return nullptr;
    g_r = static_cast<route *>(p);
    g_cap = cap;
  }
  char *m = quor_strdup(method);
  char *u = quor_strdup(url);
  if (!m || !u) {
    quor_free(m);
    quor_free(u);
    return nullptr;
  }
  route *r = &g_r[g_n++];
  *r = route{};
  r->method = m;
  r->url = u;
  return r;
}

// Replaces the thread's returned copy by p; "" when p is null.
// The copy lives in the thread's block until the next reader call.
const char *hand_to_thread(char *p) {
  quor_thread *t = quor_thread_state();
  if (!t) {
    quor_free(p);
    return "";
  }
  quor_free(t->fake_ret);
  t->fake_ret = p;
  return p ? p : "";
}

int fake_do(const char *m, const char *u, const char *b, char **out_body, long *out_status,
            char **out_err) {
  *out_body = nullptr;
  *out_err = nullptr;
  *out_status = 0;
  if (!u) {
    *out_err = quor_strdup("null url");
    return -1;
  }
  {
    quor_lock_guard l(&g_fl);
    ++g_total;
    assign(&g_last_url, &g_last_url_cap, u);
    route *r = find(m, u);
    if (!r) {
      *out_status = 404;
      *out_body = quor_strdup(k_not_found);
    } else {
      ++r->calls;
      if (b && *b) assign(&r->last_body, &r->last_body_cap, b);
      if (r->err) {
        *out_err = quor_strdup(r->err);
        return -1;
      }
      *out_status = r->code;
      *out_body = quor_strdup(r->body);
    }
  }
  if (!*out_body) {
    *out_err = quor_strdup("out of memory");
    return -1;
  }
  return 0;
}

int f_get(void *, const char *url, char **out_body, long *out_status, char **out_err) {
  return fake_do("GET", url, nullptr, out_body, out_status, out_err);
}
int f_post(void *, const char *url, const char *body, const char *, char **out_body,
           long *out_status, char **out_err) {
  return fake_do("POST", url, body ? body : "", out_body, out_status, out_err);
}
void f_free(void *, void *p) { quor_free(p); }

constexpr brenvik_io g_fake = {nullptr, f_get, f_post, f_free};
}  // namespace

const brenvik_io *quor_io_fake() { return &g_fake; }

MIVO_EXPORT void quor_fake_reset(void) {
  quor_lock_guard l(&g_fl);
  for (int i = 0; i < g_n; ++i) {
    quor_free(g_r[i].method);
    quor_free(g_r[i].url);
    quor_free(g_r[i].body);
    quor_free(g_r[i].err);
    quor_free(g_r[i].last_body);
  }
  quor_free(g_r);
  g_r = nullptr;
  g_n = g_cap = g_total = 0;
  quor_free(g_last_url);
  g_last_url = nullptr;
  g_last_url_cap = 0;
}

namespace {
// The routes go with the object: a host that unloads and loads it again
// starts with none, and nothing of the old ones stays allocated.
__attribute__((destructor)) void unload() { quor_fake_reset(); }
}  // namespace

MIVO_EXPORT int quor_fake_set(const char *method, const char *url, int status, const char *body) {
  if (!is_method(method) || !url) return MIVO_E_CONFIG;
  quor_lock_guard l(&g_fl);
  route *r = upsert(method, url);
  if (!r) return MIVO_E_BUFFER;
  r->code = status;
  r->body = quor_strdup(body ? body : "");
  return r->body ? 0 : MIVO_E_BUFFER;
}

MIVO_EXPORT int quor_fake_fail(const char *method, const char *url, const char *error) {
  if (!is_method(method) || !url) return MIVO_E_CONFIG;
  quor_lock_guard l(&g_fl);
  route *r = upsert(method, url);
  if (!r) return MIVO_E_BUFFER;
  r->code = 0;
  r->err = quor_strdup(error ? error : "connection refused");
  return r->err ? 0 : MIVO_E_BUFFER;
}

MIVO_EXPORT int quor_fake_calls(const char *method, const char *url) {
  quor_lock_guard l(&g_fl);
  if (!url) return g_total;
  int n = 0;
  for (int i = 0; i < g_n; ++i)
    if (!strcmp(g_r[i].url, url) && (!method || !strcmp(g_r[i].method, method))) n += g_r[i].calls;
  return n;
}

MIVO_EXPORT const char *quor_fake_last_body(const char *url) {
  char *copy = nullptr;
  if (url) {
    quor_lock_guard l(&g_fl);
    route *r = find("POST", url);
    if (r && r->last_body) copy = quor_strdup(r->last_body);
  }
  return hand_to_thread(copy);
}

MIVO_EXPORT const char *quor_fake_last_url(void) {
  char *copy;
  {
    quor_lock_guard l(&g_fl);
    copy = quor_strdup(g_last_url ? g_last_url : "");
  }
  return hand_to_thread(copy);
}
