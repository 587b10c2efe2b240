// The data buffer pool: lookup, locking with FIFO waiting, release, and the
// group bookkeeping shared with eviction, write-back and maintenance.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame/bigmem.h"
#include "frame/codecs.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer_int.h"
#include "storage/chgmap.h"
#include "storage/bufio.h"
#include "storage/lbuff.h"

BuffGrp *buff_grps = nullptr;
int buff_grp_num = 0;
uint32_t hash_size = 0;
sem_t buff_maint_sema;
std::atomic<bool> buff_maint_sleeping{false};

namespace {

// The start-up images of every group lie in one region, handed out from its
// end in the order of first use whichever group asks (each group within its
// own count, fresh_num). A group's first images are then neighbours of the
// other groups' first images: with huge pages, a start that uses a few
// images in each of 32 groups touches a few huge pages rather than one per
// group (each zeroed whole by the kernel at its first touch).
char *pool_mem = nullptr;
size_t pool_bytes = 0;
std::atomic<int64_t> pool_fresh{0};

struct WaiterSlot {
  BufWaiter w;
  bool ready = false;
  ~WaiterSlot() {
    if (ready) sem_destroy(&w.sem);
  }
};
thread_local WaiterSlot tl_waiter;

// The start-up header arrays and extra headers are told apart on close.
bool in_startup_heads(const BuffGrp *g, const Buffer *b, int n) { return b >= g->heads && b < g->heads + n; }
int startup_heads_per_grp = 0;
bool buff_sema_ready = false;

}  // namespace

BufWaiter *buf_waiter() {
  WaiterSlot &s = tl_waiter;
  if (!s.ready) {
    std::memset(static_cast<void *>(&s.w), 0, sizeof s.w);
    sem_init(&s.w.sem, 0, 0);
    buf_link_init(&s.w.link);
    s.ready = true;
  }
  s.w.thd = curr_thd();
  return &s.w;
}

void thd_set_wait(Thd *thd, int state, int64_t obj) {
  __atomic_store_n(&thd->working, static_cast<int16_t>(state), __ATOMIC_RELAXED);
  __atomic_store_n(&thd->wait_word, static_cast<uint64_t>(obj), __ATOMIC_RELAXED);
}

uint32_t now_clock() { return static_cast<uint32_t>(sys_clock); }

uint32_t buff_hash(int32_t space_id, int32_t blk_sn) {
  return hash_uint32_pair(static_cast<uint32_t>(space_id), static_cast<uint32_t>(blk_sn));
}

// ---- waiting and waking -----------------------------------------------------------

void wake_post(WakeList *w) {
  while (!buf_link_empty(&w->head)) {
    BufLink *l = w->head.next;
    buf_link_unlink(l);
    sem_post(&waiter_of(l)->sem);
  }
}

