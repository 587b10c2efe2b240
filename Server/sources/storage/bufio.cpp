// Block I/O of the buffer pools and the write-back machinery.
#include "storage/bufio.h"

#include <fcntl.h>
#include <libaio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/blkchk.h"
#include "storage/block.h"
#include "storage/buffer_int.h"
#include "storage/ctlfile.h"
#include "storage/media_err.h"
#include "storage/tablespace.h"
#include "storage/datafile.h"
#include "storage/lbuff.h"
#include "txn/xlog.h"

namespace {

// One write in flight.
struct WbReq {
  BufLink link;  // free_wb_list or wrting_list
  uint64_t wait_mask;
  int32_t fd;
  Buffer *buf;
  char *copy;  // private copy for the enciphered image
  struct iocb cb;
  // Synchronous mode.
  BufLink sync_link;
  char *image;
  int64_t off;
  int32_t size;
  bool extra;  // made on demand, not part of the start-up array
};

inline WbReq *req_of(BufLink *l) { return reinterpret_cast<WbReq *>(l); }
inline WbReq *req_of_sync(BufLink *l) {
  return reinterpret_cast<WbReq *>(reinterpret_cast<char *>(l) - offsetof(WbReq, sync_link));
}

struct WbWaiter {
  BufWaiter *thd;
  int32_t expected;
  int32_t done;
  int32_t failed;
};

enum { WB_WAITER_NUM = 64 };

BufLink free_wb_list = {&free_wb_list, &free_wb_list};
BufLink wrting_list = {&wrting_list, &wrting_list};
BufLink sync_io_list = {&sync_io_list, &sync_io_list};
pthread_mutex_t free_wb_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t wb_pool_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t sync_io_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t wb_pool_sema;
sem_t wb_run_sema;
io_context_t aio_ctx;
bool aio_mode = false;
bool io_ready = false;
WbWaiter wb_waiters[WB_WAITER_NUM];
int writing_num = 0;
std::atomic<int> reading_num{0};
std::atomic<uint32_t> last_rbt{0};
std::atomic<bool> wb_stop{false};
std::atomic<int> sync_running{0};
std::atomic<int> async_running{0};
std::atomic<bool> async_claimed{false};
std::atomic<uint64_t> disk_r_n{0}, disk_r_bytes{0}, disk_w_n{0}, disk_w_bytes{0};
std::atomic<uint64_t> wb_fail_n{0};
WbReq *wb_reqs = nullptr;
int wb_req_num = 0;
// The asynchronous thread sleeps in io_getevents, where no semaphore reaches
// it: a poll request on this eventfd stays in the AIO context and completes
// when the stop writes the eventfd, which wakes the thread at once.
int wb_stop_efd = -1;
struct iocb wb_stop_cb;
// Write-back threads that end say so here, so the stop waits for the last
// one instead of polling.
std::mutex wb_thd_mx;
std::condition_variable wb_thd_cv;

void wb_thd_ended(std::atomic<int> *running) {
  std::lock_guard<std::mutex> lk(wb_thd_mx);
  running->fetch_sub(1);
  wb_thd_cv.notify_all();
}

bool monitoring() { return (enable_monitor & 1) != 0; }

// The second descriptors of the calling thread's open batched flush: the
// write-through descriptor and the one without O_DSYNC that replaces it
// (buffered; a file that could not be reopened keeps its own).
struct BatchFd {
  int fd;
  int bfd;
  bool buffered;
};
thread_local std::vector<BatchFd> *wb_batch = nullptr;

// The descriptor a write-back of the calling thread uses for fd. Reopening
// through /proc/self/fd gives the same file (also when it was renamed) with
// a new open file description whose flags are ours. A file that cannot be
// reopened is written through its own descriptor. *buffered tells whether
// the result is such a replacement: a write through it only reaches the page
// cache, and the batch's sync makes it durable.
int batch_fd(int fd, bool *buffered) {
  *buffered = false;
  if (!wb_batch || fd <= 0) return fd;
  for (const BatchFd &e : *wb_batch)
    if (e.fd == fd) {
      *buffered = e.buffered;
      return e.bfd;
    }
  int bfd = fd;
  bool buf = false;
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_DSYNC)) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int r = open(path, O_WRONLY | O_CLOEXEC);
    if (r > 0) {
      bfd = r;
      buf = true;
    } else if (r == 0) {
      close(r);
    }
  }
  wb_batch->push_back({fd, bfd, buf});
  *buffered = buf;
  return bfd;
}

