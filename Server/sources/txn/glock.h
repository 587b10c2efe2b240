// Cluster-wide (global) locks.
//
// A global lock id is the caller's id with bit 59 set. Between nodes the lock
// master grants modes to whole nodes (GLockItem, under glock_tab_spin); inside
// a node the node's transactions share the granted modes through the local
// lock table (LockItem::node_own / node_req / wait_revoke). S, IS and IX stay
// with the node after their last local user; X and SIX go back at once. All
// lock messages a node receives are handled in order by the global-lock
// message thread (kind 19); the master serves its own node by direct calls.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "frame/memctx.h"
#include "frame/thd.h"
#include "txn/lock.h"

struct MsgBuff;

// ---- the master's table ----------------------------------------------------------
struct GLockItem {
  uint64_t id;           // with bit 59
  ThdLink bucket_link;   // also the link in the free cache
  ThdLink waiters;       // GLockWaiterRec::link, oldest at the front
  ThdLink owners;        // GLockOwnerRec::link, one per node
  int16_t mode_count[5]; // nodes holding each mode S .. SIX
};
struct GLockOwnerRec {
  ThdLink link;
  uint16_t mask;  // bit n: the node holds mode n
  uint16_t node;
};
struct GLockWaiterRec {
  ThdLink link;
  int32_t mode;
  uint16_t node;
};

extern ThdLink *glock_table;
extern uint32_t glock_tab_size;
extern pthread_mutex_t glock_tab_spin;
extern BinMem glock_mem;

// Message types of the global locks and the deadlock checker.
enum : uint8_t {
  GMSG_REQ = 27,
  GMSG_CANCEL = 28,
  GMSG_GRANT = 29,
  GMSG_REVOKE = 30,
  GMSG_CANCEL_REVOKE = 31,
  GMSG_RETURN = 32,
  GMSG_OWN_GLOCK = 33,
  GMSG_REL_GLOCK = 34,
  GMSG_OWN_RES = 35,
  GMSG_WAIT_RES = 36,
  GMSG_CANCEL_GDL = 37,
  GMSG_ABORT_WAITER = 38,
};

void init_glock_mgr(int size);

// Takes a global lock for the current transaction. timeout_ms < 0 waits
// without limit; 0 to 9 wait 10 ms. Results as lock(); raises 1 (level 4),
// 32 (level 5) or 33 (level 5, a conversion whose timed wait expired).
int glock(uint64_t id, LockT mode, int timeout_ms);
void degrade_glock(uint64_t id, LockT mode);
// Counted cluster-wide holds of id (bit 59 added here), searched in the
// current transaction and then each enclosing one. inc_lock_ref raises the
// count of a hold found, else takes the lock in IX without a time limit.
void inc_lock_ref(uint64_t id);
// Lowers the count of the hold (none found: nothing); at 0 the hold is
// released at once unless its transaction is active, which keeps it to its end.
void dec_lock_ref(uint64_t id);
// gunlock(uint64_t, LockT) and gunlock(LockOwner *) are declared in lock.h.

// To the lock master: a request, a cancel or a return of a mode.
void request_glock(int64_t id, LockT mode);
void cancel_glock(int64_t id, LockT mode);
void revert_glock(int64_t id, LockT mode);

// Node-side steps; the caller holds the partition mutex of the item's id.
void request_node_glocks(LockItem *item);
void revert_conflict_glocks(LockItem *item, LockT mode);
void revert_all_glocks(LockItem *item);
void cancel_glock_req(LockItem *item, Thd *thd);
void wakeup_gwaiters(LockItem *item, ThdLink &list);
// Frees a node-side item that has no owner, no waiter and no granted mode
// (open requests are cancelled first); true when it was freed.
bool glock_drop_if_idle(LockItem *item);
// An item that nobody uses and nobody waits on gives back its X and SIX and
// leaves the table once the node holds nothing more.
void settle_glock_item(LockItem *item);

// Node-side handlers of messages 29, 30 and 31.
void on_grant_glock(uint64_t id, LockT mode, int unused);
void on_revoke_glock(uint64_t id, LockT mode);
void on_cancel_revoke_glock(uint64_t id, LockT mode);

// The master; the caller holds glock_tab_spin.
void sys_glock_i(uint16_t node, uint64_t id, LockT mode);
void sys_gunlock_i(uint16_t node, uint64_t id, LockT mode);
void sys_cancel_glock_i(uint16_t node, uint64_t id, LockT mode);
void add_glock_owner(GLockItem *item, uint16_t node, LockT mode);
// The master's item of id, or null; the caller holds glock_tab_spin.
GLockItem *find_glock_item(uint64_t id);

// The message thread: queueing and its loop (thread kind 19).
void deliver_glock_msg(MsgBuff *b);
void glock_msg_handle_daem(Thd *thd);
// Asks the message thread to end and waits (at most a second) until it has.
void stop_glock_msg_thd();
