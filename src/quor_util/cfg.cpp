// Handler settings: parsing and checking the settings document.
#include <stdio.h>
#include <string.h>

#include "../quor_wire/pick.h"
#include "quor_internal.h"

namespace {
constexpr size_t k_settings_max = 1048576;


// The keys read, all found in one walk over the settings object; for each
// only its first member counts, whatever kind its value is.
enum key_ix {
  k_runtime, k_apikey, k_agent, k_id, k_client_id, k_client_secret,
  k_refresh_token, k_refresh_token2, k_host, k_host2, k_access_token, k_nkeys
};
constexpr quor_wire::key k_keys[k_nkeys] = {
    quor_wire::K("RuntimeType"),   quor_wire::K("APIKey"),
    quor_wire::K("CustomName"),    quor_wire::K("ID"),
    quor_wire::K("ClientId"),      quor_wire::K("ClientSecret"),
    quor_wire::K("refresh_token"), quor_wire::K("RefreshToken"),
    quor_wire::K("Host"),          quor_wire::K("REALDEBRIDHost"),
    quor_wire::K("access_token"),
};

// The text of a member's value: a string as it is, an integer in decimal
// (into scratch), true/false as words; anything else gives nothing.
const char *sval(yyjson_val *v, char *scratch, size_t sn) {
  if (yyjson_is_str(v)) return yyjson_get_str(v);
  if (yyjson_is_int(v)) {
    snprintf(scratch, sn, "%lld", static_cast<long long>(yyjson_get_sint(v)));
    return scratch;
  }
  if (yyjson_is_true(v)) return "true";
  if (yyjson_is_false(v)) return "false";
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

char *field(yyjson_val *v) {
  char scratch[256];
  return trimdup(sval(v, scratch, sizeof scratch));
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
  yyjson_val *v[k_nkeys];
  quor_wire::pick(root, k_keys, v);
  char scratch[256];
  const char *rt = sval(v[k_runtime], scratch, sizeof scratch);
  if (rt && *rt && strcmp(rt, "REALDEBRID") != 0) {
    quor_msg(msg, mn, "RuntimeType is \"%s\", this handler is \"REALDEBRID\"", rt);
    return MIVO_E_CONFIG;
  }
  c->apikey = field(v[k_apikey]);
  c->agent = field(v[k_agent]);
  c->id = field(v[k_id]);
  c->client_id = field(v[k_client_id]);
  c->client_secret = field(v[k_client_secret]);
  c->refresh_token = field(v[k_refresh_token]);
  if (!c->refresh_token) c->refresh_token = field(v[k_refresh_token2]);
  c->host = field(v[k_host]);
  if (!c->host) c->host = field(v[k_host2]);

  bool tuple = c->client_id && c->client_secret && c->refresh_token;
  char access[256] = "";
  bool have_access = false;
  if (!c->apikey && tuple) {
    if (const char *a = sval(v[k_access_token], scratch, sizeof scratch)) {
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
