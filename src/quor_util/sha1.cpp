// SHA-1 (FIPS 180-4), for the info-hash of a .torrent file: one digest does
// not justify a crypto library in a plug-in. Not used for anything that needs
// collision resistance.
#include <string.h>

#include "quor_util.h"

namespace {
constexpr uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t be32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void block(uint32_t h[5], const unsigned char *p) {
  uint32_t w[80];
  for (size_t t = 0; t < 16; ++t) w[t] = be32(p + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdcu;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6u;
    }
    uint32_t x = rol(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = x;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}
}  // namespace

void quor_sha1_init(quor_sha1_ctx *s) {
  s->h[0] = 0x67452301u;
  s->h[1] = 0xefcdab89u;
  s->h[2] = 0x98badcfeu;
  s->h[3] = 0x10325476u;
  s->h[4] = 0xc3d2e1f0u;
  s->total = 0;
  s->fill = 0;
}

void quor_sha1_update(quor_sha1_ctx *s, const void *data, size_t n) {
  if (n == 0) return;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  s->total += n;
  if (s->fill) {
    size_t k = 64 - s->fill < n ? 64 - s->fill : n;
    memcpy(s->buf + s->fill, p, k);
    s->fill += k;
    p += k;
    n -= k;
    if (s->fill < 64) return;
    block(s->h, s->buf);
    s->fill = 0;
  }
  // Whole blocks straight from the input: no copy of a large info dictionary.
  for (; n >= 64; p += 64, n -= 64) block(s->h, p);
  if (n) memcpy(s->buf, p, n);
  s->fill = n;
}

void quor_sha1_final(quor_sha1_ctx *s, unsigned char out[20]) {
  // The length is counted in bits modulo 2^64, as the standard defines it.
  uint64_t bits = s->total * 8;
  s->buf[s->fill++] = 0x80;
  if (s->fill > 56) {
    memset(s->buf + s->fill, 0, 64 - s->fill);
    block(s->h, s->buf);
    s->fill = 0;
  }
  memset(s->buf + s->fill, 0, 56 - s->fill);
  for (int i = 0; i < 8; ++i) s->buf[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  block(s->h, s->buf);
  for (size_t i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<unsigned char>(s->h[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(s->h[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(s->h[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(s->h[i]);
  }
  s->fill = 0;
}

void quor_sha1(const void *data, size_t n, unsigned char out[20]) {
  quor_sha1_ctx s;
  quor_sha1_init(&s);
  quor_sha1_update(&s, data, n);
  quor_sha1_final(&s, out);
}
