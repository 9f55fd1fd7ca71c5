// The service's user record ("/user").
#include "pick.h"
#include "quor_wire.h"

using quor_wire::copy_str;
using quor_wire::K;

namespace {
// Turns the user record into owned copies of its texts and a premium number. The text form parses
// the body and passes the root to the reader, which copies the texts and releases them again when
// a copy fails or the record has neither username nor email. The order of these keys fixes v[0] to
// v[3].
constexpr quor_wire::key k_user_keys[] = {K("username"), K("email"), K("expiration"), K("premium")};

void clear(char **username, char **email, long long *premium, char **expiration) {
  quor_free(*username);
  quor_free(*email);
  quor_free(*expiration);
  *username = *email = *expiration = nullptr;
  *premium = -1;
}
}  // namespace

int quor_user_read(yyjson_val *root, char **username, char **email, long long *premium,
                   char **expiration, char *msg, size_t mn) {
  *username = *email = *expiration = nullptr;
  *premium = -1;
  if (!yyjson_is_obj(root)) {
    quor_msg(msg, mn, "user is not a JSON object");
    return MIVO_E_PROTOCOL;
  }
  yyjson_val *v[4];
  quor_wire::pick(root, k_user_keys, v);
  // A copy that fails is reported as such rather than read as a missing
  // member: a validation must not describe the account with a field dropped.
  bool oom = false;
  *username = copy_str(v[0], &oom);
  *email = copy_str(v[1], &oom);
  *expiration = copy_str(v[2], &oom);
  if (oom) {
    clear(username, email, premium, expiration);
    return quor_oom(msg, mn);
  }
  // An integer is kept as sent, so 30 stays 30, while true becomes 1 and false 0. Any other kind
  // leaves the -1 set at entry.
  if (yyjson_is_int(v[3]))
    *premium = quor_wire::int_or(v[3], -1);
  else if (yyjson_is_bool(v[3]))
    *premium = unsafe_yyjson_get_bool(v[3]) ? 1 : 0;
  // An email without a username is enough to succeed; premium or expiration alone is not, and the
  // expiration already copied is then freed below.
  if (*username || *email) return 0;
  clear(username, email, premium, expiration);
  quor_msg(msg, mn, "user carries no username");
  return MIVO_E_PROTOCOL;
}

int quor_parse_user(const char *body, size_t len, char **username, char **email, long long *premium,
                    char **expiration, char *msg, size_t mn) {
  *username = *email = *expiration = nullptr;
  *premium = -1;
  yyjson_doc *d;
  int rc = quor_wire::read_body(body, len, "user", &d, msg, mn);
  if (rc != MIVO_OK) return rc;
  quor_doc_guard g{d};
  rc = quor_user_read(yyjson_doc_get_root(d), username, email, premium, expiration, msg, mn);
  return rc;
}
