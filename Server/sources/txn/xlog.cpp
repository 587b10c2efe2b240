// The redo stream: registering records, the redo buffers and the waits for
// the writer. The files, the writer and the archiver are in xlog_file.cpp.
#include "txn/xlog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame/bigmem.h"
#include "frame/codecs.h"
#include "frame/node_id.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "txn/chkpt.h"
#include "txn/transctl.h"
#include "txn/xlog_int.h"
#include "storage/buffer.h"

volatile uint64_t xlog_put_pos = 0;
volatile uint64_t xlog_wrt_pos = 0;
int64_t x_file_size = 0;
int xlog_hfile[2] = {-1, -1};
volatile uint8_t xthd_state = 0;
volatile uint8_t xlog_barriar = 0;
volatile int32_t archiving_fn = -1;
volatile uint64_t arch_f_pos = 0;
int32_t grp_id_gen = 0;
volatile bool xlog_wrt_failed = false;

pthread_mutex_t x_reg_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t x_buff_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t x_wrt_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t x_sema;
XBuff *curr_xbuff = nullptr;
XBuff *xwrt_head = nullptr, *xwrt_tail = nullptr;
XWaiter *xwrt_waiters = nullptr;
XCommitNode *commit_queue = nullptr;
char *cp_buff = nullptr;
MemCtx *x_mem = nullptr;
volatile bool x_log_open = false;
bool x_mgr_inited = false;
uint64_t x_fill_pos = 0;

