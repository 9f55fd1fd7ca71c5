/* Flat interface: plain exported functions over the handler table.
 *
 * The host selects a transport once for the whole process, then calls the
 * four operations with the settings, the argument and a buffer. The last
 * result and the last error are kept per calling thread.
 *
 * Texts returned by quor_result_json, quor_last_error, quor_redact,
 * quor_fake_last_body and quor_fake_last_url belong to the library and to
 * the calling thread: do not free them; they stay valid until the same
 * thread's next call of the same kind (the next operation for the first two).
 * Constant texts (version, runtime type, base URL) live as long as the
 * process. Every function may be called from any thread.
 */
#ifndef QUOR_H
#define QUOR_H

#include <stddef.h>

#include "brenvik-io.h"
#include "mivo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transport selection. quor_set_io copies the table (it need not outlive the
 * call; its ctx must stay valid while selected); NULL selects nothing.
 * Returns 0, or MIVO_E_CONFIG when http_get or http_post is missing, leaving
 * the selection unchanged. Each operation starts with its own copy of the
 * selected table, so the selection may change while operations run on other
 * threads; those finish with the table (and ctx) they started with. */
MIVO_EXPORT int quor_set_io(const brenvik_io *io);
/* The library carries no network transport: always MIVO_E_NOTSUPPORTED. */
MIVO_EXPORT int quor_use_curl(void);
/* Selects the built-in scripted fake transport; returns 0. */
MIVO_EXPORT int quor_use_fake(void);

/* The four operations. With out_json NULL or cap <= 0 an operation is a size
 * probe: it runs, keeps the answer for the thread (quor_result_json) and
 * returns MIVO_OK on success. */
MIVO_EXPORT int quor_validate(const char *settings_json, char *out_json, int cap);
MIVO_EXPORT int quor_list(const char *settings_json, const char *folder_id, char *out_json,
                          int cap);
MIVO_EXPORT int quor_stream_url(const char *settings_json, const char *entry_json, char *out_json,
                                int cap);
MIVO_EXPORT int quor_download(const char *settings_json, const char *config_json, char *out_json,
                              int cap);

/* The calling thread's last result and last error; "" when there is none. */
MIVO_EXPORT const char *quor_result_json(void);
MIVO_EXPORT const char *quor_last_error(void);

/* Identity. */
MIVO_EXPORT const char *quor_version(void);      /* "1.0.0" */
MIVO_EXPORT const char *quor_runtime_type(void); /* "REALDEBRID" */
MIVO_EXPORT int quor_caps(void);                 /* 47 */
MIVO_EXPORT const char *quor_base_url(void);     /* the API base URL */

/* Process-wide write permission for downloads: nonzero allows, 0 refuses
 * (the state at load). Returns 0. */
MIVO_EXPORT int quor_allow_writes(int enable);

/* The url with user information dropped and the values of auth_token, apikey
 * and token masked; at most 2047 characters, in a per-thread array. */
MIVO_EXPORT const char *quor_redact(const char *url);

/* Media and link tests. */
MIVO_EXPORT int quor_is_video_path(const char *path);
MIVO_EXPORT int quor_is_torrent_file(const char *bytes, size_t n);
MIVO_EXPORT int quor_parse_season_episode(const char *filename, int *out_season, int *out_episode);
MIVO_EXPORT int quor_is_magnet_link(const char *link);

/* Longest magnet link quor_torrent_magnet writes, without its NUL: a buffer
 * of QUOR_MAGNET_MAX + 1 bytes always holds it. */
#define QUOR_MAGNET_MAX 2048

/* The magnet link of a .torrent file, for a transport whose GET answered
 * with one (see brenvik-io.h). Reads the bencoded metainfo of len bytes at
 * data (binary; NUL bytes are data; nothing past len is read; the caller
 * keeps ownership) and writes into out the NUL-terminated text
 *   magnet:?xt=urn:btih:<40 lower-case hex digits>&dn=<name>&tr=<tracker>...
 * The hash is the SHA-1 of the exact bytes of the "info" dictionary (the v1
 * info-hash). dn is the info dictionary's "name", left out when that is
 * absent, empty or no string. The trackers are "announce" and then every
 * tracker of "announce-list" (a list of tiers, each a list of strings), in
 * order, each once, at most 10; empty ones, values that are no strings and
 * tiers that are no lists are passed over. Values are percent-encoded (every byte but
 * letters, digits and "-._~"). The whole is at most QUOR_MAGNET_MAX (2048)
 * bytes, so that its encoded form fits a request URL of the add step: a
 * tracker that would pass the bound is left off (later, shorter ones may
 * still go in), and a name that alone would pass it is cut before the first
 * UTF-8 character that does not fit.
 *
 * Returns:
 *  - MIVO_OK with the link in out;
 *  - with out NULL or cap <= 0 (a size probe): the size the link needs, NUL
 *    included, as a positive number (at most QUOR_MAGNET_MAX + 1); nothing is
 *    written;
 *  - MIVO_E_CONFIG when the bytes are not exactly one bencoded dictionary
 *    holding an "info" dictionary (strict reading: lengths inside the input,
 *    integers of at most 64 bits without leading zeros or "-0", at most 64
 *    nested lists and dictionaries, nothing after the dictionary, none of
 *    "info", "name", "pieces", "announce" and "announce-list" twice in its
 *    dictionary; key order is not checked), or when info holds no "pieces" string (a
 *    version-2-only torrent has no v1 info-hash); data NULL or len 0 too;
 *  - MIVO_E_BUFFER when the link and its NUL do not fit into cap bytes.
 * On every failure nothing but an empty string is left in out (when out is
 * usable). No allocation, no state: safe from any thread; data and out may
 * even be the same array. */
MIVO_EXPORT int quor_torrent_magnet(const void *data, size_t len, char *out, int cap);

/* Scripted fake transport. Routes pair a method ("GET" or "POST") and an
 * exact URL with an answer or a transport failure. set/fail return 0,
 * MIVO_E_CONFIG for a bad method or NULL url, MIVO_E_BUFFER when memory runs
 * out. */
MIVO_EXPORT void quor_fake_reset(void);
MIVO_EXPORT int quor_fake_set(const char *method, const char *url, int status, const char *body);
MIVO_EXPORT int quor_fake_fail(const char *method, const char *url, const char *error);
/* Requests matched by routes of url (any method when method is NULL); with a
 * NULL url, every request since the last reset. */
MIVO_EXPORT int quor_fake_calls(const char *method, const char *url);
/* Last non-empty body posted to the POST route of url, or "". */
MIVO_EXPORT const char *quor_fake_last_body(const char *url);
/* URL of the latest request since the last reset, or "". */
MIVO_EXPORT const char *quor_fake_last_url(void);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_H */
