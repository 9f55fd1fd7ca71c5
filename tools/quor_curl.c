/* libcurl transport table; the contract is in quor_curl.h. */
#define _POSIX_C_SOURCE 200809L
#include "quor_curl.h"

#include <curl/curl.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "quor.h"

typedef struct qc_ctx {
  quor_curl_opts o;
  char *tool;
  char *cacert;
  char *ca_pem; /* the default authorities and the extra one, PEM */
  size_t ca_len;
  char ua[256];
  CURLSH *share;
  pthread_mutex_t share_lock[CURL_LOCK_DATA_LAST];
  /* Pacing: start times (monotonic ms) of the last `budget` requests, oldest
   * at `head`. Slots are reserved in order, so the ring stays sorted. */
  pthread_mutex_t pace_lock;
  long long *ring;
  int head;
} qc_ctx;

/* One answer as it arrives. */
typedef struct qc_answer {
  char *p;
  size_t n, cap, max;
  int too_large;
  long status;
  long retry_after_ms; /* -1 when the answer named none */
  char *location;      /* raw Location header, or NULL */
} qc_answer;

static pthread_once_t s_global = PTHREAD_ONCE_INIT;
static CURLcode s_global_rc = CURLE_OK;
static void global_init(void) { s_global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); }

void quor_curl_defaults(quor_curl_opts *o) {
  memset(o, 0, sizeof *o);
  o->tool = "quor";
  o->connect_timeout_ms = 10000;
  o->timeout_ms = 60000;
  o->max_redirects = 5;
  o->budget = 240;
  o->window_ms = 60000;
  o->retries = 3;
  o->backoff_ms = 2000;
  o->retry_wait_max_ms = 60000;
  o->max_body = (size_t)64 << 20;
}

static long long now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void sleep_ms(long long ms) {
  if (ms <= 0) return;
  struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

static char *dup_text(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = malloc(n);
  if (p) memcpy(p, s, n);
  return p;
}

static int ci_prefix(const char *s, const char *pre) {
  for (; *pre; ++s, ++pre) {
    char a = *s, b = *pre;
    if (a >= 'A' && a <= 'Z') a = (char)(a + 32);
    if (a != b) return 0;
  }
  return 1;
}

/* Waits for this request's slot in the budget. */
static void pace(qc_ctx *c) {
  if (c->o.budget <= 0) return;
  pthread_mutex_lock(&c->pace_lock);
  long long now = now_ms();
  long long t = c->ring[c->head] + c->o.window_ms;
  if (t < now) t = now;
  c->ring[c->head] = t;
  c->head = (c->head + 1) % c->o.budget;
  pthread_mutex_unlock(&c->pace_lock);
  sleep_ms(t - now);
}

static void share_lock(CURL *h, curl_lock_data d, curl_lock_access a, void *u) {
  (void)h;
  (void)a;
  pthread_mutex_lock(&((qc_ctx *)u)->share_lock[d]);
}
static void share_unlock(CURL *h, curl_lock_data d, void *u) {
  (void)h;
  pthread_mutex_unlock(&((qc_ctx *)u)->share_lock[d]);
}

static size_t on_body(char *data, size_t size, size_t nmemb, void *u) {
  qc_answer *a = u;
  size_t k = size * nmemb;
  if (k > a->max || a->n > a->max - k) {
    a->too_large = 1;
    return 0;
  }
  if (a->n + k + 1 > a->cap) {
    size_t cap = a->cap ? a->cap : 4096;
    while (cap < a->n + k + 1) cap *= 2;
    char *p = realloc(a->p, cap);
    if (!p) return 0;
    a->p = p;
    a->cap = cap;
  }
  memcpy(a->p + a->n, data, k);
  a->n += k;
  a->p[a->n] = '\0';
  return k;
}

/* The trimmed value of a header line "Name: value\r\n" when it has that
 * name (any case): its start, with its length in *len; else NULL. */
static const char *header_value(const char *line, size_t n, const char *name, size_t *len) {
  size_t k = strlen(name);
  if (n <= k || line[k] != ':') return NULL;
  for (size_t i = 0; i < k; ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a + 32);
    if (a != name[i]) return NULL;
  }
  size_t b = k + 1, e = n;
  while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
  while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n' || line[e - 1] == ' ')) --e;
  *len = e - b;
  return line + b;
}

