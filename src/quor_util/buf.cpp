// Growable text buffer, its JSON and percent encoders, string duplicators.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quor_internal.h"

namespace {
constexpr char k_hex_lower[] = "0123456789abcdef";
constexpr char k_hex_upper[] = "0123456789ABCDEF";

// Marks b as failed; the failing append returns what this returns.
int fail(quor_buf *b) {
  b->failed = true;
  return -1;
}

// Makes room for k more bytes plus the NUL: 256 first, then doubling. A
// buffer that failed once makes no more room.
int grow(quor_buf *b, size_t k) {
  if (b->failed) return -1;
  size_t need;
  if (__builtin_add_overflow(b->n, k, &need) || __builtin_add_overflow(need, size_t{1}, &need))
    return fail(b);
  if (b->cap >= need) return 0;
  size_t c = b->cap ? b->cap : 256;
  while (c < need) {
    if (c & (size_t{1} << (sizeof(size_t) * 8 - 1))) return fail(b);
    c *= 2;
  }
  char *p = static_cast<char *>(quor_realloc(b->p, c));
  if (!p) return fail(b);
  b->p = p;
  b->cap = c;
  return 0;
}

// Encoded width of every byte: 1 for those that stay as they are in a
// percent-encoded value (letters, digits, "-", ".", "_", "~"), else 3.
struct pct_table {
  unsigned char w[256];
  constexpr pct_table() : w() {
    for (int c = 0; c < 256; ++c) {
      bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_' || c == '~';
      w[c] = keep ? 1 : 3;
    }
  }
};
constexpr pct_table k_pct;

size_t pct_len(const unsigned char *q) {
  size_t n = 0;
  for (; *q; ++q) n += k_pct.w[*q];
  return n;
}

// Writes the encoding of q at w (pct_len bytes, no NUL). Runs of bytes that
// stay as they are go in one copy: credentials and ids are mostly such runs.
void pct_write(char *w, const unsigned char *q) {
  for (;;) {
    const unsigned char *run = q;
    while (k_pct.w[*q] == 1) ++q;  // NUL has width 3 and ends the run
    memcpy(w, run, static_cast<size_t>(q - run));
    w += q - run;
    if (*q == 0) return;
    *w++ = '%';
    *w++ = k_hex_upper[*q >> 4];
    *w++ = k_hex_upper[*q & 15];
    ++q;
  }
}

// Bytes needing an escape inside a JSON string, and the letter of those
// with a short one ("\t" and the like; the others take "\u00XX").
struct esc_table {
  bool v[256];
  char short_form[256];
  constexpr esc_table() : v(), short_form() {
    for (int i = 0; i < 0x20; ++i) v[i] = true;
    v[0x22] = v[0x5C] = v[0x7F] = true;
    short_form[static_cast<unsigned char>('\t')] = 't';
    short_form[static_cast<unsigned char>('\n')] = 'n';
    short_form[static_cast<unsigned char>('\r')] = 'r';
    short_form[static_cast<unsigned char>('"')] = '"';
    short_form[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr esc_table k_esc;
}  // namespace

int quor_buf_add(quor_buf *b, const char *s, size_t n) {
  if (!b || (n && !s)) return -1;
  if (grow(b, n)) return -1;
  // grow() leaves a block behind every success, which the analyzer cannot see.
  if (n) memcpy(b->p + b->n, s, n);  // NOLINT(clang-analyzer-core.NonNullParamChecker)
  b->n += n;
  b->p[b->n] = '\0';
  return 0;
}

int quor_buf_adds(quor_buf *b, const char *s) {
  if (!b) return -1;
  return quor_buf_add(b, s, strlen(s));
}

int quor_buf_addf(quor_buf *b, const char *fmt, ...) {
  char tmp[512];
  va_list ap;
  va_start(ap, fmt);
  int w = vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (!b) return -1;
  if (w < 0) return fail(b);
  if (w <= 511) return quor_buf_add(b, tmp, static_cast<size_t>(w));
  char *h = static_cast<char *>(quor_malloc(static_cast<size_t>(w) + 1));
  if (!h) return fail(b);
  va_start(ap, fmt);
  vsnprintf(h, static_cast<size_t>(w) + 1, fmt, ap);
  va_end(ap);
  int rc = quor_buf_add(b, h, static_cast<size_t>(w));
  quor_free(h);
  return rc;
}

int quor_buf_add_ll(quor_buf *b, long long v) {
  char tmp[24];
  char *e = tmp + sizeof tmp;
  char *p = e;
  // Work on the magnitude as unsigned so that LLONG_MIN needs no special case.
  unsigned long long u =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = '-';
  return quor_buf_add(b, p, static_cast<size_t>(e - p));
}

int quor_buf_json_esc(quor_buf *b, const char *s) {
  if (!b) return -1;
  const unsigned char *run = reinterpret_cast<const unsigned char *>(s);
  const unsigned char *q = run;
  for (;; ++q) {
    unsigned char c = *q;
    if (c == 0) break;
    if (!k_esc.v[c]) continue;
    if (q > run &&
        quor_buf_add(b, reinterpret_cast<const char *>(run), static_cast<size_t>(q - run)))
      return -1;
    char e[6];
    size_t en = 2;
    e[0] = '\\';
    if (char t = k_esc.short_form[c]) {
      e[1] = t;
    } else {
      e[1] = 'u';
      e[2] = '0';
      e[3] = '0';
      e[4] = k_hex_lower[c >> 4];
      e[5] = k_hex_lower[c & 15];
      en = 6;
    }
    if (quor_buf_add(b, e, en)) return -1;
    run = q + 1;
  }
  if (q > run)
    return quor_buf_add(b, reinterpret_cast<const char *>(run), static_cast<size_t>(q - run));
  return 0;
}

int quor_buf_json_str(quor_buf *b, const char *s) {
  if (!b) return -1;
  if (!s) return quor_buf_add(b, "null", 4);
  if (quor_buf_add(b, "\"", 1)) return -1;
  if (quor_buf_json_esc(b, s)) return -1;
  return quor_buf_add(b, "\"", 1);
}

char *brenvik_percent_encode(const char *s) {
  const unsigned char *q = reinterpret_cast<const unsigned char *>(s ? s : "");
  size_t n = pct_len(q);
  char *o = static_cast<char *>(quor_malloc(n + 1));
  if (!o) return nullptr;
  pct_write(o, q);
  o[n] = '\0';
  return o;
}

bool quor_pct_keeps(unsigned char c) { return k_pct.w[c] == 1; }

size_t quor_pct_put(char *w, size_t room, const unsigned char *s, size_t n, size_t *wrote) {
  size_t i = 0, o = 0;
  for (; i < n; ++i) {
    unsigned char c = s[i];
    if (k_pct.w[c] > room - o) break;
    if (k_pct.w[c] == 1) {
      w[o++] = static_cast<char>(c);
    } else {
      w[o++] = '%';
      w[o++] = k_hex_upper[c >> 4];
      w[o++] = k_hex_upper[c & 15];
    }
  }
  *wrote = o;
  return i;
}

int quor_buf_add_pct(quor_buf *b, const char *s) {
  if (!b) return -1;
  const unsigned char *q = reinterpret_cast<const unsigned char *>(s ? s : "");
  size_t n = pct_len(q);
  if (grow(b, n)) return -1;
  pct_write(b->p + b->n, q);
  b->n += n;
  b->p[b->n] = '\0';
  return 0;
}

int quor_buf_query(quor_buf *b, const char *key, const char *val) {
  if (!b || !key) return -1;
  bool has_q = b->p && memchr(b->p, '?', b->n);
  // The separator, key and "=" go in only with the value: on failure the
  // buffer is left as it was.
  size_t start = b->n;
  if (quor_buf_add(b, has_q ? "&" : "?", 1) || quor_buf_adds(b, key) || quor_buf_add(b, "=", 1) ||
      quor_buf_add_pct(b, val)) {
    if (b->p) {
      b->n = start;
      b->p[start] = '\0';
    }
    return -1;
  }
  return 0;
}

void quor_buf_free(quor_buf *b) {
  quor_free(b->p);
  b->p = nullptr;
  b->n = 0;
  b->cap = 0;
  b->failed = false;
}

char *quor_strndup(const char *s, size_t n) {
  if (!s) return nullptr;
  char *o = static_cast<char *>(quor_malloc(n + 1));
  if (!o) return nullptr;
  memcpy(o, s, n);
  o[n] = '\0';
  return o;
}

char *quor_strdup(const char *s) {
  if (!s) return nullptr;
  return quor_strndup(s, strlen(s));
}

namespace {
// Length of the well-formed UTF-8 character at s, of which avail bytes may be
// read; 0 when the bytes do not begin one. *cut is set when they would, but
// the character runs past avail.
size_t utf8_char(const unsigned char *s, size_t avail, bool *cut) {
  *cut = false;
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if (i >= avail) {
      *cut = true;
      return 0;
    }
    unsigned char b = s[i];
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
  }
  return len;
}
}  // namespace

size_t quor_text_copy(char *out, size_t cap, const char *s, size_t n) {
  if (!out || cap == 0) return 0;
  size_t w = 0;
  if (s) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    const size_t len = strnlen(s, n);
    const size_t room = cap - 1;
    for (size_t i = 0; i < len;) {
      bool cut;
      size_t k = utf8_char(u + i, len - i, &cut);
      if (cut) break;  // the bound falls inside the character: it goes whole
      size_t put = k ? k : 1;
      if (w + put > room) break;
      // Each byte read makes at most one byte written, so out may be s.
      if (k)
        memmove(out + w, s + i, k);
      else
        out[w] = '?';
      w += put;
      i += put;
    }
  }
  out[w] = '\0';
  return w;
}

void quor_msg(char *msg, size_t mn, const char *fmt, ...) {
  if (!msg || mn == 0) return;
  va_list ap;
  va_start(ap, fmt);
  int w = vsnprintf(msg, mn, fmt, ap);
  va_end(ap);
  if (w < 0) {
    msg[0] = '\0';
    return;
  }
  // The bound may fall inside a character of a formatted piece.
  size_t len = static_cast<size_t>(w) < mn ? static_cast<size_t>(w) : mn - 1;
  quor_text_copy(msg, mn, msg, len);
}
