// The prepared-statement mutexes, shared by the statement layer and the
// session views.
#include "sql/prepare_iface.h"

namespace {
struct PrepMutexInit {
  PrepMutexInit() {
    for (pthread_mutex_t &m : prep_mutex) pthread_mutex_init(&m, nullptr);
  }
};
}  // namespace

pthread_mutex_t prep_mutex[PREP_MUTEX_NUM];
static PrepMutexInit prep_mutex_init;
