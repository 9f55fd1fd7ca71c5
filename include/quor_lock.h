// The library's mutex and its scope guard.
#ifndef QUOR_LOCK_H
#define QUOR_LOCK_H

#include <pthread.h>

// Mutex type: a platform mutex, statically initialised with QUOR_LOCK_INIT.
typedef pthread_mutex_t quor_lock_t;
#define QUOR_LOCK_INIT PTHREAD_MUTEX_INITIALIZER
struct quor_lock_guard {
  explicit quor_lock_guard(quor_lock_t *l) : l_(l) { pthread_mutex_lock(l_); }
  ~quor_lock_guard() { pthread_mutex_unlock(l_); }
  quor_lock_guard(const quor_lock_guard &) = delete;
  quor_lock_guard &operator=(const quor_lock_guard &) = delete;

 private:
  quor_lock_t *l_;
};

#endif  // QUOR_LOCK_H
