// Per-thread state: one block for each thread that has called an operation,
// under one POSIX thread-specific key. The key's destructor releases the block
// when its thread exits; unloading the object deletes the key, so that no
// later thread exit calls into code that is no longer mapped.
#include <pthread.h>
#include <string.h>

#include "quor_thread.h"

namespace {
pthread_once_t s_once = PTHREAD_ONCE_INIT;
pthread_key_t s_key;
bool s_key_ok = false;

#ifdef QUOR_ALLOC_HOOK
bool s_fail_set = false;   // tests: the next attach fails as setspecific would
bool s_fail_mark = false;  // and the mark after it, as the same key would
#endif

// Stands in for the block of a thread whose block could not be made: its
// address alone says so, and nothing ever writes to it.
char s_starved;

void release(void *p) {
  if (p == &s_starved) return;
  auto *t = static_cast<quor_thread *>(p);
  quor_free(t->result);
  quor_free(t->error);
  quor_free(t->fake_ret);
  quor_free(t->redacted);
  quor_free(t);
}

void make_key() { s_key_ok = pthread_key_create(&s_key, release) == 0; }

bool key_ready() { return pthread_once(&s_once, make_key) == 0 && s_key_ok; }

__attribute__((destructor)) void unload() {
  if (s_key_ok) pthread_key_delete(s_key);
  s_key_ok = false;
}
}  // namespace

quor_thread *quor_thread_peek() {
  // Reading never makes a block: a reader on a thread that never ran an
  // operation allocates nothing and leaves nothing for its exit to free.
  if (!key_ready()) return nullptr;
  void *p = pthread_getspecific(s_key);
  return p == &s_starved ? nullptr : static_cast<quor_thread *>(p);
}

bool quor_thread_starved() { return key_ready() && pthread_getspecific(s_key) == &s_starved; }

void quor_thread_starve() {
  if (!key_ready() || pthread_getspecific(s_key)) return;
#ifdef QUOR_ALLOC_HOOK
  if (s_fail_mark) {
    s_fail_mark = false;
    return;
  }
#endif
  pthread_setspecific(s_key, &s_starved);
}

quor_thread *quor_thread_state() {
  quor_thread *t = quor_thread_peek();
  if (t || !s_key_ok) return t;
  t = static_cast<quor_thread *>(quor_malloc(sizeof *t));
  if (!t) return nullptr;
  memset(t, 0, sizeof *t);
  int rc = pthread_setspecific(s_key, t);
#ifdef QUOR_ALLOC_HOOK
  if (s_fail_set) {
    s_fail_set = false;
    s_fail_mark = true;
    if (rc == 0) pthread_setspecific(s_key, nullptr);
    rc = -1;
  }
#endif
  if (rc != 0) {
    quor_free(t);
    return nullptr;
  }
  return t;
}

#ifdef QUOR_ALLOC_HOOK
void quor_test_fail_thread_attach() { s_fail_set = true; }
#endif
