// The redo files REDO1.LOG and REDO2.LOG, the writer thread that copies the
// stream into them, the archiver of completed pieces, and the loading of
// redo buffers from the files or the archives.
//
// The stream is cut into file-sized pieces numbered from 0; piece n lives in
// REDO1.LOG when n is even and in REDO2.LOG when it is odd. The writer checks
// every write and every sync: a pass that fails leaves the written position
// where it was (nothing is reported durable), wakes its waiters, which then
// raise an error, and is tried again by the next pass from the same place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/process.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/mount.h"
#include "txn/chkpt.h"
#include "txn/rtrans_iface.h"
#include "txn/xlog.h"
#include "txn/xlog_int.h"

namespace {

enum {
  MIB = 1 << 20,
};

volatile int32_t curr_arch_fn = -1;
int curr_arch_hfile = -1;
pthread_mutex_t x_arch_lock = PTHREAD_MUTEX_INITIALIZER;  // the shared archive handle
uint64_t barriar_pos = 0;                                 // put position when the barrier was set

char *concat3(const char *a, const char *b, const char *c) {
  size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  char *s = static_cast<char *>(mc_alloc(curr_mem(), la + lb + lc + 1));
  std::memcpy(s, a, la);
  std::memcpy(s + la, b, lb);
  std::memcpy(s + la + lb, c, lc + 1);
  return s;
}

int redo_open_flags() { return O_RDWR | g_redo_open_flags; }

// Gives a redo file the length size with its disk blocks allocated. The
// writer fills the files in place: a sparse file gets its blocks only when
// a commit's record reaches them, so a disk that fills up later fails that
// commit; allocated here, a lack of room fails the creation or the resize
// instead, and the writer never allocates. A file system that cannot
// preallocate keeps the plain length.
bool size_redo_file(int fd, int64_t size) {
  if (ftruncate(fd, size) != 0) return false;
  if (size == 0 || fallocate(fd, 0, 0, size) == 0) return true;
  return errno == EOPNOTSUPP || errno == ENOSYS;
}

// ---- zeros ahead of the stream ---------------------------------------------
// A preallocated block that has never been written is "unwritten": the first
// write into it makes the file system convert it, and the sync that follows
// must then commit the file system's journal as well as the data, which
// nearly doubles that sync. A small commit appends a few hundred bytes, so
// about one commit in eight would start a new block and pay for it. Instead,
// when a small pass reaches the never-written end of a file, its write
// carries kZeroAhead bytes of zeros behind the stream, and the same sync
// converts them all at once: one conversion per kZeroAhead bytes of redo.
// fresh_from[i] is the offset of file i from which every byte reads as zero
// because no data was ever written there (a hole or an unwritten extent), so
// the zeros never overwrite bytes anyone could read. Only the writer uses
// it, and the archiver while the writer keeps off that file.
constexpr int64_t kZeroAhead = 256 * 1024;
int64_t fresh_from[2] = {0, 0};
// The last chunk of a pass, copied in front of the zeros that follow it, so
// that it and its zeros go out in one write.
alignas(4096) char zero_ahead_buff[XBUFF_SIZE + kZeroAhead];

// The start of the trailing region of fd that holds no data (the end of its
// last data region); the file size when the file system cannot tell, and
// past any end when the file cannot be examined.
int64_t fresh_region(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return INT64_MAX;
  int64_t size = st.st_size, end = 0, off = 0;
  while (off < size) {
    off_t d = lseek(fd, off, SEEK_DATA);
    if (d < 0) return errno == ENXIO ? end : size;
    off_t h = lseek(fd, d, SEEK_HOLE);
    if (h < 0) return size;
    end = off = h;
  }
  return end < size ? end : size;
}

void note_fresh_region(int i) { __atomic_store_n(&fresh_from[i], fresh_region(xlog_hfile[i]), __ATOMIC_RELEASE); }

int page_size() {
  long p = g_sys_info.page_size;
  if (p <= 0 || p > XBUFF_SIZE || (p & (p - 1)) != 0) return 4096;
  return static_cast<int>(p);
}

void sleep_ms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// Starts the writer and waits for it to report itself running.
void start_writer() {
  __atomic_or_fetch(&xthd_state, 1, __ATOMIC_ACQ_REL);
  if (!start_service_thd(7)) {
    __atomic_store_n(&xthd_state, 0, __ATOMIC_RELEASE);
    x_log_open = false;
    reg_sys_trace("IO_ERR", "the redo writer thread could not be started");
    zp_raise(3, ERR_NO_SUPPORT);
  }
  sleep_ms(10);
}

// Makes buf the current buffer and the whole write chain (x_buff_lock held).
void make_chain_locked(XBuff *buf) {
  buf->next = nullptr;
  xwrt_head = xwrt_tail = buf;
  curr_xbuff = buf;
}

void close_fd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The handle to read piece n from: a redo file, or the archive of the piece
// (through the shared archive handle, x_arch_lock held). -1 when none.
int piece_handle(int32_t n, bool &archive) {
  archive = false;
  int mode = log_archive_mode;
  int32_t last = g_ctl_var.LAST_XFN;
  if (n >= last || (n == last - 1 && mode != 2)) return xlog_hfile[n & 1];
  // An older piece has been overwritten in its redo file: without archives
  // it is gone (read as zeros, never as the bytes of another piece).
  if (mode == 0) return -1;
  // The piece lives only as an archive (with moving archives, also the
  // previous piece once it has been moved).
  while (archiving_fn == n) sleep_ms(1);
  archive = true;
  if (curr_arch_fn == n && curr_arch_hfile >= 0) return curr_arch_hfile;
  close_fd(curr_arch_hfile);
  curr_arch_fn = -1;
  char *path = build_arch_path(mode, n);
  int fd = path ? open_noatime(path, O_RDONLY, 0) : -1;
  if (path) mc_free(path);
  if (fd < 0) {
    const char *dir = find_path_map("/ARCH");
    if (dir) {
      char num[16];
      std::snprintf(num, sizeof num, "%d", (n % 2) + 1);
      char *p2 = concat3(dir, "/REDO", num);
      char *p3 = concat3(p2, ".LOG", "");
      fd = open_noatime(p3, O_RDONLY, 0);
      mc_free(p2);
      mc_free(p3);
    }
  }
  if (fd < 0 && n == last - 1) return xlog_hfile[n & 1];  // the move did not happen
  curr_arch_hfile = fd;
  curr_arch_fn = fd >= 0 ? n : -1;
  return fd;
}

// Reads the 32768 bytes of buffer no into data; zeros when nothing can be read.
void load_bytes(uint64_t no, char *data) {
  uint64_t p = no << XBUFF_SHIFT;
  int32_t n = static_cast<int32_t>(p / static_cast<uint64_t>(x_file_size));
  int64_t off = static_cast<int64_t>(p % static_cast<uint64_t>(x_file_size));
  MutexGuard lock(&x_arch_lock);
  bool archive;
  int fd = piece_handle(n, archive);
  int64_t got = fd >= 0 ? read_full_at(fd, data, XBUFF_SIZE, off) : -1;
  if (got < 0) {
    reg_sys_trace("ARCH_ERR", "读取归档文件失败,文件号 %d,pos %ld,当前文件号 %d", n, static_cast<long>(p),
                  g_ctl_var.LAST_XFN);
    got = 0;
  }
  if (got < XBUFF_SIZE) std::memset(data + got, 0, static_cast<size_t>(XBUFF_SIZE - got));
}

// ---- the writer ---------------------------------------------------------------
bool failed_traced = false;

void wrt_failure(const char *what, int fidx, int err) {
  xlog_wrt_failed = true;
  if (!failed_traced)
    reg_sys_trace("IO_ERR", "redo file REDO%d.LOG %s failed: %s", fidx + 1, what, std::strerror(err));
  failed_traced = true;
}

// A piece of the stream is complete in its file (and synced): record it and
// hand it to the archiver.
void piece_done(int32_t piece, uint64_t end_pos) {
  if (g_ctl_var.LAST_XFN >= piece + 1) return;  // already done by an earlier pass
  pthread_mutex_lock(&ctl_op_lock);
  g_ctl_var.LAST_XFN = piece + 1;
  pthread_mutex_unlock(&ctl_op_lock);
  save_ctl();
  if (log_archive_mode == 0) {
    archiving_fn = -1;
    return;
  }
  while (archiving_fn != -1) sleep_ms(1);
  arch_f_pos = end_pos;
  archiving_fn = piece;
  if (!start_service_thd(8)) {
    reg_sys_trace("ARCH_ERR", "the archiver of redo piece %d could not be started", piece);
    archiving_fn = -1;
  }
}

// Writes [w, w + n) of the stream from the write chain. False on the first
// failed write or sync.
bool write_range(uint64_t w, uint64_t n, bool through, bool dirty[2]) {
  const uint64_t pass_len = n;
  XBuff *b;
  {
    MutexGuard lock(&x_buff_lock);
    b = xwrt_head;
  }
  uint64_t fs = static_cast<uint64_t>(x_file_size);
  while (n > 0) {
    while (b && b->no < (w >> XBUFF_SHIFT)) {
      MutexGuard lock(&x_buff_lock);
      b = b->next;
    }
    if (!b || b->no != (w >> XBUFF_SHIFT)) {
      wrt_failure("write (stream buffer missing)", 0, EINVAL);
      return false;
    }
    uint64_t off = w & XBUFF_MASK;
    uint64_t len = XBUFF_SIZE - off;
    if (len > n) len = n;
    int32_t piece = static_cast<int32_t>(w / fs);
    int fidx = piece & 1;
    uint64_t foff = w % fs;
    const char *src = b->data + off;
    uint64_t wlen = len;
    int64_t end = static_cast<int64_t>(foff + len);
    int64_t fresh = __atomic_load_n(&fresh_from[fidx], __ATOMIC_ACQUIRE);
    // The last chunk of a small pass that reaches the never-written end of
    // the file takes the zeros behind it (a large pass converts as much in
    // its own sync, and zeros it would overwrite at once are a waste).
    if (len == n && pass_len < static_cast<uint64_t>(kZeroAhead / 4) && end >= fresh &&
        end < static_cast<int64_t>(fs)) {
      uint64_t zeros = static_cast<uint64_t>(kZeroAhead);
      if (zeros > fs - (foff + len)) zeros = fs - (foff + len);
      char *dst = zero_ahead_buff + XBUFF_SIZE - len;  // the zeros follow at XBUFF_SIZE
      std::memcpy(dst, src, len);
      src = dst;
      wlen = len + zeros;
    }
    bool wrote = io_write_at(IO_REDO_WRITE, xlog_hfile[fidx], src, wlen, static_cast<int64_t>(foff));
    // Also after a failed write, which may have written part of the range.
    if (static_cast<int64_t>(foff + wlen) > fresh)
      __atomic_store_n(&fresh_from[fidx], static_cast<int64_t>(foff + wlen), __ATOMIC_RELEASE);
    if (!wrote) {
      wrt_failure("write", fidx, errno);
      return false;
    }
    dirty[fidx] = true;
    w += len;
    n -= len;
    if (foff + len >= fs) {
      crash_point(CP_REDO_SWITCH);
      // The piece is complete: make it durable before anyone archives it.
      if (!through && io_sync(IO_REDO_SYNC, xlog_hfile[fidx]) != 0) {
        wrt_failure("sync", fidx, errno);
        return false;
      }
      dirty[fidx] = false;
      piece_done(piece, w);
    }
  }
  return true;
}

// The barrier goes up once the stream runs 4/3 of a file past the start of
// the checkpoint's piece, ahead of the registrations' own wait for room
// (chkpt_wait_redo_room), which counts from that start too.
void checkpoint_trigger() {
  uint64_t limit = chkpt_piece_start() + static_cast<uint64_t>(4 * x_file_size / 3);
  uint64_t put = xput_pos();
  if (!xlog_barriar && put > limit) {
    xlog_barriar = 1;
    barriar_pos = put;
    wakeup_chkpt_maint();
  } else if (xlog_barriar && barriar_pos < limit) {
    chkpt_barrier_lower();
  }
}

void write_pass() {
  XWaiter *waiters;
  XCommitNode *queue;
  uint64_t t;
  bool ok = true;
  {
    MutexGuard pass(&x_wrt_lock);
    {
      MutexGuard lock(&x_buff_lock);
      waiters = xwrt_waiters;
      xwrt_waiters = nullptr;
      queue = commit_queue;
      commit_queue = nullptr;
      t = xput_pos();
    }
    uint64_t wpos = xwrt_pos();
    if (data_persistence == 2) {
      if (t > wpos) xset_wrt_pos(t);
    } else if (t > wpos) {
      bool through = redo_write_through;
      uint64_t w = wpos;
      uint64_t n = t - w;
      if (through) {
        uint64_t ps = static_cast<uint64_t>(page_size());
        w &= ~(ps - 1);
        n = (t - w + ps - 1) & ~(ps - 1);
        uint64_t buf_end = ((t - 1) | XBUFF_MASK) + 1;  // never past the last buffer
        if (w + n > buf_end) n = buf_end - w;
      }
      bool dirty[2] = {false, false};
      ok = write_range(w, n, through, dirty);
      if (ok) crash_point(CP_REDO_WRITE);
      for (int i = 0; ok && i < 2; i++)
        if (dirty[i] && !through && io_sync(IO_REDO_SYNC, xlog_hfile[i]) != 0) {
          wrt_failure("sync", i, errno);
          ok = false;
        }
      if (ok) {
        xset_wrt_pos(t);
        // Buffers written to their last byte leave the write chain.
        MutexGuard lock(&x_buff_lock);
        while (xwrt_head && ((xwrt_head->no + 1) << XBUFF_SHIFT) <= t) {
          XBuff *b = xwrt_head;
          xwrt_head = b->next;
          if (!xwrt_head) xwrt_tail = nullptr;
          b->next = nullptr;
          xbuff_unpin_locked(b);
        }
      }
    }
    if (ok && xlog_wrt_failed) {
      reg_sys_trace("IO_ERR", "redo files written again up to position %llu", static_cast<unsigned long long>(t));
      xlog_wrt_failed = false;
      failed_traced = false;
    }
    checkpoint_trigger();
  }
  // The waiters check the written position themselves: after a failed pass
  // theirs is not covered and they raise an error.
  while (waiters) {
    XWaiter *next = waiters->next;
    xwaiter_wake(waiters);
    waiters = next;
  }
  if (!ok) {
    // Proxy commits are told only once their record is durable.
    if (queue) {
      MutexGuard lock(&x_buff_lock);
      XCommitNode *last = queue;
      while (last->next) last = last->next;
      last->next = commit_queue;
      commit_queue = queue;
    }
    return;
  }
  while (queue) {
    XCommitNode *next = queue->next;
    try {
      on_rtrans_commited(queue->ctl);
    } catch (ZPEx &) {
    }
    mc_free(queue);
    queue = next;
  }
}

// Archives piece n as a copy of its redo file.
void archive_copy(int32_t n, const char *redo_path, const char *arch_path) {
  int out = open_noatime(arch_path, O_WRONLY | O_CREAT | O_TRUNC, 0660);
  if (out < 0) {
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", arch_path);
    return;
  }
  int in = xlog_hfile[n & 1];
  struct stat st;
  bool ok = fstat(in, &st) == 0;
  int64_t size = ok ? st.st_size : 0;
  for (int64_t off = 0; ok && off < size; off += MIB) {
    int64_t chunk = MIB;
    size_t len = static_cast<size_t>(size - off < chunk ? size - off : chunk);
    ok = read_full_at(in, cp_buff, len, off) == static_cast<int64_t>(len) && write_full_at(out, cp_buff, len, off);
  }
  if (ok) ok = fdatasync(out) == 0;
  ::close(out);
  if (!ok) {
    reg_sys_trace("ARCH_ERR", "archiving %s into %s failed: %s", redo_path, arch_path, std::strerror(errno));
    ::unlink(arch_path);
  }
}

// Archives piece n by moving its redo file and putting a new one in place.
void archive_move(int32_t n, const char *redo_path, const char *arch_path) {
  int fidx = n & 1;
  close_fd(xlog_hfile[fidx]);
  if (::rename(redo_path, arch_path) != 0) {
    reg_sys_trace("ARCH_ERR", "moving %s to %s failed: %s", redo_path, arch_path, std::strerror(errno));
  } else {
    int fd = open_noatime(redo_path, redo_open_flags() | O_CREAT | O_EXCL, 0660);
    if (fd < 0) {
      reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", redo_path);
      ::rename(arch_path, redo_path);
    } else if (!size_redo_file(fd, x_file_size)) {
      ::close(fd);
      ::unlink(redo_path);
      ::rename(arch_path, redo_path);
    } else {
      ::close(fd);
    }
  }
  xlog_hfile[fidx] = open_noatime(redo_path, redo_open_flags(), 0);
  note_fresh_region(fidx);  // a new file is all fresh; an old one kept by a failed move is not
  if (xlog_hfile[fidx] < 0)
    reg_sys_trace("ARCH_ERR", "reopening %s failed: %s", redo_path, std::strerror(errno));
}

}  // namespace

