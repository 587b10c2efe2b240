// The memory and maintenance threads of the data buffer pool.
#include "storage/bufmaint.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ctime>

#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer_int.h"
#include "storage/media_err.h"
#include "storage/tablespace.h"
#include "storage/bufio.h"

namespace {

std::atomic<bool> maint_stop_req{false}, maint_running{false};
std::atomic<bool> mem_stop_req{false}, mem_running{false};
// Stop requests and stopped answers change under this mutex and are
// announced on the condition: the maintenance thread's idle pause ends at a
// stop request, and the stop waits for the answer instead of polling.
std::mutex stop_mx;
std::condition_variable stop_cv;

// Sleeps up to ms milliseconds, less when a stop is requested.
void idle_pause(int ms, const std::atomic<bool> &req) {
  std::unique_lock<std::mutex> lk(stop_mx);
  stop_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return req.load(); });
}

void request_stop(std::atomic<bool> *req) {
  std::lock_guard<std::mutex> lk(stop_mx);
  *req = true;
  stop_cv.notify_all();
}

void answer_stopped(std::atomic<bool> *req, std::atomic<bool> *running) {
  std::lock_guard<std::mutex> lk(stop_mx);
  *req = false;
  *running = false;
  stop_cv.notify_all();
}

void wait_stopped(const std::atomic<bool> &running) {
  std::unique_lock<std::mutex> lk(stop_mx);
  stop_cv.wait(lk, [&] { return !running.load(); });
}

void sem_wait_ms(sem_t *s, int ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += static_cast<long>(ms) * 1000000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  while (sem_timedwait(s, &ts) != 0 && errno == EINTR) {
  }
}

bool group_needs_work(BuffGrp *g, int *low) {
  pthread_mutex_lock(&g->mutex);
  *low = g->low_num;
  int free_n = g->free_num;
  pthread_mutex_unlock(&g->mutex);
  return *low <= 256 ? free_n < 128 : free_n < *low - 128;
}

// Whether a group is below its work mark. Called with the sleeping flag set:
// each group's mutex orders the look against a taker's change of its free
// count, so a taker that changes it later sees the flag.
bool any_group_needs_work() {
  for (int gi = 0; gi < buff_grp_num; gi++) {
    int low;
    if (group_needs_work(&buff_grps[gi], &low)) return true;
  }
  return false;
}

int group_free(BuffGrp *g) {
  pthread_mutex_lock(&g->mutex);
  int n = g->free_num;
  pthread_mutex_unlock(&g->mutex);
  return n;
}

// Borrows up to 10 images from the shared block pool for the group.
int borrow_images(BuffGrp *g) {
  if (!ena_share_sga || sga_blk_size != g_blk_size) return 0;
  int got = 0;
  for (; got < 10; got++) {
    SGABlk *s = borrow_sga_blk();
    if (!s) break;
    WakeList wl;
    wake_init(&wl);
    pthread_mutex_lock(&g->mutex);
    g->blk_num++;
    grp_give_image(g, reinterpret_cast<char *>(s), &wl);
    pthread_mutex_unlock(&g->mutex);
    wake_post(&wl);
  }
  return got;
}

}  // namespace

// Contract: each group below its work mark is refilled (borrowed images,
// else buffers evicted from its LRU lists). The dirty buffers evicted on
// the way are written through the page cache and every file written is
// synced once when the pass ends: one device flush a pass, not one for
// every block of a write-through file. A block is evicted after its redo
// is on disk, so until that sync a crash finds its change in the redo; a
// failed sync counts as a failed write.
int buff_mem_pass() {
  WbBatchGuard batch;
  int work = 0;
  for (int gi = 0; gi < buff_grp_num; gi++) {
    BuffGrp *g = &buff_grps[gi];
    int low;
    if (!group_needs_work(g, &low)) continue;
    while (group_free(g) <= low + 127) {
      int got = borrow_images(g);
      work += got;
      if (got > 0) continue;
      int n = eliminate_lru(gi, 10);
      work += n;
      if (n == 0) break;
    }
  }
  if (!wb_batch_sync()) reg_sys_trace("BUFF_MEM", "sync of the files written by a refill pass failed");
  return work;
}

// Contract: refills the groups' free images whenever a group is below its
// work mark, and sleeps on buff_maint_sema otherwise. Every thread that
// leaves a group below that mark (grp_below_refill_mark), or waits for an
// image, posts the semaphore when it sees the sleeping flag; the flag is
// set before a last look at the groups, and each group's mutex orders that
// look against the taker's change, so a group lowered after the look always
// finds the flag set and posts. No wake-up is lost, so a pool with nothing to do waits
// for a post (the time-out is a safety net, for a low mark changed by
// hand) instead of waking a thousand times a second to find nothing.
void buff_mem_maintd(Thd *self) {
  constexpr int kIdleWaitMs = 100;
  mem_running = true;
  thd_set_wait(self, WAIT_IDLE, 0);
  bool first = true;
  int work = 0;
  for (;;) {
    if (mem_stop_req.load() && !first && work == 0) break;
    first = false;
    self->loop_cnt++;
    thd_set_wait(self, WAIT_RUNNING, 0);
    work = buff_mem_pass();
    if (work) continue;
    buff_maint_sleeping = true;
    // A group still below its mark (the pass could evict nothing) is
    // retried after 1 ms as before; only a pool with nothing to do waits
    // for a post.
    const int wait_ms = any_group_needs_work() ? 1 : kIdleWaitMs;
    thd_set_wait(self, WAIT_IDLE, 0);
    sem_wait_ms(&buff_maint_sema, wait_ms);
    buff_maint_sleeping = false;
  }
  answer_stopped(&mem_stop_req, &mem_running);
}

