// The per-call session: transport, settings and API base URL of one operation.
#include "quor_dialect.h"

int quor_sess_open(quor_sess *s, const brenvik_io *io, const quor_cfg *cfg, char *msg, size_t mn) {
  s->io = io;
  s->cfg = cfg;
  // Every request of the call starts with the same base, so it is written once.
  quor_buf b = {};
  if (quor_buf_add(&b, "https://", 8) ||
      quor_buf_adds(&b, cfg->host ? cfg->host : QUOR_DEFAULT_HOST) ||
      quor_buf_add(&b, "/rest/1.0", 9)) {
    quor_buf_free(&b);
    s->base = nullptr;
    return quor_oom(msg, mn);
  }
  s->base = b.p;
  return 0;
}

void quor_sess_close(quor_sess *s) {
  quor_free(s->base);
  s->io = nullptr;
  s->cfg = nullptr;
  s->base = nullptr;
}
