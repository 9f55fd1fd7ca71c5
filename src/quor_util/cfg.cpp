// Handler settings: parsing and checking the settings document.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "../quor_wire/pick.h"
#include "quor_json.h"
#include "quor_util.h"

namespace {
constexpr size_t k_settings_max = 1048576;

// The keys read, all found in one walk over the settings object; for each
// only its first member counts, whatever kind its value is.
enum key_ix {
  k_runtime,
  k_apikey,
  k_agent,
  k_id,
  k_client_id,
  k_client_secret,
  k_refresh_token,
  k_refresh_token2,
  k_host,
  k_host2,
  k_access_token,
  k_nkeys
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

// The trimmed copy of t, or null when nothing is left. *oom is set when there
// was text but its copy failed: such a member fails the parse, because read
// as absent a Host would send the credential to the default host and an ID
// would make validation invent an account id.
char *trimdup(const char *t, bool *oom) {
  if (!t) return nullptr;
  while (blank(*t)) ++t;
  size_t n = strlen(t);
  while (n && blank(t[n - 1])) --n;
  if (!n) return nullptr;
  char *c = quor_strndup(t, n);
  if (!c) *oom = true;
  return c;
}

char *field(yyjson_val *v, bool *oom) {
  char scratch[256];
  return trimdup(sval(v, scratch, sizeof scratch), oom);
}

// Whether field would give a value, without copying it: the OAuth secrets
// only need to be there.
bool present(yyjson_val *v) {
  char scratch[256];
  const char *t = sval(v, scratch, sizeof scratch);
  if (!t) return false;
  for (; *t; ++t)
    if (!blank(*t)) return true;
  return false;
}

// Host checks. The host goes between "https://" and "/rest/1.0" of every
// request: anything beyond a host and a port (a scheme, user information, a
// path, a query) would change where the requests, credential included, go.
constexpr bool digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool name_char(char c) {
  return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool port_ok(const char *p, size_t n) {
  if (n == 0 || n > 5) return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!digit(p[i])) return false;
    v = v * 10 + static_cast<unsigned>(p[i] - '0');
  }
  return v >= 1 && v <= 65535;
}

// Four decimal numbers of 0 to 255 without leading zeros, joined by dots.
bool ipv4_ok(const char *s, size_t n) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part && (i >= n || s[i++] != '.')) return false;
    size_t start = i;
    unsigned v = 0;
    while (i < n && digit(s[i]) && i - start < 3) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return false;
  }
  return i == n;
}

// Labels of 1 to 63 letters, digits and hyphens, not starting or ending with
// a hyphen, joined by dots (one dot may end the name); at most 253 bytes. A
// name of digits and dots only is an IPv4 address or nothing: a resolver
// reads "2130706433" or "1.2.3" as an address too.
bool name_ok(const char *s, size_t n) {
  if (n && s[n - 1] == '.') --n;
  if (n == 0 || n > 253) return false;
  bool numeric = true;
  size_t label = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || s[i] == '.') {
      if (label == 0 || label > 63 || s[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    if (!name_char(s[i]) || (label == 0 && s[i] == '-')) return false;
    numeric = numeric && digit(s[i]);
    ++label;
  }
  return !numeric || ipv4_ok(s, n);
}

bool ipv6_ok(const char *s, size_t n) {
  char text[INET6_ADDRSTRLEN];
  if (n == 0 || n >= sizeof text) return false;
  memcpy(text, s, n);
  text[n] = '\0';
  unsigned char addr[16];
  return inet_pton(AF_INET6, text, addr) == 1;
}

// A host name, an IPv4 address or a bracketed IPv6 address, each with an
// optional ":port".
bool host_ok(const char *h) {
  const char *rest;
  if (h[0] == '[') {
    const char *close = strchr(h, ']');
    if (!close || !ipv6_ok(h + 1, static_cast<size_t>(close - h - 1))) return false;
    rest = close + 1;
  } else {
    rest = h + strcspn(h, ":");
    if (!name_ok(h, static_cast<size_t>(rest - h))) return false;
  }
  if (*rest == '\0') return true;
  return *rest == ':' && port_ok(rest + 1, strlen(rest + 1));
}
}  // namespace

void quor_cfg_free(quor_cfg *c) {
  quor_free(c->apikey);
  quor_free(c->agent);
  quor_free(c->id);
  quor_free(c->client_id);
  quor_free(c->host);
  *c = quor_cfg{};
}

int quor_cfg_parse(const char *settings_json, int creds, quor_cfg *c, char *msg, size_t mn) {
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
  bool oom = false;
  quor_doc_guard doc{quor_json_read(settings_json, len, &oom)};
  if (oom) return quor_oom(msg, mn);
  yyjson_val *root = yyjson_doc_get_root(doc.p);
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
  c->apikey = field(v[k_apikey], &oom);
  c->agent = field(v[k_agent], &oom);
  c->id = field(v[k_id], &oom);
  c->client_id = field(v[k_client_id], &oom);
  c->client_secret = present(v[k_client_secret]);
  c->refresh_token = present(v[k_refresh_token]) || present(v[k_refresh_token2]);
  c->host = field(v[k_host], &oom);
  if (!c->host && !oom) c->host = field(v[k_host2], &oom);
  if (oom) {
    quor_cfg_free(c);
    return quor_oom(msg, mn);
  }
  if (c->host && !host_ok(c->host)) {
    quor_cfg_free(c);
    quor_msg(msg, mn, "Host is not a host name");
    return MIVO_E_CONFIG;
  }

  bool tuple = c->client_id && c->client_secret && c->refresh_token;
  char access[256] = "";
  bool have_access = false;
  if (!c->apikey && tuple) {
    if (const char *a = sval(v[k_access_token], scratch, sizeof scratch)) {
      snprintf(access, sizeof access, "%s", a);
      have_access = true;
    }
  }
  yyjson_doc_free(doc.p);
  doc.p = nullptr;

  if (c->apikey) {
    c->oauth = 0;
    return 0;
  }
  if (tuple) {
    c->oauth = 1;
    c->apikey = have_access ? trimdup(access, &oom) : nullptr;
    if (oom) {
      quor_cfg_free(c);
      return quor_oom(msg, mn);
    }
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