static void sem_wait_intr(sem_t *s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

bool buf_wait_lock(pthread_mutex_t *mx, Buffer *b, int mode) {
  BufWaiter *w = buf_waiter();
  w->req_mode = mode;
  w->handed = b;
  thd_set_wait(w->thd, WAIT_BUFF_LOCK, buf_wait_obj(b));
  buf_link_append(&b->waiters, &w->link);
  pthread_mutex_unlock(mx);
  sem_wait_intr(&w->sem);
  return w->req_mode > 0;
}

char *buf_wait_image(pthread_mutex_t *mx, BufLink *queue, sem_t *wake_sema, std::atomic<bool> *sleeping) {
  BufWaiter *w = buf_waiter();
  w->handed = nullptr;
  thd_set_wait(w->thd, WAIT_FREE_BLK, 0);
  buf_link_append(queue, &w->link);
  buf_wake_sleeper(wake_sema, sleeping);
  pthread_mutex_unlock(mx);
  sem_wait_intr(&w->sem);
  pthread_mutex_lock(mx);
  char *img = static_cast<char *>(w->handed);
  w->handed = nullptr;
  return img;
}

bool buf_hand_image(BufLink *queue, char *img, WakeList *wl) {
  if (buf_link_empty(queue)) return false;
  BufLink *l = queue->next;
  buf_link_unlink(l);
  BufWaiter *w = waiter_of(l);
  w->handed = img;
  thd_set_wait(w->thd, WAIT_RUNNING, 0);
  buf_link_append(&wl->head, l);
  return true;
}

void buf_grant(Buffer *b, WakeList *wl, void (*mark_dirty)(Buffer *, void *), void *ctx) {
  while (!buf_link_empty(&b->waiters)) {
    BufWaiter *w = waiter_of(b->waiters.next);
    int m = w->req_mode;
    if (lock_conflicts(m, b->state)) break;
    buf_link_unlink(&w->link);
    thd_set_wait(w->thd, WAIT_RUNNING, 0);
    w->handed = nullptr;
    buf_link_append(&wl->head, &w->link);
    b->ref++;
    b->state = static_cast<uint16_t>(b->state | m);
    if (m == BUF_X && !(b->state & BUF_DIRTY)) mark_dirty(b, ctx);
  }
}

void buf_fail_waiters(Buffer *b, WakeList *wl) {
  while (!buf_link_empty(&b->waiters)) {
    BufWaiter *w = waiter_of(b->waiters.next);
    buf_link_unlink(&w->link);
    w->req_mode = 0;
    w->handed = nullptr;
    thd_set_wait(w->thd, WAIT_RUNNING, 0);
    buf_link_append(&wl->head, &w->link);
  }
}

// The release of a buffer lock left on a thread's held stack, as FreeAllRs
// calls it when the thread ends. Installed with this file, which every path
// that pushes a buffer reaches (held_remove).
static void release_held_buffer(void *p) {
  Buffer *buf = static_cast<Buffer *>(p);
  if (buff_in_tmp_pool(buf))
    nochk_unlock_lbuff(buf, 1);
  else
    nochk_unlock_buff(buf, 1);
}
static const bool held_buffer_release_set = (held_buffer_release = release_held_buffer, true);

bool held_remove(Buffer *b) {
  Thd *thd = curr_thd();
  for (int i = thd->held_num - 1; i >= 0; i--) {
    if (thd->held[i].kind != 2 || thd->held[i].ptr != b) continue;
    for (int j = i; j < thd->held_num - 1; j++) thd->held[j] = thd->held[j + 1];
    thd->held_num--;
    thd->held[thd->held_num].kind = 0;
    thd->held[thd->held_num].ptr = nullptr;
    return true;
  }
  return false;
}

// The capacity check comes before the lock is taken, so a full stack never
// leaves a lock that nothing records.
static void check_held_room(Thd *thd) {
  if (thd->held_num >= THD_MAX_HELD) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
}

static void push_held(Thd *thd, Buffer *b) {
  thd->held[thd->held_num].kind = 2;
  thd->held[thd->held_num].ptr = b;
  thd->held_num++;
}

// ---- group bookkeeping (group mutex held) ---------------------------------------

BuffGrp *grp_of_buf(const Buffer *b) {
  return &buff_grps[buff_hash(b->space_id, b->blk_sn) % static_cast<uint32_t>(buff_grp_num)];
}

BuffGrp *grp_of(int32_t space_id, int32_t blk_sn, BufLink **bucket) {
  uint32_t h = buff_hash(space_id, blk_sn);
  uint32_t n = static_cast<uint32_t>(buff_grp_num);
  BuffGrp *g = &buff_grps[h % n];
  *bucket = &g->hash_tab[(h / n) % hash_size];
  return g;
}

Buffer *grp_lookup(BufLink *bucket, int32_t space_id, int32_t blk_sn) {
  for (BufLink *l = bucket->next; l != bucket; l = l->next) {
    Buffer *b = buf_of_hash(l);
    if (b->blk_sn == blk_sn && b->space_id == space_id) return b;
  }
  return nullptr;
}

void grp_mark_dirty(BuffGrp *g, Buffer *b) {
  b->state |= BUF_DIRTY;
  b->clock = now_clock();
  buf_link_append(&g->dirty_list, &b->dirty_link);
  g->dirty_num++;
}

void grp_mark_dirty_cb(Buffer *b, void *g) { grp_mark_dirty(static_cast<BuffGrp *>(g), b); }

void grp_redirty(BuffGrp *g, Buffer *b) {
  // The list stays ordered by the time of dirtying, so a checkpoint that
  // covers that time still finds the buffer.
  BufLink *pos = g->dirty_list.prev;
  while (pos != &g->dirty_list && static_cast<int32_t>(buf_of_dirty(pos)->clock - b->clock) > 0) pos = pos->prev;
  b->state |= BUF_DIRTY;
  b->dirty_link.prev = pos;
  b->dirty_link.next = pos->next;
  pos->next->prev = &b->dirty_link;
  pos->next = &b->dirty_link;
  g->dirty_num++;
}

void grp_clear_dirty(BuffGrp *g, Buffer *b) {
  b->state &= static_cast<uint16_t>(~BUF_DIRTY);
  buf_link_unlink(&b->dirty_link);
  g->dirty_num--;
}

void grp_put_lru(BuffGrp *g, Buffer *b) {
  int keep = b->keep > 3 ? 3 : b->keep;
  int idx = ((g->lru_idx - 3 * keep + 31) % BUFF_LRU_NUM + BUFF_LRU_NUM) % BUFF_LRU_NUM;
  b->state |= BUF_IN_LRU;
  buf_link_append(&g->lru_lists[idx], &b->lru_link);
  g->lru_num++;
}

void grp_take_lru(BuffGrp *g, Buffer *b) {
  b->state &= static_cast<uint16_t>(~BUF_IN_LRU);
  buf_link_unlink(&b->lru_link);
  g->lru_num--;
}

void grp_give_image(BuffGrp *g, char *img, WakeList *wl) {
  if (buf_hand_image(&g->blk_waiters, img, wl)) return;
  buf_link_append(&g->free_blks, reinterpret_cast<BufLink *>(img));
  g->free_num++;
}

Buffer *grp_bind(BuffGrp *g, BufLink *bucket, int32_t space_id, int32_t blk_sn) {
  Buffer *b;
  if (!buf_link_empty(&g->free_heads)) {
    BufLink *l = g->free_heads.next;
    buf_link_unlink(l);
    b = buf_of_hash(l);
  } else {
    try {
      b = static_cast<Buffer *>(mc_alloc(&g_mem.head, sizeof(Buffer)));
    } catch (...) {
      pthread_mutex_unlock(&g->mutex);
      throw;
    }
  }
  std::memset(static_cast<void *>(b), 0, sizeof *b);
  b->space_id = space_id;
  b->blk_sn = blk_sn;
  buf_link_init(&b->waiters);
  buf_link_init(&b->lru_link);
  buf_link_init(&b->dirty_link);
  b->state = BUF_BOUND;
  buf_link_append(bucket, &b->hash_link);
  g->bound_num++;
  if (char *img = grp_take_free_image(g)) {
    b->data = img;
  } else {
    // Others asking for this block queue behind us while we wait.
    b->state |= BUF_X;
    b->ref = 1;
    b->data = buf_wait_image(&g->mutex, &g->blk_waiters, &buff_maint_sema, &buff_maint_sleeping);
  }
  b->ref = 0;
  b->keep = 3;
  b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
  return b;
}

void grp_unbind(BuffGrp *g, Buffer *b, WakeList *wl) {
  if (b->state & BUF_IN_LRU) grp_take_lru(g, b);
  buf_link_unlink(&b->hash_link);
  b->state = 0;
  g->bound_num--;
  buf_link_append(&g->free_heads, &b->hash_link);
  char *img = b->data;
  b->data = nullptr;
  if (img) grp_give_image(g, img, wl);
}

void grp_release(BuffGrp *g, Buffer *b, int keep, WakeList *wl) {
  if (b->ref == 0) {
    reg_sys_trace("UNLK_BUF_ERR", "Not locked(space=%d blk=%d)", b->space_id, b->blk_sn);
    return;
  }
  if (--b->ref > 0) return;
  b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
  if (buf_link_empty(&b->waiters)) {
    if (keep < 0) keep = 0;
    if (keep < b->keep) b->keep = static_cast<uint16_t>(keep);
    if (!(b->state & BUF_IN_LRU)) grp_put_lru(g, b);
  } else {
    buf_grant(b, wl, grp_mark_dirty_cb, g);
  }
}

void grp_prepare_wb(BuffGrp *g, Buffer *b, bool free_after) {
  if (b->state & BUF_DIRTY) grp_clear_dirty(g, b);
  b->ref++;
  b->state = static_cast<uint16_t>((b->state & ~(BUF_LOCK_MASK | BUF_WB_ANY)) | BUF_S |
                                   (free_after ? BUF_WB_FREE : BUF_WB_KEEP));
  g->write_n++;
}

// Whether a take leaves the group below the mark at which the maintenance
// thread refills it (128 free images in a small group, below its low mark
// in a large one). The thread sleeps without a short time-out when no group
// is below that mark, so every take that crosses it must post.
bool grp_below_refill_mark(const BuffGrp *g) {
  return g->free_num < (g->low_num > 128 ? g->low_num : 128);
}

void wake_maint_if_low(BuffGrp *g) {
  if (grp_below_refill_mark(g)) buf_wake_sleeper(&buff_maint_sema, &buff_maint_sleeping);
}

// ---- set-up ---------------------------------------------------------------------------

char *grp_take_free_image(BuffGrp *g) {
  char *img = nullptr;
  if (!buf_link_empty(&g->free_blks)) {
    BufLink *l = g->free_blks.next;
    buf_link_unlink(l);
    img = reinterpret_cast<char *>(l);
  } else if (g->fresh_num > 0) {
    g->fresh_num--;
    // The region holds the sum of the groups' counts, so a group within its
    // own always finds one.
    int64_t i = pool_fresh.fetch_sub(1, std::memory_order_relaxed) - 1;
    img = pool_mem + i * g_blk_size;
  } else {
    return nullptr;
  }
  g->free_num--;
  return img;
}

void init_buff_mgr(int mem_mib) {
  if (buff_grps) close_buff_mgr();
  if (mem_mib < 1) mem_mib = 1;
  int grps = cata_parti_num > 0 ? cata_parti_num : 1;
  uint64_t bytes = (static_cast<uint64_t>(mem_mib) << 20) / static_cast<uint64_t>(grps);
  int64_t nblk = static_cast<int64_t>(bytes / static_cast<uint64_t>(g_blk_size));
  if (nblk < 1) nblk = 1;
  uint32_t per_mib = (1u << 20) / static_cast<uint32_t>(g_blk_size);
  uint32_t blk_per_grp = (static_cast<uint32_t>(mem_mib) * per_mib) / static_cast<uint32_t>(grps);
  int nheads = static_cast<int>(blk_per_grp) + 1024;
  hash_size = 4 * blk_per_grp;
  if (hash_size == 0) hash_size = 1;
  buff_grps = static_cast<BuffGrp *>(mc_alloc0(&g_mem.head, sizeof(BuffGrp) * static_cast<size_t>(grps)));
  buff_grp_num = grps;
  // The region asks for huge pages: each image's first use otherwise takes
  // a page fault per 4 KiB, which a load filling new blocks pays on every
  // block (and which costs tens of microseconds on a virtual machine).
  // Untouched huge pages stay unbacked, so the images are still made as
  // they are first needed.
  pool_bytes = static_cast<size_t>(nblk) * static_cast<size_t>(grps) * static_cast<size_t>(g_blk_size);
  pool_mem = static_cast<char *>(big_map(pool_bytes, true));
  pool_fresh.store(nblk * grps, std::memory_order_relaxed);
  startup_heads_per_grp = nheads;
  for (int i = 0; i < grps; i++) {
    BuffGrp *g = &buff_grps[i];
    // Critical sections are a few list operations: spin briefly before
    // sleeping.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&g->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    buf_link_init(&g->free_heads);
    buf_link_init(&g->free_blks);
    buf_link_init(&g->dirty_list);
    buf_link_init(&g->blk_waiters);
    for (BufLink &l : g->lru_lists) buf_link_init(&l);
    g->hash_tab = static_cast<BufLink *>(mc_alloc(&g_mem.head, sizeof(BufLink) * hash_size));
    for (uint32_t k = 0; k < hash_size; k++) buf_link_init(&g->hash_tab[k]);
    g->heads = static_cast<Buffer *>(mc_alloc0(&g_mem.head, sizeof(Buffer) * static_cast<size_t>(nheads)));
    for (int k = 0; k < nheads; k++) buf_link_append(&g->free_heads, &g->heads[k].hash_link);
    // The images are handed out from the shared region as they are first
    // needed: linking them all now would touch every image's memory at
    // start-up.
    g->fresh_num = static_cast<int32_t>(nblk);
    g->blk_num = g->base_blk_num = g->free_num = static_cast<int32_t>(nblk);
    g->low_num = static_cast<int32_t>(nblk / 10);
  }
  if (!buff_sema_ready) {
    sem_init(&buff_maint_sema, 0, 0);
    buff_sema_ready = true;
  }
}

void close_buff_mgr() {
  if (!buff_grps) return;
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp *g = &buff_grps[i];
    // Extra headers made on demand sit in the hash or the free list.
    for (uint32_t k = 0; k < hash_size; k++) {
      BufLink *h = &g->hash_tab[k];
      while (!buf_link_empty(h)) {
        Buffer *b = buf_of_hash(h->next);
        buf_link_unlink(&b->hash_link);
        if (!in_startup_heads(g, b, startup_heads_per_grp)) mc_free(b);
      }
    }
    while (!buf_link_empty(&g->free_heads)) {
      Buffer *b = buf_of_hash(g->free_heads.next);
      buf_link_unlink(&b->hash_link);
      if (!in_startup_heads(g, b, startup_heads_per_grp)) mc_free(b);
    }
    mc_free(g->hash_tab);
    mc_free(g->heads);
    pthread_mutex_destroy(&g->mutex);
  }
  big_unmap(pool_mem, pool_bytes);
  pool_mem = nullptr;
  pool_fresh.store(0, std::memory_order_relaxed);
  mc_free(buff_grps);
  buff_grps = nullptr;
  buff_grp_num = 0;
}

