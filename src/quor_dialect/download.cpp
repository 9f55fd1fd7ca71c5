// The download pipeline: add a link to the account, select its files, look
// once whether the transfer is complete, and answer with a direct URL, the
// largest file's path or the service's add answer.
//
// One straight run of requests: no waiting, no polling, no retries. Every
// step writes its own message and returns a status; every exit releases what
// the call holds through the guards below.
#include <stdio.h>
#include <string.h>

#include "quor_dialect.h"
#include "quor_json.h"
#include "quor_season.h"

namespace {
constexpr const char *k_bittorrent = "application/x-bittorrent";
constexpr const char *k_not_ready_path =
    "the transfer never became ready; the legacy returned the largest file's path";
constexpr const char *k_not_ready_empty = "the transfer never became ready and holds no files";

using resp_guard = quor_guard<quor_resp, quor_resp_free>;
using torrent_guard = quor_guard<quor_torrent, quor_torrent_free>;
using dlcfg_guard = quor_guard<quor_dlcfg, quor_dlcfg_free>;

// Adds a magnet link: the service reads it from the form, the query keeps it
// in the URL.
[[nodiscard]] int add_magnet(quor_sess *s, const char *magnet, quor_answer *a, char *msg,
                             size_t mn) {
  quor_req q = {quor_method::post, "add torrent", "/torrents/addMagnet"};
  q.query[0] = {"magnet", magnet};
  return quor_send(s, q, a, msg, mn);
}

// Adds the request's link and fills the compact add answer and the transfer
// id. The link is a magnet link, or a link whose body is a magnet line or the
// bytes of a .torrent file; the link's own HTTP status is not looked at.
[[nodiscard]] int upload_link(quor_sess *s, const quor_dlcfg *req, quor_buf *added, char **tid,
                              char *msg, size_t mn) {
  quor_answer a;
  int rc;
  if (quor_link_is_magnet(req->link)) {
    rc = add_magnet(s, req->link, &a, msg, mn);
  } else {
    // The user's link is not the API: a plain GET, with no credential.
    quor_resp r = {};
    resp_guard gr{&r};
    if (int req_rc = quor_http(s->io, req->link, &r, msg, mn)) return req_rc;
    bool sent = false;
    rc = MIVO_OK;
    if (r.len >= 8 && memcmp(r.body, "magnet:?", 8) == 0) {
      char *line = quor_strndup(r.body, strcspn(r.body, "\r\n"));
      if (!line) return quor_oom(msg, mn);
      quor_mem_guard gl{line};
      if (quor_link_is_magnet(line)) {
        quor_resp_free(&r);
        rc = add_magnet(s, line, &a, msg, mn);
        sent = true;
      }
    }
    if (!sent) {
      if (r.len == 0 ||
          !quor_sniff_torrent(reinterpret_cast<const unsigned char *>(r.body), r.len)) {
        quor_msg(msg, mn, "Link is not a magnet, a redirect-to-magnet or a torrent file");
        return MIVO_E_PROTOCOL;
      }
      // The answer's body already is an exact NUL-terminated block: it is the
      // upload, without another copy.
      quor_req q = {quor_method::post, "add torrent", "/torrents/addTorrent"};
      q.body = r.body;
      q.ctype = k_bittorrent;
      rc = quor_send(s, q, &a, msg, mn);
    }
  }
  if (rc) return rc;

  bool oom;
  yyjson_doc *d = quor_json_read(a.resp.body, a.resp.len, &oom);
  quor_doc_guard gd{d};
  if (oom) return quor_oom(msg, mn);
  yyjson_val *root = yyjson_doc_get_root(d);
  yyjson_val *id = yyjson_obj_get(root, "id");  // null unless root is an object
  char num[32];
  const char *text = nullptr;
  if (yyjson_is_str(id)) {
    text = yyjson_get_str(id);
  } else if (yyjson_is_uint(id)) {
    // Unsigned ids above the signed range keep their value, not a wrapped one.
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(yyjson_get_uint(id)));
    text = num;
  } else if (yyjson_is_sint(id)) {
    snprintf(num, sizeof num, "%lld", static_cast<long long>(yyjson_get_sint(id)));
    text = num;
  }
  if (!text) {
    quor_msg(msg, mn, "add torrent returned no id");
    return MIVO_E_PROTOCOL;
  }
  char *copy = quor_strdup(text);
  if (!copy) return quor_oom(msg, mn);
  quor_mem_guard gc{copy};
  size_t n = 0;
  char *compact = quor_json_write(root, &n);
  if (!compact) return quor_oom(msg, mn);
  quor_mem_guard gw{compact};
  if (quor_buf_add(added, compact, n)) return quor_oom(msg, mn);
  *tid = copy;
  gc.p = nullptr;
  return MIVO_OK;
}