void sem_wait_intr(sem_t *s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

void sem_wait_ms(sem_t *s, int ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += static_cast<long>(ms) * 1000000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  sem_timedwait(s, &ts);
}

int image_size(const Buffer *b) { return b->pool ? static_cast<int>(TMP_BLK_SIZE) : g_blk_size; }

// A request's private copy: page-aligned and zero-filled. Anonymous pages
// come zeroed from the kernel and cost nothing until a write of an
// enciphered block first uses them, so making the pool at start-up does not
// touch some megabytes of memory that most servers never use.
char *alloc_copy() {
  void *p = mmap(nullptr, TMP_BLK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}

void free_copy(char *p) {
  if (p) munmap(p, TMP_BLK_SIZE);
}

void end_wb(Buffer *b, bool ok) {
  if (b->pool)
    on_lbuff_wb_end(b, ok);
  else
    on_buff_wb_end(b, ok);
}

void free_req(WbReq *r) {
  pthread_mutex_lock(&free_wb_spin);
  buf_link_append(&free_wb_list, &r->link);
  pthread_mutex_unlock(&free_wb_spin);
  sem_post(&wb_pool_sema);
}

// Settles the waiter mask of a request leaving wrting_list (wb_pool_spin held).
void settle_waiters(WbReq *r, bool ok) {
  for (int i = 0; i < WB_WAITER_NUM && r->wait_mask; i++) {
    uint64_t bit = 1ull << i;
    if (!(r->wait_mask & bit)) continue;
    r->wait_mask &= ~bit;
    WbWaiter &w = wb_waiters[i];
    w.done++;
    if (!ok) w.failed++;
    if (w.done == w.expected && w.thd) {
      thd_set_wait(w.thd->thd, WAIT_RUNNING, 0);
      sem_post(&w.thd->sem);
    }
  }
}

void complete_req(WbReq *r, bool ok) {
  Buffer *b = r->buf;
  if (!ok) {
    wb_fail_n.fetch_add(1);
    report_space_error(b->space_id, b->blk_sn);
  }
  // The buffer's state is settled before anyone waiting for the write is
  // woken, so a waiter sees the buffer freed, clean or dirty again.
  end_wb(b, ok);
  pthread_mutex_lock(&wb_pool_spin);
  buf_link_unlink(&r->link);
  settle_waiters(r, ok);
  writing_num--;
  pthread_mutex_unlock(&wb_pool_spin);
  r->buf = nullptr;
  free_req(r);
}

// A write that cannot go ahead before it is queued.
bool fail_unqueued(WbReq *r, Buffer *b, bool report) {
  wb_fail_n.fetch_add(1);
  if (report) report_space_error(b->space_id, b->blk_sn);
  end_wb(b, false);
  if (r) {
    r->buf = nullptr;
    free_req(r);
  }
  return false;
}

}  // namespace

void init_buff_io() {
  if (io_ready) close_buff_io();
  int maxwb = max_write_back_num > 0 ? max_write_back_num : 1;
  buf_link_init(&free_wb_list);
  buf_link_init(&wrting_list);
  buf_link_init(&sync_io_list);
  sem_init(&wb_pool_sema, 0, static_cast<unsigned>(maxwb));
  sem_init(&wb_run_sema, 0, 0);
  std::memset(wb_waiters, 0, sizeof wb_waiters);
  writing_num = 0;
  wb_stop = false;
  async_claimed = false;
  aio_mode = false;
  if (datafile_use_aio) {
    std::memset(&aio_ctx, 0, sizeof aio_ctx);
    // One event more than the writes in flight: the stop's poll request.
    int rc = io_setup(maxwb + 1, &aio_ctx);
    if (rc == 0) {
      aio_mode = true;
    } else {
      reg_sys_trace("IO_ERR", "io_setup failed(%d), block writes use the synchronous writers", rc);
    }
  }
  wb_stop_efd = aio_mode ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  wb_req_num = maxwb + 16;
  wb_reqs = static_cast<WbReq *>(mc_alloc0(&g_mem.head, sizeof(WbReq) * static_cast<size_t>(wb_req_num)));
  for (int i = 0; i < wb_req_num; i++) {
    WbReq *r = &wb_reqs[i];
    r->copy = alloc_copy();
    if (!r->copy) raise_mem_err(ERR_MEM_ALLOC);
    buf_link_init(&r->sync_link);
    buf_link_append(&free_wb_list, &r->link);
  }
  io_ready = true;
}

void close_buff_io() {
  if (!io_ready) return;
  if (aio_mode) io_destroy(aio_ctx);
  aio_mode = false;
  if (wb_stop_efd >= 0) close(wb_stop_efd);
  wb_stop_efd = -1;
  while (!buf_link_empty(&free_wb_list)) {
    WbReq *r = req_of(free_wb_list.next);
    buf_link_unlink(&r->link);
    free_copy(r->copy);
    if (r->extra) mc_free(r);
  }
  mc_free(wb_reqs);
  wb_reqs = nullptr;
  sem_destroy(&wb_pool_sema);
  sem_destroy(&wb_run_sema);
  io_ready = false;
}

bool buff_io_is_async() { return aio_mode; }

// Deciphers a data-pool block image just read when byte 11 names an
// encryptor (one whose encryptor has no key fails: it is never taken as
// clear) and, with block checks on and not skipped, verifies it against its
// check value. False (traced) when either fails.
bool verify_read_image(char *data, int size, int32_t space_id, int32_t blk_sn, bool skip_check) {
  if (blk_encryptor(data) != 0) {
    bool clear = false;
    try {
      clear = decrypt_blk(data, size, space_id, blk_sn);
    } catch (ZPEx &) {
      clear = false;
    }
    if (!clear) {
      reg_sys_trace("BLK_ERR", "space %d block %d: cannot decipher with encryptor %d", space_id, blk_sn,
                    blk_encryptor(data));
      return false;
    }
  }
  if (g_blk_crc && !skip_check && !check_blk(data)) {
    reg_sys_trace("BLK_ERR", "space %d block %d: check value mismatch", space_id, blk_sn);
    return false;
  }
  return true;
}

Buffer *lock_boot_ctl_blk(int32_t space_id, int32_t blk, const char *cat, const char *noun, bool *changed) {
  *changed = false;
  Buffer *b = lock_space_buff(space_id, blk, BUF_S, 0);
  if (b) return b;
  if (g_ctl_var.state == CTL_STATE_CLOSED) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, space_id, static_cast<int>(blk));
  b = lock_space_buff(space_id, blk, BUF_X, BUF_SKIP_CHECK);
  if (!b) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, space_id, static_cast<int>(blk));
  reg_sys_trace(cat, "%s %d block %d: check value mismatch after a crash; taken as read for the roll-forward", noun,
                space_id, static_cast<int>(blk));
  *changed = true;
  return b;
}

