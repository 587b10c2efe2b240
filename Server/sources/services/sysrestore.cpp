// RESTORE SYSTEM and the start that applies it; see sysrestore.h.
#include "services/sysrestore.h"

#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/mac_stream.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "services/dump_format.h"
#include "services/sysbackup.h"
#include "services/sysbackup_block.h"
#include "services/table_dump.h"
#include "storage/backup_file.h"
#include "storage/blkchk.h"
#include "storage/block.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/mount.h"
#include "txn/txlog.h"
#include "txn/xlog.h"
#include "txn/xlog_replay.h"
#include "types/datetime/dt_text.h"

namespace sysrst {

constexpr int kErrNoFile = 839;      // "备份操作的目标文件或设备%s不存在或不能正常打开"
constexpr int kErrNotSystem = 840;   // "%s不是数据库%s的备份文件"
constexpr int kErrBad = 822;         // "备份数据含有错误(%s)"
constexpr int kErrDataFile = 823;    // "创建数据文件%s失败"
constexpr int kErrIncomplete = 1199; // "备份文件%s不完整"
constexpr int kErrRestoreFile = 1240;
constexpr int kErrCluster = 1397;    // "集群只支持在活跃管理节点进行系统恢复，且其他节点需要离线"
constexpr int kErrRunning = 1178;    // "系统正在执行备份，本次操作被拒绝"
constexpr int kErrDisk = 47;
constexpr const char *kStage = "/CATA/RESTORE.STAGE";
constexpr const char *kStageInfo = "$Restore";
// The backup file the start applies, when the stage does not hold a copy:
// i32 length and its OS path, the 32-byte value its check entry has over
// itself, a compression flag byte, and the file's identity when it was
// checked (kIdentityLen bytes: device, inode, size, change and
// modification times).
constexpr const char *kStageSource = "$Source";
constexpr int kIdentityLen = 56;
constexpr const char *kCtlEntry = "$CtlInfo";
constexpr const char *kXlogEntry = "$XLOG";
constexpr int64_t kPiece = 1 << 20;
constexpr int kDataKind = 2;
constexpr int64_t kRedoEndZeros = kSysRestoreEndZeros;
// The stage's own entry: the backup's transaction-id counter, the node's,
// the stop time, the stop transaction, flags, the node's redo put
// position when it was cut off.
constexpr int kStageInfoLen = 48;
constexpr uint64_t kStageUntil = 1;  // the roll-forward goes past the backup's end
constexpr uint64_t kStageHome = 2;   // into the node's own redo, which is kept

// The block records of one entry, read from the file in large pieces (a
// record is a few bytes to a block): the records run to the entry's end,
// and nothing else of the entry is read after them.
struct BfIn : SysbkIn {
  static constexpr int64_t kAhead = 1 << 20;
  BackupFile *bf;
  std::vector<char> ahead;
  int64_t at = 0, fill = 0;
  explicit BfIn(BackupFile *b) : bf(b), ahead(static_cast<size_t>(kAhead)) {}
  int64_t read(void *buf, int64_t n) override {
    char *out = static_cast<char *>(buf);
    int64_t done = 0;
    while (done < n) {
      if (at == fill) {
        at = 0;
        fill = bf->read_file(ahead.data(), kAhead);
        if (fill <= 0) {
          fill = 0;
          break;
        }
      }
      const int64_t k = n - done < fill - at ? n - done : fill - at;
      std::memcpy(out + done, ahead.data() + at, static_cast<size_t>(k));
      at += k;
      done += k;
    }
    return done;
  }
};

void put_le(char *p, uint64_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = static_cast<char>(v >> (8 * i));
}
uint64_t get_le(const char *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// Exactly n bytes of the current entry, or 822 naming what.
void need(BackupFile *bf, void *buf, int64_t n, const std::string &what) {
  if (n > 0 && bf->read_file(buf, n) != n) zp_raise(ZP_ERROR, kErrBad, what.c_str());
}

std::string stage_os_path() {
  char *p = db_path_to_os_path(kStage);
  if (p == nullptr) zp_raise(ZP_ERROR, ERR_INVALID_PATH, kStage);
  std::string s(p);
  mc_free(p);
  return s;
}

// The data-file head of the backup layout.
struct Head {
  int32_t kind;
  int64_t size;
  int32_t blk;
  int32_t index;
  int32_t first;
};

Head parse_head(const char *h) {
  return {static_cast<int32_t>(get_le(h, 4)), static_cast<int64_t>(get_le(h + 4, 8)),
          static_cast<int32_t>(get_le(h + 12, 4)), static_cast<int32_t>(get_le(h + 16, 4)),
          static_cast<int32_t>(get_le(h + 20, 4))};
}

bool raw_kind(int k) { return k == 0 || k == 1 || k == 5; }

// Copies n bytes of the current entry of in to out in pieces; 822 naming
// what when fewer come.
void copy_bytes(BackupFile *in, BackupFile *out, int64_t n, const std::string &what) {
  std::vector<char> buf(static_cast<size_t>(kPiece));
  while (n > 0) {
    const int64_t k = n < kPiece ? n : kPiece;
    need(in, buf.data(), k, what);
    if (out != nullptr) out->write_file(buf.data(), k);
    n -= k;
  }
}

// The point a restore's roll-forward stops at: the first transaction begun
// at or after time_us (local microseconds, 0 none) or with an id above
// trans_id (0 none). on: the restore goes past the backup's end of the
// redo (UNTIL given), else it stops there.
struct Until {
  bool on = false;
  int64_t time_us = 0;
  uint64_t trans_id = 0;
};

// Reads a redo range frame by frame as it is copied piece by piece and
// tells whether it holds the begin record at which the roll-forward stops.
struct StopScan {
  const Until &until;
  std::string carry;
  bool found = false, ended = false;
  explicit StopScan(const Until &u) : until(u) {}
  void feed(const char *p, int64_t n) {
    if (!until.on || (until.time_us == 0 && until.trans_id == 0) || found || ended) return;
    carry.append(p, static_cast<size_t>(n));
    size_t at = 0;
    while (carry.size() - at >= 2) {
      const uint16_t len = static_cast<uint16_t>(get_le(carry.data() + at, 2));
      if (len < sizeof(XItem)) {
        ended = true;
        break;
      }
      if (carry.size() - at < static_cast<size_t>(len) + XFRAME_OVERHEAD) break;
      const char *rec = carry.data() + at + 2;
      if (get_le(rec + len, 2) != len) {
        ended = true;
        break;
      }
      if (get_le(rec, 2) == XT_TRANS_BEGIN && len >= sizeof(XTransBegin)) {
        XTransBegin b;
        std::memcpy(&b, rec, sizeof b);
        if ((until.time_us > 0 && b.begin_us >= until.time_us) || (until.trans_id != 0 && b.trans_id > until.trans_id)) {
          found = true;
          break;
        }
      }
      at += static_cast<size_t>(len) + XFRAME_OVERHEAD;
    }
    carry.erase(0, at);
  }
};

// What staging learnt of the backup: the redo history its last control
// entry names, the end of its redo range (0 without one), whether that
// range holds the stop.
struct Staged {
  uint64_t redo_hist = 0;
  int64_t range_end = 0;
  bool stop_in_range = false;
};

// Copies n bytes of the current entry of in to out (null: only read) in
// pieces, each also shown to scan; 822 naming what when fewer come.
void copy_scanned(BackupFile *in, BackupFile *out, int64_t n, const std::string &what, StopScan &scan) {
  std::vector<char> buf(static_cast<size_t>(kPiece));
  while (n > 0) {
    const int64_t k = n < kPiece ? n : kPiece;
    need(in, buf.data(), k, what);
    if (out != nullptr) out->write_file(buf.data(), k);
    scan.feed(buf.data(), k);
    n -= k;
  }
}

// Contract: reads every entry after the attribute entry, checks it as the
// start will use it, and writes what the start needs into stage: control
// entries, data-file entries (heads and contents, block records checked
// and written again), the redo range. With a null stage the same checks
// run and nothing is written (the start applies the backup file itself).
// 840 without a control entry before the first data file; 822 for
// anything that does not hold together.
Staged stage_entries(SimpleBackupFile *bf, SimpleBackupFile *stage, const char *db_path, int64_t redo_start,
                     const Until &until) {
  Staged out;
  bool have_ctl = false;
  int64_t chunk = g_chunk_bytes;
  std::vector<char> blk(static_cast<size_t>(g_blk_size));
  std::string rec;
  for (const char *n = bf->next_entry(); n != nullptr; n = bf->next_entry()) {
    const std::string name = n;
    if (name == BF_CHECK_ENTRY) break;
    if (strcasecmp(n, kCtlEntry) == 0) {
      char b4[4];
      need(bf, b4, 4, name);
      const int64_t len = static_cast<int64_t>(get_le(b4, 4));
      if (len < CTL_REC_LEN || len > (64 << 20)) zp_raise(ZP_ERROR, kErrBad, n);
      std::vector<char> ctl(static_cast<size_t>(len));
      need(bf, ctl.data(), len, name);
      if (get_le(ctl.data(), 4) != CTL_FORMAT_NO) zp_raise(ZP_ERROR, kErrBad, n);
      const int64_t c = static_cast<int32_t>(get_le(ctl.data() + offsetof(CtlVars, CHUNK_SIZE), 4));
      if (c <= 0 || c % g_blk_size != 0) zp_raise(ZP_ERROR, kErrBad, n);
      chunk = c;
      out.redo_hist = get_le(ctl.data() + offsetof(CtlVars, REDO_HIST), 8);
      if (stage != nullptr) {
        stage->entry_begin(kCtlEntry);
        stage->write_file(b4, 4);
        stage->write_file(ctl.data(), len);
        stage->entry_end();
      }
      have_ctl = true;
      continue;
    }
    if (strcasecmp(n, kXlogEntry) == 0) {
      // The redo range of an online backup ends where no transaction was
      // writing (the backup waited for their ends): replayed from its
      // start, it leaves no transaction whose undo the backup would need.
      char e8[16];
      need(bf, e8 + 8, 8, name);
      const int64_t end = static_cast<int64_t>(get_le(e8 + 8, 8));
      if (end < redo_start) zp_raise(ZP_ERROR, kErrBad, n);
      put_le(e8, static_cast<uint64_t>(redo_start), 8);
      if (stage != nullptr) {
        stage->entry_begin(kXlogEntry);
        stage->write_file(e8, 16);
      }
      StopScan scan(until);
      copy_scanned(bf, stage, end - redo_start, name, scan);
      out.range_end = end;
      out.stop_in_range = scan.found;
      char extra;
      if (bf->read_file(&extra, 1) != 0) zp_raise(ZP_ERROR, kErrBad, n);
      if (stage != nullptr) stage->entry_end();
      continue;
    }
    if (!have_ctl) zp_raise(ZP_ERROR, kErrNotSystem, db_path, "System");
    char h[32];
    need(bf, h, 32, name);
    const Head hd = parse_head(h);
    if (hd.blk != g_blk_size || hd.size < 0 || hd.index < 0 || hd.first < 0 ||
        (hd.kind == kDataKind && hd.size % g_blk_size != 0))
      zp_raise(ZP_ERROR, kErrBad, n);
    if (!raw_kind(hd.kind) && hd.kind != kDataKind) continue;
    if (stage != nullptr) {
      stage->entry_begin(n);
      stage->write_file(h, 32);
    }
    if (raw_kind(hd.kind)) {
      copy_bytes(bf, stage, hd.size, name);
    } else {
      if (hd.index == 0) copy_bytes(bf, stage, chunk < hd.size ? chunk : hd.size, name);
      const int64_t blocks = hd.size / g_blk_size;
      BfIn in(bf);
      int32_t no = 0;
      bool empty = false;
      while (sysbk_next_block(in, g_blk_size, hd.first, no, blk.data(), empty)) {
        if (no - static_cast<int64_t>(hd.first) >= blocks) zp_raise(ZP_ERROR, kErrBad, n);
        if (stage == nullptr) continue;
        if (empty) std::memset(blk.data(), 0, blk.size());
        sysbk_put_block(blk.data(), g_blk_size, no, rec);
        if (rec.size() >= SimpleBackupFile::BUF_SIZE / 2) {
          stage->write_file(rec.data(), static_cast<int64_t>(rec.size()));
          rec.clear();
        }
      }
      if (!rec.empty()) stage->write_file(rec.data(), static_cast<int64_t>(rec.size()));
      rec.clear();
    }
    if (stage != nullptr) stage->entry_end();
  }
  if (!have_ctl) zp_raise(ZP_ERROR, kErrNotSystem, db_path, "System");
  return out;
}

// Whether this node's redo goes on from pos in readable frames (or ends
// right there): the frames after a backup's end are then still in the redo
// files, not yet overwritten by a later lap.
bool home_stream_from(uint64_t pos) {
  flush_redo_log(0);
  const uint64_t put = xlog_put_pos;
  if (pos > put) return false;
  if (pos == put) return true;
  uint64_t p = pos;
  char *rec = read_x(1, p);
  if (rec == nullptr) return false;
  mc_free(rec);
  return true;
}

// The stop of the statement's UNTIL; 608 for a time that does not parse.
Until until_of(const ImportStmt *stmt) {
  Until u;
  if (stmt->until_time != nullptr) {
    u.on = true;
    if (strcasecmp(stmt->until_time, "NOW") != 0) u.time_us = str2dt(stmt->until_time, nullptr, 6);
  } else if (stmt->until_trans > 0) {
    u.on = true;
    u.trans_id = static_cast<uint64_t>(stmt->until_trans);
  }
  return u;
}

// What the header and the check entry of a system backup tell.
struct Opened {
  int64_t tid = 0, start_us = 0, redo_start = 0;
  bool enciphered = false, compressed = false;
  std::string check_self;  // the check entry's value over itself
  BfCheck check;
  std::string key;  // the key of a keyed check, else empty
};

// The header and the password of a system backup (840, 71, 1199, 1121),
// then its check entry read (1199, 822); the entries' values are compared
// with it by the caller. The file is left after the attribute entry with
// its cipher and compression set.
Opened open_checked(SimpleBackupFile *bf, const char *db_path, const char *password) {
  Opened o;
  const char *first = bf->first_entry();
  const char *sp = first != nullptr ? std::strchr(first, ' ') : nullptr;
  if (sp == nullptr || strncasecmp(sp, " Backup File", 10) != 0) zp_raise(ZP_ERROR, kErrNotSystem, db_path, "SYSTEM");
  dump_get_stext(bf);
  o.tid = dump_get_i64(bf);
  o.start_us = dump_get_i64(bf);
  char p8[8];
  if (bf->read_file(p8, 8) != 8) zp_raise(ZP_ERROR, kErrIncomplete, db_path);
  o.redo_start = static_cast<int64_t>(get_le(p8, 8));
  if (o.redo_start == 0) zp_raise(ZP_ERROR, kErrIncomplete, db_path);
  // The attribute entry: the password's digest.
  const char *an = bf->next_entry();
  int32_t flag = 0, comp = 0;
  std::string digest;
  if (an != nullptr && std::strcmp(an, DUMP_ATTR_ENTRY) == 0) {
    flag = dump_get_i32(bf);
    if (flag > 0) digest = dump_get_stext(bf);
    comp = dump_get_i32(bf);
  }
  const int pw_len = password != nullptr ? static_cast<int>(std::strlen(password)) : 0;
  if (flag > 0) {
    unsigned char d[16];
    if (pw_len > 0) str_md5(password, pw_len, d);
    if (pw_len == 0 || digest.size() < 16 || std::memcmp(d, digest.data(), 16) != 0) zp_raise(ZP_ERROR, ERR_PWD_DECRYPT);
  }
  o.check = bf_read_check(bf);
  if (o.check.keyed && pw_len > 0) o.key.assign(password, static_cast<size_t>(pw_len));
  bf->first_entry();
  bf->next_entry();
  if (flag > 0) bf->set_encrypt_mode(1, password, pw_len);
  if (comp > 0) bf->set_compress_mode(1);
  o.enciphered = flag > 0 || o.check.keyed;
  o.compressed = comp > 0;
  o.check_self = o.check.self;
  return o;
}

// Contract: reads the entries of bf through stage_entries while the
// entries' check values are compared with the check on a thread of its
// own (both only read the file). A value that differs or cannot be had
// wins over what the reading found: 822 naming the first entry that
// differs, or the comparison's own error; then the reading's error, if
// any, is raised again.
Staged stage_verified(SimpleBackupFile *bf, const Opened &op, SimpleBackupFile *stage, const char *db_path,
                      const Until &until) {
  BfVerdict verdict;
  std::thread compare([&]() {
    verdict = bf_verify_detached(bf->fd(), op.check, op.key.empty() ? nullptr : op.key.data(),
                                 static_cast<int>(op.key.size()));
  });
  Staged out;
  std::exception_ptr read_error;
  try {
    out = stage_entries(bf, stage, db_path, op.redo_start, until);
  } catch (...) {
    read_error = std::current_exception();
  }
  compare.join();
  bf_raise_verdict(verdict, bf->path());
  if (!verdict.bad.empty()) zp_raise(ZP_ERROR, kErrBad, verdict.bad.c_str());
  if (read_error) std::rethrow_exception(read_error);
  return out;
}

struct Closer {
  SimpleBackupFile *bf = nullptr;
  ~Closer() { bf_close(bf); }
};

// What tells one state of a file from another without reading it: device,
// inode, size, and the change and modification times (a write, a rename
// over it or a new copy changes one of them). Zeros, which no file has,
// when fstat fails. With settled, the times must be settled
// (sysrestore_settle_wait_ns): a file changed a moment ago is waited for
// up to kSysRestoreSettleFine; zeros when it does not settle by then, since
// the times move in steps, so a write right after this look might leave
// them as they are.
std::string file_identity(int fd, bool settled = false) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::string(kIdentityLen, '\0');
  if (settled) {
    struct timespec res {};
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) res.tv_nsec = 10 * 1000 * 1000;
    const int64_t tick = static_cast<int64_t>(res.tv_sec) * 1000000000 + res.tv_nsec;
    for (int look = 0;; look++) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      const int64_t wait = sysrestore_settle_wait_ns(st.st_ctim, st.st_mtim, now, tick);
      if (wait == 0) break;
      if (wait < 0 || look > 0) return std::string(kIdentityLen, '\0');
      const struct timespec nap = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
      nanosleep(&nap, nullptr);
      if (fstat(fd, &st) != 0) return std::string(kIdentityLen, '\0');
    }
  }
  char b[kIdentityLen];
  put_le(b, static_cast<uint64_t>(st.st_dev), 8);
  put_le(b + 8, static_cast<uint64_t>(st.st_ino), 8);
  put_le(b + 16, static_cast<uint64_t>(st.st_size), 8);
  put_le(b + 24, static_cast<uint64_t>(st.st_ctim.tv_sec), 8);
  put_le(b + 32, static_cast<uint64_t>(st.st_ctim.tv_nsec), 8);
  put_le(b + 40, static_cast<uint64_t>(st.st_mtim.tv_sec), 8);
  put_le(b + 48, static_cast<uint64_t>(st.st_mtim.tv_nsec), 8);
  return std::string(b, kIdentityLen);
}

}  // namespace sysrst

