// quor_wire: the service's answers. Each parser reads one kind of answer
// from its parsed document; the text forms are thin wrappers for tests and
// fuzzing.
#ifndef QUOR_WIRE_H
#define QUOR_WIRE_H

#include "quor_internal.h"

// yyjson's records, by name only: the parsers' callers hand documents and
// values through without reading them.
struct yyjson_doc;
struct yyjson_val;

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
// Account (the "/user" answer).
[[nodiscard]] int quor_parse_user(const char *body, size_t len, char **username, char **email,
                                  long long *premium, char **expiration, char *msg, size_t mn);
// quor_parse_user on an already parsed answer (root may be any value): the
// same outputs, messages and statuses, without the round trip through text.
[[nodiscard]] int quor_user_read(yyjson_val *root, char **username, char **email,
                                 long long *premium, char **expiration, char *msg, size_t mn);

// ---------------------------------------------------------------------------
// List pages ("/torrents" and "/downloads").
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

// Appends the usable rows of a list page's text to list (a body without
// bytes is a page without rows).
[[nodiscard]] int quor_parse_rows(const char *body, size_t len, quor_rows *list, char *msg,
                                  size_t mn);
void quor_rows_free(quor_rows *list);
// One element of a listing page read in place: the texts are borrowed from
// the parsed document and live as long as it does.
struct quor_row_ref {
  const char *id;  // string id, or null when the id is an integer
  long long num;   // the integer id when id is null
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
// Torrent record ("/torrents/info").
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
// ---------------------------------------------------------------------------
// Unrestricted link ("/unrestrict/link").
[[nodiscard]] int quor_parse_unrestrict(const char *body, size_t len, char **url, char **filename,
                                        long long *filesize, char *msg, size_t mn);
// quor_parse_unrestrict without the copies: on MIVO_OK *url and *filename
// point into *doc, which the caller releases; on failure *doc is null.
[[nodiscard]] int quor_unrestrict_view(const char *body, size_t len, yyjson_doc **doc,
                                       const char **url, const char **filename, long long *filesize,
                                       char *msg, size_t mn);

#endif  // QUOR_WIRE_H
