// The buffer pool of temporary files and its maintenance thread.
#include "storage/lbuff.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frame/bigmem.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer_int.h"
#include "storage/bufio.h"

namespace {

// Guards the lists, the counters and the lock state, ref and flags of the pool's headers. Helpers
// from lbucket to lbind expect it held; wake-ups collected in a WakeList are posted after it is
// released.
pthread_mutex_t lbuff_spin = PTHREAD_MUTEX_INITIALIZER;
// A header's hash_link sits either in a hash bucket (bound) or in lhead_list (unbound), so one
// link serves both. lblk_list chains free images, and lblk_waiters holds threads waiting for one.
BufLink lhead_list, lblk_list, lblk_waiters, llru_queue, ldirty_queue;
BufLink *lhash_tab = nullptr;
uint32_t lhash_size = 0;
int lbuff_num, lfree_num, min_free_num, llru_num, lbind_num, ldirty_num;
int lhead_made, lhead_startup;
Buffer *lheads = nullptr;
char *lmem = nullptr;
size_t lmem_bytes = 0;
sem_t lmaint_sema;
bool lsema_ready = false;
std::atomic<bool> lmaint_sleeping{false};
std::atomic<bool> lstop_req{false}, lrunning{false};

BufLink *lbucket(int32_t space_id, int32_t blk_sn) {
  // The multiplication is unsigned so that it wraps instead of overflowing. The remainder can
  // still be negative, so it is cast back before the bucket is chosen: space 1, block 5 gives 37 ^
  // 5 = 32, bucket 32 of 128, while a remainder of -1 becomes 4294967295 and lands in bucket 127.
  int32_t h = static_cast<int32_t>(static_cast<uint32_t>(space_id) * 37u) ^ blk_sn;
  int32_t r = h % 1048583;
  return &lhash_tab[static_cast<uint32_t>(r) % lhash_size];
}

// The pool's thread waits without a short time-out while the dirty queue is
// empty: the first block queued wakes it.
void lmark_dirty(Buffer *b) {
  // The block must not be queued already, or dirty_link would be linked twice and ldirty_num would
  // count it twice; callers test BUF_DIRTY first or have just bound the header.
  b->state |= BUF_DIRTY;
  b->clock = now_clock();
  const bool first = buf_link_empty(&ldirty_queue);
  buf_link_append(&ldirty_queue, &b->dirty_link);
  ldirty_num++;
  if (first) buf_wake_sleeper(&lmaint_sema, &lmaint_sleeping);
}
void lmark_dirty_cb(Buffer *b, void *) { lmark_dirty(b); }

void lclear_dirty(Buffer *b) {
  b->state &= static_cast<uint16_t>(~BUF_DIRTY);
  buf_link_unlink(&b->dirty_link);
  ldirty_num--;
}

void ltake_lru(Buffer *b) {
  b->state &= static_cast<uint16_t>(~BUF_IN_LRU);
  buf_link_unlink(&b->lru_link);
  llru_num--;
}

void lput_lru(Buffer *b) {
  // Appending at the tail while eviction takes from the head makes the queue run from the longest
  // unused block to the latest released. Dirty blocks are queued here too.
  b->state |= BUF_IN_LRU;
  buf_link_append(&llru_queue, &b->lru_link);
  llru_num++;
}

void lgive_image(char *img, WakeList *wl) {
  // A waiting thread gets the image directly, so lfree_num changes only when nobody waits. A free
  // image holds its list link in its own first bytes, so its old contents do not survive.
  if (buf_hand_image(&lblk_waiters, img, wl)) return;
  buf_link_append(&lblk_list, reinterpret_cast<BufLink *>(img));
  lfree_num++;
}

void lunbind(Buffer *b, WakeList *wl) {
  // A dirty block has to go through lclear_dirty before this: setting state to 0 drops the flag
  // but leaves dirty_link and ldirty_num as they are.
  if (b->state & BUF_IN_LRU) ltake_lru(b);
  buf_link_unlink(&b->hash_link);
  b->state = 0;
  lbind_num--;
  buf_link_append(&lhead_list, &b->hash_link);
  char *img = b->data;
  b->data = nullptr;
  if (img) lgive_image(img, wl);
}

void lrelease(Buffer *b, WakeList *wl) {
  if (b->ref == 0) {
    reg_sys_trace("UNLK_LBUF_ERR", "Not locked(space=%d blk=%d)", b->space_id, b->blk_sn);
    return;
  }
  // Only the last holder goes on. Waiters come first; without them the block becomes evictable by
  // joining the LRU queue, unless it stayed there during a write-back.
  if (--b->ref > 0) return;
  b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
  if (!buf_link_empty(&b->waiters))
    buf_grant(b, wl, lmark_dirty_cb, nullptr);
  else if (!(b->state & BUF_IN_LRU))
    lput_lru(b);
}

Buffer *lbind(BufLink *bucket, int32_t space_id, int32_t blk_sn) {
  Buffer *b;
  if (!buf_link_empty(&lhead_list)) {
    BufLink *l = lhead_list.next;
    buf_link_unlink(l);
    b = buf_of_hash(l);
  } else {
    try {
      b = static_cast<Buffer *>(mc_alloc(&g_mem.head, sizeof(Buffer)));
    } catch (...) {
      // The caller does not catch the exception, so the mutex has to be released here before it
      // passes on.
      pthread_mutex_unlock(&lbuff_spin);
      throw;
    }
    // Headers made beyond the startup array are not freed on unbinding. They go to lhead_list for
    // reuse and live until close_lbuff_mgr.
    lhead_made++;
  }
  std::memset(static_cast<void *>(b), 0, sizeof *b);
  b->space_id = space_id;
  b->blk_sn = blk_sn;
  b->pool = 1;
  buf_link_init(&b->waiters);
  buf_link_init(&b->lru_link);
  buf_link_init(&b->dirty_link);
  b->state = BUF_BOUND;
  // The header is findable from here on, even before it has an image, so a second request for the
  // same block meets it instead of binding another.
  buf_link_append(bucket, &b->hash_link);
  lbind_num++;
  if (!buf_link_empty(&lblk_list)) {
    BufLink *img = lblk_list.next;
    buf_link_unlink(img);
    lfree_num--;
    b->data = reinterpret_cast<char *>(img);
    // Taking an image that leaves fewer than min_free_num wakes the maintenance thread, so
    // eviction can start before the list runs dry.
    if (lfree_num < min_free_num) buf_wake_sleeper(&lmaint_sema, &lmaint_sleeping);
  } else {
    // While this thread waits for an image, the exclusive mark and ref 1 make others that look up
    // the block queue on it rather than use a header with null data. Both are undone below, and
    // the caller sets the real lock.
    b->state |= BUF_X;
    b->ref = 1;
    b->data = buf_wait_image(&lbuff_spin, &lblk_waiters, &lmaint_sema, &lmaint_sleeping);
  }
  b->ref = 0;
  b->keep = 3;
  b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
  return b;
}

// Startup headers belong to one array that is freed as a whole; the others were allocated singly
// and need their own mc_free.
bool in_startup_lheads(const Buffer *b) { return b >= lheads && b < lheads + lhead_startup; }

void sem_wait_ms(sem_t *s, int ms) {
  // sem_timedwait takes an absolute real-time deadline, so a retry after a signal does not
  // lengthen the wait. Nanoseconds must stay below one second: 950000000 plus 100 ms becomes one
  // more second and 50000000.
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += static_cast<long>(ms) * 1000000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  while (sem_timedwait(s, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

void init_lbuff_mgr(int mem_mib) {
  if (lhash_tab) close_lbuff_mgr();
  if (mem_mib < 1) mem_mib = 1;
  // One hash bucket and one startup header per 1/128 MiB: a pool of 1 MiB gets 128 of each. A size
  // below 1 is raised to 1, which keeps the modulus in lbucket from being zero.
  lhash_size = static_cast<uint32_t>(mem_mib) * 128u;
  lhead_startup = static_cast<int>(lhash_size);
  lhead_made = lhead_startup;
  buf_link_init(&lhead_list);
  buf_link_init(&lblk_list);
  buf_link_init(&lblk_waiters);
  buf_link_init(&llru_queue);
  buf_link_init(&ldirty_queue);
  lhash_tab = static_cast<BufLink *>(mc_alloc(&g_mem.head, sizeof(BufLink) * lhash_size));
  for (uint32_t i = 0; i < lhash_size; i++) buf_link_init(&lhash_tab[i]);
  lheads = static_cast<Buffer *>(mc_alloc0(&g_mem.head, sizeof(Buffer) * static_cast<size_t>(lhead_startup)));
  for (int i = 0; i < lhead_startup; i++) buf_link_append(&lhead_list, &lheads[i].hash_link);
  size_t bytes = static_cast<size_t>(mem_mib) << 20;
  lmem_bytes = bytes;
  lmem = static_cast<char *>(big_map(bytes, false));
  lbuff_num = static_cast<int>(bytes / TMP_BLK_SIZE);
  for (int i = 0; i < lbuff_num; i++)
    buf_link_append(&lblk_list, reinterpret_cast<BufLink *>(lmem + static_cast<size_t>(i) * TMP_BLK_SIZE));
  lfree_num = lbuff_num;
  min_free_num = lbuff_num / 10;
  llru_num = lbind_num = ldirty_num = 0;
  // The semaphore outlives close_lbuff_mgr, so a later init must not initialise it again.
  if (!lsema_ready) {
    sem_init(&lmaint_sema, 0, 0);
    lsema_ready = true;
  }
}

void close_lbuff_mgr() {
  if (!lhash_tab) return;
  // Bound headers hang in the buckets and unbound ones in lhead_list, so both have to be walked.
  // lheads must still be set during the walks, because in_startup_lheads compares against it.
  // Dirty blocks are dropped without being written.
  for (uint32_t i = 0; i < lhash_size; i++) {
    while (!buf_link_empty(&lhash_tab[i])) {
      Buffer *b = buf_of_hash(lhash_tab[i].next);
      buf_link_unlink(&b->hash_link);
      if (!in_startup_lheads(b)) mc_free(b);
    }
  }
  while (!buf_link_empty(&lhead_list)) {
    Buffer *b = buf_of_hash(lhead_list.next);
    buf_link_unlink(&b->hash_link);
    if (!in_startup_lheads(b)) mc_free(b);
  }
  mc_free(lhash_tab);
  mc_free(lheads);
  big_unmap(lmem, lmem_bytes);
  lhash_tab = nullptr;
  lheads = nullptr;
  lmem = nullptr;
}

Buffer *lock_space_lbuff(int32_t space_id, int32_t blk_sn, int mode, int flags) {
  Thd *thd = curr_thd();
  // The check comes before any lock is taken, because a lock granted below needs a free entry in
  // thd->held. The result is null when waiting for the lock or reading the block fails.
  if (thd->held_num >= THD_MAX_HELD) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
  if (flags & BUF_NEW_BLK) mode = BUF_X;
  if (mode != BUF_S && mode != BUF_X) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&lbuff_spin);
  BufLink *bucket = lbucket(space_id, blk_sn);
  Buffer *b = grp_lookup(bucket, space_id, blk_sn);
  if (b) {
    if (b->state & BUF_IN_LRU) ltake_lru(b);
    // A request also queues when its mode would fit but others are waiting, so a run of readers
    // cannot overtake a waiting writer. buf_wait_lock returns with lbuff_spin released, which is
    // why this branch has no unlock.
    if (lock_conflicts(mode, b->state) || !buf_link_empty(&b->waiters)) {
      if (!buf_wait_lock(&lbuff_spin, b, mode)) return nullptr;
    } else {
      b->ref++;
      b->state = static_cast<uint16_t>(b->state | mode);
      // An exclusive lock counts as a change as soon as it is granted, so holders do not report
      // their writes.
      if (mode == BUF_X && !(b->state & BUF_DIRTY)) lmark_dirty(b);
      pthread_mutex_unlock(&lbuff_spin);
    }
  } else {
    b = lbind(bucket, space_id, blk_sn);
    if (flags & BUF_NEW_BLK) {
      b->ref = 1;
      b->state |= BUF_X;
      lmark_dirty(b);
      pthread_mutex_unlock(&lbuff_spin);
      // The image may hold an earlier block's bytes and list link. Clearing it without the mutex
      // is possible because the exclusive lock keeps others out.
      std::memset(b->data, 0, TMP_BLK_SIZE);
    } else {
      b->ref = 1;
      // The read runs without the mutex, under an exclusive mark whatever the mode asked for, so
      // others wait instead of seeing a half-read block. The wanted mode is set afterwards, and a
      // shared one lets waiters in through buf_grant.
      b->state |= BUF_X;
      pthread_mutex_unlock(&lbuff_spin);
      bool ok = read_buff(b, true);
      pthread_mutex_lock(&lbuff_spin);
      b->ref = 0;
      b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
      if (ok) {
        b->ref = 1;
        b->state = static_cast<uint16_t>(b->state | mode);
        if (mode == BUF_X)
          lmark_dirty(b);
        else
          buf_grant(b, &wl, lmark_dirty_cb, nullptr);
      } else {
        // Those who queued during the failed read are failed as well, and this must happen before
        // lunbind recycles the header they wait on.
        buf_fail_waiters(b, &wl);
        lunbind(b, &wl);
        b = nullptr;
      }
      pthread_mutex_unlock(&lbuff_spin);
      wake_post(&wl);
    }
  }
  if (b) {
    thd->held[thd->held_num].kind = 2;
    thd->held[thd->held_num].ptr = b;
    thd->held_num++;
  }
  return b;
}

int chg_lbuff_lock(Buffer *buf, int mode) {
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&lbuff_spin);
  int st = buf->state & BUF_LOCK_MASK;
  if (st == BUF_S && mode == BUF_X) {
    // With other readers present the own share is given up and the exclusive lock queued for. A
    // result of 1 tells the caller that the block may have changed meanwhile: of two readers that
    // both upgrade, the first queues, the second finds ref 1 and is upgraded in place, and may
    // write first.
    if (buf->ref > 1) {
      buf->ref--;
      buf_wait_lock(&lbuff_spin, buf, BUF_X);
      return 1;
    }
    buf->ref = 1;
    buf->state = static_cast<uint16_t>((buf->state & ~BUF_LOCK_MASK) | BUF_X);
    if (!(buf->state & BUF_DIRTY)) lmark_dirty(buf);
  } else if (st == BUF_X && mode == BUF_S) {
    buf->ref = 1;
    buf->state = static_cast<uint16_t>((buf->state & ~BUF_LOCK_MASK) | BUF_S);
    buf_grant(buf, &wl, lmark_dirty_cb, nullptr);
  }
  pthread_mutex_unlock(&lbuff_spin);
  wake_post(&wl);
  return 0;
}

void unlock_lbuff(Buffer *buf, int keep) {
  if (!buf) return;
  if (!held_remove(buf)) {
    reg_sys_trace("UNLK_LBUF_ERR", "Thd(%d) Not owned(space=%d blk=%d)", curr_thd()->tid, buf->space_id, buf->blk_sn);
    return;
  }
  nochk_unlock_lbuff(buf, keep);
}

// Releases without looking at the thread's held list, and does not remove an entry from it either.
void nochk_unlock_lbuff(Buffer *buf, int keep) {
  if (!buf) return;
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&lbuff_spin);
  buf->keep = static_cast<uint16_t>(keep < 0 ? 0 : keep);
  lrelease(buf, &wl);
  pthread_mutex_unlock(&lbuff_spin);
  wake_post(&wl);
}

void on_lbuff_wb_end(Buffer *buf, bool ok) {
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&lbuff_spin);
  // The time the block was dirtied is kept because lmark_dirty stamps the current time; after a
  // failed write the old value is put back.
  uint32_t dirtied = buf->clock;
  buf->clock = now_clock();
  if (!ok && !(buf->state & BUF_DIRTY)) {
    // Not on disk: it stays dirty for the next write-back.
    lmark_dirty(buf);
    buf->clock = dirtied;
  }
  // Drops the reference that lbuff_evict_batch or lbuff_maint_pass took for the write.
  if (buf->ref > 0) buf->ref--;
  if (buf->ref == 0) {
    buf->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
    // A block is given up only after a successful write, since after a failure the image holds the
    // only current contents. Waiters also take precedence over freeing it.
    bool free_it = (buf->state & BUF_WB_FREE) && ok;
    buf->state &= static_cast<uint16_t>(~BUF_WB_ANY);
    if (!buf_link_empty(&buf->waiters)) {
      if (buf->state & BUF_IN_LRU) ltake_lru(buf);
      buf_grant(buf, &wl, lmark_dirty_cb, nullptr);
    } else if (free_it) {
      lunbind(buf, &wl);
    } else if (!(buf->state & BUF_IN_LRU)) {
      lput_lru(buf);
    }
  } else {
    // Someone locked the block during the write, so a pending request to free it is cancelled; the
    // last lrelease puts it in the LRU queue.
    buf->state &= static_cast<uint16_t>(~BUF_WB_ANY);
  }
  pthread_mutex_unlock(&lbuff_spin);
  wake_post(&wl);
}

