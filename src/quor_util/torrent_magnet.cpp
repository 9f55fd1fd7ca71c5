// Magnet links from .torrent files (bencoded metainfo).
//
// A transport cannot hand the library a binary body (bodies are text), so it
// turns a .torrent answer into the magnet link written here. Everything runs
// on the caller's stack: no allocation, one pass over the input to check it,
// one SHA-1 of the info bytes, and a second walk over the tracker list only.
#include <string.h>

#include "quor.h"
#include "quor_util.h"

namespace {
constexpr char k_hex[] = "0123456789abcdef";
constexpr char k_xt[] = "magnet:?xt=urn:btih:";
constexpr size_t k_xt_len = sizeof k_xt - 1;
constexpr int k_max_trackers = 10;

struct reader {
  const unsigned char *d;
  size_t n;
  size_t at;
};

bool digit(const reader &r) { return r.at < r.n && r.d[r.at] >= '0' && r.d[r.at] <= '9'; }
bool at_byte(const reader &r, unsigned char c) { return r.at < r.n && r.d[r.at] == c; }

bool key_is(quor_bspan k, const char *name) {
  size_t n = strlen(name);
  return k.n == n && memcmp(k.p, name, n) == 0;
}

// "<length>:<bytes>". The length has no leading zero and must not pass the
// end of the input, so a huge length in a short input stops at its digits.
bool string(reader &r, quor_bspan *s) {
  if (!digit(r)) return false;
  if (r.d[r.at] == '0' && r.at + 1 < r.n && r.d[r.at + 1] >= '0' && r.d[r.at + 1] <= '9')
    return false;
  size_t len = 0;
  for (; digit(r); ++r.at) {
    if (__builtin_mul_overflow(len, size_t{10}, &len) ||
        __builtin_add_overflow(len, static_cast<size_t>(r.d[r.at] - '0'), &len) || len > r.n)
      return false;
  }
  if (!at_byte(r, ':')) return false;
  ++r.at;
  if (len > r.n - r.at) return false;
  s->p = r.d + r.at;
  s->n = len;
  r.at += len;
  return true;
}

// "i<decimal>e" within 64 bits: no leading zero, no "-0", no empty digits.
// The magnitude is checked on every digit, so 400 digits stop at the 20th.
bool integer(reader &r) {
  ++r.at;  // 'i'
  bool neg = at_byte(r, '-');
  if (neg) ++r.at;
  if (!digit(r)) return false;
  if (r.d[r.at] == '0' && (neg || (r.at + 1 < r.n && r.d[r.at + 1] != 'e'))) return false;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (; digit(r); ++r.at) {
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(r.d[r.at] - '0'), &v) || v > limit)
      return false;
  }
  if (!at_byte(r, 'e')) return false;
  ++r.at;
  return true;
}

bool value(reader &r, int level);

// A dictionary at r (its 'd' unread) inside `level` containers. on(key,
// level) reads the value of each key, which begins at r.
template <class F>
bool dict(reader &r, int level, F &&on) {
  if (level >= QUOR_BENCODE_DEPTH) return false;
  ++r.at;
  for (;;) {
    if (r.at >= r.n) return false;
    if (r.d[r.at] == 'e') break;
    quor_bspan k;
    if (!string(r, &k) || !on(k, level + 1)) return false;
  }
  ++r.at;
  return true;
}

// Any value at r inside `level` containers; the recursion is bounded by the
// depth limit, not by the input.
bool value(reader &r, int level) {
  if (r.at >= r.n) return false;
  switch (r.d[r.at]) {
    case 'i':
      return integer(r);
    case 'd':
      return dict(r, level, [&](quor_bspan, int inner) { return value(r, inner); });
    case 'l':
      if (level >= QUOR_BENCODE_DEPTH) return false;
      ++r.at;
      while (!at_byte(r, 'e'))
        if (!value(r, level + 1)) return false;
      ++r.at;
      return true;
    default: {
      quor_bspan s;
      return string(r, &s);
    }
  }
}

// A string member: s is set when the value is a string; any other value is
// read past and leaves s absent.
bool string_member(reader &r, int level, quor_bspan *s) {
  if (digit(r)) return string(r, s);
  return value(r, level);
}

bool info_dict(reader &r, int level, quor_metainfo *m) {
  bool name = false, pieces = false;
  return dict(r, level, [&](quor_bspan k, int inner) {
    if (key_is(k, "name")) {
      if (name) return false;
      name = true;
      return string_member(r, inner, &m->name);
    }
    if (key_is(k, "pieces")) {
      if (pieces) return false;
      pieces = true;
      m->pieces = digit(r);
      quor_bspan s;
      return m->pieces ? string(r, &s) : value(r, inner);
    }
    return value(r, inner);
  });
}