// Selects the given files: the form field "files" with the ids joined by ",".
[[nodiscard]] int select_files(quor_sess *s, const char *tid, const long long *ids, size_t n,
                               char *msg, size_t mn) {
  quor_buf body = {};
  quor_buf_guard gb{&body};
  if (quor_buf_adds(&body, "files=")) return quor_oom(msg, mn);
  for (size_t i = 0; i < n; ++i)
    if ((i && quor_buf_add(&body, ",", 1)) || quor_buf_add_ll(&body, ids[i]))
      return quor_oom(msg, mn);
  quor_req q = {quor_method::post, "selectFiles", "/torrents/selectFiles/"};
  q.id = tid;
  q.body = body.p;
  quor_answer a;
  return quor_send(s, q, &a, msg, mn);
}

// The transport table carries GET and POST only.
[[nodiscard]] int delete_torrent(quor_sess *s, const char *tid, char *msg, size_t mn) {
  quor_req q = {quor_method::get, "torrents/delete", "/torrents/delete/"};
  q.id = tid;
  quor_answer a;
  return quor_send(s, q, &a, msg, mn);
}

// Appends the added text, or "null" when the add answer was empty.
[[nodiscard]] int add_payload(quor_buf *out, const quor_buf *added) {
  return added->n ? quor_buf_add(out, added->p, added->n) : quor_buf_adds(out, "null");
}

// A document that could not be finished is dropped whole, so that no cut-off
// JSON is handed on as the call's result.
[[nodiscard]] int out_of_memory_out(quor_buf *out, char *msg, size_t mn) {
  quor_buf_free(out);
  return quor_oom(msg, mn);
}

[[nodiscard]] int emit_instant(quor_buf *out, const char *url, const char *filename, long long size,
                               const quor_buf *added, char *msg, size_t mn) {
  char num[32];
  snprintf(num, sizeof num, "%lld", size);
  if (quor_buf_adds(out, "{\"InstantURL\":") || quor_buf_json_str(out, url) ||
      quor_buf_adds(out, ",\"InstantName\":") || quor_buf_json_str(out, filename) ||
      quor_buf_adds(out, ",\"InstantSize\":") || quor_buf_adds(out, num) ||
      quor_buf_adds(out, ",\"Payload\":") || add_payload(out, added) || quor_buf_adds(out, "}"))
    return out_of_memory_out(out, msg, mn);
  return MIVO_OK;
}

[[nodiscard]] int emit_payload_only(quor_buf *out, const quor_buf *added, char *msg, size_t mn) {
  int rc = added->n ? quor_buf_add(out, added->p, added->n) : quor_buf_adds(out, "{}");
  if (rc) return out_of_memory_out(out, msg, mn);
  return MIVO_OK;
}

// The one failure that hands its document on: *hand_on declares it.
[[nodiscard]] int emit_fallback(quor_buf *out, const quor_file *f, const quor_buf *added,
                                bool *hand_on, char *msg, size_t mn) {
  if (quor_buf_adds(out, "{\"FallbackPath\":") || quor_buf_json_str(out, f->path) ||
      quor_buf_adds(out, ",\"Payload\":") || add_payload(out, added) || quor_buf_adds(out, "}"))
    return out_of_memory_out(out, msg, mn);
  quor_msg(msg, mn, "%s", k_not_ready_path);
  *hand_on = true;
  return MIVO_E_NOTFOUND;
}