int buff_maint_pass(uint32_t now) {
  uint32_t delay = static_cast<uint32_t>(checkpoint_delay) * 60000u - 30000u;
  int count = 0;
  for (int gi = 0; gi < buff_grp_num; gi++) {
    BuffGrp *g = &buff_grps[gi];
    pthread_mutex_lock(&g->mutex);
    while (!buf_link_empty(&g->dirty_list)) {
      Buffer *b = buf_of_dirty(g->dirty_list.next);
      if (now - b->clock <= delay) break;
      int r = grp_flush_one(g, b, "buff_maint_daem");
      if (r < 0) break;  // back at the head: the next pass tries again
      count += r;
    }
    pthread_mutex_unlock(&g->mutex);
  }
  return count;
}

bool buff_shutdown_wb() {
  uint64_t fail0 = buff_wb_fail_n();
  bool ok = true;
  WbBatchGuard batch;
  for (int gi = 0; gi < buff_grp_num && ok; gi++) {
    BuffGrp *g = &buff_grps[gi];
    pthread_mutex_lock(&g->mutex);
    while (!buf_link_empty(&g->dirty_list)) {
      Buffer *b = buf_of_dirty(g->dirty_list.next);
      grp_prepare_wb(g, b, false);
      pthread_mutex_unlock(&g->mutex);
      bool started = write_buff(b, false);
      pthread_mutex_lock(&g->mutex);
      if (!started || buff_wb_fail_n() != fail0) {
        ok = false;
        break;
      }
    }
    pthread_mutex_unlock(&g->mutex);
  }
  if (wait_wb_finish() > 0) ok = false;
  if (!flush_all_spaces()) ok = false;
  wb_batch_close();
  return ok && buff_wb_fail_n() == fail0;
}

namespace {

// How long the maintenance thread may pause after a pass that wrote
// nothing: until the oldest dirty buffer of the groups (the head of each
// dirty list) has been dirty for longer than the delay, at least 10 ms (the
// pause after a pass that found nothing due, or whose writes failed) and at
// most 1 s (so that a lowered checkpoint_delay is seen soon). A buffer
// dirtied later is due later still, so an idle pool is looked at once a
// second instead of a hundred times, and no buffer is written later than
// before.
int ms_until_due(uint32_t now) {
  const uint32_t delay = static_cast<uint32_t>(checkpoint_delay) * 60000u - 30000u;
  uint32_t left = 1000;
  for (int gi = 0; gi < buff_grp_num && left > 10; gi++) {
    BuffGrp *g = &buff_grps[gi];
    pthread_mutex_lock(&g->mutex);
    if (!buf_link_empty(&g->dirty_list)) {
      const uint32_t age = now - buf_of_dirty(g->dirty_list.next)->clock;
      const uint32_t to_due = age >= delay ? 0 : delay - age;
      if (to_due < left) left = to_due;
    }
    pthread_mutex_unlock(&g->mutex);
  }
  return left < 10 ? 10 : static_cast<int>(left);
}

}  // namespace

void buff_maint_daem(Thd *self) {
  maint_running = true;
  thd_set_wait(self, WAIT_IDLE, 0);
  for (;;) {
    if (maint_stop_req.load()) {
      buff_shutdown_wb();
      break;
    }
    uint32_t now = now_clock();
    self->loop_cnt++;
    thd_set_wait(self, WAIT_RUNNING, 0);
    uint64_t fail0 = buff_wb_fail_n();
    int n = buff_maint_pass(now);
    // A pass that met failing writes pauses instead of retrying at once.
    if (n > 0 && buff_wb_fail_n() == fail0) continue;
    thd_set_wait(self, WAIT_IDLE, 0);
    idle_pause(ms_until_due(now_clock()), maint_stop_req);
  }
  // The request is consumed here, so one made before the thread ran is
  // not lost.
  answer_stopped(&maint_stop_req, &maint_running);
}

void *shrink_buff_mem() {
  if (buff_grp_num == 0 || sga_blk_size != g_blk_size) return nullptr;
  int best = 0, best_n = -1;
  for (int gi = 0; gi < buff_grp_num; gi++) {
    pthread_mutex_lock(&buff_grps[gi].mutex);
    int n = buff_grps[gi].blk_num;
    pthread_mutex_unlock(&buff_grps[gi].mutex);
    if (n > best_n) {
      best_n = n;
      best = gi;
    }
  }
  BuffGrp *g = &buff_grps[best];
  pthread_mutex_lock(&g->mutex);
  if (g->blk_num <= g->base_blk_num) {
    pthread_mutex_unlock(&g->mutex);
    return nullptr;
  }
  char *img = grp_take_free_image(g);
  if (!img) {
    img = buf_wait_image(&g->mutex, &g->blk_waiters, &buff_maint_sema, &buff_maint_sleeping);
    g->blk_num--;
  } else {
    g->blk_num--;
    wake_maint_if_low(g);
  }
  pthread_mutex_unlock(&g->mutex);
  return img;
}

void stop_buff_thds() {
  // A thread that does not run has nothing to stop; a running one consumes
  // the request when it ends.
  // Each thread is woken by its request and announces its end, so the
  // stop takes as long as the threads' last work and no longer.
  if (maint_running.load()) {
    request_stop(&maint_stop_req);
    wait_stopped(maint_running);
  }
  if (mem_running.load()) {
    request_stop(&mem_stop_req);
    sem_post(&buff_maint_sema);
    wait_stopped(mem_running);
  }
}

bool buff_maint_thd_running() { return maint_running.load(); }
bool buff_mem_thd_running() { return mem_running.load(); }