// ---- locking ------------------------------------------------------------------------

Buffer *lock_space_buff(int32_t space_id, int32_t blk_sn, int mode, int flags) {
  Thd *thd = curr_thd();
  bool push = !(flags & BUF_NO_PUSH);
  if (push) check_held_room(thd);
  if (flags & BUF_NEW_BLK) mode = BUF_X;
  if (mode != BUF_S && mode != BUF_X) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
  BufLink *bucket;
  BuffGrp *g = grp_of(space_id, blk_sn, &bucket);
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&g->mutex);
  if (!thd->housekeeping) g->visit_n++;
  Buffer *b = grp_lookup(bucket, space_id, blk_sn);
  if (b) {
    if (b->state & BUF_IN_LRU) grp_take_lru(g, b);
    // Strict FIFO: a request queues behind earlier waiters even when it
    // would be compatible with the holders.
    if (lock_conflicts(mode, b->state) || !buf_link_empty(&b->waiters)) {
      if (!buf_wait_lock(&g->mutex, b, mode)) return nullptr;
    } else {
      b->ref++;
      b->state = static_cast<uint16_t>(b->state | mode);
      if (mode == BUF_X && !(b->state & BUF_DIRTY)) grp_mark_dirty(g, b);
      pthread_mutex_unlock(&g->mutex);
    }
  } else {
    b = grp_bind(g, bucket, space_id, blk_sn);
    if (flags & BUF_NEW_BLK) {
      b->ref++;
      b->state |= BUF_X;
      grp_mark_dirty(g, b);
      bool low = grp_below_refill_mark(g);
      pthread_mutex_unlock(&g->mutex);
      std::memset(b->data, 0, static_cast<size_t>(g_blk_size));
      if (low) buf_wake_sleeper(&buff_maint_sema, &buff_maint_sleeping);
    } else {
      b->state |= BUF_X;
      b->ref = 1;
      g->read_n++;
      pthread_mutex_unlock(&g->mutex);
      bool ok = read_buff(b, (flags & BUF_SKIP_CHECK) != 0);
      pthread_mutex_lock(&g->mutex);
      b->ref = 0;
      b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
      if (ok) {
        b->ref = 1;
        b->state = static_cast<uint16_t>(b->state | mode);
        if (mode == BUF_X) {
          if (!(b->state & BUF_DIRTY)) grp_mark_dirty(g, b);
        } else {
          buf_grant(b, &wl, grp_mark_dirty_cb, g);
        }
      } else {
        buf_fail_waiters(b, &wl);
        grp_unbind(g, b, &wl);
        b = nullptr;
      }
      bool low = grp_below_refill_mark(g);
      pthread_mutex_unlock(&g->mutex);
      wake_post(&wl);
      if (low) buf_wake_sleeper(&buff_maint_sema, &buff_maint_sleeping);
    }
  }
  if (b && push) push_held(thd, b);
  return b;
}

