// The backup file container; see backup_file.h.
#include "storage/backup_file.h"

#include <fcntl.h>
#include <lz4.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "crypto/mac_stream.h"
#include "crypto/turing.h"
#include "frame/error.h"

namespace {

constexpr int kErrCreateFile = 834;  // "创建导出文件%s失败"
constexpr int kErrOpenFile = 839;    // the file cannot be opened or read
constexpr int kErrDamaged = 822;     // "备份数据含有错误(%s)"
constexpr int kErrIncomplete = 1199; // "备份文件%s不完整"
constexpr int64_t kHeadFixed = 8 + 1 + 4;
constexpr int64_t kMaxName = 4096;
// A block's raw length above this is no block a writer makes (one value of
// a row at most, and values are at most 2 GiB less one): damage.
constexpr int64_t kMaxBlockRaw = int64_t{1} << 31;
constexpr int kMovePiece = 32768;

bool name_eq(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

void put_le(char *p, uint64_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = static_cast<char>(v >> (8 * i));
}

uint64_t get_le(const char *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Whole reads and writes at an offset; false on an error or a short read.
bool pread_all(int fd, void *buf, int64_t n, int64_t off, int64_t *got = nullptr) {
  int64_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<char *>(buf) + done, static_cast<size_t>(n - done), off + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  if (got != nullptr) *got = done;
  return done == n;
}

bool pwrite_all(int fd, const void *buf, int64_t n, int64_t off) {
  int64_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, static_cast<const char *>(buf) + done, static_cast<size_t>(n - done), off + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += r;
  }
  return true;
}

int64_t file_size(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

void sync_dir_of(const std::string &path) {
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  int d = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

// The calling thread runs only where no other thread wants the processor
// (the idle policy: a thread that wakes takes the processor from it at
// once), or at the lowest priority when that policy cannot be had.
void lowest_priority() {
  const sched_param none{};
  if (sched_setscheduler(0, SCHED_IDLE, &none) != 0)
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
  if (bf_idle_thread_hook != nullptr) bf_idle_thread_hook();
}

}  // namespace

void (*bf_idle_thread_hook)() = nullptr;

// The background writer: a ring of kBgUnits units, the ones from head on
// (count of them) pending, the first `claimed` of those taken or done by a
// compressing thread; a pending unit is touched only by the thread that
// claimed it and then by the one thread writing (writing set), which
// writes the head unit once it is packed. The owner fills the first free
// unit outside the lock.
struct SimpleBackupFile::BgWriter {
  // Few: the copy, at the statement's priority, waits for the threads when
  // it runs ahead, so under load the whole backup moves at their pace and
  // the clients keep theirs (a ring of 32 units let the copy run ahead, and
  // 8 clients kept about 47-69% of their rate instead of about 82%).
  static constexpr size_t kBgUnits = 4;
  static constexpr int kBgMaxThreads = 4;
  // The threads' priority lets them starve on a busy machine. When the
  // owner has waited this long for them once, it does all the remaining
  // work itself at its own priority (owner_only, for the rest of the
  // writer's life): an ONLINE backup must not fall behind the redo it has
  // to copy, and a backup must not stall. A unit takes them well under a
  // millisecond when they get a processor.
  static constexpr int kStallMs = 50;
  struct Unit {
    std::vector<char> in, out;
    int64_t len = 0, out_len = 0;
    bool packed = false;
  };
  std::mutex mu;
  std::condition_variable work;  // the threads wait for a unit to pack or write, or the stop
  std::condition_variable room;  // the owner waits for a free unit or none pending
  Unit units[kBgUnits];
  size_t head = 0, count = 0, claimed = 0;
  bool writing = false, stop = false, failed = false, owner_only = false;
  std::vector<std::thread> ths;
};

SimpleBackupFile::SimpleBackupFile(int fd, std::string os_path, std::string part)
    : fd_(fd), os_path_(std::move(os_path)), part_(std::move(part)), wbuf_(BUF_SIZE) {}

SimpleBackupFile::~SimpleBackupFile() {
  stop_background_threads();
  if (fd_ >= 0) close(fd_);
  if (!part_.empty()) unlink(part_.c_str());
  delete cipher_;
  std::memset(key_, 0, sizeof key_);
}

void SimpleBackupFile::damaged() const {
  zp_raise(ZP_ERROR, kErrDamaged, has_name_ ? name_.c_str() : os_path_.c_str());
}

bool SimpleBackupFile::put_ok(const void *data, int64_t n) {
  const int64_t off = lseek(fd_, 0, SEEK_CUR);
  if (off < 0 || !pwrite_all(fd_, data, n, off) || lseek(fd_, off + n, SEEK_SET) < 0) return false;
  if (wb_step_ > 0) pace_writeback(off + n);
  return true;
}

void SimpleBackupFile::put(const void *data, int64_t n) {
  if (!put_ok(data, n)) zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
}

// Contract: once step bytes past the last run are written, waits until the
// run started before is on the disk and starts the write of the new one.
// The file is written from its start on, so the runs follow its growth;
// bytes written again below a run go out with the final sync. A run ends
// at a page boundary: the page the next write goes on filling is not under
// write-back, where that write would wait for the disk. A failed
// write-back is not told here: the final sync reports it.
void SimpleBackupFile::pace_writeback(int64_t end) {
  static const int64_t page = std::max<int64_t>(sysconf(_SC_PAGESIZE), 512);
  if (end > wb_high_) wb_high_ = end;
  const int64_t upto = wb_high_ - wb_high_ % page;
  if (upto - wb_started_ < wb_step_) return;
  if (wb_started_ > wb_done_)
    (void)sync_file_range(fd_, wb_done_, wb_started_ - wb_done_,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  wb_done_ = wb_started_;
  (void)sync_file_range(fd_, wb_started_, upto - wb_started_, SYNC_FILE_RANGE_WRITE);
  wb_started_ = upto;
}

// Contract: one unit of data (the whole buffer, or one large write) goes
// out compressed as one block when compression is on, enciphered when the
// cipher is on; data itself is not changed. False when it could not be
// compressed or written. Raises nothing: the background writer runs it.
bool SimpleBackupFile::unit_out(const char *data, int64_t n) {
  if (n <= 0) return true;
  if (compress_mode_ > 0) {
    int64_t len = 0;
    return unit_pack(data, n, block_, len) && unit_write(block_.data(), len);
  }
  if (cipher_mode_ > 0 && cipher_ != nullptr) {
    std::vector<char> copy(data, data + n);
    encrypt(copy.data(), n);
    return put_ok(copy.data(), n);
  }
  return put_ok(data, n);
}

bool SimpleBackupFile::unit_pack(const char *data, int64_t n, std::vector<char> &out, int64_t &out_len) {
  const int bound = LZ4_compressBound(static_cast<int>(n));
  if (static_cast<int64_t>(out.size()) < 8 + bound) out.resize(static_cast<size_t>(8 + bound));
  const int c = LZ4_compress_default(data, out.data() + 8, static_cast<int>(n), bound);
  if (c <= 0) return false;
  put_le(out.data(), static_cast<uint32_t>(c), 4);
  put_le(out.data() + 4, static_cast<uint32_t>(n), 4);
  out_len = 8 + c;
  return true;
}

bool SimpleBackupFile::unit_write(char *bytes, int64_t n) {
  encrypt(bytes, n);
  return put_ok(bytes, n);
}

// The unit goes out now, or to the background writer when one runs.
void SimpleBackupFile::put_unit(const char *data, int64_t n, std::vector<char> *take) {
  if (n <= 0) return;
  if (bg_ == nullptr) {
    if (!unit_out(data, n)) zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
    return;
  }
  BgWriter &w = *bg_;
  size_t at;
  {
    std::unique_lock<std::mutex> g(w.mu);
    bg_wait(g, true);
    if (w.failed) zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
    at = (w.head + w.count) % BgWriter::kBgUnits;
  }
  BgWriter::Unit &u = w.units[at];
  if (take != nullptr) {
    u.in.swap(*take);
    if (take->size() < static_cast<size_t>(BUF_SIZE)) take->resize(static_cast<size_t>(BUF_SIZE));
  } else {
    u.in.assign(data, data + n);
  }
  u.len = n;
  u.packed = false;
  {
    std::lock_guard<std::mutex> g(w.mu);
    w.count++;
  }
  w.work.notify_one();
}

void SimpleBackupFile::drain() {
  if (bg_ == nullptr) return;
  BgWriter &w = *bg_;
  std::unique_lock<std::mutex> g(w.mu);
  bg_wait(g, false);
  if (w.failed) zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
}

// Contract: called with the writer's lock held (g), released only while a
// unit is packed or written. The head unit is written when it is packed
// and no one writes, else the first unit no one claimed is packed (a unit
// is packed by the one that claimed it); false when neither can be done
// now. After a failure units are dropped unwritten, as the threads do.
bool SimpleBackupFile::bg_step(std::unique_lock<std::mutex> &g) {
  BgWriter &w = *bg_;
  if (!w.writing && w.count > 0 && w.units[w.head].packed) {
    BgWriter::Unit &u = w.units[w.head];
    const bool skip = w.failed;
    w.writing = true;
    g.unlock();
    bool ok = true;
    if (!skip) ok = compress_mode_ > 0 ? unit_write(u.out.data(), u.out_len) : unit_write(u.in.data(), u.len);
    g.lock();
    if (!ok) w.failed = true;
    w.writing = false;
    w.head = (w.head + 1) % BgWriter::kBgUnits;
    w.count--;
    w.claimed--;
    return true;
  }
  if (w.claimed < w.count) {
    BgWriter::Unit &u = w.units[(w.head + w.claimed) % BgWriter::kBgUnits];
    w.claimed++;
    const bool skip = w.failed || compress_mode_ <= 0;
    g.unlock();
    const bool ok = skip || unit_pack(u.in.data(), u.len, u.out, u.out_len);
    g.lock();
    if (!ok) w.failed = true;
    u.packed = true;
    return true;
  }
  return false;
}

// Contract: the owner's wait, with the writer's lock held (g), until a unit
// is free (for_room; or a unit failed) or none is pending. Once one such
// wait has lasted kStallMs the owner takes every step itself from then on,
// waiting only for a unit a thread still holds.
void SimpleBackupFile::bg_wait(std::unique_lock<std::mutex> &g, bool for_room) {
  BgWriter &w = *bg_;
  auto done = [&] { return for_room ? w.count < BgWriter::kBgUnits || w.failed : w.count == 0; };
  while (!done()) {
    if (w.owner_only) {
      if (!bg_step(g)) w.room.wait(g);  // a unit a thread still packs or writes
      continue;
    }
    if (!w.room.wait_for(g, std::chrono::milliseconds(BgWriter::kStallMs), done)) w.owner_only = true;
  }
}

// Contract: each thread, under lowest_priority, writes the head unit when
// it is packed and no other thread writes, else packs (compresses) the
// first pending unit not yet claimed; units are written in the order they
// were made, each enciphered just before its write, so the cipher's stream
// runs over the bytes in file order. After a failure the units are dropped
// unwritten.
void SimpleBackupFile::begin_background_writer(int threads) {
  if (bg_ != nullptr) return;
  if (threads <= 0) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  }
  threads = std::clamp(threads, 1, BgWriter::kBgMaxThreads);
  // Without compression there is nothing to do side by side.
  if (compress_mode_ <= 0) threads = 1;
  bg_ = new BgWriter;
  BgWriter &w = *bg_;
  auto run = [this, &w] {
    // Below every other thread of the server: the units wait while the
    // server has other work, and the writer of the file waits for them.
    lowest_priority();
    std::unique_lock<std::mutex> g(w.mu);
    for (;;) {
      // Once the owner took the work over, a thread takes no new step.
      if (!w.owner_only && bg_step(g)) {
        // A written unit frees room for the owner, a packed one may be the
        // head another thread (or the owner) waits to write.
        w.room.notify_one();
        w.work.notify_all();
        continue;
      }
      if (w.stop && (w.count == 0 || w.owner_only)) return;
      w.work.wait(g);
    }
  };
  for (int i = 0; i < threads; i++) w.ths.emplace_back(run);
}

void SimpleBackupFile::stop_background_threads() {
  if (bg_ == nullptr) return;
  {
    std::lock_guard<std::mutex> g(bg_->mu);
    bg_->stop = true;
  }
  bg_->work.notify_all();
  for (std::thread &t : bg_->ths) t.join();
  delete bg_;
  bg_ = nullptr;
}

void SimpleBackupFile::end_background_writer() {
  if (bg_ == nullptr) return;
  bool failed;
  {
    std::unique_lock<std::mutex> g(bg_->mu);
    bg_wait(g, false);
    failed = bg_->failed;
  }
  stop_background_threads();
  if (failed) zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
}

void SimpleBackupFile::flush_buffer() {
  if (fill_ == 0) return;
  const int64_t n = fill_;
  fill_ = 0;
  put_unit(wbuf_.data(), n, &wbuf_);
}

void SimpleBackupFile::flush() {
  flush_buffer();
  drain();
}

void SimpleBackupFile::entry_begin(const char *name) {
  drain();
  const int64_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
  const int32_t nl = static_cast<int32_t>(std::strlen(name));
  std::vector<char> head(static_cast<size_t>(kHeadFixed + nl));
  put_le(head.data(), 0, 8);
  head[8] = 'S';
  put_le(head.data() + 9, static_cast<uint32_t>(nl), 4);
  std::memcpy(head.data() + kHeadFixed, name, static_cast<size_t>(nl));
  put(head.data(), static_cast<int64_t>(head.size()));
  start_ = end;
  len_ = 0;
  data_start_ = pos_ = kHeadFixed + nl;
  name_ = name;
  has_name_ = true;
  if (cipher_mode_ > 0) init_encryptor();
}

void SimpleBackupFile::entry_end() {
  flush();
  const int64_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
  char len[8];
  put_le(len, static_cast<uint64_t>(end - start_), 8);
  if (!pwrite_all(fd_, len, 8, start_)) zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
  len_ = pos_ = end - start_;
}

bool SimpleBackupFile::read_header() {
  drain();
  char head[kHeadFixed];
  int64_t got = 0;
  pread_all(fd_, head, 8, start_, &got);
  name_.clear();
  has_name_ = false;
  len_ = got == 8 ? static_cast<int64_t>(get_le(head, 8)) : 0;
  data_start_ = pos_ = 8;
  if (len_ == 0) return false;
  if (pread_all(fd_, head + 8, 1, start_ + 8) && head[8] == 'S') {
    int32_t nl = 0;
    if (pread_all(fd_, head + 9, 4, start_ + 9)) nl = static_cast<int32_t>(get_le(head + 9, 4));
    if (nl < 0 || nl > kMaxName) nl = 0;
    name_.resize(static_cast<size_t>(nl));
    int64_t n = 0;
    pread_all(fd_, name_.data(), nl, start_ + kHeadFixed, &n);
    name_.resize(static_cast<size_t>(n));
    has_name_ = true;
    data_start_ = pos_ = kHeadFixed + n;
  }
  lseek(fd_, start_ + data_start_, SEEK_SET);
  return true;
}

const char *SimpleBackupFile::first_entry() {
  start_ = 0;
  read_header();
  return has_name_ ? name_.c_str() : nullptr;
}

const char *SimpleBackupFile::next_entry() {
  start_ += len_;
  if (len_ <= 0 || !read_header()) {
    name_.clear();
    has_name_ = false;
    len_ = 0;
    return nullptr;
  }
  if (cipher_mode_ > 0) init_encryptor();
  if (compress_mode_ > 0) stage_pos_ = stage_fill_ = 0;
  return has_name_ ? name_.c_str() : nullptr;
}

bool SimpleBackupFile::to_entry(const char *name) {
  const char *n = first_entry();
  while (n != nullptr) {
    if (name_eq(n, name)) {
      if (cipher_mode_ > 0) init_encryptor();
      stage_pos_ = stage_fill_ = 0;
      return true;
    }
    n = next_entry();
  }
  return false;
}

void SimpleBackupFile::to_entry_begin() {
  pos_ = data_start_;
  flush();
  lseek(fd_, start_ + data_start_, SEEK_SET);
}

bool SimpleBackupFile::to_entry_end() {
  if (len_ <= 0) return false;
  flush();
  pos_ = len_;
  lseek(fd_, start_ + len_, SEEK_SET);
  return true;
}

int64_t SimpleBackupFile::get(void *buf, int64_t n) {
  if (pos_ + n > len_) n = len_ - pos_;
  if (n <= 0) return 0;
  int64_t got = 0;
  pread_all(fd_, buf, n, start_ + pos_, &got);
  if (got != n) zp_raise(ZP_ERROR, kErrIncomplete, os_path_.c_str());
  pos_ += n;
  decrypt(static_cast<char *>(buf), n);
  return n;
}

int64_t SimpleBackupFile::read_file(void *buf, int64_t n) {
  if (n <= 0) return 0;
  drain();
  if (compress_mode_ <= 0) return get(buf, n);
  char *out = static_cast<char *>(buf);
  int64_t done = 0;
  const int64_t have = stage_fill_ - stage_pos_;
  if (have >= n) {
    std::memcpy(out, stage_.data() + stage_pos_, static_cast<size_t>(n));
    stage_pos_ += n;
    return n;
  }
  if (have > 0) std::memcpy(out, stage_.data() + stage_pos_, static_cast<size_t>(have));
  done = have;
  stage_pos_ = stage_fill_ = 0;
  while (done < n && pos_ < len_) {
    char head[8];
    if (get(head, 8) != 8) damaged();
    const int64_t c = static_cast<int32_t>(get_le(head, 4));
    const int64_t r = static_cast<int32_t>(get_le(head + 4, 4));
    if (c <= 0 || r <= 0 || r > kMaxBlockRaw || c > LZ4_compressBound(static_cast<int>(r)) || pos_ + c > len_)
      damaged();
    if (static_cast<int64_t>(cread_.size()) < c) cread_.resize(static_cast<size_t>(c));
    if (get(cread_.data(), c) != c) damaged();
    const int64_t want = n - done;
    if (want < r) {
      if (static_cast<int64_t>(stage_.size()) < r) stage_.resize(static_cast<size_t>(r));
      if (LZ4_decompress_safe(cread_.data(), stage_.data(), static_cast<int>(c), static_cast<int>(r)) != r)
        damaged();
      std::memcpy(out + done, stage_.data(), static_cast<size_t>(want));
      stage_pos_ = want;
      stage_fill_ = r;
      return n;
    }
    if (LZ4_decompress_safe(cread_.data(), out + done, static_cast<int>(c), static_cast<int>(r)) != r) damaged();
    done += r;
  }
  return done;
}

int64_t SimpleBackupFile::write_file(const void *data, int64_t n) {
  if (n <= 0) return 0;
  pos_ += n;
  if (fill_ + n <= BUF_SIZE) {
    std::memcpy(wbuf_.data() + fill_, data, static_cast<size_t>(n));
    fill_ += n;
    return n;
  }
  flush_buffer();
  if (n <= BUF_SIZE / 2) {
    std::memcpy(wbuf_.data(), data, static_cast<size_t>(n));
    fill_ = n;
    return n;
  }
  put_unit(static_cast<const char *>(data), n);
  return n;
}

// Contract: the entries behind the deleted one move down by its length in
// 32 KiB pieces; the file is cut at the end of the last whole entry. A
// later entry that was never ended (length 0) or runs past the end of the
// file ends the move there, and what follows is cut off.
void SimpleBackupFile::delete_entry(const char *name) {
  flush();
  if (!to_entry(name)) return;
  const int64_t dst0 = start_, dlen = len_;
  const int64_t size = file_size(fd_);
  int64_t dst = dst0, src = dst0 + dlen;
  std::vector<char> piece(kMovePiece);
  while (src < size) {
    char lb[8];
    if (!pread_all(fd_, lb, 8, src)) break;
    const int64_t l = static_cast<int64_t>(get_le(lb, 8));
    if (l < kHeadFixed || src + l > size) break;
    for (int64_t k = 0; k < l;) {
      const int64_t m = l - k < kMovePiece ? l - k : kMovePiece;
      if (!pread_all(fd_, piece.data(), m, src + k) || !pwrite_all(fd_, piece.data(), m, dst + k))
        zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
      k += m;
    }
    src += l;
    dst += l;
  }
  if (ftruncate(fd_, dst) != 0) zp_raise(ZP_ERROR, kErrCreateFile, os_path_.c_str());
  lseek(fd_, dst, SEEK_SET);
  start_ = dst;
  len_ = 0;
  name_.clear();
  has_name_ = false;
}

void SimpleBackupFile::close_file() {
  if (fd_ < 0) return;
  flush();
  close(fd_);
  fd_ = -1;
}

void SimpleBackupFile::set_encrypt_mode(int mode, const char *key, int length) {
  drain();
  cipher_mode_ = mode;
  if (mode <= 0) return;
  key_len_ = length < 0 ? 0 : (length > 32 ? 32 : length);
  std::memset(key_, 0, sizeof key_);
  std::memcpy(key_, key, static_cast<size_t>(key_len_));
}

void SimpleBackupFile::init_encryptor() {
  drain();
  if (cipher_ == nullptr) cipher_ = new TuringCtx;
  std::memset(static_cast<void *>(cipher_), 0, sizeof(TuringCtx));
  turing_stream_init(cipher_, reinterpret_cast<const uint8_t *>(key_), key_len_);
}

void SimpleBackupFile::encrypt(char *bytes, int64_t n) {
  if (cipher_mode_ <= 0 || n <= 0 || cipher_ == nullptr) return;
  turing_stream_xor(cipher_, reinterpret_cast<uint8_t *>(bytes), static_cast<uint64_t>(n));
}

void SimpleBackupFile::decrypt(char *bytes, int64_t n) { encrypt(bytes, n); }

void SimpleBackupFile::set_compress_mode(int mode) {
  drain();
  compress_mode_ = mode;
  if (mode > 0 && block_.size() < static_cast<size_t>(8 + LZ4_compressBound(BUF_SIZE)))
    block_.resize(static_cast<size_t>(8 + LZ4_compressBound(BUF_SIZE)));
}

// ---- files ------------------------------------------------------------------------

namespace {

// The temporary file of a writer, locked so that two writers of one target
// do not share it (a part left by a crash is taken over).
int open_part(const std::string &part) {
  int fd = open(part.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOATIME, 0660);
  if (fd < 0 && errno == EPERM) fd = open(part.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    errno = EBUSY;
    return -1;
  }
  return fd;
}

}  // namespace

SimpleBackupFile *bf_create(const char *os_path) {
  std::string part = std::string(os_path) + ".part";
  int fd = open_part(part);
  if (fd < 0) return nullptr;
  return new SimpleBackupFile(fd, os_path, part);
}

SimpleBackupFile *bf_open(const char *os_path) {
  int fd = open(os_path, O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(os_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return nullptr;
  }
  return new SimpleBackupFile(fd, os_path, "");
}

SimpleBackupFile *bf_open_copy(const char *os_path) {
  int in = open(os_path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return nullptr;
  std::string part = std::string(os_path) + ".part";
  int fd = open_part(part);
  if (fd < 0) {
    int e = errno;
    close(in);
    errno = e == ENOENT ? EACCES : e;
    return nullptr;
  }
  auto *bf = new SimpleBackupFile(fd, os_path, part);
  std::vector<char> piece(1 << 20);
  for (int64_t off = 0;;) {
    int64_t got = 0;
    pread_all(in, piece.data(), static_cast<int64_t>(piece.size()), off, &got);
    if (got <= 0) break;
    if (!pwrite_all(fd, piece.data(), got, off)) {
      close(in);
      delete bf;
      errno = EIO;
      return nullptr;
    }
    off += got;
  }
  close(in);
  return bf;
}

void bf_close(BackupFile *bf) {
  if (bf == nullptr) return;
  auto *s = static_cast<SimpleBackupFile *>(bf);
  try {
    s->close_file();
  } catch (ZPEx &) {
  }
  delete s;
}

// ---- the check entry ------------------------------------------------------------------

namespace {

constexpr uint8_t kCheckVersion = 1;

// The check value of n bytes of fd from off into out; false when they
// cannot be read whole, or when stop is set (looked at before each 1 MiB
// piece; pieces counts the pieces done). The digest may raise (it cannot
// start); callers on other threads catch that.
bool range_mac_into(int fd, int64_t off, int64_t n, const char *key, int key_len, std::string &out,
                    const std::atomic<bool> *stop = nullptr, std::atomic<uint64_t> *pieces = nullptr) {
  MacStream m(key, key_len);
  std::vector<char> piece(1 << 20);
  for (int64_t k = 0; k < n;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const int64_t want = n - k < static_cast<int64_t>(piece.size()) ? n - k : static_cast<int64_t>(piece.size());
    if (!pread_all(fd, piece.data(), want, off + k)) return false;
    m.update(piece.data(), static_cast<size_t>(want));
    k += want;
    if (pieces != nullptr) pieces->fetch_add(1, std::memory_order_relaxed);
  }
  uint8_t v[MAC_STREAM_LEN];
  m.final(v);
  out.assign(reinterpret_cast<char *>(v), MAC_STREAM_LEN);
  return true;
}

std::string text_mac(const std::string &data, const char *key, int key_len) {
  MacStream m(key, key_len);
  m.update(data.data(), data.size());
  uint8_t out[MAC_STREAM_LEN];
  m.final(out);
  return std::string(reinterpret_cast<char *>(out), MAC_STREAM_LEN);
}

// The entries of the whole file: (start, length, name) each, up to the end
// of the chain; complete is false when the chain stops before the end of
// the file or an entry runs past it.
struct BfWalk {
  struct Ent {
    int64_t start, len;
    std::string name;
  };
  std::vector<Ent> ents;
  bool complete = true;
};

BfWalk walk_file(int fd) {
  BfWalk w;
  const int64_t size = file_size(fd);
  int64_t off = 0;
  while (off < size) {
    char head[kHeadFixed];
    if (!pread_all(fd, head, kHeadFixed, off)) {
      w.complete = false;
      break;
    }
    const int64_t len = static_cast<int64_t>(get_le(head, 8));
    const int64_t nl = static_cast<int32_t>(get_le(head + 9, 4));
    if (len < kHeadFixed || off + len > size || head[8] != 'S' || nl < 0 || nl > kMaxName ||
        kHeadFixed + nl > len) {
      w.complete = false;
      break;
    }
    std::string name(static_cast<size_t>(nl), '\0');
    if (!pread_all(fd, name.data(), nl, off + kHeadFixed)) {
      w.complete = false;
      break;
    }
    w.ents.push_back({off, len, name});
    off += len;
  }
  return w;
}

// What entry_macs_into's threads share. A helper holds it by a shared
// pointer, so a caller that took the work over need not wait for helpers
// that get no processor: they end whenever they next run.
struct MacJob {
  struct Range {
    int64_t start, len;
  };
  int fd = -1;  // a duplicate of the caller's, closed with the job (own_fd)
  bool own_fd = false;
  std::vector<Range> ranges;
  std::string key;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false}, raised{false}, taken_over{false};
  std::atomic<uint64_t> pieces{0};
  std::mutex mu;  // guards out, have and ended
  std::condition_variable ended_cv;
  std::vector<std::string> out;
  std::vector<char> have;
  size_t ended = 0;
  ~MacJob() {
    if (own_fd) close(fd);
    explicit_bzero(key.data(), key.size());  // the password's copy goes with the job
  }
  bool value_of(size_t i, std::string &v, bool watched) {
    return range_mac_into(fd, ranges[i].start, ranges[i].len, key.data(), static_cast<int>(key.size()), v,
                          watched ? &taken_over : nullptr, watched ? &pieces : nullptr);
  }
  void publish(size_t i, std::string &v) {
    std::lock_guard<std::mutex> g(mu);
    if (!have[i]) {
      out[i].swap(v);
      have[i] = 1;
    }
  }
  // A thread's share: entries claimed in order until none is left, one
  // failed or the caller took the rest over.
  void work() {
    try {
      std::string v;
      for (size_t i; !failed.load() && !taken_over.load() && (i = next.fetch_add(1)) < ranges.size();) {
        if (value_of(i, v, true))
          publish(i, v);
        else if (!taken_over.load())
          failed = true;
      }
    } catch (...) {
      // Nothing may leave a helper thread; the error is raised again below.
      raised = true;
      failed = true;
    }
  }
};

// Contract: the check values of the first count entries of w, in their
// order, into out. Each value is independent of the others, so a file of
// several megabytes is read on up to kMacThreads threads, an entry each at
// a time; a smaller one on the calling thread. With yield, the threads of a
// large file run under lowest_priority while the caller waits: the check of
// a file being written yields to the server's other work. Such threads may
// get no processor on a busy machine: when they finish no 1 MiB piece for
// kStallMs, the caller computes every value not yet had itself and leaves
// them behind. Raises nothing: the error the values could not be had for is
// returned (1199 when an entry cannot be read whole, the digest's when it
// cannot start), 0 when they were. When the descriptor cannot be
// duplicated for the helpers, the caller computes every value alone.
int entry_macs_into(int fd, const BfWalk &w, size_t count, const char *key, int key_len,
                    std::vector<std::string> &out, bool yield = false) {
  constexpr size_t kMacThreads = 4;
  constexpr int64_t kMacAlone = 4 << 20;
  constexpr int kStallMs = 50;
  auto job = std::make_shared<MacJob>();
  int64_t total = 0;
  for (size_t i = 0; i < count; i++) {
    job->ranges.push_back({w.ents[i].start, w.ents[i].len});
    total += w.ents[i].len;
  }
  if (key != nullptr && key_len > 0) job->key.assign(key, static_cast<size_t>(key_len));
  job->out.assign(count, std::string());
  job->have.assign(count, 0);
  const bool alone = total < kMacAlone;
  const size_t threads = alone ? 1 : std::min(kMacThreads, count);
  const bool idle = yield && !alone;
  job->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  job->own_fd = job->fd >= 0;
  if (!job->own_fd) job->fd = fd;
  size_t started = 0;
  try {
    for (size_t t = idle ? 0 : 1; job->own_fd && t < threads; t++) {
      std::thread([job, idle] {
        if (idle) lowest_priority();
        job->work();
        std::lock_guard<std::mutex> g(job->mu);
        job->ended++;
        job->ended_cv.notify_one();
      }).detach();
      started++;
    }
  } catch (...) {
    // A thread that cannot start leaves the work to the others.
  }
  if (!idle || started == 0) job->work();
  {
    std::unique_lock<std::mutex> g(job->mu);
    for (;;) {
      const uint64_t seen = job->pieces.load();
      if (job->ended_cv.wait_for(g, std::chrono::milliseconds(kStallMs), [&] { return job->ended == started; })) break;
      if (idle && job->pieces.load() == seen) {
        job->taken_over = true;
        break;
      }
    }
  }
  if (job->taken_over.load()) {
    // Every value not yet published, here at the caller's priority.
    try {
      std::string v;
      for (size_t i = 0; i < count && !job->failed.load(); i++) {
        {
          std::lock_guard<std::mutex> g(job->mu);
          if (job->have[i]) continue;
        }
        if (job->value_of(i, v, false))
          job->publish(i, v);
        else
          job->failed = true;
      }
    } catch (...) {
      job->raised = true;
      job->failed = true;
    }
  }
  if (job->raised.load()) return ERR_CRYPTO_ALG_IMPL_ERROR;
  if (job->failed.load()) return kErrIncomplete;
  std::lock_guard<std::mutex> g(job->mu);
  out.swap(job->out);
  return 0;
}

// The check values as entry_macs_into gives them; its error is raised
// (1199 naming path), with yield as there.
std::vector<std::string> entry_macs(int fd, const BfWalk &w, size_t count, const char *key, int key_len,
                                    const std::string &path, bool yield) {
  std::vector<std::string> out;
  const int err = entry_macs_into(fd, w, count, key, key_len, out, yield);
  if (err == ERR_CRYPTO_ALG_IMPL_ERROR) zp_raise(ZP_ERROR, err, "SHA-256");
  if (err != 0) zp_raise(ZP_ERROR, err, path.c_str());
  return out;
}

// A descriptor of the regular file at path that a rename is about to
// replace, or -1: the file's pages and space are freed when its last link
// and descriptor go, which then is release_replaced's close, not the rename.
int hold_replaced(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOATIME);
  if (fd < 0) return -1;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Closes the replaced file on a thread of its own under lowest_priority,
// so that freeing a large file's pages is not part of the statement; on
// this thread when no thread can start.
void release_replaced(int fd) {
  if (fd < 0) return;
  try {
    std::thread([fd] {
      lowest_priority();
      close(fd);
    }).detach();
  } catch (...) {
    close(fd);
  }
}

void put_i32(std::string &s, int32_t v) {
  char b[4];
  put_le(b, static_cast<uint32_t>(v), 4);
  s.append(b, 4);
}

}  // namespace

void bf_commit(SimpleBackupFile *bf, const char *key, int key_len) {
  bf->to_entry_end();
  bf->set_encrypt_mode(0, nullptr, 0);
  bf->set_compress_mode(0);
  bf->flush();
  bf->delete_entry(BF_CHECK_ENTRY);
  BfWalk w = walk_file(bf->fd());
  if (!w.complete) zp_raise(ZP_ERROR, kErrCreateFile, bf->path().c_str());
  std::string data;
  data += static_cast<char>(kCheckVersion);
  data += static_cast<char>(key_len > 0 ? 1 : 0);
  put_i32(data, static_cast<int32_t>(w.ents.size()));
  const std::vector<std::string> macs = entry_macs(bf->fd(), w, w.ents.size(), key, key_len, bf->path(), true);
  for (size_t i = 0; i < w.ents.size(); i++) {
    put_i32(data, static_cast<int32_t>(w.ents[i].name.size()));
    data += w.ents[i].name;
    data += macs[i];
  }
  data += text_mac(data, key, key_len);
  bf->entry_begin(BF_CHECK_ENTRY);
  bf->write_file(data.data(), static_cast<int64_t>(data.size()));
  bf->entry_end();
  if (fsync(bf->fd()) != 0) zp_raise(ZP_ERROR, kErrCreateFile, bf->path().c_str());
  const int replaced = hold_replaced(bf->path());
  if (rename(bf->part().c_str(), bf->path().c_str()) != 0) {
    if (replaced >= 0) close(replaced);
    zp_raise(ZP_ERROR, kErrCreateFile, bf->path().c_str());
  }
  bf->set_committed();
  sync_dir_of(bf->path());
  release_replaced(replaced);
}

BfCheck bf_read_check(SimpleBackupFile *bf) {
  BfWalk w = walk_file(bf->fd());
  const char *path = bf->path().c_str();
  if (!w.complete || w.ents.empty() || w.ents.back().name != BF_CHECK_ENTRY) zp_raise(ZP_ERROR, kErrIncomplete, path);
  const BfWalk::Ent &c = w.ents.back();
  const int64_t head = kHeadFixed + static_cast<int64_t>(c.name.size());
  std::string data(static_cast<size_t>(c.len - head), '\0');
  if (!pread_all(bf->fd(), data.data(), static_cast<int64_t>(data.size()), c.start + head))
    zp_raise(ZP_ERROR, kErrIncomplete, path);
  BfCheck out;
  // A check whose layout does not hold is damaged (the entry itself).
  auto bad = [&]() { zp_raise(ZP_ERROR, kErrDamaged, BF_CHECK_ENTRY); };
  if (data.size() < 6 + MAC_STREAM_LEN || static_cast<uint8_t>(data[0]) != kCheckVersion) bad();
  out.keyed = data[1] != 0;
  const int64_t n = static_cast<int32_t>(get_le(data.data() + 2, 4));
  if (n != static_cast<int64_t>(w.ents.size()) - 1) bad();
  size_t p = 6;
  const size_t end = data.size() - MAC_STREAM_LEN;
  for (int64_t i = 0; i < n; i++) {
    if (p + 4 > end) bad();
    const int64_t nl = static_cast<int32_t>(get_le(data.data() + p, 4));
    p += 4;
    if (nl < 0 || p + static_cast<size_t>(nl) + MAC_STREAM_LEN > end) bad();
    out.names.emplace_back(data.data() + p, static_cast<size_t>(nl));
    p += static_cast<size_t>(nl);
    out.digests.emplace_back(data.data() + p, MAC_STREAM_LEN);
    p += MAC_STREAM_LEN;
  }
  if (p != end) bad();
  out.data = data.substr(0, end);
  out.self = data.substr(end);
  return out;
}

BfVerdict bf_verify_detached(int fd, const BfCheck &check, const char *key, int key_len) {
  BfVerdict v;
  try {
    if (text_mac(check.data, key, key_len) != check.self) {
      v.bad = BF_CHECK_ENTRY;
      return v;
    }
  } catch (...) {
    v.error = ERR_CRYPTO_ALG_IMPL_ERROR;
    return v;
  }
  BfWalk w = walk_file(fd);
  // The first entry that differs from the check, by name (the name the
  // check recorded: a damaged name is not repeated) or by value.
  size_t named = 0;
  while (named < check.names.size() && named < w.ents.size() && w.ents[named].name == check.names[named]) named++;
  std::vector<std::string> macs;
  v.error = entry_macs_into(fd, w, named, key, key_len, macs);
  if (v.error != 0) return v;
  for (size_t i = 0; i < named; i++)
    if (macs[i] != check.digests[i]) {
      v.bad = check.names[i];
      return v;
    }
  if (named < check.names.size()) v.bad = check.names[named];
  return v;
}

void bf_raise_verdict(const BfVerdict &v, const std::string &path) {
  if (v.error == ERR_CRYPTO_ALG_IMPL_ERROR) zp_raise(ZP_ERROR, v.error, "SHA-256");
  if (v.error != 0) zp_raise(ZP_ERROR, v.error, path.c_str());
}

std::string bf_verify(SimpleBackupFile *bf, const BfCheck &check, const char *key, int key_len) {
  // On the calling thread the digest's own error is raised as it stands.
  if (text_mac(check.data, key, key_len) != check.self) return BF_CHECK_ENTRY;
  const BfVerdict v = bf_verify_detached(bf->fd(), check, key, key_len);
  bf_raise_verdict(v, bf->path());
  if (v.bad.empty()) bf->first_entry();
  return v.bad;
}
