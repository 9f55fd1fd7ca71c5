// The floor: the least work that produces the same documents from the same
// answers. One yyjson read of each answer and one tight pass that writes the
// items into a buffer kept from call to call.
#ifndef QUOR_BENCH_FLOOR_H
#define QUOR_BENCH_FLOOR_H

#include <cstddef>
#include <string>
#include <vector>

namespace qb {

struct out_buf {
  char *p = nullptr;
  size_t n = 0;
  size_t cap = 0;
  ~out_buf();
  void reserve(size_t more);  // room for more bytes after n
  std::string str() const { return std::string(p, n); }
};

// Escapes s as inside a JSON string (the library's escapes) at w; w must
// have room for 6 bytes per byte of s.
char *esc(char *w, const char *s, size_t n);

// The torrents listing of the pages, first max_items rows.
void floor_torrents(const std::vector<const std::string *> &pages, size_t max_items, out_buf &o);
// The torrent folder of one "torrents/info" answer.
void floor_folder(const std::string &answer, out_buf &o);
// The stream document: the settings, the entry and the answer each read once.
void floor_stream(const std::string &settings, const std::string &entry, const std::string &answer,
                  out_buf &o);

}  // namespace qb

#endif  // QUOR_BENCH_FLOOR_H
