// The buffer pool of temporary (spill) files: large images of TMP_BLK_SIZE
// bytes under one mutex, one LRU queue, no redo, no encryption and no block
// check, with a thread of its own that writes dirty blocks back eagerly and
// evicts when free images run low. Headers and lock rules are the data
// pool's (buffer.h) with pool = 1.
#pragma once

#include <cstdint>

struct Buffer;
struct Thd;

// Builds the pool from swap_buff_mem MiB.
void init_lbuff_mgr(int mem_mib);
// Gives the pool's memory back (tests and tools: nothing may use it).
void close_lbuff_mgr();

Buffer *lock_space_lbuff(int32_t space_id, int32_t blk_sn, int mode, int flags);
int chg_lbuff_lock(Buffer *buf, int mode);
void unlock_lbuff(Buffer *buf, int keep);
void nochk_unlock_lbuff(Buffer *buf, int keep);
// End of a temporary write-back; ok false keeps the buffer dirty.
void on_lbuff_wb_end(Buffer *buf, bool ok);
// Drops every cached block of a temporary store's chunk without writing it:
// the chunk starts at block first_blk and has chunk_bytes bytes.
void yield_store_lbuffs(int32_t space_id, int32_t first_blk, int64_t chunk_bytes);
void get_swap_mem_info(int *num, int *free_num, int *blk_size);

void lbuff_maint_daem(Thd *self);
// One pass of the thread's work; the number of buffers handled.
int lbuff_maint_pass();
void stop_lbuff_thds();
bool lbuff_thd_running();

// Pool counters for monitoring and tests.
struct LBuffStat {
  int lbuff_num, lfree_num, min_free_num, llru_num, lbind_num, ldirty_num;
  uint32_t lhash_size;
  int lhead_num;  // headers made so far
};
void get_lbuff_stat(LBuffStat *st);
