// quor_dialect: the service operations. The session, the one request step
// to the service API, and validate, list, the torrent folder, stream
// resolution and the download pipeline.
#ifndef QUOR_DIALECT_H
#define QUOR_DIALECT_H

#include "brenvik-io.h"
#include "quor_internal.h"
#include "quor_util.h"
#include "quor_wire.h"

// ---------------------------------------------------------------------------
// Session: transport, settings and API base of one call.
struct quor_sess {
  const brenvik_io *io;  // borrowed
  const quor_cfg *cfg;   // borrowed; cfg->apikey is the credential
  char *base;            // owned "https://<host>/rest/1.0" of this call
};

[[nodiscard]] int quor_sess_open(quor_sess *s, const brenvik_io *io, const quor_cfg *cfg, char *msg,
                                 size_t mn);
void quor_sess_close(quor_sess *s);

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
  ~quor_answer();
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

// ---------------------------------------------------------------------------
// Folder listings.
// The folder folder_id (null counts as ""): "" the root, "torrents" or
// "/torrents", "downloads" or "/downloads", "t" or "T" and a torrent id.
[[nodiscard]] int quor_do_list(quor_sess *s, const char *folder_id, quor_buf *out, char *msg,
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
// *hand_on tells whether a failure hands out's document on beside its error
// (the Fallback document of a transfer that never became ready); every other
// failure leaves nothing as the call's result.
[[nodiscard]] int quor_do_download(quor_sess *s, const char *config_json, int writes_allowed,
                                   quor_buf *out, bool *hand_on, char *msg, size_t mn);

#endif  // QUOR_DIALECT_H
