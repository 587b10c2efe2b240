// The local lock manager: locks on 64-bit ids held by transactions.
//
// A lock id carries a class in its top byte; bit 59 marks a cluster-wide lock
// (taken with glock, released through gunlock). Every hold is a LockOwner of
// one transaction, linked in its item's owner list and in the transaction's
// lock_list; waiting threads queue on the item (conversions at the front, new
// requests at the back) and sleep on their own semaphore.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "frame/thd.h"
#include "frame/memctx.h"
#include "storage/txn_calls.h"  // lock modes and results

struct TransCtl;

// Lock-wait states of the thread record (Thd::working).
enum {
  LWAIT_GLOCK = 4,
  LWAIT_GLOCK_TIMED = 5,
  LWAIT_LOCK = 6,
  LWAIT_LOCK_TIMED = 7,
  LWAIT_UNLOCK = 8,
  LWAIT_UNLOCK_TIMED = 9,
};

// Abort codes written into a waiting thread's record.
enum { ABORT_BY_ADMIN = 101, ABORT_DEADLOCK = 102 };

constexpr uint64_t GLOCK_BIT = 0x0800000000000000ull;
constexpr uint64_t TRANS_LOCK_CLASS = 0x8000000000000000ull;

// The lock id a transaction holds in X from its first writing command on.
inline uint64_t trans_lock_id(int64_t trans_id) {
  return TRANS_LOCK_CLASS | (static_cast<uint64_t>(trans_id) & 0xFFFFFF);
}

extern const char *const lockt_names[6];  // [0] is empty; "S" .. "SIX"
extern const uint8_t lock_compatible_tab[5][5];
extern const int32_t lock_merge_tab[5][5];
extern const uint8_t lock_ge_tab[6][6];

inline bool lock_compatible(LockT held, LockT req) { return lock_compatible_tab[held - 1][req - 1] != 0; }

struct LockOwner;

struct LockItem {
  uint64_t id;
  ThdLink bucket_link;  // also the link in the free cache
  ThdLink waiters;      // Thd::lock_link, front = next
  ThdLink owners;       // LockOwner::item_link
  int16_t mode_count[5];
  uint16_t node_own;  // cluster-wide locks only
  uint16_t node_req;
  uint16_t wait_revoke;
  uint16_t part;  // partition of the id, fixed when the record is made
};

struct LockOwner {
  LockItem *item;
  LockT mode;
  int32_t ref;
  ThdLink item_link;  // also the link in the free cache
  ThdLink trans_link;
  ThdLink id_link;  // its chain of the transaction's hold index (TransCtl::holds)
  TransCtl *trans;
  uint64_t id;  // item->id, read by the index without reaching the item
};

// ---- the table ------------------------------------------------------------------
extern ThdLink *lock_table;
extern uint32_t lock_tab_size;
extern int lock_para_num;
// One partition of the lock table: its mutex, the hold counters of its ids
// and its caches of free records (both under the mutex), on cache lines of
// its own so that threads working in different partitions share none.
struct alignas(64) LockPart {
  pthread_mutex_t spin;
  int32_t held[5];      // holds granted per mode, S to SIX
  int32_t free_item_num;
  int32_t free_owner_num;
  ThdLink free_items;   // LockItem::bucket_link
  ThdLink free_owners;  // LockOwner::item_link
};
extern LockPart lock_parts[256];
inline pthread_mutex_t *lock_part_mutex(int part) { return &lock_parts[part].spin; }
extern BinMem lock_mem;
extern ThdLink lock_wait_list;  // Thd::wait_link, oldest first
extern pthread_mutex_t wait_que_lock;
// Holds granted on this node in mode (S to SIX), summed over the partitions;
// a statistic read without the partition mutexes.
int32_t lock_n(LockT mode);
extern std::atomic<int64_t> lock_req_n;
extern std::atomic<int32_t> lock_wait_n;
extern std::atomic<int64_t> dead_lock_n;

// Shared mutex pools for short critical sections of other subsystems.
extern pthread_mutex_t atom_op_spin;
extern pthread_mutex_t __op_mutex1[128];
extern pthread_mutex_t __op_mutex2[128];
extern pthread_rwlock_t __op_rwlock1[127];
void init_spins();

// The hash of a lock id (below 1048583); bucket = hash % lock_tab_size,
// partition = bucket % lock_para_num.
inline uint32_t lock_id_hash(uint64_t id) {
  int64_t lo = static_cast<int32_t>(static_cast<uint32_t>(id));
  uint64_t h = static_cast<uint64_t>(lo) ^ ((id >> 32) * 37u);
  return static_cast<uint32_t>(h % 1048583u);
}

