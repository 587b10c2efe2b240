// The pool of transaction control blocks, the binding of threads to them, the
// set of active transactions and the manager's own redo records.
#include "txn/transctl.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/sysvars.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "storage/ctlfile.h"
#include "storage/store.h"
#include "txn/heap_txn_install.h"
#include "txn/lock.h"
#include "txn/pending_counts.h"
#include "txn/rtrans_iface.h"
#include "txn/xlog.h"

pthread_mutex_t trans_pool_spin = PTHREAD_MUTEX_INITIALIZER;
ThdLink free_trans_list = {&free_trans_list, &free_trans_list};
int free_trans_num = 0;
uint32_t trans_lock_id_seq = 0;

// Zero-filled storage is the default-initialised mutex, so the arrays are
// usable before any constructor runs.
TransOpLock trans_op_lock[256];
pthread_mutex_t trans_hash_lock[256];

pthread_mutex_t trans_act_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t trans_maint_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t stub_pool_spin = PTHREAD_MUTEX_INITIALIZER;
ThdLink active_trans_list = {&active_trans_list, &active_trans_list};
ThdLink main_trans_list = {&main_trans_list, &main_trans_list};
std::atomic<uint8_t> act_trans_masks[TRANS_MASK_BYTES];
int32_t act_trans_num = 0;
std::atomic<uint64_t> min_act_trans_id{0};
ThdLink trans_hash_tab[TRANS_HASH_SIZE];
int trans_para_num = 32;
uint64_t global_clock_check_tid = 0;
std::atomic<uint64_t> undo_epoch{1};


namespace {

inline void ring_init(ThdLink *r) { r->prev = r->next = r; }
inline bool ring_empty(const ThdLink *r) { return r->next == r; }
inline void ring_unlink(ThdLink *n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
  n->prev = n->next = n;
}

// The READ COMMITTED statement snapshots that are taken (TransCtl::
// stmt_snap_link), oldest mark at the front; under trans_act_lock. A
// reading transaction at that level need not be in the active set, so its
// statements' snapshots are found here rather than by the active list.
ThdLink stmt_snap_list = {&stmt_snap_list, &stmt_snap_list};

inline TransCtl *ctl_of_snap_link(ThdLink *n) {
  return reinterpret_cast<TransCtl *>(reinterpret_cast<char *>(n) - offsetof(TransCtl, stmt_snap_link));
}

// Puts c on the list with mark m, in mark order (trans_act_lock held). A
// snapshot taken now has the newest mark and goes to the back at once; one
// put back (a cursor's) walks forward to its place.
void list_stmt_snapshot(TransCtl *c, uint64_t m) {
  if (c->stmt_snap_epoch != 0) {
    ring_unlink(&c->stmt_snap_link);
    c->stmt_snap_epoch = 0;
  }
  ThdLink *at = stmt_snap_list.prev;
  while (at != &stmt_snap_list && ctl_of_snap_link(at)->stmt_snap_epoch > m) at = at->prev;
  c->stmt_snap_link.prev = at;
  c->stmt_snap_link.next = at->next;
  at->next->prev = &c->stmt_snap_link;
  at->next = &c->stmt_snap_link;
  __atomic_store_n(&c->stmt_snap_epoch, m, __ATOMIC_RELEASE);
}

inline void ring_push_front(ThdLink *head, ThdLink *n) {
  n->next = head->next;
  n->prev = head;
  head->next->prev = n;
  head->next = n;
}
inline bool ring_linked(const ThdLink *n) { return n->next && n->next != n; }

template <class T>
T *owner_of(ThdLink *n, size_t off) {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(n) - off);
}
inline TransCtl *ctl_of_pool_link(ThdLink *n) { return owner_of<TransCtl>(n, offsetof(TransCtl, pool_link)); }
inline TransCtl *ctl_of_hash_link(ThdLink *n) { return owner_of<TransCtl>(n, offsetof(TransCtl, hash_link)); }
inline TransCtl *ctl_of_main_link(ThdLink *n) { return owner_of<TransCtl>(n, offsetof(TransCtl, main_link)); }
inline LockOwner *owner_of_trans_link(ThdLink *n) { return owner_of<LockOwner>(n, offsetof(LockOwner, trans_link)); }

void init_hash() {
  for (auto &h : trans_hash_tab) ring_init(&h);
}

// The buckets are empty rings before any transaction can begin, also in
// programs that never run init_trans_mgr (tools and tests).
struct HashInit {
  HashInit() { init_hash(); }
} hash_init;

void trace_hold(const TransCtl *c, const LockOwner *o, const char *what) {
  reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld %s", (int)c->ctl_no, (long)c->trans_id, o->ref,
                o->mode, (long)o->item->id, what);
}

// A block taken back from the pool with holds still linked: those belong to
// no live transaction (not even counted ones) and are released, newest
// first, each traced.
void release_leftover_holds(TransCtl *c) {
  if (!c->lock_list.next || ring_empty(&c->lock_list)) return;
  trace_hold(c, owner_of_trans_link(c->lock_list.prev), "lock_owner_list not null on creating");
  for (;;) {
    LockOwner *o;
    {
      MutexGuard g(trans_op_mutex(c));
      if (ring_empty(&c->lock_list)) return;
      o = owner_of_trans_link(c->lock_list.prev);
      hold_unlink(c, o);
    }
    trace_hold(c, o, "unlock on creating");
    if (o->item->id & GLOCK_BIT)
      gunlock(o);
    else
      unlock(o);
  }
}

}  // namespace

