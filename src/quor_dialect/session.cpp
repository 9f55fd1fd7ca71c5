// The per-call session: transport, settings and API host of one operation.
#include "quor_internal.h"

int quor_sess_open(quor_sess *s, const brenvik_io *io, const quor_cfg *cfg,
                   char *msg, size_t mn) {
  s->auth = nullptr;
  s->host = nullptr;
  s->io = io;
  s->cfg = cfg;
  s->host = quor_strdup(cfg->host ? cfg->host : QUOR_DEFAULT_HOST);
  if (!s->host) {
    return quor_oom(msg, mn);
  }
  return 0;
}

void quor_sess_close(quor_sess *s) {
  quor_free(s->host);
  s->io = nullptr;
  s->cfg = nullptr;
  s->auth = nullptr;
  s->host = nullptr;
}
