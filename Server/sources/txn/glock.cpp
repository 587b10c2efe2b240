// Cluster-wide locks: the node side in the local lock table, the lock
// master's table of node grants, and the global-lock message thread.
#include "txn/glock.h"

#include <atomic>
#include <cstring>
#include <semaphore.h>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/sysvars.h"
#include "txn/deadlock.h"
#include "txn/glock_int.h"
#include "txn/glock_msg_iface.h"

using namespace lk;

ThdLink *glock_table = nullptr;
uint32_t glock_tab_size = 0;
pthread_mutex_t glock_tab_spin;
BinMem glock_mem;

namespace {

constexpr int FREE_CACHE_MAX = 2000;
constexpr uint32_t GLOCK_MSG_LEN = 40;

// The master's free caches (under glock_tab_spin).
struct MasterCache {
  ThdLink list;
  int num;
};
MasterCache free_gitems, free_gowners, free_gwaiters;

// The message thread's queues.
pthread_mutex_t gl_msg_spin;
sem_t gl_msg_sema;
MsgBuff *gl_msg_head, *gl_msg_tail;          // main queue
MsgBuff *gl_msg_res_head, *gl_msg_res_tail;  // deadlock reports
std::atomic<bool> gl_msg_stop{false};
std::atomic<bool> gl_msg_running{false};

// A thread that queues a message for its own node while it holds a
// partition mutex would wake the message thread only for it to block on that
// mutex. While a WakeDefer is open, such wake-ups are counted and posted when
// the holder releases it, right after the partition mutex.
thread_local bool gl_defer_wake = false;
thread_local int gl_deferred_wakes = 0;

class WakeDefer {
 public:
  WakeDefer() : outer_(!gl_defer_wake) { gl_defer_wake = true; }
  ~WakeDefer() { release(); }
  WakeDefer(const WakeDefer &) = delete;
  WakeDefer &operator=(const WakeDefer &) = delete;
  // Posts the wake-ups held back so far; later ones are posted at once.
  void release() {
    if (!outer_) return;
    outer_ = false;
    gl_defer_wake = false;
    for (; gl_deferred_wakes > 0; gl_deferred_wakes--) sem_post(&gl_msg_sema);
  }