// ---- counters per savepoint level ---------------------------------------------

RowDelta *take_cmd_deltas(TransCtl *c) {
  RowDelta *list = c->cmd_deltas;
  c->cmd_deltas = nullptr;
  for (RowDelta *d = list; d; d = d->cmd_next) d->cmd_listed = 0;
  return list;
}

// ---- marks of the row counts ---------------------------------------------------

void count_mark_push(TransCtl *c, CountMark *m) {
  m->trans = c;
  m->prev = c->mark_top;
  m->snaps = nullptr;
  m->level = c->sp_level;
  c->mark_top = m;
}

namespace {
void free_snap(TransCtl *c, CountSnap *s) {
  s->older = c->free_snaps;
  c->free_snaps = s;
}
}  // namespace

void count_mark_pop(CountMark *m) {
  TransCtl *c = m->trans;
  if (c == nullptr) return;
  m->trans = nullptr;
  CountMark **at = &c->mark_top;
  while (*at != nullptr && *at != m) at = &(*at)->prev;
  if (*at == nullptr) return;  // the transaction's marks were reset
  *at = m->prev;
  CountMark *below = m->prev;
  for (CountSnap *s = m->snaps, *next; s != nullptr; s = next) {
    next = s->mark_next;
    RowDelta *d = s->delta;
    CountSnap **link = &d->snaps;
    while (*link != nullptr && *link != s) link = &(*link)->older;
    if (*link == nullptr) continue;
    *link = s->older;
    // The counts at m are the counts at the mark below when the entry did
    // not change between the two (else that mark has a record of its own).
    const bool own_below = below != nullptr && s->older != nullptr && s->older->mark == below;
    if (below == nullptr || own_below || link != &d->snaps) {
      free_snap(c, s);
      continue;
    }
    if (below->level != m->level) s->unknown = 1;
    s->mark = below;
    s->mark_next = below->snaps;
    below->snaps = s;
    d->snaps = s;
  }
  m->snaps = nullptr;
}

void count_note_change(TransCtl *c, RowDelta *d) {
  CountMark *m = c->mark_top;
  if (m == nullptr || (d->snaps != nullptr && d->snaps->mark == m)) return;
  CountSnap *s = c->free_snaps;
  if (s != nullptr)
    c->free_snaps = s->older;
  else
    s = static_cast<CountSnap *>(mc_alloc(&c->trans_mem.head, sizeof(CountSnap)));
  s->older = d->snaps;
  s->mark_next = m->snaps;
  s->mark = m;
  s->delta = d;
  s->ins = level_count(d->ins_by_level, d->ins_slots, m->level);
  s->del = level_count(d->del_by_level, d->del_slots, m->level);
  s->unknown = 0;
  m->snaps = s;
  d->snaps = s;
}

void count_marks_forget(TransCtl *c) {
  for (CountMark *m = c->mark_top; m != nullptr; m = m->prev) m->snaps = nullptr;
  c->free_snaps = nullptr;
}

int32_t level_count(const LevelCounts &v, int32_t slots, int lv) {
  if (lv < 0 || lv >= slots) return 0;
  return v.pages[lv / 256][lv % 256];
}

void level_add(LevelCounts &v, int32_t &slots, int lv, int32_t n) {
  if (lv < 0) return;
  while (lv >= slots) {
    MemCtx *m = &curr_thd()->curr_trans->trans_mem.head;
    int page = slots / 256;
    if (page >= v.page_cap) {
      int cap = v.page_cap + 256;
      auto **t = static_cast<int32_t **>(mc_alloc0(m, sizeof(int32_t *) * (size_t)cap));
      if (v.pages) {
        std::memcpy(t, v.pages, sizeof(int32_t *) * (size_t)v.page_cap);
        mc_free(v.pages);
      }
      v.pages = t;
      v.page_cap = cap;
    }
    v.pages[page] = static_cast<int32_t *>(mc_alloc0(m, 256 * sizeof(int32_t)));
    slots += 256;
  }
  v.pages[lv / 256][lv % 256] += n;
}

// ---- the pool ---------------------------------------------------------------

TransCtl *take_trans_ctl() {
  TransCtl *c;
  pthread_mutex_lock(&trans_pool_spin);
  if (ring_empty(&free_trans_list)) {
    uint32_t no = ++trans_lock_id_seq;
    pthread_mutex_unlock(&trans_pool_spin);
    c = static_cast<TransCtl *>(mc_alloc0(&g_mem.head, sizeof(TransCtl)));
    c->ctl_no = no;
  } else {
    ThdLink *n = free_trans_list.prev;
    ring_unlink(n);
    free_trans_num--;
    pthread_mutex_unlock(&trans_pool_spin);
    c = ctl_of_pool_link(n);
    release_leftover_holds(c);
    // Everything after the hold index starts zero; ctl_no, the undo log
    // and the index's buckets (empty now) stay.
    size_t from = offsetof(TransCtl, iso_level);
    std::memset(reinterpret_cast<char *>(c) + from, 0, sizeof(TransCtl) - from);
  }
  init_link_mem(&c->trans_mem, false, &tran_mem[c->ctl_no & 3].head);
  ring_init(&c->pool_link);
  ring_init(&c->proxy_link);
  ring_init(&c->hash_link);
  ring_init(&c->main_link);
  ring_init(&c->lock_list);
  ring_init(&c->thd_list);
  c->read_only = 1;
  c->iso_level = 1;
  c->last_undo_pos = -1;
  c->root_node = static_cast<uint16_t>(my_node_id);
  return c;
}

