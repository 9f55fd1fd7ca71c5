/* Transport table: the only way HTTP requests leave the library.
 *
 * The host fills a brenvik_io with its callbacks; the library calls them on
 * the thread that called the library, possibly from many threads at once, so
 * every callback must accept concurrent calls.
 *
 * Contract, as the library uses it:
 *  - Before each call the library sets *out_body and *out_err to NULL and
 *    *out_status to 0.
 *  - Return 0 when an HTTP exchange took place, whatever its status, and store
 *    the status and a heap-allocated, NUL-terminated body. Return nonzero when
 *    no exchange took place; a NUL-terminated error text may then be stored
 *    in *out_err. A return of 0 with a NULL body counts as a failure.
 *  - Every non-NULL buffer stored in *out_body or *out_err is handed back
 *    exactly once through free_buf(ctx, p), or through free() when free_buf
 *    is NULL.
 *  - Bodies are text: the library reads them up to their first NUL.
 *  - For POST the library never passes a NULL body or content type.
 *  - The library keeps no pointer into the call after it returns.
 *
 * What every transport writer must do besides:
 *  - A .torrent file is binary (its piece hashes hold NUL bytes), so it
 *    cannot pass as a body. When a GET answers with one (a body that is not
 *    text, or the content type application/x-bittorrent), hand back instead,
 *    as the body with the same status, the magnet link that
 *    quor_torrent_magnet (quor.h) writes from the answer's bytes; the
 *    library adds a link that answers with a magnet link as that magnet.
 *    When quor_torrent_magnet refuses the bytes of an answer that says it
 *    is a .torrent file (its content type), fail the call with an error
 *    text: cut at its first NUL, the file could not be added intact. A body
 *    of another content type that it refuses goes back as it came.
 *  - The service wants the DELETE method for /torrents/delete/{id} and PUT
 *    for /torrents/addTorrent, while the table has only GET and POST: send
 *    the library's GET of ".../torrents/delete/..." as a DELETE and its POST
 *    to ".../torrents/addTorrent" as a PUT (same URL, same body), or keep
 *    the method and add the header "X-HTTP-Verb: DELETE" or
 *    "X-HTTP-Verb: PUT". No other request changes its method.
 */
#ifndef BRENVIK_IO_H
#define BRENVIK_IO_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct brenvik_io {
  /* Opaque host context, passed unchanged as the first argument. */
  void *ctx;
  int (*http_get)(void *ctx, const char *url, char **out_body, long *out_status, char **out_err);
  /* Note the order: request body first, content type second. */
  int (*http_post)(void *ctx, const char *url, const char *body, const char *content_type,
                   char **out_body, long *out_status, char **out_err);
  /* Releases a buffer a callback handed out; may be NULL (free() is used). */
  void (*free_buf)(void *ctx, void *p);
} brenvik_io;

#ifdef __cplusplus
}
#endif

#endif /* BRENVIK_IO_H */
