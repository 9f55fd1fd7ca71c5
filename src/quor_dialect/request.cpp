// Request URLs of the service operations and the common GET-and-parse step.
#include <string.h>

#include "quor_internal.h"

namespace {
constexpr size_t k_err = 512;

const char *host_of(const quor_sess *s) {
  return s->host ? s->host : QUOR_DEFAULT_HOST;
}
const char *credential_of(const quor_sess *s) {
  return s->cfg && s->cfg->apikey ? s->cfg->apikey : "";
}

int url_base(quor_buf *u, const quor_sess *s, const char *endpoint) {
  if (quor_buf_add(u, "https://", 8)) return -1;
  if (quor_buf_adds(u, host_of(s))) return -1;
  if (quor_buf_add(u, "/rest/1.0", 9)) return -1;
  return quor_buf_adds(u, endpoint);
}

}  // namespace

int url_start(quor_buf *u, const quor_sess *s, const char *endpoint) {
  if (url_base(u, s, endpoint)) return -1;
  return quor_buf_query(u, "auth_token", credential_of(s));
}

// The credential is encoded like the id: raw, a "&", "?" or "#" in it would
// change what the URL asks for and cut its redaction short.
int url_start_id(quor_buf *u, const quor_sess *s, const char *endpoint,
                 const char *id) {
  if (url_base(u, s, endpoint)) return -1;
  if (quor_buf_add_pct(u, id)) return -1;
  if (quor_buf_add(u, "?auth_token=", 12)) return -1;
  return quor_buf_add_pct(u, credential_of(s));
}

int quor_refused(quor_resp *r, const char *name, char *msg, size_t mn) {
  int st = quor_map_status(r->code);
  if (st == MIVO_OK) return MIVO_OK;
  char em[k_err];
  memset(em, 0, sizeof em);
  int decoded = quor_parse_error(r->body, r->len, r->code, em, sizeof em);
  long code = r->code;
  quor_resp_free(r);
  if (decoded < 0) return quor_oom(msg, mn);
  if (em[0])
    quor_msg(msg, mn, "%s: %s", name, em);
  else
    quor_msg(msg, mn, "%s answered HTTP %ld", name, code);
  return st;
}

int rd_get_ex(quor_sess *s, const char *url, yyjson_doc **doc, yyjson_val **root,
              const char *what, bool empty_ok, char *msg, size_t mn) {
  *doc = nullptr;
  *root = nullptr;
  quor_resp r = {};
  if (int rc = quor_http(s->io, url, &r, msg, mn)) return rc;
  int st = quor_refused(&r, what, msg, mn);
  if (st != MIVO_OK) return st;
  if (empty_ok && r.len == 0) {
    quor_resp_free(&r);
    return MIVO_OK;
  }
  // One parse serves both the error-object test and the answer: list pages
  // can be large.
  yyjson_read_err rerr = {};
  quor_doc_guard g{yyjson_read_opts(r.body, r.len, 0, quor_json_alc(), &rerr)};
  long code = r.code;
  quor_resp_free(&r);
  yyjson_val *v = yyjson_doc_get_root(g.d);
  if (!g.d && rerr.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) {
    return quor_oom(msg, mn);
  }
  if (!yyjson_is_arr(v) && !yyjson_is_obj(v)) {
    quor_msg(msg, mn, "%s did not return JSON", what);
    return MIVO_E_PROTOCOL;
  }
  char em[k_err];
  memset(em, 0, sizeof em);
  if (quor_error_line(v, code, em, sizeof em)) {
    quor_msg(msg, mn, "%s: %s", what, em);
    return MIVO_E_PROTOCOL;
  }
  *doc = g.d;
  *root = v;
  g.d = nullptr;
  return MIVO_OK;
}

int rd_get(quor_sess *s, const char *url, yyjson_doc **doc, yyjson_val **root,
           const char *what, char *msg, size_t mn) {
  return rd_get_ex(s, url, doc, root, what, false, msg, mn);
}
