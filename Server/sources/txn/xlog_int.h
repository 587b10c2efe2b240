// State shared by the redo stream (xlog.cpp) and the redo files, writer and
// archiver (xlog_file.cpp). Not for other modules.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "frame/guard.h"
#include "frame/memctx.h"
#include "txn/xlog.h"

struct Thd;

// A thread waiting for the writer, a buffer's load or a buffer's data area.
struct XWaiter {
  XWaiter *next;
  sem_t sem;
  volatile int done;
  char *handed;  // the data area handed over to a free-area waiter
  Thd *thd;
};
XWaiter *xwaiter();
// Sleeps until the waiter is marked done (with wait state state meanwhile).
void xwaiter_sleep(XWaiter *w, int state);
void xwaiter_wake(XWaiter *w);

// A proxy commit waiting for the writer.
struct XCommitNode {
  XCommitNode *next;
  TransCtl *ctl;
};

extern pthread_mutex_t x_reg_lock;   // register lock
extern pthread_mutex_t x_buff_lock;  // buffers and the waiter lists
extern pthread_mutex_t x_wrt_lock;   // one write pass, or a move of the positions
extern sem_t x_sema;                 // wakes the writer
extern XBuff *curr_xbuff;
extern XBuff *xwrt_head, *xwrt_tail;
extern XWaiter *xwrt_waiters;
extern XCommitNode *commit_queue;
extern char *cp_buff;                // 1 MiB copy buffer of the archiver
extern MemCtx *x_mem;                // thread-safe context of the manager
extern volatile bool x_log_open;     // created or opened, not yet closed
extern bool x_mgr_inited;
extern uint64_t x_fill_pos;          // end of the bytes put into the buffers

// Drops one pin of a buffer (x_buff_lock held).
void xbuff_unpin_locked(XBuff *buf);
// Loads the 32768 bytes of buffer buf->no from the redo or archive files.
void xlog_load_buff(XBuff *buf);

inline uint64_t xput_pos() { return __atomic_load_n(&xlog_put_pos, __ATOMIC_ACQUIRE); }
inline void xset_put_pos(uint64_t v) { __atomic_store_n(&xlog_put_pos, v, __ATOMIC_RELEASE); }
inline uint64_t xwrt_pos() { return __atomic_load_n(&xlog_wrt_pos, __ATOMIC_ACQUIRE); }
inline void xset_wrt_pos(uint64_t v) { __atomic_store_n(&xlog_wrt_pos, v, __ATOMIC_RELEASE); }

// Calls fn for every buffer in the hash (x_buff_lock held).
void xbuff_for_each_hashed(void (*fn)(XBuff *, void *), void *arg);