void yield_store_lbuffs(int32_t space_id, int32_t first_blk, int64_t chunk_bytes) {
  // Block numbers count units of g_blk_size, while a temporary block spans step of them. With a
  // step of 4 and first_blk 100, the blocks looked up are 100, 104, 108 and so on.
  int step = TMP_BLK_SIZE / g_blk_size;
  int64_t count = chunk_bytes / TMP_BLK_SIZE;
  for (int64_t k = 0; k < count; k++) {
    int32_t blk = static_cast<int32_t>(first_blk + k * step);
    WakeList wl;
    wake_init(&wl);
    pthread_mutex_lock(&lbuff_spin);
    Buffer *b = grp_lookup(lbucket(space_id, blk), space_id, blk);
    if (b) {
      if (b->state & BUF_IN_LRU) ltake_lru(b);
      // The image must not be taken away while it is being written. Queuing for a shared lock
      // waits for the write to end, and the queued waiter also keeps on_lbuff_wb_end from
      // unbinding the header. The mutex comes back released, so it is taken again before the share
      // is dropped.
      while (b->state & BUF_WB_ANY) {
        bool granted = buf_wait_lock(&lbuff_spin, b, BUF_S);
        pthread_mutex_lock(&lbuff_spin);
        if (granted && b->ref > 0 && --b->ref == 0) b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
        if (b->state & BUF_IN_LRU) ltake_lru(b);
      }
      // Changes are discarded, not written, so the chunk's contents must no longer be needed.
      // lunbind does not look at ref, so the blocks must not be locked by anyone either.
      if (b->state & BUF_DIRTY) lclear_dirty(b);
      lunbind(b, &wl);
    }
    pthread_mutex_unlock(&lbuff_spin);
    wake_post(&wl);
  }
}

