// The commit log of the global-clock transaction model: for every
// transaction id whether it committed and its commit clock, kept in
// TRANSCMT.LOG (redo directory) and in a cache of 4 KiB blocks of 500 ids
// each, hashed into independently locked groups. Commits register their
// clock; visibility checks read it. A buffer thread selects blocks to write
// back and drops blocks no longer needed; a write-back thread writes them.
#pragma once

#include <cstdint>

enum : uint32_t {
  TXLOG_BLK_SIZE = 4096,
  TXLOG_BLK_TIDS = 500,
};

// Builds the cache, semaphores, mutex and lists from translog_buff_gnum and
// translog_buff_size (boot, before the file is opened); a second call
// rebuilds them.
void init_txlog_system();
// Stops the threads, closes the file and frees the cache (tests and tools).
void close_txlog_system();
// The file handle of TRANSCMT.LOG; -1 while it is not open.
extern int txlog_hfile;
// Records the --init-transcmt option (a missing file may be created).
void set_init_transcmt_log(bool on);
bool init_transcmt_log_set();
// The file at boot: created (new database, existing content kept) or
// opened (existing database); errors 1438 to 1441.
void create_txlog_file();
void open_txlog_file();
// Clears the commit clocks of an existing file (boot, before it is opened):
// a restored system's ids are then not judged by the clocks of the history
// the file kept, and an id without a clock is seen as ended before every
// reader. False when the file cannot be cleared.
bool reset_txlog_file();
// Registers the commit clock of tid (a global-clock transaction ends).
void reg_trans_commit(uint64_t tid, uint64_t clock);
// The commit clock of tid; 0 when none is registered.
void get_trans_commit_clock(uint64_t tid, uint64_t &clock);
// Advances global_clock_check_tid past the blocks whose largest commit
// clock is below clock; true when the last block examined was passed.
bool modify_clock_check_tid(uint64_t clock);
// Sets eliminate_check_tid (boot): blocks below it are not cached.
void init_eliminate_check_tid(uint64_t tid);
extern uint64_t eliminate_check_tid;
// One pass of the buffer thread, in two steps: the dirty blocks that are
// full or older than every active transaction go to the write-back list
// (their number returned); the valid clean blocks below the check limits
// leave the cache (their number returned).
int txlog_select_wback();
int txlog_drop_old_blocks();
// One step of the write-back thread: 0 when the write-back list was empty,
// 1 when its first block was written, -1 when that write failed (the block
// stays dirty and is selected again).
int txlog_wback_one();
// Thread loops (kinds 39 and 40) and their start at boot.
void txlog_buff_maint_daem();
void txlog_wback_daem();
void start_txlog_server_thds();
void stop_txlog_buff_maint_thds();
void stop_txlog_wback_thds();
