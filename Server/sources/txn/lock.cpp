// The local lock manager: lock table, grants, conversions, queues and waits.
#include "txn/lock.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <semaphore.h>

#include "frame/error.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "txn/glock.h"
#include "txn/glock_int.h"
#include "txn/pl_iface.h"
#include "txn/transctl.h"

const char *const lockt_names[6] = {"", "S", "X", "IS", "IX", "SIX"};

// Row = held mode, column = requested mode, order S, X, IS, IX, SIX.
const uint8_t lock_compatible_tab[5][5] = {
    {1, 0, 1, 0, 0},
    {0, 0, 0, 0, 0},
    {1, 0, 1, 1, 1},
    {0, 0, 1, 1, 0},
    {0, 0, 1, 0, 0},
};

const int32_t lock_merge_tab[5][5] = {
    {LOCK_S, LOCK_X, LOCK_S, LOCK_SIX, LOCK_SIX},
    {LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X},
    {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_IX, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_SIX, LOCK_SIX, LOCK_SIX},
};

// Indexed by mode 0 to 5: 1 when the held mode (row) covers the request.
const uint8_t lock_ge_tab[6][6] = {
    {1, 0, 0, 0, 0, 0},
    {1, 1, 0, 1, 0, 0},
    {1, 1, 1, 1, 1, 1},
    {1, 0, 0, 1, 0, 0},
    {1, 0, 0, 1, 1, 0},
    {1, 1, 0, 1, 1, 1},
};

ThdLink *lock_table = nullptr;
uint32_t lock_tab_size = 0;
int lock_para_num = 0;
uint64_t lock_tab_magic = 0;
uint64_t lock_para_magic = 0;
LockPart lock_parts[256];
BinMem lock_mem;
ThdLink lock_wait_list;
pthread_mutex_t wait_que_lock;
std::atomic<int64_t> lock_req_n{0};
std::atomic<int32_t> lock_wait_n{0};
std::atomic<int64_t> dead_lock_n{0};

pthread_mutex_t atom_op_spin;
pthread_mutex_t __op_mutex1[128];
pthread_mutex_t __op_mutex2[128];
pthread_rwlock_t __op_rwlock1[127];

namespace {

using namespace lk;  // rings, link owners and wait fields shared with the global locks

constexpr int FREE_CACHE_MAX = 2000;
// Records are allocated with room for two cache lines between neighbours,
// so that the records of threads working in different partitions never
// share a cache line (the allocator adds a header and aligns to 8 only).
constexpr size_t LOCK_REC_SLOT = 184;
static_assert(sizeof(LockItem) <= LOCK_REC_SLOT && sizeof(LockOwner) <= LOCK_REC_SLOT, "a lock record fits its slot");


#define LINK_OWNER(T, field, n) from_link<T>((n), offsetof(T, field))

inline LockItem *item_of_bucket_link(ThdLink *n) { return LINK_OWNER(LockItem, bucket_link, n); }


// Partition mutex guard.
struct PartGuard {
  pthread_mutex_t *m;
  explicit PartGuard(int part) : m(lock_part_mutex(part)) { pthread_mutex_lock(m); }
  ~PartGuard() {
    if (m) pthread_mutex_unlock(m);
  }
  void release() {
    pthread_mutex_unlock(m);
    m = nullptr;
  }
  void retake(int part) {
    m = lock_part_mutex(part);
    pthread_mutex_lock(m);
  }
  PartGuard(const PartGuard &) = delete;
  PartGuard &operator=(const PartGuard &) = delete;
};

// Frees the item when nothing holds, awaits or (cluster-wide) keeps it.
void drop_item_if_idle(LockItem *item) {
  if (ring_empty(&item->owners) && ring_empty(&item->waiters) && item->node_own == 0 && item->node_req == 0) {
    ring_unlink(&item->bucket_link);
    free_lock_item(item);
  }
}

// Contract: for a thread queued on item (with own, its given-up hold) and on
// lock_wait_list, waiting without a time limit, when a stop is pending:
// still queued, it takes itself off the queue as an expired wait does and
// true is returned (no post comes); already dequeued (granted, or ended by
// the stopper), false: the post that dequeued it is on its way.
bool withdraw_stopped_wait(Thd *thd, LockItem *item, int part, LockOwner *own) {
  if (!stop_pending(thd)) return false;
  ThdLink posts;
  ring_init(&posts);
  bool withdrawn = false;
  {
    PartGuard pg(part);
    if (thd->lock_link.next) {
      ring_unlink(&thd->lock_link);
      wakeup_lwaiters(item, posts);
      if (own) free_lock_owner(own);
      end_wait_fields(thd);
      drop_item_if_idle(item);
      withdrawn = true;
    }
  }
  post_lwaiters(posts);
  return withdrawn;
}

// The free caches of a partition; the caller holds its mutex. The record
// freed last is taken first: its cache lines are the likeliest to be warm.
ThdLink *cache_take(ThdLink &list, int32_t &num) {
  if (ring_empty(&list)) return nullptr;
  ThdLink *n = list.prev;
  ring_unlink(n);
  num--;
  return n;
}

bool cache_put(ThdLink &list, int32_t &num, ThdLink *n) {
  if (num >= FREE_CACHE_MAX) return false;
  ring_push_back(&list, n);
  num++;
  return true;
}

bool in_trans_chain(TransCtl *holder, TransCtl *t) {
  for (; t; t = t->outer_trans)
    if (t == holder) return true;
  return false;
}

}  // namespace

