// Per-thread state of the library (the last result and error, the
// redaction array, the fake's returned texts).
#ifndef QUOR_THREAD_H
#define QUOR_THREAD_H

#include "quor_internal.h"

// Per-thread state, kept under a POSIX thread-specific key and released when
// the thread exits.
struct quor_thread {
  char *result;  // last result, or null
  size_t result_len;
  char *error;              // last error, or null for none
  const char *error_fixed;  // static text that stands for the last error
                            // instead (a copy that failed, a fixed message)
  char *fake_ret;           // the fake's last text handed to this thread
  char *redacted;           // quor_redact's array (2048 bytes), made on first use
};
// The calling thread's block, made on first use; null when it cannot be made.
quor_thread *quor_thread_state();
// The calling thread's block when it has one; never allocates.
quor_thread *quor_thread_peek();
// Marks a thread whose block could not be made, so that its readers give
// "out of memory" rather than "" after the call that failed for it.
void quor_thread_starve();
bool quor_thread_starved();
#ifdef QUOR_ALLOC_HOOK
// Tests: the next attach of a new block fails as pthread_setspecific would.
void quor_test_fail_thread_attach();
#endif
// The calling thread's slots (null when nothing is recorded).
const char *quor_thread_result();
const char *quor_thread_error();
// Replaces the calling thread's last error (the flat size probe clears it).
void quor_set_thread_error(const char *err);

#endif  // QUOR_THREAD_H
