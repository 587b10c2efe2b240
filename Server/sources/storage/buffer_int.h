// Internals shared by the buffer pool, its eviction, its write-back and its
// maintenance threads. Not for use outside the buffer modules.
#pragma once

#include "storage/buffer.h"

// Waiters woken under a mutex; posted once the mutex is released.
struct WakeList {
  BufLink head;
};
inline void wake_init(WakeList *w) { buf_link_init(&w->head); }
// Posts every waiter of the list (no mutex held).
void wake_post(WakeList *w);

inline BufWaiter *waiter_of(BufLink *l) { return reinterpret_cast<BufWaiter *>(l); }
inline Buffer *buf_of_hash(BufLink *l) { return reinterpret_cast<Buffer *>(l); }
inline Buffer *buf_of_lru(BufLink *l) {
  return reinterpret_cast<Buffer *>(reinterpret_cast<char *>(l) - offsetof(Buffer, lru_link));
}
inline Buffer *buf_of_dirty(BufLink *l) {
  return reinterpret_cast<Buffer *>(reinterpret_cast<char *>(l) - offsetof(Buffer, dirty_link));
}

inline int64_t buf_wait_obj(const Buffer *b) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(b->space_id)) << 32) |
                              static_cast<uint32_t>(b->blk_sn));
}
inline bool lock_conflicts(int mode, int state) { return mode + (state & BUF_LOCK_MASK) > 2; }
uint32_t now_clock();

// ---- waiting (the pool's mutex is held on entry) ------------------------------
// Queues the caller on the buffer for mode, releases mx and sleeps. True when
// the lock was granted, false when the waker reported failure. mx is not
// held on return.
bool buf_wait_lock(pthread_mutex_t *mx, Buffer *b, int mode);
// Contract: wakes a pool's maintenance thread that sleeps on sema with its
// flag set: the first caller to see the flag clears it and posts, so the
// thread gets one post per sleep however many takes cross its mark before it
// runs (each further post would be a futex wake-up of its own). The thread
// sets the flag before its last look at the pool and clears it again when
// it wakes, so a caller that finds the flag clear leaves a thread that is
// running, or already posted, and will look at the pool again.
inline void buf_wake_sleeper(sem_t *sema, std::atomic<bool> *sleeping) {
  if (sleeping->load(std::memory_order_relaxed) && sleeping->exchange(false)) sem_post(sema);
}
// Queues the caller for a free image, releases mx, sleeps, locks mx again and
// returns the image handed over.
char *buf_wait_image(pthread_mutex_t *mx, BufLink *queue, sem_t *wake_sema, std::atomic<bool> *sleeping);
// Hands the image to the first thread of queue (true) or returns false.
bool buf_hand_image(BufLink *queue, char *img, WakeList *w);

// Grants queued waiters in FIFO order while they are compatible. An X grant
// of a clean buffer calls mark_dirty(b, ctx).
void buf_grant(Buffer *b, WakeList *w, void (*mark_dirty)(Buffer *, void *), void *ctx);
// Wakes every queued waiter with failure.
void buf_fail_waiters(Buffer *b, WakeList *w);

// Removes the buffer from the caller's held-resource stack; false when the
// caller does not hold it.
bool held_remove(Buffer *b);

// ---- the data pool's group operations (group mutex held) ---------------------
BuffGrp *grp_of_buf(const Buffer *b);
BuffGrp *grp_of(int32_t space_id, int32_t blk_sn, BufLink **bucket);
Buffer *grp_lookup(BufLink *bucket, int32_t space_id, int32_t blk_sn);
void grp_mark_dirty(BuffGrp *g, Buffer *b);
void grp_mark_dirty_cb(Buffer *b, void *g);
// Puts a buffer whose write failed back on the dirty list in clock order.
void grp_redirty(BuffGrp *g, Buffer *b);
void grp_clear_dirty(BuffGrp *g, Buffer *b);
void grp_put_lru(BuffGrp *g, Buffer *b);
void grp_take_lru(BuffGrp *g, Buffer *b);
// Binds a header for a missing block; may wait for an image (the mutex is
// released meanwhile). Returns with ref 0, keep 3 and no lock bits.
Buffer *grp_bind(BuffGrp *g, BufLink *bucket, int32_t space_id, int32_t blk_sn);
// Unbinds a header and gives its image away.
void grp_unbind(BuffGrp *g, Buffer *b, WakeList *w);
void grp_give_image(BuffGrp *g, char *img, WakeList *w);
// Takes a free image of the group (group mutex held): one given back first,
// else one of the start-up images never used; null when none is free.
char *grp_take_free_image(BuffGrp *g);
// Releases one reference after the holder is done (steps shared by the
// unlock paths): clears the lock when it was the last and grants or puts the
// buffer into LRU with the smaller keep.
void grp_release(BuffGrp *g, Buffer *b, int keep, WakeList *w);
// Takes a buffer off the dirty list and pins it in S for a write-back.
void grp_prepare_wb(BuffGrp *g, Buffer *b, bool free_after);
// Flush handling of one dirty buffer (mutex held, held again on return):
// waits for an S lock when it is locked X, then starts its write-back.
// Returns 1 when a write was started, 0 when nothing was written, -1 when a
// write failed before it was queued.
int grp_flush_one(BuffGrp *g, Buffer *b, const char *cls);
bool grp_below_refill_mark(const BuffGrp *g);
void wake_maint_if_low(BuffGrp *g);
// Releases a header bound for a read whose block could not be used.
void drop_failed_read(BuffGrp *g, Buffer *b);