void give_back_trans_ctl(TransCtl *c) {
  trans_end_release(c);
  drop_stmt_snapshot(c);
  delay_free_undo(&c->undo_log);
  c->trans_mem.head.clear(&c->trans_mem.head);
  if (!ring_empty(&c->lock_list)) {
    trace_hold(c, owner_of_trans_link(c->lock_list.prev), "lock_owner_list not null on deleting");
    sleep(2);
  }
  pthread_mutex_lock(&trans_pool_spin);
  ring_push_front(&free_trans_list, &c->pool_link);
  free_trans_num++;
  pthread_mutex_unlock(&trans_pool_spin);
}

void thd_take_trans(Thd *thd) {
  TransCtl *c = take_trans_ctl();
  thd->own_trans = c;
  thd->curr_trans = c;
  ring_init(&thd->trans_link);
  MutexGuard g(trans_op_mutex(c));
  ring_push_front(&c->thd_list, &thd->trans_link);
}

void thd_give_back_trans(Thd *thd) {
  TransCtl *cur = thd->curr_trans;
  if (cur && thd->trans_link.next) {
    MutexGuard g(trans_op_mutex(cur));
    ring_unlink(&thd->trans_link);
  }
  thd->curr_trans = nullptr;
  if (thd->own_trans) give_back_trans_ctl(thd->own_trans);
  thd->own_trans = nullptr;
}

void install_thd_trans_fns() {
  thd_start_fn = thd_take_trans;
  thd_end_fn = thd_give_back_trans;
}

namespace {
const bool thd_fns_installed = (install_thd_trans_fns(), true);
}  // namespace

void bind_trans(TransCtl *c) {
  Thd *thd = curr_thd();
  if (thd->curr_trans == c) return;
  // A thread bound to a transaction has its link in that transaction's
  // ring, whose other members' threads rewrite it under the ring's mutex:
  // it is looked at only while the thread is bound to none.
  if (thd->curr_trans == nullptr && !thd->trans_link.next) ring_init(&thd->trans_link);
  if (TransCtl *old = thd->curr_trans) {
    MutexGuard g(trans_op_mutex(old));
    ring_unlink(&thd->trans_link);
    thd->curr_trans = nullptr;
  }
  if (!c) return;
  MutexGuard g(trans_op_mutex(c));
  ring_push_front(&c->thd_list, &thd->trans_link);
  thd->curr_trans = c;
}

void trans_share_begin(TransCtl *c) {
  if (c == nullptr) return;
  flush_xcache();
  __atomic_add_fetch(&c->shared_writers, 1, __ATOMIC_ACQ_REL);
}

void trans_share_end(TransCtl *c) {
  if (c == nullptr) return;
  __atomic_sub_fetch(&c->shared_writers, 1, __ATOMIC_ACQ_REL);
}

// Contract: the bound threads are marked under the block's operation lock,
// which bind_trans takes to leave the block, so no thread that has left it
// is marked; their lock waits are ended after the lock is released (the
// lock manager takes its own mutexes).
namespace {

// Marks c killed and its threads stopped under its operation lock; the ids
// of the threads whose lock waits the caller ends go to tids (up to 64).
int mark_trans_stopped(TransCtl *c, int32_t *tids) {
  int n = 0;
  MutexGuard g(trans_op_mutex(c));
  c->killed = 1;
  if (c->undoing) {
    c->stop_held = 1;
    return 0;
  }
  const size_t off = offsetof(Thd, trans_link);
  for (ThdLink *l = c->thd_list.next; l && l != &c->thd_list; l = l->next) {
    Thd *t = reinterpret_cast<Thd *>(reinterpret_cast<char *>(l) - off);
    __atomic_store_n(&t->abort_code, int32_t{ABORT_BY_ADMIN}, __ATOMIC_RELEASE);
    if (n < 64) tids[n++] = t->tid;
  }
  return n;
}

}  // namespace

void (*trans_stop_wake)(int32_t thread_id) = nullptr;

void interrupt_trans(TransCtl *c) {
  if (!c) return;
  int32_t tids[64];
  const int n = mark_trans_stopped(c, tids);
  for (int i = 0; i < n; i++) {
    abort_lock_waiter(tids[i], ABORT_BY_ADMIN);
    if (trans_stop_wake != nullptr) trans_stop_wake(tids[i]);
  }
}

// ---- stopping a transaction named by id (the session package's kill) ----
int interrupt_root_trans_id(uint64_t trans_id) {
  int32_t tids[64];
  int n = 0;
  {
    // The block is found and marked under its hash bucket's mutex: a
    // transaction leaves the hash under it before its block is reused, so
    // the block marked is the one still carrying trans_id.
    MutexGuard h(trans_hash_mutex(trans_id));
    ThdLink *head = &trans_hash_tab[trans_id % TRANS_HASH_SIZE];
    TransCtl *c = nullptr;
    for (ThdLink *l = head->next; l != head; l = l->next)
      if (ctl_of_hash_link(l)->trans_id == trans_id) {
        c = ctl_of_hash_link(l);
        break;
      }
    if (c == nullptr) return -1;
    if (c->root_trans_id != 0 && c->root_trans_id != c->trans_id) return 0;
    n = mark_trans_stopped(c, tids);
  }
  for (int i = 0; i < n; i++) {
    abort_lock_waiter(tids[i], ABORT_BY_ADMIN);
    if (trans_stop_wake != nullptr) trans_stop_wake(tids[i]);
  }
  return 1;
}