void get_swap_mem_info(int *num, int *free_num, int *blk_size) {
  pthread_mutex_lock(&lbuff_spin);
  *num = lbuff_num;
  *free_num = lfree_num;
  pthread_mutex_unlock(&lbuff_spin);
  *blk_size = TMP_BLK_SIZE;
}

void get_lbuff_stat(LBuffStat *st) {
  // All counters are read under one hold of the mutex, so they fit together.
  pthread_mutex_lock(&lbuff_spin);
  st->lbuff_num = lbuff_num;
  st->lfree_num = lfree_num;
  st->min_free_num = min_free_num;
  st->llru_num = llru_num;
  st->lbind_num = lbind_num;
  st->ldirty_num = ldirty_num;
  st->lhash_size = lhash_size;
  st->lhead_num = lhead_made;
  pthread_mutex_unlock(&lbuff_spin);
}

namespace {

// One eviction batch: up to 10 headers from the head of the LRU queue.
int lbuff_evict_batch() {
  int n = 0;
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&lbuff_spin);
  while (n < 10 && !buf_link_empty(&llru_queue)) {
    Buffer *b = buf_of_lru(llru_queue.next);
    ltake_lru(b);
    n++;
    // The eager write-back of lbuff_maint_pass is already writing this block. Switching its flag
    // from keep to free lets on_lbuff_wb_end unbind it, without a second write.
    if (b->state & BUF_WB_ANY) {
      b->state = static_cast<uint16_t>((b->state | BUF_WB_FREE) & ~BUF_WB_KEEP);
    } else if (b->state & BUF_DIRTY) {
      lclear_dirty(b);
      // The extra reference and the shared mode hold off writers and unbinding while the mutex is
      // released for the write. The image is freed in on_lbuff_wb_end, so the returned count is of
      // headers handled, not of images freed.
      b->ref++;
      b->state = static_cast<uint16_t>((b->state & ~BUF_LOCK_MASK) | BUF_S | BUF_WB_FREE);
      pthread_mutex_unlock(&lbuff_spin);
      write_buff(b, true);
      pthread_mutex_lock(&lbuff_spin);
    } else {
      lunbind(b, &wl);
    }
  }
  pthread_mutex_unlock(&lbuff_spin);
  wake_post(&wl);
  return n;
}

