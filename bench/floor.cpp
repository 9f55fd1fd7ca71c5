/*
 * Produces the same output text as the library with as little work as possible, as the baseline
 * for the benchmarks. Each floor function parses the answers with yyjson, picks the wanted members
 * of each object in one pass, and writes through a raw pointer into an out_buf. The writing
 * helpers don't check for space, so a worst-case reserve() has to come before them, and the
 * pointer must be taken after it because the buffer may move. Strings point into the parsed
 * document, which is freed once they have been copied.
 */
#include "floor.h"

#include <cstdlib>
#include <cstring>

#include <yyjson.h>

namespace qb {

namespace {

// 0: copy; else the second byte of a two-byte escape, or 'u'.
struct esc_tab {
  char v[256];
  constexpr esc_tab() : v() {
    for (int i = 0; i < 0x20; ++i) v[i] = 'u';
    v['\t'] = 't';
    v['\n'] = 'n';
    v['\r'] = 'r';
    v['"'] = '"';
    v['\\'] = '\\';
    v[0x7f] = 'u';
  }
};
constexpr esc_tab k_esc;
constexpr char k_hex[] = "0123456789abcdef";

// Writes digits backwards into t, then copies them; no terminator is added. Negating as unsigned
// keeps the smallest long long free of overflow, and the do loop makes 0 print one digit.
char *num(char *w, long long v) {
  char t[24];
  char *e = t + sizeof t, *p = e;
  unsigned long long u =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = '-';
  size_t k = static_cast<size_t>(e - p);
  std::memcpy(w, p, k);
  return w + k;
}

template <size_t N>
char *lit(char *w, const char (&s)[N]) {
  std::memcpy(w, s, N - 1);
  return w + N - 1;
}

// Compares lengths first, so memcmp() runs just on keys of equal length. The unchecked getters
// suit object keys, which JSON requires to be strings.
bool key_is(yyjson_val *k, const char *s, size_t n) {
  return unsafe_yyjson_get_len(k) == n && std::memcmp(unsafe_yyjson_get_str(k), s, n) == 0;
}

}  // namespace

out_buf::~out_buf() { std::free(p); }

// Makes room for more bytes plus a terminator, without changing n. With 4000 bytes used and 5000
// wanted, 9001 are needed, so 4096 doubles to 16384.
void out_buf::reserve(size_t more) {
  if (n + more + 1 <= cap) return;
  size_t c = cap ? cap : 4096;
  while (c < n + more + 1) c *= 2;
  // On the first call p is null and realloc() acts as malloc().
  p = static_cast<char *>(std::realloc(p, c));
  if (!p) std::abort();
  cap = c;
}

char *esc(char *w, const char *s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char e = k_esc.v[c];
    if (!e) {
      *w++ = static_cast<char>(c);
    } else if (e != 'u') {
      *w++ = '\\';
      *w++ = e;
    } else {
      w = lit(w, "\\u00");
      *w++ = k_hex[c >> 4];
      *w++ = k_hex[c & 15];
    }
  }
  return w;
}

void floor_torrents(const std::vector<const std::string *> &pages, size_t max_items, out_buf &o) {
  o.n = 0;
  o.reserve(2);
  o.p[o.n++] = '[';
  size_t items = 0;
  for (const std::string *page : pages) {
    yyjson_doc *d = yyjson_read(page->data(), page->size(), 0);
    yyjson_val *root = yyjson_doc_get_root(d);
    size_t i, m;
    yyjson_val *el;
    yyjson_arr_foreach(root, i, m, el) {
      // Leaves just this page. Later pages are still parsed but add nothing.
      if (items == max_items) break;
      yyjson_val *id = nullptr, *name = nullptr, *bytes = nullptr;
      size_t j, mm;
      yyjson_val *k, *v;
      yyjson_obj_foreach(el, j, mm, k, v) {
        // Once a member is found its test is skipped, so the first of duplicate keys counts. The
        // id and filename must be present, since their lengths are read unchecked below.
        if (!id && key_is(k, "id", 2))
          id = v;
        else if (!name && key_is(k, "filename", 8))
          name = v;
        else if (!bytes && key_is(k, "bytes", 5))
          bytes = v;
      }
      size_t il = unsafe_yyjson_get_len(id), nl = unsafe_yyjson_get_len(name);
      // The name is written once and the id three times, each byte growing to six at most: 6 and
      // 18. The 128 covers the fixed text, the number and the comma.
      o.reserve(6 * nl + 18 * il + 128);
      char *w = o.p + o.n;
      // items counts across pages, so the comma is also right between the last row of one page and
      // the first of the next.
      if (items++) *w++ = ',';
      w = lit(w, "{\"name\":\"");
      w = esc(w, unsafe_yyjson_get_str(name), nl);
      w = lit(w, "\",\"path\":\"t");
      // Remembers where the escaped id starts, so the other two places can copy it instead of
      // escaping again. This works because the buffer isn't resized within a row.
      char *ids = w;
      w = esc(w, unsafe_yyjson_get_str(id), il);
      size_t ie = static_cast<size_t>(w - ids);
      w = lit(w, "\",\"folder\":true,\"size\":");
      // A missing or non-integer size is written as -1.
      w = num(w, yyjson_is_int(bytes) ? unsafe_yyjson_get_sint(bytes) : -1);
      w = lit(w, ",\"id\":\"t");
      std::memcpy(w, ids, ie);
      w += ie;
      w = lit(w, "\",\"locator\":\"t");
      std::memcpy(w, ids, ie);
      w += ie;
      w = lit(w, "\"}");
      o.n = static_cast<size_t>(w - o.p);
    }
    yyjson_doc_free(d);
  }
  o.reserve(2);
  o.p[o.n++] = ']';
  o.p[o.n] = '\0';
}