 private:
  bool outer_;
};

inline GLockItem *gitem_of(ThdLink *n) { return from_link<GLockItem>(n, offsetof(GLockItem, bucket_link)); }
inline GLockOwnerRec *gowner_of(ThdLink *n) { return from_link<GLockOwnerRec>(n, offsetof(GLockOwnerRec, link)); }
inline GLockWaiterRec *gwaiter_of(ThdLink *n) { return from_link<GLockWaiterRec>(n, offsetof(GLockWaiterRec, link)); }

void *cache_take(MasterCache &c, size_t size) {
  if (ring_empty(&c.list)) return mc_alloc(&glock_mem.head, size);
  ThdLink *n = c.list.next;
  ring_unlink(n);
  c.num--;
  return n;
}
// Records keep their link first, so the link address is the record's.
void cache_put(MasterCache &c, ThdLink *n) {
  if (c.num >= FREE_CACHE_MAX) {
    mc_free(n);
    return;
  }
  ring_push_back(&c.list, n);
  c.num++;
}

// ---- messages ---------------------------------------------------------------------

void send_lock_msg(int node, uint8_t type, uint64_t id, LockT mode, bool grant = false) {
  MsgBuff *b = alloc_udp_lbuff(0);
  char *m = msg_of(b);
  msg_set_head(m, type, GLOCK_MSG_LEN);
  msg_put<uint64_t>(m, 24, id);
  msg_put<int32_t>(m, 32, mode);
  if (grant) msg_put<int32_t>(m, 36, 1);
  udp_post_msg(node, b);
}

// The master's messages to a node are datagrams: a node that cannot be
// reached loses them, and its grants and requests go with the node-loss
// clean-up, so a failed send leaves the master's table as it is.
void send_from_master(int node, uint8_t type, uint64_t id, LockT mode) {
  try {
    send_lock_msg(node, type, id, mode, type == GMSG_GRANT);
  } catch (ZPEx1 &) {
  }
}

// ---- master side ------------------------------------------------------------------

uint32_t gbucket_of(uint64_t id) { return lock_id_hash(id) % glock_tab_size; }

GLockItem *make_glock_item(uint64_t id) {
  static_assert(offsetof(GLockItem, bucket_link) == 8, "bucket link after the id");
  void *p = ring_empty(&free_gitems.list) ? nullptr : free_gitems.list.next;
  GLockItem *item;
  if (p) {
    ring_unlink(static_cast<ThdLink *>(p));
    free_gitems.num--;
    item = gitem_of(static_cast<ThdLink *>(p));
  } else {
    item = static_cast<GLockItem *>(mc_alloc(&glock_mem.head, sizeof(GLockItem)));
  }
  std::memset(static_cast<void *>(item), 0, sizeof(GLockItem));
  item->id = id;
  ring_init(&item->waiters);
  ring_init(&item->owners);
  ring_push_front(&glock_table[gbucket_of(id)], &item->bucket_link);
  return item;
}

void free_glock_item(GLockItem *item) {
  ring_unlink(&item->bucket_link);
  if (free_gitems.num >= FREE_CACHE_MAX) {
    mc_free(item);
    return;
  }
  ring_push_back(&free_gitems.list, &item->bucket_link);
  free_gitems.num++;
}

GLockOwnerRec *find_gowner(GLockItem *item, uint16_t node) {
  for (ThdLink *n = item->owners.next; n != &item->owners; n = n->next)
    if (gowner_of(n)->node == node) return gowner_of(n);
  return nullptr;
}

// True when mode fits every mode some node holds.
bool fits_node_counts(const GLockItem *item, LockT mode) {
  for (int m = 0; m < 5; m++)
    if (item->mode_count[m] && !lock_compatible_tab[m][mode - 1]) return false;
  return true;
}

bool mask_conflicts(uint16_t mask, LockT mode) {
  for (int m = 1; m <= 5; m++)
    if ((mask & mode_bit(m)) && !lock_compatible(m, mode)) return true;
  return false;
}

// Grants mode to node: counted (unless a repeat), recorded, copied to the
// mirror, and the grant message sent.
void master_grant(GLockItem *item, uint16_t node, LockT mode, bool count) {
  if (count) item->mode_count[mode - 1]++;
  add_glock_owner(item, node, mode);
  rfc_sync_own_glock(node, item->id, mode);
  send_from_master(node, GMSG_GRANT, item->id, mode);
}

// Sends type (a revoke or its cancel) with mode to every node but except
// whose grants hold a mode incompatible with mode.
void send_to_conflicting(GLockItem *item, uint8_t type, LockT mode, uint16_t except) {
  for (ThdLink *n = item->owners.next; n != &item->owners; n = n->next) {
    GLockOwnerRec *o = gowner_of(n);
    if (o->node != except && mask_conflicts(o->mask, mode)) send_from_master(o->node, type, item->id, mode);
  }
}

// Grants queued requests from the front while each fits; returns how many.
int grant_queued(GLockItem *item) {
  int granted = 0;
  while (!ring_empty(&item->waiters)) {
    GLockWaiterRec *w = gwaiter_of(item->waiters.next);
    if (!fits_node_counts(item, w->mode)) break;
    ring_unlink(&w->link);
    master_grant(item, w->node, w->mode, true);
    cache_put(free_gwaiters, &w->link);
    granted++;
  }
  return granted;
}

void revoke_for_front(GLockItem *item) {
  if (ring_empty(&item->waiters)) return;
  GLockWaiterRec *w = gwaiter_of(item->waiters.next);
  send_to_conflicting(item, GMSG_REVOKE, w->mode, w->node);
}

void free_gitem_if_empty(GLockItem *item) {
  if (ring_empty(&item->owners) && ring_empty(&item->waiters)) free_glock_item(item);
}

// ---- node side --------------------------------------------------------------------

TransCtl *current_trans() {
  TransCtl *t = curr_thd()->curr_trans;
  if (!t) zp_raise(3, ERR_NO_SUPPORT);
  return t;
}

bool only_owner(const LockItem *item, const LockOwner *o) {
  return item->owners.next == &o->item_link && item->owners.prev == &o->item_link;
}

// Gives a held mode back to the master when no local hold of it is left.
void return_unused(LockItem *item, LockT mode) {
  if ((item->node_own & mode_bit(mode)) && item->mode_count[mode - 1] == 0) {
    item->node_own = static_cast<uint16_t>(item->node_own & ~mode_bit(mode));
    revert_glock(static_cast<int64_t>(item->id), mode);
  }
}

void glock_trace_unowned(uint64_t g, LockT mode) {
  reg_sys_trace("UNGLK", "not owned(id=%ld type=%d)", static_cast<long>(g), static_cast<int>(mode));
}

}  // namespace

void init_glock_mgr(int size) {
  install_store_lock_calls();
  for (MasterCache *c : {&free_gitems, &free_gowners, &free_gwaiters}) {
    ring_init(&c->list);
    c->num = 0;
  }
  pthread_mutex_init(&glock_tab_spin, nullptr);
  pthread_mutex_init(&gl_msg_spin, nullptr);
  sem_init(&gl_msg_sema, 0, 0);
  gl_msg_head = gl_msg_tail = gl_msg_res_head = gl_msg_res_tail = nullptr;
  glock_tab_size = static_cast<uint32_t>(size);
  init_bin_mem(&glock_mem, 1u << 20, true, nullptr, 8);
  glock_table = static_cast<ThdLink *>(mc_alloc0(&glock_mem.head, sizeof(ThdLink) * static_cast<size_t>(size)));
  for (int i = 0; i < size; i++) ring_init(&glock_table[i]);
}