// Reads a buffer's block: a data-pool block is then verified as
// verify_read_image says. False on a failed read, decipher or check.
bool read_buff(Buffer *buf, bool skip_check) {
  int size = image_size(buf);
  reading_num.fetch_add(1);
  bool ok = false;
  try {
    ok = read_blk(buf->space_id, buf->blk_sn, buf->data, size);
  } catch (ZPEx &) {
    ok = false;
  }
  last_rbt.store(now_clock(), std::memory_order_relaxed);
  reading_num.fetch_sub(1);
  if (!ok) return false;
  if (monitoring()) {
    disk_r_n.fetch_add(1, std::memory_order_relaxed);
    disk_r_bytes.fetch_add(static_cast<uint64_t>(size), std::memory_order_relaxed);
  }
  if (buf->pool != 0) return true;
  return verify_read_image(buf->data, size, buf->space_id, buf->blk_sn, skip_check);
}

namespace {

// Counts one run read by read(); the blocks read, 0 on a failure.
template <class Read>
int32_t counted_run(Read read) {
  reading_num.fetch_add(1);
  int32_t got = 0;
  try {
    got = read();
  } catch (ZPEx &) {
    got = 0;
  }
  last_rbt.store(now_clock(), std::memory_order_relaxed);
  reading_num.fetch_sub(1);
  if (got > 0 && monitoring()) {
    disk_r_n.fetch_add(1, std::memory_order_relaxed);
    disk_r_bytes.fetch_add(static_cast<uint64_t>(got) * static_cast<uint64_t>(g_blk_size), std::memory_order_relaxed);
  }
  return got;
}

}  // namespace

