// What every answer parser reads with: the strict read, the one-pass member
// lookup, and the integer and string values of members.
#ifndef QUOR_WIRE_PICK_H
#define QUOR_WIRE_PICK_H

#include <string.h>

#include <yyjson.h>

#include "quor_json.h"

namespace quor_wire {

// The first step of every text form: an empty body fails as "<what>
// returned an empty body", memory running out as such; else *d is the
// parsed document (null for text that is not JSON), which the caller frees.
[[nodiscard]] inline int read_body(const char *body, size_t len, const char *what, yyjson_doc **d,
                                   char *msg, size_t mn) {
  *d = nullptr;
  if (!body || len == 0) {
    quor_msg(msg, mn, "%s returned an empty body", what);
    return MIVO_E_PROTOCOL;
  }
  bool oom;
  *d = quor_json_read(body, len, &oom);
  return oom ? quor_oom(msg, mn) : MIVO_OK;
}

struct key {
  const char *s;
  size_t n;
};
template <size_t N>
constexpr key K(const char (&s)[N]) {
  return {s, N - 1};
}

// Finds the members of several keys in one walk over the object instead of
// one scan per key. For each key the first member with exactly that key
// counts (byte-wise, so a key holding a NUL never matches); out[i] is null
// when the key is absent or obj is not an object.
template <size_t N>
inline void pick(yyjson_val *obj, const key (&keys)[N], yyjson_val *(&out)[N]) {
  for (size_t i = 0; i < N; ++i) out[i] = nullptr;
  if (!yyjson_is_obj(obj)) return;
  size_t left = N;
  size_t idx, max;
  yyjson_val *k, *v;
  yyjson_obj_foreach(obj, idx, max, k, v) {
    size_t kl = unsafe_yyjson_get_len(k);
    const char *ks = unsafe_yyjson_get_str(k);
    for (size_t i = 0; i < N; ++i) {
      if (out[i] || keys[i].n != kl || memcmp(keys[i].s, ks, kl) != 0) continue;
      out[i] = v;
      if (--left == 0) return;
      break;
    }
  }
}

// The value of an integer member as signed 64-bit (an unsigned value above
// the signed maximum wraps), or dflt for any other kind.
inline long long int_or(yyjson_val *v, long long dflt) {
  return yyjson_is_int(v) ? static_cast<long long>(unsafe_yyjson_get_sint(v)) : dflt;
}

// A copy of a string member (its whole length), or null when v is not a
// string. *oom is set when v is a string but the copy fails, so that a
// parser never takes a failed copy for an absent member.
inline char *copy_str(yyjson_val *v, bool *oom) {
  if (!yyjson_is_str(v)) return nullptr;
  char *c = quor_strndup(unsafe_yyjson_get_str(v), unsafe_yyjson_get_len(v));
  if (!c) *oom = true;
  return c;
}

}  // namespace quor_wire

#endif  // QUOR_WIRE_PICK_H
