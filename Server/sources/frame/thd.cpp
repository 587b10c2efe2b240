// Thread records: the minimal part every thread needs (own arena, current
// context, clean-up ring, error slot). Starting typed server threads lives in
// the thread module.
#include "frame/thd.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <sys/syscall.h>

thread_local Thd *_curr_thd = nullptr;

void thd_init_record(Thd *thd, uint8_t kind, uint32_t block_size) {
  thd->valid = 1;
  thd->kind = kind;
  thd->tid = (int32_t)syscall(SYS_gettid);
  pthread_mutex_init(&thd->mutex, nullptr);
  sem_init(&thd->sem, 0, 0);
  init_bin_mem(&thd->own_mem, block_size, false, nullptr, 101);
  thd->curr_mem = &thd->own_mem.head;
  thd->cleanups.prev = thd->cleanups.next = &thd->cleanups;
  thd->parse_pos = -1;
  thd->db_id = thd->user_id = thd->schema_id = 1;
}

void thd_free_record(Thd *thd) {
  thd->own_mem.head.clear(&thd->own_mem.head);
  sem_destroy(&thd->sem);
  pthread_mutex_destroy(&thd->mutex);
  thd->valid = 0;
}

namespace {
// Owns the lazily built record of a thread that was not started as a server
// thread, and gives it back when the thread ends.
struct LazyThd {
  Thd *thd = nullptr;
  ~LazyThd() {
    if (thd) {
      if (_curr_thd == thd) _curr_thd = nullptr;
      thd_free_record(thd);
      std::free(thd);
    }
  }
};
thread_local LazyThd lazy_thd;
}  // namespace

Thd *curr_thd() {
  Thd *t = _curr_thd;
  if (t) return t;
  t = static_cast<Thd *>(std::calloc(1, sizeof(Thd)));
  if (!t) std::abort();
  thd_init_record(t, 0, 64 * 1024);
  lazy_thd.thd = t;
  _curr_thd = t;
  return t;
}

MemCtx *curr_mem() { return curr_thd()->curr_mem; }
