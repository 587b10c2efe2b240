// Scoped holding of the server's locks.
//
// Errors travel as exceptions (zp_raise), so a section that takes a lock by
// hand and can raise before its unlock leaves the lock held for good and
// blocks every later caller. A section that can raise holds its lock through
// a guard instead: the guard's destructor releases the lock on every way out,
// the normal one and an exception alike.
//
// Every lock of the server is a pthread mutex (the ones named "spin" too), so
// one guard type serves them all.
#pragma once

#include <pthread.h>

// Holds one mutex from construction to the end of the scope. A section that
// must drop the lock around a slow call or a wait calls unlock() and lock();
// the destructor releases the mutex only when the guard holds it. A condition
// wait passes mutex() and gets it back held.
class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t *m) : mu_(m), held_(true) { pthread_mutex_lock(m); }
  ~MutexGuard() {
    if (held_) pthread_mutex_unlock(mu_);
  }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;

  void unlock() {
    held_ = false;
    pthread_mutex_unlock(mu_);
  }
  void lock() {
    pthread_mutex_lock(mu_);
    held_ = true;
  }
  bool held() const { return held_; }
  pthread_mutex_t *mutex() const { return mu_; }

 private:
  pthread_mutex_t *mu_;
  bool held_;
};