int32_t lock_n(LockT mode) {
  int32_t n = 0;
  for (const LockPart &p : lock_parts) n += __atomic_load_n(&p.held[mode - 1], __ATOMIC_RELAXED);
  return n;
}

void init_spins() {
  pthread_mutex_init(&atom_op_spin, nullptr);
  for (auto &m : __op_mutex1) pthread_mutex_init(&m, nullptr);
  for (auto &m : __op_mutex2) pthread_mutex_init(&m, nullptr);
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  for (auto &l : __op_rwlock1) pthread_rwlock_init(&l, &a);
  pthread_rwlockattr_destroy(&a);
}

void install_store_lock_calls() {
  store_lock_calls.lock = [](uint64_t id, LockT mode, int timeout_ms) { return lock(id, mode, timeout_ms); };
  store_lock_calls.unlock = [](uint64_t id, LockT mode) { unlock(id, mode); };
  store_lock_calls.glock = [](uint64_t id, LockT mode, int timeout_ms) { return glock(id, mode, timeout_ms); };
  store_lock_calls.gunlock = [](uint64_t id, LockT mode) { gunlock(id, mode); };
  store_lock_calls.free_trans_locks = free_trans_locks;
  install_store_txn_calls();
}

namespace {
const bool store_calls_installed = (install_store_lock_calls(), true);
}  // namespace

