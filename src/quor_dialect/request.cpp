// The one road of every request to the service API: the URL from the
// session, the exchange through the transport, the verdict on the answer.
#include <string.h>

#include "../quor_wire/pick.h"
#include "quor_dialect.h"
#include "quor_json.h"

namespace {
constexpr size_t k_err = 512;

// The credential is encoded like the id and the values: raw, a "&", "?" or
// "#" in it would change what the URL asks for and cut its redaction short.
// *pairs_at is where the request's own pairs start, after the credential.
[[nodiscard]] int build_url(quor_buf *u, const quor_sess *s, const quor_req &q, size_t *pairs_at) {
  const char *key = s->cfg && s->cfg->apikey ? s->cfg->apikey : "";
  if (quor_buf_adds(u, s->base) || quor_buf_adds(u, q.endpoint) ||
      (q.id && quor_buf_add_pct(u, q.id)) || quor_buf_query(u, "auth_token", key))
    return -1;
  *pairs_at = u->n;
  for (const quor_pair &p : q.query)
    if (p.key && quor_buf_query(u, p.key, p.val)) return -1;
  return 0;
}

// MIVO_OK for a 2xx status (r untouched); else r is released and the
// message and mapped status are those quor_send describes.
[[nodiscard]] int refused(quor_resp *r, const char *name, char *msg, size_t mn) {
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
}  // namespace

quor_answer::~quor_answer() {
  yyjson_doc_free(doc);
  quor_resp_free(&resp);
}

int quor_send(quor_sess *s, const quor_req &q, quor_answer *a, char *msg, size_t mn) {
  quor_resp *r = &a->resp;
  {
    quor_buf url = {};
    quor_buf_guard ug{&url};
    size_t pairs_at = 0;
    if (build_url(&url, s, q, &pairs_at)) return quor_oom(msg, mn);
    // A POST without a body of its own sends its pairs as the form: the
    // service reads the form field, and the query keeps the URL as callers
    // and logs know it. The form is the URL's tail after the credential
    // ("&k=v&k2=v2" without its "&"), encoded once.
    const char *form = url.n > pairs_at ? url.p + pairs_at + 1 : "";
    const bool post = q.method == quor_method::post;
    int rc = post ? quor_http_post(s->io, url.p, q.ctype, q.body ? q.body : form, r, msg, mn)
                  : quor_http(s->io, url.p, r, msg, mn);
    if (rc != 0) return rc;  // the request layer wrote msg
  }
  int st = refused(r, q.name, msg, mn);
  if (st != MIVO_OK || q.reply == quor_reply::body) return st;
  // The service answers a page without rows (an empty account, or the page
  // after exactly 5000 rows) with 204 and no body.
  if (q.reply == quor_reply::page && r->len == 0) {
    quor_resp_free(r);
    return MIVO_OK;
  }
  // One parse serves both the error-object test and the answer: list pages
  // can be large.
  bool no_mem;
  quor_doc_guard g{quor_json_read(r->body, r->len, &no_mem)};
  long code = r->code;
  quor_resp_free(r);
  if (no_mem) return quor_oom(msg, mn);
  yyjson_val *v = yyjson_doc_get_root(g.p);
  if (!yyjson_is_arr(v) && !yyjson_is_obj(v)) {
    quor_msg(msg, mn, "%s did not return JSON", q.name);
    return MIVO_E_PROTOCOL;
  }
  char em[k_err];
  memset(em, 0, sizeof em);
  if (quor_error_line(v, code, em, sizeof em)) {
    quor_msg(msg, mn, "%s: %s", q.name, em);
    return MIVO_E_PROTOCOL;
  }
  a->doc = g.p;
  g.p = nullptr;
  return MIVO_OK;
}
