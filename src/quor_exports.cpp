// The flat exports: a process-wide transport selection, the four operations
// over the handler table with a size probe, the thread's last result and
// error, and the library's identity.
#include "quor.h"
#include "quor_handler.h"
#include "quor_io_fake.h"
#include "quor_lock.h"
#include "quor_thread.h"
#include "quor_util.h"

namespace {
quor_lock_t g_io_lock = QUOR_LOCK_INIT;
const brenvik_io *g_io = nullptr;  // null: nothing selected
brenvik_io g_user_io = {};

// Copies the current transport into *copy under the lock and returns copy,
// or null when there is none. Each operation runs on its own copy, so a
// quor_set_io on another thread never changes a table while it is read.
const brenvik_io *io_current(brenvik_io *copy) {
  const brenvik_io *io;
  {
    quor_lock_guard l(&g_io_lock);
    io = g_io;
    if (io) *copy = *io;
  }
  return io ? copy : nullptr;
}

typedef int (*flat_fn)(const brenvik_io *io, const char *settings, const char *arg, char *out,
                       int cap);

int f_validate(const brenvik_io *io, const char *settings, const char *, char *out, int cap) {
  return quor_handler.validate(io, settings, out, cap);
}
int f_list(const brenvik_io *io, const char *settings, const char *arg, char *out, int cap) {
  return quor_handler.list(io, settings, arg, out, cap);
}
int f_stream(const brenvik_io *io, const char *settings, const char *arg, char *out, int cap) {
  return quor_handler.stream_url(io, settings, arg, out, cap);
}
int f_download(const brenvik_io *io, const char *settings, const char *arg, char *out, int cap) {
  return quor_handler.download(io, settings, arg, out, cap);
}

int flat(flat_fn fn, const char *settings, const char *arg, char *out, int cap) {
  brenvik_io copy;
  const brenvik_io *io = io_current(&copy);
  if (out && cap > 0) return fn(io, settings, arg, out, cap);
  // Size probe: without a buffer a success reports MIVO_E_BUFFER and keeps
  // the answer for the thread.
  int rc = fn(io, settings, arg, nullptr, 0);
  if (rc != MIVO_E_BUFFER) return rc;
  const char *r = quor_thread_result();
  if (!r || !*r) return MIVO_E_BUFFER;
  quor_set_thread_error("");
  return MIVO_OK;
}
}  // namespace

MIVO_EXPORT int quor_set_io(const brenvik_io *io) {
  if (!io) {
    quor_lock_guard l(&g_io_lock);
    g_io = nullptr;
    return 0;
  }
  if (!io->http_get || !io->http_post) return MIVO_E_CONFIG;
  quor_lock_guard l(&g_io_lock);
  g_user_io = *io;
  g_io = &g_user_io;
  return 0;
}

// The library carries no network transport: hosts bring their own table, or
// select the scripted fake. The selection stays as it was.
MIVO_EXPORT int quor_use_curl(void) { return MIVO_E_NOTSUPPORTED; }

MIVO_EXPORT int quor_use_fake(void) {
  quor_lock_guard l(&g_io_lock);
  g_io = quor_io_fake();
  return 0;
}

MIVO_EXPORT int quor_validate(const char *settings_json, char *out_json, int cap) {
  return flat(f_validate, settings_json, nullptr, out_json, cap);
}
MIVO_EXPORT int quor_list(const char *settings_json, const char *folder_id, char *out_json,
                          int cap) {
  return flat(f_list, settings_json, folder_id, out_json, cap);
}
MIVO_EXPORT int quor_stream_url(const char *settings_json, const char *entry_json, char *out_json,
                                int cap) {
  return flat(f_stream, settings_json, entry_json, out_json, cap);
}
MIVO_EXPORT int quor_download(const char *settings_json, const char *config_json, char *out_json,
                              int cap) {
  return flat(f_download, settings_json, config_json, out_json, cap);
}

MIVO_EXPORT const char *quor_result_json(void) {
  const char *r = quor_thread_result();
  return r ? r : "";
}
MIVO_EXPORT const char *quor_last_error(void) {
  const char *e = quor_thread_error();
  return e ? e : "";
}

MIVO_EXPORT const char *quor_version(void) { return "1.0.0"; }
MIVO_EXPORT const char *quor_runtime_type(void) { return quor_handler.runtime_type; }
MIVO_EXPORT int quor_caps(void) { return static_cast<int>(quor_handler.caps); }
MIVO_EXPORT const char *quor_base_url(void) { return QUOR_BASE_URL; }
