// The data buffer pool: cached block images of the tablespaces, locked shared
// or exclusive by (tablespace id, block number), with FIFO waiting, dirty
// tracking, LRU lists and write-back through the block I/O layer (bufio.h).
//
// The pool is split into groups, each guarded by its own mutex. A lock is a
// latch held for one access: no timeout, no deadlock detection, strict FIFO
// service. Taking an exclusive lock marks the buffer dirty at once.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

struct Thd;

// A circular doubly linked ring node / head; empty when it points to itself.
struct BufLink {
  BufLink *prev;
  BufLink *next;
};

inline void buf_link_init(BufLink *h) { h->prev = h->next = h; }
inline bool buf_link_empty(const BufLink *h) { return h->next == h; }
inline void buf_link_append(BufLink *h, BufLink *n) {
  n->prev = h->prev;
  n->next = h;
  h->prev->next = n;
  h->prev = n;
}
inline void buf_link_push_front(BufLink *h, BufLink *n) {
  n->next = h->next;
  n->prev = h;
  h->next->prev = n;
  h->next = n;
}
inline void buf_link_unlink(BufLink *n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
  n->prev = n->next = n;
}

// Buffer state bits.
enum {
  BUF_LOCK_MASK = 0x0003,  // 0 none, 1 S, 2 X (a running write-back holds S)
  BUF_BOUND = 0x0004,      // in the hash
  BUF_IN_LRU = 0x0008,
  BUF_DIRTY = 0x0010,
  BUF_WB_FREE = 0x0020,  // write-back running, free the buffer when it ends
  BUF_WB_KEEP = 0x0040,  // write-back running, the buffer stays cached
  BUF_WB_ANY = BUF_WB_FREE | BUF_WB_KEEP,
};

enum { BUF_S = 1, BUF_X = 2 };

// Flags of lock_space_buff.
enum {
  BUF_SKIP_CHECK = 1,  // read without the block check
  BUF_NEW_BLK = 2,     // new block: no read, zeroed image, locked X
  BUF_NO_PUSH = 4,     // do not record the lock on the held-resource stack
};

// One header per cached block.
struct Buffer {
  BufLink hash_link;   // bucket chain; the free-header list while free
  BufLink lru_link;    // one of the LRU lists (while BUF_IN_LRU)
  BufLink dirty_link;  // the dirty list (while BUF_DIRTY)
  BufLink waiters;     // FIFO of BufWaiter records
  int32_t space_id;
  int32_t blk_sn;
  uint32_t clock;  // sys_clock when it became dirty or a write-back ended
  uint16_t ref;    // lock holders plus a running write-back
  int16_t pool;    // 0 data pool, 1 temporary pool
  uint16_t keep;   // keep level 0-3 for the LRU placement
  uint16_t state;
  uint64_t redo_pos;  // redo position of the last logged change (0: none)
  char *data;         // the block image
};

enum { BUFF_LRU_NUM = 32 };

struct BuffGrp {
  pthread_mutex_t mutex;
  uint64_t visit_n;  // buffer visits, those of housekeeping threads left out
  uint64_t read_n;
  uint64_t write_n;
  int32_t blk_num;
  int32_t base_blk_num;
  int32_t bound_num;
  int32_t dirty_num;
  int32_t free_num;
  int32_t low_num;
  int32_t lru_num;
  int32_t lru_idx;
  BufLink free_heads;
  BufLink *hash_tab;
  BufLink free_blks;    // free images, linked through their first 16 bytes
  int32_t fresh_num;    // start-up images of the group never used yet (free,
                        // counted in free_num, not on free_blks; taken from
                        // the pool's shared start-up region)
  BufLink dirty_list;   // oldest first
  BufLink blk_waiters;  // threads waiting for a free image
  BufLink lru_lists[BUFF_LRU_NUM];
  Buffer *heads;    // the start-up headers
};

// A thread's record for waiting on a buffer or on a free image. Its fields
// are changed only under the mutex of the pool the thread waits in; the
// waiter sleeps on its own semaphore after releasing that mutex.
struct BufWaiter {
  BufLink link;       // in a buffer's waiters or a free-image queue
  sem_t sem;
  int32_t req_mode;   // mode asked for; a waker sets it to 0 to report failure
  void *handed;       // the buffer waited for, or the image handed over
  Thd *thd;           // wait state and wait object live in the thread record
};

// The calling thread's waiter record.
BufWaiter *buf_waiter();

// Wait states stored in the thread record.
enum {
  WAIT_IDLE = 0,
  WAIT_RUNNING = 1,
  WAIT_BUFF_LOCK = 2,
  WAIT_FREE_BLK = 3,
  WAIT_REDO = 12,
  WAIT_WB_FINISH = 26,
};
void thd_set_wait(Thd *thd, int state, int64_t obj);

