// Folder listings: the routing of folder ids, the root, and the paged
// listings of the account's torrents and downloads.
#include <stdio.h>
#include <string.h>

#include "emit.h"
#include "quor_dialect.h"
#include "quor_json.h"

using quor_emit::add_buf;
using quor_emit::lit;

namespace {
constexpr int k_page_size = 5000;
constexpr int k_max_pages = 8;
constexpr size_t k_max_items = 20000;

// One torrent folder: "path", "id" and "locator" all hold the letter t and the
// torrent id, the folder id that lists the torrent. The id is escaped once
// into scratch and copied three times.
[[nodiscard]] int emit_folder_item(quor_buf *b, quor_buf *scratch, const char *name, const char *id,
                                   long long size, char *msg, size_t mn) {
  if (lit(b, "{\"name\":") || quor_buf_json_str(b, name) || lit(b, ",\"path\":\"t") ||
      quor_emit::escape_into(scratch, id) || add_buf(b, *scratch) ||
      lit(b, "\",\"folder\":true,\"size\":") || quor_buf_add_ll(b, size) || lit(b, ",\"id\":\"t") ||
      add_buf(b, *scratch) || lit(b, "\",\"locator\":\"t") || add_buf(b, *scratch) || lit(b, "\"}"))
    return quor_oom(msg, mn);
  return MIVO_OK;
}

// One playable download: named by its name (written three times, escaped
// once), with the link that stream resolution unrestricts as its locator.
[[nodiscard]] int emit_dl_item(quor_buf *b, quor_buf *scratch, const char *name, const char *link,
                               long long size, char *msg, size_t mn) {
  if (quor_emit::escape_into(scratch, name) || lit(b, "{\"name\":\"") || add_buf(b, *scratch) ||
      lit(b, "\",\"path\":\"") || add_buf(b, *scratch) || lit(b, "\",\"folder\":false,\"size\":") ||
      quor_buf_add_ll(b, size) || lit(b, ",\"locator\":") ||
      quor_buf_json_str(b, link ? link : "") || lit(b, ",\"id\":\"") || add_buf(b, *scratch) ||
      lit(b, "\"}"))
    return quor_oom(msg, mn);
  return MIVO_OK;
}

enum class kind { torrents, downloads };

[[nodiscard]] int emit_row(quor_buf *b, quor_buf *scratch, kind k, const quor_row_ref &r, char *msg,
                           size_t mn) {
  if (k == kind::downloads) return emit_dl_item(b, scratch, r.name, r.link, r.size, msg, mn);
  const char *id = r.id;
  char num[32];
  if (!id) {
    snprintf(num, sizeof num, "%lld", r.num);
    id = num;
  }
  return emit_folder_item(b, scratch, r.name, id, r.size, msg, mn);
}

// What the page walk writes into: the listing, the scratch of the escaped
// id or name, and the rows seen so far over every page.
struct writer {
  quor_buf *out;
  quor_buf scratch;
  kind k;
  size_t rows;
};

// One row of a page: written while the listing holds fewer than 20000 items.
int write_row(void *ctx, const quor_row_ref &r, char *msg, size_t mn) {
  auto *w = static_cast<writer *>(ctx);
  if (w->rows++ >= k_max_items) return MIVO_OK;
  if ((w->rows > 1 && lit(w->out, ",")) || emit_row(w->out, &w->scratch, w->k, r, msg, mn))
    return quor_oom(msg, mn);
  return MIVO_OK;
}

// A listing is complete or a failure: a failed page takes back everything
// this listing appended. (An append that fails leaves its partial text, which
// the envelope records as such.)
void take_back(quor_buf *out, size_t start) {
  if (start == 0) {
    quor_buf_free(out);
    return;
  }
  out->n = start;
  out->p[start] = '\0';
}

// Pages of 5000 rows, at most 8, the first short page ending the paging; at
// most 20000 items. A page is short by the elements the service sent, not by
// the rows kept of them: a full page with an unusable row is still followed
// by the next. Each page is written out as it arrives and its document
// released at once, so no page outlives its turn and no row is copied.
[[nodiscard]] int list_paged(quor_sess *s, const char *endpoint, const char *what, kind k,
                             quor_buf *out, char *msg, size_t mn) {
  const size_t start = out->n;
  writer w = {out, {}, k, 0};
  quor_buf_guard sg{&w.scratch};
  if (lit(out, "[")) return quor_oom(msg, mn);
  for (int page = 1; page <= k_max_pages; ++page) {
    char num[16];
    snprintf(num, sizeof num, "%d", page);
    quor_req q = {quor_method::get, what, endpoint, quor_reply::page};
    q.query[0] = {"limit", "5000"};
    q.query[1] = {"page", num};
    quor_answer a;
    int rc = quor_send(s, q, &a, msg, mn);
    if (rc != MIVO_OK) {
      take_back(out, start);
      return rc;
    }
    yyjson_val *root = yyjson_doc_get_root(a.doc);
    if (a.doc && (rc = quor_rows_read(root, write_row, &w, msg, mn)) != MIVO_OK) {
      // A page that is no list takes the listing back; a failed append has
      // left its text.
      if (!yyjson_is_arr(root)) take_back(out, start);
      return rc;
    }
    if (yyjson_arr_size(root) < static_cast<size_t>(k_page_size)) break;
  }
  if (lit(out, "]")) return quor_oom(msg, mn);
  return MIVO_OK;
}
}  // namespace

int quor_do_list(quor_sess *s, const char *f, quor_buf *out, char *msg, size_t mn) {
  if (!f) f = "";
  if (*f == '\0') {
    if (lit(out,
            "[{\"name\":\"downloads\",\"path\":\"downloads\",\"folder\":true,\"size\":-1},"
            "{\"name\":\"torrents\",\"path\":\"torrents\",\"folder\":true,\"size\":-1}]"))
      return quor_oom(msg, mn);
    return MIVO_OK;
  }
  if (!strcmp(f, "torrents") || !strcmp(f, "/torrents"))
    return list_paged(s, "/torrents", "torrents", kind::torrents, out, msg, mn);
  if (!strcmp(f, "downloads") || !strcmp(f, "/downloads"))
    return list_paged(s, "/downloads", "downloads", kind::downloads, out, msg, mn);
  if (f[0] == 't' || f[0] == 'T') return quor_do_list_torrent_str(s, f + 1, out, msg, mn);
  quor_msg(msg, mn, "no such folder: %s", f);
  return MIVO_E_NOTFOUND;
}
