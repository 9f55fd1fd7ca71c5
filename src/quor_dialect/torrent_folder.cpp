// The torrent folder: the files of one torrent of the account, and the
// "torrents/info" read that the download pipeline shares.
#include "emit.h"
#include "quor_dialect.h"
#include "quor_json.h"

using quor_emit::add_buf;
using quor_emit::lit;

namespace {
// Every stored file, selected or not, in the record's order. The path goes
// into "name", "path" and "id": escaped once, copied three times. A selected
// file of a record whose links pair with its selected files carries its own
// link as "locator", the link that stream resolution unrestricts; the service
// refuses a path there.
[[nodiscard]] int emit_torrent_items(quor_buf *out, const quor_torrent *t, char *msg, size_t mn) {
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
        quor_buf_add_ll(out, f.bytes) || lit(out, ",\"fileid\":") || quor_buf_add_ll(out, f.id) ||
        (link && (lit(out, ",\"locator\":") || quor_buf_json_str(out, link))) ||
        lit(out, ",\"id\":\"") || add_buf(out, scratch) || lit(out, "\"}"))
      return quor_oom(msg, mn);
  }
  if (lit(out, "]")) return quor_oom(msg, mn);
  return MIVO_OK;
}
}  // namespace

// The record is read straight from the answer's document, which goes as soon
// as the record holds its copies; no operation needs its json text.
int quor_torrent_fetch(quor_sess *s, const char *tid, quor_torrent *t, char *msg, size_t mn) {
  quor_req q = {quor_method::get, "torrents/info", "/torrents/info/", quor_reply::json};
  q.id = tid;
  quor_answer a;
  int rc = quor_send(s, q, &a, msg, mn);
  if (rc != MIVO_OK) return rc;
  return quor_torrent_read(yyjson_doc_get_root(a.doc), t, 0, msg, mn);
}

int quor_do_list_torrent_str(quor_sess *s, const char *tid, quor_buf *out, char *msg, size_t mn) {
  if (!tid || !*tid) {
    quor_msg(msg, mn, "no such folder");
    return MIVO_E_NOTFOUND;
  }
  quor_torrent t = {};
  int rc = quor_torrent_fetch(s, tid, &t, msg, mn);
  if (rc != MIVO_OK) return rc;
  rc = emit_torrent_items(out, &t, msg, mn);
  quor_torrent_free(&t);
  return rc;
}
