// The service's "/unrestrict/link" answer.
#include "pick.h"
#include "quor_internal.h"

using quor_wire::K;

namespace {
constexpr quor_wire::key k_keys[] = {K("download"), K("filename"), K("filesize")};
}  // namespace

int quor_parse_unrestrict(const char *body, size_t len, char **url,
                          char **filename, long long *filesize, char *msg,
                          size_t mn) {
  *url = nullptr;
  *filename = nullptr;
  *filesize = -1;
  if (!body || len == 0) {
    quor_msg(msg, mn, "unrestrict/link returned an empty body");
    return MIVO_E_PROTOCOL;
  }
  bool oom;
  yyjson_doc *d = quor_wire::read(body, len, &oom);
  yyjson_val *root = yyjson_doc_get_root(d);
  if (oom || !yyjson_is_obj(root)) {
    yyjson_doc_free(d);
    quor_msg(msg, mn, oom ? "out of memory" : "unrestrict/link is not a JSON object");
    return MIVO_E_PROTOCOL;
  }
  yyjson_val *v[3];
  quor_wire::pick(root, k_keys, v);
  // A copy that fails is memory exhaustion, not an answer without a download.
  bool oom_copy = false;
  // The copy is read as a C string, so a download of only "\u0000..." is as
  // empty as "".
  if (yyjson_is_str(v[0]) && unsafe_yyjson_get_str(v[0])[0] != '\0') {
    *url = quor_strndup(unsafe_yyjson_get_str(v[0]), unsafe_yyjson_get_len(v[0]));
    if (!*url) oom_copy = true;
  }
  if (yyjson_is_str(v[1])) {
    *filename = quor_strndup(unsafe_yyjson_get_str(v[1]), unsafe_yyjson_get_len(v[1]));
    if (!*filename) oom_copy = true;
  }
  *filesize = quor_wire::int_or(v[2], -1);
  yyjson_doc_free(d);
  if (oom_copy) {
    quor_free(*url);
    quor_free(*filename);
    *url = *filename = nullptr;
    quor_msg(msg, mn, "out of memory");
    return MIVO_E_PROTOCOL;
  }
  if (!*url) {
    quor_free(*filename);
    *filename = nullptr;
    quor_msg(msg, mn, "unrestrict/link returned no download");
    return MIVO_E_NOTFOUND;
  }
  return MIVO_OK;
}