// The first of the equally largest files; null for a record without files.
const quor_file *largest(const quor_torrent *t) {
  const quor_file *best = nullptr;
  for (size_t i = 0; i < t->files.n; ++i)
    if (!best || t->files.v[i].bytes > best->bytes) best = &t->files.v[i];
  return best;
}

bool is_downloaded(const quor_torrent *t) { return t->status && !strcmp(t->status, "downloaded"); }

// Refetches the transfer into t, releasing what t held.
[[nodiscard]] int refetch(quor_sess *s, const char *tid, quor_torrent *t, char *msg, size_t mn) {
  quor_torrent_free(t);
  return quor_torrent_fetch(s, tid, t, msg, mn);
}

const char *leaf_of(const char *name) {
  const char *slash = strrchr(name, '/');
  return slash ? slash + 1 : name;
}

struct call {
  quor_sess *s;
  const quor_dlcfg *req;
  const char *tid;
  const quor_buf *added;
  quor_buf *out;
  bool *hand_on;
  char *msg;
  size_t mn;
};

bool names_episode(const call &c, const char *name) {
  int se = 0, ep = 0;
  return quor_season_episode(leaf_of(name), &se, &ep) && se == c.req->season &&
         ep == c.req->episode;
}

// Unrestricts one link of a ready season pack; MIVO_OK with *found set when
// its file shows the requested episode and the Instant document was written.
[[nodiscard]] int try_link(const call &c, const char *link, bool *found) {
  quor_answer a;
  const char *url, *name;
  long long size;
  int rc = quor_unrestrict(c.s, link, &a, &url, &name, &size, c.msg, c.mn);
  if (rc) return rc;
  if (!names_episode(c, name ? name : link)) return MIVO_OK;
  *found = true;
  return emit_instant(c.out, url, name, size, c.added, c.msg, c.mn);
}

// The link paired with the first selected video file whose path shows the
// requested episode; null when the links do not pair or no path shows it.
const char *likely_link(const call &c, const quor_torrent *t) {
  if (!t->paired) return nullptr;
  size_t k = 0;
  for (size_t i = 0; i < t->files.n; ++i) {
    const quor_file &f = t->files.v[i];
    if (!f.selected) continue;
    if (quor_path_is_video(f.path) && names_episode(c, f.path)) return t->links[k];
    ++k;
  }
  return nullptr;
}

// Looks through the links of a ready season pack for the requested episode.
// MIVO_OK with *found set when it emitted the Instant document. Every
// unrestrict adds a row to the account's download history, so the link whose
// file's path shows the episode goes first; only when its name disagrees are
// the others tried, in order, as they come.
[[nodiscard]] int match_episode(const call &c, const quor_torrent *t, bool *found) {
  *found = false;
  const char *first = likely_link(c, t);
  if (first) {
    int rc = try_link(c, first, found);
    if (rc || *found) return rc;
  }
  for (size_t i = 0; i < t->nlinks; ++i) {
    if (first && strcmp(t->links[i], first) == 0) continue;
    int rc = try_link(c, t->links[i], found);
    if (rc || *found) return rc;
  }
  return MIVO_OK;
}

