// Stand-in of the store copy operations (see the header).
#include "storage/store_copy_iface.h"

#include "frame/error.h"

namespace {
struct StoreOpMutexes {
  pthread_mutex_t m[128];
  StoreOpMutexes() {
    for (auto &x : m) pthread_mutex_init(&x, nullptr);
  }
};
StoreOpMutexes store_op_mutexes;
}  // namespace

uint32_t replicate_store(uint32_t, int, uint32_t, bool &copied) {
  copied = false;
  zp_raise(3, ERR_NO_SUPPORT);
  return 0;
}

bool build_store_dup(uint32_t, int) {
  zp_raise(3, ERR_NO_SUPPORT);
  return false;
}

pthread_mutex_t *store_op_mutex(uint32_t sto) { return &store_op_mutexes.m[sto & 127]; }

int repli_local_memory_store(MStore *, uint32_t, uint32_t) {
  zp_raise(3, ERR_NO_SUPPORT);
  return 0;
}

int replicate_memory_store(MStore *, uint32_t, int, uint32_t) {
  zp_raise(3, ERR_NO_SUPPORT);
  return 0;
}