void floor_folder(const std::string &answer, out_buf &o) {
  o.n = 0;
  o.reserve(2);
  o.p[o.n++] = '[';
  yyjson_doc *d = yyjson_read(answer.data(), answer.size(), 0);
  yyjson_val *files = yyjson_obj_get(yyjson_doc_get_root(d), "files");
  size_t i, m, items = 0;
  yyjson_val *el;
  yyjson_arr_foreach(files, i, m, el) {
    yyjson_val *id = nullptr, *path = nullptr, *bytes = nullptr;
    size_t j, mm;
    yyjson_val *k, *v;
    yyjson_obj_foreach(el, j, mm, k, v) {
      if (!id && key_is(k, "id", 2))
        id = v;
      else if (!path && key_is(k, "path", 4))
        path = v;
      else if (!bytes && key_is(k, "bytes", 5))
        bytes = v;
    }
    size_t pl = unsafe_yyjson_get_len(path);
    // The path appears three times, as name, path and id, hence 18 bytes per input byte.
    o.reserve(18 * pl + 128);
    char *w = o.p + o.n;
    if (items++) *w++ = ',';
    w = lit(w, "{\"name\":\"");
    char *ps = w;
    w = esc(w, unsafe_yyjson_get_str(path), pl);
    size_t pe = static_cast<size_t>(w - ps);
    w = lit(w, "\",\"path\":\"");
    std::memcpy(w, ps, pe);
    w += pe;
    w = lit(w, "\",\"folder\":false,\"size\":");
    w = num(w, yyjson_is_int(bytes) ? unsafe_yyjson_get_sint(bytes) : -1);
    w = lit(w, ",\"fileid\":");
    w = num(w, unsafe_yyjson_get_sint(id));
    w = lit(w, ",\"id\":\"");
    std::memcpy(w, ps, pe);
    w += pe;
    w = lit(w, "\"}");
    o.n = static_cast<size_t>(w - o.p);
  }
  yyjson_doc_free(d);
  o.reserve(2);
  o.p[o.n++] = ']';
  o.p[o.n] = '\0';
}

void floor_stream(const std::string &settings, const std::string &entry, const std::string &answer,
                  out_buf &o) {
  yyjson_doc *s = yyjson_read(settings.data(), settings.size(), 0);
  yyjson_doc *e = yyjson_read(entry.data(), entry.size(), 0);
  yyjson_doc *a = yyjson_read(answer.data(), answer.size(), 0);
  // What the request needs from the first two; the floor only reads it.
  volatile size_t sink = yyjson_get_len(yyjson_obj_get(yyjson_doc_get_root(s), "APIKey")) +
                         yyjson_get_len(yyjson_obj_get(yyjson_doc_get_root(e), "locator"));
  (void)sink;
  yyjson_val *root = yyjson_doc_get_root(a);
  yyjson_val *url = nullptr, *name = nullptr, *size = nullptr;
  size_t j, mm;
  yyjson_val *k, *v;
  yyjson_obj_foreach(root, j, mm, k, v) {
    if (!url && key_is(k, "download", 8))
      url = v;
    else if (!name && key_is(k, "filename", 8))
      name = v;
    else if (!size && key_is(k, "filesize", 8))
      size = v;
  }
  size_t ul = unsafe_yyjson_get_len(url), nl = unsafe_yyjson_get_len(name);
  o.n = 0;
  o.reserve(6 * (ul + nl) + 96);
  char *w = o.p;
  w = lit(w, "{\"url\":\"");
  w = esc(w, unsafe_yyjson_get_str(url), ul);
  w = lit(w, "\",\"headers\":{},\"size\":");
  long long sz = yyjson_is_int(size) ? unsafe_yyjson_get_sint(size) : -1;
  // Negative sizes also become -1, including unsigned values too large for a signed 64-bit number.
  w = num(w, sz < 0 ? -1 : sz);
  w = lit(w, ",\"name\":\"");
  w = esc(w, unsafe_yyjson_get_str(name), nl);
  w = lit(w, "\"}");
  o.n = static_cast<size_t>(w - o.p);
  o.p[o.n] = '\0';
  // Has to wait until here, because url and name point into this document.
  yyjson_doc_free(a);
  yyjson_doc_free(e);
  yyjson_doc_free(s);
}

}  // namespace qb
