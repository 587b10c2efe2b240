// Global deadlock detection.
//
// Every node's check thread (kind 18) reports its long lock waits, with the
// locks the waiting thread's transaction holds, to the lock master. The
// master keeps a wait-for graph of the reported threads (ResWaiter records
// and the resources they own, in chk_table), peels off the waits nothing
// depends on, and chooses victims among the waits left on cycles; a victim's
// node ends its wait with error 32. A chosen wait is remembered until its
// end is reported, so that one deadlock yields one victim.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "frame/memctx.h"
#include "frame/thd.h"

struct ResWaiter {
  ThdLink link;  // place in waiter_queue, or victim_queue once chosen (first member)
  uint16_t node;
  uint16_t res_node;  // 0 for a cluster-wide lock
  uint64_t res_id;    // 0 while only ownerships are known
  int32_t thd_id;
  uint16_t in_graph;
  int16_t depended;
  int64_t wait_time;  // seconds, of the last wait report (in victim_queue: of the choice)
};

struct ChkOwner {
  ChkOwner *next;
  ResWaiter *waiter;
};

struct ChkRes {
  ChkRes *next;
  ChkOwner *owners;
  uint16_t node;  // 0 for a cluster-wide lock, else the reporting node
  uint64_t id;
};

extern BinMem dlock_chk_mem;
extern pthread_mutex_t chk_tab_lock;
extern ThdLink waiter_queue;
// Waits chosen as victims whose end the master has not been told of yet;
// reports of them are not counted again.
extern ThdLink victim_queue;
extern ChkRes **chk_table;
extern uint32_t chk_tab_size;

void init_global_dead_lock_checker(int size);

// The loop of the check thread (kind 18).
void dead_lock_check_daem(Thd *thd);
// Asks the check thread to end and waits (at most a second) until it has;
// a check thread started afterwards runs again.
void stop_dlchk_thd();

// Reports one waiting thread to the lock master; the caller holds
// wait_que_lock.
void request_gdl_check(Thd *thd);
// Send one MsgOwnRes (nothing when count is 0) or one MsgWaitRes.
void report_own_resrc(uint16_t thd_node, int32_t thd_id, uint16_t res_node, const uint64_t *ids, int count);
void report_wait_resrc(uint16_t thd_node, int32_t thd_id, uint16_t res_node, uint64_t id);
// cancel_gdl_check(int32_t) is declared in lock.h.

// The master's side of messages 35, 36 and 37 (m is the whole message).
void on_msg_own_res(const char *m);
void on_msg_wait_res(const char *m);
void on_msg_cancel_gdl(const char *m);

// One pass of the cycle search at the server clock; returns the number of
// victims chosen.
int global_dead_lock_check();
int gdl_check_at(int64_t now);
void clear_depend_num(ResWaiter *w);
void gdl_remove_owners(ResWaiter *w);
void kill_dead_waiter(ResWaiter *w);
// The number of ResWaiter records on the master.
int gdl_waiter_num();

// abort_lock_waiter(int32_t, int) is declared in lock.h.