char *build_redo_path(int n) {
  const char *dir = find_path_map("/REDO");
  if (!dir) return nullptr;
  char name[16];
  std::snprintf(name, sizeof name, "%d.LOG", n);
  return concat3(dir, "/REDO", name);
}

void xlog_load_buff(XBuff *buf) { load_bytes(buf->no, buf->data); }

// ---- creating, opening, moving, closing --------------------------------------
void create_redo_log() {
  if (!x_mgr_inited) zp_raise(3, ERR_NO_SUPPORT);
  x_file_size = static_cast<int64_t>(def_redo_file_size) * MIB;
  char *path[2] = {build_redo_path(1), build_redo_path(2)};
  if (!path[0] || !path[1]) zp_raise(3, ERR_CRE_FILE);
  int fd[2] = {-1, -1};
  for (int i = 0; i < 2; i++) {
    if (::access(path[i], F_OK) == 0) {
      reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "file(%s) already exists,boot failed", path[i]);
      std::printf("file(%s) already exists,boot failed\r\n", path[i]);
      std::fflush(stdout);
      sys_exit(3);
    }
    fd[i] = open_noatime(path[i], redo_open_flags() | O_CREAT | O_EXCL, 0660);
    bool ok = fd[i] > 0 && size_redo_file(fd[i], x_file_size);
    if (!ok) {
      for (int j = 0; j <= i; j++) {
        if (fd[j] >= 0) {
          ::close(fd[j]);
          ::unlink(path[j]);
        }
      }
      zp_raise(3, ERR_CRE_FILE);
    }
  }
  mc_free(path[0]);
  mc_free(path[1]);
  xlog_hfile[0] = fd[0];
  xlog_hfile[1] = fd[1];
  note_fresh_region(0);
  note_fresh_region(1);
  {
    MutexGuard reg(&x_reg_lock);
    MutexGuard pass(&x_wrt_lock);
    xset_put_pos(0);
    xset_wrt_pos(0);
    x_fill_pos = 0;
    curr_xbuff = nullptr;
    xwrt_head = xwrt_tail = nullptr;
    curr_xbuff = new_xbuff(0);
  }
  x_log_open = true;
  start_writer();
}

