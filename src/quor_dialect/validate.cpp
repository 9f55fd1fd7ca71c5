// Account validation: the user record behind the credential.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "emit.h"
#include "quor_dialect.h"
#include "quor_json.h"

using quor_emit::lit;

namespace {
// A random identifier in the shape of a version-4 UUID. The library never
// seeds rand(); the words also mix in the address of the array, which varies
// with the caller's stack.
inline void guid_new(char *text, size_t capacity) {
  uint32_t w[4];
  uint32_t salt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w));
  for (uint32_t &x : w) {
    uint32_t a = static_cast<uint32_t>(rand());
    uint32_t b = static_cast<uint32_t>(rand());
    x = (a << 17) ^ b ^ salt;
  }
  snprintf(text, capacity, "%08x-%04x-4%03x-9%03x-%08x%04x", w[0], w[1] >> 16, w[1] & 0xfff,
           w[2] & 0xfff, w[3], w[2] & 0xffff);
}

struct user_texts {
  char *username = nullptr, *email = nullptr, *expiration = nullptr;
  ~user_texts() {
    quor_free(username);
    quor_free(email);
    quor_free(expiration);
  }
};

// The key and the value as a JSON string; nothing when the value is absent.
template <size_t N>
[[nodiscard]] int add_member(quor_buf *out, const char (&key)[N], const char *val) {
  if (!val) return 0;
  return lit(out, key) || quor_buf_json_str(out, val) ? -1 : 0;
}
}  // namespace

int quor_do_validate(quor_sess *s, const char *id, quor_buf *out, char *msg, size_t mn) {
  user_texts u;
  long long premium = -1;
  {
    const quor_req q = {quor_method::get, "user", "/user", quor_reply::json};
    quor_answer a;
    int rc = quor_send(s, q, &a, msg, mn);
    if (rc != MIVO_OK) return rc;
    rc = quor_user_read(yyjson_doc_get_root(a.doc), &u.username, &u.email, &premium, &u.expiration,
                        msg, mn);
    if (rc != MIVO_OK) return rc;
  }
  char guid[40];
  guid_new(guid, sizeof guid);
  const char *ident = id && *id ? id : guid;
  bool bad = lit(out, "{\"RuntimeType\":\"REALDEBRID\",\"ID\":") || quor_buf_json_str(out, ident) ||
             add_member(out, ",\"Username\":", u.username) ||
             add_member(out, ",\"Email\":", u.email);
  if (!bad && premium >= 0)
    bad = lit(out, ",\"Premium\":\"") || quor_buf_add_ll(out, premium) || lit(out, " days\"");
  if (!bad) bad = add_member(out, ",\"Expiration\":", u.expiration) || lit(out, "}");
  if (bad) {
    return quor_oom(msg, mn);
  }
  return MIVO_OK;
}