int32_t read_buff_run(int32_t space_id, int32_t first, int32_t n, char *buf) {
  return counted_run([&] { return read_blk_run(space_id, first, n, buf); });
}

int32_t read_buff_runv(int32_t space_id, int32_t first, int32_t n, char *const *dst) {
  return counted_run([&] { return read_blk_runv(space_id, first, n, dst); });
}

namespace {

// Stamps a data-pool block for its write: the check field gets the redo
// position of the last change modulo 65535, or the check value when block
// checks are on and not skipped. Returns the image to write: the block
// itself, or, when byte 11 names an encryptor, the enciphered copy made in
// copy (null when the encryptor has no key: the block is not written).
char *stamp_data_blk(Buffer *buf, bool skip_check, char *copy) {
  blk_set_u16(buf->data, BLK_OFF_CHECK_VAL, static_cast<uint16_t>(buf->redo_pos % 65535));
  if (g_blk_crc && !skip_check) block_crc(buf->data);
  if (blk_encryptor(buf->data) == 0) return buf->data;
  std::memcpy(copy, buf->data, static_cast<size_t>(g_blk_size));
  bool ok = false;
  try {
    ok = encrypt_blk(copy, g_blk_size, buf->space_id, buf->blk_sn);
  } catch (ZPEx &) {
    ok = false;
  }
  if (!ok)
    reg_sys_trace("BLK_ERR", "space %d block %d not written: cannot encipher with encryptor %d", buf->space_id,
                  buf->blk_sn, blk_encryptor(buf->data));
  return ok ? copy : nullptr;
}

// Puts r on the list of writes in flight, where flushes wait for it.
void enlist_write(WbReq *r) {
  pthread_mutex_lock(&wb_pool_spin);
  buf_link_append(&wrting_list, &r->link);
  writing_num++;
  pthread_mutex_unlock(&wb_pool_spin);
}

}  // namespace