static long retry_after_ms(const char *p, size_t n) {
  char v[128];
  if (n >= sizeof v) return -1;
  memcpy(v, p, n);
  v[n] = '\0';
  if (*v >= '0' && *v <= '9') {
    char *end;
    long long s = strtoll(v, &end, 10);
    if (*end != '\0' || s < 0) return -1;
    return s > LONG_MAX / 1000 ? LONG_MAX : (long)(s * 1000);
  }
  time_t when = curl_getdate(v, NULL);
  if (when == (time_t)-1) return -1;
  double d = difftime(when, time(NULL));
  if (d <= 0) return 0;
  return d > (double)(LONG_MAX / 1000) ? LONG_MAX : (long)d * 1000;
}

static size_t on_header(char *data, size_t size, size_t nmemb, void *u) {
  qc_answer *a = u;
  size_t n = size * nmemb, k = 0;
  const char *v;
  if (n >= 5 && memcmp(data, "HTTP/", 5) == 0) {
    /* A new response (after a 100 Continue, say): forget the last one's. */
    a->retry_after_ms = -1;
    free(a->location);
    a->location = NULL;
  } else if ((v = header_value(data, n, "retry-after", &k)) != NULL) {
    a->retry_after_ms = retry_after_ms(v, k);
  } else if ((v = header_value(data, n, "location", &k)) != NULL) {
    free(a->location);
    a->location = malloc(k + 1);
    if (!a->location) return 0; /* fails the exchange: out of memory */
    memcpy(a->location, v, k);
    a->location[k] = '\0';
  }
  return n;
}

static void answer_reset(qc_answer *a, size_t max) {
  free(a->p);
  free(a->location);
  memset(a, 0, sizeof *a);
  a->max = max;
  a->retry_after_ms = -1;
}

/* True when the path of url (before its query) holds part. */
static int path_has(const char *url, const char *part) {
  size_t end = strcspn(url, "?#"), k = strlen(part);
  for (size_t i = 0; i + k <= end; ++i)
    if (memcmp(url + i, part, k) == 0) return 1;
  return 0;
}

/* Writes a one-line error text, with every occurrence of the credential
 * (the url's auth_token value) masked. */
static char *error_text(const char *url, const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  line[strcspn(line, "\r\n")] = '\0';
  const char *tok = strstr(url, "auth_token=");
  if (tok) {
    tok += 11;
    size_t k = strcspn(tok, "&#");
    if (k >= 4) {
      for (char *q = line; *q;) {
        if (strncmp(q, tok, k) == 0) {
          memset(q, '*', k);
          q += k;
        } else {
          ++q;
        }
      }
    }
  }
  return dup_text(line);
}

/* One exchange with one URL. Returns 0 with the answer in a, or -1 with an
 * error text in *err. */
static int exchange(qc_ctx *c, const char *url, const char *body, const char *ctype,
                    const char *verb, qc_answer *a, char **err) {
  CURL *h = curl_easy_init();
  if (!h) {
    *err = dup_text("curl_easy_init failed");
    return -1;
  }
  char eb[CURL_ERROR_SIZE];
  eb[0] = '\0';
  struct curl_slist *hdr = NULL, *t;
  int bad = 0;
#define ADD_HEADER(text)                \
  do {                                  \
    t = curl_slist_append(hdr, (text)); \
    if (t)                              \
      hdr = t;                          \
    else                                \
      bad = 1;                          \
  } while (0)
  char ct[256];
  if (body) {
    snprintf(ct, sizeof ct, "Content-Type: %s", ctype ? ctype : "application/x-www-form-urlencoded");
    ADD_HEADER(ct);
    ADD_HEADER("Expect:");
  }
  if (verb) ADD_HEADER(verb);
#undef ADD_HEADER
  if (bad) {
    curl_slist_free_all(hdr);
    curl_easy_cleanup(h);
    *err = dup_text("out of memory");
    return -1;
  }
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, eb);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (c->ca_pem) {
    struct curl_blob blob = {c->ca_pem, c->ca_len, CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, c->o.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, c->o.timeout_ms);
  curl_easy_setopt(h, CURLOPT_USERAGENT, c->ua);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_SHARE, c->share);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, a);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, a);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)strlen(body));
  }
  pace(c);
  CURLcode rc = curl_easy_perform(h);
  int ret = 0;
  if (rc == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a->status);
    if (!a->p) a->p = dup_text("");
    if (!a->p) {
      *err = dup_text("out of memory");
      ret = -1;
    }
  } else if (a->too_large) {
    *err = error_text(url, "answer larger than %zu bytes", c->o.max_body);
    ret = -1;
  } else {
    *err = error_text(url, "%s", eb[0] ? eb : curl_easy_strerror(rc));
    ret = -1;
  }
  curl_slist_free_all(hdr);
  curl_easy_cleanup(h);
  return ret;
}

