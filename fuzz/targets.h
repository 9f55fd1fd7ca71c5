// The fuzz targets: every parser of outside input, and whole operations
// through the fake transport with fuzzed answers. Each returns 0 and aborts
// when what must always hold does not: no crash, no leak, a result document
// that parses as JSON, a status among the enum, the credential never shown.
#ifndef QUOR_FUZZ_TARGETS_H
#define QUOR_FUZZ_TARGETS_H

#include <stddef.h>
#include <stdint.h>

namespace qf {

typedef int (*target_fn)(const uint8_t *data, size_t size);
struct target {
  const char *name;
  target_fn fn;
};

int settings(const uint8_t *d, size_t n);
int entry(const uint8_t *d, size_t n);
int download_request(const uint8_t *d, size_t n);
int list_page(const uint8_t *d, size_t n);
int torrent_info(const uint8_t *d, size_t n);
int unrestrict(const uint8_t *d, size_t n);
int service_error(const uint8_t *d, size_t n);
int user(const uint8_t *d, size_t n);
int add_answer(const uint8_t *d, size_t n);
int season_episode(const uint8_t *d, size_t n);
int redact(const uint8_t *d, size_t n);
int magnet(const uint8_t *d, size_t n);
int torrent_sniff(const uint8_t *d, size_t n);
int torrent_magnet(const uint8_t *d, size_t n);
int operation(const uint8_t *d, size_t n);

extern const target k_targets[];
extern const size_t k_ntargets;
const target *find(const char *name);

}  // namespace qf

#endif  // QUOR_FUZZ_TARGETS_H
