// Handler table, the frame of the four operations and the result envelope.
#include <atomic>
#include <string.h>

#include "quor_internal.h"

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

// Records the result text for the thread by taking over res's block, the
// same text quor_publish would copy.
void publish_taking(int rc, const char *err, quor_buf *res) {
  quor_set_thread_error(rc != 0 && err ? err : "");
  quor_thread *t = quor_thread_peek();
  if (!t) return;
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

int finish(int rc, quor_buf *ok, char *msg, const char *key, char *out,
           int cap) {
  if (rc != 0) {
    quor_scrub(msg, key);
    bool partial = ok->p && ok->n;
    if (partial) publish_taking(rc, msg, ok);
    quor_buf e = {};
    quor_buf_guard g{&e};
    if (quor_buf_add(&e, "{\"error\":", 9) == 0 && quor_buf_json_str(&e, msg) == 0 &&
        quor_buf_add(&e, "}", 1) == 0 && out && cap > 0)
      emit(e.p, out, cap);
    if (!partial) quor_publish(rc, msg, "");
    return rc;
  }
  const char *doc = ok->p ? ok->p : "{}";
  bool fits = emit(doc, out, cap);
  int ret = fits ? MIVO_OK : MIVO_E_BUFFER;
  const char *err = fits ? "" : "output buffer too small";
  if (ok->p)
    publish_taking(ret, err, ok);
  else
    quor_publish(ret, err, doc);
  return ret;
}

// Own steps of the four operations; each opens and closes its session.
int step_validate(const brenvik_io *io, const quor_cfg *cfg, quor_buf *res,
                  char *msg) {
  quor_sess s = {};
  int rc = quor_sess_open(&s, io, cfg, msg, k_msg);
  if (rc == 0) rc = quor_do_validate(&s, cfg->id, res, msg, k_msg);
  quor_sess_close(&s);
  return rc;
}

int step_list(const brenvik_io *io, const quor_cfg *cfg, const char *f,
              quor_buf *res, char *msg) {
  quor_sess s = {};
  int rc = quor_sess_open(&s, io, cfg, msg, k_msg);
  if (rc == 0) rc = quor_do_list(&s, f, res, msg, k_msg);
  quor_sess_close(&s);
  return rc;
}

int step_stream(const brenvik_io *io, const quor_cfg *cfg, const char *entry,
                char **link, quor_buf *res, char *msg) {
  int rc = quor_entry_link(entry, link, msg, k_msg);
  if (rc != 0) return rc;
  quor_sess s = {};
  rc = quor_sess_open(&s, io, cfg, msg, k_msg);
  if (rc == 0) rc = quor_do_stream(&s, *link, res, msg, k_msg);
  quor_sess_close(&s);
  return rc;
}

int step_download(const brenvik_io *io, const quor_cfg *cfg, const char *config,
                  quor_buf *res, char *msg) {
  quor_sess s = {};
  int rc = quor_sess_open(&s, io, cfg, msg, k_msg);
  if (rc == 0) {
    int writes = s_writes.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    rc = quor_do_download(&s, config, writes, res, msg, k_msg);
  }
  quor_sess_close(&s);
  return rc;
}

enum class op { validate, list, stream, download };

// The frame shared by the four operations.
int run(op which, const brenvik_io *io, const char *settings, const char *arg,
        char *out, int cap) {
  // Without its block the thread could not read what the call did, so the
  // call does nothing: no request goes out.
  quor_thread *t = quor_thread_state();
  if (!t) {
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
  if (rc != 0) return finish(rc, &res, msg, nullptr, out, cap);

  char *link = nullptr;
  if (!io) {
    quor_msg(msg, k_msg, "no transport");
    rc = MIVO_E_NETWORK;
  } else {
    switch (which) {
      case op::validate: rc = step_validate(io, &cfg, &res, msg); break;
      case op::list: rc = step_list(io, &cfg, arg, &res, msg); break;
      case op::stream: rc = step_stream(io, &cfg, arg, &link, &res, msg); break;
      case op::download: rc = step_download(io, &cfg, arg, &res, msg); break;
    }
  }
  int ret = finish(rc, &res, msg, cfg.apikey, out, cap);
  quor_free(link);
  quor_cfg_free(&cfg);
  return ret;
}

int h_validate(const brenvik_io *io, const char *settings_json, char *out, int cap) {
  return run(op::validate, io, settings_json, nullptr, out, cap);
}
int h_list(const brenvik_io *io, const char *settings_json, const char *folder_id,
           char *out, int cap) {
  return run(op::list, io, settings_json, folder_id, out, cap);
}
int h_stream_url(const brenvik_io *io, const char *settings_json,
                 const char *entry_json, char *out, int cap) {
  return run(op::stream, io, settings_json, entry_json, out, cap);
}
int h_download(const brenvik_io *io, const char *settings_json,
               const char *config_json, char *out, int cap) {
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

void quor_scrub(char *message, const char *secret) {
  if (!message || !secret) return;
  size_t n = strlen(secret);
  if (n < 4) return;
  for (char *p = strstr(message, secret); p; p = strstr(p + n, secret))
    memset(p, '*', n);
}

const char *quor_thread_result() {
  const quor_thread *t = quor_thread_peek();
  return t ? t->result : nullptr;
}
const char *quor_thread_error() {
  const quor_thread *t = quor_thread_peek();
  if (!t) return nullptr;
  return t->error_oom ? "out of memory" : t->error;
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
  t->error_oom = want && !e;
}