// ---- asking the master ------------------------------------------------------------

void request_glock(int64_t id, LockT mode) {
  if (glock_master_nid() == self_node_id()) {
    MutexGuard g(&glock_tab_spin);
    sys_glock_i(static_cast<uint16_t>(self_node_id()), static_cast<uint64_t>(id), mode);
    return;
  }
  send_lock_msg(glock_master_nid(), GMSG_REQ, static_cast<uint64_t>(id), mode);
}

void cancel_glock(int64_t id, LockT mode) {
  if (glock_master_nid() == self_node_id()) {
    MutexGuard g(&glock_tab_spin);
    sys_cancel_glock_i(static_cast<uint16_t>(self_node_id()), static_cast<uint64_t>(id), mode);
    return;
  }
  send_lock_msg(glock_master_nid(), GMSG_CANCEL, static_cast<uint64_t>(id), mode);
}

void revert_glock(int64_t id, LockT mode) {
  if (mode == LOCK_NONE) return;
  if (glock_master_nid() == self_node_id()) {
    MutexGuard g(&glock_tab_spin);
    sys_gunlock_i(static_cast<uint16_t>(self_node_id()), static_cast<uint64_t>(id), mode);
    return;
  }
  send_lock_msg(glock_master_nid(), GMSG_RETURN, static_cast<uint64_t>(id), mode);
}

// ---- node-side steps --------------------------------------------------------------

// Contract: for the front waiter's mode c, asks the master for c unless the
// node holds it or has asked already, after giving back the unused modes
// that conflict with c; nothing is asked while a local hold or an open
// request conflicts with c.
void request_node_glocks(LockItem *item) {
  if (ring_empty(&item->waiters)) return;
  LockT c = thd_of_lock_link(item->waiters.next)->wait_mode;
  if (item->node_own & mode_bit(c)) return;
  if (item->node_own) revert_conflict_glocks(item, c);
  if (item->node_req & mode_bit(c)) return;
  if (!compatible_with_holds(item, c)) return;
  for (int m = 1; m <= 5; m++)
    if ((item->node_req & mode_bit(m)) && !lock_compatible(m, c)) return;
  item->node_req = static_cast<uint16_t>(item->node_req | mode_bit(c));
  request_glock(static_cast<int64_t>(item->id), c);
}

void revert_conflict_glocks(LockItem *item, LockT c) {
  for (int m = 1; m <= 5; m++) {
    if (!(item->node_own & mode_bit(m)) || item->mode_count[m - 1] != 0 || lock_compatible(m, c)) continue;
    item->node_own = static_cast<uint16_t>(item->node_own & ~mode_bit(m));
    revert_glock(static_cast<int64_t>(item->id), m);
  }
}

void revert_all_glocks(LockItem *item) {
  uint16_t req = item->node_req, own = item->node_own;
  item->node_req = item->node_own = item->wait_revoke = 0;
  for (int m = 1; m <= 5; m++)
    if (req & mode_bit(m)) cancel_glock(static_cast<int64_t>(item->id), m);
  for (int m = 1; m <= 5; m++)
    if (own & mode_bit(m)) revert_glock(static_cast<int64_t>(item->id), m);
}

// Withdraws the open request of a front waiter that leaves the queue.
void cancel_glock_req(LockItem *item, Thd *thd) {
  if (ring_empty(&item->waiters) || item->waiters.next != &thd->lock_link) return;
  LockT c = thd->wait_mode;
  if (!(item->node_req & mode_bit(c))) return;
  item->node_req = static_cast<uint16_t>(item->node_req & ~mode_bit(c));
  cancel_glock(static_cast<int64_t>(item->id), c);
}

