// GET and POST through the host's transport table, and the status mapping.
#include <string.h>

#include "quor_util.h"

namespace {
constexpr size_t k_url_max = 8192;

// Hands a buffer the transport gave us back to it, exactly once.
void give_back(const brenvik_io *io, char *p) {
  if (!p) return;
  if (io->free_buf)
    io->free_buf(io->ctx, p);
  else
    free(p);
}

int exchange(const brenvik_io *io, bool post, const char *url, const char *ctype, const char *body,
             quor_resp *r, char *msg, size_t mn) {
  r->code = 0;
  r->body = nullptr;
  r->len = 0;
  if (!io || (post ? !io->http_post : !io->http_get)) {
    quor_msg(msg, mn, "no transport");
    return MIVO_E_NETWORK;
  }
  // strnlen: a huge URL is refused without walking all of it. A null URL is
  // the caller's fault; it goes to the transport, which reports it.
  if (url && strnlen(url, k_url_max + 1) > k_url_max) {
    quor_msg(msg, mn, "request URL longer than 8 KiB");
    return MIVO_E_NETWORK;
  }
  char *tbody = nullptr;
  char *terr = nullptr;
  long status = 0;
  int rc = post ? io->http_post(io->ctx, url, body ? body : "",
                                ctype ? ctype : "application/x-www-form-urlencoded", &tbody,
                                &status, &terr)
                : io->http_get(io->ctx, url, &tbody, &status, &terr);
  if (rc != 0 || !tbody) {
    char shown[512];
    char line[200];
    quor_redact_into(url, shown, sizeof shown);
    quor_body_line(terr ? terr : "transport failure", line, sizeof line);
    quor_msg(msg, mn, post ? "POST %s: %s" : "GET %s: %s", shown, line);
    give_back(io, tbody);
    give_back(io, terr);
    return MIVO_E_NETWORK;
  }
  give_back(io, terr);
  size_t n = strlen(tbody);
  char *copy = quor_strndup(tbody, n);
  give_back(io, tbody);
  // The exchange took place, but its answer is lost: that is no network
  // failure.
  if (!copy) return quor_oom(msg, mn);
  r->body = copy;
  r->len = n;
  r->code = status;
  return 0;
}
}  // namespace

int quor_http(const brenvik_io *io, const char *url, quor_resp *r, char *msg, size_t mn) {
  return exchange(io, false, url, nullptr, nullptr, r, msg, mn);
}

int quor_http_post(const brenvik_io *io, const char *url, const char *ctype, const char *body,
                   quor_resp *r, char *msg, size_t mn) {
  return exchange(io, true, url, ctype, body, r, msg, mn);
}

void quor_resp_free(quor_resp *r) {
  if (!r) return;
  quor_free(r->body);
  r->body = nullptr;
  r->len = 0;
  r->code = 0;
}

int quor_map_status(long s) {
  if (s >= 200 && s <= 299) return MIVO_OK;
  if (s == 401 || s == 403) return MIVO_E_AUTH;
  if (s == 429) return MIVO_E_RATE;
  if (s >= 500 && s <= 599) return MIVO_E_NETWORK;
  if (s == 404) return MIVO_E_NOTFOUND;
  return MIVO_E_PROTOCOL;
}

void quor_body_line(const char *text, char *out, size_t n) {
  if (!out || n == 0) return;
  if (!text) text = "";
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  size_t k = 0;  // the first line, read no further than the bound
  while (k < n && text[k] && text[k] != '\r' && text[k] != '\n') ++k;
  // The host's text may be cut anywhere and may not be UTF-8 at all.
  quor_text_copy(out, n, text, k);
}
