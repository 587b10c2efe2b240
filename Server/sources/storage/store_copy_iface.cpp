// Stand-in of the store copy operations (see the header).
#include "storage/store_copy_iface.h"

#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap_change.h"
#include "storage/heap_redo.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "txn/xlog.h"

namespace {
struct StoreOpMutexes {
  pthread_mutex_t m[128];
  StoreOpMutexes() {
    for (auto &x : m) pthread_mutex_init(&x, nullptr);
  }
};
StoreOpMutexes store_op_mutexes;
}  // namespace

// Sets copied before raising, so a caller that catches the error still reads false.
uint32_t replicate_store(uint32_t, int, uint32_t, bool &copied) {
  copied = false;
  zp_raise(3, ERR_NO_SUPPORT);
  return 0;
}

bool build_store_dup(uint32_t, int) {
  zp_raise(3, ERR_NO_SUPPORT);
  return false;
}

// Stores 5 and 133 share mutex 5, so a thread holding one must not lock the other.
pthread_mutex_t *store_op_mutex(uint32_t sto) { return &store_op_mutexes.m[sto & 127]; }

int repli_local_memory_store(MStore *img, uint32_t gno, uint32_t sto) {
  (void)gno;
  Store *s = get_store(sto);
  // last_blk is an index, so a value equal to the chunk's block count is already one too many.
  if (s == nullptr || img == nullptr || img->last_blk >= blks_per_chunk()) return 0;
  AllocLockHold alloc(s);
  if (s->hot_blk >= 0) return 0;
  for (int b = 0; b <= img->last_blk; b++) {
    Buffer *buf = lock_store_blk(s, b, BUF_X, true);
    std::memcpy(buf->data, img->blks + static_cast<size_t>(b) * static_cast<size_t>(g_blk_size),
                static_cast<size_t>(g_blk_size));
    // Must follow the copy, which overwrites this byte with the image's own.
    buf->data[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
    s->hot_blk = static_cast<int16_t>(b);
    sto_mark_dirty(s);
    if (!store_unlogged(s)) {
      const uint64_t pos = xlog_reg_new_heap_blk(s->sto_no, b);
      xlog_set_buff_pos(buf, pos);
      save_store_ctl2(s, pos);
    }
    unlock_buff(buf, 1, true);
  }
  MutexGuard g(store_chg_mutex(s));
  s->row_num += img->row_num;
  // Ends above both numbers: store 7 and image 12 give 13, store 20 and image 12 give 21.
  if (s->lsn < img->chg_no) s->lsn = img->chg_no;
  s->lsn++;
  // Marked again because a flush may have taken the loop's mark before the row count and change
  // number moved.
  sto_mark_dirty(s);
  return 1;
}

int replicate_memory_store(MStore *, uint32_t, int, uint32_t) {
  zp_raise(3, ERR_NODE_FAILED);
  return 0;
}