void init_lock_mgr(int size) {
  install_store_lock_calls();
  (void)store_calls_installed;
  // A partition's mutex guards a few list and counter updates, but every
  // statement on a table takes it twice (lock and unlock) for the same item,
  // so concurrent statements on one table meet on it all the time: a short
  // spin before sleeping spares each collision a futex sleep and the wake-up
  // of the waiter by the holder.
  pthread_mutexattr_t spin_attr;
  pthread_mutexattr_init(&spin_attr);
  pthread_mutexattr_settype(&spin_attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  lock_para_num = cata_parti_num;
  lock_para_magic = UINT64_MAX / static_cast<uint32_t>(lock_para_num) + 1;
  init_bin_mem(&lock_mem, 1u << 20, true, nullptr, 9);
  lock_table = static_cast<ThdLink *>(mc_alloc0(&lock_mem.head, sizeof(ThdLink) * static_cast<size_t>(size)));
  for (int i = 0; i < size; i++) ring_init(&lock_table[i]);
  for (int i = 0; i < 256; i++) {
    LockPart &p = lock_parts[i];
    pthread_mutex_init(&p.spin, &spin_attr);
    for (int32_t &h : p.held) h = 0;
    ring_init(&p.free_items);
    ring_init(&p.free_owners);
    p.free_item_num = p.free_owner_num = 0;
  }
  pthread_mutexattr_destroy(&spin_attr);
  pthread_mutex_init(&wait_que_lock, nullptr);
  ring_init(&lock_wait_list);
  lock_wait_n.store(0);
  lock_tab_magic = UINT64_MAX / static_cast<uint32_t>(size) + 1;
  lock_tab_size = static_cast<uint32_t>(size);
}

// ---- records ----------------------------------------------------------------------

LockItem *make_lock_item(uint32_t bucket, uint64_t id) {
  int part = lock_part_of_bucket(bucket);
  LockPart &p = lock_parts[part];
  ThdLink *n = cache_take(p.free_items, p.free_item_num);
  LockItem *item =
      n ? item_of_bucket_link(n) : static_cast<LockItem *>(mc_alloc(&lock_mem.head, LOCK_REC_SLOT));
  std::memset(static_cast<void *>(item), 0, sizeof(LockItem));
  item->id = id;
  item->part = static_cast<uint16_t>(part);
  ring_init(&item->waiters);
  ring_init(&item->owners);
  ring_push_front(&lock_table[bucket], &item->bucket_link);
  return item;
}

// Contract: the item's hold counts are read under its partition mutex; no
// item is no hold.
bool lock_held_for_change(uint64_t id) {
  const uint32_t bucket = lock_bucket_of(id);
  PartGuard pg(lock_part_of_bucket(bucket));
  const LockItem *item = find_lock_item(bucket, id);
  return item != nullptr && (item->mode_count[LOCK_IX - 1] > 0 || item->mode_count[LOCK_SIX - 1] > 0 ||
                             item->mode_count[LOCK_X - 1] > 0);
}

LockItem *find_lock_item(uint32_t bucket, uint64_t id) {
  ThdLink *h = &lock_table[bucket];
  for (ThdLink *n = h->next; n != h; n = n->next) {
    LockItem *item = item_of_bucket_link(n);
    if (item->id == id) return item;
  }
  return nullptr;
}

void free_lock_item(LockItem *item) {
  item->bucket_link.next = nullptr;
  LockPart &p = lock_parts[item->part];
  if (!cache_put(p.free_items, p.free_item_num, &item->bucket_link)) mc_free(item);
}

LockOwner *make_lock_owner(TransCtl *trans, LockItem *item, LockT mode) {
  LockPart &p = lock_parts[item->part];
  ThdLink *n = cache_take(p.free_owners, p.free_owner_num);
  LockOwner *o = n ? owner_of_item_link(n) : static_cast<LockOwner *>(mc_alloc(&lock_mem.head, LOCK_REC_SLOT));
  std::memset(static_cast<void *>(o), 0, sizeof(LockOwner));
  o->item = item;
  o->mode = mode;
  o->trans = trans;
  o->id = item->id;
  return o;
}

void free_lock_owner(LockOwner *o) {
  LockPart &p = lock_parts[o->item->part];
  o->item_link.next = nullptr;
  if (!cache_put(p.free_owners, p.free_owner_num, &o->item_link)) mc_free(o);
}

void add_lock_waiter(LockItem *item, Thd *thd, LockT mode, LockOwner *owner) {
  thd->wait_mode = mode;
  thd->wait_item = item;
  thd->wait_owner = owner;
  // Read by the deadlock checker under wait_que_lock only.
  __atomic_store_n(&thd->wait_since, static_cast<int64_t>(time(nullptr)), __ATOMIC_RELAXED);
  if (owner)
    ring_push_front(&item->waiters, &thd->lock_link);
  else
    ring_push_back(&item->waiters, &thd->lock_link);
}

// Grants from the front while the front waiter fits the holds. States 6/8
// are posted by the caller after the partition mutex is released; timed
// waiters (7/9) are posted here, since they decide under the mutex.
void wakeup_lwaiters(LockItem *item, ThdLink &list) {
  while (!ring_empty(&item->waiters)) {
    Thd *thd = thd_of_lock_link(item->waiters.next);
    LockT mode = thd->wait_mode;
    if (!compatible_with_holds(item, mode)) break;
    ring_unlink(&thd->lock_link);
    int state = wait_state(thd);
    if (state == LWAIT_LOCK || state == LWAIT_LOCK_TIMED) {
      LockOwner *o = static_cast<LockOwner *>(thd->wait_owner);
      thd->wait_owner = nullptr;
      if (o) {
        o->mode = mode;
        count_hold(item, mode, 1);
        link_owner(o);
      } else {
        grant_new(thd->curr_trans, item, mode);
      }
    }
    thd->wait_item = nullptr;
    thd->wait_mode = LOCK_NONE;
    if (__atomic_load_n(&thd->gdl_reported, __ATOMIC_ACQUIRE)) {
      cancel_gdl_check(thd->tid);
      __atomic_store_n(&thd->gdl_reported, uint8_t{0}, __ATOMIC_RELEASE);
    }
    if (state == LWAIT_LOCK || state == LWAIT_UNLOCK) {
      set_wait_state(thd, 1);
      ring_push_back(&list, &thd->lock_link);
    } else {
      set_wait_state(thd, 1);
      set_wait_id(thd, 0);
      sem_post(&thd->sem);
    }
  }
}

void post_lwaiters(ThdLink &list) {
  while (!ring_empty(&list)) {
    ThdLink *n = list.next;
    ring_unlink(n);
    Thd *thd = thd_of_lock_link(n);
    set_wait_id(thd, 0);
    set_wait_state(thd, 1);
    sem_post(&thd->sem);
  }
}

void join_lock_wait_queue(Thd *thd) {
  MutexGuard g(&wait_que_lock);
  ring_push_back(&lock_wait_list, &thd->wait_link);
  lock_wait_n.fetch_add(1, std::memory_order_relaxed);
}

void leave_lock_wait_queue(Thd *thd) {
  MutexGuard g(&wait_que_lock);
  if (!thd->wait_link.next) return;
  ring_unlink(&thd->wait_link);
  lock_wait_n.fetch_sub(1, std::memory_order_relaxed);
}

// ---- holds of a transaction ------------------------------------------------------

namespace {

constexpr uint32_t HOLD_BUCKETS_FIRST = 64;

inline LockOwner *owner_of_id_link(ThdLink *n) { return from_link<LockOwner>(n, offsetof(LockOwner, id_link)); }

inline ThdLink *hold_bucket(const TransCtl *t, uint64_t id) {
  return &t->holds.heads[static_cast<uint32_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & t->holds.mask];
}

// Makes the buckets n (a power of two) and chains every hold of the list
// into them, oldest first at each chain's front, so that each chain ends up
// newest first.
void hold_rebuild(TransCtl *t, uint32_t n) {
  auto *heads = static_cast<ThdLink *>(mc_alloc(&lock_mem.head, sizeof(ThdLink) * n));
  for (uint32_t i = 0; i < n; i++) ring_init(&heads[i]);
  if (t->holds.heads) mc_free(t->holds.heads);
  t->holds.heads = heads;
  t->holds.mask = n - 1;
  for (ThdLink *l = t->lock_list.next; l != &t->lock_list; l = l->next) {
    LockOwner *o = owner_of_trans_link(l);
    ring_push_front(hold_bucket(t, o->id), &o->id_link);
  }
}

// The hold of id of t or of a transaction enclosing it, newest first.
LockOwner *chain_owner(TransCtl *t, uint64_t id) {
  for (; t; t = t->outer_trans) {
    MutexGuard g(trans_mutex(t));
    if (LockOwner *o = hold_find(t, id)) return o;
  }
  return nullptr;
}

}  // namespace

// Contract: o joins the back of t's list and the front of its id's chain,
// which keeps each chain in the list's order from the newest end. The
// buckets double when the holds reach twice their number.
void hold_link(TransCtl *t, LockOwner *o) {
  ring_push_back(&t->lock_list, &o->trans_link);
  t->holds.count++;
  if (t->holds.heads == nullptr || t->holds.count > 2 * (t->holds.mask + 1)) {
    uint32_t n = t->holds.heads == nullptr ? HOLD_BUCKETS_FIRST : 2 * (t->holds.mask + 1);
    hold_rebuild(t, n);
    return;
  }
  ring_push_front(hold_bucket(t, o->id), &o->id_link);
}

void note_glock_drop(TransCtl *t) { __atomic_fetch_add(&t->holds.glock_drops, 1u, __ATOMIC_RELEASE); }

void hold_unlink(TransCtl *t, LockOwner *o) {
  if (!o->trans_link.next) return;
  if (o->id & GLOCK_BIT) note_glock_drop(t);
  ring_unlink(&o->trans_link);
  ring_unlink(&o->id_link);
  t->holds.count--;
}

LockOwner *hold_find(TransCtl *t, uint64_t id) {
  if (t->holds.heads == nullptr || t->holds.count == 0) return nullptr;
  ThdLink *h = hold_bucket(t, id);
  for (ThdLink *n = h->next; n != h; n = n->next) {
    LockOwner *o = owner_of_id_link(n);
    if (o->id == id) return o;
  }
  return nullptr;
}

// Every chain holds exactly the holds of the list, so with fewer holds than
// buckets each hold leaves its chain, and the buckets (64 at least) are not
// walked for the one or two holds a short transaction has.
void hold_reset(TransCtl *t) {
  note_glock_drop(t);
  const uint32_t held = t->holds.count;
  t->holds.count = 0;
  if (t->holds.heads == nullptr) return;
  if (held <= t->holds.mask) {
    for (ThdLink *l = t->lock_list.next; l != &t->lock_list; l = l->next) ring_unlink(&owner_of_trans_link(l)->id_link);
    return;
  }
  for (uint32_t i = 0; i <= t->holds.mask; i++) ring_init(&t->holds.heads[i]);
}

// Contract: the holds of ring (oldest first) go before every hold of t's
// list, in ring's order, and to the back of their chains in the reverse
// order, so that each chain still runs newest first; ring is left empty.
void hold_relink_front(TransCtl *t, ThdLink *ring) {
  if (ring_empty(ring)) return;
  uint32_t added = 0;
  for (ThdLink *l = ring->next; l != ring; l = l->next) added++;
  ThdLink *first = ring->next, *last = ring->prev;
  ThdLink *head = &t->lock_list;
  first->prev = head;
  last->next = head->next;
  head->next->prev = last;
  head->next = first;
  ring_init(ring);
  t->holds.count += added;
  if (t->holds.heads == nullptr || t->holds.count > 2 * (t->holds.mask + 1)) {
    uint32_t n = t->holds.heads == nullptr ? HOLD_BUCKETS_FIRST : t->holds.mask + 1;
    while (t->holds.count > 2 * n) n *= 2;
    hold_rebuild(t, n);
    return;
  }
  for (ThdLink *l = last;; l = l->prev) {
    LockOwner *o = owner_of_trans_link(l);
    ring_push_back(hold_bucket(t, o->id), &o->id_link);
    if (l == first) break;
  }
}

LockOwner *trans_get_owner(uint64_t id) { return chain_owner(curr_thd()->curr_trans, id); }

LockOwner *trans_remove_owner(uint64_t id) {
  TransCtl *t = curr_thd()->curr_trans;
  if (!t || !t->lock_list.next) return nullptr;
  MutexGuard g(trans_mutex(t));
  LockOwner *o = hold_find(t, id);
  if (o) hold_unlink(t, o);
  return o;
}

// ---- lock -------------------------------------------------------------------------

// Contract: grants id in mode to the current transaction. A hold that covers
// the request returns 3; an item without owners is granted at once (1); a new
// request goes at once only behind an empty queue and compatible holds; a
// conversion goes at once when the transaction is the only owner or the
// merged mode fits every hold. A conversion that must wait gives its hold up
// and queues the merged mode at the front; a new request queues at the back.
// Timeout 0 never waits and leaves an existing hold as it was.
int lock(uint64_t id, LockT mode, int timeout_ms) {
  if (mode == LOCK_NONE) return LOCK_GRANTED;
  Thd *thd = curr_thd();
  if (take_abort_code(thd) == ABORT_BY_ADMIN) zp_raise(4, ERR_ABORT);
  TransCtl *t = thd->curr_trans;
  if (!t) zp_raise(3, ERR_NO_SUPPORT);

  LockOwner *held = chain_owner(t, id);
  if (held && lock_ge_tab[held->mode][mode]) return LOCK_COVERED;

  uint32_t bucket = lock_bucket_of(id);
  int part = lock_part_of_bucket(bucket);
  PartGuard pg(part);
  if (enable_monitor & 8) lock_req_n.fetch_add(1, std::memory_order_relaxed);
  LockItem *item = find_lock_item(bucket, id);
  if (!item) item = make_lock_item(bucket, id);

  // A hold found above belongs to this transaction or an enclosing one; only
  // the transaction's own hold converts.
  LockOwner *own = (held && held->trans == t) ? held : nullptr;
  ThdLink posts;
  ring_init(&posts);
  LockT wait_mode = mode;

  if (ring_empty(&item->owners)) {
    grant_new(t, item, mode);
    return LOCK_GRANTED;
  }
  if (!own) {
    if (ring_empty(&item->waiters) && compatible_with_holds(item, mode)) {
      grant_new(t, item, mode);
      return LOCK_GRANTED;
    }
    if (timeout_ms == 0) {
      pg.release();
      return LOCK_NOT_GRANTED;
    }
  } else {
    LockT merged = lock_merge_tab[own->mode - 1][mode - 1];
    bool only_owner = item->owners.next == &own->item_link && item->owners.prev == &own->item_link;
    if (only_owner || compatible_with_holds(item, merged)) {
      count_hold(item, own->mode, -1);
      count_hold(item, merged, 1);
      own->mode = merged;
      return LOCK_COVERED;
    }
    if (timeout_ms == 0) {
      pg.release();
      return LOCK_NOT_GRANTED;
    }
    for (ThdLink *n = item->waiters.next; n != &item->waiters; n = n->next) {
      Thd *w = thd_of_lock_link(n);
      if (!lock_compatible(w->wait_mode, mode)) {
        pg.release();
        zp_raise(3, ERR_LOCK_TIMEOUT);
      }
    }
    // Give the hold up for the wait; it comes back with the merged mode.
    count_hold(item, own->mode, -1);
    ring_unlink(&own->item_link);
    {
      MutexGuard g(trans_mutex(t));
      hold_unlink(t, own);
    }
    wait_mode = merged;
  }

  // Queue and wait. A stop that came since the check above is kept: the
  // wait ends on it at once.
  clear_stale_abort_code(thd);
  __atomic_store_n(&thd->gdl_reported, uint8_t{0}, __ATOMIC_RELEASE);
  add_lock_waiter(item, thd, wait_mode, own);
  bool timed = timeout_ms > 0;
  set_wait_state(thd, timed ? LWAIT_LOCK_TIMED : LWAIT_LOCK);
  set_wait_id(thd, id);
  // The given-up hold may have blocked others, and the conversion, now at
  // the front, may fit the remaining holds at once.
  if (own) wakeup_lwaiters(item, posts);
  int result = own ? LOCK_CONVERTED_WAIT : LOCK_GRANTED_WAIT;

  if (!timed) {
    pg.release();
    post_lwaiters(posts);
    join_lock_wait_queue(thd);
    if (!withdraw_stopped_wait(thd, item, part, own)) sem_wait_retry(&thd->sem);
    leave_lock_wait_queue(thd);
    raise_for_abort(take_abort_code(thd));
    return result;
  }

  pg.release();
  post_lwaiters(posts);
  join_lock_wait_queue(thd);
  // A timed waiter is posted under the mutex: a pending stop skips the
  // sleep, and the expiry below takes it off the queue.
  if (!stop_pending(thd)) sem_wait_ms(&thd->sem, timeout_ms);
  pg.retake(part);
  if (thd->lock_link.next) {
    ring_unlink(&thd->lock_link);
    wakeup_lwaiters(item, posts);
    if (own) free_lock_owner(own);
    end_wait_fields(thd);
    drop_item_if_idle(item);
    result = LOCK_NOT_GRANTED;
  }
  pg.release();
  post_lwaiters(posts);
  leave_lock_wait_queue(thd);
  drain_sem(&thd->sem);
  raise_for_abort(take_abort_code(thd));
  if (own && result == LOCK_NOT_GRANTED) zp_raise(5, ERR_LOCK_TIMEOUT);
  return result;
}

void degrade_lock(uint64_t id, LockT mode) {
  if (mode == LOCK_NONE) return;
  LockOwner *o = trans_get_owner(id);
  if (!o || o->mode == mode) return;
  PartGuard pg(lock_part_of_bucket(lock_bucket_of(id)));
  ThdLink posts;
  ring_init(&posts);
  LockItem *item = o->item;
  count_hold(item, o->mode, -1);
  count_hold(item, mode, 1);
  o->mode = mode;
  if (!ring_empty(&item->waiters)) wakeup_lwaiters(item, posts);
  pg.release();
  post_lwaiters(posts);
}

void unlock(uint64_t id, LockT mode) {
  if (id & GLOCK_BIT) {
    gunlock(id, mode);
    return;
  }
  if (mode == LOCK_NONE) return;
  LockOwner *o = trans_remove_owner(id);
  if (o) unlock(o);
}

void unlock(LockOwner *o) {
  LockItem *item = o->item;
  PartGuard pg(item->part);
  ThdLink posts;
  ring_init(&posts);
  count_hold(item, o->mode, -1);
  ring_unlink(&o->item_link);
  free_lock_owner(o);
  if (!ring_empty(&item->waiters)) wakeup_lwaiters(item, posts);
  drop_item_if_idle(item);
  pg.release();
  if (!ring_empty(&posts)) post_lwaiters(posts);
}

// Contract: waits, without taking it, until no transaction other than the
// caller's (or one enclosing it) holds id. The oldest owner decides whether
// the wait is needed; the thread queues as an X request without an owner and
// is woken, never granted, when it reaches the front with no hold left.
int wait_unlock(uint64_t id, int timeout_ms) {
  Thd *thd = curr_thd();
  if (take_abort_code(thd) == ABORT_BY_ADMIN) zp_raise(4, ERR_ABORT);
  uint32_t bucket = lock_bucket_of(id);
  int part = lock_part_of_bucket(bucket);
  PartGuard pg(part);
  LockItem *item = find_lock_item(bucket, id);
  if (!item || ring_empty(&item->owners)) return 1;
  LockOwner *oldest = owner_of_item_link(item->owners.prev);
  if (in_trans_chain(oldest->trans, thd->curr_trans)) return 1;
  if (timeout_ms == 0) return 0;

  clear_stale_abort_code(thd);
  __atomic_store_n(&thd->gdl_reported, uint8_t{0}, __ATOMIC_RELEASE);
  add_lock_waiter(item, thd, LOCK_X, nullptr);
  bool timed = timeout_ms > 0;
  set_wait_state(thd, timed ? LWAIT_UNLOCK_TIMED : LWAIT_UNLOCK);
  set_wait_id(thd, id);
  pg.release();
  join_lock_wait_queue(thd);
  if (!timed) {
    if (!withdraw_stopped_wait(thd, item, part, nullptr)) sem_wait_retry(&thd->sem);
    leave_lock_wait_queue(thd);
    raise_for_abort(take_abort_code(thd));
    return -1;
  }
  if (!stop_pending(thd)) sem_wait_ms(&thd->sem, timeout_ms);
  ThdLink posts;
  ring_init(&posts);
  int result = -1;
  pg.retake(part);
  if (thd->lock_link.next) {
    ring_unlink(&thd->lock_link);
    wakeup_lwaiters(item, posts);
    end_wait_fields(thd);
    drop_item_if_idle(item);
    result = 0;
  }
  pg.release();
  post_lwaiters(posts);
  drain_sem(&thd->sem);
  leave_lock_wait_queue(thd);
  raise_for_abort(take_abort_code(thd));
  return result;
}

// Contract: takes the whole lock list off the transaction, then releases
// its holds newest first: a hold still counted (ref above 0) is kept; a local
// lock is released; a cluster-wide lock is kept only while a stored procedure
// runs the outermost transaction, for a mode below X on an id of class 2.
// The kept holds become the lock list again, in the order they had.
void free_trans_locks(TransCtl *ctl) {
  if (!ctl || !ctl->lock_list.next) return;
  ThdLink taken;
  {
    MutexGuard g(trans_mutex(ctl));
    if (ring_empty(&ctl->lock_list)) return;
    // The chains are emptied while the list still holds every hold.
    hold_reset(ctl);
    taken.next = ctl->lock_list.next;
    taken.prev = ctl->lock_list.prev;
    taken.next->prev = &taken;
    taken.prev->next = &taken;
    ring_init(&ctl->lock_list);
  }
  // The holds a running stored procedure keeps are its own session's: a
  // block of another session that this thread ends (a session killed from
  // a stored routine) gives all of them back.
  const Thd *thd = curr_thd();
  const bool in_proc = thd_runs_procedure(thd) && (thd->conn == nullptr || thd->conn->trans == ctl);
  ThdLink kept;
  ring_init(&kept);
  while (!ring_empty(&taken)) {
    ThdLink *n = taken.prev;
    ring_unlink(n);
    LockOwner *o = owner_of_trans_link(n);
    // Its chain went with hold_reset above.
    o->id_link.next = o->id_link.prev = nullptr;
    uint64_t id = o->item->id;
    if (o->ref > 0) {
      ring_push_front(&kept, n);
    } else if (!(id & GLOCK_BIT)) {
      unlock(o);
    } else if (in_proc && o->mode != LOCK_X && (id >> 60) == 2 && !ctl->outer_trans) {
      ring_push_front(&kept, n);
    } else {
      gunlock(o);
    }
  }
  if (ring_empty(&kept)) return;
  // Holds taken meanwhile are newer than the kept ones: they stay behind.
  MutexGuard g(trans_mutex(ctl));
  hold_relink_front(ctl, &kept);
}