extern BuffGrp *buff_grps;
extern int buff_grp_num;
extern uint32_t hash_size;
extern sem_t buff_maint_sema;
extern std::atomic<bool> buff_maint_sleeping;

// Builds the pool from data_buff_mem MiB and cata_parti_num groups.
void init_buff_mgr(int mem_mib);
// Gives the pool's memory back (shutdown of tests and tools: nothing may use
// the pool any more).
void close_buff_mgr();

Buffer *lock_space_buff(int32_t space_id, int32_t blk_sn, int mode, int flags);
int chg_buff_lock(Buffer *buf, int mode);
void unlock_buff(Buffer *buf, int keep, bool backup);
void unlock_buff_wt(Buffer *buf, int keep);
void nochk_unlock_buff(Buffer *buf, int keep);
Buffer *lock_cached_space_buff(int32_t space_id, int32_t blk_sn, int mode);
bool check_buff_ischg(int32_t space_id, int32_t blk_sn, int mode, uint64_t chg_no);
// Whether the buffer belongs to the temporary-file pool.
bool buff_in_tmp_pool(const Buffer *buf);

// The block address hash; group = h % buff_grp_num.
uint32_t buff_hash(int32_t space_id, int32_t blk_sn);

// ---- eviction, preloading, invalidation and statistics -----------------------
int eliminate_lru(int grp, int n);
int eliminate_lru_buffers(int n);
void yield_buff(int32_t space_id, int32_t blk_sn);
void clr_buff_dirty(int32_t space_id, int32_t blk_sn);
void clr_buff_dirty(Buffer *buf);
// Reads the used blocks of a store's chunk into the pool: the chunk starts
// at block first_blk of the tablespace and has chunk_blks blocks, of which
// the first used_blks are in use; store_no names the store in errors.
void load_store_buffs(int32_t space_id, int32_t first_blk, int32_t chunk_blks, int32_t used_blks, int32_t store_no);
void clr_undo_buff(int32_t *space_id, int32_t *blk_sn);
// Read-ahead of a sequential reader: loads the blocks first .. first + n - 1
// of a space that are not cached with one scattered read straight into
// their images (scratch: room for one block, where a cached block among
// them is read and dropped), each checked as any pool read and released
// unlocked into the pool. Stops binding at the first block whose group has
// no free image (it never waits for one); takes at most READ_AHEAD_MAX_BLKS
// blocks and at most an eighth of the pool. Returns the number of blocks loaded; a block it
// could not load is left to the reader's own miss.
enum { READ_AHEAD_MAX_BLKS = 256 };
// Whether the pool holds the block now (a hint: it may go or come at once).
bool space_buff_cached(int32_t space_id, int32_t blk_sn);
// Asks the processor for the first cache lines a look-up of the block reads
// (its hash bucket and its group's mutex), so that a reader that knows a
// block it will look up soon finds them loaded then. Reads nothing a group
// mutex guards and changes nothing.
void prefetch_space_buff(int32_t space_id, int32_t blk_sn);
// The address of the block's image while the pool holds it, else null; read
// under the group's mutex but not locked, so that a reader may ask the
// processor for the image's lines ahead of locking it (a prefetch request
// never faults and the image may be replaced at any time: never read it).
const char *cached_space_image(int32_t space_id, int32_t blk_sn);
// Contract: asks the processor for what locking the n blocks blk_sns of the
// space will read, for a reader that knows a batch of blocks it will lock
// one after another (each given once): every bucket and group mutex first;
// then, under each group's mutex, the first header each bucket leads to;
// then, under the mutex again, the line of the image at offs[i] beside its
// header line, and the LRU neighbours the lock unlinks the buffer from. The
// passes follow one another so that the misses of the batch's blocks are
// served together, not one block after another. With slot_rows, offs[i] is
// the slot entry of a row in a data block, and a last pass asks for the
// first line of each row: the entry is read with a relaxed atomic load
// (the image may change or be replaced meanwhile, and whatever the word
// holds only chooses a line of that image to ask for, never read). Changes
// nothing; a block the pool does not hold gives nothing past its bucket.
void prefetch_space_buffs(int32_t space_id, const int32_t *blk_sns, const int32_t *offs, int n, bool slot_rows);
// want, when given, names the blocks to load (want[i] for block first + i):
// the others are read into scratch and dropped, as cached ones are.
int32_t read_ahead_space_buffs(int32_t space_id, int32_t first, int32_t n, char *scratch,
                               const bool *want = nullptr);
void get_buffer_info(int *blocks, int *free_blks, int *dirty, int *lru);
// The buffer visits (lock_space_buff, lock_cached_space_buff) since start-up,
// summed over the groups; the visits of housekeeping threads are left out.
int64_t get_buff_rn();