// Contract: revocations first (a pending revoke of mode w is satisfied once
// every local hold fits w, by giving back the unused modes that conflict with
// w); no local waiter is granted while one stays unsatisfied. Then the front
// waiters are granted while the node holds their mode and it fits the local
// holds; the first that cannot go asks the master. Threads waiting without a
// limit are collected in list, timed waiters are posted here.
void wakeup_gwaiters(LockItem *item, ThdLink &list) {
  for (;;) {
    bool cleared;
    do {
      cleared = false;
      for (int w = 1; w <= 5; w++) {
        if (!(item->wait_revoke & mode_bit(w)) || !compatible_with_holds(item, w)) continue;
        if (item->node_own) revert_conflict_glocks(item, w);
        item->wait_revoke = static_cast<uint16_t>(item->wait_revoke & ~mode_bit(w));
        cleared = true;
      }
    } while (cleared && item->wait_revoke);
    if (item->wait_revoke) return;

    if (ring_empty(&item->waiters)) return;
    Thd *thd = thd_of_lock_link(item->waiters.next);
    LockT c = thd->wait_mode;
    if (!(item->node_own & mode_bit(c)) || !compatible_with_holds(item, c)) {
      request_node_glocks(item);
      return;
    }
    ring_unlink(&thd->lock_link);
    LockOwner *o = static_cast<LockOwner *>(thd->wait_owner);
    thd->wait_owner = nullptr;
    if (o) {
      o->mode = c;
      count_hold(item, c, 1);
      link_owner(o);
    } else {
      grant_new(thd->curr_trans, item, c);
    }
    thd->wait_item = nullptr;
    thd->wait_mode = LOCK_NONE;
    withdraw_gdl_report(thd);
    int state = wait_state(thd);
    set_wait_state(thd, 1);
    if (state == LWAIT_GLOCK) {
      ring_push_back(&list, &thd->lock_link);
    } else {
      set_wait_id(thd, 0);
      sem_post(&thd->sem);
    }
  }
}

bool glock_drop_if_idle(LockItem *item) {
  if (!ring_empty(&item->owners) || !ring_empty(&item->waiters) || item->node_own != 0) return false;
  revert_all_glocks(item);
  ring_unlink(&item->bucket_link);
  free_lock_item(item);
  return true;
}

void settle_glock_item(LockItem *item) {
  if (!ring_empty(&item->owners) || !ring_empty(&item->waiters)) return;
  return_unused(item, LOCK_X);
  return_unused(item, LOCK_SIX);
  glock_drop_if_idle(item);
}

// Contract: for a thread queued on a cluster-wide item (with own, its
// given-up hold) and on lock_wait_list, waiting without a time limit, when
// a stop is pending: still queued, it takes itself off the queue as an
// expired wait does (its open request to the master withdrawn) and true is
// returned; already dequeued, false: the post that dequeued it is coming.
bool withdraw_stopped_gwait(Thd *thd, LockItem *item, int part, LockOwner *own) {
  if (!stop_pending(thd)) return false;
  ThdLink posts;
  ring_init(&posts);
  bool withdrawn = false;
  {
    MutexGuard pg(lock_part_mutex(part));
    if (thd->lock_link.next) {
      cancel_glock_req(item, thd);
      ring_unlink(&thd->lock_link);
      wakeup_gwaiters(item, posts);
      if (own) free_lock_owner(own);
      end_wait_fields(thd);
      settle_glock_item(item);
      withdrawn = true;
    }
  }
  post_lwaiters(posts);
  return withdrawn;
}

// ---- glock ------------------------------------------------------------------------

