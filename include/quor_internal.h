// The library's common internal header: allocation, the text buffer and its
// encoders, scope guards, and bounded message writing. Every area includes
// it; each area's own declarations are in its header (quor_util.h,
// quor_wire.h, quor_dialect.h, quor_handler.h, quor_season.h, quor_io_fake.h).
// Not installed; C++ only.
//
// Conventions: operations return mivo status codes; utilities return 0 or -1
// as a plain failure flag that their callers turn into a status and a message.
// Every step that fails writes one line into the caller's message array
// (msg, mn) with bounded formatting. Every function that returns a status or
// a flag is [[nodiscard]]: an answer dropped on the floor is a fault hidden.
#ifndef QUOR_INTERNAL_H
#define QUOR_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mivo.h"

#define QUOR_PRINTF(f, a) __attribute__((format(printf, f, a)))

// ---------------------------------------------------------------------------
// Allocation. Every heap block of the library comes from these, so tests can
// fail the n-th allocation on purpose (QUOR_ALLOC_HOOK builds only). Blocks
// are plain malloc blocks: free() releases them, as callers of quor_strdup
// and the transport contract expect.
#ifdef QUOR_ALLOC_HOOK
void *quor_malloc(size_t n);
void *quor_realloc(void *p, size_t n);
// Tests: fail the n-th allocation from now on, on this thread only (1-based,
// one allocation fails); 0 disarms. quor_test_alloc_tripped tells whether the
// armed allocation was reached.
void quor_test_fail_alloc(long n);
bool quor_test_alloc_tripped();
#else
inline void *quor_malloc(size_t n) { return malloc(n); }
inline void *quor_realloc(void *p, size_t n) { return realloc(p, n); }
#endif
inline void quor_free(void *p) { free(p); }

// ---------------------------------------------------------------------------
// Text buffer and encoders.
struct quor_buf {
  char *p;      // heap block, or null while nothing was ever appended
  size_t n;     // length without the NUL
  size_t cap;   // size of the block (0 while p is null)
  bool failed;  // an append failed: every later one fails too, until freed
};
// Whether an append to b ever failed since it was last freed: a run of
// appends can be judged once at its end, and a text with a piece missing is
// never taken for a whole one.
inline bool quor_buf_failed(const quor_buf *b) { return b->failed; }

[[nodiscard]] int quor_buf_add(quor_buf *b, const char *s, size_t n);
[[nodiscard]] int quor_buf_adds(quor_buf *b, const char *s);
[[nodiscard]] int quor_buf_addf(quor_buf *b, const char *fmt, ...) QUOR_PRINTF(2, 3);
[[nodiscard]] int quor_buf_json_str(quor_buf *b, const char *s);
[[nodiscard]] int quor_buf_query(quor_buf *b, const char *key, const char *val);
void quor_buf_free(quor_buf *b);
// Appends the decimal text of v (the digits "%lld" gives).
[[nodiscard]] int quor_buf_add_ll(quor_buf *b, long long v);
// Appends s with the escapes of a JSON string but without the quotes.
[[nodiscard]] int quor_buf_json_esc(quor_buf *b, const char *s);
// Appends the percent-encoded form of s (null counts as "").
[[nodiscard]] int quor_buf_add_pct(quor_buf *b, const char *s);
char *brenvik_percent_encode(const char *s);
// Whether byte c stays as it is in a percent-encoded value (letters, digits,
// "-", ".", "_", "~").
bool quor_pct_keeps(unsigned char c);
// The same encoding into a fixed array, without allocating: encodes the
// longest prefix of the n bytes at s (NUL bytes too) whose encoding fits in
// room bytes at w, writes no NUL, sets *wrote to the bytes written and
// returns the length of that prefix (n when all of s fits).
size_t quor_pct_put(char *w, size_t room, const unsigned char *s, size_t n, size_t *wrote);
char *quor_strdup(const char *s);
char *quor_strndup(const char *s, size_t n);
// The one way outside text goes into a message array: copies at most n bytes
// of s (fewer at its NUL) into out of cap bytes, NUL-terminated when cap > 0.
// The copy never ends inside a UTF-8 character and shows every byte that does
// not begin a well-formed one as '?', so that a message is always text that a
// strict JSON reader accepts, wherever it was cut. out may be s itself.
// Returns the bytes written, without the NUL.
size_t quor_text_copy(char *out, size_t cap, const char *s, size_t n);

// Scope guards: each releases what it holds when the scope ends, on every
// exit path.
// Releases a record through its release function when the scope ends;
// cannot be copied, so no record is released twice.
template <class T, void (*Release)(T *)>
struct quor_guard {
  T *p;
  explicit quor_guard(T *x) : p(x) {}
  ~quor_guard() { Release(p); }
  quor_guard(const quor_guard &) = delete;
  quor_guard &operator=(const quor_guard &) = delete;
};
using quor_buf_guard = quor_guard<quor_buf, quor_buf_free>;
using quor_mem_guard = quor_guard<void, quor_free>;

// ---------------------------------------------------------------------------
// Bounded message writing: always NUL-terminated when mn > 0.
void quor_msg(char *msg, size_t mn, const char *fmt, ...) QUOR_PRINTF(3, 4);
// "out of memory" inside the service operations, with its status.
[[nodiscard]] inline int quor_oom(char *msg, size_t mn) {
  quor_msg(msg, mn, "out of memory");
  return MIVO_E_PROTOCOL;
}
// Whether a failed step ran out of memory (the line quor_oom writes, or one
// that starts with it): for the places that take other failures as an
// answer, where no memory must never read as no answer.
inline bool quor_is_oom(int rc, const char *msg) {
  return rc == MIVO_E_PROTOCOL && msg && !strncmp(msg, "out of memory", 13);
}

#endif  // QUOR_INTERNAL_H
