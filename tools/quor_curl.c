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
  char *api_prefix; /* "https://" + API host + "/" */
  char *ca_pem;     /* the default authorities and the extra one, PEM */
  size_t ca_len;
  long long deadline; /* monotonic ms; 0: none */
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
  int bittorrent;      /* the answer's content type is application/x-bittorrent */
} qc_answer;

/* What one request sends: the URL as it goes on the wire and how. */
typedef struct qc_send {
  const char *url;
  const char *body; /* NULL for GET and DELETE */
  const char *ctype;
  const char *method; /* "DELETE" or "PUT" instead of GET or POST, or NULL */
  const char *auth;   /* "Authorization: Bearer ..." or NULL */
} qc_send;

static pthread_once_t s_global = PTHREAD_ONCE_INIT;
static CURLcode s_global_rc = CURLE_OK;
static void global_init(void) { s_global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); }

/* A .torrent link's magnet fits quor_torrent_magnet's bound with room. */
#define MAGNET_CAP 4096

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

/* Milliseconds left before the deadline (LLONG_MAX without one). */
static long long left_ms(const qc_ctx *c) {
  return c->deadline ? c->deadline - now_ms() : LLONG_MAX;
}

static char *dup_text(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = malloc(n);
  if (p) memcpy(p, s, n);
  return p;
}

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

static int ci_prefix(const char *s, const char *pre) {
  for (; *pre; ++s, ++pre)
    if (lower(*s) != lower(*pre)) return 0;
  return 1;
}

/* A one-line error text (NULL when memory runs out; the library then says
 * "transport failure"). */
static char *error_text(const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  line[strcspn(line, "\r\n")] = '\0';
  return dup_text(line);
}

/* Waits for this request's slot in the budget. -1, reserving nothing, when
 * the slot would start after the deadline. */