UndoStopGuard::UndoStopGuard(TransCtl *ctl) : ctl_(ctl) {
  if (!ctl_) return;
  Thd *thd = curr_thd();
  MutexGuard g(trans_op_mutex(ctl_));
  ctl_->undoing = 1;
  int32_t expect = ABORT_BY_ADMIN;
  held_ = __atomic_compare_exchange_n(&thd->abort_code, &expect, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

UndoStopGuard::~UndoStopGuard() {
  if (!ctl_) return;
  Thd *thd = curr_thd();
  MutexGuard g(trans_op_mutex(ctl_));
  ctl_->undoing = 0;
  if (held_ || ctl_->stop_held) __atomic_store_n(&thd->abort_code, int32_t{ABORT_BY_ADMIN}, __ATOMIC_RELEASE);
  ctl_->stop_held = 0;
}

// ---- the active set ---------------------------------------------------------

void init_trans_mgr() {
  install_thd_trans_fns();
  install_heap_txn_calls();
  (void)thd_fns_installed;
  install_store_txn_calls();
  trans_para_num = cata_parti_num >= 1 && cata_parti_num <= 256 ? cata_parti_num : 32;
  {
    // Every transaction, down to each autocommit statement, takes the
    // active-set lock twice for a few list updates: a short spin before
    // sleeping keeps concurrent statements from putting each other to sleep.
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&trans_act_lock, &a);
    pthread_mutexattr_destroy(&a);
  }
  pthread_mutex_init(&trans_pool_spin, nullptr);
  pthread_mutex_init(&stub_pool_spin, nullptr);
  pthread_mutex_init(&trans_maint_lock, nullptr);
  for (int i = 0; i < trans_para_num; i++) pthread_mutex_init(&trans_hash_lock[i], nullptr);
  for (auto &l : trans_op_lock) pthread_mutex_init(&l.m, nullptr);
  init_hash();
  ring_init(&free_trans_list);
  free_trans_num = 0;
  ring_init(&active_trans_list);
  ring_init(&main_trans_list);
  for (auto &b : act_trans_masks) b.store(0, std::memory_order_relaxed);
  act_trans_num = 0;
  min_act_trans_id.store(0, std::memory_order_release);
}

namespace {

inline void set_mask_bit(uint64_t tid) {
  act_trans_masks[(tid / 8) % TRANS_MASK_BYTES].fetch_or(static_cast<uint8_t>(1u << (tid % 8)),
                                                         std::memory_order_release);
}
inline void clear_mask_bit(uint64_t tid) {
  act_trans_masks[(tid / 8) % TRANS_MASK_BYTES].fetch_and(static_cast<uint8_t>(~(1u << (tid % 8))),
                                                          std::memory_order_release);
}

// Room for a snapshot bitmap of len bytes: the inline buffer, or a block of
// the thread's current transaction's memory. A block of an earlier bitmap
// is freed first.
uint8_t *snap_space(TransCtl *c, uint32_t len) {
  if (c->snap_bits && c->snap_bits != c->snap_buf) mc_free(c->snap_bits);
  c->snap_bits = nullptr;
  if (len <= TRANS_SNAP_BUF) return c->snap_buf;
  TransCtl *cur = curr_thd()->curr_trans;
  return static_cast<uint8_t *>(mc_alloc(&(cur ? cur : c)->trans_mem.head, len));
}

// Copies the bitmap from the byte of oldest (rounded down to a multiple of
// 8) to the byte of top (trans_act_lock held). Every writer of the bitmap
// holds that lock too, so the bytes are copied as one or two plain blocks
// (two when the range wraps round the ring): a long-running transaction
// makes the range as long as the ids handed out since it began, and every
// statement copies it under the lock.
void take_snapshot(TransCtl *c, uint64_t oldest, uint64_t top) {
  static_assert(sizeof(std::atomic<uint8_t>) == 1, "the bitmap's bytes are copied as plain bytes");
  c->snap_min_tid = oldest & ~7ull;
  c->snap_len = static_cast<uint32_t>(top - c->snap_min_tid) / 8 + 2;
  c->snap_bits = snap_space(c, c->snap_len);
  const uint32_t from = static_cast<uint32_t>((c->snap_min_tid / 8) % TRANS_MASK_BYTES);
  const auto *ring = reinterpret_cast<const uint8_t *>(act_trans_masks);
  for (uint32_t done = 0; done < c->snap_len;) {
    const uint32_t at = (from + done) % TRANS_MASK_BYTES;
    const uint32_t n = std::min<uint32_t>(c->snap_len - done, TRANS_MASK_BYTES - at);
    std::memcpy(c->snap_bits + done, ring + at, n);
    done += n;
  }
}

}  // namespace

// Below this distance from the oldest active id a set bit cannot belong to
// an older transaction.
constexpr uint64_t kWrapDistance = 1048576;

// Contract (taking an id): under trans_act_lock the id is the counter of the
// control record, which moves on by one. When the id's bitmap slot is still
// held by a transaction more than a bitmap's worth of ids older, the next id
// with a clear bit is taken instead and the counter jumps past it (traced).
// The bit is set, the block goes to the front of the active list; the hash
// link is made after the lock is released (the two are never held together).
uint64_t enter_active_set(TransCtl *c, bool main, bool local_model, bool snapshot) {
  uint64_t prev_min;
  {
    MutexGuard g(&trans_act_lock);
    uint64_t id = static_cast<uint64_t>(g_ctl_var.TRANS_ID);
    g_ctl_var.TRANS_ID = static_cast<int64_t>(id + 1);
    prev_min = min_act_trans_id.load(std::memory_order_relaxed);
    if (prev_min == 0) {
      min_act_trans_id.store(id, std::memory_order_release);
    } else if (id - prev_min > kWrapDistance && act_mask_bit(id)) {
      uint64_t first = id;
      while (act_mask_bit(id)) id++;
      g_ctl_var.TRANS_ID = static_cast<int64_t>(id + 1);
      reg_sys_trace(local_model ? "TRANS_WRAP" : "TRANS",
                    "the active trans bitmap is wrapped prev trans:%ld curr trans:%ld skip num:%ld", (long)first,
                    (long)id, (long)(id - first));
    }
    set_mask_bit(id);
    act_trans_num++;
    ring_push_front(&active_trans_list, &c->pool_link);
    if (main) ring_push_front(&main_trans_list, &c->main_link);
    c->trans_id = id;
    c->begin_epoch = undo_epoch.load(std::memory_order_seq_cst);
    c->snap_epoch = 0;
    if (prev_min == 0) prev_min = id;
    // Where the redo the transaction may write starts, in either model:
    // an online system backup's redo range begins at the oldest one's.
    c->begin_xpos = static_cast<int64_t>(xlog_put_pos);
    if (local_model) {
      if (snapshot) {
        mark_snapshot(c);
        try {
          take_snapshot(c, prev_min, id);
        } catch (ZPEx &) {
          // No memory for the snapshot: the id is given up again, so that
          // it does not stay active (and hold min_act_trans_id) forever.
          c->snap_bits = nullptr;
          c->snap_len = 0;
          c->snap_epoch = 0;
          clear_mask_bit(id);
          act_trans_num--;
          ring_unlink(&c->pool_link);
          if (min_act_trans_id.load(std::memory_order_relaxed) == id)
            min_act_trans_id.store(ring_empty(&active_trans_list) ? id + 1
                                                                  : ctl_of_pool_link(active_trans_list.prev)->trans_id,
                                   std::memory_order_release);
          c->trans_id = 0;
          throw;
        }
      } else {
        c->snap_min_tid = prev_min;
        c->snap_bits = nullptr;
        c->snap_len = 0;
      }
    }
  }
  MutexGuard h(trans_hash_mutex(c->trans_id));
  ring_push_front(&trans_hash_tab[c->trans_id % TRANS_HASH_SIZE], &c->hash_link);
  return prev_min;
}

// Contract (ending the active state): under trans_act_lock the bit is
// cleared, the block leaves the lists, and when it was the oldest,
// min_act_trans_id moves to the new oldest (the back of the active list) or,
// with none left, to the next id to be handed out; active is cleared before
// trans_act_lock is released. The hash link goes after that, under its
// bucket's mutex (the two are never held together). The bit goes first
// because the activity test (trans_id_in_hash: the bit, then the hash) is
// what a row lock's holder check and a read of the newest committed rows
// go by: were the block out of the hash while its bit is still set, another
// writer could take over and commit a row of this transaction while a
// snapshot copied then still counts this one as running, and that snapshot
// would see half of this transaction (its row under the other writer's
// version, its other rows without it).
bool leave_active_set(TransCtl *c) {
  uint64_t id = c->trans_id;
  bool had;
  {
    MutexGuard g(&trans_act_lock);
    had = act_mask_bit(id);
    clear_mask_bit(id);
    if (ring_linked(&c->pool_link)) {
      ring_unlink(&c->pool_link);
      act_trans_num--;
    }
    if (ring_linked(&c->main_link)) ring_unlink(&c->main_link);
    c->snap_epoch = 0;
    if (min_act_trans_id.load(std::memory_order_relaxed) == id) {
      if (ring_empty(&active_trans_list)) {
        min_act_trans_id.store(static_cast<uint64_t>(g_ctl_var.TRANS_ID), std::memory_order_release);
        act_trans_num = 0;
      } else {
        min_act_trans_id.store(ctl_of_pool_link(active_trans_list.prev)->trans_id, std::memory_order_release);
      }
    }
    c->active = 0;
  }
  MutexGuard h(trans_hash_mutex(id));
  if (ring_linked(&c->hash_link)) ring_unlink(&c->hash_link);
  return had;
}

TransCtl *get_trans_ctl(uint64_t trans_id) {
  MutexGuard h(trans_hash_mutex(trans_id));
  ThdLink *head = &trans_hash_tab[trans_id % TRANS_HASH_SIZE];
  for (ThdLink *n = head->next; n != head; n = n->next)
    if (ctl_of_hash_link(n)->trans_id == trans_id) return ctl_of_hash_link(n);
  return nullptr;
}

bool trans_id_in_hash(uint64_t tid) {
  if (!act_mask_bit(tid)) return false;
  return get_trans_ctl(tid) != nullptr;
}

uint16_t get_org_trans_info(uint64_t &id, int &sp_level, uint32_t &cmd_id, int &iso_level) {
  MutexGuard h(trans_hash_mutex(id));
  ThdLink *head = &trans_hash_tab[id % TRANS_HASH_SIZE];
  for (ThdLink *n = head->next; n != head; n = n->next) {
    TransCtl *c = ctl_of_hash_link(n);
    if (c->trans_id != id) continue;
    sp_level = c->sp_level;
    cmd_id = static_cast<uint32_t>(c->cmd_id);
    iso_level = c->iso_level;
    if (c->root_node != my_node_id) id = c->root_trans_id;
    return c->root_node;
  }
  return 0;
}

int64_t get_trans_min_xpos(int64_t &start_time) {
  MutexGuard g(&trans_act_lock);
  if (ring_empty(&active_trans_list)) return -1;
  TransCtl *c = ctl_of_pool_link(active_trans_list.prev);
  start_time = c->start_time;
  return c->begin_xpos;
}

uint64_t get_min_check_tid() {
  MutexGuard g(&trans_act_lock);
  if (ring_empty(&active_trans_list)) return __atomic_load_n(&global_clock_check_tid, __ATOMIC_ACQUIRE);
  return ctl_of_pool_link(active_trans_list.prev)->check_tid;
}

uint64_t get_min_main_trans_clock() {
  for (int i = 0; i < 21; i++) {
    uint64_t v;
    {
      MutexGuard g(&trans_act_lock);
      if (ring_empty(&main_trans_list)) return 0;
      v = __atomic_load_n(&ctl_of_main_link(main_trans_list.prev)->begin_clock, __ATOMIC_RELAXED);
    }
    if (v) return v;
    if (i < 20) usleep(10000);
  }
  return 0;
}

void mark_snapshot(TransCtl *c) { c->snap_epoch = undo_epoch.load(std::memory_order_seq_cst); }

void drop_snapshot(TransCtl *c) {
  MutexGuard g(&trans_act_lock);
  c->snap_epoch = 0;
}

// Contract: under trans_act_lock, from the oldest active block on. Blocks
// enter the list in order of begin_epoch and mark their snapshots at or after
// it, so once a block's begin_epoch reaches the best mark, no newer block
// can hold an older one. The current undo_epoch is read under the same
// lock: a snapshot marked after the walk marks at least that.
uint64_t oldest_active_snapshot(uint64_t from) {
  MutexGuard g(&trans_act_lock);
  uint64_t best = undo_epoch.load(std::memory_order_seq_cst);
  for (ThdLink *n = active_trans_list.prev; n != &active_trans_list; n = n->prev) {
    const TransCtl *c = ctl_of_pool_link(n);
    if (c->begin_epoch >= best) break;
    uint64_t m = c->snap_epoch;
    if (m != 0 && m >= from && m < best) best = m;
  }
  // Statement snapshots, in mark order: the first at or above from.
  for (ThdLink *n = stmt_snap_list.next; n != &stmt_snap_list; n = n->next) {
    uint64_t m = ctl_of_snap_link(n)->stmt_snap_epoch;
    if (m >= best) break;
    if (m >= from) {
      best = m;
      break;
    }
  }
  return best;
}

void init_global_clock_check_tid(uint64_t tid) { __atomic_store_n(&global_clock_check_tid, tid, __ATOMIC_RELEASE); }

// Contract: returns c to the idle state. Fields of the thread-owned lists are
// cleared first; the shared ones (stubs, undo hand-over, savepoint labels,
// the memory) under c's operation mutex; the counters last. ctl_no, the lock
// list (freed by free_trans_locks) and the bound threads are left alone.
// Row-count changes still listed as in flight (a commit that failed with
// its outcome open, then ended) leave the list before their memory goes.
// The hold of the transaction's end goes once its undo log is given up.
void reset_trans_ctl(TransCtl *c) {
  pending_counts_end(c->row_deltas);
  c->trans_id = 0;
  c->cmd_id = 0;
  c->sp_level = 0;
  c->read_only_trans = 0;
  c->read_only = 1;
  c->cmd_read_only = 0;
  c->proxy_dead = 0;
  c->row_deltas = nullptr;
  c->cmd_deltas = nullptr;
  count_marks_forget(c);
  c->commit_hooks = c->abort_hooks = c->cmd_ok_hooks = c->cmd_end_hooks = c->idx_delay_hooks = nullptr;
  c->cmd_err_hooks = nullptr;
  c->precommit_hooks = nullptr;
  c->lob_releases = nullptr;
  c->seq_redo_pos = 0;
  c->capture_redo_end = 0;
  c->snap_bits = nullptr;
  c->snap_len = 0;
  c->snap_epoch = 0;
  {
    MutexGuard g(trans_op_mutex(c));
    c->rtrans_stubs = nullptr;
    delay_drop_undo(&c->undo_log);
    c->sp_labels = nullptr;
    c->sp_label_num = 0;
    c->trans_mem.head.reset(&c->trans_mem.head);
  }
  // The undo head no longer names the transaction: a checkpoint may pass
  // its end.
  trans_end_release(c);
  c->ctl_answered = c->ctl_sent = c->dsync_expect = c->dsync_acked = 0;
  c->modify_count = 0;
  c->sync_err = 0;
  c->commit_err_traced = 0;
  c->done_del_idx = 0;
  c->inner_trans = nullptr;
  c->trans_state = 0;
  c->begin_clock = c->commit_clock = c->start_clock = c->check_tid = 0;
  c->stmt_begun = 0;
  c->split_cmds = 0;
  c->in_cmd = 0;
  drop_stmt_snapshot(c);
}

bool stmt_snapshots_listed() { return __atomic_load_n(&stmt_snap_list.next, __ATOMIC_ACQUIRE) != &stmt_snap_list; }

uint64_t oldest_stmt_snapshot() {
  MutexGuard g(&trans_act_lock);
  if (stmt_snap_list.next == &stmt_snap_list) return UINT64_MAX;
  return ctl_of_snap_link(stmt_snap_list.next)->stmt_snap_epoch;
}

void unlist_stmt_snapshot(TransCtl *c) {
  MutexGuard g(&trans_act_lock);
  if (c->stmt_snap_epoch == 0) return;
  ring_unlink(&c->stmt_snap_link);
  __atomic_store_n(&c->stmt_snap_epoch, 0, __ATOMIC_RELEASE);
}

// ---- statement snapshots --------------------------------------------------------

// Contract: under trans_act_lock, the bitmap from the oldest active id to the
// newest id handed out: an id above it begins after the statement, one
// below ended before it. Threads of one transaction take it once. No memory
// for a long bitmap leaves c without a statement snapshot and passes the
// error on.
void take_stmt_snapshot(TransCtl *c) {
  MutexGuard g(&trans_act_lock);
  if (c->stmt_snap == STMT_SNAP_TAKEN) return;
  uint64_t top = static_cast<uint64_t>(g_ctl_var.TRANS_ID) - 1;
  uint64_t oldest = min_act_trans_id.load(std::memory_order_relaxed);
  if (oldest == 0 || oldest > top) oldest = top;
  // The undo mark is read before the bitmap is copied, under the same lock
  // (see mark_snapshot); the list keeps the undo the snapshot reads.
  uint64_t mark = undo_epoch.load(std::memory_order_seq_cst);
  try {
    take_snapshot(c, oldest, top);
  } catch (ZPEx &) {
    c->snap_len = 0;
    __atomic_store_n(&c->stmt_snap, 0, __ATOMIC_RELEASE);
    throw;
  }
  list_stmt_snapshot(c, mark);
  c->snap_max_tid = top;
  __atomic_store_n(&c->stmt_snap, STMT_SNAP_TAKEN, __ATOMIC_RELEASE);
}

void snap_save(const TransCtl *c, TransSnap *s, MemCtx *m) {
  s->taken = c->stmt_snap;
  if (s->taken != STMT_SNAP_TAKEN) {
    s->len = 0;
    s->bits = nullptr;
    return;
  }
  s->min_tid = c->snap_min_tid;
  s->max_tid = c->snap_max_tid;
  s->epoch = c->stmt_snap_epoch;
  s->len = c->snap_bits ? c->snap_len : 0;
  s->bits = s->len <= TRANS_SNAP_BUF ? s->buf : static_cast<uint8_t *>(mc_alloc(m, s->len));
  if (s->len) std::memcpy(s->bits, c->snap_bits, s->len);
}

void snap_load(TransCtl *c, const TransSnap *s) {
  drop_stmt_snapshot(c);
  if (s->taken != STMT_SNAP_TAKEN) {
    __atomic_store_n(&c->stmt_snap, s->taken, __ATOMIC_RELEASE);
    return;
  }
  uint8_t *dst = snap_space(c, s->len);
  if (s->len) std::memcpy(dst, s->bits, s->len);
  c->snap_bits = s->len ? dst : nullptr;
  c->snap_len = s->len;
  c->snap_min_tid = s->min_tid;
  c->snap_max_tid = s->max_tid;
  if (s->epoch != 0) {
    // Listed again with its own mark: undo freed while it was set aside is
    // gone, and a read that needs it gets 565.
    MutexGuard g(&trans_act_lock);
    list_stmt_snapshot(c, s->epoch);
  }
  __atomic_store_n(&c->stmt_snap, STMT_SNAP_TAKEN, __ATOMIC_RELEASE);
}

void snap_free(TransSnap *s) {
  if (s->bits && s->bits != s->buf) mc_free(s->bits);
  s->bits = nullptr;
  s->len = 0;
  s->taken = 0;
  s->epoch = 0;
}

namespace {

// Whether c reads through a taken statement snapshot equal to s in every
// part snap_load sets (its listing mark included): loading s then changes
// nothing. A cursor fetched from the statement that opened it (each row of
// a PL cursor loop) meets its own snapshot so, and skips the unlisting and
// listing again under the lock.
bool snap_same(const TransCtl *c, const TransSnap *s) {
  if (s->taken != STMT_SNAP_TAKEN || __atomic_load_n(&c->stmt_snap, __ATOMIC_ACQUIRE) != STMT_SNAP_TAKEN) return false;
  const uint32_t len = c->snap_bits ? c->snap_len : 0;
  return c->snap_min_tid == s->min_tid && c->snap_max_tid == s->max_tid && c->stmt_snap_epoch == s->epoch &&
         len == s->len && (len == 0 || std::memcmp(c->snap_bits, s->bits, len) == 0);
}

}  // namespace

StmtSnapScope::StmtSnapScope(const TransSnap *s) {
  TransCtl *c = curr_thd()->curr_trans;
  if (!c || !c->active || c->iso_level != 1) return;
  c_ = c;
  trans_id_ = c->trans_id;
  if (s && snap_same(c, s)) {
    // The transaction reads through s already, and s outlives the scope
    // (the cursor's own copy): s is what comes back.
    back_ = s;
    return;
  }
  snap_save(c, &saved_, &g_mem.head);
  back_ = &saved_;
  if (!s) {
    drop_stmt_snapshot(c);
    return;
  }
  try {
    snap_load(c, s);
  } catch (ZPEx &) {
    drop_stmt_snapshot(c);
    snap_free(&saved_);
    throw;
  }
}

// The transaction's own snapshot comes back unless the transaction ended
// inside the scope; without memory for it, the rest of the statement
// judges rows by the transactions active now.
StmtSnapScope::~StmtSnapScope() {
  if (!c_) return;
  if (c_->active && c_->trans_id == trans_id_ && !snap_same(c_, back_)) {
    try {
      snap_load(c_, back_);
    } catch (ZPEx &) {
      drop_stmt_snapshot(c_);
    }
  }
  if (back_ == &saved_) snap_free(&saved_);
}

// ---- the holds of ending transactions on the checkpoint position ------------

namespace {
pthread_mutex_t end_hold_mutex = PTHREAD_MUTEX_INITIALIZER;
TransCtl *end_holds = nullptr;
}  // namespace

void trans_end_hold(TransCtl *c) {
  MutexGuard g(&end_hold_mutex);
  if (c->end_held) return;
  c->end_hold_pos = __atomic_load_n(&xlog_put_pos, __ATOMIC_ACQUIRE);
  c->end_hold_next = end_holds;
  c->end_hold_prev = &end_holds;
  if (end_holds != nullptr) end_holds->end_hold_prev = &c->end_hold_next;
  end_holds = c;
  c->end_held = 1;
}

void trans_end_release(TransCtl *c) {
  MutexGuard g(&end_hold_mutex);
  if (!c->end_held) return;
  *c->end_hold_prev = c->end_hold_next;
  if (c->end_hold_next != nullptr) c->end_hold_next->end_hold_prev = c->end_hold_prev;
  c->end_hold_next = nullptr;
  c->end_hold_prev = nullptr;
  c->end_held = 0;
}

uint64_t trans_end_floor(uint64_t t) {
  MutexGuard g(&end_hold_mutex);
  for (const TransCtl *c = end_holds; c != nullptr; c = c->end_hold_next)
    if (c->end_hold_pos < t) t = c->end_hold_pos;
  return t;
}

// ---- redo records -------------------------------------------------------------

uint64_t redo_reg_begin_trans(TransCtl *c) {
  XTransBegin r{};
  r.h.type = XT_TRANS_BEGIN;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  r.begin_us = (static_cast<int64_t>(tv.tv_sec) + g_sys_timez) * 1000000 + tv.tv_usec;
  r.root_node = c->root_node;
  r.root_trans_id = c->root_trans_id;
  r.trans_id = c->trans_id;
  return reg_redo_item(&r, sizeof r);
}

uint64_t xlog_reg_row_num(uint64_t trans_id, uint32_t store_no, int32_t row_count, int32_t delta) {
  XRowNum r{};
  r.type = XT_ROW_NUM;
  r.trans_id = trans_id;
  r.store_no = store_no;
  r.row_count = row_count;
  r.delta = delta;
  return reg_redo_item(&r, sizeof r);
}

uint64_t xlog_reg_row_num(uint64_t trans_id, uint32_t store_no, int32_t row_count, int32_t delta,
                          int32_t del_count, int32_t del_delta) {
  XRowNum r{};
  r.type = XT_ROW_NUM;
  r.flags = ROWNUM_HAS_DEL;
  r.trans_id = trans_id;
  r.store_no = store_no;
  r.row_count = row_count;
  r.delta = delta;
  r.del_count = del_count;
  r.del_delta = del_delta;
  return reg_redo_item(&r, sizeof r);
}

bool redo_set_row_num(const XRowNum *r) {
  if (Store *s = get_store(r->store_no)) {
    s->row_num = r->row_count;
    if (r->flags & ROWNUM_HAS_DEL) s->del_num = r->del_count;
    save_store_ctl(s, false, false);
  }
  return true;
}

// Contract: the store's counts go back by the record's changes, and the
// taking back is itself a row-count record of the record's transaction
// (the opposite changes, the counts after them). The boot rollback that
// applies it may be cut short after later records of its own (the rows it
// counts dead) reached the redo: the next boot's roll-forward then sets the
// counts from those, which include this taking back, and its rollback
// takes back every record of the transaction again, this one included, so
// that each change is undone exactly once. The record goes first and the
// store record is saved at its position, so that the store record never
// reaches the disk with the counts taken back ahead of the record.
void undo_set_row_num(const XRowNum *r) {
  if (Store *s = get_store(r->store_no)) {
    const bool has_del = (r->flags & ROWNUM_HAS_DEL) != 0;
    const int32_t rows = s->row_num - r->delta;
    const int32_t dead = has_del ? s->del_num - r->del_delta : s->del_num;
    const uint64_t pos = has_del ? xlog_reg_row_num(r->trans_id, s->sto_no, rows, -r->delta, dead, -r->del_delta)
                                 : xlog_reg_row_num(r->trans_id, s->sto_no, rows, -r->delta);
    s->row_num = rows;
    s->del_num = dead;
    save_store_ctl2(s, pos);
  }
}
