/* Handler interface: the constant table a media-player host fetches once with
 * mivo_get(), and the status codes every operation returns. */
#ifndef MIVO_H
#define MIVO_H

#include "brenvik-io.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define MIVO_EXPORT __attribute__((visibility("default")))
#else
#define MIVO_EXPORT
#endif

/* 0 is success; every failure is negative. */
enum mivo_status {
  MIVO_OK = 0,
  MIVO_E_AUTH = -1,          /* the service refused the credential (401, 403) */
  MIVO_E_NOTFOUND = -2,      /* what was named does not exist */
  MIVO_E_RATE = -3,          /* the service asks the caller to slow down (429) */
  MIVO_E_NETWORK = -4,       /* no HTTP exchange took place, or HTTP 5xx */
  MIVO_E_PROTOCOL = -5,      /* the service answered, but not usably */
  MIVO_E_NOTSUPPORTED = -6,  /* the built-in network transport was asked for */
  MIVO_E_REFUSED_WRITE = -7, /* a download while writes are not allowed */
  MIVO_E_CONFIG = -8,        /* the caller's input is unusable */
  MIVO_E_BUFFER = -9         /* the result does not fit into the caller's buffer;
                                the operation has run and succeeded, and its whole
                                result is kept for the calling thread: read it with
                                quor_result_json() (quor.h), do not call again */
};

/* Every operation takes the transport (may be NULL: "no transport"), the
 * handler settings as JSON text, its argument, and a caller buffer out of
 * cap bytes. The answer (or an error object {"error":"..."}) is written into
 * out as a NUL-terminated compact JSON document. With out NULL or cap <= 0
 * nothing is written and a successful operation returns MIVO_E_BUFFER.
 *
 * A result that does not fit is not lost: on MIVO_E_BUFFER the whole document
 * stays readable through quor_result_json() (and the error through
 * quor_last_error()) on the same thread until that thread's next operation.
 * Read it there instead of calling again with a bigger buffer: a second call
 * runs the whole operation again (a download would add the link to the
 * account once more). Out of memory fails an operation with MIVO_E_PROTOCOL
 * and "out of memory"; a failure leaves "" as the result, except a download
 * that never became ready, which hands its Fallback document on. */
typedef struct mivo_handler {
  const char *runtime_type; /* "REALDEBRID" */
  unsigned int caps;        /* 47 */
  int (*validate)(const brenvik_io *io, const char *settings_json, char *out, int cap);
  int (*list)(const brenvik_io *io, const char *settings_json, const char *folder_id, char *out,
              int cap);
  int (*stream_url)(const brenvik_io *io, const char *settings_json, const char *entry_json,
                    char *out, int cap);
  int (*download)(const brenvik_io *io, const char *settings_json, const char *config_json,
                  char *out, int cap);
} mivo_handler;

/* The library's one handler table; the same constant address on every call. */
MIVO_EXPORT const mivo_handler *mivo_get(void);

#ifdef __cplusplus
}
#endif

#endif /* MIVO_H */
