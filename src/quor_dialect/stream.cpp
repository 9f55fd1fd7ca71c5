// Stream resolution: a listed entry's link, unrestricted into a direct URL.
#include <string.h>

#include "../quor_wire/pick.h"
#include "emit.h"
#include "quor_internal.h"

using quor_emit::lit;
using quor_wire::K;

namespace {
constexpr quor_wire::key k_entry_keys[] = {K("locator"), K("link"), K("path"), K("fileid")};

}  // namespace

int quor_entry_link(const char *entry, char **link, char *msg, size_t mn) {
  *link = nullptr;
  if (!entry || !*entry) {
    quor_msg(msg, mn, "entry is empty");
    return MIVO_E_NOTFOUND;
  }
  bool no_mem;
  quor_doc_guard g{quor_wire::read(entry, strlen(entry), &no_mem)};
  if (no_mem) return quor_oom(msg, mn);
  yyjson_val *root = yyjson_doc_get_root(g.d);
  if (!yyjson_is_obj(root)) {
    quor_msg(msg, mn, "entry is not a JSON object");
    return MIVO_E_CONFIG;
  }
  yyjson_val *v[4];
  quor_wire::pick(root, k_entry_keys, v);
  // The path of a torrent's file is no link: the service refuses it, so a
  // file without a download link yet is turned down before any request.
  const size_t tried = v[3] ? 2 : 3;
  for (size_t i = 0; i < tried; ++i) {
    yyjson_val *c = v[i];
    // Read as a C string: a value of only "\u0000..." is as empty as "".
    if (!yyjson_is_str(c) || unsafe_yyjson_get_str(c)[0] == '\0') continue;
    *link = quor_strndup(unsafe_yyjson_get_str(c), unsafe_yyjson_get_len(c));
    if (!*link) return quor_oom(msg, mn);
    return MIVO_OK;
  }
  quor_msg(msg, mn, "entry carries no link");
  return MIVO_E_NOTFOUND;
}

int quor_do_stream(quor_sess *s, const char *link, quor_buf *out, char *msg,
                   size_t mn) {
  quor_resp r = {};
  {
    // The service reads the link from the form body; the query keeps it too,
    // so the URL is the same either way.
    quor_buf url = {}, form = {};
    quor_buf_guard ug{&url}, fg{&form};
    if (url_start(&url, s, "/unrestrict/link")) return quor_oom(msg, mn);
    // The body repeats the query's encoded value ("&link=" is 6 bytes).
    size_t at = url.n + 6;
    if (quor_buf_query(&url, "link", link) || lit(&form, "link=") ||
        quor_buf_add(&form, url.p + at, url.n - at))
      return quor_oom(msg, mn);
    if (int rc = quor_http_post(s->io, url.p, "application/x-www-form-urlencoded", form.p,
                                &r, msg, mn))
      return rc;
  }
  int st = quor_refused(&r, "unrestrict/link", msg, mn);
  if (st != MIVO_OK) return st;
  // The document is written straight from the parsed answer: its texts need
  // no copies of their own.
  yyjson_doc *d;
  const char *url, *name;
  long long size;
  int rc = quor_unrestrict_view(r.body, r.len, &d, &url, &name, &size, msg, mn);
  quor_resp_free(&r);
  if (rc != MIVO_OK) return rc;
  quor_doc_guard g{d};
  if (lit(out, "{\"url\":") || quor_buf_json_str(out, url) ||
      lit(out, ",\"headers\":{},\"size\":") || quor_buf_add_ll(out, size < 0 ? -1 : size) ||
      lit(out, ",\"name\":") || quor_buf_json_str(out, name) || lit(out, "}"))
    return quor_oom(msg, mn);
  return MIVO_OK;
}
