// Handler table, the frame of the four operations and the result envelope.
#include <string.h>
#include <atomic>

#include "quor.h"
#include "quor_dialect.h"
#include "quor_handler.h"
#include "quor_thread.h"

namespace {
constexpr size_t k_msg = 768;

// Write permission of downloads. One process-wide word without a lock; atomic
// (relaxed) only so that a change on one thread while another reads it is not
// a data race.
std::atomic<long> s_writes{0};

void set_result(quor_thread *t, char *r, size_t n) {
  quor_free(t->result);
  t->result = r;
  t->result_len = r ? n : 0;
}

bool inside_result(const quor_thread *t, const char *p) {
  const char *r = t->result;
  return p && r && p >= r && p <= r + t->result_len;
}

// The previous result is only readable until the next operation starts, so
// it goes now rather than beside the new one: a large listing would
// otherwise be held twice. A caller that hands it back in as an argument
// keeps it until the new result replaces it.
void drop_result(quor_thread *t, const char *settings, const char *arg) {
  if (inside_result(t, settings) || inside_result(t, arg)) return;
  set_result(t, nullptr, 0);
}

// Hands res's block to the thread as its result, without a copy.
void take_result(quor_thread *t, quor_buf *res) {
  set_result(t, res->p, res->n);
  res->p = nullptr;
  res->n = 0;
  res->cap = 0;
}

// Copies json with its NUL into out when it fits; else empties a usable out.
bool emit(const char *json, char *out, int cap) {
  bool usable = out && cap > 0;
  size_t n = strlen(json);
  if (usable && n + 1 <= static_cast<size_t>(cap)) {
    memcpy(out, json, n + 1);
    return true;
  }
  if (usable) out[0] = '\0';
  return false;
}

// The envelope. A failure records its message and, only when its step
// declared one (hand_on), the document that it hands on; whatever else the
// step left in res is a fragment and goes with it. A success hands res's
// block to the thread as it is, so that the whole document stays readable
// through quor_result_json() also when it did not fit out.
int finish(int rc, quor_buf *ok, bool hand_on, char *msg, const char *key, char *out, int cap) {
  quor_thread *t = quor_thread_peek();  // run() made it
  if (rc == 0 && !ok->p && quor_buf_add(ok, "{}", 2)) rc = quor_oom(msg, k_msg);
  // A document with a piece missing is never handed on, whatever the step
  // that wrote it said.
  if (quor_buf_failed(ok)) {
    if (rc == 0) rc = quor_oom(msg, k_msg);
    hand_on = false;
  }
  if (rc != 0) {
    quor_scrub(msg, key);
    quor_set_thread_error(msg);
    if (t) {
      if (hand_on && ok->p)
        take_result(t, ok);
      else
        set_result(t, nullptr, 0);
    }
    quor_buf e = {};
    quor_buf_guard g{&e};
    if (quor_buf_add(&e, "{\"error\":", 9) == 0 && quor_buf_json_str(&e, msg) == 0 &&
        quor_buf_add(&e, "}", 1) == 0 && out && cap > 0)
      emit(e.p, out, cap);
    return rc;
  }
  bool fits = emit(ok->p, out, cap);
  if (t) {
    // Fixed texts, so that recording the outcome of a success needs no memory.
    quor_free(t->error);
    t->error = nullptr;
    t->error_fixed = fits ? nullptr : "output buffer too small";
    take_result(t, ok);
  }
  return fits ? MIVO_OK : MIVO_E_BUFFER;
}

// Own steps of the four operations; each opens and closes its session.
int step_validate(const brenvik_io *io, const quor_cfg *cfg, quor_buf *res, char *msg) {
  quor_sess s = {};
  int rc = quor_sess_open(&s, io, cfg, msg, k_msg);
  if (rc == 0) rc = quor_do_validate(&s, cfg->id, res, msg, k_msg);
  quor_sess_close(&s);
  return rc;
}

int step_list(const brenvik_io *io, const quor_cfg *cfg, const char *f, quor_buf *res, char *msg) {
  quor_sess s = {};
  int rc = quor_sess_open(&s, io, cfg, msg, k_msg);
  if (rc == 0) rc = quor_do_list(&s, f, res, msg, k_msg);
  quor_sess_close(&s);
  return rc;
}

int step_stream(const brenvik_io *io, const quor_cfg *cfg, const char *entry, char **link,
                quor_buf *res, char *msg) {
  int rc = quor_entry_link(entry, link, msg, k_msg);
  if (rc != 0) return rc;
  quor_sess s = {};
  rc = quor_sess_open(&s, io, cfg, msg, k_msg);
  if (rc == 0) rc = quor_do_stream(&s, *link, res, msg, k_msg);
  quor_sess_close(&s);
  return rc;
}

int step_download(const brenvik_io *io, const quor_cfg *cfg, const char *config, quor_buf *res,
                  bool *hand_on, char *msg) {
  quor_sess s = {};
  int rc = quor_sess_open(&s, io, cfg, msg, k_msg);
  if (rc == 0) {
    int writes = s_writes.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    rc = quor_do_download(&s, config, writes, res, hand_on, msg, k_msg);
  }
  quor_sess_close(&s);
  return rc;
}

enum class op { validate, list, stream, download };

// The frame shared by the four operations.
int run(op which, const brenvik_io *io, const char *settings, const char *arg, char *out, int cap) {
  // Without its block the thread could not read what the call did, so the
  // call does nothing: no request goes out.
  quor_thread *t = quor_thread_state();
  if (!t) {
    quor_thread_starve();
    emit("{\"error\":\"out of memory\"}", out, cap);
    return MIVO_E_PROTOCOL;
  }
  drop_result(t, settings, arg);
  char msg[k_msg];
  memset(msg, 0, sizeof msg);
  quor_buf res = {};
  quor_buf_guard rg{&res};
  quor_cfg cfg = {};
  int rc = quor_cfg_parse(settings, 1, &cfg, msg, k_msg);
  if (rc != 0) return finish(rc, &res, false, msg, nullptr, out, cap);

  char *link = nullptr;
  bool hand_on = false;
  if (!io) {
    quor_msg(msg, k_msg, "no transport");
    rc = MIVO_E_NETWORK;
  } else {
    switch (which) {
      case op::validate:
        rc = step_validate(io, &cfg, &res, msg);
        break;
      case op::list:
        rc = step_list(io, &cfg, arg, &res, msg);
        break;
      case op::stream:
        rc = step_stream(io, &cfg, arg, &link, &res, msg);
        break;
      case op::download:
        rc = step_download(io, &cfg, arg, &res, &hand_on, msg);
        break;
    }
  }
  int ret = finish(rc, &res, hand_on, msg, cfg.apikey, out, cap);
  quor_free(link);
  quor_cfg_free(&cfg);
  return ret;
}

int h_validate(const brenvik_io *io, const char *settings_json, char *out, int cap) {
  return run(op::validate, io, settings_json, nullptr, out, cap);
}
int h_list(const brenvik_io *io, const char *settings_json, const char *folder_id, char *out,
           int cap) {
  return run(op::list, io, settings_json, folder_id, out, cap);
}
int h_stream_url(const brenvik_io *io, const char *settings_json, const char *entry_json, char *out,
                 int cap) {
  return run(op::stream, io, settings_json, entry_json, out, cap);
}
int h_download(const brenvik_io *io, const char *settings_json, const char *config_json, char *out,
               int cap) {
  return run(op::download, io, settings_json, config_json, out, cap);
}
}  // namespace