bool write_buff(Buffer *buf, bool skip_check) {
  int fd = -1;
  int64_t off = get_blk_fpos(buf->space_id, buf->blk_sn, &fd);
  if (fd == 0 || fd == -1) return fail_unqueued(nullptr, buf, true);
  bool buffered = false;
  fd = batch_fd(fd, &buffered);

  sem_wait_intr(&wb_pool_sema);
  WbReq *r = nullptr;
  pthread_mutex_lock(&free_wb_spin);
  if (!buf_link_empty(&free_wb_list)) {
    r = req_of(free_wb_list.next);
    buf_link_unlink(&r->link);
  }
  pthread_mutex_unlock(&free_wb_spin);
  if (!r) {
    void *mem = nullptr;
    char *copy = alloc_copy();
    try {
      mem = mc_alloc0(&g_mem.head, sizeof(WbReq));
    } catch (...) {
      free_copy(copy);
      sem_post(&wb_pool_sema);
      fail_unqueued(nullptr, buf, false);
      throw;
    }
    r = static_cast<WbReq *>(mem);
    r->copy = copy;
    r->extra = true;
    buf_link_init(&r->link);
    buf_link_init(&r->sync_link);
    if (!copy) {
      free_req(r);
      fail_unqueued(nullptr, buf, false);
      raise_mem_err(ERR_MEM_ALLOC);
    }
  }
  r->buf = buf;
  r->fd = fd;
  r->wait_mask = 0;

  // Write-ahead: the redo log must cover the block's last change.
  if (buf->redo_pos != 0) {
    thd_set_wait(curr_thd(), WAIT_REDO, 0);
    bool covered = true;
    try {
      flush_redo_log(buf->redo_pos);
    } catch (ZPEx &) {
      covered = false;
    }
    thd_set_wait(curr_thd(), WAIT_RUNNING, 0);
    if (!covered) return fail_unqueued(r, buf, false);
  }
  int size = image_size(buf);
  char *image = buf->data;
  if (buf->pool == 0) {
    image = stamp_data_blk(buf, skip_check, r->copy);
    if (!image) return fail_unqueued(r, buf, false);
  }

  if (buffered) {
    // A batched flush of a write-through file writes into the page cache:
    // the write does not wait for the device, so the calling thread makes
    // it and completes the request itself. Handing each block to a
    // write-back thread would add a hand-over and a wake-up per block and,
    // with the request pool full, a sleep of the flusher per block, for no
    // overlap of device time (the device works in the batch's closing sync).
    r->image = image;
    r->off = off;
    r->size = size;
    enlist_write(r);
    bool ok = io_write_at(IO_DATA_WRITE, fd, image, static_cast<size_t>(size), off);
    if (ok) crash_point(CP_DATA_WRITE);
    complete_req(r, ok);
  } else if (aio_mode) {
    enlist_write(r);
    io_prep_pwrite(&r->cb, fd, image, static_cast<size_t>(size), off);
    r->cb.data = r;
    r->size = size;
    struct iocb *cbs[1] = {&r->cb};
    // A write the crash tests' fault hook fails is not submitted: it fails
    // as a refused submission does.
    bool fault = io_fault_hook && io_fault_hook(IO_DATA_WRITE) != 0;
    if (fault || io_submit(aio_ctx, 1, cbs) != 1) {
      pthread_mutex_lock(&wb_pool_spin);
      buf_link_unlink(&r->link);
      settle_waiters(r, false);
      writing_num--;
      pthread_mutex_unlock(&wb_pool_spin);
      return fail_unqueued(r, buf, true);
    }
  } else {
    r->image = image;
    r->off = off;
    r->size = size;
    enlist_write(r);
    pthread_mutex_lock(&sync_io_spin);
    buf_link_append(&sync_io_list, &r->sync_link);
    pthread_mutex_unlock(&sync_io_spin);
  }
  if (!buffered) sem_post(&wb_run_sema);
  if (monitoring()) {
    disk_w_n.fetch_add(1, std::memory_order_relaxed);
    disk_w_bytes.fetch_add(static_cast<uint64_t>(size), std::memory_order_relaxed);
  }
  return true;
}

// Write-through of an X-locked buffer by its holder (unlock_buff_wt): the
// block is stamped, checked and enciphered as the write-back does it.
bool write_through_buff(Buffer *buf) {
  if (buf->redo_pos != 0) {
    try {
      flush_redo_log(buf->redo_pos);
    } catch (ZPEx &) {
      return false;
    }
  }
  char *copy = nullptr;
  if (blk_encryptor(buf->data) != 0) {
    try {
      copy = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
    } catch (ZPEx &) {
      return false;  // the block stays dirty for the write-back
    }
  }
  char *image = stamp_data_blk(buf, false, copy);
  bool ok = image && write_blk(buf->space_id, buf->blk_sn, image, g_blk_size);
  if (copy) mc_free(copy);
  return ok;
}

