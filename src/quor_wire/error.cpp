// Decoding of the service's error answers: {"error":"...","error_code":N}.
#include <limits.h>
#include <string.h>

#include "quor_json.h"
#include "quor_wire.h"

namespace {
// The service's own numbering; it sends -1 for its internal error.
constexpr quor_errmap_row k_errmap[] = {
    {-1, "Internal error"},
    {1, "Missing parameter"},
    {2, "Bad parameter value"},
    {3, "Unknown method"},
    {4, "Method not allowed"},
    {5, "Slow down"},
    {6, "Ressource unreachable"},
    {7, "Resource not found"},
    {8, "Bad token"},
    {9, "Permission denied"},
    {10, "Two-Factor authentication needed"},
    {11, "Two-Factor authentication pending"},
    {12, "Invalid login"},
    {13, "Invalid password"},
    {14, "Account locked"},
    {15, "Account not activated"},
    {16, "Unsupported hoster"},
    {17, "Hoster in maintenance"},
    {18, "Hoster limit reached"},
    {19, "Hoster temporarily unavailable"},
    {20, "Hoster not available for free users"},
    {21, "Too many active downloads"},
    {22, "IP Address not allowed"},
    {23, "Traffic exhausted"},
    {24, "File unavailable"},
    {25, "Service unavailable"},
    {26, "Upload too big"},
    {27, "Upload error"},
    {28, "File not allowed"},
    {29, "Torrent too big"},
    {30, "Torrent file invalid"},
    {31, "Action already done"},
    {32, "Image resolution error"},
    {33, "Torrent already active"},
    {34, "Too many requests"},
    {35, "Infringing file"},
    {36, "Fair Usage Limit"},
    {37, "Disabled endpoint"},
};
}  // namespace

const char *quor_error_message(int code) {
  for (const quor_errmap_row &r : k_errmap)
    if (r.code == code) return r.message;
  return nullptr;
}

int quor_error_line(yyjson_val *root, long status, char *msg, size_t mn) {
  if (!yyjson_is_obj(root)) return 0;
  yyjson_val *err = yyjson_obj_get(root, "error");
  yyjson_val *code = yyjson_obj_get(root, "error_code");
  if (!yyjson_is_str(err) || !yyjson_is_int(code)) return 0;
  long long n = static_cast<long long>(yyjson_get_sint(code));
  if (n == 0) return 0;
  // A number outside int has no row; narrowing it would alias a real one.
  const char *text =
      n >= INT_MIN && n <= INT_MAX ? quor_error_message(static_cast<int>(n)) : nullptr;
  quor_msg(msg, mn, "%s (error_code %lld, HTTP %ld)%s%s%s", yyjson_get_str(err), n, status,
           text ? " \xE2\x80\x94 " : "", text ? text : "", "");
  return 1;
}

int quor_parse_error(const char *body, size_t len, long status, char *msg, size_t mn) {
  if (!body || len == 0) return 0;
  bool oom;
  yyjson_doc *d = quor_json_read(body, len, &oom);
  // A reader that ran out of memory has not looked at the answer: that is no
  // answer without an error object.
  if (!d) return oom ? -1 : 0;
  int rc = quor_error_line(yyjson_doc_get_root(d), status, msg, mn);
  yyjson_doc_free(d);
  return rc;
}
