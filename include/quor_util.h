// quor_util: text and settings and requests. URL redaction, the media and
// link tests, SHA-1 and .torrent metainfo, the handler settings, and the
// HTTP requests through the transport table.
#ifndef QUOR_UTIL_H
#define QUOR_UTIL_H

#include "brenvik-io.h"
#include "quor_internal.h"

// ---------------------------------------------------------------------------
// URL redaction. Needs no memory of its own: a message about a failed
// request can always be written.
void quor_redact_into(const char *url, char *out, size_t n);

// ---------------------------------------------------------------------------
// Media file tests.
extern const char *const k_video_ext[16];
[[nodiscard]] int quor_path_is_video(const char *path);
[[nodiscard]] int quor_sniff_torrent(const unsigned char *b, size_t n);
// A magnet link the service can add ("magnet:?" with an "xt" parameter).
[[nodiscard]] int quor_link_is_magnet(const char *link);

// ---------------------------------------------------------------------------
// SHA-1 (FIPS 180-4): streaming, or one call for a whole block of bytes.
struct quor_sha1_ctx {
  uint32_t h[5];
  uint64_t total;  // bytes hashed so far
  unsigned char buf[64];
  size_t fill;  // bytes of buf waiting for a whole block
};
void quor_sha1_init(quor_sha1_ctx *s);
void quor_sha1_update(quor_sha1_ctx *s, const void *data, size_t n);
// Writes the 20-byte digest; the context must be initialised again for reuse.
void quor_sha1_final(quor_sha1_ctx *s, unsigned char out[20]);
void quor_sha1(const void *data, size_t n, unsigned char out[20]);

// The bencoded metainfo of a .torrent file, read in place: the spans point
// into the input. A span's p is null when the member is absent or has
// another type.
struct quor_bspan {
  const unsigned char *p;
  size_t n;
};
struct quor_metainfo {
  quor_bspan info;           // the exact bytes of the top-level "info" dictionary
  quor_bspan name;           // the string "name" of info
  quor_bspan announce;       // the top-level string "announce"
  quor_bspan announce_list;  // the exact bytes of the top-level list "announce-list"
  bool pieces;               // info holds the string "pieces" (a v1 torrent)
};
// 0 with m filled when the n bytes at d are exactly one bencoded dictionary
// that holds an "info" dictionary; -1 with m zeroed otherwise. Strict: every
// length lies inside the input, integers have no leading zero and no "-0"
// and fit 64 bits, containers nest at most QUOR_BENCODE_DEPTH deep (the top
// dictionary counts as one), nothing follows the top-level value, and none
// of the keys read here appears twice in its dictionary. Key order is not
// checked. Reads no byte outside [d, d + n); no allocation, linear time.
#define QUOR_BENCODE_DEPTH 64
int quor_metainfo_read(const unsigned char *d, size_t n, quor_metainfo *m);
// The magnet link of m into w (room >= QUOR_MAGNET_MAX + 1 bytes), NUL
// included; returns its length without the NUL. m must hold pieces.
size_t quor_magnet_write(const quor_metainfo *m, char *w);

// ---------------------------------------------------------------------------
// Handler settings.
#define QUOR_DEFAULT_HOST "api.real-debrid.com"
#define QUOR_BASE_URL "https://" QUOR_DEFAULT_HOST "/rest/1.0"

struct quor_cfg {
  char *apikey;
  char *agent;
  char *id;
  char *client_id;
  bool client_secret;  // present: the secrets themselves are not kept
  bool refresh_token;
  char *host;
  int oauth;
};

[[nodiscard]] int quor_cfg_parse(const char *settings_json, int creds, quor_cfg *c, char *msg,
                                 size_t mn);
void quor_cfg_free(quor_cfg *c);

// ---------------------------------------------------------------------------
// HTTP requests through the transport table.
struct quor_resp {
  long code;   // HTTP status; 0 until an exchange succeeded
  char *body;  // library-owned NUL-terminated copy, or null
  size_t len;  // bytes of body without the NUL
};

// Each returns the status of the request: 0 when the server answered (r holds
// the answer, whatever its HTTP status), MIVO_E_NETWORK when no exchange took
// place, MIVO_E_PROTOCOL ("out of memory") when the answer could not be kept.
[[nodiscard]] int quor_http(const brenvik_io *io, const char *url, quor_resp *r, char *msg,
                            size_t mn);
[[nodiscard]] int quor_http_post(const brenvik_io *io, const char *url, const char *ctype,
                                 const char *body, quor_resp *r, char *msg, size_t mn);
void quor_resp_free(quor_resp *r);
[[nodiscard]] int quor_map_status(long http_status);
void quor_body_line(const char *text, char *out, size_t n);

#endif  // QUOR_UTIL_H