static int is_redirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

/* The target of a redirect: the Location resolved against url. */
static char *resolve(const char *url, const char *loc) {
  CURLU *u = curl_url();
  char *out = NULL, *got = NULL;
  if (!u) return NULL;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, loc, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &got, 0) == CURLUE_OK) {
    out = dup_text(got);
    curl_free(got);
  }
  curl_url_cleanup(u);
  return out;
}

/* A request with its redirects (plain GETs only) and its 429 retries. */
static int request(qc_ctx *c, const char *url, const char *body, const char *ctype,
                   char **out_body, long *out_status, char **out_err) {
  const char *verb = NULL;
  if (!body && path_has(url, "/rest/1.0/torrents/delete/")) verb = "X-HTTP-Verb: DELETE";
  if (body && path_has(url, "/rest/1.0/torrents/addTorrent")) verb = "X-HTTP-Verb: PUT";
  int hops = (!body && !verb) ? c->o.max_redirects : 0;
  qc_answer a;
  memset(&a, 0, sizeof a);
  for (int attempt = 0;; ++attempt) {
    char *here = NULL; /* the current hop's URL when it is not url */
    int hop = 0;
    for (;;) {
      answer_reset(&a, c->o.max_body);
      const char *u = here ? here : url;
      char *err = NULL;
      if (exchange(c, u, body, ctype, verb, &a, &err) != 0) {
        if (here && err) {
          char *e = error_text(url, "after a redirect to %s: %s", quor_redact(here), err);
          free(err);
          err = e;
        }
        free(here);
        answer_reset(&a, 0);
        *out_err = err;
        return -1;
      }
      if (!is_redirect(a.status) || !a.location) break;
      if (ci_prefix(a.location, "magnet:")) {
        /* The link's content is the magnet link it points at. */
        free(a.p);
        a.p = a.location;
        a.location = NULL;
        break;
      }
      if (hop >= hops) break;
      char *next = resolve(u, a.location);
      if (!next || !(ci_prefix(next, "http://") || ci_prefix(next, "https://"))) {
        free(next);
        break; /* not followed: the redirect itself is the answer */
      }
      free(here);
      here = next;
      ++hop;
    }
    free(here);
    if (a.status != 429 || attempt >= c->o.retries) break;
    long long wait;
    if (a.retry_after_ms >= 0) {
      if (a.retry_after_ms > c->o.retry_wait_max_ms) break;
      wait = a.retry_after_ms;
    } else {
      wait = (long long)c->o.backoff_ms << (attempt < 20 ? attempt : 20);
      if (wait > c->o.retry_wait_max_ms) wait = c->o.retry_wait_max_ms;
    }
    sleep_ms(wait);
  }
  *out_body = a.p;
  *out_status = a.status;
  a.p = NULL;
  answer_reset(&a, 0);
  return 0;
}

static int qc_get(void *ctx, const char *url, char **out_body, long *out_status, char **out_err) {
  if (!ctx || !url) {
    *out_err = dup_text(url ? "transport not open" : "null url");
    return -1;
  }
  return request(ctx, url, NULL, NULL, out_body, out_status, out_err);
}

static int qc_post(void *ctx, const char *url, const char *body, const char *ctype,
                   char **out_body, long *out_status, char **out_err) {
  if (!ctx || !url) {
    *out_err = dup_text(url ? "transport not open" : "null url");
    return -1;
  }
  return request(ctx, url, body ? body : "", ctype, out_body, out_status, out_err);
}

static void qc_free(void *ctx, void *p) {
  (void)ctx;
  free(p);
}

/* Appends the file at path (skipped when NULL) and a line break to the block.
 * Returns 0, 1 when the file cannot be read, or -1 when memory runs out. */
