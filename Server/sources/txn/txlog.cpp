// The commit log of the global-clock transaction model (TRANSCMT.LOG).
//
// Block b holds transaction ids 500 b to 500 b + 499 and lives in the file
// slot (b × 4096) mod file size, so the file wraps and keeps the newest ids.
// A block read from a slot that belongs to another block is initialised
// (commits 0, initialisation count + 1).
//
// The cache is cut into groups (block b in group b mod G), each with its own
// read-write lock preferring writers, free list, dirty list and hash of
// chains (chain (b / G) mod H). A block is loaded outside the lock while
// marked loading; other threads that need it wait for the load. The buffer
// thread hands dirty blocks that are full or older than every active
// transaction to the write-back thread and returns old clean blocks to the
// free lists; the write-back thread writes them.
//
// A block never leaves the cache unwritten: the write-back thread writes a
// private copy of the block taken under the group lock, and the block turns
// clean only when that write succeeded and no commit changed the block
// after the copy. A block whose write failed stays dirty and is written
// again by a later pass.
#include "txn/txlog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/bigmem.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/mount.h"
#include "txn/transctl.h"

uint64_t eliminate_check_tid = 0;
int txlog_hfile = -1;

namespace {

enum : uint16_t {
  TB_LOADING = 1,
  TB_VALID = 2,
  TB_DIRTY = 4,
  TB_WRITING = 8,
  TB_CHANGED = 16,  // changed after the write-back thread copied it
};

enum : uint32_t {
  TB_OFF_NO = 0,
  TB_OFF_COUNT = 8,
  TB_OFF_MIN = 16,
  TB_OFF_MAX = 24,
  TB_OFF_BITMAP = 32,
  TB_OFF_CLOCKS = 96,
  TB_COUNT_MASK = 0x3ff,
};
constexpr uint64_t TB_NO_MASK = (uint64_t{1} << 56) - 1;

struct TxWaiter {
  TxWaiter *next;
  sem_t sem;
};

struct TBuff {
  TBuff *free_next;  // free list, then the write-back list
  TBuff *hnext;      // hash chain
  TBuff *dnext, *dprev;  // dirty list
  TxWaiter *waiters;     // threads waiting for the load
  uint64_t blk_no;
  uint64_t stamp;  // last use, from the group's use counter
  uint16_t flags;  // TB_*: read and changed through atomic accesses
  uint32_t group;
  char *data;
};

struct TGroup {
  pthread_rwlock_t lock;
  TBuff *free_list;
  TBuff *dirty_head, *dirty_tail;
  int32_t total, free_num, used_num, dirty_num;
  uint64_t use_cnt;  // atomic: readers stamp under the shared lock
  TBuff **hash;
  uint32_t hnum;
};

TGroup *txl_groups = nullptr;
uint32_t txl_gnum = 0;
TBuff *txl_descs = nullptr;
char *txl_area = nullptr;
size_t txl_area_bytes = 0;
char *txl_wcopy = nullptr;  // the write-back thread's copy of a block
int64_t txl_fsize = 0;
bool txl_init_opt = false;

pthread_mutex_t txl_wb_spin = PTHREAD_MUTEX_INITIALIZER;
TBuff *writing_list = nullptr, *writing_tail = nullptr;
int32_t writing_num = 0;
sem_t txl_maint_sema, txl_wb_sema;
bool txl_semas = false;
std::atomic<bool> b_kill_maintd{false}, b_maintd_stoped{true}, b_kill_wbd{false};
std::atomic<int> wbd_num{0}, maintd_num{0};

class TxlRead {
 public:
  explicit TxlRead(pthread_rwlock_t *l) : l_(l) { pthread_rwlock_rdlock(l_); }
  ~TxlRead() { pthread_rwlock_unlock(l_); }
  TxlRead(const TxlRead &) = delete;
  TxlRead &operator=(const TxlRead &) = delete;

 private:
  pthread_rwlock_t *l_;
};

// The write lock of a group; unlock() and lock() around a wait or a read.
class TxlWrite {
 public:
  explicit TxlWrite(pthread_rwlock_t *l) : l_(l), held_(true) { pthread_rwlock_wrlock(l_); }
  ~TxlWrite() {
    if (held_) pthread_rwlock_unlock(l_);
  }
  TxlWrite(const TxlWrite &) = delete;
  TxlWrite &operator=(const TxlWrite &) = delete;
  void unlock() {
    held_ = false;
    pthread_rwlock_unlock(l_);
  }
  void lock() {
    pthread_rwlock_wrlock(l_);
    held_ = true;
  }