void on_buff_wb_end(Buffer *buf, bool ok) {
  BuffGrp *g = grp_of_buf(buf);
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&g->mutex);
  uint32_t dirtied = buf->clock;
  buf->clock = now_clock();
  if (!ok && !(buf->state & BUF_DIRTY)) {
    // The block did not reach the disk: it stays dirty, in its old place.
    buf->clock = dirtied;
    grp_redirty(g, buf);
  }
  buf->ref--;
  if (buf->ref > 0) {
    buf->state &= static_cast<uint16_t>(~BUF_WB_ANY);
  } else {
    buf->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
    bool free_it = (buf->state & BUF_WB_FREE) && ok;
    buf->state &= static_cast<uint16_t>(~BUF_WB_ANY);
    if (!buf_link_empty(&buf->waiters)) {
      if (buf->state & BUF_IN_LRU) grp_take_lru(g, buf);
      buf_grant(buf, &wl, grp_mark_dirty_cb, g);
    } else if (free_it) {
      grp_unbind(g, buf, &wl);
    } else if (!(buf->state & BUF_IN_LRU)) {
      grp_put_lru(g, buf);
    }
  }
  pthread_mutex_unlock(&g->mutex);
  wake_post(&wl);
}

int wait_wb_finish() {
  BufWaiter *w = buf_waiter();
  int slot = -1;
  for (;;) {
    pthread_mutex_lock(&wb_pool_spin);
    for (int i = 0; i < WB_WAITER_NUM; i++) {
      if (!wb_waiters[i].thd) {
        slot = i;
        break;
      }
    }
    if (slot >= 0) break;
    pthread_mutex_unlock(&wb_pool_spin);
    usleep(5000);
  }
  WbWaiter &ws = wb_waiters[slot];
  ws.thd = w;
  ws.done = ws.failed = 0;
  int expected = 0;
  for (BufLink *l = wrting_list.next; l != &wrting_list; l = l->next) {
    req_of(l)->wait_mask |= 1ull << slot;
    expected++;
  }
  ws.expected = expected;
  if (expected) thd_set_wait(w->thd, WAIT_WB_FINISH, 0);
  pthread_mutex_unlock(&wb_pool_spin);
  if (expected) sem_wait_intr(&w->sem);
  pthread_mutex_lock(&wb_pool_spin);
  int failed = ws.failed;
  ws.thd = nullptr;
  ws.expected = ws.done = ws.failed = 0;
  pthread_mutex_unlock(&wb_pool_spin);
  return failed;
}

int grp_flush_one(BuffGrp *g, Buffer *b, const char *cls) {
  if ((b->state & BUF_LOCK_MASK) == BUF_X) {
    bool granted = buf_wait_lock(&g->mutex, b, BUF_S);
    pthread_mutex_lock(&g->mutex);
    if (!granted) return 0;
    b->ref--;
    if (b->ref == 0) {
      b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
      if (!(b->state & BUF_DIRTY)) {
        WakeList wl;
        wake_init(&wl);
        if (!buf_link_empty(&b->waiters)) {
          buf_grant(b, &wl, grp_mark_dirty_cb, g);
          reg_sys_trace(cls, "flush buff wakeup thd space_id:%d,blk_sn:%d,state:%d,ref:%d", b->space_id, b->blk_sn,
                        b->state, b->ref);
        } else if (!(b->state & BUF_IN_LRU)) {
          grp_put_lru(g, b);
        }
        pthread_mutex_unlock(&g->mutex);
        wake_post(&wl);
        pthread_mutex_lock(&g->mutex);
        return 0;
      }
    } else if (!(b->state & BUF_DIRTY)) {
      return 0;
    }
  }
  if (!(b->state & BUF_DIRTY)) return 0;
  grp_prepare_wb(g, b, false);
  pthread_mutex_unlock(&g->mutex);
  bool ok = write_buff(b, false);
  pthread_mutex_lock(&g->mutex);
  return ok ? 1 : -1;
}