int lbuff_free() {
  pthread_mutex_lock(&lbuff_spin);
  int n = lfree_num;
  pthread_mutex_unlock(&lbuff_spin);
  return n;
}

}  // namespace

// One pass of the temporary pool's thread: eviction when free images run
// low, then eager write-back of up to 32 dirty blocks.
int lbuff_maint_pass() {
  int work = 0;
  int low;
  pthread_mutex_lock(&lbuff_spin);
  low = min_free_num;
  pthread_mutex_unlock(&lbuff_spin);
  // Eviction starts below nine tenths of the minimum but then runs up to the full minimum, so it
  // does not switch on and off around one value. With 1000 images the minimum is 100: it starts at
  // 89 and stops at 100.
  if (lbuff_free() < 9 * low / 10) {
    while (lbuff_free() < low) {
      int n = lbuff_evict_batch();
      work += n;
      // An empty LRU queue means nothing can be evicted now; without this exit the loop would spin
      // until others release blocks.
      if (n == 0) break;
    }
  }
  for (int i = 0; i < 32; i++) {
    pthread_mutex_lock(&lbuff_spin);
    if (buf_link_empty(&ldirty_queue)) {
      pthread_mutex_unlock(&lbuff_spin);
      break;
    }
    Buffer *b = buf_of_dirty(ldirty_queue.next);
    // An exclusively locked block may be changing, so it cannot be written. The queue is in order
    // of dirtying, and the pass ends at such a block instead of skipping it.
    if ((b->state & BUF_LOCK_MASK) == BUF_X) {
      pthread_mutex_unlock(&lbuff_spin);
      break;
    }
    // The block leaves the dirty queue before the write, so that on_lbuff_wb_end can queue it
    // again on failure. It may stay in the LRU queue meanwhile, where eviction can find it.
    lclear_dirty(b);
    b->ref++;
    b->state = static_cast<uint16_t>((b->state & ~(BUF_LOCK_MASK | BUF_WB_ANY)) | BUF_S | BUF_WB_KEEP);
    pthread_mutex_unlock(&lbuff_spin);
    write_buff(b, true);
    work++;
  }
  return work;
}