namespace {


// The buffer pool.
char *x_area = nullptr;
size_t x_area_len = 0;
XBuff *x_descs = nullptr;
int x_desc_num = 0;
XBuff *lru_head = nullptr, *lru_tail = nullptr;
XBuff *free_descs = nullptr;  // descriptors whose data area was handed away
XBuff **xhash = nullptr;
uint32_t xhash_size = 0;
XWaiter *free_waiters = nullptr, *free_waiters_tail = nullptr;

BinMem x_bin;  // the manager's own thread-safe arena
thread_local XCache t_xcache;

struct WaiterSlot {
  XWaiter w;
  WaiterSlot() {
    std::memset(&w, 0, sizeof w);
    sem_init(&w.sem, 0, 0);
  }
  ~WaiterSlot() { sem_destroy(&w.sem); }
};
thread_local WaiterSlot t_waiter;

void xl_set_wait_state(Thd *thd, int state) {
  if (thd) __atomic_store_n(&thd->working, static_cast<int16_t>(state), __ATOMIC_RELAXED);
}

// ---- LRU list and hash (x_buff_lock held) -------------------------------------
void lru_remove(XBuff *b) {
  if (b->prev) b->prev->next = b->next;
  else lru_head = b->next;
  if (b->next) b->next->prev = b->prev;
  else lru_tail = b->prev;
  b->next = b->prev = nullptr;
}

void lru_append(XBuff *b) {
  b->next = nullptr;
  b->prev = lru_tail;
  if (lru_tail) lru_tail->next = b;
  else lru_head = b;
  lru_tail = b;
}

void hash_remove(XBuff *b) {
  if (!b->hashed) return;
  XBuff **pp = &xhash[b->no % xhash_size];
  while (*pp && *pp != b) pp = &(*pp)->hnext;
  if (*pp) *pp = b->hnext;
  b->hnext = nullptr;
  b->hashed = 0;
}

void hash_insert(XBuff *b) {
  XBuff **head = &xhash[b->no % xhash_size];
  b->hnext = *head;
  *head = b;
  b->hashed = 1;
}

XBuff *hash_find(uint64_t no) {
  for (XBuff *b = xhash[no % xhash_size]; b; b = b->hnext)
    if (b->no == no) return b;
  return nullptr;
}

// A buffer with a data area, out of every list: the least recently unpinned
// one, or a data area handed over by the next thread that frees one. May
// release x_buff_lock while it waits; holds it again on return.
XBuff *grab_buff_locked() {
  if (lru_head) {
    XBuff *b = lru_head;
    lru_remove(b);
    hash_remove(b);
    return b;
  }
  XWaiter *w = xwaiter();
  w->next = nullptr;
  w->handed = nullptr;
  w->done = 0;
  if (free_waiters_tail) free_waiters_tail->next = w;
  else free_waiters = w;
  free_waiters_tail = w;
  pthread_mutex_unlock(&x_buff_lock);
  xwaiter_sleep(w, 11);
  pthread_mutex_lock(&x_buff_lock);
  XBuff *b = free_descs;
  if (b) free_descs = b->next;
  else b = static_cast<XBuff *>(mc_alloc0(x_mem, sizeof(XBuff)));
  std::memset(b, 0, sizeof *b);
  b->data = w->handed;
  return b;
}

// Writes the u16 frame length into the cache area at off.
void put_u16(char *p, uint16_t v) { std::memcpy(p, &v, 2); }

// Seals a record for the frame at pos; body is its xframe_body_crc, taken
// before the register lock.
void seal_item(void *item, uint32_t body, uint64_t pos) {
  uint32_t s = xframe_seal(body, pos);
  std::memcpy(static_cast<char *>(item) + 4, &s, 4);
}

// Seals every frame parked in the cache for the position it takes when the
// cache is placed at pos. A parked frame holds its body CRC where the seal
// goes (append_frame); parked frames are never left unsealed in the
// stream, so replay checks every frame.
void seal_cache(XCache *c, int len, uint64_t pos) {
  int off = 0;
  while (off + 2 <= len) {
    uint16_t l = load_host<uint16_t>(c->area + off);
    char *rec = c->area + off + 2;
    seal_item(rec, load_host<uint32_t>(rec + 4), pos + static_cast<uint64_t>(off));
    off += l + XFRAME_OVERHEAD;
  }
}

// Parks a frame of the record in the cache, with the record's body CRC
// where its seal goes once the frame is placed.
void append_frame(XCache *c, const void *item, int len, uint32_t body) {
  char *p = c->area + c->len;
  put_u16(p, static_cast<uint16_t>(len));
  std::memcpy(p + 2, item, static_cast<size_t>(len));
  std::memcpy(p + 2 + 4, &body, 4);
  put_u16(p + 2 + len, static_cast<uint16_t>(len));
  c->len = static_cast<uint16_t>(c->len + len + XFRAME_OVERHEAD);
}

// The parked frames now end at last (their last byte): the blocks changed
// under them may be written once the stream is durable up to there.
void raise_buff_pos(Buffer *b, uint64_t pos) {
  uint64_t cur = __atomic_load_n(&b->redo_pos, __ATOMIC_RELAXED);
  while (pos > cur && !__atomic_compare_exchange_n(&b->redo_pos, &cur, pos, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

// The blocks may be held by no one now: the position only ever rises.
void release_cache_buffs(XCache *c, uint64_t last) {
  for (int i = 0; i < c->buff_num; i++) raise_buff_pos(c->buffs[i], last);
  c->buff_num = 0;
}

// Contract (x_reg_lock held): the frames parked in the cache go into the
// stream at p, sealed for their places, and the cache is empty; returns
// where the stream continues. Every record of a thread goes in behind its
// parked frames, so that an undo item never reaches the stream after the
// change it takes back (a crash between the two would keep the change with
// no undo for the boot rollback).
uint64_t place_cache(XCache *c, uint64_t p) {
  int cl = c->len;
  if (cl == 0) return p;
  seal_cache(c, cl, p);
  put_xdata0(p, c->area, cl);
  c->len = 0;
  uint64_t q = p + static_cast<uint64_t>(cl);
  release_cache_buffs(c, q - 1);
  return q;
}

void check_open() {
  if (!x_log_open) zp_raise(3, ERR_NO_SUPPORT);
}

void raise_not_durable(uint64_t target) {
  reg_sys_trace("IO_ERR", "redo up to position %llu is not durable (written up to %llu)",
                static_cast<unsigned long long>(target), static_cast<unsigned long long>(xwrt_pos()));
  zp_raise(3, ERR_DISK_SPACE);
}

// Links the calling thread onto the writer's waiters (x_buff_lock held).
XWaiter *link_wrt_waiter() {
  XWaiter *w = xwaiter();
  w->done = 0;
  w->next = xwrt_waiters;
  xwrt_waiters = w;
  return w;
}

bool writer_running() { return (__atomic_load_n(&xthd_state, __ATOMIC_ACQUIRE) & 0x0F) != 0; }

// Writes a commit frame for the fields; returns its position, or advances
// the position only when redo writing is off. With queue, the block goes onto
// the commit queue; with wait, the caller sleeps until the writer's pass.
// *registered (when given) is set once the frame has its place in the stream.
void reg_commit(uint16_t root_node, uint64_t root_tid, uint64_t tid, bool wait, TransCtl *queue,
                bool *registered = nullptr) {
  check_open();
  XCommitNode *node = nullptr;
  if (queue) {
    node = static_cast<XCommitNode *>(mc_alloc(x_mem, sizeof(XCommitNode)));
    node->ctl = queue;
    node->next = nullptr;
  }
  XTransCommit rec;
  std::memset(&rec, 0, sizeof rec);
  rec.h.type = XT_TRANS_COMMIT;
  rec.root_node = root_node;
  rec.root_trans_id = root_tid;
  rec.trans_id = tid;
  if (wait && !writer_running()) zp_raise(3, ERR_NO_SUPPORT);
  chkpt_wait_redo_room(XCOMMIT_FRAME + t_xcache.len);
  const uint32_t body = xframe_body_crc(&rec, sizeof rec);
  XWaiter *w = nullptr;
  uint64_t p;
  {
    MutexGuard reg(&x_reg_lock);
    p = xput_pos();
    if (data_persistence != 2) {
      p = place_cache(&t_xcache, p);
      seal_item(&rec, body, p);
      put_xdata(p, &rec, sizeof rec);
    }
    xset_put_pos(p + XCOMMIT_FRAME);
    if (registered) *registered = true;
    if (node || wait) {
      MutexGuard buf(&x_buff_lock);
      if (node) {
        XCommitNode **pp = &commit_queue;
        while (*pp) pp = &(*pp)->next;
        *pp = node;
      }
      if (wait) w = link_wrt_waiter();
    }
  }
  sem_post(&x_sema);
  if (!w) return;
  xwaiter_sleep(w, 10);
  if (!(p < xwrt_pos())) raise_not_durable(p);
}

}  // namespace

// ---- waiters ------------------------------------------------------------------
XWaiter *xwaiter() {
  XWaiter *w = &t_waiter.w;
  w->thd = _curr_thd;
  return w;
}

void xwaiter_sleep(XWaiter *w, int state) {
  xl_set_wait_state(w->thd, state);
  while (!__atomic_load_n(&w->done, __ATOMIC_ACQUIRE)) {
    if (sem_wait(&w->sem) != 0 && errno != EINTR) break;
  }
  xl_set_wait_state(w->thd, 1);
}

void xwaiter_wake(XWaiter *w) {
  __atomic_store_n(&w->done, 1, __ATOMIC_RELEASE);
  sem_post(&w->sem);
}

XCache *thd_xcache() { return &t_xcache; }

void xlog_set_buff_pos(Buffer *buf, uint64_t pos) {
  if (pos != 0) {
    raise_buff_pos(buf, pos);
    return;
  }
  XCache *c = &t_xcache;
  if (c->len == 0) return;
  for (int i = 0; i < c->buff_num; i++)
    if (c->buffs[i] == buf) return;
  if (c->buff_num == XCACHE_BUFF_MAX) flush_xcache();
  if (c->len == 0) return;
  c->buffs[c->buff_num++] = buf;
}

void flush_xcache() {
  XCache *c = &t_xcache;
  if (c->len == 0) return;
  MutexGuard reg(&x_reg_lock);
  xset_put_pos(place_cache(c, xput_pos()));
}

// ---- manager ------------------------------------------------------------------
void init_redo_mgr() {
  if (x_mgr_inited) return;
  pthread_mutex_init(&x_reg_lock, nullptr);
  pthread_mutex_init(&x_buff_lock, nullptr);
  pthread_mutex_init(&x_wrt_lock, nullptr);
  sem_init(&x_sema, 0, 0);
  xthd_state = 0;
  init_bin_mem(&x_bin, 64 * 1024, true, nullptr, 0);
  x_mem = &x_bin.head;
  if (posix_memalign(reinterpret_cast<void **>(&cp_buff), 4096, 1 << 20) != 0) raise_mem_err(ERR_MEM_ALLOC);
  int m = xlog_buff_mem < 1 ? 1 : (xlog_buff_mem > 1024 ? 1024 : xlog_buff_mem);
  x_area_len = static_cast<size_t>(m) << 20;
  try {
    x_area = static_cast<char *>(big_map(x_area_len, false));
  } catch (...) {
    std::free(cp_buff);
    cp_buff = nullptr;
    throw;
  }
  x_desc_num = 32 * m;
  x_descs = static_cast<XBuff *>(mc_alloc0(x_mem, sizeof(XBuff) * static_cast<size_t>(x_desc_num)));
  xhash_size = 16u * static_cast<uint32_t>(m);
  xhash = static_cast<XBuff **>(mc_alloc0(x_mem, sizeof(XBuff *) * xhash_size));
  lru_head = lru_tail = nullptr;
  for (int i = 0; i < x_desc_num; i++) {
    XBuff *b = &x_descs[i];
    b->data = x_area + static_cast<size_t>(i) * XBUFF_SIZE;
    b->state = 1;
    lru_append(b);
  }
  free_descs = nullptr;
  free_waiters = free_waiters_tail = nullptr;
  curr_xbuff = xwrt_head = xwrt_tail = nullptr;
  xwrt_waiters = nullptr;
  commit_queue = nullptr;
  xset_put_pos(0);
  xset_wrt_pos(0);
  grp_id_gen = 0;
  x_fill_pos = 0;
  archiving_fn = -1;
  xlog_barriar = 0;
  xlog_wrt_failed = false;
  x_mgr_inited = true;
}

void close_redo_mgr() {
  if (!x_mgr_inited) return;
  x_bin.head.clear(&x_bin.head);
  x_mem = nullptr;
  big_unmap(x_area, x_area_len);
  std::free(cp_buff);
  x_area = cp_buff = nullptr;
  x_descs = nullptr;
  xhash = nullptr;
  lru_head = lru_tail = nullptr;
  sem_destroy(&x_sema);
  x_mgr_inited = false;
  x_log_open = false;
  xset_put_pos(0);
  xset_wrt_pos(0);
}

// ---- buffers --------------------------------------------------------------------
XBuff *new_xbuff(uint64_t no) {
  MutexGuard lock(&x_buff_lock);
  XBuff *b = grab_buff_locked();
  b->state = 2;
  b->pin = 1;  // the write chain's pin
  b->no = no;
  b->load_head = b->load_tail = nullptr;
  hash_insert(b);
  b->next = nullptr;
  if (xwrt_tail) xwrt_tail->next = b;
  else xwrt_head = b;
  xwrt_tail = b;
  return b;
}

XBuff *pin_xbuff(uint64_t no) {
  MutexGuard lock(&x_buff_lock);
  XBuff *b = hash_find(no);
  if (b) {
    b->pin++;
    if (b->state == 1) {
      lru_remove(b);
      b->state = 2;
    }
    if (b->state == 2) return b;
    XWaiter *w = xwaiter();
    w->done = 0;
    w->next = nullptr;
    if (b->load_tail) b->load_tail->next = w;
    else b->load_head = w;
    b->load_tail = w;
    lock.unlock();
    xwaiter_sleep(w, 1);
    return b;
  }
  b = grab_buff_locked();
  b->state = 0;
  b->pin = 1;
  b->no = no;
  b->load_head = b->load_tail = nullptr;
  hash_insert(b);
  lock.unlock();
  xlog_load_buff(b);
  lock.lock();
  b->state = 2;
  XWaiter *w = b->load_head;
  b->load_head = b->load_tail = nullptr;
  while (w) {
    XWaiter *next = w->next;
    xwaiter_wake(w);
    w = next;
  }
  return b;
}

void xbuff_unpin_locked(XBuff *b) {
  if (--b->pin > 0) return;
  if (free_waiters) {
    hash_remove(b);
    XWaiter *w = free_waiters;
    free_waiters = w->next;
    if (!free_waiters) free_waiters_tail = nullptr;
    w->handed = b->data;
    b->data = nullptr;
    b->state = 1;
    b->next = free_descs;
    free_descs = b;
    xwaiter_wake(w);
    return;
  }
  b->state = 1;
  lru_append(b);
}

void unpin_xbuff(XBuff *b) {
  MutexGuard lock(&x_buff_lock);
  xbuff_unpin_locked(b);
}

// The stream continues at pos although the buffers end elsewhere: redo
// writing was switched off meanwhile (positions advanced without bytes). The
// skipped bytes are never written; the stream starts afresh at pos.
static void xlog_jump(uint64_t pos) {
  MutexGuard pass(&x_wrt_lock);
  MutexGuard lock(&x_buff_lock);
  XBuff *b = xwrt_head;
  while (b) {
    XBuff *next = b->next;
    b->next = nullptr;
    xbuff_unpin_locked(b);
    b = next;
  }
  xwrt_head = xwrt_tail = curr_xbuff = nullptr;
  if (xwrt_pos() < pos) xset_wrt_pos(pos);
}

void put_xdata0(uint64_t pos, const void *bytes, int len) {
  if (pos != x_fill_pos) xlog_jump(pos);
  x_fill_pos = pos + static_cast<uint64_t>(len);
  const char *src = static_cast<const char *>(bytes);
  while (len > 0) {
    if (!curr_xbuff) curr_xbuff = new_xbuff(pos >> XBUFF_SHIFT);
    int off = static_cast<int>(pos & XBUFF_MASK);
    int n = XBUFF_SIZE - off;
    if (n > len) n = len;
    std::memcpy(curr_xbuff->data + off, src, static_cast<size_t>(n));
    src += n;
    len -= n;
    pos += static_cast<uint64_t>(n);
    if (off + n == XBUFF_SIZE) curr_xbuff = nullptr;
  }
}

void put_xdata(uint64_t pos, const void *item, int len) {
  uint16_t l = static_cast<uint16_t>(len);
  put_xdata0(pos, &l, 2);
  put_xdata0(pos + 2, item, len);
  put_xdata0(pos + 2 + static_cast<uint64_t>(len), &l, 2);
}

// ---- registering -------------------------------------------------------------
uint64_t reg_redo_item(void *item, int len) {
  check_open();
  if (!item || len < 8 || len > 65535) zp_raise(3, ERR_BAD_ARGS);
  if (data_persistence == 2) {
    MutexGuard reg(&x_reg_lock);
    xset_put_pos(xput_pos() + static_cast<uint64_t>(len) + XFRAME_OVERHEAD);
    return 0;
  }
  chkpt_wait_redo_room(static_cast<uint64_t>(len) + XFRAME_OVERHEAD + t_xcache.len);
  XCache *c = &t_xcache;
  int cl = c->len;
  if (cache_undo_wrt == 2 && c->undo_writing && cl + len <= XCACHE_LIMIT) return 0;
  // The CRC of the seal is taken here, outside the register lock.
  const uint32_t body = xframe_body_crc(item, len);
  if (cache_undo_wrt != 0 && c->undo_writing && cl + len <= XCACHE_LIMIT) {
    std::memset(static_cast<char *>(item) + 4, 0, 4);
    append_frame(c, item, len, body);
    return 0;
  }
  if (cl == 0) {
    c->buff_num = 0;
    MutexGuard reg(&x_reg_lock);
    uint64_t p = xput_pos();
    seal_item(item, body, p);
    put_xdata(p, item, len);
    xset_put_pos(p + static_cast<uint64_t>(len) + XFRAME_OVERHEAD);
    return p;
  }
  if (cl + len <= XCACHE_LIMIT) {
    append_frame(c, item, len, body);
    MutexGuard reg(&x_reg_lock);
    uint64_t p = xput_pos();
    seal_cache(c, c->len, p);
    std::memcpy(static_cast<char *>(item) + 4, c->area + cl + 2 + 4, 4);  // the caller's copy too
    put_xdata0(p, c->area, c->len);
    xset_put_pos(p + c->len);
    c->len = 0;
    release_cache_buffs(c, p + static_cast<uint64_t>(cl) - 1);
    return p + static_cast<uint64_t>(cl);
  }
  MutexGuard reg(&x_reg_lock);
  uint64_t q = place_cache(c, xput_pos());
  seal_item(item, body, q);
  put_xdata(q, item, len);
  xset_put_pos(q + static_cast<uint64_t>(len) + XFRAME_OVERHEAD);
  return q;
}

int get_xsize(const void *item) {
  const unsigned char *r = static_cast<const unsigned char *>(item);
  uint16_t type;
  std::memcpy(&type, r, 2);
  auto u16 = [r](int off) { return static_cast<int>(load_host<uint16_t>(reinterpret_cast<const char *>(r) + off)); };
  int n;
  switch (type) {
    case 6: n = 160; break;
    case 7: n = 304; break;
    case 11: case 14: case 96: n = 176; break;
    case 12: n = 20; break;
    case 13: n = 96; break;
    case 15: n = 256; break;
    case 16: n = 36; break;
    case 41: case 71: n = 28 + u16(20) + u16(22); break;
    case 42: case 72: n = 32 + u16(24); break;
    case 43: case 65: case 73: case 75: case 76: n = 28; break;
    case 44: case 66: case 74: n = 32 + u16(22) + u16(24); break;
    case 45: case 70: n = 24; break;
    case 46: n = 55; break;
    case 47: n = 42 + u16(30); break;
    case 48: n = 32 + u16(24); break;
    case 49: n = 28; break;
    case 50: n = 32 + u16(22) + u16(24); break;
    case 56: n = 92; break;
    case 57: n = 56; break;
    case 58: n = 60; break;
    case 59: n = 64; break;
    case 60: n = 28 + u16(22); break;
    case 63: n = 32 + u16(20) + u16(24); break;
    case 64: {
      uint32_t v;
      std::memcpy(&v, r + 24, 4);
      n = static_cast<int>((32u + v) & 0xFFFF);
      break;
    }
    case 68: n = 44; break;
    default:
      reg_sys_event("XLOG_REG", "", "", "reg_xgroup not surpport type %d", type);
      return 0;
  }
  return n & 0xFFFF;
}

uint64_t reg_xgroup(void *const *items, int num) {
  check_open();
  if (!writer_running()) return 0;
  if (num < 0 || (num > 0 && !items)) zp_raise(3, ERR_BAD_ARGS);
  // Every length is known before anything is written: a record that cannot
  // be sized would cut the stream with a zero length.
  // lens[num + i] holds the body CRC of record i, taken outside the lock.
  int *lens = num ? static_cast<int *>(mc_alloc(curr_mem(), 2 * sizeof(int) * static_cast<size_t>(num))) : nullptr;
  uint32_t total = 0;
  for (int i = 0; i < num; i++) {
    lens[i] = get_xsize(items[i]);
    if (lens[i] < 8) {
      mc_free(lens);
      zp_raise(3, ERR_NO_SUPPORT);
    }
    total += static_cast<uint32_t>(lens[i]) + XFRAME_OVERHEAD;
  }
  if (data_persistence == 2) {
    if (lens) mc_free(lens);
    MutexGuard reg(&x_reg_lock);
    xset_put_pos(xput_pos() + XGROUP_FRAME);
    return 0;
  }
  for (int i = 0; i < num; i++) lens[num + i] = static_cast<int>(xframe_body_crc(items[i], lens[i]));
  chkpt_wait_redo_room(total + 2 * XGROUP_FRAME + t_xcache.len);
  XGroupMark mark;
  std::memset(&mark, 0, sizeof mark);
  mark.total = static_cast<int32_t>(total);
  uint64_t p;
  {
    MutexGuard reg(&x_reg_lock);
    // The thread's parked undo frames go first: an iotlet split writes the
    // undo item of the row it places before the group that places it.
    p = place_cache(&t_xcache, xput_pos());
    mark.grp_no = grp_id_gen++;
    mark.h.type = XT_GROUP_BEGIN;
    seal_item(&mark, xframe_body_crc(&mark, sizeof mark), p);
    put_xdata(p, &mark, sizeof mark);
    uint64_t q = p + XGROUP_FRAME;
    for (int i = 0; i < num; i++) {
      seal_item(items[i], static_cast<uint32_t>(lens[num + i]), q);
      put_xdata(q, items[i], lens[i]);
      q += static_cast<uint64_t>(lens[i]) + XFRAME_OVERHEAD;
    }
    mark.h.type = XT_GROUP_END;
    seal_item(&mark, xframe_body_crc(&mark, sizeof mark), q);
    put_xdata(q, &mark, sizeof mark);
    xset_put_pos(q + XGROUP_FRAME);
  }
  if (lens) mc_free(lens);
  sem_post(&x_sema);
  return p;
}

void xlog_reg_commit(uint16_t root_node, uint64_t root_trans_id, uint64_t trans_id, bool wait) {
  reg_commit(root_node, root_trans_id, trans_id, wait, nullptr);
}

// The commit record names the transaction's root (node and id) and its own
// id on this node.
void xlog_reg_trans_commit(TransCtl *ctl, bool wait, bool *registered) {
  uint16_t node = static_cast<uint16_t>(ctl->root_node ? ctl->root_node : my_node_id);
  uint64_t root = ctl->root_trans_id ? ctl->root_trans_id : ctl->trans_id;
  reg_commit(node, root, ctl->trans_id, wait, nullptr, registered);
}

void xlog_reg_rtrans_commit(TransCtl *ctl, bool notify) {
  uint16_t node = static_cast<uint16_t>(ctl->root_node ? ctl->root_node : my_node_id);
  uint64_t root = ctl->root_trans_id ? ctl->root_trans_id : ctl->trans_id;
  reg_commit(node, root, ctl->trans_id, false, notify ? ctl : nullptr);
}

void flush_redo_log(uint64_t pos) {
  uint64_t put = xput_pos();
  if (pos == 0) {
    if (put <= xwrt_pos()) return;
    pos = put - 1;
  }
  if (pos < xwrt_pos()) return;
  if (!x_mgr_inited || !writer_running()) zp_raise(3, ERR_NO_SUPPORT);
  XWaiter *w;
  {
    MutexGuard buf(&x_buff_lock);
    w = link_wrt_waiter();
  }
  sem_post(&x_sema);
  xwaiter_sleep(w, 12);
  if (!(pos < xwrt_pos())) raise_not_durable(pos);
}

void flush_redo_log_if_written(uint64_t end) {
  if (!x_mgr_inited || !writer_running() || data_persistence == 2) return;
  if (end != 0) {
    if (end > xwrt_pos()) flush_redo_log(end - 1);
    return;
  }
  flush_xcache();
  flush_redo_log(0);
}

uint64_t redo_thread_put_end() {
  if (!x_mgr_inited || data_persistence == 2 || t_xcache.len != 0) return 0;
  return xput_pos();
}

void redo_write_soon(uint64_t end) {
  if (end == 0 || !x_mgr_inited || !writer_running() || data_persistence == 2 || end <= xwrt_pos()) return;
  sem_post(&x_sema);
}

void set_redo_written_pos(uint64_t pos) { xset_wrt_pos(pos == 0 ? 0 : pos + 1); }

void xbuff_for_each_hashed(void (*fn)(XBuff *, void *), void *arg) {
  for (uint32_t i = 0; i < xhash_size; i++)
    for (XBuff *b = xhash[i]; b; b = b->hnext) fn(b, arg);
}
