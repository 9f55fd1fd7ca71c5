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
 */
#ifndef BRENVIK_IO_H
#define BRENVIK_IO_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct brenvik_io {
  /* Opaque host context, passed unchanged as the first argument. */
  void *ctx;
  int (*http_get)(void *ctx, const char *url, char **out_body, long *out_status,
                  char **out_err);
  /* Note the order: request body first, content type second. */
  int (*http_post)(void *ctx, const char *url, const char *body,
                   const char *content_type, char **out_body, long *out_status,
                   char **out_err);
  /* Releases a buffer a callback handed out; may be NULL (free() is used). */
  void (*free_buf)(void *ctx, void *p);
} brenvik_io;

#ifdef __cplusplus
}
#endif

#endif /* BRENVIK_IO_H */