void open_redo_log(uint64_t pos) {
  if (!x_mgr_inited) zp_raise(3, ERR_NO_SUPPORT);
  int fd[2] = {-1, -1};
  for (int i = 0; i < 2; i++) {
    char *path = build_redo_path(i + 1);
    fd[i] = path ? open_noatime(path, redo_open_flags(), 0) : -1;
    if (path) mc_free(path);
    if (fd[i] < 0) {
      if (i == 1) ::close(fd[0]);
      zp_raise(7, ERR_REDO_OPEN);
    }
    struct stat st;
    int64_t size = fstat(fd[i], &st) == 0 ? st.st_size : -1;
    if (x_file_size == 0) x_file_size = size;
    // The size must also be a whole number of MiB: positions are mapped
    // onto the files by it.
    if (size != x_file_size || size <= 0 || size % MIB != 0) {
      ::close(fd[i]);
      if (i == 1) ::close(fd[0]);
      zp_raise(7, ERR_REDO_SIZE);
    }
  }
  xlog_hfile[0] = fd[0];
  xlog_hfile[1] = fd[1];
  note_fresh_region(0);
  note_fresh_region(1);
  {
    MutexGuard reg(&x_reg_lock);
    MutexGuard pass(&x_wrt_lock);
    XBuff *b = pin_xbuff(pos >> XBUFF_SHIFT);
    MutexGuard lock(&x_buff_lock);
    make_chain_locked(b);
    xset_put_pos(pos);
    xset_wrt_pos(pos);
    x_fill_pos = pos;
  }
  x_log_open = true;
  start_writer();
}