// Calls f with every string of every list in an announce-list that
// quor_metainfo_read has already checked; tiers and trackers of other types
// are passed over.
template <class F>
void each_tracker(quor_bspan list, F &&f) {
  reader r{list.p, list.n, 1};
  while (r.at < r.n && !at_byte(r, 'e')) {
    if (!at_byte(r, 'l')) {
      if (!value(r, 1)) return;
      continue;
    }
    ++r.at;
    while (r.at < r.n && !at_byte(r, 'e')) {
      quor_bspan s = {};
      if (!string_member(r, 2, &s)) return;
      if (s.p) f(s);
    }
    ++r.at;
  }
}
}  // namespace

int quor_metainfo_read(const unsigned char *d, size_t n, quor_metainfo *m) {
  *m = {};
  if (!d || n == 0 || d[0] != 'd') return -1;
  reader r{d, n, 0};
  quor_metainfo t = {};
  bool info = false, announce = false, list = false;
  bool ok = dict(r, 0, [&](quor_bspan k, int level) {
    size_t start = r.at;
    if (key_is(k, "info")) {
      // Two info dictionaries would make the hash ambiguous.
      if (info || !at_byte(r, 'd')) return false;
      info = true;
      if (!info_dict(r, level, &t)) return false;
      t.info = {d + start, r.at - start};
      return true;
    }
    if (key_is(k, "announce")) {
      if (announce) return false;
      announce = true;
      return string_member(r, level, &t.announce);
    }
    if (key_is(k, "announce-list")) {
      if (list) return false;
      list = true;
      if (!value(r, level)) return false;
      if (d[start] == 'l') t.announce_list = {d + start, r.at - start};
      return true;
    }
    return value(r, level);
  });
  if (!ok || r.at != n || !info) return -1;
  *m = t;
  return 0;
}

size_t quor_magnet_write(const quor_metainfo *m, char *w) {
  unsigned char h[20];
  quor_sha1(m->info.p, m->info.n, h);
  memcpy(w, k_xt, k_xt_len);
  size_t o = k_xt_len;
  for (unsigned char b : h) {
    w[o++] = k_hex[b >> 4];
    w[o++] = k_hex[b & 15];
  }
  if (m->name.p && m->name.n) {
    memcpy(w + o, "&dn=", 4);
    o += 4;
    const unsigned char *s = m->name.p;
    size_t wrote;
    size_t k = quor_pct_put(w + o, QUOR_MAGNET_MAX - o, s, m->name.n, &wrote);
    if (k < m->name.n) {
      // A name too long for the bound is cut before the character that does
      // not fit: back over its continuation bytes to its lead byte. Bytes
      // that are no UTF-8 character are cut where they stop fitting. Every
      // byte stepped back over is >= 0x80, so it took three characters.
      size_t cut = k;
      while (cut > 0 && k - cut < 3 && (s[cut] & 0xC0) == 0x80) --cut;
      if (s[cut] < 0xC0) cut = k;
      wrote -= 3 * (k - cut);
    }
    o += wrote;
  }
  quor_bspan kept[k_max_trackers];
  int nk = 0;
  auto add = [&](quor_bspan t) {
    if (nk == k_max_trackers || t.n == 0 || QUOR_MAGNET_MAX - o < 4) return;
    for (int i = 0; i < nk; ++i)
      if (kept[i].n == t.n && memcmp(kept[i].p, t.p, t.n) == 0) return;
    size_t wrote;
    // A tracker goes in whole or not at all; what a refused one wrote past
    // o is overwritten or cut off by the final NUL.
    if (quor_pct_put(w + o + 4, QUOR_MAGNET_MAX - o - 4, t.p, t.n, &wrote) < t.n) return;
    memcpy(w + o, "&tr=", 4);
    o += 4 + wrote;
    kept[nk++] = t;
  };
  if (m->announce.p) add(m->announce);
  if (m->announce_list.p) each_tracker(m->announce_list, add);
  w[o] = '\0';
  return o;
}

MIVO_EXPORT int quor_torrent_magnet(const void *data, size_t len, char *out, int cap) {
  const bool usable = out && cap > 0;
  quor_metainfo m;
  // out is written only at the end, so that it may even be the input.
  if (quor_metainfo_read(static_cast<const unsigned char *>(data), len, &m) || !m.pieces) {
    if (usable) out[0] = '\0';
    return MIVO_E_CONFIG;
  }
  char w[QUOR_MAGNET_MAX + 1];
  size_t n = quor_magnet_write(&m, w);
  if (!usable) return static_cast<int>(n + 1);
  if (n >= static_cast<size_t>(cap)) {
    out[0] = '\0';
    return MIVO_E_BUFFER;
  }
  memcpy(out, w, n + 1);
  return MIVO_OK;
}
