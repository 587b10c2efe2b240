// The transaction control block and its shared pool.
//
// Every server thread takes a block from the pool when it starts and gives it
// back when it ends. A thread is bound to one block at a time (bind_trans);
// the block keeps the ring of the threads bound to it.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "frame/memctx.h"
#include "frame/thd.h"

struct TransCtl {
  uint8_t op_lock_idx;  // first byte: selects the operation lock in trans_op_lock
  uint8_t active;
  uint8_t implicit_begin;  // begun implicitly by a statement
  uint8_t cmd_begun;       // a command has begun
  uint8_t cmd_read_only;   // the current command is read-only
  uint8_t abort_req;       // set by a kill
  int16_t node_id;
  int32_t ref;
  int32_t type;
  int64_t lock_id;
  int64_t trans_id;
  uint32_t cmd_no;          // incremented per statement
  LinkMem mem;              // the block's memory context
  ThdLink lock_list;        // LockOwner::trans_link, newest at the back
  TransCtl *outer_trans;    // the enclosing transaction of an autonomous one
  void *undo_log;
  ThdLink thds;             // ring of bound threads (Thd::trans_link)
  TransCtl *free_next;      // free-list link
};

// ---- the pool ---------------------------------------------------------------
extern pthread_mutex_t trans_pool_spin;
extern TransCtl *free_trans_list;
extern int free_trans_num;
extern int64_t trans_lock_id_seq;
extern pthread_mutex_t trans_op_lock[256];

// Takes a block from the pool (or makes a new one), ready for use: cleared,
// active, with its memory context over the transaction pool (lock id & 3).
TransCtl *take_trans_ctl();
// Clears the block's memory and puts it at the head of the free list.
void give_back_trans_ctl(TransCtl *ctl);
// Gives the calling thread a block from the pool as its own and current one.
void thd_take_trans(Thd *thd);
// Unbinds the thread and returns its own block to the pool.
void thd_give_back_trans(Thd *thd);

// Binds the calling thread to ctl (nothing when already bound to it).
void bind_trans(TransCtl *ctl);

// The undo log of a thread's block goes to the undo maintenance for later
// release (transaction layer).
void delay_free_undo(void *undo_log);