void set_curr_xpos(uint64_t pos) {
  MutexGuard reg(&x_reg_lock);
  MutexGuard pass(&x_wrt_lock);
  {
    MutexGuard lock(&x_buff_lock);
    XBuff *b = xwrt_head;
    while (b) {
      XBuff *next = b->next;
      b->next = nullptr;
      xbuff_unpin_locked(b);
      b = next;
    }
    xwrt_head = xwrt_tail = curr_xbuff = nullptr;
  }
  XBuff *b = pin_xbuff(pos >> XBUFF_SHIFT);
  MutexGuard lock(&x_buff_lock);
  make_chain_locked(b);
  xset_put_pos(pos);
  xset_wrt_pos(pos);
  x_fill_pos = pos;
}

void read_xbytes(int dir, int n, uint64_t &pos, void *out) {
  if (n < 0 || (dir <= 0 && static_cast<uint64_t>(n) > pos)) zp_raise(3, ERR_BAD_ARGS);
  uint64_t p = dir > 0 ? pos : pos - static_cast<uint64_t>(n);
  char *dst = static_cast<char *>(out);
  int left = n;
  while (left > 0) {
    XBuff *b = pin_xbuff(p >> XBUFF_SHIFT);
    int off = static_cast<int>(p & XBUFF_MASK);
    int m = XBUFF_SIZE - off;
    if (m > left) m = left;
    std::memcpy(dst, b->data + off, static_cast<size_t>(m));
    unpin_xbuff(b);
    dst += m;
    left -= m;
    p += static_cast<uint64_t>(m);
  }
  if (dir > 0) pos += static_cast<uint64_t>(n);
  else pos -= static_cast<uint64_t>(n);
}