// a % d for a 32-bit a, with m = UINT64_MAX / d + 1 computed once for the
// divisor d (exact for every 32-bit a and d > 0): two multiplications in
// place of a division on every lock call.
__extension__ typedef unsigned __int128 LockU128;
inline uint32_t lock_fast_mod(uint32_t a, uint64_t m, uint32_t d) {
  uint64_t low = m * a;
  return static_cast<uint32_t>((static_cast<LockU128>(low) * d) >> 64);
}
extern uint64_t lock_tab_magic;   // for lock_tab_size
extern uint64_t lock_para_magic;  // for lock_para_num
inline uint32_t lock_bucket_of(uint64_t id) { return lock_fast_mod(lock_id_hash(id), lock_tab_magic, lock_tab_size); }
inline int lock_part_of_bucket(uint32_t bucket) {
  return static_cast<int>(lock_fast_mod(bucket, lock_para_magic, static_cast<uint32_t>(lock_para_num)));
}

// Fills storage's lock calls (storage/txn_calls.h) with this manager's
// lock, unlock, glock, gunlock and free_trans_locks; done by init_lock_mgr, init_glock_mgr and
// once at load time.
void install_store_lock_calls();
void init_lock_mgr(int size);

// Locks id for the current transaction. timeout_ms < 0 waits without limit,
// 0 never waits. Returns one of the LOCK_* results; raises 1 (level 4), 32
// (level 5) or 33 (level 3 or 5).
int lock(uint64_t id, LockT mode, int timeout_ms);
void degrade_lock(uint64_t id, LockT mode);
void unlock(uint64_t id, LockT mode);
void unlock(LockOwner *owner);
// Waits until no transaction other than the caller's (or one enclosing it)
// holds id: 1 nobody else holds it, 0 not waited or timed out, -1 woken.
int wait_unlock(uint64_t id, int timeout_ms);

LockOwner *trans_get_owner(uint64_t id);
LockOwner *trans_remove_owner(uint64_t id);

// A transaction's holds by id (TransCtl::holds), kept with its lock_list;
// every call under the transaction's operation mutex. hold_link puts o at
// the back of the list (newest); hold_unlink takes it off; hold_find gives
// the newest hold of id, the one a walk of the list from its back finds
// first, in time independent of the list's length; hold_reset empties the
// index before the whole list is taken off at once (the list must still
// hold every hold); hold_relink_front puts
// the holds of ring back at the front of the list (oldest), in ring's order.
void hold_link(TransCtl *t, LockOwner *o);
void hold_unlink(TransCtl *t, LockOwner *o);
LockOwner *hold_find(TransCtl *t, uint64_t id);
void hold_reset(TransCtl *t);
void hold_relink_front(TransCtl *t, ThdLink *ring);

// Whether some transaction (the caller's too) holds id on this node in a
// mode taken to change what it covers (IX, SIX or X): a look at the
// counts of the moment.
bool lock_held_for_change(uint64_t id);

// Record management; the caller holds the partition mutex.
LockItem *make_lock_item(uint32_t bucket, uint64_t id);
LockItem *find_lock_item(uint32_t bucket, uint64_t id);
void free_lock_item(LockItem *item);
LockOwner *make_lock_owner(TransCtl *trans, LockItem *item, LockT mode);
void free_lock_owner(LockOwner *owner);
void add_lock_waiter(LockItem *item, Thd *thd, LockT mode, LockOwner *owner);
// Grants the waiters at the front of item's queue that can go; the threads
// to be posted once the partition mutex is released are appended to list.
void wakeup_lwaiters(LockItem *item, ThdLink &list);
// Posts the threads collected by wakeup_lwaiters.
void post_lwaiters(ThdLink &list);
void join_lock_wait_queue(Thd *thd);
void leave_lock_wait_queue(Thd *thd);

// Ends the lock wait of the thread with id tid (abort code 101 or 102): it
// leaves its queue and resumes with the matching error. False when no such
// thread waits. Built with the deadlock checker (deadlock.cpp).
bool abort_lock_waiter(int32_t tid, int code);

// Releases the holds of a transaction at its end, newest first; holds still
// counted by inc_lock_ref stay on its list.
void free_trans_locks(TransCtl *ctl);

// Withdraws the report of a thread's wait from the global deadlock checker.
void cancel_gdl_check(int32_t tid);
// Releases the current transaction's cluster-wide hold on id (bit 59 set
// here); a missing hold or mode 0 is traced and releases nothing.
void gunlock(uint64_t id, LockT mode);
// Releases one cluster-wide hold already taken off its transaction's list.
void gunlock(LockOwner *owner);