static int pace(qc_ctx *c) {
  if (c->o.budget <= 0) return 0;
  pthread_mutex_lock(&c->pace_lock);
  long long now = now_ms();
  long long t = c->ring[c->head] + c->o.window_ms;
  if (t < now) t = now;
  if (c->deadline && t >= c->deadline) {
    pthread_mutex_unlock(&c->pace_lock);
    return -1;
  }
  c->ring[c->head] = t;
  c->head = (c->head + 1) % c->o.budget;
  pthread_mutex_unlock(&c->pace_lock);
  sleep_ms(t - now);
  return 0;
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
  for (size_t i = 0; i < k; ++i)
    if (lower(line[i]) != name[i]) return NULL;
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
    errno = 0;
    long long s = strtoll(v, &end, 10);
    if (*end != '\0' || s < 0) return -1;
    return (errno == ERANGE || s > LONG_MAX / 1000) ? LONG_MAX : (long)(s * 1000);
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
    a->bittorrent = 0;
    free(a->location);
    a->location = NULL;
  } else if ((v = header_value(data, n, "retry-after", &k)) != NULL) {
    a->retry_after_ms = retry_after_ms(v, k);
  } else if ((v = header_value(data, n, "content-type", &k)) != NULL) {
    static const char bt[] = "application/x-bittorrent";
    size_t m = sizeof bt - 1;
    a->bittorrent = k >= m && ci_prefix(v, bt) && (k == m || v[m] == ';' || v[m] == ' ');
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

/* Options are applied through this so that a refusal is never silent: the
 * first refused option's name and code are kept. */
typedef struct qc_setter {
  CURL *h;
  const char *bad;
  CURLcode rc;
} qc_setter;

#define SETOPT(s, opt, val)                                         \
  do {                                                              \
    CURLcode e_ = curl_easy_setopt((s)->h, opt, val);               \
    if (e_ != CURLE_OK && !(s)->bad) (s)->bad = #opt, (s)->rc = e_; \
  } while (0)

/* The options every exchange carries: they hold the TLS and protocol rules. */
static void set_common(const qc_ctx *c, qc_setter *s, struct curl_blob *blob) {
  SETOPT(s, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  SETOPT(s, CURLOPT_PROTOCOLS_STR, "http,https");
  SETOPT(s, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  SETOPT(s, CURLOPT_PROTOCOLS, (long)(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  SETOPT(s, CURLOPT_REDIR_PROTOCOLS, (long)(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  /* Redirects are followed here, hop by hop, never by libcurl. */
  SETOPT(s, CURLOPT_FOLLOWLOCATION, 0L);
  SETOPT(s, CURLOPT_SSL_VERIFYPEER, 1L);
  SETOPT(s, CURLOPT_SSL_VERIFYHOST, 2L);
  if (c->ca_pem) {
    blob->data = c->ca_pem;
    blob->len = c->ca_len;
    blob->flags = CURL_BLOB_NOCOPY;
    SETOPT(s, CURLOPT_CAINFO_BLOB, blob);
  }
  SETOPT(s, CURLOPT_USERAGENT, c->ua);
  SETOPT(s, CURLOPT_ACCEPT_ENCODING, "");
  SETOPT(s, CURLOPT_SHARE, c->share);
}

/* One exchange. Returns 0 with the answer in a, or -1 with an error text in
 * *err. */
static int exchange(qc_ctx *c, const qc_send *q, qc_answer *a, char **err) {
  long long left = left_ms(c);
  if (left <= 0 || pace(c) != 0) {
    *err = error_text("time limit reached before the request could start");
    return -1;
  }
  left = left_ms(c);
  if (left <= 0) {
    *err = error_text("time limit reached before the request could start");
    return -1;
  }
  CURL *h = curl_easy_init();
  if (!h) {
    *err = error_text("curl_easy_init failed");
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
  if (q->body) {
    snprintf(ct, sizeof ct, "Content-Type: %s",
             q->ctype ? q->ctype : "application/x-www-form-urlencoded");
    ADD_HEADER(ct);
    ADD_HEADER("Expect:");
  }
  if (q->auth) ADD_HEADER(q->auth);
#undef ADD_HEADER
  if (bad) {
    curl_slist_free_all(hdr);
    curl_easy_cleanup(h);
    *err = error_text("out of memory");
    return -1;
  }
  long timeout = c->o.timeout_ms, connect = c->o.connect_timeout_ms;
  if (left < timeout || timeout <= 0) timeout = left > LONG_MAX ? LONG_MAX : (long)left;
  if (left < connect) connect = (long)left;
  qc_setter s = {h, NULL, CURLE_OK};
  struct curl_blob blob;
  set_common(c, &s, &blob);
  SETOPT(&s, CURLOPT_URL, q->url);
  SETOPT(&s, CURLOPT_ERRORBUFFER, eb);
  SETOPT(&s, CURLOPT_CONNECTTIMEOUT_MS, connect);
  SETOPT(&s, CURLOPT_TIMEOUT_MS, timeout);
  SETOPT(&s, CURLOPT_HTTPHEADER, hdr);
  SETOPT(&s, CURLOPT_WRITEFUNCTION, on_body);
  SETOPT(&s, CURLOPT_WRITEDATA, a);
  SETOPT(&s, CURLOPT_HEADERFUNCTION, on_header);
  SETOPT(&s, CURLOPT_HEADERDATA, a);
  if (q->body) {
    SETOPT(&s, CURLOPT_POST, 1L);
    SETOPT(&s, CURLOPT_POSTFIELDS, q->body);
    SETOPT(&s, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)strlen(q->body));
  }
  if (q->method) SETOPT(&s, CURLOPT_CUSTOMREQUEST, q->method);
  int ret = 0;
  if (s.bad) {
    *err = error_text("libcurl refused %s: %s", s.bad, curl_easy_strerror(s.rc));
    ret = -1;
  } else {
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a->status);
      if (!a->p) a->p = dup_text("");
      if (!a->p) {
        *err = error_text("out of memory");
        ret = -1;
      }
    } else if (a->too_large) {
      *err = error_text("answer larger than %zu bytes", c->o.max_body);
      ret = -1;
    } else {
      const char *why = eb[0] ? eb : curl_easy_strerror(rc);
      if (rc == CURLE_OPERATION_TIMEDOUT && timeout < c->o.timeout_ms)
        *err = error_text("time limit reached: %s", why);
      else
        *err = error_text("%s", why);
      ret = -1;
    }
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

/* The path of an API URL after the API prefix starts with part, which ends
 * there or is followed by a "/", "?" or "#" as the last character of part
 * allows. */
static int api_path_is(const qc_ctx *c, const char *url, const char *part) {
  const char *p = url + strlen(c->api_prefix);
  size_t k = strlen(part);
  if (strncmp(p, part, k) != 0) return 0;
  return part[k - 1] == '/' || p[k] == '\0' || p[k] == '?' || p[k] == '#';
}

/* Whether url looks like a request of the library's API with a credential:
 * "/rest/1.0/" in its path and an auth_token parameter in its query. */
static int api_shaped(const char *url) {
  size_t qpos = strcspn(url, "?#");
  const char *r = strstr(url, "/rest/1.0/");
  if (!r || r >= url + qpos || url[qpos] != '?') return 0;
  size_t end = qpos + 1 + strcspn(url + qpos + 1, "#");
  for (size_t i = qpos + 1; i < end;) {
    size_t k = strcspn(url + i, "&#");
    if (k >= 11 && ci_prefix(url + i, "auth_token=")) return 1;
    i += k + 1;
  }
  return 0;
}

static int hexval(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  ch = lower(ch);
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

/* Takes every auth_token parameter out of url: *wire gets the URL without
 * them, *auth the header carrying the (last non-empty, percent-decoded)
 * value, or NULL when there was none. 0, 1 when the value cannot go in a
 * header, or -1 when memory runs out. */
static int move_credential(const char *url, char **wire, char **auth) {
  size_t n = strlen(url), wn = strcspn(url, "?#");
  char *w = *wire = malloc(n + 1);
  *auth = NULL;
  if (!w) return -1;
  char tok[1024];
  size_t tn = 0;
  int bad = 0;
  memcpy(w, url, wn);
  size_t rest = wn; /* where the part after the query starts */
  if (url[wn] == '?') {
    size_t qend = wn + 1 + strcspn(url + wn + 1, "#");
    int first = 1;
    for (size_t i = wn + 1; i <= qend;) {
      const char *param = url + i;
      size_t k = strcspn(param, "&#");
      if (k >= 11 && ci_prefix(param, "auth_token=")) {
        const char *v = param + 11;
        size_t vn = k - 11;
        if (vn) tn = 0;
        for (size_t j = 0; j < vn && !bad; ++j) {
          char ch = v[j];
          int h1, h2;
          if (ch == '%' && j + 2 < vn && (h1 = hexval(v[j + 1])) >= 0 &&
              (h2 = hexval(v[j + 2])) >= 0) {
            ch = (char)(h1 * 16 + h2);
            j += 2;
          }
          unsigned char u = (unsigned char)ch;
          if (u <= 0x20 || u == 0x7f || tn + 1 >= sizeof tok)
            bad = 1;
          else
            tok[tn++] = ch;
        }
      } else if (k) {
        w[wn++] = first ? '?' : '&';
        memcpy(w + wn, param, k);
        wn += k;
        first = 0;
      }
      i += k + 1;
    }
    rest = qend;
  }
  memcpy(w + wn, url + rest, n - rest); /* the fragment, if any */
  wn += n - rest;
  w[wn] = '\0';
  if (!bad && tn) {
    static const char pre[] = "Authorization: Bearer ";
    *auth = malloc(sizeof pre + tn);
    if (*auth) {
      memcpy(*auth, pre, sizeof pre - 1);
      memcpy(*auth + sizeof pre - 1, tok, tn);
      (*auth)[sizeof pre - 1 + tn] = '\0';
    }
  }
  memset(tok, 0, sizeof tok);
  if (bad) return 1;
  return (tn && !*auth) ? -1 : 0;
}

/* The 2xx answer of a user's link, when it is a .torrent file, becomes the
 * magnet link quor_torrent_magnet writes for it. 0, or -1 with *err. */
static int torrent_to_magnet(qc_answer *a, char **err) {
  if (a->status < 200 || a->status > 299) return 0;
  if (!a->bittorrent && (a->n == 0 || a->p[0] != 'd')) return 0;
  char magnet[MAGNET_CAP];
  int rc = quor_torrent_magnet(a->p, a->n, magnet, (int)sizeof magnet);
  if (rc != MIVO_OK) {
    if (!a->bittorrent) return 0; /* some other answer that starts with a 'd' */
    *err = error_text("the link answered a .torrent file that cannot be read (status %d)", rc);
    return -1;
  }
  char *m = dup_text(magnet);
  if (!m) {
    *err = error_text("out of memory");
    return -1;
  }
  free(a->p);
  a->p = m;
  a->n = a->cap = strlen(m);
  return 0;
}

/* A request with its redirects (user links' GETs only) and its 429 retries. */
static int request(qc_ctx *c, const char *url, const char *body, const char *ctype, char **out_body,
                   long *out_status, char **out_err) {
  qc_send q = {url, body, ctype, NULL, NULL};
  char *wire = NULL, *auth = NULL;
  int api = ci_prefix(url, c->api_prefix);
  if (api) {
    int mv = move_credential(url, &wire, &auth);
    if (mv != 0) {
      free(wire);
      free(auth);
      *out_err = error_text(mv < 0 ? "out of memory"
                                   : "the credential holds characters that a header cannot carry");
      return -1;
    }
    q.url = wire;
    q.auth = auth;
    if (!body && api_path_is(c, url, "rest/1.0/torrents/delete/")) q.method = "DELETE";
    if (body && api_path_is(c, url, "rest/1.0/torrents/addTorrent")) q.method = "PUT";
  } else if (api_shaped(url)) {
    /* An API URL of a host this table does not talk to: its credential
     * stays here. */
    *out_err =
        error_text("not sent: %s is not on the API host %s", quor_redact(url), c->api_prefix);
    return -1;
  }
  int user_get = !api && !body;
  int hops = user_get ? c->o.max_redirects : 0;
  qc_answer a;
  memset(&a, 0, sizeof a);
  int ret = 0;
  for (int attempt = 0;; ++attempt) {
    char *here = NULL; /* the current hop's URL when it is not the first */
    int hop = 0;
    for (;;) {
      answer_reset(&a, c->o.max_body);
      qc_send cur = q;
      if (here) cur.url = here;
      char *err = NULL;
      if (exchange(c, &cur, &a, &err) != 0) {
        if (here && err) {
          char *e = error_text("after a redirect to %s: %s", quor_redact(here), err);
          free(err);
          err = e;
        }
        free(here);
        *out_err = err;
        ret = -1;
        goto done;
      }
      if (!user_get || !is_redirect(a.status) || !a.location) break;
      if (ci_prefix(a.location, "magnet:")) {
        /* The link's content is the magnet link it points at. */
        free(a.p);
        a.p = a.location;
        a.n = strlen(a.p);
        a.location = NULL;
        break;
      }
      if (hop >= hops) break;
      char *next = resolve(cur.url, a.location);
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
    if (wait >= left_ms(c)) break; /* the 429 is the answer */
    sleep_ms(wait);
  }
  if (user_get && torrent_to_magnet(&a, out_err) != 0) {
    ret = -1;
    goto done;
  }
  *out_body = a.p;
  *out_status = a.status;
  a.p = NULL;
done:
  answer_reset(&a, 0);
  free(wire);
  if (auth) {
    memset(auth, 0, strlen(auth));
    free(auth);
  }
  return ret;
}

static int qc_get(void *ctx, const char *url, char **out_body, long *out_status, char **out_err) {
  if (!ctx || !url) {
    *out_err = dup_text(url ? "transport not open" : "null url");
    return -1;
  }
  return request(ctx, url, NULL, NULL, out_body, out_status, out_err);
}

static int qc_post(void *ctx, const char *url, const char *body, const char *ctype, char **out_body,
                   long *out_status, char **out_err) {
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
  free(c->api_prefix);
  free(c->ca_pem);
  free(c);
}

/* "https://" + the API host + "/": of api_host, or of the library's base URL. */
static char *api_prefix(const char *api_host) {
  const char *h = api_host;
  size_t hn;
  if (h && *h) {
    hn = strlen(h);
  } else {
    const char *base = quor_base_url();
    h = ci_prefix(base, "https://") ? base + 8 : base;
    hn = strcspn(h, "/");
  }
  while (hn && h[hn - 1] == '/') --hn;
  char *p = malloc(hn + 10);
  if (p) snprintf(p, hn + 10, "https://%.*s/", (int)hn, h);
  return p;
}

int quor_curl_open(const quor_curl_opts *o, brenvik_io *io, char *err, size_t n) {
  quor_curl_opts d;
  if (!o) {
    quor_curl_defaults(&d);
    o = &d;
  }
  memset(io, 0, sizeof *io);
  if (err && n) err[0] = '\0';
#define FAIL(...)                                \
  do {                                           \
    if (err && n) snprintf(err, n, __VA_ARGS__); \
    ctx_free(c);                                 \
    return -1;                                   \
  } while (0)
  qc_ctx *c = NULL;
  pthread_once(&s_global, global_init);
  if (s_global_rc != CURLE_OK) FAIL("curl_global_init: %s", curl_easy_strerror(s_global_rc));
  c = calloc(1, sizeof *c);
  if (!c) FAIL("out of memory");
  for (int i = 0; i < CURL_LOCK_DATA_LAST; ++i) pthread_mutex_init(&c->share_lock[i], NULL);
  pthread_mutex_init(&c->pace_lock, NULL);
  c->o = *o;
  if (o->deadline_ms > 0) c->deadline = now_ms() + o->deadline_ms;
  c->tool = dup_text(o->tool && *o->tool ? o->tool : "quor");
  c->api_prefix = api_prefix(o->api_host);
  if (!c->tool || !c->api_prefix) FAIL("out of memory");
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
  c->o.api_host = NULL;
  if (c->o.max_redirects < 0) c->o.max_redirects = 0;
  if (c->o.retries < 0) c->o.retries = 0;
  if (c->o.budget > 0) {
    if (c->o.window_ms <= 0)
      c->o.budget = 0;
    else if (!(c->ring = malloc(sizeof *c->ring * (size_t)c->o.budget)))
      FAIL("out of memory");
    for (int i = 0; i < c->o.budget; ++i) c->ring[i] = LLONG_MIN / 4;
  }
  snprintf(c->ua, sizeof c->ua, "%s/%s libcurl/%s", c->tool, quor_version(),
           curl_version_info(CURLVERSION_NOW)->version);
  c->share = curl_share_init();
  if (!c->share) FAIL("curl_share_init failed");
  if (curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, share_lock) != CURLSHE_OK ||
      curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, share_unlock) != CURLSHE_OK ||
      curl_share_setopt(c->share, CURLSHOPT_USERDATA, c) != CURLSHE_OK ||
      curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
    FAIL("libcurl refused to share its DNS and TLS-session caches");
  /* The rules must hold on every exchange: a libcurl that refuses one of
   * them (one without CURLOPT_PROTOCOLS_STR, say) is found now. */
  {
    CURL *h = curl_easy_init();
    if (!h) FAIL("curl_easy_init failed");
    qc_setter s = {h, NULL, CURLE_OK};
    struct curl_blob blob;
    set_common(c, &s, &blob);
    SETOPT(&s, CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_cleanup(h);
    if (s.bad) FAIL("libcurl refused %s: %s", s.bad, curl_easy_strerror(s.rc));
  }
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