void repin_xbuff(uint64_t pos) {
  // Every cached buffer from pos on is reloaded in place, under the buffer
  // mutex; buffers still being loaded by a reader are left to it.
  MutexGuard lock(&x_buff_lock);
  uint64_t first = pos >> XBUFF_SHIFT;
  xbuff_for_each_hashed(
      [](XBuff *b, void *arg) {
        if (b->state == 0 || b->no < *static_cast<uint64_t *>(arg)) return;
        if (log_archive_mode == 0) {
          std::memset(b->data, 0, XBUFF_SIZE);
          return;
        }
        load_bytes(b->no, b->data);
      },
      &first);
}

bool resize_redo_files(int mib) {
  if (mib <= 0) zp_raise(3, ERR_BAD_ARGS);
  if (static_cast<int64_t>(mib) * MIB == x_file_size) return false;
  {
    MutexGuard reg(&x_reg_lock);
    flush_redo_log(0);
    MutexGuard pass(&x_wrt_lock);
    int64_t size = static_cast<int64_t>(mib) * MIB;
    for (int i = 0; i < 2; i++)
      if (!size_redo_file(xlog_hfile[i], size)) {
        reg_sys_trace("IO_ERR", "resizing REDO%d.LOG failed: %s", i + 1, std::strerror(errno));
        for (int j = 0; j <= i; j++) (void)size_redo_file(xlog_hfile[j], x_file_size);
        zp_raise(3, ERR_CRE_FILE);
      }
    x_file_size = size;
    note_fresh_region(0);
    note_fresh_region(1);
    // Positions are mapped onto the files by the new size from now on.
    MutexGuard ctl(&ctl_op_lock);
    g_ctl_var.LAST_XFN = static_cast<int32_t>(xput_pos() / static_cast<uint64_t>(size));
  }
  return true;
}

