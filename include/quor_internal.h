// Internal declarations of the library. Not installed; C++ only.
//
// Conventions: operations return mivo status codes; utilities return 0 or -1
// as a plain failure flag that their callers turn into a status and a message.
// Every step that fails writes one line into the caller's message array
// (msg, mn) with bounded formatting. Every function that returns a status or
// a flag is [[nodiscard]]: an answer dropped on the floor is a fault hidden.
#ifndef QUOR_INTERNAL_H
#define QUOR_INTERNAL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <yyjson.h>

#include "brenvik-io.h"
#include "mivo.h"
#include "quor.h"

#define QUOR_PRINTF(f, a) __attribute__((format(printf, f, a)))

// ---------------------------------------------------------------------------
// Allocation. Every heap block of the library comes from these, so tests can
// fail the n-th allocation on purpose (QUOR_ALLOC_HOOK builds only). Blocks
// are plain malloc blocks: free() releases them, as callers of quor_strdup
// and the transport contract expect.
#ifdef QUOR_ALLOC_HOOK
void *quor_malloc(size_t n);
void *quor_realloc(void *p, size_t n);
// Tests: fail the n-th allocation from now on, on this thread only (1-based,
// one allocation fails); 0 disarms. quor_test_alloc_tripped tells whether the
// armed allocation was reached.
void quor_test_fail_alloc(long n);
bool quor_test_alloc_tripped();
#else
inline void *quor_malloc(size_t n) { return malloc(n); }
inline void *quor_realloc(void *p, size_t n) { return realloc(p, n); }
#endif
inline void quor_free(void *p) { free(p); }

// yyjson with the library's allocator (the default allocator in the shipped
// object). Strict reading, no flags; the input is not modified.
const yyjson_alc *quor_json_alc();
yyjson_doc *quor_json_read(const char *dat, size_t len);
// Compact text of a value (malloc'ed, free() releases it), or null.
char *quor_json_write(yyjson_val *v, size_t *len);

// ---------------------------------------------------------------------------
// Mutex type: a platform mutex, statically initialised with QUOR_LOCK_INIT.
typedef pthread_mutex_t quor_lock_t;
#define QUOR_LOCK_INIT PTHREAD_MUTEX_INITIALIZER
struct quor_lock_guard {
  explicit quor_lock_guard(quor_lock_t *l) : l_(l) { pthread_mutex_lock(l_); }
  ~quor_lock_guard() { pthread_mutex_unlock(l_); }
  quor_lock_guard(const quor_lock_guard &) = delete;
  quor_lock_guard &operator=(const quor_lock_guard &) = delete;

 private:
  quor_lock_t *l_;
};

// ---------------------------------------------------------------------------
// Text buffer and encoders.
struct quor_buf {
  char *p;     // heap block, or null while nothing was ever appended
  size_t n;    // length without the NUL
  size_t cap;  // size of the block (0 while p is null)
};

[[nodiscard]] int quor_buf_add(quor_buf *b, const char *s, size_t n);
[[nodiscard]] int quor_buf_adds(quor_buf *b, const char *s);
[[nodiscard]] int quor_buf_addf(quor_buf *b, const char *fmt, ...) QUOR_PRINTF(2, 3);
[[nodiscard]] int quor_buf_json_str(quor_buf *b, const char *s);
[[nodiscard]] int quor_buf_query(quor_buf *b, const char *key, const char *val);
void quor_buf_free(quor_buf *b);
// Appends the decimal text of v (the digits "%lld" gives).
[[nodiscard]] int quor_buf_add_ll(quor_buf *b, long long v);
// Appends s with the escapes of a JSON string but without the quotes.
[[nodiscard]] int quor_buf_json_esc(quor_buf *b, const char *s);
// Appends the percent-encoded form of s (null counts as "").
[[nodiscard]] int quor_buf_add_pct(quor_buf *b, const char *s);
char *brenvik_percent_encode(const char *s);
// The same encoding into a fixed array, without allocating: encodes the
// longest prefix of the n bytes at s (NUL bytes too) whose encoding fits in
// room bytes at w, writes no NUL, sets *wrote to the bytes written and
// returns the length of that prefix (n when all of s fits).
size_t quor_pct_put(char *w, size_t room, const unsigned char *s, size_t n,
                    size_t *wrote);