Buffer *lock_cached_space_buff(int32_t space_id, int32_t blk_sn, int mode) {
  Thd *thd = curr_thd();
  check_held_room(thd);
  if (mode != BUF_S && mode != BUF_X) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
  BufLink *bucket;
  BuffGrp *g = grp_of(space_id, blk_sn, &bucket);
  pthread_mutex_lock(&g->mutex);
  Buffer *b = grp_lookup(bucket, space_id, blk_sn);
  if (!b) {
    pthread_mutex_unlock(&g->mutex);
    return nullptr;
  }
  if (!thd->housekeeping) g->visit_n++;
  if (b->state & BUF_IN_LRU) grp_take_lru(g, b);
  if (lock_conflicts(mode, b->state) || !buf_link_empty(&b->waiters)) {
    if (!buf_wait_lock(&g->mutex, b, mode)) return nullptr;
  } else {
    b->ref++;
    b->state = static_cast<uint16_t>(b->state | mode);
    if (mode == BUF_X && !(b->state & BUF_DIRTY)) grp_mark_dirty(g, b);
    pthread_mutex_unlock(&g->mutex);
  }
  push_held(thd, b);
  return b;
}

bool check_buff_ischg(int32_t space_id, int32_t blk_sn, int, uint64_t chg_no) {
  BufLink *bucket;
  BuffGrp *g = grp_of(space_id, blk_sn, &bucket);
  pthread_mutex_lock(&g->mutex);
  Buffer *b = grp_lookup(bucket, space_id, blk_sn);
  bool chg = false;
  // The image may be changing under an X holder: the change number is read
  // as one atomic word.
  if (b && b->data)
    chg = __atomic_load_n(reinterpret_cast<uint64_t *>(b->data + BLK_OFF_CHG_NO), __ATOMIC_RELAXED) != chg_no;
  pthread_mutex_unlock(&g->mutex);
  return chg;
}