// The checkpoint before the resize makes the stream before the put position
// unneeded (the new size maps it elsewhere in the files); the one after it
// records the new mapping's position.
void set_redo_size(int mib) {
  if (mib <= 0) zp_raise(3, ERR_BAD_ARGS);
  if (static_cast<int64_t>(mib) * MIB == x_file_size) return;
  forcibly_checkpoint(true);
  if (resize_redo_files(mib)) forcibly_checkpoint(true);
}

void close_redo_log() {
  if (xthd_state == 0) return;
  __atomic_or_fetch(&xthd_state, 0x80, __ATOMIC_ACQ_REL);
  sem_post(&x_sema);
  while (__atomic_load_n(&xthd_state, __ATOMIC_ACQUIRE) & 0x0F) sleep_ms(1);
  while (archiving_fn != -1) sleep_ms(1);
  x_log_open = false;
  for (int i = 0; i < 2; i++) {
    if (xlog_hfile[i] >= 0 && ftruncate(xlog_hfile[i], x_file_size) != 0)
      reg_sys_trace("IO_ERR", "sizing REDO%d.LOG at close failed: %s", i + 1, std::strerror(errno));
    close_fd(xlog_hfile[i]);
  }
  {
    MutexGuard lock(&x_arch_lock);
    close_fd(curr_arch_hfile);
    curr_arch_fn = -1;
  }
  // A clean close is recorded only when everything registered is durable.
  if (xwrt_pos() >= xput_pos()) {
    pthread_mutex_lock(&ctl_op_lock);
    g_ctl_var.state = CTL_STATE_CLOSED;
    g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(xput_pos());
    pthread_mutex_unlock(&ctl_op_lock);
    save_ctl();
  } else {
    reg_sys_trace("IO_ERR", "redo log closed with positions %llu to %llu not durable",
                  static_cast<unsigned long long>(xwrt_pos()), static_cast<unsigned long long>(xput_pos()));
  }
  {
    MutexGuard lock(&x_buff_lock);
    XBuff *b = xwrt_head;
    while (b) {
      XBuff *next = b->next;
      b->next = nullptr;
      xbuff_unpin_locked(b);
      b = next;
    }
    xwrt_head = xwrt_tail = curr_xbuff = nullptr;
  }
  xthd_state = 0;
}

