// quor_handler: the handler table, the frame of its four operations and
// the result envelope.
#ifndef QUOR_HANDLER_H
#define QUOR_HANDLER_H

#include "mivo.h"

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

#endif  // QUOR_HANDLER_H