namespace {

constexpr int kIdleWaitMs = 100;

// No dirty block queued and enough free images: nothing for the thread.
bool lbuff_idle() {
  pthread_mutex_lock(&lbuff_spin);
  // This is the exact opposite of the test that starts eviction in lbuff_maint_pass, so the thread
  // does not take the long wait while eviction is due.
  const bool idle = buf_link_empty(&ldirty_queue) && lfree_num >= 9 * min_free_num / 10;
  pthread_mutex_unlock(&lbuff_spin);
  return idle;
}

}  // namespace

void lbuff_maint_daem(Thd *self) {
  lrunning = true;
  thd_set_wait(self, WAIT_IDLE, 0);
  for (;;) {
    if (lstop_req.load()) break;
    self->loop_cnt++;
    thd_set_wait(self, WAIT_RUNNING, 0);
    uint64_t fail0 = buff_wb_fail_n();
    int work = lbuff_maint_pass();
    // Failing writes come back dirty: pause instead of retrying at once.
    if (work && buff_wb_fail_n() == fail0) continue;
    lmaint_sleeping = true;
    // With dirty blocks queued or images short, the thread looks again
    // after 3 ms. Otherwise nothing can give it work without a post: the
    // first dirty block queued and a take below min_free_num both post when
    // they see the flag, which is set before this look (lbuff_spin orders
    // the two), so the long time-out is only a safety net.
    const int wait_ms = lbuff_idle() ? kIdleWaitMs : 3;
    thd_set_wait(self, WAIT_IDLE, 0);
    sem_wait_ms(&lmaint_sema, wait_ms);
    lmaint_sleeping = false;
  }
  // The request is cleared before lrunning, because stop_lbuff_thds waits for lrunning alone: once
  // it returns, a newly started thread does not find the old request.
  lstop_req = false;
  lrunning = false;
}

void stop_lbuff_thds() {
  if (!lrunning.load()) return;
  lstop_req = true;
  // Posted without looking at lmaint_sleeping, so a thread in its long wait ends at once rather
  // than after up to 100 ms.
  sem_post(&lmaint_sema);
  while (lrunning.load()) usleep(1000);
}

bool lbuff_thd_running() { return lrunning.load(); }