char *quor_strdup(const char *s);
char *quor_strndup(const char *s, size_t n);
// The one way outside text goes into a message array: copies at most n bytes
// of s (fewer at its NUL) into out of cap bytes, NUL-terminated when cap > 0.
// The copy never ends inside a UTF-8 character and shows every byte that does
// not begin a well-formed one as '?', so that a message is always text that a
// strict JSON reader accepts, wherever it was cut. out may be s itself.
// Returns the bytes written, without the NUL.
size_t quor_text_copy(char *out, size_t cap, const char *s, size_t n);

// Scope guards: each releases what it holds when the scope ends, on every
// exit path.
struct quor_buf_guard {
  quor_buf *b;
  ~quor_buf_guard() { quor_buf_free(b); }
};
struct quor_doc_guard {
  yyjson_doc *d;
  ~quor_doc_guard() { yyjson_doc_free(d); }
};
struct quor_mem_guard {
  void *p;
  ~quor_mem_guard() { quor_free(p); }
};

// ---------------------------------------------------------------------------
// URL redaction. Needs no memory of its own: a message about a failed
// request can always be written.
void quor_redact_into(const char *url, char *out, size_t n);

// ---------------------------------------------------------------------------
// Media file tests.
extern const char *const k_video_ext[16];
[[nodiscard]] int quor_path_is_video(const char *path);
[[nodiscard]] int quor_sniff_torrent(const unsigned char *b, size_t n);

// Season and episode recognition: 1 with both written, else 0 (untouched).
[[nodiscard]] int quor_season_episode(const char *filename, int *season, int *episode);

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
// Handler settings and session.
#define QUOR_DEFAULT_HOST "api.real-debrid.com"
#define QUOR_BASE_URL "https://" QUOR_DEFAULT_HOST "/rest/1.0"

struct quor_cfg {
  char *apikey;
  char *agent;
  char *id;
  char *client_id;
  char *client_secret;
  char *refresh_token;
  char *host;
  int oauth;
};

[[nodiscard]] int quor_cfg_parse(const char *settings_json, int creds, quor_cfg *c, char *msg,
                                 size_t mn);
void quor_cfg_free(quor_cfg *c);

struct quor_sess {
  const brenvik_io *io;  // borrowed
  const quor_cfg *cfg;   // borrowed; cfg->apikey is the credential
  char *base;            // owned "https://<host>/rest/1.0" of this call
};

[[nodiscard]] int quor_sess_open(quor_sess *s, const brenvik_io *io, const quor_cfg *cfg, char *msg,
                                 size_t mn);
void quor_sess_close(quor_sess *s);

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

// ---------------------------------------------------------------------------
// Service error decoding.
struct quor_errmap_row {
  int code;
  const char *message;
};
// 1 with the line written when body is a service error, 0 when it is not,
// -1 (msg untouched) when memory ran out reading it.
[[nodiscard]] int quor_parse_error(const char *body, size_t len, long status, char *msg, size_t mn);
const char *quor_error_message(int code);
// The same test on a parsed root: 1 with the line written when root is an
// object with a string "error" and a nonzero integer "error_code", else 0
// with msg untouched.
[[nodiscard]] int quor_error_line(yyjson_val *root, long status, char *msg, size_t mn);

// ---------------------------------------------------------------------------
// The scripted fake, the one transport the library carries.
const brenvik_io *quor_io_fake();

// ---------------------------------------------------------------------------
// Handler table and result envelope.
extern const mivo_handler quor_handler;
void quor_publish(int rc, const char *err, const char *json);
// Masks the credential in a finished message: every run of 4 or more bytes
// that matches the start of secret, as given or percent-encoded, wherever it
// stands. A cut (the library's own bounds, a transport's error buffer, a
// service's echo) leaves a leading part of the credential that no search for
// the whole of it would find.
void quor_scrub(char *message, const char *secret);
// Per-thread state, kept under a POSIX thread-specific key and released when
// the thread exits.
struct quor_thread {
  char *result;       // last result, or null
  size_t result_len;
  char *error;        // last error, or null for none
  const char *error_fixed;  // static text that stands for the last error
                            // instead (a copy that failed, a fixed message)
  char *fake_ret;     // the fake's last text handed to this thread
  char *redacted;     // quor_redact's array (2048 bytes), made on first use
};
// The calling thread's block, made on first use; null when it cannot be made.
quor_thread *quor_thread_state();
// The calling thread's block when it has one; never allocates.
quor_thread *quor_thread_peek();
// Marks a thread whose block could not be made, so that its readers give
// "out of memory" rather than "" after the call that failed for it.
void quor_thread_starve();
bool quor_thread_starved();
#ifdef QUOR_ALLOC_HOOK
// Tests: the next attach of a new block fails as pthread_setspecific would.
void quor_test_fail_thread_attach();
#endif
// The calling thread's slots (null when nothing is recorded).
const char *quor_thread_result();
const char *quor_thread_error();
// Replaces the calling thread's last error (the flat size probe clears it).
void quor_set_thread_error(const char *err);

