/* An HTTPS transport table (brenvik_io) built on libcurl, for hosts and for
 * the quor command-line tool. It lives outside the library, which performs
 * no network I/O of its own: a host fills a brenvik_io with quor_curl_open
 * and hands it to quor_set_io or to the handler table's operations.
 *
 * What the callbacks do:
 *  - Every answer the server gave, error statuses included, returns 0 with
 *    the status and a malloc'ed, NUL-terminated body (the whole body; one
 *    holding a NUL reads to the library as text up to it). When no exchange
 *    took place (no connection, TLS failure, time-out, a body over the size
 *    limit) they return nonzero with a malloc'ed one-line error text. The URL
 *    enters that text only redacted, and the credential never.
 *  - TLS peers are verified (certificate and host name); only http and https
 *    are spoken, on redirects too.
 *  - A plain GET follows up to max_redirects redirects. A redirect whose
 *    Location is a magnet link ends the chain: the answer's body is that
 *    magnet link, so a link that redirects to a magnet reads as a link that
 *    answers with one. POSTs and the delete GET follow no redirect.
 *  - A GET of a ".../rest/1.0/torrents/delete/..." URL carries the header
 *    "X-HTTP-Verb: DELETE" and a POST of ".../rest/1.0/torrents/addTorrent"
 *    carries "X-HTTP-Verb: PUT" (the service documents DELETE and PUT there);
 *    no other request carries the header.
 *  - Requests are paced: at most budget requests start within any window_ms,
 *    across every thread using the same table. A 429 answer is retried up to
 *    retries times, after its Retry-After or, without one, after backoff_ms
 *    doubled on every retry; a Retry-After longer than retry_wait_max_ms is
 *    not waited for. The answer that ends the retries is returned as usual.
 *  - Each call uses its own curl handle, so any number of threads may call
 *    at once; they share only the DNS and TLS-session caches and the pacing.
 */
#ifndef QUOR_CURL_H
#define QUOR_CURL_H

#include <stddef.h>

#include "brenvik-io.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quor_curl_opts {
  const char *tool;        /* names the client in the User-Agent: "<tool>/<library version>" */
  const char *cacert;      /* PEM file of a certificate authority trusted besides the
                              default ones, or NULL */
  long connect_timeout_ms; /* connecting, TLS included */
  long timeout_ms;         /* the whole of one exchange */
  int max_redirects;       /* hops a plain GET follows; 0 follows none */
  int budget;              /* requests that may start within window_ms; 0 paces nothing */
  long window_ms;
  int retries;             /* retries of a 429 answer */
  long backoff_ms;         /* first wait after a 429 without Retry-After */
  long retry_wait_max_ms;  /* longest wait for one retry */
  size_t max_body;         /* larger answers fail the request */
} quor_curl_opts;

/* Fills o with the defaults: tool "quor", no extra CA, 10 s to connect, 60 s
 * per exchange, 5 redirects, 240 requests a minute (the service allows 250),
 * 3 retries, 2 s backoff, 60 s longest wait, 64 MiB answers. */
void quor_curl_defaults(quor_curl_opts *o);

/* Makes a transport table with the options o (NULL: the defaults) in *io.
 * Returns 0, or -1 with a message in err (cap n) when libcurl cannot be set
 * up, memory runs out or the cacert file cannot be read. The strings of o are
 * copied. Call it before starting threads that use the table. */
int quor_curl_open(const quor_curl_opts *o, brenvik_io *io, char *err, size_t n);

/* Releases the table's context and zeroes *io. No call may be running on it. */
void quor_curl_close(brenvik_io *io);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_CURL_H */
