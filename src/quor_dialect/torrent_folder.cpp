// The torrent folder: the files of one torrent of the account.
#include "emit.h"
#include "quor_internal.h"

using quor_emit::add_buf;
using quor_emit::lit;

namespace {
// Every stored file, selected or not, in the record's order. The path goes
// into "name", "path" and "id": escaped once, copied three times. A selected
// file of a record whose links pair with its selected files carries its own
// link as "locator", the link that stream resolution unrestricts; the service
// refuses a path there.
int emit_torrent_items(quor_buf *out, const quor_torrent *t, char *msg, size_t mn) {
  quor_buf scratch = {};
  quor_buf_guard sg{&scratch};
  if (lit(out, "[")) return quor_oom(msg, mn);
  size_t k = 0;  // selected files so far: the index of the next paired link
  for (size_t i = 0; i < t->files.n; ++i) {
    const quor_file &f = t->files.v[i];
    const char *link = t->paired && f.selected ? t->links[k++] : nullptr;
    if ((i && lit(out, ",")) || quor_emit::escape_into(&scratch, f.path) ||
        lit(out, "{\"name\":\"") || add_buf(out, scratch) || lit(out, "\",\"path\":\"") ||
        add_buf(out, scratch) || lit(out, "\",\"folder\":false,\"size\":") ||
        quor_buf_add_ll(out, f.bytes) || lit(out, ",\"fileid\":") ||
        quor_buf_add_ll(out, f.id) ||
        (link && (lit(out, ",\"locator\":") || quor_buf_json_str(out, link))) ||
        lit(out, ",\"id\":\"") || add_buf(out, scratch) || lit(out, "\"}"))
      return quor_oom(msg, mn);
  }
  if (lit(out, "]")) return quor_oom(msg, mn);
  return MIVO_OK;
}
}  // namespace

int quor_do_list_torrent_str(quor_sess *s, const char *tid, quor_buf *out,
                             char *msg, size_t mn) {
  if (!tid || !*tid) {
    quor_msg(msg, mn, "no such folder");
    return MIVO_E_NOTFOUND;
  }
  yyjson_doc *d = nullptr;
  yyjson_val *root = nullptr;
  {
    quor_buf url = {};
    quor_buf_guard ug{&url};
    if (url_start_id(&url, s, "/torrents/info/", tid)) return quor_oom(msg, mn);
    int rc = rd_get(s, url.p, &d, &root, "torrents/info", msg, mn);
    if (rc != MIVO_OK) return rc;
  }
  // The record is read straight from the answer's document, which goes as
  // soon as the record holds its copies; the folder needs no json text.
  quor_torrent t = {};
  int rc = quor_torrent_read(root, &t, 0, msg, mn);
  yyjson_doc_free(d);
  if (rc != MIVO_OK) return rc;
  rc = emit_torrent_items(out, &t, msg, mn);
  quor_torrent_free(&t);
  return rc;
}