bool buff_in_tmp_pool(const Buffer *buf) { return buf->pool == 1; }

// ---- release ------------------------------------------------------------------------

void unlock_buff(Buffer *buf, int keep, bool backup) {
  if (!buf) return;
  if (!held_remove(buf)) {
    reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", buf->space_id, buf->blk_sn);
    return;
  }
  BuffGrp *g = grp_of_buf(buf);
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&g->mutex);
  buf->keep = static_cast<uint16_t>(keep < 0 ? 0 : keep);
  if (buf->ref == 1 && backup && max_node_num <= 3 && (buf->state & BUF_LOCK_MASK) == BUF_X) {
    buf->data[BLK_OFF_TYPE] = static_cast<char>(static_cast<uint8_t>(buf->data[BLK_OFF_TYPE]) | BLK_BACKUP_MARK);
    chgmap_note(buf->space_id, buf->blk_sn);
  }
  grp_release(g, buf, keep, &wl);
  pthread_mutex_unlock(&g->mutex);
  wake_post(&wl);
}

bool write_through_buff(Buffer *buf);  // bufio.cpp

void unlock_buff_wt(Buffer *buf, int keep) {
  if (!buf) return;
  if (!held_remove(buf)) {
    reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", buf->space_id, buf->blk_sn);
    return;
  }
  BuffGrp *g = grp_of_buf(buf);
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&g->mutex);
  buf->keep = static_cast<uint16_t>(keep < 0 ? 0 : keep);
  if ((buf->state & BUF_LOCK_MASK) == BUF_X) {
    if (max_node_num <= 3) {
      buf->data[BLK_OFF_TYPE] = static_cast<char>(static_cast<uint8_t>(buf->data[BLK_OFF_TYPE]) | BLK_BACKUP_MARK);
      chgmap_note(buf->space_id, buf->blk_sn);
    }
    // The buffer stays dirty until its write has returned: a checkpoint
    // that finds it dirty waits for this X lock, so it never moves past the
    // redo of a change whose write is still in flight (a kill then could
    // leave the block old, or torn, with no redo left to replay it).
    pthread_mutex_unlock(&g->mutex);
    bool ok = write_through_buff(buf);
    pthread_mutex_lock(&g->mutex);
    // A failed write leaves the block dirty, at its place in the dirty
    // list, for the write-back.
    if (ok && (buf->state & BUF_DIRTY)) grp_clear_dirty(g, buf);
  }
  grp_release(g, buf, keep, &wl);
  pthread_mutex_unlock(&g->mutex);
  wake_post(&wl);
}

