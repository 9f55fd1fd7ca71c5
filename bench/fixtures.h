// Seeded answers in the shape the service sends them: 4-space pretty
// printing, "\/" for every slash, "\uXXXX" for everything outside ASCII,
// 13-character string ids, "selected" as 0/1, and names that now and then
// hold quotes, backslashes, UTF-8 and control characters.
#ifndef QUOR_BENCH_FIXTURES_H
#define QUOR_BENCH_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

// The API key every fixture uses and the settings document that carries it.
extern const char *const k_key;
std::string settings_doc();  // about 300 bytes

// One page of the "/torrents" listing holding `rows` torrents.
std::string torrents_page(uint64_t seed, int rows);
// A "torrents/info" answer with `files` files; *id gets the torrent id.
std::string torrent_info(uint64_t seed, int files, std::string *id);
// An "unrestrict/link" answer (about 400 bytes) and the listing entry that
// leads to it (a download item, as the library lists it).
std::string unrestrict_answer(uint64_t seed);
std::string stream_entry(uint64_t seed);

// URL of page p of an endpoint with the fixtures' key, as the library asks.
std::string page_url(const char *endpoint, int page);
std::string info_url(const std::string &id);
std::string unrestrict_url(const std::string &link);
std::string entry_link(uint64_t seed);

}  // namespace qb

#endif  // QUOR_BENCH_FIXTURES_H