const mivo_handler quor_handler = {
    "REALDEBRID", 47, h_validate, h_list, h_stream_url, h_download,
};

MIVO_EXPORT const mivo_handler *mivo_get(void) { return &quor_handler; }

MIVO_EXPORT int quor_allow_writes(int enable) {
  s_writes.store(enable != 0 ? 1 : 0, std::memory_order_relaxed);
  return 0;
}

void quor_publish(int rc, const char *err, const char *json) {
  quor_set_thread_error(rc != 0 ? err : nullptr);
  quor_thread *t = quor_thread_state();
  if (!t) return;
  const char *j = json ? json : "";
  size_t n = strlen(j);
  set_result(t, quor_strndup(j, n), n);
}

namespace {
constexpr bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
constexpr int hex_value(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : -1;
}
// Length of the longest start of secret at m: as given, or percent-encoded
// (hex digits of either case) as it travels in URLs.
size_t match(const char *m, const char *secret, bool encoded) {
  size_t n = 0;
  for (const unsigned char *k = reinterpret_cast<const unsigned char *>(secret); *k; ++k) {
    if (!encoded || quor_pct_keeps(*k)) {
      if (static_cast<unsigned char>(m[n]) != *k) return n;
      ++n;
      continue;
    }
    if (m[n] != '%') return n;
    if (hex_value(m[n + 1]) != (*k >> 4)) return n + 1;
    if (hex_value(m[n + 2]) != (*k & 15)) return n + 2;
    n += 3;
  }
  return n;
}

bool travels_encoded(const char *secret) {
  for (const unsigned char *k = reinterpret_cast<const unsigned char *>(secret); *k; ++k)
    if (!quor_pct_keeps(*k)) return true;
  return false;
}
}  // namespace

// Every run of 4 or more bytes that matches the start of the credential goes,
// not only the whole of it: a cut leaves a leading part, and a cut made
// outside the library (a transport's error buffer, a service's echo) leaves
// no mark of where it fell. A harmless run that happens to equal the first 4
// bytes of the credential goes too, which costs a few asterisks. A masked run
// that ends inside a character takes the rest of it, so that what is left
// stays UTF-8.
void quor_scrub(char *message, const char *secret) {
  if (!message || !secret || strlen(secret) < 4) return;
  const bool both = travels_encoded(secret);
  for (char *p = message; *p;) {
    size_t n = match(p, secret, false);
    if (both) {
      size_t e = match(p, secret, true);
      if (e > n) n = e;
    }
    if (n < 4) {
      ++p;
      continue;
    }
    while (continuation(static_cast<unsigned char>(p[n]))) ++n;
    memset(p, '*', n);
    p += n;
  }
}

const char *quor_thread_result() {
  const quor_thread *t = quor_thread_peek();
  return t ? t->result : nullptr;
}
const char *quor_thread_error() {
  const quor_thread *t = quor_thread_peek();
  if (!t) return quor_thread_starved() ? "out of memory" : nullptr;
  return t->error_fixed ? t->error_fixed : t->error;
}
// An empty error is kept as null, which every reader gives as "": a
// successful operation then costs no allocation for its error slot. A
// message that cannot be copied leaves the fixed "out of memory", so a
// failure never reads as "".
void quor_set_thread_error(const char *err) {
  quor_thread *t = quor_thread_state();
  if (!t) return;
  bool want = err && *err;
  char *e = want ? quor_strdup(err) : nullptr;
  quor_free(t->error);
  t->error = e;
  t->error_fixed = want && !e ? "out of memory" : nullptr;
}