static int append_file(char **block, size_t *len, const char *path) {
  if (!path) return 0;
  FILE *f = fopen(path, "rb");
  if (!f) return 1;
  char chunk[65536];
  size_t got;
  int rc = 0;
  while (rc == 0 && (got = fread(chunk, 1, sizeof chunk, f)) > 0) {
    char *p = realloc(*block, *len + got + 2);
    if (!p) {
      rc = -1;
      break;
    }
    *block = p;
    memcpy(p + *len, chunk, got);
    *len += got;
  }
  if (rc == 0 && ferror(f)) rc = 1;
  fclose(f);
  if (rc == 0) {
    char *p = realloc(*block, *len + 2);
    if (!p) return -1;
    *block = p;
    p[(*len)++] = '\n';
    p[*len] = '\0';
  }
  return rc;
}

static void ctx_free(qc_ctx *c) {
  if (!c) return;
  if (c->share) curl_share_cleanup(c->share);
  for (int i = 0; i < CURL_LOCK_DATA_LAST; ++i) pthread_mutex_destroy(&c->share_lock[i]);
  pthread_mutex_destroy(&c->pace_lock);
  free(c->ring);
  free(c->tool);
  free(c->cacert);
  free(c->ca_pem);
  free(c);
}

int quor_curl_open(const quor_curl_opts *o, brenvik_io *io, char *err, size_t n) {
  quor_curl_opts d;
  if (!o) {
    quor_curl_defaults(&d);
    o = &d;
  }
  memset(io, 0, sizeof *io);
  if (err && n) err[0] = '\0';
#define FAIL(...)                                 \
  do {                                            \
    if (err && n) snprintf(err, n, __VA_ARGS__);  \
    ctx_free(c);                                  \
    return -1;                                    \
  } while (0)
  qc_ctx *c = NULL;
  pthread_once(&s_global, global_init);
  if (s_global_rc != CURLE_OK) FAIL("curl_global_init: %s", curl_easy_strerror(s_global_rc));
  c = calloc(1, sizeof *c);
  if (!c) FAIL("out of memory");
  for (int i = 0; i < CURL_LOCK_DATA_LAST; ++i) pthread_mutex_init(&c->share_lock[i], NULL);
  pthread_mutex_init(&c->pace_lock, NULL);
  c->o = *o;
  c->tool = dup_text(o->tool && *o->tool ? o->tool : "quor");
  if (!c->tool) FAIL("out of memory");
  if (o->cacert) {
    /* The extra authority joins the default ones rather than replacing them. */
    char *dflt = NULL;
    CURL *h = curl_easy_init();
    if (h) curl_easy_getinfo(h, CURLINFO_CAINFO, &dflt);
    int got = append_file(&c->ca_pem, &c->ca_len, dflt) != -1; /* none is fine */
    if (h) curl_easy_cleanup(h);
    if (!got) FAIL("out of memory");
    int rc = append_file(&c->ca_pem, &c->ca_len, o->cacert);
    if (rc == 1) FAIL("cannot read %s: %s", o->cacert, strerror(errno));
    if (rc || !(c->cacert = dup_text(o->cacert))) FAIL("out of memory");
  }
  c->o.tool = c->tool;
  c->o.cacert = c->cacert;
  if (c->o.max_redirects < 0) c->o.max_redirects = 0;
  if (c->o.retries < 0) c->o.retries = 0;
  if (c->o.budget > 0) {
    if (c->o.window_ms <= 0) c->o.budget = 0;
    else if (!(c->ring = malloc(sizeof *c->ring * (size_t)c->o.budget))) FAIL("out of memory");
    for (int i = 0; i < c->o.budget; ++i) c->ring[i] = LLONG_MIN / 4;
  }
  snprintf(c->ua, sizeof c->ua, "%s/%s libcurl/%s", c->tool, quor_version(),
           curl_version_info(CURLVERSION_NOW)->version);
  c->share = curl_share_init();
  if (!c->share) FAIL("curl_share_init failed");
  curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(c->share, CURLSHOPT_USERDATA, c);
  curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
#undef FAIL
  io->ctx = c;
  io->http_get = qc_get;
  io->http_post = qc_post;
  io->free_buf = qc_free;
  return 0;
}

void quor_curl_close(brenvik_io *io) {
  if (!io) return;
  ctx_free(io->ctx);
  memset(io, 0, sizeof *io);
}