// Contract: takes g = id | bit 59 for the current transaction. A covering hold
// returns 3. While no revocation is pending and the node holds the mode, a
// request is granted at once when nobody holds the item locally (1), or when
// the queue is empty and the mode fits the local holds (1); a conversion goes
// at once (3) when the node also holds the merged mode and it fits. Otherwise
// the thread waits: a conversion gives its hold up and queues the merged mode
// at the front, a new request queues at the back; the front waiter asks the
// master. Timeouts below 10 ms are raised to 10 ms.
int glock(uint64_t id, LockT mode, int timeout_ms) {
  if (mode == LOCK_NONE) return LOCK_GRANTED;
  Thd *thd = curr_thd();
  if (take_abort_code(thd) == ABORT_BY_ADMIN) zp_raise(4, ERR_ABORT);
  TransCtl *t = current_trans();
  uint64_t g = id | GLOCK_BIT;

  LockOwner *held = trans_get_owner(g);
  if (held && lock_ge_tab[held->mode][mode]) return LOCK_COVERED;
  if (timeout_ms >= 0 && timeout_ms < 10) timeout_ms = 10;

  uint32_t bucket = lock_bucket_of(g);
  int part = lock_part_of_bucket(bucket);
  WakeDefer wake;
  MutexGuard pg(lock_part_mutex(part));
  if (enable_monitor & 8) lock_req_n.fetch_add(1, std::memory_order_relaxed);
  LockItem *item = find_lock_item(bucket, g);
  if (!item) item = make_lock_item(bucket, g);

  LockOwner *own = (held && held->trans == t) ? held : nullptr;
  ThdLink posts;
  ring_init(&posts);
  LockT wait_mode = mode;

  if (own) wait_mode = lock_merge_tab[own->mode - 1][mode - 1];
  if (item->wait_revoke == 0 && (item->node_own & mode_bit(mode))) {
    if (!own && ring_empty(&item->owners)) {
      grant_new(t, item, mode);
      return LOCK_GRANTED;
    }
    if (!own && ring_empty(&item->waiters) && compatible_with_holds(item, mode)) {
      grant_new(t, item, mode);
      return LOCK_GRANTED;
    }
    if (own && (item->node_own & mode_bit(wait_mode)) && (only_owner(item, own) || compatible_with_holds(item, wait_mode))) {
      count_hold(item, own->mode, -1);
      count_hold(item, wait_mode, 1);
      own->mode = wait_mode;
      return LOCK_COVERED;
    }
  }
  if (own) {
    // Give the hold up for the wait; it comes back with the merged mode.
    count_hold(item, own->mode, -1);
    own->mode = LOCK_NONE;
    ring_unlink(&own->item_link);
    {
      MutexGuard tg(trans_mutex(t));
      hold_unlink(t, own);
    }
  }

  // A stop that came since the check above is kept: the wait ends on it.
  clear_stale_abort_code(thd);
  set_gdl_reported(thd, 0);
  add_lock_waiter(item, thd, wait_mode, own);
  bool timed = timeout_ms > 0;
  set_wait_state(thd, timed ? LWAIT_GLOCK_TIMED : LWAIT_GLOCK);
  set_wait_id(thd, g);
  // Grants what the change allows (the given-up hold may have blocked
  // others) and lets the front waiter ask the master.
  wakeup_gwaiters(item, posts);
  int result = own ? LOCK_CONVERTED_WAIT : LOCK_GRANTED_WAIT;

  pg.unlock();
  wake.release();
  post_lwaiters(posts);
  join_lock_wait_queue(thd);
  if (!timed) {
    if (!withdraw_stopped_gwait(thd, item, part, own)) sem_wait_retry(&thd->sem);
    leave_lock_wait_queue(thd);
    raise_for_abort(take_abort_code(thd));
    return result;
  }

  // Timed waiters are posted under the mutex: a pending stop skips the
  // sleep, and the expiry below takes the thread off the queue.
  if (!stop_pending(thd)) sem_wait_ms(&thd->sem, timeout_ms);
  pg.lock();
  if (thd->lock_link.next) {
    cancel_glock_req(item, thd);
    ring_unlink(&thd->lock_link);
    wakeup_gwaiters(item, posts);
    if (own) free_lock_owner(own);
    end_wait_fields(thd);
    settle_glock_item(item);
    result = LOCK_NOT_GRANTED;
  }
  pg.unlock();
  post_lwaiters(posts);
  leave_lock_wait_queue(thd);
  drain_sem(&thd->sem);
  raise_for_abort(take_abort_code(thd));
  if (own && result == LOCK_NOT_GRANTED) zp_raise(5, ERR_LOCK_TIMEOUT);
  return result;
}

namespace {

// The hold of g on t's list, newest first (t's operation mutex held).
LockOwner *find_trans_hold(TransCtl *t, uint64_t g) { return hold_find(t, g); }

}  // namespace

// Contract: a hold of id | bit 59 in the current transaction or one enclosing
// it gets one more reference; without one the lock is taken in IX, waiting
// without limit.
void inc_lock_ref(uint64_t id) {
  uint64_t g = id | GLOCK_BIT;
  for (TransCtl *t = curr_thd()->curr_trans; t; t = t->outer_trans) {
    MutexGuard m(trans_mutex(t));
    if (LockOwner *o = find_trans_hold(t, g)) {
      o->ref++;
      return;
    }
  }
  glock(id, LOCK_IX, -1);
}

// Contract: searches the same chain as inc_lock_ref; a count above 0 is
// lowered and, still above 0, that is all. At 0 the hold stays while its
// transaction is active (free_trans_locks ends it), else it leaves the list
// and is released at once.
void dec_lock_ref(uint64_t id) {
  uint64_t g = id | GLOCK_BIT;
  for (TransCtl *t = curr_thd()->curr_trans; t; t = t->outer_trans) {
    LockOwner *o;
    {
      MutexGuard m(trans_mutex(t));
      o = find_trans_hold(t, g);
      if (!o) continue;
      if (o->ref > 0 && --o->ref > 0) return;
      if (__atomic_load_n(&t->active, __ATOMIC_ACQUIRE)) return;
      hold_unlink(t, o);
    }
    gunlock(o);
    return;
  }
}

void degrade_glock(uint64_t id, LockT mode) {
  if (mode == LOCK_NONE) return;
  uint64_t g = id | GLOCK_BIT;
  LockOwner *o = trans_get_owner(g);
  if (!o || o->mode == mode) return;
  MutexGuard pg(lock_part_mutex(lock_part_of_bucket(lock_bucket_of(g))));
  ThdLink posts;
  ring_init(&posts);
  LockItem *item = o->item;
  count_hold(item, o->mode, -1);
  count_hold(item, mode, 1);
  note_glock_drop(o->trans);
  o->mode = mode;
  wakeup_gwaiters(item, posts);
  pg.unlock();
  post_lwaiters(posts);
}

