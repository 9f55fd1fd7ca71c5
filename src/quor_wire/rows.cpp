// Rows of the service's list pages ("/torrents", "/downloads"): the one walk
// over a page that the listing writes from, and its text form, which copies
// the rows out.
#include <stdio.h>
#include <string.h>

#include "pick.h"
#include "quor_wire.h"

using quor_wire::K;

namespace {
constexpr quor_wire::key k_row_keys[] = {K("id"),          K("filename"), K("name"),
                                         K("bytes"),       K("filesize"), K("download"),
                                         K("downloadUrl"), K("status")};

// The first member of the pair that is a string, or null.
const char *str_of(yyjson_val *a, yyjson_val *b) {
  if (yyjson_is_str(a)) return unsafe_yyjson_get_str(a);
  if (yyjson_is_str(b)) return unsafe_yyjson_get_str(b);
  return nullptr;
}

void row_free(quor_row *r) {
  quor_free(r->id);
  quor_free(r->name);
  quor_free(r->link);
  quor_free(r->status);
}

// 0, or -1 when the list cannot grow: 16 slots first, then doubling.
[[nodiscard]] int rows_grow(quor_rows *list) {
  if (list->n < list->cap) return 0;
  size_t cap = list->cap ? list->cap * 2 : 16;
  if (cap > SIZE_MAX / sizeof(quor_row)) return -1;
  void *v = quor_realloc(list->v, cap * sizeof(quor_row));
  if (!v) return -1;
  list->v = static_cast<quor_row *>(v);
  list->cap = cap;
  return 0;
}

// Owned copies of one row; false when a copy fails (nothing is left owned).
[[nodiscard]] bool row_copy(const quor_row_ref &ref, quor_row *r) {
  *r = quor_row{};
  if (ref.id) {
    r->id = quor_strdup(ref.id);
  } else {
    char num[32];
    snprintf(num, sizeof num, "%lld", ref.num);
    r->id = quor_strdup(num);
  }
  r->name = quor_strdup(ref.name);
  r->size = ref.size;
  r->link = ref.link ? quor_strdup(ref.link) : nullptr;
  r->status = ref.status ? quor_strdup(ref.status) : nullptr;
  if (r->id && r->name && (r->link || !ref.link) && (r->status || !ref.status)) return true;
  row_free(r);
  *r = quor_row{};
  return false;
}
// Fills r from one page element; true when it makes a row (it has an id and
// a name), false for elements that a listing skips.
[[nodiscard]] bool row_view(yyjson_val *el, quor_row_ref *r) {
  yyjson_val *v[8];
  quor_wire::pick(el, k_row_keys, v);
  r->id = nullptr;
  r->num = 0;
  bool has_id = true;
  if (yyjson_is_str(v[0]))
    r->id = unsafe_yyjson_get_str(v[0]);
  else if (yyjson_is_int(v[0]))
    r->num = quor_wire::int_or(v[0], 0);
  else
    has_id = false;
  r->name = str_of(v[1], v[2]);
  r->size = yyjson_is_int(v[3]) ? quor_wire::int_or(v[3], -1) : quor_wire::int_or(v[4], -1);
  r->link = str_of(v[5], v[6]);
  r->status = yyjson_is_str(v[7]) ? unsafe_yyjson_get_str(v[7]) : nullptr;
  return has_id && r->name;
}

// A row whose copy fails is a failure, not a row left out: a listing that
// silently loses entries would also end its paging too early.
int copy_row(void *ctx, const quor_row_ref &ref, char *msg, size_t mn) {
  auto *list = static_cast<quor_rows *>(ctx);
  if (rows_grow(list) || !row_copy(ref, &list->v[list->n])) {
    quor_rows_free(list);
    return quor_oom(msg, mn);
  }
  ++list->n;
  return MIVO_OK;
}
}  // namespace

int quor_rows_read(yyjson_val *root, quor_row_fn each, void *ctx, char *msg, size_t mn) {
  if (!yyjson_is_arr(root)) {
    quor_msg(msg, mn, "the list is not a JSON array");
    return MIVO_E_PROTOCOL;
  }
  size_t idx, max;
  yyjson_val *el;
  yyjson_arr_foreach(root, idx, max, el) {
    quor_row_ref r;
    if (!row_view(el, &r)) continue;
    int rc = each(ctx, r, msg, mn);
    if (rc != MIVO_OK) return rc;
  }
  return MIVO_OK;
}

int quor_parse_rows(const char *body, size_t len, quor_rows *list, char *msg, size_t mn) {
  if (!body || len == 0) return MIVO_OK;
  bool oom;
  quor_doc_guard g{quor_json_read(body, len, &oom)};
  if (oom) {
    quor_rows_free(list);
    return quor_oom(msg, mn);
  }
  return quor_rows_read(yyjson_doc_get_root(g.p), copy_row, list, msg, mn);
}

void quor_rows_free(quor_rows *list) {
  for (size_t i = 0; i < list->n; ++i) row_free(&list->v[i]);
  quor_free(list->v);
  list->v = nullptr;
  list->n = 0;
  list->cap = 0;
}
