/* An HTTPS transport table (brenvik_io) built on libcurl, for hosts and for
 * the quor command-line tool. It lives outside the library, which performs
 * no network I/O of its own: a host fills a brenvik_io with quor_curl_open
 * and hands it to quor_set_io or to the handler table's operations.
 *
 * What the callbacks do:
 *  - Every answer the server gave, error statuses included, returns 0 with
 *    the status and a malloc'ed, NUL-terminated body. When no exchange took
 *    place (no connection, TLS failure, time-out, a body over the size limit,
 *    a refused request) they return nonzero with a malloc'ed one-line error
 *    text. A URL enters that text only through quor_redact.
 *  - API requests are those whose URL starts with "https://" + api_host + "/"
 *    (the library's URLs for the settings' host). Their auth_token query
 *    parameter is taken out of the URL and sent as the header
 *    "Authorization: Bearer <token>" instead, so no URL on the wire holds the
 *    credential. They follow no redirect: a 3xx answer is returned as it is.
 *    The GET of ".../rest/1.0/torrents/delete/<id>" goes out as DELETE and
 *    the POST of ".../rest/1.0/torrents/addTorrent" as PUT with its body.
 *  - Any other URL is a user's link: it never carries the Authorization
 *    header. A GET of one follows up to max_redirects redirects, http and
 *    https only; a redirect whose Location is a magnet link ends the chain
 *    and that magnet link becomes the body. A 2xx answer that is a .torrent
 *    file (content type application/x-bittorrent, or a body that
 *    quor_torrent_magnet reads) is handed on as the magnet link that
 *    quor_torrent_magnet writes; one it cannot read under that content type
 *    fails the call. A URL of another host that looks like an API request
 *    with a credential (an auth_token parameter and "/rest/1.0/" in its path)
 *    is refused rather than sent.
 *  - TLS peers are verified (certificate and host name); only http and https
 *    are spoken. A libcurl that refuses one of the options behind these rules
 *    fails quor_curl_open, and any later call, with a message naming it.
 *  - Requests are paced: at most budget requests start within any window_ms,
 *    across every thread using the same table. A 429 answer is retried up to
 *    retries times, after its Retry-After or, without one, after backoff_ms
 *    doubled on every retry; a Retry-After longer than retry_wait_max_ms is
 *    not waited for. The answer that ends the retries is returned as usual.
 *  - With a deadline, every exchange, redirect hop, pacing pause and retry
 *    wait of every call ends by it: an exchange is cut short, a pause or wait
 *    that would end after it is not taken (the 429 answer is then returned).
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
  long deadline_ms;        /* when > 0: every call of the table ends within this
                              many ms after quor_curl_open */
  const char *api_host;    /* the API host as the library writes it in its URLs
                              (the settings' "Host", e.g. "127.0.0.1:8443");
                              NULL or "": the host of quor_base_url() */
  int max_redirects;       /* hops the GET of a user's link follows; 0 follows none */
  int budget;              /* requests that may start within window_ms; 0 paces nothing */
  long window_ms;
  int retries;            /* retries of a 429 answer */
  long backoff_ms;        /* first wait after a 429 without Retry-After */
  long retry_wait_max_ms; /* longest wait for one retry */
  size_t max_body;        /* larger answers fail the request */
} quor_curl_opts;

/* Fills o with the defaults: tool "quor", no extra CA, 10 s to connect, 60 s
 * per exchange, no deadline, the library's API host, 5 redirects, 240
 * requests a minute (the service allows 250), 3 retries, 2 s backoff, 60 s
 * longest wait, 64 MiB answers. */
void quor_curl_defaults(quor_curl_opts *o);

/* Makes a transport table with the options o (NULL: the defaults) in *io.
 * Returns 0, or -1 with a message in err (cap n) when libcurl cannot be set
 * up or refuses an option, memory runs out or the cacert file cannot be read. The strings of o are
 * copied. Call it before starting threads that use the table. */
int quor_curl_open(const quor_curl_opts *o, brenvik_io *io, char *err, size_t n);

/* Releases the table's context and zeroes *io. No call may be running on it. */
void quor_curl_close(brenvik_io *io);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_CURL_H */