[[nodiscard]] int season_pack(const call &c, quor_torrent *t) {
  size_t nv = 0;
  for (size_t i = 0; i < t->files.n; ++i) nv += quor_path_is_video(t->files.v[i].path) ? 1 : 0;
  if (nv) {
    long long *ids = static_cast<long long *>(quor_malloc(nv * sizeof *ids));
    if (!ids) return quor_oom(c.msg, c.mn);
    quor_mem_guard gi{ids};
    size_t k = 0;
    for (size_t i = 0; i < t->files.n; ++i)
      if (quor_path_is_video(t->files.v[i].path)) ids[k++] = t->files.v[i].id;
    int rc = select_files(c.s, c.tid, ids, nv, c.msg, c.mn);
    if (rc) return rc;
  }
  int rc = refetch(c.s, c.tid, t, c.msg, c.mn);
  if (rc) return rc;
  if (is_downloaded(t) && t->files.n > 0 && t->nlinks > 0) {
    bool found = false;
    rc = match_episode(c, t, &found);
    if (rc || found) return rc;
  }
  if (c.req->keep_instant_only) {
    rc = delete_torrent(c.s, c.tid, c.msg, c.mn);
    if (rc) return rc;
  }
  rc = refetch(c.s, c.tid, t, c.msg, c.mn);
  if (quor_is_oom(rc, c.msg)) return rc;  // a read short of memory is no empty record
  if (rc || t->files.n == 0) {
    if (c.mn) c.msg[0] = '\0';  // a success carries no stale message
    return emit_payload_only(c.out, c.added, c.msg, c.mn);
  }
  return emit_fallback(c.out, largest(t), c.added, c.hand_on, c.msg, c.mn);
}

[[nodiscard]] int single_file(const call &c, quor_torrent *t) {
  const quor_file *big = largest(t);
  int rc;
  if (!big) {
    if (c.req->keep_instant_only) {
      rc = delete_torrent(c.s, c.tid, c.msg, c.mn);
      if (rc) return rc;
    }
    return emit_payload_only(c.out, c.added, c.msg, c.mn);
  }
  rc = select_files(c.s, c.tid, &big->id, 1, c.msg, c.mn);
  if (rc) return rc;
  rc = refetch(c.s, c.tid, t, c.msg, c.mn);
  if (rc) return rc;
  if (is_downloaded(t) && t->nlinks > 0) {
    quor_answer a;
    const char *url, *name;
    long long size;
    rc = quor_unrestrict(c.s, t->links[0], &a, &url, &name, &size, c.msg, c.mn);
    if (rc) return rc;
    return emit_instant(c.out, url, name, size, c.added, c.msg, c.mn);
  }
  if (c.req->keep_instant_only) {
    rc = delete_torrent(c.s, c.tid, c.msg, c.mn);
    if (rc) return rc;
  }
  rc = refetch(c.s, c.tid, t, c.msg, c.mn);
  if (quor_is_oom(rc, c.msg)) return rc;
  if (rc || t->files.n == 0) {
    quor_msg(c.msg, c.mn, "%s", k_not_ready_empty);
    return MIVO_E_NOTFOUND;
  }
  return emit_fallback(c.out, largest(t), c.added, c.hand_on, c.msg, c.mn);
}
}  // namespace

int quor_do_download(quor_sess *s, const char *config_json, int writes_allowed, quor_buf *out,
                     bool *hand_on, char *msg, size_t mn) {
  *hand_on = false;
  if (!writes_allowed) {
    quor_msg(msg, mn, "download() adds transfers to the account; call quor_allow_writes(1) first");
    return MIVO_E_REFUSED_WRITE;
  }
  quor_dlcfg req = {};
  int rc = quor_dlcfg_parse(config_json, &req, msg, mn);
  if (rc) return rc;
  dlcfg_guard gq{&req};
  quor_buf added = {};
  quor_buf_guard ga{&added};
  char *tid = nullptr;
  rc = upload_link(s, &req, &added, &tid, msg, mn);
  if (rc) return rc;
  quor_mem_guard gt{tid};
  quor_torrent t = {};
  torrent_guard gtt{&t};
  rc = quor_torrent_fetch(s, tid, &t, msg, mn);
  if (rc) return rc;
  const call c = {s, &req, tid, &added, out, hand_on, msg, mn};
  // The requested season plays no part in the choice of the branch.
  if (req.full_season == 1 && req.episode > 0) return season_pack(c, &t);
  return single_file(c, &t);
}
