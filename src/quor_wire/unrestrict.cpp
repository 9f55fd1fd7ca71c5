// The service's "/unrestrict/link" answer.
#include "pick.h"
#include "quor_wire.h"

using quor_wire::K;

namespace {
// Reads the answer in two layers: the view parses the body and hands out pointers into the parsed
// document, and the parse form calls it and then copies both texts so that they outlive that
// document. The order of these keys fixes the indices v[0] to v[2] in the view.
constexpr quor_wire::key k_keys[] = {K("download"), K("filename"), K("filesize")};
}  // namespace

// On MIVO_OK the caller owns *doc and must free it, which also ends the life of *url and
// *filename. On failure *doc stays null and there is nothing to free.
int quor_unrestrict_view(const char *body, size_t len, yyjson_doc **doc, const char **url,
                         const char **filename, long long *filesize, char *msg, size_t mn) {
  *doc = nullptr;
  *url = nullptr;
  *filename = nullptr;
  *filesize = -1;
  yyjson_doc *d;
  int rc = quor_wire::read_body(body, len, "unrestrict/link", &d, msg, mn);
  if (rc != MIVO_OK) return rc;
  yyjson_val *root = yyjson_doc_get_root(d);
  if (!yyjson_is_obj(root)) {
    yyjson_doc_free(d);
    quor_msg(msg, mn, "unrestrict/link is not a JSON object");
    return MIVO_E_PROTOCOL;
  }
  yyjson_val *v[3];
  quor_wire::pick(root, k_keys, v);
  // Texts are taken as C strings, so a download of only "\u0000..." is as
  // empty as "".
  if (yyjson_is_str(v[0]) && unsafe_yyjson_get_str(v[0])[0] != '\0')
    *url = unsafe_yyjson_get_str(v[0]);
  if (yyjson_is_str(v[1])) *filename = unsafe_yyjson_get_str(v[1]);
  *filesize = quor_wire::int_or(v[2], -1);
  if (!*url) {
    yyjson_doc_free(d);
    *filename = nullptr;
    quor_msg(msg, mn, "unrestrict/link returned no download");
    return MIVO_E_NOTFOUND;
  }
  *doc = d;
  return MIVO_OK;
}

int quor_parse_unrestrict(const char *body, size_t len, char **url, char **filename,
                          long long *filesize, char *msg, size_t mn) {
  *url = nullptr;
  *filename = nullptr;
  const char *u, *f;
  yyjson_doc *d;
  int rc = quor_unrestrict_view(body, len, &d, &u, &f, filesize, msg, mn);
  if (rc != MIVO_OK) return rc;
  quor_doc_guard g{d};
  // A copy that fails is memory exhaustion, not an answer without a download.
  *url = quor_strdup(u);
  *filename = f ? quor_strdup(f) : nullptr;
  // A null f is an answer without a filename, which still succeeds; only a null copy of a non-null
  // f counts as a failure.
  if (!*url || (f && !*filename)) {
    quor_free(*url);
    quor_free(*filename);
    *url = *filename = nullptr;
    return quor_oom(msg, mn);
  }
  return MIVO_OK;
}