 private:
  pthread_rwlock_t *l_;
  bool held_;
};

inline uint16_t tb_flags(const TBuff *t) { return __atomic_load_n(&t->flags, __ATOMIC_ACQUIRE); }
inline void tb_set_flags(TBuff *t, uint16_t f) { __atomic_store_n(&t->flags, f, __ATOMIC_RELEASE); }
inline void tb_or_flags(TBuff *t, uint16_t f) { __atomic_fetch_or(&t->flags, f, __ATOMIC_ACQ_REL); }
inline void tb_clear_flags(TBuff *t, uint16_t f) {
  __atomic_fetch_and(&t->flags, static_cast<uint16_t>(~f), __ATOMIC_ACQ_REL);
}
inline void tb_stamp(TGroup *g, TBuff *t) {
  __atomic_store_n(&t->stamp, __atomic_add_fetch(&g->use_cnt, 1, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
}

inline uint64_t blk_u64(const char *blk, uint32_t off) {
  uint64_t v;
  std::memcpy(&v, blk + off, 8);
  return v;
}
inline void blk_set_u64(char *blk, uint32_t off, uint64_t v) { std::memcpy(blk + off, &v, 8); }

inline TGroup *group_of(uint64_t b) { return &txl_groups[b % txl_gnum]; }
inline uint32_t chain_of(const TGroup *g, uint64_t b) { return static_cast<uint32_t>((b / txl_gnum) % g->hnum); }
inline int64_t slot_offset(uint64_t b) {
  return static_cast<int64_t>((b * TXLOG_BLK_SIZE) % static_cast<uint64_t>(txl_fsize));
}

TBuff *hash_find(TGroup *g, uint64_t b) {
  for (TBuff *t = g->hash[chain_of(g, b)]; t; t = t->hnext)
    if (t->blk_no == b) return t;
  return nullptr;
}
void hash_insert(TGroup *g, TBuff *t) {
  TBuff **head = &g->hash[chain_of(g, t->blk_no)];
  t->hnext = *head;
  *head = t;
}
void hash_remove(TGroup *g, TBuff *t) {
  for (TBuff **p = &g->hash[chain_of(g, t->blk_no)]; *p; p = &(*p)->hnext) {
    if (*p == t) {
      *p = t->hnext;
      t->hnext = nullptr;
      return;
    }
  }
}

void dirty_append(TGroup *g, TBuff *t) {
  t->dnext = nullptr;
  t->dprev = g->dirty_tail;
  if (g->dirty_tail) g->dirty_tail->dnext = t;
  else g->dirty_head = t;
  g->dirty_tail = t;
  g->dirty_num++;
}
void dirty_remove(TGroup *g, TBuff *t) {
  if (t->dprev) t->dprev->dnext = t->dnext;
  else g->dirty_head = t->dnext;
  if (t->dnext) t->dnext->dprev = t->dprev;
  else g->dirty_tail = t->dprev;
  t->dnext = t->dprev = nullptr;
  g->dirty_num--;
}

void free_push(TGroup *g, TBuff *t) {
  t->free_next = g->free_list;
  g->free_list = t;
  g->free_num++;
  g->used_num--;
}

void wake_waiters(TBuff *t) {
  TxWaiter *w = t->waiters;
  t->waiters = nullptr;
  while (w) {
    TxWaiter *next = w->next;  // read before the post: the waiter's node lives on its stack
    sem_post(&w->sem);
    w = next;
  }
}

// The smallest stamp among the first candidates (neither loading nor dirty)
// of the chains from b's own onward, until more than 2 were seen; taken out
// of its chain. Null when no chain holds a candidate.
TBuff *choose_victim(TGroup *g, uint64_t b) {
  TBuff *best = nullptr;
  int seen = 0;
  uint32_t start = static_cast<uint32_t>(b % g->hnum);
  for (uint32_t k = 0; k < g->hnum && seen <= 2; k++) {
    for (TBuff *t = g->hash[(start + k) % g->hnum]; t; t = t->hnext) {
      if (tb_flags(t) & (TB_LOADING | TB_DIRTY | TB_WRITING)) continue;
      seen++;
      if (!best || t->stamp < best->stamp) best = t;
    }
  }
  if (best) hash_remove(g, best);
  return best;
}

// Reads all n bytes at off; false on an error or a short read.
bool txl_read_full_at(int fd, char *buf, size_t n, int64_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(off + static_cast<int64_t>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// A block as read from its slot: a slot that belongs to another block (or was
// never written) becomes block b with no commits, its initialisation count
// one above the one read.
void init_block_if_foreign(char *blk, uint64_t b) {
  if ((blk_u64(blk, TB_OFF_NO) & TB_NO_MASK) == b) return;
  uint64_t inits = blk_u64(blk, TB_OFF_COUNT) >> 10;
  std::memset(blk, 0, TXLOG_BLK_SIZE);
  blk_set_u64(blk, TB_OFF_NO, b & TB_NO_MASK);
  blk_set_u64(blk, TB_OFF_COUNT, (inits + 1) << 10);
  blk_set_u64(blk, TB_OFF_MIN, ~uint64_t{0});
  blk_set_u64(blk, TB_OFF_MAX, 0);
}

// Contract: returns block b of group g valid, with g's write lock held by
// lk. A cached valid block is used; one being loaded is waited for and the
// search starts again; otherwise a free buffer or a victim is taken (with
// none, the buffer thread is woken and the search retried after 1 ms), the
// block is read outside the lock while marked loading and initialised when
// its slot belongs to another block. A failed read gives the buffer back,
// wakes the waiters and raises 1440: an empty block in its place would lose
// the commits the slot holds and overwrite them when written.
TBuff *fix_block(TGroup *g, uint64_t b, TxlWrite &lk) {
  for (;;) {
    TBuff *t = hash_find(g, b);
    if (t && (tb_flags(t) & TB_VALID)) return t;
    if (t) {
      TxWaiter w;
      sem_init(&w.sem, 0, 0);
      w.next = t->waiters;
      t->waiters = &w;
      Thd *thd = curr_thd();
      int16_t was = thd->working;
      __atomic_store_n(&thd->working, static_cast<int16_t>(2), __ATOMIC_RELAXED);
      thd->wait_word = b;
      lk.unlock();
      while (sem_wait(&w.sem) != 0 && errno == EINTR) {
      }
      sem_destroy(&w.sem);
      __atomic_store_n(&thd->working, was, __ATOMIC_RELAXED);
      thd->wait_word = 0;
      lk.lock();
      continue;
    }
    if (g->free_list) {
      t = g->free_list;
      g->free_list = t->free_next;
      t->free_next = nullptr;
      g->free_num--;
      g->used_num++;
    } else {
      t = choose_victim(g, b);
      if (!t) {
        lk.unlock();
        sem_post(&txl_maint_sema);
        usleep(1000);
        lk.lock();
        continue;
      }
    }
    t->blk_no = b;
    t->waiters = nullptr;
    tb_set_flags(t, TB_LOADING);
    hash_insert(g, t);
    lk.unlock();
    bool ok = txl_read_full_at(txlog_hfile, t->data, TXLOG_BLK_SIZE, slot_offset(b));
    if (ok) init_block_if_foreign(t->data, b);
    lk.lock();
    if (!ok) {
      std::printf("func(%s) read block(%lld) failure\r\n", "read_tbuff", static_cast<long long>(b));
      std::fflush(stdout);
      hash_remove(g, t);
      tb_set_flags(t, 0);
      free_push(g, t);
      wake_waiters(t);
      zp_raise(3, ERR_STO_READ_TRANSCMT);
    }
    tb_set_flags(t, TB_VALID);
    tb_stamp(g, t);
    wake_waiters(t);
    return t;
  }
}

char *txlog_path() {
  const char *dir = find_path_map("/REDO");
  return dir ? make_path_name(dir, "TRANSCMT.LOG") : nullptr;
}

void close_hfile() {
  if (txlog_hfile >= 0) ::close(txlog_hfile);
  txlog_hfile = -1;
}

// Creates (or opens) the file at path with the configured length; the fd,
// or -1 with *step telling what failed (1 open, 2 length).
int make_file(const char *path, int *step) {
  int fd = open_noatime(path, O_RDWR | O_CREAT, 0660);
  if (fd < 0) {
    *step = 1;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_size != txl_fsize && ::ftruncate(fd, static_cast<off_t>(txl_fsize)) != 0)) {
    ::close(fd);
    *step = 2;
    return -1;
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

uint64_t check_limit_blk() {
  uint64_t m = min_act_trans_id.load(std::memory_order_acquire);
  if (m == 0) m = static_cast<uint64_t>(g_ctl_var.TRANS_ID);
  return m / TXLOG_BLK_TIDS;
}

void sem_wait_ns(sem_t *s, long ns) {
  timespec dl;
  clock_gettime(CLOCK_REALTIME, &dl);
  dl.tv_nsec += ns;
  while (dl.tv_nsec >= 1000000000L) {
    dl.tv_sec++;
    dl.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(s, &dl) != 0 && errno == EINTR) {
  }
}

}  // namespace

// ---- the cache ----------------------------------------------------------------
void init_txlog_system() {
  if (txl_groups) close_txlog_system();
  int gnum = translog_buff_gnum < 8 ? 8 : (translog_buff_gnum > 128 ? 128 : translog_buff_gnum);
  int bsize = translog_buff_size < 8 ? 8 : (translog_buff_size > 512 ? 512 : translog_buff_size);
  int fsize = translog_file_size < 8 ? 8 : (translog_file_size > 2048 ? 2048 : translog_file_size);
  txl_fsize = static_cast<int64_t>(fsize) << 20;
  txl_gnum = static_cast<uint32_t>(gnum);
  int k = bsize / gnum < 1 ? 1 : bsize / gnum;
  uint32_t h = static_cast<uint32_t>(k) * 256;
  size_t nbuf = static_cast<size_t>(h) * txl_gnum;
  // Zeroed by the kernel as its pages are first used.
  txl_area_bytes = nbuf * TXLOG_BLK_SIZE + TXLOG_BLK_SIZE;
  txl_area = static_cast<char *>(big_map(txl_area_bytes, false));
  txl_wcopy = txl_area + nbuf * TXLOG_BLK_SIZE;
  txl_descs = static_cast<TBuff *>(top_mem_alloc(sizeof(TBuff) * nbuf));
  std::memset(static_cast<void *>(txl_descs), 0, sizeof(TBuff) * nbuf);
  txl_groups = static_cast<TGroup *>(top_mem_alloc(sizeof(TGroup) * txl_gnum));
  std::memset(static_cast<void *>(txl_groups), 0, sizeof(TGroup) * txl_gnum);
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  for (uint32_t gi = 0; gi < txl_gnum; gi++) {
    TGroup *g = &txl_groups[gi];
    pthread_rwlock_init(&g->lock, &attr);
    g->hnum = h;
    g->hash = static_cast<TBuff **>(top_mem_alloc(sizeof(TBuff *) * h));
    std::memset(static_cast<void *>(g->hash), 0, sizeof(TBuff *) * h);
    g->total = static_cast<int32_t>(h);
    for (uint32_t j = 0; j < h; j++) {
      size_t n = static_cast<size_t>(gi) * h + j;
      TBuff *t = &txl_descs[n];
      t->data = txl_area + n * TXLOG_BLK_SIZE;
      t->group = gi;
      t->free_next = g->free_list;
      g->free_list = t;
    }
    g->free_num = static_cast<int32_t>(h);
  }
  pthread_rwlockattr_destroy(&attr);
  sem_init(&txl_maint_sema, 0, 0);
  sem_init(&txl_wb_sema, 0, 0);
  txl_semas = true;
  b_kill_maintd.store(false);
  b_kill_wbd.store(false);
  writing_list = writing_tail = nullptr;
  writing_num = 0;
}

void close_txlog_system() {
  stop_txlog_buff_maint_thds();
  stop_txlog_wback_thds();
  close_hfile();
  if (txl_groups) {
    for (uint32_t gi = 0; gi < txl_gnum; gi++) {
      pthread_rwlock_destroy(&txl_groups[gi].lock);
      top_mem_free(txl_groups[gi].hash);
    }
    top_mem_free(txl_groups);
  }
  if (txl_descs) top_mem_free(txl_descs);
  big_unmap(txl_area, txl_area_bytes);
  txl_groups = nullptr;
  txl_descs = nullptr;
  txl_area = txl_wcopy = nullptr;
  txl_gnum = 0;
  writing_list = writing_tail = nullptr;
  writing_num = 0;
  if (txl_semas) {
    sem_destroy(&txl_maint_sema);
    sem_destroy(&txl_wb_sema);
    txl_semas = false;
  }
  eliminate_check_tid = 0;
}

void set_init_transcmt_log(bool on) { txl_init_opt = on; }
bool init_transcmt_log_set() { return txl_init_opt; }

// ---- the file -------------------------------------------------------------------
// Contract: TRANSCMT.LOG in the redo directory is created or opened, given
// the configured length (an existing file keeps its content). Failure to
// create or open it raises 1438, to set its length 1441, both at level 3.
void create_txlog_file() {
  if (!txl_groups) zp_raise(3, ERR_NO_SUPPORT);
  close_hfile();
  char *path = txlog_path();
  if (!path) zp_raise(3, ERR_STO_CREATE_TRANSCMT);
  int step = 0;
  int fd = make_file(path, &step);
  mc_free(path);
  if (fd < 0) {
    if (step == 1) zp_raise(3, ERR_STO_CREATE_TRANSCMT);
    zp_raise(3, ERR_STO_CLEAR_TRANSCMT);
  }
  txlog_hfile = fd;
}

// Contract: every block of an existing TRANSCMT.LOG becomes zeros (its
// length kept, the file made durable); a missing file stays missing. False
// when it cannot be opened, cut or synced. Before the file is opened only.
bool reset_txlog_file() {
  char *path = txlog_path();
  if (!path) return false;
  int fd = open_noatime(path, O_RDWR, 0);
  mc_free(path);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, st.st_size) == 0 &&
                  ::fdatasync(fd) == 0;
  ::close(fd);
  return ok;
}

// Contract: opens TRANSCMT.LOG. A missing file is an error (1439, level 7)
// under the global-clock model unless --init-transcmt was given; otherwise
// it is created (failure: 1439). A file whose size is not the configured
// one raises 1440 at level 7: its slots would map to other blocks.
void open_txlog_file() {
  if (!txl_groups) zp_raise(3, ERR_NO_SUPPORT);
  close_hfile();
  char *path = txlog_path();
  int fd = path ? open_noatime(path, O_RDWR, 0) : -1;
  if (fd < 0) {
    if ((transaction_model != 1 && !txl_init_opt) || !path) {
      if (path) mc_free(path);
      zp_raise(7, ERR_STO_OPEN_TRANSCMT);
    }
    int step = 0;
    fd = make_file(path, &step);
    if (fd < 0) {
      mc_free(path);
      zp_raise(7, ERR_STO_OPEN_TRANSCMT);
    }
  }
  mc_free(path);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size != txl_fsize) {
    ::close(fd);
    zp_raise(7, ERR_STO_READ_TRANSCMT);
  }
  txlog_hfile = fd;
}

// ---- commits and their clocks -----------------------------------------------------
// Contract: sets the commit clock of tid in its block (loaded when not
// cached). A transaction registered twice keeps its first clock (console
// warning). The block joins its group's dirty list when it was clean; a
// block being written is marked changed so that it stays dirty after that
// write.
void reg_trans_commit(uint64_t tid, uint64_t clock) {
  uint64_t b = tid / TXLOG_BLK_TIDS;
  uint32_t i = static_cast<uint32_t>(tid % TXLOG_BLK_TIDS);
  TGroup *g = group_of(b);
  TxlWrite lk(&g->lock);
  TBuff *t = fix_block(g, b, lk);
  tb_stamp(g, t);
  char *blk = t->data;
  uint8_t *bits = reinterpret_cast<uint8_t *>(blk + TB_OFF_BITMAP);
  if (bits[i / 8] & (1u << (i % 8))) {
    std::printf("%s warning\r\n", "set_commit_clock");
    std::fflush(stdout);
    return;
  }
  blk_set_u64(blk, TB_OFF_CLOCKS + 8 * i, clock);
  bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (1u << (i % 8)));
  uint64_t cnt = blk_u64(blk, TB_OFF_COUNT);
  blk_set_u64(blk, TB_OFF_COUNT, (cnt & ~uint64_t{TB_COUNT_MASK}) | (((cnt & TB_COUNT_MASK) + 1) & TB_COUNT_MASK));
  if (clock < blk_u64(blk, TB_OFF_MIN)) blk_set_u64(blk, TB_OFF_MIN, clock);
  if (clock > blk_u64(blk, TB_OFF_MAX)) blk_set_u64(blk, TB_OFF_MAX, clock);
  uint16_t f = tb_flags(t);
  if (f & TB_WRITING) tb_or_flags(t, TB_CHANGED);
  if (!(f & TB_DIRTY)) {
    tb_or_flags(t, TB_DIRTY);
    dirty_append(g, t);
  }
}

void get_trans_commit_clock(uint64_t tid, uint64_t &clock) {
  uint64_t b = tid / TXLOG_BLK_TIDS;
  uint32_t off = TB_OFF_CLOCKS + 8 * static_cast<uint32_t>(tid % TXLOG_BLK_TIDS);
  TGroup *g = group_of(b);
  {
    TxlRead rd(&g->lock);
    TBuff *t = hash_find(g, b);
    if (t && (tb_flags(t) & TB_VALID)) {
      clock = blk_u64(t->data, off);
      tb_stamp(g, t);
      return;
    }
  }
  TxlWrite lk(&g->lock);
  TBuff *t = fix_block(g, b, lk);
  tb_stamp(g, t);
  clock = blk_u64(t->data, off);
}

// Contract: L = (oldest active id, or the control record's next id when
// none is active) / 500. From global_clock_check_tid / 500 up to below L,
// each block's largest commit clock (cached copy, else the file's slot; 0
// when the slot holds another block or cannot be read) is compared with
// clock: below it, global_clock_check_tid moves 500 on; otherwise stop.
// True when the last block examined was passed.
bool modify_clock_check_tid(uint64_t clock) {
  if (!txl_groups) return false;
  uint64_t lim = check_limit_blk();
  bool passed = false;
  alignas(8) char tmp[TXLOG_BLK_SIZE];
  for (;;) {
    uint64_t i = __atomic_load_n(&global_clock_check_tid, __ATOMIC_ACQUIRE) / TXLOG_BLK_TIDS;
    if (i >= lim) break;
    uint64_t largest = 0;
    bool cached = false;
    TGroup *g = group_of(i);
    {
      TxlRead rd(&g->lock);
      TBuff *t = hash_find(g, i);
      if (t && (tb_flags(t) & TB_VALID)) {
        largest = blk_u64(t->data, TB_OFF_MAX);
        cached = true;
      }
    }
    if (!cached && txlog_hfile >= 0 && txl_read_full_at(txlog_hfile, tmp, TXLOG_BLK_SIZE, slot_offset(i)) &&
        (blk_u64(tmp, TB_OFF_NO) & TB_NO_MASK) == i)
      largest = blk_u64(tmp, TB_OFF_MAX);
    if (largest >= clock) {
      passed = false;
      break;
    }
    __atomic_fetch_add(&global_clock_check_tid, uint64_t{TXLOG_BLK_TIDS}, __ATOMIC_ACQ_REL);
    passed = true;
  }
  return passed;
}

void init_eliminate_check_tid(uint64_t tid) { eliminate_check_tid = tid; }

// ---- the buffer thread -------------------------------------------------------------
// Contract: hands every dirty block not being written that is older than
// every active transaction (below L) or full (500 commits) to the write-back
// list, marked being written, and wakes the write-back thread. Returns the
// number handed over.
int txlog_select_wback() {
  if (!txl_groups) return 0;
  uint64_t lim = check_limit_blk();
  int total = 0;
  for (uint32_t gi = 0; gi < txl_gnum; gi++) {
    TGroup *g = &txl_groups[gi];
    TBuff *head = nullptr, *tail = nullptr;
    int n = 0;
    {
      TxlRead rd(&g->lock);
      for (TBuff *t = g->dirty_head; t; t = t->dnext) {
        uint16_t f = tb_flags(t);
        if (!(f & TB_DIRTY) || (f & TB_WRITING)) continue;
        bool full = (blk_u64(t->data, TB_OFF_COUNT) & TB_COUNT_MASK) >= TXLOG_BLK_TIDS;
        if (t->blk_no >= lim && !full) continue;
        tb_or_flags(t, TB_WRITING);
        t->free_next = nullptr;
        if (tail) tail->free_next = t;
        else head = t;
        tail = t;
        n++;
      }
    }
    if (n == 0) continue;
    {
      MutexGuard wl(&txl_wb_spin);
      if (writing_tail) writing_tail->free_next = head;
      else writing_list = head;
      writing_tail = tail;
      writing_num += n;
    }
    sem_post(&txl_wb_sema);
    total += n;
  }
  return total;
}

// Contract: E = min(L, get_min_check_tid() / 500). From eliminate_check_tid /
// 500 up to below E, a cached block that is valid and clean (flags exactly
// valid) goes back to its group's free list; a cached block in any other
// state ends the pass there. eliminate_check_tid moves 500 on per block
// passed. Returns the number of blocks dropped.
int txlog_drop_old_blocks() {
  if (!txl_groups) return 0;
  uint64_t e = check_limit_blk();
  uint64_t c = get_min_check_tid() / TXLOG_BLK_TIDS;
  if (c < e) e = c;
  int dropped = 0;
  for (uint64_t i = eliminate_check_tid / TXLOG_BLK_TIDS; i < e; i++) {
    TGroup *g = group_of(i);
    TxlWrite lk(&g->lock);
    TBuff *t = hash_find(g, i);
    if (t) {
      if (tb_flags(t) != TB_VALID) break;
      hash_remove(g, t);
      tb_set_flags(t, 0);
      free_push(g, t);
      dropped++;
    }
    eliminate_check_tid += TXLOG_BLK_TIDS;
  }
  return dropped;
}

void txlog_buff_maint_daem() {
  Thd *self = curr_thd();
  maintd_num.fetch_add(1);
  b_maintd_stoped.store(false);
  while (!b_kill_maintd.load()) {
    self->loop_cnt++;
    self->working = 1;
    try {
      txlog_select_wback();
      txlog_drop_old_blocks();
    } catch (const ZPEx &) {
      FreeAllRs(self);
      self->err_no = 0;
    }
    self->working = 0;
    sem_wait_ns(&txl_maint_sema, 50000000L);
  }
  b_maintd_stoped.store(true);
  maintd_num.fetch_sub(1);
}

// ---- the write-back thread ------------------------------------------------------------
// Contract: takes the first block of the write-back list and writes a copy of
// it, taken under its group's lock, to its slot. The block turns clean (off
// the dirty list) only when the write succeeded and no commit changed it
// after the copy; a failed write is traced "WBACK_TBLOCK" and leaves it
// dirty for a later pass. Returns 0 when the list was empty, 1 when the
// block was written, -1 when its write failed.
int txlog_wback_one() {
  TBuff *t;
  {
    MutexGuard wl(&txl_wb_spin);
    t = writing_list;
    if (!t) return 0;
    writing_list = t->free_next;
    if (!writing_list) writing_tail = nullptr;
    t->free_next = nullptr;
    writing_num--;
  }
  TGroup *g = &txl_groups[t->group];
  uint64_t b;
  {
    TxlRead rd(&g->lock);
    b = t->blk_no;
    std::memcpy(txl_wcopy, t->data, TXLOG_BLK_SIZE);
    tb_clear_flags(t, TB_CHANGED);
  }
  bool ok = txlog_hfile >= 0 && write_full_at(txlog_hfile, txl_wcopy, TXLOG_BLK_SIZE, slot_offset(b));
  if (!ok) reg_sys_trace("WBACK_TBLOCK", "write back transaction log block(%ld) failure!!!", static_cast<long>(b));
  TxlWrite lk(&g->lock);
  if (ok && !(tb_flags(t) & TB_CHANGED)) {
    tb_clear_flags(t, TB_DIRTY | TB_WRITING);
    dirty_remove(g, t);
  } else {
    tb_clear_flags(t, TB_WRITING | TB_CHANGED);
  }
  return ok ? 1 : -1;
}

void txlog_wback_daem() {
  Thd *self = curr_thd();
  wbd_num.fetch_add(1);
  while (!b_kill_wbd.load()) {
    self->loop_cnt++;
    self->working = 1;
    int r = txlog_wback_one();
    if (r == 0) {
      self->working = 0;
      sem_wait_ns(&txl_wb_sema, 20000000L);
    }
  }
  wbd_num.fetch_sub(1);
}

// The stop flags stay set until the cache is built again, so that a thread
// that starts only after the stop ends at once too.
void stop_txlog_buff_maint_thds() {
  b_kill_maintd.store(true);
  while (maintd_num.load() > 0) {
    if (txl_semas) sem_post(&txl_maint_sema);
    usleep(1000);
  }
}

void stop_txlog_wback_thds() {
  b_kill_wbd.store(true);
  while (wbd_num.load() > 0) {
    if (txl_semas) sem_post(&txl_wb_sema);
    usleep(1000);
  }
}
