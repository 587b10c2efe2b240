// The lock system views; see lock_views.h.
#include "txn/lock_views.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "frame/guard.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/srow.h"
#include "storage/srow_cells.h"
#include "txn/glock.h"
#include "txn/glock_int.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

namespace {

using lk::from_link;

constexpr uint64_t kLockIdBits = 0x0FFFFFFFFFFFFFFFull;

// The cells of one view row, with the columns every lock view starts with.
template <int N>
struct LockViewRow : SRowCells<N> {
  // NODEID, LOCK_TYPE and LOCK_ID of the lock id.
  void head(uint64_t id) {
    this->i4(0, my_node_id);
    this->i4(1, static_cast<int32_t>(id >> 60));
    this->i8(2, static_cast<int64_t>(id & kLockIdBits));
  }
};

const char *mode_name(int mode) { return mode >= 0 && mode <= LOCK_SIX ? lockt_names[mode] : ""; }

LockItem *lv_item_of(ThdLink *n) { return from_link<LockItem>(n, offsetof(LockItem, bucket_link)); }
GLockItem *lv_gitem_of(ThdLink *n) { return from_link<GLockItem>(n, offsetof(GLockItem, bucket_link)); }
GLockOwnerRec *lv_gowner_of(ThdLink *n) { return from_link<GLockOwnerRec>(n, offsetof(GLockOwnerRec, link)); }
GLockWaiterRec *lv_gwaiter_of(ThdLink *n) { return from_link<GLockWaiterRec>(n, offsetof(GLockWaiterRec, link)); }

// Calls fn(item) for every LockItem, bucket by bucket in table order, each
// non-empty bucket walked under its partition mutex. A bucket whose head
// points to itself is passed without the mutex: the single-word look may
// miss an item being added at that moment, which the bucket's snapshot
// could have missed as well, and it spares a lock and an unlock for each of
// the thousands of empty buckets.
template <class Fn>
void walk_lock_table(Fn fn) {
  if (lock_table == nullptr) return;
  for (uint32_t b = 0; b < lock_tab_size; b++) {
    ThdLink *h = &lock_table[b];
    if (__atomic_load_n(&h->next, __ATOMIC_RELAXED) == h) continue;
    MutexGuard g(lock_part_mutex(lock_part_of_bucket(b)));
    for (ThdLink *n = h->next; n != h; n = n->next) fn(lv_item_of(n));
  }
}

// Calls fn(item) for every GLockItem of the master's table, holding
// glock_tab_spin for the whole walk.
template <class Fn>
void walk_glock_table(Fn fn) {
  if (glock_table == nullptr) return;
  MutexGuard g(&glock_tab_spin);
  for (uint32_t b = 0; b < glock_tab_size; b++) {
    ThdLink *h = &glock_table[b];
    for (ThdLink *n = h->next; n != h; n = n->next) fn(lv_gitem_of(n));
  }
}

}  // namespace

void lock_mask_text(uint16_t mask, char *out) {
  char *p = out;
  for (int m = LOCK_S; m <= LOCK_SIX; m++) {
    if (!(mask & (1u << m))) continue;
    if (p != out) *p++ = ',';
    const size_t n = std::strlen(lockt_names[m]);
    std::memcpy(p, lockt_names[m], n);
    p += n;
  }
  *p = 0;
}

void lock_counts_text(const int16_t *c, char *out) {
  std::snprintf(out, 96, "[S]%d,[X]%d,[IS]%d,[IX]%d,[SIX]%d", c[0], c[1], c[2], c[3], c[4]);
}

void sys_locks_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  LockViewRow<7> r;
  walk_lock_table([&](LockItem *it) {
    char text[96];
    r.head(it->id);
    lock_counts_text(it->mode_count, text);
    r.text(3, text);
    lock_mask_text(it->node_own, text);
    r.text(4, text);
    lock_mask_text(it->node_req, text);
    r.text(5, text);
    lock_mask_text(it->wait_revoke, text);
    r.text(6, text);
    r.emit(rows);
  });
}

void sys_lowners_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  LockViewRow<6> r;
  walk_lock_table([&](LockItem *it) {
    for (ThdLink *n = it->owners.next; n != &it->owners; n = n->next) {
      const LockOwner *o = lk::owner_of_item_link(n);
      r.head(it->id);
      r.i8(3, o->trans ? static_cast<int64_t>(o->trans->trans_id) : 0);
      r.text(4, mode_name(o->mode));
      r.i4(5, o->trans ? o->trans->session_id : 0);
      r.emit(rows);
    }
  });
}

// Contract: WAIT_LEVEL is the waiter's requested mode; a thread in
// wait_unlock waits for every hold to go and shows X.
void sys_lwaiters_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  LockViewRow<6> r;
  walk_lock_table([&](LockItem *it) {
    for (ThdLink *n = it->waiters.next; n != &it->waiters; n = n->next) {
      Thd *t = lk::thd_of_lock_link(n);
      const int state = lk::wait_state(t);
      const TransCtl *tc = t->curr_trans;
      r.head(it->id);
      r.i8(3, tc ? static_cast<int64_t>(tc->trans_id) : 0);
      r.i4(4, t->tid);
      r.text(5, state == LWAIT_UNLOCK || state == LWAIT_UNLOCK_TIMED ? "X" : mode_name(t->wait_mode));
      r.emit(rows);
    }
  });
}

void sys_glocks_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  LockViewRow<4> r;
  walk_glock_table([&](GLockItem *it) {
    char text[96];
    r.head(it->id);
    lock_counts_text(it->mode_count, text);
    r.text(3, text);
    r.emit(rows);
  });
}

void sys_gowners_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  LockViewRow<5> r;
  walk_glock_table([&](GLockItem *it) {
    for (ThdLink *n = it->owners.next; n != &it->owners; n = n->next) {
      const GLockOwnerRec *o = lv_gowner_of(n);
      char text[32];
      lock_mask_text(o->mask, text);
      r.head(it->id);
      r.i4(3, o->node);
      r.text(4, text);
      r.emit(rows);
    }
  });
}

void sys_gwaiters_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  LockViewRow<5> r;
  walk_glock_table([&](GLockItem *it) {
    for (ThdLink *n = it->waiters.next; n != &it->waiters; n = n->next) {
      const GLockWaiterRec *w = lv_gwaiter_of(n);
      r.head(it->id);
      r.i4(3, w->node);
      r.text(4, mode_name(w->mode));
      r.emit(rows);
    }
  });
}