// ---------------------------------------------------------------------------
// The one road of every request to the service API (the GET of a user's
// own link, which is not the API, goes straight through quor_http).
enum class quor_method { get, post };
// What quor_send hands back of a 2xx answer.
enum class quor_reply {
  body,  // the body as it came
  json,  // the parsed array or object, refused when it is the service's error
  page,  // json, where an empty body is a list page without rows (no document)
};
struct quor_pair {
  const char *key, *val;
};
struct quor_req {
  quor_method method;
  const char *name;      // leads every message about this request
  const char *endpoint;  // the path after the base URL, e.g. "/torrents/info/"
  quor_reply reply = quor_reply::body;
  const char *id = nullptr;  // percent-encoded after the endpoint
  // Percent-encoded after the credential, in order; a null key ends them. A
  // POST without a body of its own sends them as its form too.
  quor_pair query[2] = {};
  const char *body = nullptr;
  const char *ctype = nullptr;  // POST; null is a form
};
// The answer of one request; whatever it holds goes with it.
struct quor_answer {
  yyjson_doc *doc = nullptr;  // quor_reply::json and ::page
  quor_resp resp = {};        // quor_reply::body
  quor_answer() = default;
  quor_answer(const quor_answer &) = delete;
  quor_answer &operator=(const quor_answer &) = delete;
  ~quor_answer() {
    yyjson_doc_free(doc);
    quor_resp_free(&resp);
  }
};
// Builds the URL from the session, sends the request and judges the answer
// into a (empty on entry). MIVO_E_NETWORK when no exchange took place (the
// transport's line in msg); a refused status maps to its code with msg
// reading name + ": " + the decoded service error, or name + " answered
// HTTP " + the status; a parsed reply that is neither array nor object reads
// name + " did not return JSON".
[[nodiscard]] int quor_send(quor_sess *s, const quor_req &q, quor_answer *a, char *msg, size_t mn);

// ---------------------------------------------------------------------------
// Account validation.
[[nodiscard]] int quor_do_validate(quor_sess *s, const char *id, quor_buf *out, char *msg,
                                   size_t mn);
[[nodiscard]] int quor_parse_user(const char *body, size_t len, char **username, char **email,
                                  long long *premium, char **expiration, char *msg, size_t mn);
// quor_parse_user on an already parsed answer (root may be any value): the
// same outputs, messages and statuses, without the round trip through text.
[[nodiscard]] int quor_user_read(yyjson_val *root, char **username, char **email,
                                 long long *premium, char **expiration, char *msg, size_t mn);

// ---------------------------------------------------------------------------
// Folder listings.
struct quor_row {
  char *id;
  char *name;
  long long size;
  char *link;
  char *status;
};
struct quor_rows {
  quor_row *v;
  size_t n;
  size_t cap;
};

// The folder folder_id (null counts as ""): "" the root, "torrents" or
// "/torrents", "downloads" or "/downloads", "t" or "T" and a torrent id.
[[nodiscard]] int quor_do_list(quor_sess *s, const char *folder_id, quor_buf *out, char *msg,
                               size_t mn);
// Appends the usable rows of a list page's text to list (a body without
// bytes is a page without rows).
[[nodiscard]] int quor_parse_rows(const char *body, size_t len, quor_rows *list, char *msg,
                                  size_t mn);
void quor_rows_free(quor_rows *list);
// One element of a listing page read in place: the texts are borrowed from
// the parsed document and live as long as it does.
struct quor_row_ref {
  const char *id;      // string id, or null when the id is an integer
  long long num;       // the integer id when id is null
  const char *name;
  long long size;      // -1 when none
  const char *link;    // null when none
  const char *status;  // null when none
};
// The walk over a parsed list page: each(ctx, row, msg, mn) for every element
// that makes a row (it has an id and a name), in order; the first status
// other than MIVO_OK that each returns ends the walk and is returned.
// MIVO_E_PROTOCOL with "the list is not a JSON array" when root is no array.
typedef int (*quor_row_fn)(void *ctx, const quor_row_ref &row, char *msg, size_t mn);
[[nodiscard]] int quor_rows_read(yyjson_val *root, quor_row_fn each, void *ctx, char *msg,
                                 size_t mn);