// ---- threads ------------------------------------------------------------------
namespace {
// The writer's idle wait: until a post, at most 10 ms.
void wait_for_work() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += 10 * 1000 * 1000;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(&x_sema, &ts) != 0 && errno == EINTR) {
  }
}
}  // namespace

void xlog_wrt_daem(Thd *self) {
  __atomic_or_fetch(&xthd_state, 1, __ATOMIC_ACQ_REL);
  int after_stop = -1;
  for (;;) {
    if (self) __atomic_store_n(&self->working, static_cast<int16_t>(0), __ATOMIC_RELAXED);
    // Once the stop is asked and everything registered is written, the last
    // passes run back to back: the close is waiting for the writer to end.
    if (after_stop < 0 || xwrt_pos() < xput_pos()) wait_for_work();
    if (self) __atomic_store_n(&self->working, static_cast<int16_t>(1), __ATOMIC_RELAXED);
    try {
      write_pass();
    } catch (ZPEx &) {
      // A pass never ends the writer; the next one tries again.
    }
    if (self) self->loop_cnt++;
    if (after_stop < 0 && (__atomic_load_n(&xthd_state, __ATOMIC_ACQUIRE) & 0x80)) after_stop = 3;
    if (after_stop >= 0 && after_stop-- == 0) break;
  }
  __atomic_store_n(&xthd_state, 0, __ATOMIC_RELEASE);
}

void xlog_arch_daem(Thd *) {
  int32_t n = archiving_fn;
  if (n < 0) return;
  int mode = log_archive_mode;
  char *redo_path = build_redo_path((n % 2) + 1);
  char *arch_path = build_arch_path(mode, n);
  if (!redo_path || !arch_path) {
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", arch_path ? arch_path : "(no archive directory)");
  } else if (mode == 2) {
    archive_move(n, redo_path, arch_path);
  } else {
    archive_copy(n, redo_path, arch_path);
  }
  if (redo_path) mc_free(redo_path);
  if (arch_path) mc_free(arch_path);
  archiving_fn = -1;
}