namespace {

bool flush_dirty_lists(bool use_clock, uint32_t clock, const char *cls) {
  uint64_t fail0 = wb_fail_n.load();
  bool ok = true;
  WbBatchGuard batch;
  for (int i = 0; i < buff_grp_num && ok; i++) {
    BuffGrp *g = &buff_grps[i];
    pthread_mutex_lock(&g->mutex);
    while (!buf_link_empty(&g->dirty_list)) {
      Buffer *b = buf_of_dirty(g->dirty_list.next);
      if (use_clock && static_cast<int32_t>(b->clock - clock) > 0) break;
      // A failed write puts its buffer back at the head: the flush has
      // failed then and stops instead of retrying it for ever.
      if (grp_flush_one(g, b, cls) < 0 || wb_fail_n.load() != fail0) {
        ok = false;
        break;
      }
    }
    pthread_mutex_unlock(&g->mutex);
  }
  if (wait_wb_finish() > 0) ok = false;
  if (!flush_all_spaces()) ok = false;
  wb_batch_close();
  return ok && wb_fail_n.load() == fail0;
}

bool flush_range(int32_t space_id, int64_t first, int64_t n, const char *cls) {
  uint64_t fail0 = wb_fail_n.load();
  bool ok = true;
  for (int64_t k = 0; k < n && ok; k++) {
    int32_t blk = static_cast<int32_t>(first + k);
    BufLink *bucket;
    BuffGrp *g = grp_of(space_id, blk, &bucket);
    pthread_mutex_lock(&g->mutex);
    Buffer *b = grp_lookup(bucket, space_id, blk);
    if (b && (b->state & BUF_DIRTY) && grp_flush_one(g, b, cls) < 0) ok = false;
    pthread_mutex_unlock(&g->mutex);
  }
  if (wait_wb_finish() > 0) ok = false;
  return ok && wb_fail_n.load() == fail0;
}

}  // namespace

void wb_batch_open() {
  if (!wb_batch) wb_batch = new std::vector<BatchFd>();
}

// Contract: every file the calling thread's open batch wrote through a
// descriptor without O_DSYNC is synced now (the batch stays open); false
// when a sync failed, which counts as a failed write, so that a flush
// running meanwhile fails as well.
bool wb_batch_sync() {
  if (!wb_batch) return true;
  bool ok = true;
  for (const BatchFd &e : *wb_batch)
    if (e.buffered && io_sync(IO_DATA_SYNC, e.bfd) != 0) {
      wb_fail_n.fetch_add(1);
      ok = false;
    }
  return ok;
}

void wb_batch_close() {
  if (!wb_batch) return;
  for (const BatchFd &e : *wb_batch)
    if (e.bfd != e.fd) close(e.bfd);
  delete wb_batch;
  wb_batch = nullptr;
}

bool flush_buffs(uint32_t clock) { return flush_dirty_lists(true, clock, "flush_buffs"); }

bool flush_all_buffs() { return flush_dirty_lists(false, 0, "flush_all_buffs"); }

bool flush_space_buffs(int32_t space_id) {
  bool ok = flush_range(space_id, 0, space_blk_count(space_id), "flush_space_buffs");
  return sync_space_files(space_id) && ok;
}

bool flush_store_buffs(int32_t space_id, int32_t first_blk, int32_t blk_num) {
  return flush_range(space_id, first_blk, blk_num, "flush_store_buffs");
}

// ---- write-back threads -----------------------------------------------------------