void gunlock(uint64_t id, LockT mode) {
  uint64_t g = id | GLOCK_BIT;
  LockOwner *o = mode == LOCK_NONE ? nullptr : trans_remove_owner(g);
  if (!o) {
    glock_trace_unowned(g, mode);
    return;
  }
  gunlock(o);
}

// Contract: releases one hold already off its transaction's list; the node
// gives X and SIX back to the master once no local hold of them is left and
// drops the item when nothing uses, awaits or holds it any more.
void gunlock(LockOwner *o) {
  LockItem *item = o->item;
  WakeDefer wake;
  MutexGuard pg(lock_part_mutex(item->part));
  ThdLink posts;
  ring_init(&posts);
  if (o->mode != LOCK_NONE) count_hold(item, o->mode, -1);
  ring_unlink(&o->item_link);
  free_lock_owner(o);
  wakeup_gwaiters(item, posts);
  return_unused(item, LOCK_X);
  return_unused(item, LOCK_SIX);
  glock_drop_if_idle(item);
  pg.unlock();
  wake.release();
  post_lwaiters(posts);
}

// ---- node-side message handlers ---------------------------------------------------

void on_grant_glock(uint64_t id, LockT mode, int) {
  uint32_t bucket = lock_bucket_of(id);
  MutexGuard pg(lock_part_mutex(lock_part_of_bucket(bucket)));
  LockItem *item = find_lock_item(bucket, id);
  if (!item) {
    revert_glock(static_cast<int64_t>(id), mode);
    return;
  }
  ThdLink posts;
  ring_init(&posts);
  item->node_own = static_cast<uint16_t>(item->node_own | mode_bit(mode));
  item->node_req = static_cast<uint16_t>(item->node_req & ~mode_bit(mode));
  wakeup_gwaiters(item, posts);
  settle_glock_item(item);
  pg.unlock();
  post_lwaiters(posts);
}

void on_revoke_glock(uint64_t id, LockT mode) {
  uint32_t bucket = lock_bucket_of(id);
  MutexGuard pg(lock_part_mutex(lock_part_of_bucket(bucket)));
  LockItem *item = find_lock_item(bucket, id);
  if (!item || (item->wait_revoke & mode_bit(mode))) return;
  ThdLink posts;
  ring_init(&posts);
  item->wait_revoke = static_cast<uint16_t>(item->wait_revoke | mode_bit(mode));
  wakeup_gwaiters(item, posts);
  if (item->wait_revoke == 0) glock_drop_if_idle(item);
  pg.unlock();
  post_lwaiters(posts);
}

void on_cancel_revoke_glock(uint64_t id, LockT mode) {
  uint32_t bucket = lock_bucket_of(id);
  MutexGuard pg(lock_part_mutex(lock_part_of_bucket(bucket)));
  LockItem *item = find_lock_item(bucket, id);
  if (!item || !(item->wait_revoke & mode_bit(mode))) return;
  ThdLink posts;
  ring_init(&posts);
  item->wait_revoke = static_cast<uint16_t>(item->wait_revoke & ~mode_bit(mode));
  wakeup_gwaiters(item, posts);
  pg.unlock();
  post_lwaiters(posts);
}

// ---- the master -------------------------------------------------------------------

GLockItem *find_glock_item(uint64_t id) {
  ThdLink *h = &glock_table[gbucket_of(id)];
  for (ThdLink *n = h->next; n != h; n = n->next)
    if (gitem_of(n)->id == id) return gitem_of(n);
  return nullptr;
}

void add_glock_owner(GLockItem *item, uint16_t node, LockT mode) {
  GLockOwnerRec *o = find_gowner(item, node);
  if (!o) {
    o = static_cast<GLockOwnerRec *>(cache_take(free_gowners, sizeof(GLockOwnerRec)));
    o->mask = 0;
    o->node = node;
    ring_push_back(&item->owners, &o->link);
  }
  o->mask = static_cast<uint16_t>(o->mask | mode_bit(mode));
}

// Contract: a request is granted when nobody holds the item, when the node
// holds the mode already (granted again, not counted), or when the mode fits
// every node's holds and nothing is queued; else it is queued once per node
// and mode, and a new front request asks the conflicting holders to make
// room (revoke).
void sys_glock_i(uint16_t node, uint64_t id, LockT mode) {
  if (mode < LOCK_S || mode > LOCK_SIX) return;
  GLockItem *item = find_glock_item(id);
  if (!item) item = make_glock_item(id);
  GLockOwnerRec *o = find_gowner(item, node);
  if (ring_empty(&item->owners)) {
    master_grant(item, node, mode, true);
    return;
  }
  if (o && (o->mask & mode_bit(mode))) {
    master_grant(item, node, mode, false);
    return;
  }
  if (fits_node_counts(item, mode) && ring_empty(&item->waiters)) {
    master_grant(item, node, mode, true);
    return;
  }
  for (ThdLink *n = item->waiters.next; n != &item->waiters; n = n->next)
    if (gwaiter_of(n)->node == node && gwaiter_of(n)->mode == mode) return;
  bool was_empty = ring_empty(&item->waiters);
  auto *w = static_cast<GLockWaiterRec *>(cache_take(free_gwaiters, sizeof(GLockWaiterRec)));
  w->mode = mode;
  w->node = node;
  ring_push_back(&item->waiters, &w->link);
  if (was_empty) send_to_conflicting(item, GMSG_REVOKE, mode, node);
}

