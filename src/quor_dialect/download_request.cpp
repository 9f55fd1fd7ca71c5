// The download request document and the magnet-link test.
#include <string.h>

#include "quor_internal.h"

namespace {
// Links beyond this length are refused before any request is built.
constexpr size_t k_link_max = 3072;

bool is_true(yyjson_val *v) { return yyjson_is_true(v); }

// JSON integers only (signed or unsigned); out-of-range values keep their low
// 32 bits.
int as_int(yyjson_val *v) {
  if (!yyjson_is_int(v)) return 0;
  return static_cast<int>(static_cast<unsigned int>(yyjson_get_uint(v)));
}

constexpr bool base32(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
}

int is_hex32(const char *s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return 0;
  }
  return 1;
}
}  // namespace

int quor_dlcfg_parse(const char *config_json, quor_dlcfg *c, char *msg, size_t mn) {
  *c = quor_dlcfg{};
  if (!config_json) {
    quor_msg(msg, mn, "config is NULL");
    return MIVO_E_CONFIG;
  }
  yyjson_doc *d = quor_json_read(config_json, strlen(config_json));
  yyjson_val *root = yyjson_doc_get_root(d);
  if (!yyjson_is_obj(root)) {
    yyjson_doc_free(d);
    quor_msg(msg, mn, "config is not a JSON object");
    return MIVO_E_CONFIG;
  }
  yyjson_val *link = yyjson_obj_get(root, "Link");
  // Empty is judged on the text up to its first NUL, which is all that the
  // copy keeps: "\u0000" is no link.
  if (yyjson_is_str(link) && yyjson_get_str(link)[0] != '\0')
    c->link = quor_strdup(yyjson_get_str(link));
  c->full_season = is_true(yyjson_obj_get(root, "FullSeason")) ? 1 : 0;
  c->season = as_int(yyjson_obj_get(root, "Season"));
  c->episode = as_int(yyjson_obj_get(root, "Episode"));
  c->keep_instant_only = is_true(yyjson_obj_get(root, "KeepInstantOnly")) ? 1 : 0;
  yyjson_doc_free(d);
  if (!c->link) {
    quor_msg(msg, mn, "config has no Link");
    return MIVO_E_CONFIG;
  }
  if (strlen(c->link) > k_link_max) {
    quor_msg(msg, mn, "Link longer than 3 KiB");
    quor_dlcfg_free(c);
    return MIVO_E_CONFIG;
  }
  return MIVO_OK;
}

void quor_dlcfg_free(quor_dlcfg *c) {
  quor_free(c->link);
  *c = quor_dlcfg{};
}

int quor_link_is_magnet(const char *link) {
  if (!link || strncmp(link, "magnet:?", 8) != 0) return 0;
  const char *xt = strstr(link, "xt=urn:btih:");
  if (!xt) return 0;
  const char *hash = xt + 12;
  size_t n = strcspn(hash, "&");
  if (n == 32) {
    for (size_t i = 0; i < n; ++i)
      if (!base32(hash[i])) return 0;
    return 1;
  }
  if (n == 40) return is_hex32(hash, n);
  return 0;
}

MIVO_EXPORT int quor_is_magnet_link(const char *link) { return quor_link_is_magnet(link); }
