// Helpers shared by the cluster-wide locks and the deadlock checker: rings of
// ThdLink nodes, the lock-wait fields of a thread record (read by other
// threads through atomic accesses), and the grant steps of the lock table.
#pragma once

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <semaphore.h>

#include "frame/error.h"
#include "frame/guard.h"
#include "txn/lock.h"
#include "txn/transctl.h"

namespace lk {

// ---- rings; an unlinked node has next == null --------------------------------------
inline void ring_init(ThdLink *h) { h->prev = h->next = h; }
inline bool ring_empty(const ThdLink *h) { return h->next == h; }
inline void ring_push_back(ThdLink *h, ThdLink *n) {
  n->next = h;
  n->prev = h->prev;
  h->prev->next = n;
  h->prev = n;
}
inline void ring_push_front(ThdLink *h, ThdLink *n) {
  n->prev = h;
  n->next = h->next;
  h->next->prev = n;
  h->next = n;
}
inline void ring_unlink(ThdLink *n) {
  if (!n->next) return;
  n->prev->next = n->next;
  n->next->prev = n->prev;
  n->prev = n->next = nullptr;
}

template <class T>
inline T *from_link(ThdLink *n, size_t off) {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(n) - off);
}
inline Thd *thd_of_lock_link(ThdLink *n) { return from_link<Thd>(n, offsetof(Thd, lock_link)); }
inline Thd *thd_of_wait_link(ThdLink *n) { return from_link<Thd>(n, offsetof(Thd, wait_link)); }
inline LockOwner *owner_of_item_link(ThdLink *n) { return from_link<LockOwner>(n, offsetof(LockOwner, item_link)); }
inline LockOwner *owner_of_trans_link(ThdLink *n) { return from_link<LockOwner>(n, offsetof(LockOwner, trans_link)); }

// ---- lock-wait fields read without the partition mutex -----------------------------
inline void set_wait_state(Thd *t, int s) { __atomic_store_n(&t->working, static_cast<int16_t>(s), __ATOMIC_RELAXED); }
inline int wait_state(Thd *t) { return __atomic_load_n(&t->working, __ATOMIC_RELAXED); }
inline void set_wait_id(Thd *t, uint64_t id) { __atomic_store_n(&t->wait_id, id, __ATOMIC_RELEASE); }
inline uint64_t wait_id(Thd *t) { return __atomic_load_n(&t->wait_id, __ATOMIC_ACQUIRE); }
inline int64_t wait_since(Thd *t) { return __atomic_load_n(&t->wait_since, __ATOMIC_RELAXED); }
inline uint8_t gdl_reported(Thd *t) { return __atomic_load_n(&t->gdl_reported, __ATOMIC_ACQUIRE); }
inline void set_gdl_reported(Thd *t, uint8_t v) { __atomic_store_n(&t->gdl_reported, v, __ATOMIC_RELEASE); }
// Reads and clears the abort code; the exchange only when one is set.
inline int take_abort_code(Thd *t) {
  if (!__atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE)) return 0;
  return __atomic_exchange_n(&t->abort_code, 0, __ATOMIC_ACQ_REL);
}
inline void set_abort_code(Thd *t, int c) { __atomic_store_n(&t->abort_code, c, __ATOMIC_RELEASE); }
// Before a thread queues for a wait: a code left from an earlier wait is
// dropped, a stop (101) stays for the wait to find.
inline void clear_stale_abort_code(Thd *t) {
  int32_t c = __atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE);
  if (c != 0 && c != ABORT_BY_ADMIN)
    __atomic_compare_exchange_n(&t->abort_code, &c, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
// Whether a stop is pending for a thread that has joined lock_wait_list. A
// stopper sets the code before it looks for the thread on that list (under
// wait_que_lock): it either finds the thread there and ends its wait, or
// the thread, joining after it looked, sees the code here.
inline bool stop_pending(Thd *t) { return __atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE) == ABORT_BY_ADMIN; }

// Withdraws a reported wait from the deadlock checker.
inline void withdraw_gdl_report(Thd *t) {
  if (gdl_reported(t)) {
    cancel_gdl_check(t->tid);
    set_gdl_reported(t, 0);
  }
}

// Clears the wait fields of a thread whose wait ends without a grant.
inline void end_wait_fields(Thd *t) {
  t->wait_item = nullptr;
  t->wait_mode = LOCK_NONE;
  t->wait_owner = nullptr;
  set_wait_id(t, 0);
  withdraw_gdl_report(t);
  set_wait_state(t, 1);
}

inline void raise_for_abort(int code) {
  if (code == ABORT_DEADLOCK) zp_raise(5, ERR_DEADLOCK);
  if (code == ABORT_BY_ADMIN) zp_raise(4, ERR_ABORT);
}

inline void sem_wait_retry(sem_t *s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}
// One timed wait of at most timeout_ms, retried when interrupted.
inline void sem_wait_ms(sem_t *s, int timeout_ms) {
  timespec dl;
  clock_gettime(CLOCK_REALTIME, &dl);
  dl.tv_sec += timeout_ms / 1000;
  dl.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (dl.tv_nsec >= 1000000000L) {
    dl.tv_sec++;
    dl.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(s, &dl) != 0 && errno == EINTR) {
  }
}
inline void drain_sem(sem_t *s) {
  while (sem_trywait(s) == 0) {
  }
}

inline pthread_mutex_t *trans_mutex(TransCtl *t) { return trans_op_mutex(t); }

// True when every mode with a non-zero local count is compatible with mode.
inline bool compatible_with_holds(const LockItem *item, LockT mode) {
  for (int m = 0; m < 5; m++)
    if (item->mode_count[m] && !lock_compatible_tab[m][mode - 1]) return false;
  return true;
}
inline void count_hold(LockItem *item, LockT mode, int delta) {
  item->mode_count[mode - 1] = static_cast<int16_t>(item->mode_count[mode - 1] + delta);
  lock_parts[item->part].held[mode - 1] += delta;
}
// Links a granted hold: head of the item's owners, back of the transaction's list.
inline void link_owner(LockOwner *o) {
  ring_push_front(&o->item->owners, &o->item_link);
  MutexGuard g(trans_mutex(o->trans));
  hold_link(o->trans, o);
}
inline LockOwner *grant_new(TransCtl *t, LockItem *item, LockT mode) {
  LockOwner *o = make_lock_owner(t, item, mode);
  count_hold(item, mode, 1);
  link_owner(o);
  return o;
}

inline uint16_t mode_bit(LockT m) { return static_cast<uint16_t>(1u << m); }

}  // namespace lk
