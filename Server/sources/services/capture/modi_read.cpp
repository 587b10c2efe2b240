// Reading modify logs back; see modi_read.h.
#include "services/capture/modi_read.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "services/capture/modi_log.h"
#include "txn/trans_model.h"

// Reads a partition's change log forward and hands out one record at a time, crossing to the next
// file at an end-of-file record and sleeping while bytes are still missing. The header and data go
// through a read-ahead buffer, while large-object data and the start-position check read the file
// directly. Before a record goes out, its transaction must have ended and must not be in the
// aborted set, which is shared by the process under one mutex and backed by a file of raw ids.
thread_local void (*modi_read_wait_fn)() = nullptr;
thread_local bool (*modi_read_idle_fn)() = nullptr;
int modi_read_data_tries = 600;
int modi_lob_wait_ms = 60000;
int modi_read_open_wait_ms = 100;
// The lambda looks tx_model up at each call, so this initializer does not need the model to exist
// yet.
bool (*modi_trans_running_fn)(uint64_t tid) = [](uint64_t tid) { return tx_model->is_active_trans_g(tid); };
bool (*modi_ensure_root_fn)() = nullptr;

namespace mread {

pthread_mutex_t aborted_mu = PTHREAD_MUTEX_INITIALIZER;
std::unordered_set<uint64_t> aborted;

std::string aborted_path() { return modi_os_root + "/ABORTED.TID"; }

void sleep_ms(int ms) {
  // The nanosecond field must stay below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// A session stop ends a wait: 1 at level 4.
void check_stop() {
  Thd *t = curr_thd();
  if (__atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE) == 0) return;
  // The exchange takes the code and resets it in one step, so one stop request raises only once.
  if (__atomic_exchange_n(&t->abort_code, 0, __ATOMIC_ACQ_REL) == 101) zp_raise(4, ERR_ABORT);
}

int open_ro(int32_t db, uint32_t parti, uint32_t fno) {
  const std::string p = modi_data_path(db, parti, fno);
  return ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
}

// End of file and a read error both end the loop, so a short count does not tell them apart;
// callers treat it as bytes not there yet.
int64_t pread_all(int fd, char *buf, int64_t n, int64_t at) {
  int64_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, static_cast<size_t>(n - got), at + got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

[[noreturn]] void raise_poll(const char *text) { zp_raise(ZP_ERROR, ERR_OBJECT_ERROR, text); }

}  // namespace mread


ModiReader::ModiReader(int32_t d, uint32_t p, uint32_t f, int64_t o) : db(d), parti(p), fno(f), off(o), fd(-1) {
  // A failed open is not raised here: at_record answers false and read_item raises.
  fd = mread::open_ro(db, parti, fno);
}

ModiReader::~ModiReader() {
  if (fd >= 0) ::close(fd);
  std::free(buf);
}

namespace mread {
constexpr int64_t kReadAhead = 1 << 20;
}

// Contract: served from the read-ahead when it holds all n bytes; else the
// read-ahead is filled anew from `at` (at least n bytes asked for, a
// record larger than it read directly). Bytes not yet written are simply
// not there: the next call reads the file again.
int64_t ModiReader::fetch(char *dst, int64_t n, int64_t at) {
  // With 1000 bytes held from offset 0, 64 bytes at 960 would end at 1024, so the buffer is
  // refilled from 960 rather than served in part.
  if (buf != nullptr && at >= buf_at && at + n <= buf_at + buf_len) {
    std::memcpy(dst, buf + (at - buf_at), static_cast<size_t>(n));
    return n;
  }
  if (n > mread::kReadAhead) {
    buf_len = 0;
    return mread::pread_all(fd, dst, n, at);
  }
  if (buf == nullptr) {
    buf = static_cast<char *>(std::malloc(static_cast<size_t>(mread::kReadAhead)));
    if (buf == nullptr) return mread::pread_all(fd, dst, n, at);
  }
  buf_at = at;
  buf_len = mread::pread_all(fd, buf, mread::kReadAhead, at);
  const int64_t got = buf_len < n ? buf_len : n;
  if (got > 0) std::memcpy(dst, buf, static_cast<size_t>(got));
  return got;
}

bool ModiReader::at_record() {
  if (fd < 0) return false;
  char h[MODI_REC_HDR];
  if (mread::pread_all(fd, h, MODI_REC_HDR, off) != MODI_REC_HDR) return false;
  // An end-of-file record is accepted by its action alone, without comparing its FPOS.
  if (static_cast<uint8_t>(h[RH_ACTION]) == MODI_EOF) return true;
  return modi_rd<int64_t>(h, RH_FPOS) == off;
}

ModiData *ModiReader::read_item(bool wait, int64_t *skipped) {
  char h[MODI_REC_HDR];
  for (;;) {
    if (fd < 0) {
      char t[160];
      std::snprintf(t, sizeof t, "/MODI/DB%08X/DB_%08X_%08X.DMF", static_cast<unsigned>(db), parti, fno);
      zp_raise(ZP_ERROR, ERR_OPEN_FILE, t);
    }
    int64_t n = fetch(h, MODI_REC_HDR, off);
    // Even without wait, a partly written header goes on to the loop below, because its remaining
    // bytes are still expected.
    if (n <= 0 && !wait) return nullptr;
    bool first = true;
    for (int steps = 1; n < MODI_REC_HDR; steps++) {
      mread::check_stop();
      if (first && modi_read_wait_fn) modi_read_wait_fn();
      first = false;
      // The idle hook is asked only while no header byte is there, every 100 steps of 1 ms.
      if (n <= 0 && steps % 100 == 0 && modi_read_idle_fn && modi_read_idle_fn()) return nullptr;
      mread::sleep_ms(1);
      n = fetch(h, MODI_REC_HDR, off);
    }
    const uint8_t action = static_cast<uint8_t>(h[RH_ACTION]);
    const uint32_t len = modi_rd<uint32_t>(h, RH_LEN);
    if (action == MODI_EOF) {
      ::close(fd);
      fd = -1;
      // Offsets restart at 0 in the next file, so bytes kept from the old one would otherwise be
      // served as the new file's.
      buf_len = 0;
      fno++;
      off = 0;
      // The 20 tries have 19 pauses between them, about 1.9 s at the default 100 ms.
      for (int i = 0; i < 20 && fd < 0; i++) {
        fd = mread::open_ro(db, parti, fno);
        if (fd < 0 && i < 19) mread::sleep_ms(modi_read_open_wait_ms);
      }
      if (fd < 0) {
        char t[160];
        std::snprintf(t, sizeof t, "/MODI/DB%08X/DB_%08X_%08X.DMF", static_cast<unsigned>(db), parti, fno);
        zp_raise(ZP_ERROR, ERR_OPEN_FILE, t);
      }
      continue;
    }
    if (action == MODI_LOB) {
      off += static_cast<int64_t>(len) + MODI_REC_HDR;
      continue;
    }
    if (modi_rd<int64_t>(h, RH_FPOS) != off) {
      char t[160];
      std::snprintf(t, sizeof t, "poll error data at pno:%u,fno:%u,fpos:%" PRId64 ",rlen:%d", parti, fno, off,
                    static_cast<int>(n));
      mread::raise_poll(t);
    }
    auto *d = static_cast<ModiData *>(mc_alloc0(curr_mem(), sizeof(ModiData) + len));
    std::memcpy(d->hdr, h, MODI_REC_HDR);
    int64_t got = fetch(d->data, len, off + MODI_REC_HDR);
    for (int tries = 0; got < len; tries++) {
      if (tries >= modi_read_data_tries) {
        mc_free(d);
        char t[160];
        std::snprintf(t, sizeof t, "poll incomplete data at pno:%u,fno:%u,fpos:%" PRId64 ", after retry 60s", parti,
                      fno, off);
        mread::raise_poll(t);
      }
      mread::check_stop();
      mread::sleep_ms(100);
      // Only the missing tail is asked for: with 300 of 1000 bytes there, the next fetch wants 700
      // bytes, 300 further on.
      got += fetch(d->data + got, len - got, off + MODI_REC_HDR + got);
    }
    off += static_cast<int64_t>(len) + MODI_REC_HDR;
    // Only committed work goes out: a transaction still committing is
    // waited for, one that ended without a commit is passed over. One look
    // per transaction.
    const int64_t tid = modi_rd<int64_t>(h, RH_TRAN);
    // Records of one transaction in a row reuse the verdict. The wait for its end must come before
    // the list lookup, since a running transaction has no final outcome yet.
    if (tid != judged_tid) {
      while (modi_trans_running_fn && modi_trans_running_fn(static_cast<uint64_t>(tid))) {
        mread::check_stop();
        mread::sleep_ms(1);
      }
      judged_tid = tid;
      judged_ok = !modi_tid_aborted(static_cast<uint64_t>(tid));
    }
    if (!judged_ok) {
      if (skipped) *skipped += static_cast<int64_t>(len) + MODI_REC_HDR;
      mc_free(d);
      continue;
    }
    return d;
  }
}

int64_t ModiReader::read_lob(char *buf, uint32_t f, int64_t at, int64_t size) {
  // The reader's own descriptor is borrowed for the current file and must stay open afterwards;
  // pread leaves its position alone.
  const bool own = f == fno && fd >= 0;
  int h = own ? fd : -1;
  // One budget covers both loops: 20000 ms spent waiting for the file leaves 40000 ms of the
  // default for its bytes.
  int waited = 0;
  while (h < 0) {
    h = mread::open_ro(db, parti, f);
    if (h >= 0) break;
    if (waited >= modi_lob_wait_ms) mread::raise_poll("poll large object file not found");
    mread::check_stop();
    mread::sleep_ms(5);
    waited += 5;
  }
  int64_t got = 0;
  while (got < size) {
    got += mread::pread_all(h, buf + got, size - got, at + got);
    if (got >= size) break;
    if (waited >= modi_lob_wait_ms) {
      if (!own) ::close(h);
      mread::raise_poll("poll incomplete large object data, after retry 60s");
    }
    mread::check_stop();
    mread::sleep_ms(2);
    waited += 2;
  }
  if (!own) ::close(h);
  return got;
}

// ---- transactions without a commit --------------------------------------------------

// Contract: the ids go to memory at once and are appended to the file and
// forced; a file that cannot be written is traced ("ZMODI"), the ids then
// hold until the process ends.
void modi_note_aborted(const uint64_t *tids, int n) {
  if (n <= 0) return;
  {
    // The ids enter memory before any file work, so readers see them even if the write fails. The
    // lock is dropped before the root hook runs, as this mutex cannot be taken twice by one
    // thread.
    MutexGuard g(&mread::aborted_mu);
    for (int i = 0; i < n; i++) mread::aborted.insert(tids[i]);
  }
  if (modi_os_root.empty() && modi_ensure_root_fn) modi_ensure_root_fn();
  if (modi_os_root.empty()) return;
  MutexGuard g(&mread::aborted_mu);
  const int fd = ::open(mread::aborted_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    // Each id takes 8 bytes in the machine's own byte order, with no header or separator;
    // modi_load_aborted relies on this layout.
    const size_t bytes = static_cast<size_t>(n) * 8;
    ok = ::write(fd, tids, bytes) == static_cast<ssize_t>(bytes) && ::fdatasync(fd) == 0;
    ::close(fd);
  }
  if (!ok) reg_sys_trace("ZMODI", "note of %d transactions without a commit failed", n);
}

bool modi_tid_aborted(uint64_t tid) {
  MutexGuard g(&mread::aborted_mu);
  return !mread::aborted.empty() && mread::aborted.count(tid) != 0;
}

void modi_load_aborted() {
  if (modi_os_root.empty()) return;
  const int fd = ::open(mread::aborted_path().c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened leaves the set as it is, without an error.
  if (fd < 0) return;
  MutexGuard g(&mread::aborted_mu);
  uint64_t buf[512];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    // Loading adds to the ids already in memory, and the set absorbs ids noted twice. Integer
    // division ignores a trailing piece shorter than 8 bytes.
    for (ssize_t i = 0; i < r / 8; i++) mread::aborted.insert(buf[i]);
  }
  ::close(fd);
}

void modi_clear_aborted() {
  MutexGuard g(&mread::aborted_mu);
  // The file is left alone, so a later modi_load_aborted brings its ids back.
  mread::aborted.clear();
}
