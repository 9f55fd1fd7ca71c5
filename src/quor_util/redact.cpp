// Redaction of credentials in URLs shown in messages.
#include <string.h>

#include "quor.h"
#include "quor_thread.h"
#include "quor_util.h"

namespace {
struct masked_name {
  const char *name;  // with its "=", matched ignoring ASCII case
  size_t len;
  const char *shown;
};
constexpr masked_name k_masked[] = {
    {"auth_token=", 11, "auth_token=***"},
    {"apikey=", 7, "apikey=***"},
    {"token=", 6, "token=***"},
};

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
constexpr bool alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool scheme_char(char c) {
  return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool ci_starts(const char *s, const char *pre, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] == '\0' || lower(s[i]) != pre[i]) return false;
  return true;
}

// Length of the scheme before "://", or 0 when the url has none.
size_t scheme_len(const char *url) {
  const char *sep = strstr(url, "://");
  if (!sep || sep == url || !alpha(url[0])) return 0;
  for (const char *q = url; q < sep; ++q)
    if (!scheme_char(*q)) return 0;
  return static_cast<size_t>(sep - url);
}
}  // namespace

namespace {
// The output array, filled piece by piece. Written straight into the caller's
// array, the redaction needs no memory of its own, so the message of a failed
// request never depends on an allocation. Pieces end at ASCII separators;
// the one that meets the bound is cut at a character, and nothing follows it.
struct sink {
  char *out;
  size_t n;  // capacity of out
  size_t w;  // bytes written
  bool full;
};

void put(sink *k, const char *s, size_t len) {
  if (k->full || len == 0) return;
  size_t wrote = quor_text_copy(k->out + k->w, k->n - k->w, s, len);
  k->w += wrote;
  if (wrote < len) k->full = true;
}
}  // namespace

void quor_redact_into(const char *url, char *out, size_t n) {
  if (n == 0) return;
  out[0] = '\0';
  if (!url) return;
  sink k = {out, n, 0, false};
  const char *rest = url;
  if (size_t sl = scheme_len(url)) {
    const char *auth = url + sl + 3;
    size_t alen = strcspn(auth, "/?#");
    const char *at = nullptr;
    for (const char *q = auth; q < auth + alen; ++q)
      if (*q == '@') at = q;
    put(&k, url, sl + 3);
    rest = at ? at + 1 : auth;
  }
  while (!k.full) {
    size_t seg = strcspn(rest, "?&");
    put(&k, rest, seg);
    rest += seg;
    if (*rest == '\0') break;
    put(&k, rest, 1);
    ++rest;
    for (const masked_name &m : k_masked) {
      if (!ci_starts(rest, m.name, m.len)) continue;
      put(&k, m.shown, strlen(m.shown));
      rest += m.len;
      rest += strcspn(rest, "&#");
      break;
    }
  }
}

MIVO_EXPORT const char *quor_redact(const char *url) {
  quor_thread *t = quor_thread_state();
  if (t && !t->redacted) t->redacted = static_cast<char *>(quor_malloc(2048));
  if (!t || !t->redacted) return "";
  quor_redact_into(url, t->redacted, 2048);
  return t->redacted;
}
