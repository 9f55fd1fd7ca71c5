// The torrent record: the service's "torrents/info" answer.
#include <stdlib.h>
#include <string.h>

#include "pick.h"
#include "quor_wire.h"

using quor_wire::copy_str;
using quor_wire::K;

namespace {
constexpr size_t k_max_files = 65536;
constexpr size_t k_max_links = 4096;

constexpr quor_wire::key k_torrent_keys[] = {K("id"), K("status"), K("filename"), K("files"),
                                             K("links")};
constexpr quor_wire::key k_file_keys[] = {K("id"), K("path"), K("bytes"), K("selected")};

// A service id as a number: a string through strtoll (so "42abc" is 42 and
// "AB12" is 0), an integer as signed 64-bit, anything else -1.
long long as_id(yyjson_val *v) {
  if (yyjson_is_str(v)) return strtoll(unsafe_yyjson_get_str(v), nullptr, 10);
  return quor_wire::int_or(v, -1);
}

void quor_files_free(quor_files *f) {
  for (size_t i = 0; i < f->n; ++i) quor_free(f->v[i].path);
  quor_free(f->v);
  f->v = nullptr;
  f->n = 0;
  f->cap = 0;
}

// 0, or -1 when the list cannot grow: 16 slots first, then doubling.
[[nodiscard]] int files_grow(quor_files *f) {
  if (f->n < f->cap) return 0;
  size_t cap = f->cap ? f->cap * 2 : 16;
  void *v = quor_realloc(f->v, cap * sizeof(quor_file));
  if (!v) return -1;
  f->v = static_cast<quor_file *>(v);
  f->cap = cap;
  return 0;
}

[[nodiscard]] int fail(quor_torrent *t, int rc, const char *text, char *msg, size_t mn) {
  quor_torrent_free(t);
  quor_msg(msg, mn, "%s", text);
  return rc;
}

// The service marks a selected file with the integer 1; older answers wrote
// true. Any other integer but 0 counts too, anything else does not.
bool is_selected(yyjson_val *v) { return yyjson_is_true(v) || quor_wire::int_or(v, 0) != 0; }

// The usable files of the "files" array; 0 or -1 when memory runs out.
// *lost_selected tells that a selected element was dropped: the links pair
// with the answer's selected files by position, so they would no longer pair
// with the kept ones.
[[nodiscard]] int read_files(yyjson_val *arr, quor_files *f, bool *lost_selected) {
  size_t idx, max;
  yyjson_val *el;
  yyjson_arr_foreach(arr, idx, max, el) {
    yyjson_val *v[4];
    quor_wire::pick(el, k_file_keys, v);
    long long id = as_id(v[0]);
    if (id < 0 || !yyjson_is_str(v[1])) {
      if (is_selected(v[3])) *lost_selected = true;
      continue;
    }
    if (files_grow(f)) return -1;
    char *path = quor_strndup(unsafe_yyjson_get_str(v[1]), unsafe_yyjson_get_len(v[1]));
    if (!path) return -1;
    quor_file &file = f->v[f->n++];
    file.id = id;
    file.path = path;
    file.bytes = quor_wire::int_or(v[2], -1);
    file.selected = is_selected(v[3]) ? 1 : 0;
  }
  return 0;
}

// The first 4096 string links, allocated once at their exact count; 0 or -1
// when memory runs out.
[[nodiscard]] int read_links(yyjson_val *arr, quor_torrent *t) {
  size_t count = 0;
  size_t idx, max;
  yyjson_val *el;
  yyjson_arr_foreach(arr, idx, max, el) {
    if (yyjson_is_str(el) && ++count == k_max_links) break;
  }
  if (count == 0) return 0;
  t->links = static_cast<char **>(quor_malloc(count * sizeof(char *)));
  if (!t->links) return -1;
  yyjson_arr_foreach(arr, idx, max, el) {
    if (t->nlinks == count) break;
    if (!yyjson_is_str(el)) continue;
    char *l = quor_strndup(unsafe_yyjson_get_str(el), unsafe_yyjson_get_len(el));
    if (!l) return -1;
    t->links[t->nlinks++] = l;
  }
  return 0;
}
}  // namespace

int quor_torrent_read(yyjson_val *root, quor_torrent *t, int with_json, char *msg, size_t mn) {
  *t = quor_torrent{};
  if (!yyjson_is_obj(root))
    return fail(t, MIVO_E_PROTOCOL, "torrents/info is not a JSON object", msg, mn);
  yyjson_val *v[5];
  quor_wire::pick(root, k_torrent_keys, v);
  t->id = as_id(v[0]);
  // Every copy that fails fails the parse: the pipeline pairs the links with
  // the selected files by position, so a record with an entry dropped would
  // point at the wrong file.
  bool oom = false;
  t->status = copy_str(v[1], &oom);
  t->filename = copy_str(v[2], &oom);
  if (oom) return fail(t, MIVO_E_PROTOCOL, "out of memory", msg, mn);
  bool lost_selected = false;
  if (yyjson_is_arr(v[3])) {
    if (unsafe_yyjson_get_len(v[3]) > k_max_files) {
      quor_torrent_free(t);
      quor_msg(msg, mn, "torrent has more than %d files", static_cast<int>(k_max_files));
      return MIVO_E_PROTOCOL;
    }
    if (read_files(v[3], &t->files, &lost_selected))
      return fail(t, MIVO_E_PROTOCOL, "out of memory", msg, mn);
  }
  if (yyjson_is_arr(v[4]) && read_links(v[4], t))
    return fail(t, MIVO_E_PROTOCOL, "out of memory", msg, mn);
  // A link skipped (not a string, or beyond the bound) or a count that differs
  // (an archive, a transfer still downloading) leaves every file unpaired:
  // no file is handed a link that may belong to another.
  size_t nsel = 0;
  for (size_t i = 0; i < t->files.n; ++i) nsel += t->files.v[i].selected ? 1 : 0;
  t->paired =
      !lost_selected && t->nlinks > 0 && t->nlinks == nsel && yyjson_arr_size(v[4]) == t->nlinks;
  if (with_json) t->json = quor_json_write(root, nullptr);
  if (!t->status && !t->filename && t->files.n == 0 && t->nlinks == 0)
    return fail(t, MIVO_E_PROTOCOL, "torrents/info carries no recognisable fields", msg, mn);
  if (with_json && !t->json)
    return fail(t, MIVO_E_PROTOCOL, "out of memory serialising the torrent", msg, mn);
  return MIVO_OK;
}

int quor_parse_torrent(const char *body, size_t len, quor_torrent *t, char *msg, size_t mn) {
  *t = quor_torrent{};
  yyjson_doc *d;
  int rc = quor_wire::read_body(body, len, "torrents/info", &d, msg, mn);
  if (rc != MIVO_OK) return rc;
  quor_doc_guard g{d};
  return quor_torrent_read(yyjson_doc_get_root(d), t, 1, msg, mn);
}

void quor_torrent_free(quor_torrent *t) {
  quor_free(t->status);
  quor_free(t->filename);
  quor_free(t->json);
  for (size_t i = 0; i < t->nlinks; ++i) quor_free(t->links[i]);
  quor_free(t->links);
  quor_files_free(&t->files);
  *t = quor_torrent{};
}
