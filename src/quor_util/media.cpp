// Video-file, .torrent-file and magnet-link tests: pure predicates, no allocation.
#include <string.h>

#include "quor.h"
#include "quor_util.h"

const char *const k_video_ext[16] = {
    ".m4v", ".mp4", ".mkv", ".avi", ".rmvb", ".webm", ".m2ts", ".ogv",
    ".flv", ".mpg", ".m3u", ".mov", ".vob",  ".mpeg", ".f4v",  ".rm",
};

namespace {
// Longest extension that can match, dot included; longer ones are refused
// before the copy so that it always fits the stack array.
constexpr size_t k_ext_max = 15;

bool at(const unsigned char *b, size_t n, size_t p, const char *pat, size_t len) {
  return p + len <= n && memcmp(b + p, pat, len) == 0;
}
}  // namespace

int quor_path_is_video(const char *path) {
  if (!path || !*path) return 0;
  const char *dot = strrchr(path, '.');
  if (!dot || dot == path) return 0;
  size_t len = strlen(dot);
  if (len > k_ext_max) return 0;
  char ext[k_ext_max + 1];
  for (size_t i = 0; i <= len; ++i) {
    char c = dot[i];
    ext[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  for (const char *e : k_video_ext)
    if (strcmp(ext, e) == 0) return 1;
  return 0;
}

// A byte search for the bencoded keys of a metainfo dictionary, not a parse:
// "4:info" plus either a tracker ("8:announce") or a file list ("6:length"
// and "4:path"). Every pattern must lie wholly inside the n bytes.
int quor_sniff_torrent(const unsigned char *b, size_t n) {
  if (!b || n < 16 || b[0] != 'd') return 0;
  bool announce = false, length = false, info = false, path = false;
  auto known = [&] { return info && (announce || (length && path)); };
  for (size_t p = 0; p + 6 <= n; ++p) {
    if (known()) return 1;
    if (!announce && at(b, n, p, "8:announce", 10)) announce = true;
    if (!length && at(b, n, p, "6:length", 8)) length = true;
    if (!info && at(b, n, p, "4:info", 6)) info = true;
    if (!path && at(b, n, p, "4:path", 6)) path = true;
  }
  return known() ? 1 : 0;
}

MIVO_EXPORT int quor_is_video_path(const char *path) { return quor_path_is_video(path); }

MIVO_EXPORT int quor_is_torrent_file(const char *bytes, size_t n) {
  return quor_sniff_torrent(reinterpret_cast<const unsigned char *>(bytes), n);
}

namespace {
constexpr bool base32(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
}

int is_hex32(const char *s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
  }
  return 1;
}
}  // namespace

int quor_link_is_magnet(const char *link) {
  if (!link || strncmp(link, "magnet:?", 8) != 0) return 0;
  const char *xt = strstr(link, "xt=urn:btih:");
  if (!xt) return 0;
  const char *hash = xt + 12;
  size_t n = strcspn(hash, "&");
  if (n == 32) {
    for (size_t i = 0; i < n; ++i)
      if (!base32(hash[i])) return 0;
    return 1;
  }
  if (n == 40) return is_hex32(hash, n);
  return 0;
}

MIVO_EXPORT int quor_is_magnet_link(const char *link) { return quor_link_is_magnet(link); }
