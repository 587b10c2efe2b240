// The scoped lock guard: an error raised inside a locked section leaves the
// lock free for the next caller, also after the section dropped and retook it.
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "frame/error.h"
#include "frame/guard.h"

namespace {

// An error-checking mutex: a second unlock or a relock by the owner is
// reported instead of being undefined.
struct CheckedMutex {
  pthread_mutex_t m;
  CheckedMutex() {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
  }
  ~CheckedMutex() { pthread_mutex_destroy(&m); }
  // Whether another thread can take the mutex now (and gives it back).
  bool free_for_others() {
    int rc = -1;
    std::thread t([&] {
      rc = pthread_mutex_trylock(&m);
      if (rc == 0) pthread_mutex_unlock(&m);
    });
    t.join();
    return rc == 0;
  }
};

TEST(GuardTest, RaiseInsideTheSectionReleasesTheLock) {
  CheckedMutex cm;
  // 0: raise while held; 1: raise after unlock(); 2: raise after unlock() and lock().
  for (int path = 0; path < 3; path++) {
    SCOPED_TRACE(path);
    bool raised = false;
    try {
      MutexGuard g(&cm.m);
      EXPECT_FALSE(cm.free_for_others());
      if (path >= 1) {
        g.unlock();
        EXPECT_FALSE(g.held());
        EXPECT_TRUE(cm.free_for_others());
      }
      if (path == 2) g.lock();
      zp_raise(3, ERR_NO_SUPPORT);
    } catch (ZPEx &) {
      raised = true;
    }
    EXPECT_TRUE(raised);
    // The next caller proceeds, and the guard did not unlock twice.
    EXPECT_TRUE(cm.free_for_others());
    ASSERT_EQ(pthread_mutex_lock(&cm.m), 0);
    EXPECT_EQ(pthread_mutex_unlock(&cm.m), 0);
    EXPECT_EQ(pthread_mutex_unlock(&cm.m), EPERM);
  }
}

}  // namespace