// ---------------------------------------------------------------------------
// Torrent record and torrent folder.
struct quor_file {
  long long id;
  char *path;
  long long bytes;
  int selected;
};
struct quor_files {
  quor_file *v;
  size_t n;
  size_t cap;
};
struct quor_torrent {
  char *status;
  char *filename;
  long long id;
  quor_files files;
  char **links;
  size_t nlinks;
  char *json;
  // 1 when links[k] is the link of the k-th selected file: the answer's
  // "links" are all kept strings, as many as its selected files (at least
  // one), and no selected file was dropped. An archive (one link for several
  // files) and a transfer still downloading ([] links) give 0.
  int paired;
};

[[nodiscard]] int quor_parse_torrent(const char *body, size_t len, quor_torrent *t, char *msg,
                                     size_t mn);
void quor_torrent_free(quor_torrent *t);
// quor_parse_torrent on an already parsed answer. With with_json 0 the record's
// json stays null (nothing else differs); the operations do not need it.
[[nodiscard]] int quor_torrent_read(yyjson_val *root, quor_torrent *t, int with_json, char *msg,
                                    size_t mn);
// The "torrents/info" request and its record (json null) into t (empty on
// entry), for the torrent folder and the download pipeline alike.
[[nodiscard]] int quor_torrent_fetch(quor_sess *s, const char *tid, quor_torrent *t, char *msg,
                                     size_t mn);
[[nodiscard]] int quor_do_list_torrent_str(quor_sess *s, const char *tid, quor_buf *out, char *msg,
                                           size_t mn);

// ---------------------------------------------------------------------------
// Stream resolution.
[[nodiscard]] int quor_entry_link(const char *entry, char **link, char *msg, size_t mn);
[[nodiscard]] int quor_do_stream(quor_sess *s, const char *link, quor_buf *out, char *msg,
                                 size_t mn);
// The "unrestrict/link" request of one link, for stream resolution and the
// download pipeline alike: on MIVO_OK *url and *filename (null when not
// given) point into a->doc and *filesize is -1 when not given.
[[nodiscard]] int quor_unrestrict(quor_sess *s, const char *link, quor_answer *a, const char **url,
                                  const char **filename, long long *filesize, char *msg, size_t mn);
[[nodiscard]] int quor_parse_unrestrict(const char *body, size_t len, char **url, char **filename,
                                        long long *filesize, char *msg, size_t mn);
// quor_parse_unrestrict without the copies: on MIVO_OK *url and *filename
// point into *doc, which the caller releases; on failure *doc is null.
[[nodiscard]] int quor_unrestrict_view(const char *body, size_t len, yyjson_doc **doc,
                                       const char **url, const char **filename, long long *filesize,
                                       char *msg, size_t mn);

// ---------------------------------------------------------------------------
// Download request and pipeline.
struct quor_dlcfg {
  char *link;
  int full_season;
  int season;
  int episode;
  int keep_instant_only;
};

[[nodiscard]] int quor_dlcfg_parse(const char *config_json, quor_dlcfg *c, char *msg, size_t mn);
void quor_dlcfg_free(quor_dlcfg *c);
[[nodiscard]] int quor_link_is_magnet(const char *link);
// *hand_on tells whether a failure hands out's document on beside its error
// (the Fallback document of a transfer that never became ready); every other
// failure leaves nothing as the call's result.
[[nodiscard]] int quor_do_download(quor_sess *s, const char *config_json, int writes_allowed,
                                   quor_buf *out, bool *hand_on, char *msg, size_t mn);

// ---------------------------------------------------------------------------
// Bounded message writing: always NUL-terminated when mn > 0.
void quor_msg(char *msg, size_t mn, const char *fmt, ...) QUOR_PRINTF(3, 4);
// "out of memory" inside the service operations, with its status.
[[nodiscard]] inline int quor_oom(char *msg, size_t mn) {
  quor_msg(msg, mn, "out of memory");
  return MIVO_E_PROTOCOL;
}
// Whether a failed step ran out of memory (the line quor_oom writes, or one
// that starts with it): for the places that take other failures as an
// answer, where no memory must never read as no answer.
inline bool quor_is_oom(int rc, const char *msg) {
  return rc == MIVO_E_PROTOCOL && msg && !strncmp(msg, "out of memory", 13);
}

#endif  // QUOR_INTERNAL_H
