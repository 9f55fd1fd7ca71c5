// Stream resolution: a listed entry's link, unrestricted into a direct URL;
// and the unrestrict request that the download pipeline shares.
#include <string.h>

#include "../quor_wire/pick.h"
#include "emit.h"
#include "quor_dialect.h"
#include "quor_json.h"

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
  quor_doc_guard g{quor_json_read(entry, strlen(entry), &no_mem)};
  if (no_mem) return quor_oom(msg, mn);
  yyjson_val *root = yyjson_doc_get_root(g.p);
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

int quor_unrestrict(quor_sess *s, const char *link, quor_answer *a, const char **url,
                    const char **filename, long long *filesize, char *msg, size_t mn) {
  quor_req q = {quor_method::post, "unrestrict/link", "/unrestrict/link"};
  q.query[0] = {"link", link};
  int rc = quor_send(s, q, a, msg, mn);
  if (rc != MIVO_OK) return rc;
  // The answer is read from its text, so an empty or odd body is named as
  // such rather than as a request that did not return JSON.
  rc = quor_unrestrict_view(a->resp.body, a->resp.len, &a->doc, url, filename, filesize, msg, mn);
  quor_resp_free(&a->resp);
  return rc;
}

int quor_do_stream(quor_sess *s, const char *link, quor_buf *out, char *msg, size_t mn) {
  // The document is written straight from the parsed answer: its texts need
  // no copies of their own.
  quor_answer a;
  const char *url, *name;
  long long size;
  int rc = quor_unrestrict(s, link, &a, &url, &name, &size, msg, mn);
  if (rc != MIVO_OK) return rc;
  if (lit(out, "{\"url\":") || quor_buf_json_str(out, url) ||
      lit(out, ",\"headers\":{},\"size\":") || quor_buf_add_ll(out, size < 0 ? -1 : size) ||
      lit(out, ",\"name\":") || quor_buf_json_str(out, name) || lit(out, "}"))
    return quor_oom(msg, mn);
  return MIVO_OK;
}