void async_wb_daem(Thd *self) {
  async_running.fetch_add(1);
  thd_set_wait(self, WAIT_RUNNING, 0);
  io_event events[8];
  // The stop wakes the thread through its poll request; without one (the
  // request could not be submitted) a bounded wait lets it see the stop.
  bool woken_by_stop = false;
  if (wb_stop_efd >= 0) {
    io_prep_poll(&wb_stop_cb, wb_stop_efd, POLLIN);
    wb_stop_cb.data = &wb_stop_cb;
    struct iocb *cbs[1] = {&wb_stop_cb};
    woken_by_stop = io_submit(aio_ctx, 1, cbs) == 1;
  }
  while (!wb_stop.load()) {
    self->loop_cnt++;
    timespec ts{0, 50 * 1000000L};
    int n = io_getevents(aio_ctx, 1, 8, events, woken_by_stop ? nullptr : &ts);
    if (n > 0) {
      for (int i = 0; i < n; i++) {
        if (events[i].data == &wb_stop_cb) continue;  // the stop: the loop test sees it
        WbReq *r = static_cast<WbReq *>(events[i].data);
        long res = static_cast<long>(events[i].res);
        bool ok = res > 0 && events[i].res2 == 0 && res == r->size;
        if (ok) crash_point(CP_DATA_WRITE);
        complete_req(r, ok);
      }
    } else if (n < 0) {
      thd_set_wait(self, WAIT_IDLE, 0);
      sem_wait_ms(&wb_run_sema, 5);
      thd_set_wait(self, WAIT_RUNNING, 0);
    }
  }
  wb_thd_ended(&async_running);
}

void sync_wb_daem(Thd *self) {
  sync_running.fetch_add(1);
  thd_set_wait(self, WAIT_RUNNING, 0);
  for (;;) {
    self->loop_cnt++;
    WbReq *r = nullptr;
    pthread_mutex_lock(&sync_io_spin);
    if (!buf_link_empty(&sync_io_list)) {
      r = req_of_sync(sync_io_list.next);
      buf_link_unlink(&r->sync_link);
    }
    pthread_mutex_unlock(&sync_io_spin);
    if (!r) {
      if (wb_stop.load()) break;
      thd_set_wait(self, WAIT_IDLE, 0);
      sem_wait_ms(&wb_run_sema, 10);
      thd_set_wait(self, WAIT_RUNNING, 0);
      continue;
    }
    // A short write is a failed write.
    bool ok = io_write_at(IO_DATA_WRITE, r->fd, r->image, static_cast<size_t>(r->size), r->off);
    if (ok) crash_point(CP_DATA_WRITE);
    complete_req(r, ok);
  }
  wb_thd_ended(&sync_running);
}

void wb_thd_daem(Thd *self) {
  if (aio_mode && !async_claimed.exchange(true))
    async_wb_daem(self);
  else
    sync_wb_daem(self);
}

// Sets the stop flag, wakes every write-back thread (the synchronous ones
// through wb_run_sema, the asynchronous one through its poll request) and
// waits until each has ended. The synchronous threads write what is still
// queued before they end.
void stop_wb_thds() {
  wb_stop = true;
  if (wb_stop_efd >= 0) {
    uint64_t one = 1;
    (void)!write(wb_stop_efd, &one, sizeof one);
  }
  std::unique_lock<std::mutex> lk(wb_thd_mx);
  for (;;) {
    int n = sync_running.load();
    if (n <= 0 && async_running.load() <= 0) break;
    for (int i = 0; i <= n; i++) sem_post(&wb_run_sema);
    // A thread that ends notifies; the bound only covers a sleeping
    // synchronous thread that took a post meant for another.
    wb_thd_cv.wait_for(lk, std::chrono::milliseconds(10));
  }
}

uint64_t buff_disk_r_n() { return disk_r_n.load(); }
uint64_t buff_disk_w_n() { return disk_w_n.load(); }
uint64_t buff_disk_r_bytes() { return disk_r_bytes.load(std::memory_order_relaxed); }
uint64_t buff_disk_w_bytes() { return disk_w_bytes.load(std::memory_order_relaxed); }
uint64_t buff_wb_fail_n() { return wb_fail_n.load(); }
int buff_writing_num() {
  pthread_mutex_lock(&wb_pool_spin);
  int n = writing_num;
  pthread_mutex_unlock(&wb_pool_spin);
  return n;
}