void nochk_unlock_buff(Buffer *buf, int keep) {
  if (!buf) return;
  BuffGrp *g = grp_of_buf(buf);
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&g->mutex);
  grp_release(g, buf, keep, &wl);
  pthread_mutex_unlock(&g->mutex);
  wake_post(&wl);
}

int chg_buff_lock(Buffer *buf, int mode) {
  BuffGrp *g = grp_of_buf(buf);
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&g->mutex);
  int st = buf->state & BUF_LOCK_MASK;
  if (st == BUF_S && mode == BUF_X) {
    if (buf->ref > 1) {
      buf->ref--;
      buf_wait_lock(&g->mutex, buf, BUF_X);
      return 1;
    }
    buf->ref = 1;
    buf->state = static_cast<uint16_t>((buf->state & ~BUF_LOCK_MASK) | BUF_X);
    if (!(buf->state & BUF_DIRTY)) grp_mark_dirty(g, buf);
    pthread_mutex_unlock(&g->mutex);
    return 0;
  }
  if (st == BUF_X && mode == BUF_S) {
    buf->ref = 1;
    buf->state = static_cast<uint16_t>((buf->state & ~BUF_LOCK_MASK) | BUF_S);
    buf_grant(buf, &wl, grp_mark_dirty_cb, g);
    pthread_mutex_unlock(&g->mutex);
    wake_post(&wl);
    return 0;
  }
  reg_sys_trace("CHGERR", "chang buff lock except space_id:%d,blk_sn:%d,state:%d,ref:%d", buf->space_id, buf->blk_sn,
                buf->state, buf->ref);
  pthread_mutex_unlock(&g->mutex);
  return 0;
}