// Contract: a node's return of a mode it holds; the copy on the mirror is
// told, queued requests are granted from the front while they fit, and when
// one stays queued after a grant its conflicting holders are asked to make
// room.
void sys_gunlock_i(uint16_t node, uint64_t id, LockT mode) {
  if (mode < LOCK_S || mode > LOCK_SIX) return;
  GLockItem *item = find_glock_item(id);
  if (!item) return;
  GLockOwnerRec *o = find_gowner(item, node);
  if (!o || !(o->mask & mode_bit(mode))) return;
  o->mask = static_cast<uint16_t>(o->mask & ~mode_bit(mode));
  item->mode_count[mode - 1]--;
  if (o->mask == 0) {
    ring_unlink(&o->link);
    cache_put(free_gowners, &o->link);
  }
  if (int mirror = glock_live_mirror()) {
    MsgBuff *b = alloc_udp_lbuff(0);
    char *m = msg_of(b);
    msg_set_head(m, GMSG_REL_GLOCK, 48);
    msg_put<uint16_t>(m, 24, node);
    msg_put<uint64_t>(m, 32, id);
    msg_put<int32_t>(m, 40, mode);
    udp_post_msg(mirror, b);
  }
  if (ring_empty(&item->waiters)) {
    free_gitem_if_empty(item);
    return;
  }
  if (grant_queued(item) > 0) revoke_for_front(item);
}

// Contract: withdraws a node's queued request; when it was the front, the
// revokes sent for it are cancelled, the requests behind it are granted while
// they fit, and the new front's conflicting holders are asked to make room.
void sys_cancel_glock_i(uint16_t node, uint64_t id, LockT mode) {
  GLockItem *item = find_glock_item(id);
  if (!item) return;
  GLockWaiterRec *w = nullptr;
  for (ThdLink *n = item->waiters.next; n != &item->waiters; n = n->next)
    if (gwaiter_of(n)->node == node && gwaiter_of(n)->mode == mode) {
      w = gwaiter_of(n);
      break;
    }
  if (!w) return;
  bool front = item->waiters.next == &w->link;
  ring_unlink(&w->link);
  if (front) {
    send_to_conflicting(item, GMSG_CANCEL_REVOKE, mode, node);
    grant_queued(item);
    revoke_for_front(item);
  }
  cache_put(free_gwaiters, &w->link);
  free_gitem_if_empty(item);
}

// ---- the message thread -----------------------------------------------------------

// Contract: deadlock reports and their withdrawals (35 to 37) go to the
// report queue, which is served after the main queue; keeping a withdrawal
// behind the reports it withdraws keeps the master's graph free of waits
// that have already ended.
void deliver_glock_msg(MsgBuff *b) {
  uint8_t type = msg_type(msg_of(b));
  b->next = nullptr;
  {
    MutexGuard g(&gl_msg_spin);
    bool report = type == GMSG_OWN_RES || type == GMSG_WAIT_RES || type == GMSG_CANCEL_GDL;
    MsgBuff *&head = report ? gl_msg_res_head : gl_msg_head;
    MsgBuff *&tail = report ? gl_msg_res_tail : gl_msg_tail;
    if (tail)
      tail->next = b;
    else
      head = b;
    tail = b;
  }
  if (gl_defer_wake)
    gl_deferred_wakes++;
  else
    sem_post(&gl_msg_sema);
}

