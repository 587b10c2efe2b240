// Block I/O of the buffer pools: synchronous reads by the thread that needs
// a block, and write-back through a bounded pool of write requests served by
// Linux asynchronous I/O or by synchronous write-back threads. A block goes
// to disk only after the redo log covers its last change.
#pragma once

#include <cstdint>

struct Buffer;
struct Thd;

// Builds the request pool and the AIO context (synchronous writers when the
// context cannot be made or datafile_use_aio is off).
void init_buff_io();
// Gives the request pool back (tests and tools: nothing may be in flight).
void close_buff_io();
// True when write-backs go through Linux AIO.
bool buff_io_is_async();

bool read_buff(Buffer *buf, bool skip_check);
// Deciphers and checks a data-pool image read from disk (what read_buff
// does after its read); false, traced, when the image is not to be used.
bool verify_read_image(char *data, int size, int32_t space_id, int32_t blk_sn, bool skip_check);
// Contract: locks block blk of a control space (the local or a global
// system space) for the load of its records at boot; *changed is set when
// the block is taken without its check value. A kill can tear the write of
// a control block (a write that covers two memory pages may leave the file
// with one page new and one old, and the check value then fails). After a
// stop without an orderly close such a block is taken as read (traced in
// category cat, the space named by noun) and locked X so that its next
// write gives it a check value again: every slot that differs between its
// old and new images was changed after the checkpoint (a checkpoint waits
// for a write-through in flight, see unlock_buff_wt), and the roll-forward
// that follows the load rewrites each of them whole from its redo. After an
// orderly close nothing is replayed, so a failed check is damage and
// raises, as does a block that cannot be read at all.
Buffer *lock_boot_ctl_blk(int32_t space_id, int32_t blk, const char *cat, const char *noun, bool *changed);
// One read of up to n consecutive blocks of a space from first into buf
// (n blocks of room), counted as a pool read; the number of blocks read
// (fewer at the end of the file), 0 on a failure.
int32_t read_buff_run(int32_t space_id, int32_t first, int32_t n, char *buf);
// read_buff_run with block first + i read into dst[i].
int32_t read_buff_runv(int32_t space_id, int32_t first, int32_t n, char *const *dst);
// Starts the write-back of a buffer prepared by the caller. False when the
// write failed before it could be submitted (the write-back was ended and
// the buffer is dirty again).
bool write_buff(Buffer *buf, bool skip_check);
// End of a data-pool write-back; ok false puts the buffer back on the dirty
// list.
void on_buff_wb_end(Buffer *buf, bool ok);
// Waits until every request in flight at the call has completed; returns
// how many of them failed.
int wait_wb_finish();

// A batched flush: while it is open, the calling thread's write-backs to a
// file opened with O_DSYNC go through a second descriptor of the same file
// without it, so many writes are in flight at once and each file is synced
// once when the flush syncs the tablespaces. The close must follow the
// flush's wait for its writes and its sync of every data file; it closes the
// second descriptors. Flushes and the refill passes of the pool's memory
// thread (which sync what they wrote at the end of each pass) only: other
// write-backs stay write-through.
void wb_batch_open();
void wb_batch_close();
// Syncs the files the calling thread's open batch wrote so far; false when
// a sync failed (counted as a failed write).
bool wb_batch_sync();
// Closes an open batch when a flush ends by an error.
struct WbBatchGuard {
  WbBatchGuard() { wb_batch_open(); }
  ~WbBatchGuard() { wb_batch_close(); }
  WbBatchGuard(const WbBatchGuard &) = delete;
  WbBatchGuard &operator=(const WbBatchGuard &) = delete;
};

// The flushes: true when every write they needed reached the disk and the
// files were synced.
[[nodiscard]] bool flush_buffs(uint32_t clock);
[[nodiscard]] bool flush_all_buffs();
[[nodiscard]] bool flush_space_buffs(int32_t space_id);
// Flushes the blocks [first_blk, first_blk + blk_num) of one store's chunk.
[[nodiscard]] bool flush_store_buffs(int32_t space_id, int32_t first_blk, int32_t blk_num);

// Write-back threads (kind 6): the loop picks the asynchronous completion
// loop for the first thread when AIO is in use, the synchronous one else.
void wb_thd_daem(Thd *self);
void async_wb_daem(Thd *self);
void sync_wb_daem(Thd *self);
void stop_wb_thds();

// Monitor counters (advanced when bit 0 of enable_monitor is set).
uint64_t buff_disk_r_n();
uint64_t buff_disk_w_n();
uint64_t buff_disk_r_bytes();
uint64_t buff_disk_w_bytes();
// Write-backs that failed since start-up.
uint64_t buff_wb_fail_n();
// Requests in flight.
int buff_writing_num();
