// Folder listings: the root, the account's torrents and its downloads.
#include <stdio.h>
#include <string.h>

#include "emit.h"
#include "quor_internal.h"

using quor_emit::add_buf;
using quor_emit::lit;

namespace {
constexpr int k_page_size = 5000;
constexpr int k_max_pages = 8;
constexpr size_t k_max_items = 20000;

// One torrent folder: "path", "id" and "locator" all hold the letter t and the
// torrent id, the folder id that lists the torrent. The id is escaped once
// into scratch and copied three times.
int emit_folder_item(quor_buf *b, quor_buf *scratch, const char *name, const char *id,
                     long long size, char *msg, size_t mn) {
  if (lit(b, "{\"name\":") || quor_buf_json_str(b, name) || lit(b, ",\"path\":\"t") ||
      quor_emit::escape_into(scratch, id) || add_buf(b, *scratch) ||
      lit(b, "\",\"folder\":true,\"size\":") || quor_buf_add_ll(b, size) ||
      lit(b, ",\"id\":\"t") || add_buf(b, *scratch) || lit(b, "\",\"locator\":\"t") ||
      add_buf(b, *scratch) || lit(b, "\"}"))
    return quor_oom(msg, mn);
  return MIVO_OK;
}

// One playable download: named by its name (written three times, escaped
// once), with the link that stream resolution unrestricts as its locator.
int emit_dl_item(quor_buf *b, quor_buf *scratch, const char *name, const char *link,
                 long long size, char *msg, size_t mn) {
  if (quor_emit::escape_into(scratch, name) || lit(b, "{\"name\":\"") ||
      add_buf(b, *scratch) || lit(b, "\",\"path\":\"") || add_buf(b, *scratch) ||
      lit(b, "\",\"folder\":false,\"size\":") || quor_buf_add_ll(b, size) ||
      lit(b, ",\"locator\":") || quor_buf_json_str(b, link ? link : "") ||
      lit(b, ",\"id\":\"") || add_buf(b, *scratch) || lit(b, "\"}"))
    return quor_oom(msg, mn);
  return MIVO_OK;
}

enum class kind { torrents, downloads };

int emit_row(quor_buf *b, quor_buf *scratch, kind k, const quor_row_ref &r, char *msg,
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
int list_paged(quor_sess *s, const char *endpoint, const char *what, kind k, quor_buf *out,
               char *msg, size_t mn) {
  const size_t start = out->n;
  quor_buf scratch = {};
  quor_buf_guard sg{&scratch};
  if (lit(out, "[")) return quor_oom(msg, mn);
  size_t rows = 0;
  for (int page = 1; page <= k_max_pages; ++page) {
    yyjson_doc *d = nullptr;
    {
      quor_buf url = {};
      quor_buf_guard ug{&url};
      if (url_start(&url, s, endpoint) || quor_buf_query(&url, "limit", "5000") ||
          lit(&url, "&page=") || quor_buf_add_ll(&url, page)) {
        take_back(out, start);
        return quor_oom(msg, mn);
      }
      // The service answers a page without rows (an empty account, or the
      // page after exactly 5000 rows) with 204 and no body: no document.
      yyjson_val *unused;
      int rc = rd_get_ex(s, url.p, &d, &unused, what, true, msg, mn);
      if (rc != MIVO_OK) {
        take_back(out, start);
        return rc;
      }
    }
    quor_doc_guard dg{d};
    yyjson_val *root = yyjson_doc_get_root(d);
    if (d && !yyjson_is_arr(root)) {
      take_back(out, start);
      quor_msg(msg, mn, "the list is not a JSON array");
      return MIVO_E_PROTOCOL;
    }
    size_t idx, max;
    yyjson_val *el;
    yyjson_arr_foreach(root, idx, max, el) {
      quor_row_ref r;
      if (!quor_row_view(el, &r)) continue;
      if (rows < k_max_items) {
        if ((rows && lit(out, ",")) || emit_row(out, &scratch, k, r, msg, mn) != MIVO_OK)
          return quor_oom(msg, mn);
      }
      ++rows;
    }
    if (yyjson_arr_size(root) < static_cast<size_t>(k_page_size)) break;
  }
  if (lit(out, "]")) return quor_oom(msg, mn);
  return MIVO_OK;
}
}  // namespace

int quor_do_list_root(quor_buf *out, char *msg, size_t mn) {
  if (lit(out, "[{\"name\":\"downloads\",\"path\":\"downloads\",\"folder\":true,\"size\":-1},"
               "{\"name\":\"torrents\",\"path\":\"torrents\",\"folder\":true,\"size\":-1}]"))
    return quor_oom(msg, mn);
  return MIVO_OK;
}

int quor_do_list_torrents(quor_sess *s, quor_buf *out, char *msg, size_t mn) {
  return list_paged(s, "/torrents", "torrents", kind::torrents, out, msg, mn);
}

int quor_do_list_downloads(quor_sess *s, quor_buf *out, char *msg, size_t mn) {
  return list_paged(s, "/downloads", "downloads", kind::downloads, out, msg, mn);
}
