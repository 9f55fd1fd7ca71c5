// Handler settings: parsing and checking the settings document.
#include <stdio.h>
#include <string.h>

#include "quor_internal.h"

namespace {
constexpr size_t k_settings_max = 1048576;


// The text of the first member named key: a string as it is, an integer in
// decimal (into scratch), true/false as words; anything else gives nothing.
const char *sval(yyjson_val *root, const char *key, char *scratch, size_t sn) {
  if (!root || !key || !yyjson_is_obj(root) || yyjson_obj_size(root) == 0)
    return nullptr;
  size_t kl = strlen(key);
  yyjson_val *k, *v;
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  while ((k = yyjson_obj_iter_next(&it))) {
    if (yyjson_get_len(k) != kl || memcmp(yyjson_get_str(k), key, kl) != 0) continue;
    v = yyjson_obj_iter_get_val(k);
    if (yyjson_is_str(v)) return yyjson_get_str(v);
    if (yyjson_is_int(v)) {
      snprintf(scratch, sn, "%lld", static_cast<long long>(yyjson_get_sint(v)));
      return scratch;
    }
    if (yyjson_is_true(v)) return "true";
    if (yyjson_is_false(v)) return "false";
    return nullptr;
  }
  return nullptr;
}

constexpr bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char *trimdup(const char *t) {
  if (!t) return nullptr;
  while (blank(*t)) ++t;
  size_t n = strlen(t);
  while (n && blank(t[n - 1])) --n;
  if (!n) return nullptr;
  return quor_strndup(t, n);
}

char *field(yyjson_val *root, const char *key) {
  char scratch[256];
  return trimdup(sval(root, key, scratch, sizeof scratch));
}
}  // namespace

void quor_cfg_free(quor_cfg *c) {
  quor_free(c->apikey);
  quor_free(c->agent);
  quor_free(c->id);
  quor_free(c->client_id);
  quor_free(c->client_secret);
  quor_free(c->refresh_token);
  quor_free(c->host);
  *c = quor_cfg{};
}

int quor_cfg_parse(const char *settings_json, int creds, quor_cfg *c, char *msg,
                   size_t mn) {
  *c = quor_cfg{};
  if (!settings_json) {
    quor_msg(msg, mn, "settings are NULL");
    return MIVO_E_CONFIG;
  }
  // Bounded length test: never read more than one byte past the limit.
  size_t len = strnlen(settings_json, k_settings_max + 1);
  if (len > k_settings_max) {
    quor_msg(msg, mn, "settings are larger than 1 MiB");
    return MIVO_E_CONFIG;
  }
  quor_doc_guard doc{quor_json_read(settings_json, len)};
  yyjson_val *root = yyjson_doc_get_root(doc.d);
  if (!yyjson_is_obj(root)) {
    quor_msg(msg, mn, "settings are not a JSON object");
    return MIVO_E_CONFIG;
  }
  char scratch[256];
  const char *rt = sval(root, "RuntimeType", scratch, sizeof scratch);
  if (rt && *rt && strcmp(rt, "REALDEBRID") != 0) {
    quor_msg(msg, mn, "RuntimeType is \"%s\", this handler is \"REALDEBRID\"", rt);
    return MIVO_E_CONFIG;
  }
  c->apikey = field(root, "APIKey");
  c->agent = field(root, "CustomName");
  c->id = field(root, "ID");
  c->client_id = field(root, "ClientId");
  c->client_secret = field(root, "ClientSecret");
  c->refresh_token = field(root, "refresh_token");
  if (!c->refresh_token) c->refresh_token = field(root, "RefreshToken");
  c->host = field(root, "Host");
  if (!c->host) c->host = field(root, "REALDEBRIDHost");

  bool tuple = c->client_id && c->client_secret && c->refresh_token;
  char access[256] = "";
  bool have_access = false;
  if (!c->apikey && tuple) {
    if (const char *a = sval(root, "access_token", scratch, sizeof scratch)) {
      snprintf(access, sizeof access, "%s", a);
      have_access = true;
    }
  }
  yyjson_doc_free(doc.d);
  doc.d = nullptr;

  if (c->apikey) {
    c->oauth = 0;
    return 0;
  }
  if (tuple) {
    c->oauth = 1;
    c->apikey = have_access ? trimdup(access) : nullptr;
    if (creds && !c->apikey) {
      quor_msg(msg, mn, "OAuth settings need an access_token");
      quor_cfg_free(c);
      return MIVO_E_CONFIG;
    }
    return 0;
  }
  if (creds) {
    quor_msg(msg, mn, "APIKey is empty and the OAuth tuple is incomplete");
    quor_cfg_free(c);
    return MIVO_E_CONFIG;
  }
  return 0;
}