int64_t sysrestore_settle_wait_ns(const struct timespec &ctime, const struct timespec &mtime,
                                  const struct timespec &now, int64_t tick_ns) {
  auto ns = [](const struct timespec &t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  const int64_t last = std::max(ns(ctime), ns(mtime)), at = ns(now);
  if (last > at) return -1;
  if (ctime.tv_nsec == 0) return at - last >= 2000000000 ? 0 : -1;
  const int64_t settle = std::max(kSysRestoreSettleFine, 2 * tick_ns);
  if (settle > kSysRestoreSettleFine) return at - last >= settle ? 0 : -1;
  return at - last >= settle ? 0 : settle - (at - last);
}

namespace sysrst {

void restore_sys_run(ImportStmt *stmt) {
  Thd *t = curr_thd();
  SessionState *s = t->conn;
  if (t->trig_depth != 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
  if (max_node_num > 1) zp_raise(ZP_ERROR, kErrCluster);
  if (s == nullptr || s->db_id != 1 || s->user_id != 1) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  const Until until = until_of(stmt);
  if (sysbk_net.listen == nullptr || sysbk_net.close_others == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (sysbk_running()) zp_raise(ZP_ERROR, kErrRunning);
  if (stmt->path == nullptr || stmt->path[0] == 0) zp_raise(ZP_ERROR, kErrNoFile, "");
  const std::string os = dump_os_path(stmt->path);
  Closer in, stage;
  in.bf = bf_open(os.c_str());
  if (in.bf == nullptr) zp_raise(ZP_ERROR, kErrNoFile, stmt->path);
  // Taken before the file is read: a change while it is checked shows.
  const std::string identity = file_identity(in.bf->fd(), true);
  const Opened op = open_checked(in.bf, stmt->path, stmt->encryptor);
  const int64_t tid = op.tid, start_us = op.start_us, redo_start = op.redo_start;
  // A backup without a password is applied at the start from the file
  // itself, which the stage then names with the check value it has now; an
  // enciphered one is staged plain, since the start has no password.
  char *real = op.enciphered ? nullptr : realpath(os.c_str(), nullptr);
  const std::string source = real != nullptr ? real : "";
  std::free(real);
  const bool direct = !op.enciphered && !source.empty();
  const std::string stage_os = stage_os_path();
  stage.bf = bf_create(stage_os.c_str());
  if (stage.bf == nullptr) zp_raise(ZP_ERROR, kErrDataFile, kStage);
  reg_sys_trace("RESTORE", "restore system from %s: checking%s", stmt->path, direct ? "" : " and staging");
  const Staged staged = stage_verified(in.bf, op, direct ? nullptr : stage.bf, stmt->path, until);
  if (direct) {
    char n4[4];
    put_le(n4, source.size(), 4);
    std::string src(n4, 4);
    src += source;
    src += op.check_self;
    src += static_cast<char>(op.compressed ? 1 : 0);
    // A file that changed while it was checked is read whole again at the
    // start.
    src += file_identity(in.bf->fd()) == identity ? identity : std::string(kIdentityLen, '\0');
    stage.bf->entry_begin(kStageSource);
    stage.bf->write_file(src.data(), static_cast<int64_t>(src.size()));
    stage.bf->entry_end();
  }
  // The copied blocks hold every change up to the moment each was copied:
  // the files are whole only at the end of the backup's redo range (at its
  // start, offline). A point before that cannot be reached: the changes
  // made after it are in the blocks, and the roll-forward, stopped there,
  // would leave them in without their transactions, committed or not.
  if (until.on && (staged.stop_in_range || (until.time_us > 0 && until.time_us < start_us)))
    zp_raise(ZP_ERROR, ERR_RESTORE_POINT_EARLY);
  // UNTIL past the backup's own redo goes on into this node's redo: only
  // when that redo is the backup's future (the history the backup's control
  // record names) and still holds the frames from the backup's end on.
  bool home = false;
  if (until.on) {
    const uint64_t from = static_cast<uint64_t>(staged.range_end > 0 ? staged.range_end : redo_start);
    home = staged.redo_hist != 0 && staged.redo_hist == g_ctl_var.REDO_HIST && home_stream_from(from);
    if (!home) zp_raise(ZP_ERROR, ERR_RESTORE_REDO_GONE);
  }
  // From here on the node is cut off; the stage taking its name is the
  // point after which the next start restores.
  sysbk_net.listen(false);
  try {
    sysbk_net.close_others(s);
    // Everything the node wrote ends below its put position: frames there
    // after the point the restore goes back to are given up at the start.
    flush_redo_log(0);
    char info[kStageInfoLen];
    put_le(info, static_cast<uint64_t>(tid), 8);
    put_le(info + 8, static_cast<uint64_t>(g_ctl_var.TRANS_ID), 8);
    put_le(info + 16, static_cast<uint64_t>(until.time_us), 8);
    put_le(info + 24, until.trans_id, 8);
    put_le(info + 32, (until.on ? kStageUntil : 0) | (home ? kStageHome : 0), 8);
    put_le(info + 40, xlog_put_pos, 8);
    stage.bf->entry_begin(kStageInfo);
    stage.bf->write_file(info, kStageInfoLen);
    stage.bf->entry_end();
    bf_commit(stage.bf, nullptr, 0);
  } catch (...) {
    sysbk_net.listen(true);
    throw;
  }
  reg_sys_trace("RESTORE", "restore system from %s staged", stmt->path);
  const char *msg = "restore system success,system will be shutdown";
  dump_send_msg(msg);
  if (s->ops != nullptr) {
    dbc_send(s, "K", 1);
    dbc_flush(s);
  }
  std::printf("%s\r\n", msg);
  reg_sys_event("RESTORE", "SYSTEM", "", "Exit after system is successfully restored");
  sys_exit(1);
}

// ---- the start that applies a stage -------------------------------------------

int64_t staged_tid = 0, staged_home_tid = 0, staged_redo_start = 0;
uint64_t staged_flags = 0, staged_home_end = 0;
SysRestoreStop staged_stop{0, 0, 0, 0, 0};
// The redo stream zeroed and synced by the apply, from .. to.
uint64_t staged_zeroed_from = 0, staged_zeroed_to = 0;
int64_t source_range_start = 0;
bool applied = false;

// Writes n bytes at off and starts their write-back at once, so that the
// sync that ends the file waits only for the last pieces, not for all of
// them one after the other.
void write_or_stop(int fd, const void *buf, int64_t n, int64_t off, const std::string &what) {
  if (!write_full_at(fd, buf, static_cast<size_t>(n), off)) zp_raise(ZP_SYSEX, kErrRestoreFile, what.c_str());
  (void)sync_file_range(fd, off, n, SYNC_FILE_RANGE_WRITE);
}

void sync_close(int fd, const std::string &what) {
  const bool ok = fdatasync(fd) == 0;
  close(fd);
  if (!ok) zp_raise(ZP_SYSEX, kErrRestoreFile, what.c_str());
}

// Stream position p of the redo files lies in file (p / fs) & 1 at p % fs.
// Reads n bytes at p; what lies past a file's end reads as zeros.
void redo_read(const int fds[2], uint64_t fs, uint64_t p, char *out, size_t n) {
  while (n > 0) {
    const uint64_t off = p % fs;
    const size_t k = fs - off < n ? static_cast<size_t>(fs - off) : n;
    const int64_t got = read_full_at(fds[(p / fs) & 1], out, k, static_cast<int64_t>(off));
    if (got < 0) zp_raise(ZP_SYSEX, kErrRestoreFile, "REDO.LOG");
    if (static_cast<size_t>(got) < k) std::memset(out + got, 0, k - static_cast<size_t>(got));
    p += k;
    out += k;
    n -= k;
  }
}

// Contract: the end of the readable frames that follow one another from
// pos, with the checks the roll-forward reads a frame with: a length of a
// record header or more, the same length after the record, and a seal over
// the frame's bytes and position (or the bare position stamp of an older
// log; taking more frames here only zeros more). No frame is taken that
// ends past limit. Reads the files in large windows, not frame by frame.
uint64_t redo_chain_end(const int fds[2], uint64_t fs, uint64_t pos, uint64_t limit) {
  constexpr size_t kMaxFrame = 65535 + XFRAME_OVERHEAD;
  std::vector<char> win(static_cast<size_t>(kPiece) + kMaxFrame);
  uint64_t base = 0, held = 0;  // the window holds the stream from base, held bytes
  auto at = [&](uint64_t p, size_t n) {
    if (p < base || p + n > base + held) {
      base = p;
      held = win.size();
      redo_read(fds, fs, base, win.data(), win.size());
    }
    return win.data() + (p - base);
  };
  while (pos + XFRAME_OVERHEAD + sizeof(XItem) <= limit) {
    uint16_t len;
    std::memcpy(&len, at(pos, 2), 2);
    if (len < sizeof(XItem) || pos + len + XFRAME_OVERHEAD > limit) break;
    const char *f = at(pos, len + XFRAME_OVERHEAD);
    uint16_t other;
    uint32_t seal;
    std::memcpy(&other, f + 2 + len, 2);
    std::memcpy(&seal, f + 2 + 4, 4);
    if (other != len) break;
    if (seal != xframe_check(pos, f + 2, len) && seal != xpos_stamp(pos)) break;
    pos += len + XFRAME_OVERHEAD;
  }
  return pos;
}

void redo_sync(const int fds[2]) {
  for (int i = 0; i < 2; i++)
    if (fdatasync(fds[i]) != 0) zp_raise(ZP_SYSEX, kErrRestoreFile, "REDO.LOG");
}

// See sysrestore_end_redo.
uint64_t end_redo(const int fds[2], uint64_t fs, uint64_t from, uint64_t lap_start, uint64_t home_end, uint64_t tail) {
  const uint64_t limit = lap_start + 2 * fs;
  const uint64_t chain_end = home_end < limit ? redo_chain_end(fds, fs, home_end, limit) : home_end;
  uint64_t to = from + static_cast<uint64_t>(kRedoEndZeros < static_cast<int64_t>(fs) ? kRedoEndZeros : fs / 2);
  to = std::max({to, home_end + kRedoEndZeros, chain_end + tail});
  if (to > limit) to = limit;
  if (to <= from) return from;
  std::vector<char> zeros(static_cast<size_t>(kPiece), 0);
  auto zero = [&](uint64_t lo, uint64_t hi, bool each_synced) {
    for (uint64_t p = hi; p > lo;) {
      const uint64_t k = p - lo < static_cast<uint64_t>(kPiece) ? p - lo : static_cast<uint64_t>(kPiece);
      p -= k;
      for (uint64_t q = p; q < p + k;) {
        const uint64_t off = q % fs;
        const uint64_t n = std::min(fs - off, p + k - q);
        write_or_stop(fds[(q / fs) & 1], zeros.data(), static_cast<int64_t>(n), static_cast<int64_t>(off), "REDO.LOG");
        q += n;
      }
      if (each_synced) redo_sync(fds);
    }
  };
  // Past the frames' end first, then the frames from the top down: until
  // the last of them is zeroed, a start that does this again follows them
  // from home_end as far as they are left, and zeros on from there.
  const uint64_t chain_lo = std::clamp(home_end, from, to), chain_hi = std::clamp(chain_end, chain_lo, to);
  zero(chain_hi, to, false);
  redo_sync(fds);
  zero(chain_lo, chain_hi, true);
  zero(from, chain_lo, false);
  return to;
}

int open_target(const std::string &db_path, std::string &os) {
  char *p = db_path_to_os_path(db_path.c_str());
  if (p == nullptr) zp_raise(ZP_SYSEX, kErrDataFile, db_path.c_str());
  os = p;
  mc_free(p);
  int fd = open_noatime(os.c_str(), O_RDWR | O_CREAT, 0660);
  if (fd < 0) zp_raise(ZP_SYSEX, kErrDataFile, db_path.c_str());
  return fd;
}

void apply_ctl(SimpleBackupFile *bf) {
  char b4[4];
  need(bf, b4, 4, kCtlEntry);
  const int64_t len = static_cast<int64_t>(get_le(b4, 4));
  std::vector<char> ctl(static_cast<size_t>(len));
  need(bf, ctl.data(), len, kCtlEntry);
  for (const char *name : {"/CATA/ZEPT.CTL", "/CATA/CTL.BAK"}) {
    std::string os;
    const int fd = open_target(name, os);
    if (ftruncate(fd, len) != 0) {
      close(fd);
      zp_raise(ZP_SYSEX, kErrDisk);
    }
    write_or_stop(fd, ctl.data(), len, 0, os);
    sync_close(fd, os);
  }
  reg_sys_trace("RESTORE", "restore ctl:%ld...", static_cast<long>(get_le(ctl.data() + offsetof(CtlVars, CHKPT_XPOS), 8)));
}

// Whether a block of zeros carries its own check value (0), so that an
// empty block is restored as zeros alone.
bool zero_block_checks() {
  std::vector<char> z(static_cast<size_t>(g_blk_size), 0);
  block_crc_sized(z.data(), g_blk_size);
  for (char c : z)
    if (c != 0) return false;
  return true;
}

// Whether the n bytes (a multiple of 8) are zeros. A block that holds data
// shows it in its head, so the look stops at the first 64 bytes that are
// not all zeros instead of reading the whole block.
bool all_zero(const char *p, int64_t n) {
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t acc = 0;
    for (int j = 0; j < 64; j += 8) {
      uint64_t w;
      std::memcpy(&w, p + i + j, 8);
      acc |= w;
    }
    if (acc != 0) return false;
  }
  uint64_t acc = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    acc |= w;
  }
  return acc == 0;
}

// See sysrestore_zero_range.
bool zero_range(int fd, int64_t off, int64_t n) {
  // What the file system holds no data in (a hole, or space it keeps as
  // zeros) reads as zeros already: a restore into a home whose free blocks
  // stayed free has nothing to zero there.
  const off_t data = lseek(fd, off, SEEK_DATA);
  if ((data < 0 && errno == ENXIO) || (data >= 0 && data >= off + n)) return true;
  if (fallocate(fd, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, off, n) == 0) return true;
  const std::vector<char> zeros(static_cast<size_t>(std::min(n, kPiece)), 0);
  for (int64_t p = 0; p < n;) {
    const int64_t k = std::min(n - p, kPiece);
    if (!write_full_at(fd, zeros.data(), static_cast<size_t>(k), off + p)) return false;
    (void)sync_file_range(fd, off + p, k, SYNC_FILE_RANGE_WRITE);
    p += k;
  }
  return true;
}

// Contract: the writes of one restored file, made in the order given on a
// thread of its own while the caller rebuilds what comes next: a piece is
// written and its write-back started at once (as write_or_stop does), a
// zero range made to read as zeros (sysrestore_zero_range). The caller
// fills the buffers it takes and gives each back with its write. finish()
// returns once every write is done and raises kErrRestoreFile naming the
// file when one failed (the later ones are then not made); the destructor
// waits for what was given and ends the thread. Nothing of the file is
// synced here.
class FileWriter {
 public:
  FileWriter(int fd, const std::string &os, size_t buf_size) : fd_(fd), os_(os) {
    for (int i = 0; i < kBuffers; i++) free_.emplace_back(buf_size);
    thread_ = std::thread([this]() { run(); });
  }
  ~FileWriter() {
    {
      std::lock_guard<std::mutex> lk(mx_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  FileWriter(const FileWriter &) = delete;
  FileWriter &operator=(const FileWriter &) = delete;
  // A buffer of buf_size bytes, once one is free.
  std::vector<char> take() {
    std::unique_lock<std::mutex> lk(mx_);
    cv_.wait(lk, [this]() { return !free_.empty(); });
    std::vector<char> b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  // Writes the first n bytes of buf at off.
  void write(std::vector<char> buf, int64_t n, int64_t off) { give({std::move(buf), n, off, false}); }
  // Zeroes len bytes from off.
  void zero(int64_t off, int64_t len) { give({{}, len, off, true}); }
  void finish() {
    std::unique_lock<std::mutex> lk(mx_);
    cv_.wait(lk, [this]() { return queue_.empty() && !busy_; });
    if (failed_) zp_raise(ZP_SYSEX, kErrRestoreFile, os_.c_str());
  }

 private:
  static constexpr int kBuffers = 3;
  struct Op {
    std::vector<char> buf;
    int64_t n, off;
    bool zero;
  };
  void give(Op op) {
    {
      std::lock_guard<std::mutex> lk(mx_);
      queue_.push_back(std::move(op));
    }
    cv_.notify_all();
  }
  bool put(const Op &op) {
    if (!op.zero) {
      if (!write_full_at(fd_, op.buf.data(), static_cast<size_t>(op.n), op.off)) return false;
      (void)sync_file_range(fd_, op.off, op.n, SYNC_FILE_RANGE_WRITE);
      return true;
    }
    return zero_range(fd_, op.off, op.n);
  }
  void run() {
    std::unique_lock<std::mutex> lk(mx_);
    for (;;) {
      cv_.wait(lk, [this]() { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Op op = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      const bool skip = failed_;
      lk.unlock();
      const bool ok = skip || put(op);
      lk.lock();
      busy_ = false;
      if (!ok) failed_ = true;
      if (!op.buf.empty()) free_.push_back(std::move(op.buf));
      cv_.notify_all();
    }
  }
  int fd_;
  const std::string &os_;
  std::mutex mx_;
  std::condition_variable cv_;
  std::deque<Op> queue_;
  std::vector<std::vector<char>> free_;
  bool stop_ = false, busy_ = false, failed_ = false;
  std::thread thread_;
};

// Contract: the restored blocks of one data file, given in any order, go
// out through w in runs: consecutive blocks with one write each run (up to
// kPiece bytes), consecutive empty blocks (all zeros) as one zero range.
class BlockRuns {
 public:
  explicit BlockRuns(FileWriter &w) : w_(w), cap_(static_cast<int32_t>(kPiece / g_blk_size)), buf_(w.take()) {}
  // Where the next block is read to.
  char *next_slot() { return buf_.data() + static_cast<size_t>(n_) * static_cast<size_t>(g_blk_size); }
  // The block just read to next_slot() is block k of the file; an empty
  // one is zeros and was not read there.
  void put(int32_t k, bool empty) {
    char *blk = next_slot();
    if (empty || all_zero(blk, g_blk_size)) {
      flush_data();
      if (zn_ > 0 && k == zbase_ + zn_) {
        zn_++;
      } else {
        flush_zero();
        zbase_ = k;
        zn_ = 1;
      }
      return;
    }
    flush_zero();
    if (n_ > 0 && (k != base_ + n_ || n_ >= cap_)) {
      // The block goes first in the next buffer after the run before it.
      std::vector<char> keep(blk, blk + g_blk_size);
      flush_data();
      std::memcpy(buf_.data(), keep.data(), static_cast<size_t>(g_blk_size));
    }
    if (n_ == 0) base_ = k;
    n_++;
  }
  void flush() {
    flush_data();
    flush_zero();
  }

 private:
  void flush_data() {
    if (n_ == 0) return;
    w_.write(std::move(buf_), static_cast<int64_t>(n_) * g_blk_size, static_cast<int64_t>(base_) * g_blk_size);
    buf_ = w_.take();
    n_ = 0;
  }
  void flush_zero() {
    if (zn_ == 0) return;
    w_.zero(static_cast<int64_t>(zbase_) * g_blk_size, static_cast<int64_t>(zn_) * g_blk_size);
    zn_ = 0;
  }
  FileWriter &w_;
  int32_t cap_;
  std::vector<char> buf_;
  int32_t n_ = 0, base_ = 0;    // the data run: n_ blocks from base_
  int32_t zn_ = 0, zbase_ = 0;  // the zero run
};

// Contract: runs fn on a thread of its own. wait() returns once fn has
// ended and raises again on the caller's thread what fn raised, with the
// error record fn's thread had (number, level, text); the destructor
// waits without raising.
class Task {
 public:
  explicit Task(std::function<void()> fn) {
    thread_ = std::thread([this, fn = std::move(fn)]() {
      try {
        fn();
      } catch (...) {
        err_ = std::current_exception();
        const Thd *t = curr_thd();
        level_ = t->err_level;
        no_ = t->err_no;
        code_ = t->err_code;
        std::memcpy(msg_, t->err_msg, sizeof msg_);
      }
    });
  }
  ~Task() {
    if (thread_.joinable()) thread_.join();
  }
  Task(const Task &) = delete;
  Task &operator=(const Task &) = delete;
  void wait() {
    if (thread_.joinable()) thread_.join();
    if (err_ == nullptr) return;
    Thd *t = curr_thd();
    t->err_level = level_;
    t->err_no = no_;
    t->err_code = code_;
    std::memcpy(t->err_msg, msg_, sizeof msg_);
    std::exception_ptr e = err_;
    err_ = nullptr;
    std::rethrow_exception(e);
  }

 private:
  std::thread thread_;
  std::exception_ptr err_;
  int32_t level_ = 0, no_ = 0, code_ = 0;
  char msg_[THD_ERR_MSG_LEN] = {};
};

void apply_data_file(SimpleBackupFile *bf, const std::string &db_path, int64_t chunk) {
  char h[32];
  need(bf, h, 32, db_path);
  const Head hd = parse_head(h);
  // The kinds the backup gives no content for (as the stage leaves them out).
  if (!raw_kind(hd.kind) && hd.kind != kDataKind) return;
  std::string os;
  const int fd = open_target(db_path, os);
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_size != hd.size && ftruncate(fd, hd.size) != 0)) {
    close(fd);
    zp_raise(ZP_SYSEX, kErrDisk);
  }
  reg_sys_trace("RESTORE", "restore database file %s,size %ld ", os.c_str(), static_cast<long>(hd.size));
  if (raw_kind(hd.kind)) {
    FileWriter w(fd, os, static_cast<size_t>(kPiece));
    for (int64_t off = 0; off < hd.size;) {
      const int64_t k = hd.size - off < kPiece ? hd.size - off : kPiece;
      std::vector<char> buf = w.take();
      need(bf, buf.data(), k, db_path);
      w.write(std::move(buf), k, off);
      off += k;
    }
    w.finish();
  } else {
    if (hd.index == 0) {
      const int64_t k = chunk < hd.size ? chunk : hd.size;
      std::vector<char> first(static_cast<size_t>(k));
      need(bf, first.data(), k, db_path);
      write_or_stop(fd, first.data(), k, 0, os);
    }
    BfIn in(bf);
    FileWriter w(fd, os, static_cast<size_t>(kPiece + g_blk_size));
    BlockRuns runs(w);
    int32_t no = 0;
    char *blk = runs.next_slot();
    // The pool's images carry no check value; it is computed again here as
    // the pool's write-back does (an empty block stays zeros, as the pool
    // reads a block never written).
    bool empty = false;
    const bool zero_kept = zero_block_checks();
    const int64_t blocks = hd.size / g_blk_size;
    while (sysbk_next_block(in, g_blk_size, hd.first, no, blk, empty)) {
      // A block past the file's end would grow it instead of restoring it.
      if (no - static_cast<int64_t>(hd.first) >= blocks) zp_raise(ZP_SYSEX, kErrBad, db_path.c_str());
      if (empty && !zero_kept) {
        std::memset(blk, 0, static_cast<size_t>(g_blk_size));
        empty = false;
      }
      if (!empty) block_crc_sized(blk, g_blk_size);
      runs.put(no - hd.first, empty);
      blk = runs.next_slot();
    }
    runs.flush();
    w.finish();
  }
  if (fstat(fd, &st) != 0 || st.st_size != hd.size) {
    close(fd);
    zp_raise(ZP_SYSEX, kErrRestoreFile, os.c_str());
  }
  sync_close(fd, os);
}

// The two redo files of the apply, open read-write; fs is the size of
// one. The destructor closes what is still open.
struct RedoFiles {
  int fds[2] = {-1, -1};
  int64_t fs = 0;
  RedoFiles() {
    for (int i = 0; i < 2; i++) {
      char *p = build_redo_path(i + 1);
      if (p == nullptr) zp_raise(ZP_SYSEX, ERR_PATH);
      fds[i] = open_noatime(p, O_RDWR, 0660);
      mc_free(p);
      if (fds[i] < 0) zp_raise(ZP_SYSEX, kErrRestoreFile, "REDO.LOG");
    }
    struct stat st;
    fs = fstat(fds[0], &st) == 0 ? st.st_size : 0;
    if (fs <= 0) zp_raise(ZP_SYSEX, kErrRestoreFile, "REDO.LOG");
  }
  ~RedoFiles() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  RedoFiles(const RedoFiles &) = delete;
  RedoFiles &operator=(const RedoFiles &) = delete;
};

// The redo an apply writes: with a range, the range's start pos and its
// end; without, end is the backup's checkpoint position. from and
// zeros_to: the zeros after the end, once written.
struct RedoPlan {
  bool have_range = false;
  uint64_t pos = 0, end = 0, from = 0, zeros_to = 0;
};

// The head of the current "$XLOG" entry: the range's start and end.
// range_start below 0: the entry gives the start before its end (the
// stage's form); else the entry gives only the end (the backup's form)
// and the range starts at range_start.
void read_range_head(BackupFile *bf, int64_t range_start, RedoPlan &plan) {
  char e16[16];
  if (range_start < 0) {
    need(bf, e16, 16, kXlogEntry);
  } else {
    put_le(e16, static_cast<uint64_t>(range_start), 8);
    need(bf, e16 + 8, 8, kXlogEntry);
  }
  plan.have_range = true;
  plan.pos = get_le(e16, 8);
  plan.end = get_le(e16 + 8, 8);
}

// Zeros after the end of the redo the apply writes, over all the node had
// written there: the roll-forward stops there and never reads frames of
// another history, or of the future this restore gives up. With keep_home
// the node's redo after the end is its own continuation of the backup and
// stays for the roll-forward. Reads nothing of the backup file, so it may
// run while the data files are written; the range goes in only after it.
void zero_redo_end(RedoFiles &r, RedoPlan &plan, bool keep_home) {
  // The end before the range: the node's frames written after it was cut
  // off are followed from where they start, which the range may overwrite.
  plan.from = keep_home ? std::max(plan.end, staged_home_end) : plan.end;
  plan.zeros_to = end_redo(r.fds, static_cast<uint64_t>(r.fs), plan.from, plan.have_range ? plan.pos : plan.end,
                           staged_home_end, xlog_pass_span());
}

// The range's records from bf (positioned after the entry's head; null
// without a range) written where the stream keeps them, after
// zero_redo_end; then both files synced and closed.
void finish_redo(RedoFiles &r, const RedoPlan &plan, BackupFile *bf) {
  const uint64_t fs = static_cast<uint64_t>(r.fs);
  uint64_t pos = plan.pos;
  if (bf != nullptr) {
    std::vector<char> buf(static_cast<size_t>(kPiece));
    for (int64_t got; (got = bf->read_file(buf.data(), kPiece)) > 0;) {
      const char *data = buf.data();
      for (int64_t n = got; n > 0;) {
        const uint64_t off = pos % fs;
        const int64_t k = std::min(static_cast<int64_t>(fs - off), n);
        write_or_stop(r.fds[(pos / fs) & 1], data, k, static_cast<int64_t>(off), "REDO.LOG");
        pos += static_cast<uint64_t>(k);
        data += k;
        n -= k;
      }
    }
  }
  const int f0 = r.fds[0], f1 = r.fds[1];
  r.fds[0] = r.fds[1] = -1;
  try {
    sync_close(f0, "REDO1.LOG");
  } catch (...) {
    close(f1);
    throw;
  }
  sync_close(f1, "REDO2.LOG");
  if (plan.have_range) staged_redo_start = static_cast<int64_t>(plan.pos);
  // The zeros after the end are synced now and nothing of this start
  // writes the redo before the roll-forward, which need not zero them
  // again (the range written above ends at or below from; a start cut
  // short applies the stage again and zeros them again).
  staged_zeroed_from = std::max(plan.from, pos);
  staged_zeroed_to = plan.zeros_to > staged_zeroed_from ? plan.zeros_to : staged_zeroed_from;
  reg_sys_trace("RESTORE", "Repairing system from backup xlog to %ld", static_cast<long>(plan.end));
}

// Contract: the backup file a stage names, opened with its check entry's
// value over itself equal to the one the statement checked; the file is
// read whole against its check again only when its identity is no longer
// the one the statement checked it with (same file, not written since:
// the bytes are those checked). Its compression is set and range_start
// takes the header's redo start (the file is left in its header entry). A
// file missing or not the one checked stops the start, saying so: nothing
// of the node has been written from it.
SimpleBackupFile *open_source(const std::string &path, const std::string &self, bool compressed,
                              const std::string &identity, int64_t *range_start) {
  auto refuse = [&]() {
    std::printf("\r\nRESTORE SYSTEM: the backup file %s is missing or is not the file the restore checked; put "
                "that file back to finish the restore\r\n",
                path.c_str());
    std::fflush(stdout);
    zp_raise(ZP_SYSEX, kErrRestoreFile, path.c_str());
  };
  SimpleBackupFile *bf = bf_open(path.c_str());
  if (bf == nullptr) refuse();
  try {
    BfCheck chk;
    try {
      chk = bf_read_check(bf);
    } catch (ZPEx &) {
      refuse();
    }
    if (chk.keyed || chk.self != self) refuse();
    const bool same = identity != std::string(kIdentityLen, '\0') && file_identity(bf->fd()) == identity;
    if (!same && !bf_verify(bf, chk, nullptr, 0).empty()) refuse();
    bf->first_entry();
    dump_get_stext(bf);
    dump_get_i64(bf);
    dump_get_i64(bf);
    char p8[8];
    need(bf, p8, 8, path);
    *range_start = static_cast<int64_t>(get_le(p8, 8));
    if (compressed) bf->set_compress_mode(1);
  } catch (...) {
    bf_close(bf);
    throw;
  }
  return bf;
}

bool apply_stage() {
  const std::string os = stage_os_path();
  struct stat st;
  if (stat(os.c_str(), &st) != 0) return false;
  std::printf("Restoring system from the staged backup...");
  std::fflush(stdout);
  Closer c, source;
  std::string source_path;
  bool source_comp = false;
  c.bf = bf_open(os.c_str());
  if (c.bf == nullptr) zp_raise(ZP_SYSEX, kErrNoFile, kStage);
  const BfCheck chk = bf_read_check(c.bf);
  const std::string bad = bf_verify(c.bf, chk, nullptr, 0);
  if (!bad.empty()) zp_raise(ZP_SYSEX, kErrBad, bad.c_str());
  // The stage's own entries; with a source named, the entries to apply
  // are those of that backup file, else those of the stage.
  for (const char *n = c.bf->first_entry(); n != nullptr; n = c.bf->next_entry()) {
    if (std::strcmp(n, kStageInfo) == 0) {
      char b[kStageInfoLen] = {};
      need(c.bf, b, kStageInfoLen, kStageInfo);
      staged_tid = static_cast<int64_t>(get_le(b, 8));
      staged_home_tid = static_cast<int64_t>(get_le(b + 8, 8));
      staged_flags = get_le(b + 32, 8);
      staged_home_end = get_le(b + 40, 8);
      if (staged_flags & kStageUntil)
        staged_stop = {static_cast<int64_t>(get_le(b + 16, 8)), get_le(b + 24, 8), staged_home_end + kRedoEndZeros, 0,
                       0};
    } else if (std::strcmp(n, kStageSource) == 0 && source.bf == nullptr) {
      char b4[4];
      need(c.bf, b4, 4, kStageSource);
      const int64_t len = static_cast<int64_t>(get_le(b4, 4));
      if (len <= 0 || len > 4096) zp_raise(ZP_SYSEX, kErrBad, kStageSource);
      std::string path(static_cast<size_t>(len), '\0'), self(MAC_STREAM_LEN, '\0');
      std::string identity(kIdentityLen, '\0');
      char comp = 0;
      need(c.bf, path.data(), len, kStageSource);
      need(c.bf, self.data(), MAC_STREAM_LEN, kStageSource);
      need(c.bf, &comp, 1, kStageSource);
      need(c.bf, identity.data(), kIdentityLen, kStageSource);
      int64_t range_start = 0;
      source.bf = open_source(path, self, comp != 0, identity, &range_start);
      source_range_start = range_start;
      source_path = path;
      source_comp = comp != 0;
    }
  }
  SimpleBackupFile *from = source.bf != nullptr ? source.bf : c.bf;
  const int64_t range_start = source.bf != nullptr ? source_range_start : -1;
  // Entries that are not applied: the stage's own, the check, and in a
  // backup file its header and attribute entries.
  auto passed_over = [&](const char *n, int idx) {
    return (source.bf != nullptr && idx == 0) || std::strcmp(n, DUMP_ATTR_ENTRY) == 0 ||
           std::strcmp(n, kStageInfo) == 0 || std::strcmp(n, kStageSource) == 0 || std::strcmp(n, BF_CHECK_ENTRY) == 0;
  };
  // The last control entry is the one the node keeps; the chunk size of
  // each run's data files is that of the control entry before them. The
  // redo the apply writes is known from the entries' heads before any is
  // applied.
  struct Item {
    int idx;
    std::string name;
    int64_t chunk, len;
  };
  std::vector<Item> items;
  std::vector<int> ranges;  // the "$XLOG" entries
  RedoPlan plan;
  int64_t chunk = g_chunk_bytes, redo_end = 0;
  int last_ctl = -1;
  int idx = 0;
  for (const char *n = from->first_entry(); n != nullptr; n = from->next_entry(), idx++) {
    if (passed_over(n, idx)) continue;
    if (strcasecmp(n, kCtlEntry) == 0) {
      char b[4 + CTL_REC_LEN];
      need(from, b, sizeof b, kCtlEntry);
      redo_end = static_cast<int64_t>(get_le(b + 4 + offsetof(CtlVars, CHKPT_XPOS), 8));
      chunk = static_cast<int32_t>(get_le(b + 4 + offsetof(CtlVars, CHUNK_SIZE), 4));
      last_ctl = idx;
    } else if (strcasecmp(n, kXlogEntry) == 0) {
      if (ranges.empty()) read_range_head(from, range_start, plan);
      ranges.push_back(idx);
    } else {
      items.push_back({idx, n, chunk, from->entry_length()});
    }
  }
  if (last_ctl < 0) zp_raise(ZP_SYSEX, kErrNotSystem, kStage, "System");
  if (!plan.have_range) plan.end = static_cast<uint64_t>(redo_end);
  const bool keep_home = (staged_flags & kStageHome) != 0;
  // The end of the redo is zeroed while the data files are written.
  std::unique_ptr<RedoFiles> redo;
  Task zeroing([&]() {
    redo = std::make_unique<RedoFiles>();
    zero_redo_end(*redo, plan, keep_home);
  });
  // The data files go out on a few lanes at once, each with a handle of
  // its own on the file: every entry of one file on the same lane, in the
  // file's order (a later run's blocks over an earlier one's), the
  // largest files spread first.
  int lanes = 1;
  {
    cpu_set_t cpus;
    const int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    lanes = std::clamp(n / 2, 1, 4);
  }
  std::vector<std::string> files;
  std::vector<int64_t> file_len;
  for (const Item &it : items) {
    const auto f = std::find(files.begin(), files.end(), it.name);
    if (f == files.end()) {
      files.push_back(it.name);
      file_len.push_back(it.len);
    } else {
      file_len[static_cast<size_t>(f - files.begin())] += it.len;
    }
  }
  lanes = std::min(lanes, static_cast<int>(files.size()));
  std::vector<int> lane_of(files.size(), 0);
  if (lanes > 1) {
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return file_len[a] > file_len[b]; });
    std::vector<int64_t> load(static_cast<size_t>(lanes), 0);
    for (size_t f : order) {
      const size_t l = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      lane_of[f] = static_cast<int>(l);
      load[l] += file_len[f];
    }
  }
  std::atomic<bool> stop{false};
  auto run_lane = [&](int lane, SimpleBackupFile *bf) {
    const char *n = bf->first_entry();
    int at = 0;
    for (const Item &it : items) {
      const size_t f = static_cast<size_t>(std::find(files.begin(), files.end(), it.name) - files.begin());
      if (lane_of[f] != lane) continue;
      if (stop.load()) return;
      while (n != nullptr && at < it.idx) {
        n = bf->next_entry();
        at++;
      }
      if (n == nullptr) zp_raise(ZP_SYSEX, kErrBad, it.name.c_str());
      apply_data_file(bf, it.name, it.chunk);
    }
  };
  {
    std::vector<std::unique_ptr<Task>> others;
    for (int lane = 1; lane < lanes; lane++)
      others.push_back(std::make_unique<Task>([&, lane]() {
        try {
          // The same file as the first handle's (device and inode), opened
          // again: a file put in its place meanwhile is not read.
          const char *name = source.bf != nullptr ? source_path.c_str() : os.c_str();
          Closer h;
          h.bf = bf_open(name);
          struct stat mine, first;
          if (h.bf == nullptr || fstat(h.bf->fd(), &mine) != 0 || fstat(from->fd(), &first) != 0 ||
              mine.st_dev != first.st_dev || mine.st_ino != first.st_ino)
            zp_raise(ZP_SYSEX, kErrRestoreFile, name);
          if (source.bf != nullptr && source_comp) h.bf->set_compress_mode(1);
          run_lane(lane, h.bf);
        } catch (...) {
          stop = true;
          throw;
        }
      }));
    try {
      run_lane(0, from);
    } catch (...) {
      stop = true;
      throw;
    }
    for (auto &t : others) t->wait();
  }
  zeroing.wait();
  // The redo range after its zeros; a further "$XLOG" entry after it, with
  // its own end zeroed before it goes in.
  if (ranges.empty()) finish_redo(*redo, plan, nullptr);
  for (size_t r = 0; r < ranges.size(); r++) {
    from->first_entry();
    for (int i = 0; i < ranges[r]; i++) from->next_entry();
    RedoPlan head;
    read_range_head(from, range_start, head);
    if (r > 0) {
      redo = std::make_unique<RedoFiles>();
      plan = head;
      zero_redo_end(*redo, plan, keep_home);
    }
    finish_redo(*redo, plan, from);
  }
  // The commit log kept the clocks of this home's history, not of the
  // backup's: in a fresh home the restored ids would be judged by the
  // clocks of unrelated transactions with the same ids. Every restored
  // transaction has ended, so the log starts empty.
  if (!reset_txlog_file()) zp_raise(ZP_SYSEX, kErrRestoreFile, "TRANSCMT.LOG");
  // The control file goes last: a start cut short before it still has the
  // node's own, and the stage is applied again whole.
  from->first_entry();
  for (int i = 0; i < last_ctl; i++) from->next_entry();
  apply_ctl(from);
  std::printf("ok\r\n");
  applied = true;
  return true;
}

}  // namespace sysrst

void restore_sys(ImportStmt *stmt) { sysrst::restore_sys_run(stmt); }

bool sysrestore_apply_stage() { return sysrst::apply_stage(); }

void sysrestore_finish_stage() {
  if (!sysrst::applied) return;
  int64_t tid = g_ctl_var.TRANS_ID;
  if (sysrst::staged_tid > tid) tid = sysrst::staged_tid;
  if (sysrst::staged_home_tid > tid) tid = sysrst::staged_home_tid;
  g_ctl_var.TRANS_ID = tid + 1;
  // The roll-forward of an online backup starts where its redo range does:
  // a transaction that began before the checkpoint and had not ended by the
  // backup's end is then known, and rolled back.
  if (sysrst::staged_redo_start > 0 && sysrst::staged_redo_start < g_ctl_var.CHKPT_XPOS)
    g_ctl_var.CHKPT_XPOS = sysrst::staged_redo_start;
  // The stream goes on from the backup's end or from the stop: another
  // history than the one backups taken before name. The roll-forward is
  // due whatever state the backup's record held.
  g_ctl_var.REDO_HIST = new_redo_hist();
  g_ctl_var.state = CTL_STATE_USED;
  if (!save_ctl()) zp_raise(ZP_SYSEX, ERR_CRE_FILE);
}

uint64_t sysrestore_end_redo(const int fds[2], int64_t file_size, uint64_t from, uint64_t lap_start,
                             uint64_t home_end, uint64_t tail) {
  return sysrst::end_redo(fds, static_cast<uint64_t>(file_size), from, lap_start, home_end, tail);
}

bool sysrestore_zero_range(int fd, int64_t off, int64_t len) { return sysrst::zero_range(fd, off, len); }

SysRestoreStop sysrestore_stop() {
  if (!sysrst::applied) return SysRestoreStop{0, 0, 0, 0, 0};
  SysRestoreStop s = sysrst::staged_stop;
  s.zeroed_from = sysrst::staged_zeroed_from;
  s.zeroed_to = sysrst::staged_zeroed_to;
  return s;
}

void sysrestore_rolled_forward() {
  if (!sysrst::applied) return;
  const std::string os = sysrst::stage_os_path();
  unlink(os.c_str());
  sysrst::applied = false;
  reg_sys_event("RESTORE", "SYSTEM", "", "System restored from the staged backup");
}