namespace {

MsgBuff *take_msg() {
  MutexGuard g(&gl_msg_spin);
  for (auto q : {std::pair<MsgBuff **, MsgBuff **>{&gl_msg_head, &gl_msg_tail}, {&gl_msg_res_head, &gl_msg_res_tail}}) {
    MsgBuff *b = *q.first;
    if (!b) continue;
    *q.first = b->next;
    if (!*q.first) *q.second = nullptr;
    b->next = nullptr;
    return b;
  }
  return nullptr;
}

// The least length of each message type the thread acts on.
uint32_t min_msg_len(uint8_t type) {
  switch (type) {
    case GMSG_OWN_GLOCK:
    case GMSG_REL_GLOCK:
      return 48;
    case GMSG_OWN_RES:
    case GMSG_WAIT_RES:
      return 40;
    case GMSG_CANCEL_GDL:
    case GMSG_ABORT_WAITER:
      return 28;
    default:
      return GLOCK_MSG_LEN;
  }
}

// Contract: acts on types 27 to 38 only from nodes of the cluster set-up,
// on 33 only from the other master while it joins and on 34 only from the
// active lock master; a message shorter than its type's fields is dropped.
void handle_glock_msg(MsgBuff *&b) {
  char *m = msg_of(b);
  uint8_t type = msg_type(m);
  uint16_t src = msg_src_node(m);
  if (type < GMSG_REQ || type > GMSG_ABORT_WAITER || !clu_node_configured(src)) return;
  if (type == GMSG_OWN_GLOCK && !glock_joining_master(src)) return;
  if (type == GMSG_REL_GLOCK && (src != glock_master_nid() || src == self_node_id())) return;
  if (type == GMSG_OWN_RES && b->cont) {
    b = merge_udp_buffs(b);
    m = msg_of(b);
  }
  if (msg_len(m) < min_msg_len(type) || msg_len(m) > b->room) return;
  uint64_t id = msg_get<uint64_t>(m, 24);
  LockT mode = msg_get<int32_t>(m, 32);
  bool lock_type = type <= GMSG_RETURN;
  if (lock_type && (mode < LOCK_S || mode > LOCK_SIX || !(id & GLOCK_BIT))) return;
  switch (type) {
    case GMSG_REQ: {
      MutexGuard g(&glock_tab_spin);
      sys_glock_i(src, id, mode);
      break;
    }
    case GMSG_CANCEL: {
      MutexGuard g(&glock_tab_spin);
      sys_cancel_glock_i(src, id, mode);
      break;
    }
    case GMSG_RETURN: {
      MutexGuard g(&glock_tab_spin);
      sys_gunlock_i(src, id, mode);
      break;
    }
    case GMSG_GRANT:
      on_grant_glock(id, mode, msg_get<int32_t>(m, 36));
      break;
    case GMSG_REVOKE:
      on_revoke_glock(id, mode);
      break;
    case GMSG_CANCEL_REVOKE:
      on_cancel_revoke_glock(id, mode);
      break;
    case GMSG_OWN_GLOCK:
    case GMSG_REL_GLOCK: {
      uint16_t node = msg_get<uint16_t>(m, 24);
      uint64_t gid = msg_get<uint64_t>(m, 32);
      LockT gm = msg_get<int32_t>(m, 40);
      if (gm < LOCK_S || gm > LOCK_SIX) break;
      MutexGuard g(&glock_tab_spin);
      if (type == GMSG_REL_GLOCK) {
        sys_gunlock_i(node, gid, gm);
        break;
      }
      GLockItem *item = find_glock_item(gid);
      if (!item) item = make_glock_item(gid);
      GLockOwnerRec *o = find_gowner(item, node);
      if (!o || !(o->mask & mode_bit(gm))) {
        item->mode_count[gm - 1]++;
        add_glock_owner(item, node, gm);
      }
      break;
    }
    case GMSG_OWN_RES:
      on_msg_own_res(m);
      break;
    case GMSG_WAIT_RES:
      on_msg_wait_res(m);
      break;
    case GMSG_CANCEL_GDL:
      on_msg_cancel_gdl(m);
      break;
    case GMSG_ABORT_WAITER:
      abort_lock_waiter(msg_get<int32_t>(m, 24), ABORT_DEADLOCK);
      break;
    default:
      break;
  }
}

}  // namespace

// Contract: serves the main queue before the report queue, one message at a
// time; an error of levels 1 to 3 loses the message and the loop goes on.
void glock_msg_handle_daem(Thd *thd) {
  gl_msg_running.store(true);
  int64_t handled = 0;
  while (!gl_msg_stop.load()) {
    set_wait_state(thd, 0);
    sem_wait_retry(&gl_msg_sema);
    if (gl_msg_stop.load()) break;
    MsgBuff *b = take_msg();
    if (!b) continue;
    thd->loop_cnt++;
    set_wait_id(thd, 0);
    __atomic_store_n(&thd->abort_code, 0, __ATOMIC_RELEASE);
    set_wait_state(thd, 1);
    try {
      handle_glock_msg(b);
    } catch (ZPEx1 &) {
      thd->own_mem.head.reset(&thd->own_mem.head);
    }
    free_udp_buff(b);
    if (++handled % 1000 == 0) thd->own_mem.head.reset(&thd->own_mem.head);
  }
  set_wait_state(thd, 0);
  gl_msg_running.store(false);
}

void stop_glock_msg_thd() {
  if (!gl_msg_running.load()) return;
  gl_msg_stop.store(true);
  sem_post(&gl_msg_sema);
  for (int i = 0; i < 1000 && gl_msg_running.load(); i++) {
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
}
