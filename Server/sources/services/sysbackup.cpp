// BACKUP SYSTEM; see sysbackup.h.
#include "services/sysbackup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "services/dump_format.h"
#include "services/sysbackup_block.h"
#include "services/table_dump.h"
#include "storage/backup_file.h"
#include "storage/blkchk.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/chgmap.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/tablespace.h"
#include "txn/chkpt.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/xlog.h"

SysBackupNet sysbk_net = {nullptr, nullptr};

namespace sysbk_run {

constexpr int kErrAppendFull = 829;  // "完全备份不能将备份内容附加在备份文件尾部"
constexpr int kErrCreate = 830;      // "创建备份文件%s失败"
constexpr int kErrOpen = 831;        // "打开备份文件%s失败"
constexpr int kErrClusterSys = 1175; // "集群下不支持备份整个系统"
constexpr int kErrRunning = 1178;    // "系统正在执行备份，本次操作被拒绝"
constexpr int kErrIncomplete = 1199; // "备份文件%s不完整"
constexpr int kErrDamaged = 822;     // "备份数据含有错误(%s)"
constexpr int kErrNotSystem = 840;   // "%s不是数据库%s的备份文件"
constexpr int kErrAppendPassword = ERR_2043;

constexpr const char *kHeaderEntry = "Zept Backup File";
constexpr const char *kVersion = "ZeptDB 12.0.0";
constexpr const char *kCtlEntry = "$CtlInfo";
constexpr const char *kXlogEntry = "$XLOG";
constexpr int64_t kRedoPiece = 1 << 20;
// The backup file goes to the disk in runs of this size while it is
// written (SimpleBackupFile::set_writeback_step): the redo writer's syncs
// then queue behind one run of an ONLINE backup's bytes at most, not behind
// the whole file at the final sync.
constexpr int64_t kWritebackStep = 1 << 20;
// The block records of a data file go to the container in runs of about
// this size, each one large write and so one compressed unit of its own: a
// unit is a hand-off to the background writer's threads and a wake-up of
// one, and with the 32 KiB runs of the write buffer those hand-offs, not
// the copy or the compression, were most of a full backup's time.
constexpr size_t kRecordRun = 1 << 20;

std::atomic<bool> backup_state{false};

void put_le(char *p, uint64_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = static_cast<char>(v >> (8 * i));
}

// A message to the client ('M') and to the console.
void say(const std::string &text) {
  dump_send_msg(text);
  std::printf("%s\r\n", text.c_str());
  std::fflush(stdout);
}

void put_header(BackupFile *bf, int64_t tid, int64_t start_us, int64_t xpos) {
  dump_put_stext(bf, kVersion, std::strlen(kVersion));
  char b[24];
  put_le(b, static_cast<uint64_t>(tid), 8);
  put_le(b + 8, static_cast<uint64_t>(start_us), 8);
  put_le(b + 16, static_cast<uint64_t>(xpos), 8);
  bf->write_file(b, 24);
}

// The header's three numbers; the redo start position is 0 when the
// backup that wrote it did not finish.
void read_header(SimpleBackupFile *bf, const std::string &db_path) {
  const char *first = bf->first_entry();
  if (first == nullptr || std::strcmp(first, kHeaderEntry) != 0)
    zp_raise(ZP_ERROR, kErrNotSystem, db_path.c_str(), "SYSTEM");
  dump_get_stext(bf);
  dump_get_i64(bf);
  dump_get_i64(bf);
  char b[8];
  if (bf->read_file(b, 8) != 8) zp_raise(ZP_ERROR, kErrIncomplete, db_path.c_str());
  int64_t xpos;
  std::memcpy(&xpos, b, 8);
  if (xpos == 0) zp_raise(ZP_ERROR, kErrIncomplete, db_path.c_str());
}

// One data file of a tablespace as the backup sees it.
struct FileSnap {
  std::string path;
  int fd;
  int64_t size;
  int32_t blk_num;
};

struct SpaceSnap {
  int32_t id;
  int kind;
  std::vector<FileSnap> files;
};

std::vector<SpaceSnap> snap_spaces() {
  std::vector<SpaceSnap> out;
  pthread_mutex_lock(&space_cata_lock);
  for (int id = 0; id < all_space_num; id++) {
    Tablespace *sp = all_spaces[id];
    if (sp == nullptr) continue;
    if (sp->kind != SPACE_GSYS && sp->kind != SPACE_LSYS && sp->kind != SPACE_DATA && sp->kind != SPACE_USYS)
      continue;
    SpaceSnap s{id, sp->kind, {}};
    pthread_mutex_lock(&sp->mutex);
    for (DataFile *f = sp->files; f != nullptr; f = f->next)
      s.files.push_back({f->path != nullptr ? f->path : "", f->fd, f->size, f->blk_num});
    pthread_mutex_unlock(&sp->mutex);
    out.push_back(std::move(s));
  }
  pthread_mutex_unlock(&space_cata_lock);
  return out;
}

// The kind number a data-file head gives.
int head_kind(int space_kind) { return space_kind == SPACE_USYS ? 5 : space_kind; }

// The piece buffer of copy_raw: one system backup runs at a time, and the
// buffer is kept (not made and zeroed again for every file). A piece of
// 1 MiB stays in the processor's cache between its read and its
// compression.
constexpr int64_t kRawPiece = 1 << 20;
char *raw_piece() {
  static std::unique_ptr<char[]> buf(new char[static_cast<size_t>(kRawPiece)]);
  return buf.get();
}

// Copies len bytes of fd from off on into the entry in pieces.
void copy_raw(SimpleBackupFile *bf, const FileSnap &f, int64_t off, int64_t len) {
  char *buf = raw_piece();
  while (len > 0) {
    const int64_t n = len < kRawPiece ? len : kRawPiece;
    const int64_t got = read_full_at(f.fd, buf, static_cast<size_t>(n), off);
    if (got != n) zp_raise(ZP_ERROR, kErrCreate, f.path.c_str());
    bf->write_file(buf, n);
    off += n;
    len -= n;
  }
}

// The block ranges of a file that hold data, as the file system tells
// (lseek SEEK_DATA / SEEK_HOLE): a range it never wrote (a hole, an
// allocated extent not yet written) reads as zeros. The whole file when the
// file system cannot tell.
std::vector<std::pair<int32_t, int32_t>> data_ranges(int fd, int32_t blocks) {
  std::vector<std::pair<int32_t, int32_t>> out;
  const int64_t size = static_cast<int64_t>(blocks) * g_blk_size;
  for (int64_t off = 0; off < size;) {
    const off_t d = lseek(fd, static_cast<off_t>(off), SEEK_DATA);
    if (d < 0) {
      if (errno == ENXIO) break;
      out.assign(1, {0, blocks});
      return out;
    }
    off_t h = lseek(fd, d, SEEK_HOLE);
    if (h < 0) h = static_cast<off_t>(size);
    const int64_t hi = h < size ? static_cast<int64_t>(h) : size;
    const int32_t a = static_cast<int32_t>(static_cast<int64_t>(d) / g_blk_size);
    const int32_t b = static_cast<int32_t>((hi + g_blk_size - 1) / g_blk_size);
    if (a < b) {
      if (!out.empty() && out.back().second >= a) out.back().second = std::max(out.back().second, b);
      else out.push_back({a, b});
    }
    if (hi <= static_cast<int64_t>(d)) break;
    off = hi;
  }
  return out;
}

// The blocks of a data file in pieces: whether a block lies in a data range
// is told without reading; a piece's data ranges are read, each with one
// positional read, when an image of the piece is first asked for. Blocks in
// no data range are zeros.
struct PieceReader {
  static constexpr int32_t kBlks = 128;
  const FileSnap &f;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  std::vector<char> buf, zero, scratch;
  int32_t first = -1;  // the piece read into buf
  size_t at = 0;       // the first range that may hold the block asked for
  explicit PieceReader(const FileSnap &file)
      : f(file), ranges(data_ranges(file.fd, file.blk_num)),
        buf(static_cast<size_t>(kBlks) * static_cast<size_t>(g_blk_size)), zero(static_cast<size_t>(g_blk_size), 0),
        scratch(static_cast<size_t>(g_blk_size)) {}
  // Blocks are asked for in rising order.
  bool hole(int32_t i) {
    while (at < ranges.size() && ranges[at].second <= i) at++;
    return at >= ranges.size() || ranges[at].first > i;
  }
  // The file's image of block i (a block number within the file); 830
  // naming the file when a read comes short.
  const char *image(int32_t i) {
    if (hole(i)) return zero.data();
    const int32_t p = i - i % kBlks;
    if (p != first) {
      first = p;
      const int32_t end = std::min(kBlks, f.blk_num - p) + p;
      for (size_t r = at; r < ranges.size() && ranges[r].first < end; r++) {
        const int32_t a = std::max(ranges[r].first, p), b = std::min(ranges[r].second, end);
        if (a >= b) continue;
        const int64_t len = static_cast<int64_t>(b - a) * g_blk_size;
        char *dst = buf.data() + static_cast<size_t>(a - p) * static_cast<size_t>(g_blk_size);
        if (read_full_at(f.fd, dst, static_cast<size_t>(len), static_cast<int64_t>(a) * g_blk_size) != len) {
          first = -1;
          zp_raise(ZP_ERROR, kErrCreate, f.path.c_str());
        }
      }
    }
    return buf.data() + static_cast<size_t>(i - p) * static_cast<size_t>(g_blk_size);
  }
};

// Refuses a block whose image is enciphered: it would be restored in clear
// where its file is read as enciphered.
void refuse_enciphered(const char *img, Buffer *held) {
  if (blk_encryptor(img) == 0) return;
  if (held != nullptr) unlock_buff(held, 0, false);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// Contract: the block records of blocks from .. of the file, every block
// visited: all of them in a full backup, the marked ones in an incremental
// one. Which blocks to copy is told by the pool's image when the pool holds
// the block (under a shared lock), else by the file's image read in large
// pieces (never reading what the file system never wrote). A block whose
// mark is set is copied and its mark cleared under an exclusive buffer lock;
// an unmarked one of a full backup is copied from the pool's image under a
// shared lock or from the file's image (the image the pool would read).
void backup_every_block(SimpleBackupFile *bf, const SpaceSnap &sp, const FileSnap &f, int32_t first_blk, int32_t from,
                        bool incremental, std::string &rec) {
  Thd *t = curr_thd();
  PieceReader in(f);
  std::vector<char> ahead;
  int32_t ahead_done = -1;  // the pool was filled ahead up to here
  for (int32_t i = from; i < f.blk_num; i++) {
    if (__atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE) != 0) {
      __atomic_store_n(&t->abort_code, 0, __ATOMIC_RELEASE);
      if (!incremental) zp_raise(ZP_ABORT, ERR_ABORT);
    }
    const int32_t b = first_blk + i;
    if (rec.size() >= kRecordRun) {
      bf->write_file(rec.data(), static_cast<int64_t>(rec.size()));
      rec.clear();
    }
    // A block the file system never wrote reads as zeros, an empty block,
    // unless the pool holds it: one made since the checkpoint at the
    // backup's start (ONLINE) is taken from the pool.
    if (in.hole(i) && !space_buff_cached(sp.id, b)) {
      if (!incremental) sysbk_put_block(in.zero.data(), g_blk_size, b, rec);
      continue;
    }
    bool marked;
    if (Buffer *held = lock_cached_space_buff(sp.id, b, BUF_S)) {
      refuse_enciphered(held->data, held);
      marked = blk_backup_mark(held->data);
      if (!marked && !incremental) sysbk_put_block(held->data, g_blk_size, b, rec);
      unlock_buff(held, 0, false);
    } else {
      const char *img = in.image(i);
      refuse_enciphered(img, nullptr);
      // A block the pool took in since the piece was read may have been
      // written back meanwhile: its image is taken from the pool.
      marked = blk_backup_mark(img) || space_buff_cached(sp.id, b);
      if (!marked && !incremental) {
        // A damaged image is left to the pool's read, which tells.
        if (g_blk_crc) {
          std::memcpy(in.scratch.data(), img, static_cast<size_t>(g_blk_size));
          if (!check_blk(in.scratch.data())) marked = true;
        }
        if (!marked) sysbk_put_block(img, g_blk_size, b, rec);
      }
      // The marked blocks of the piece that the pool lacks are read into
      // it with one read.
      if (marked && i > ahead_done) {
        const int32_t n = std::min<int32_t>(PieceReader::kBlks - i % PieceReader::kBlks, f.blk_num - i);
        if (n > 1) {
          ahead.resize(static_cast<size_t>(n) * static_cast<size_t>(g_blk_size));
          read_ahead_space_buffs(sp.id, b, n, ahead.data());
        }
        ahead_done = i + n - 1;
      }
    }
    if (!marked) continue;
    Buffer *buf = lock_space_buff(sp.id, b, BUF_X, 0);
    if (buf == nullptr) zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, sp.id, b);
    refuse_enciphered(buf->data, buf);
    if (!incremental || blk_backup_mark(buf->data)) {
      buf->data[BLK_OFF_TYPE] = static_cast<char>(static_cast<uint8_t>(buf->data[BLK_OFF_TYPE]) & 0x7F);
      sysbk_put_block(buf->data, g_blk_size, b, rec);
    }
    chgmap_clear(sp.id, b);
    unlock_buff(buf, 0, false);
  }
}

// Contract: the block records of the blocks from .. of the file that the
// changed-block map names (the map is whole), in block order, each one read
// and its mark cleared under an exclusive buffer lock, the ones whose mark
// is set written; runs of named blocks the pool lacks are read into it with
// one read. Nothing else of the file is read.
void backup_changed_blocks(SimpleBackupFile *bf, const SpaceSnap &sp, const FileSnap &f, int32_t first_blk,
                           int32_t from, std::string &rec) {
  Thd *t = curr_thd();
  const int32_t end = first_blk + f.blk_num;
  std::vector<char> ahead;
  int32_t ahead_done = -1;  // the pool was filled ahead up to here
  for (int32_t b = chgmap_next(sp.id, first_blk + from, end); b >= 0; b = chgmap_next(sp.id, b + 1, end)) {
    if (__atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE) != 0) __atomic_store_n(&t->abort_code, 0, __ATOMIC_RELEASE);
    if (rec.size() >= kRecordRun) {
      bf->write_file(rec.data(), static_cast<int64_t>(rec.size()));
      rec.clear();
    }
    if (b > ahead_done) {
      int32_t n = 1;
      while (n < PieceReader::kBlks && b + n < end && chgmap_next(sp.id, b + n, b + n + 1) == b + n) n++;
      if (n > 1) {
        ahead.resize(static_cast<size_t>(n) * static_cast<size_t>(g_blk_size));
        read_ahead_space_buffs(sp.id, b, n, ahead.data());
      }
      ahead_done = b + n - 1;
    }
    Buffer *buf = lock_space_buff(sp.id, b, BUF_X, 0);
    if (buf == nullptr) zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, sp.id, b);
    refuse_enciphered(buf->data, buf);
    if (blk_backup_mark(buf->data)) {
      buf->data[BLK_OFF_TYPE] = static_cast<char>(static_cast<uint8_t>(buf->data[BLK_OFF_TYPE]) & 0x7F);
      sysbk_put_block(buf->data, g_blk_size, b, rec);
    }
    chgmap_clear(sp.id, b);
    unlock_buff(buf, 0, false);
  }
}

// Contract: one data-file entry: the head, then the file (system and undo
// kinds) or, for a data space, the first chunk of its first file and the
// block records of the blocks to copy (all in a full backup, those whose
// changed mark is set in an incremental one), in block order. An
// incremental backup visits only the blocks of the changed-block map once
// the map is whole; otherwise every block is visited.
void backup_datafile(SimpleBackupFile *bf, const SpaceSnap &sp, const FileSnap &f, int32_t first_blk, int idx,
                     bool incremental) {
  bf->entry_begin(f.path.c_str());
  char head[32] = {};
  put_le(head, static_cast<uint32_t>(head_kind(sp.kind)), 4);
  put_le(head + 4, static_cast<uint64_t>(f.size), 8);
  put_le(head + 12, static_cast<uint32_t>(g_blk_size), 4);
  put_le(head + 16, static_cast<uint32_t>(idx), 4);
  put_le(head + 20, static_cast<uint32_t>(first_blk), 4);
  bf->write_file(head, 32);
  if (sp.kind != SPACE_DATA) {
    copy_raw(bf, f, 0, f.size);
  } else {
    int32_t from = 0;
    if (idx == 0) {
      const int64_t first = g_chunk_bytes < f.size ? g_chunk_bytes : f.size;
      copy_raw(bf, f, 0, first);
      from = static_cast<int32_t>(first / g_blk_size);
    }
    std::string rec;
    rec.reserve(kRecordRun + static_cast<size_t>(g_blk_size) + 16);
    if (incremental && chgmap_whole())
      backup_changed_blocks(bf, sp, f, first_blk, from, rec);
    else
      backup_every_block(bf, sp, f, first_blk, from, incremental, rec);
    if (!rec.empty()) bf->write_file(rec.data(), static_cast<int64_t>(rec.size()));
  }
  bf->entry_end();
  dump_send_msg("backup file " + f.path + " success");
}

void backup_ctl(SimpleBackupFile *bf) {
  std::string bytes;
  pthread_mutex_lock(&ctl_op_lock);
  struct stat st;
  bool good = ctl_hfile[0] >= 0 && fstat(ctl_hfile[0], &st) == 0;
  if (good) {
    bytes.resize(static_cast<size_t>(st.st_size));
    good = read_full_at(ctl_hfile[0], bytes.data(), bytes.size(), 0) == static_cast<int64_t>(bytes.size());
  }
  pthread_mutex_unlock(&ctl_op_lock);
  if (!good) zp_raise(ZP_ERROR, kErrCreate, "ZEPT.CTL");
  bf->entry_begin(kCtlEntry);
  char n[4];
  put_le(n, static_cast<uint32_t>(bytes.size()), 4);
  bf->write_file(n, 4);
  bf->write_file(bytes.data(), static_cast<int64_t>(bytes.size()));
  bf->entry_end();
}

void backup_redo_log(SimpleBackupFile *bf, uint64_t from, uint64_t to) {
  bf->entry_begin(kXlogEntry);
  char e[8];
  put_le(e, to, 8);
  bf->write_file(e, 8);
  flush_redo_log(0);
  std::vector<char> buf(static_cast<size_t>(kRedoPiece));
  uint64_t pos = from;
  while (pos < to) {
    const int n = static_cast<int>(to - pos < static_cast<uint64_t>(kRedoPiece) ? to - pos : kRedoPiece);
    read_xbytes(1, n, pos, buf.data());
    bf->write_file(buf.data(), n);
  }
  bf->entry_end();
}

const char *key_of(const BackupStmt *s) { return s->encryptor != nullptr ? s->encryptor : ""; }
int key_len_of(const BackupStmt *s) { return static_cast<int>(std::strlen(key_of(s))); }

// The earlier backup appended to: checked whole, its header finished, its
// check and redo entries dropped, its header zeroed again until the end.
SimpleBackupFile *open_append(BackupStmt *stmt, const std::string &os) {
  SimpleBackupFile *bf = bf_open_copy(os.c_str());
  if (bf == nullptr) zp_raise(ZP_ERROR, kErrOpen, stmt->path);
  try {
    // A backup that never finished is told as such before the file is
    // judged damaged (its zeros also fail the check values).
    read_header(bf, stmt->path);
    const BfCheck chk = bf_read_check(bf);
    if (chk.keyed && key_len_of(stmt) == 0) zp_raise(ZP_ERROR, kErrAppendPassword);
    const std::string bad = bf_verify(bf, chk, chk.keyed ? key_of(stmt) : nullptr, chk.keyed ? key_len_of(stmt) : 0);
    if (!bad.empty()) zp_raise(ZP_ERROR, kErrDamaged, bad.c_str());
    if (!chk.keyed && key_len_of(stmt) > 0) zp_raise(ZP_ERROR, kErrAppendPassword);
    bf->delete_entry(BF_CHECK_ENTRY);
    bf->delete_entry(kXlogEntry);
    bf->first_entry();
    bf->to_entry_begin();
    put_header(bf, 0, 0, 0);
    bf->flush();
    if (key_len_of(stmt) > 0) bf->set_encrypt_mode(1, key_of(stmt), key_len_of(stmt));
    if (stmt->compress > 0) bf->set_compress_mode(stmt->compress);
  } catch (...) {
    bf_close(bf);
    throw;
  }
  return bf;
}

SimpleBackupFile *create_file(BackupStmt *stmt, const std::string &os) {
  SimpleBackupFile *bf = bf_create(os.c_str());
  if (bf == nullptr) zp_raise(ZP_ERROR, kErrCreate, stmt->path);
  try {
    bf->entry_begin(kHeaderEntry);
    put_header(bf, 0, 0, 0);
    bf->entry_end();
    dump_write_attr(bf, stmt->encryptor, stmt->compress);
  } catch (...) {
    bf_close(bf);
    throw;
  }
  return bf;
}

// Runs the backup proper; the caller owns the flag and the listeners.
void run_backup(BackupStmt *stmt, const std::string &os, int64_t start_us, int64_t xpos) {
  const bool incr = stmt->incremental != 0;
  SimpleBackupFile *bf = nullptr;
  try {
    if (incr && stmt->append) {
      bf = open_append(stmt, os);
      say("open backup file,start backing up system increment data");
    } else {
      bf = create_file(stmt, os);
      say(incr ? "create new backup file,start backing up system increment data"
               : "create new backup file,start backing up entire system");
    }
    bf->set_writeback_step(kWritebackStep);
    // The compression and writing of the file yield to the server's other
    // work; the copy waits for them when it runs ahead.
    bf->begin_background_writer();
    if (incr) {
      reg_sys_event("BACKUP", "SYSTEM", "", "Backup system append to %s", stmt->path);
      reg_sys_trace("BACKUP", "Backup system append to %s start", stmt->path);
    } else {
      reg_sys_event("BACKUP", "SYSTEM", "", "Backup entire system to %s", stmt->path);
      reg_sys_trace("BACKUP", "Backup entire system to %s start", stmt->path);
    }
    backup_ctl(bf);
    for (const SpaceSnap &sp : snap_spaces()) {
      int32_t first = 0;
      int idx = 0;
      for (const FileSnap &f : sp.files) {
        backup_datafile(bf, sp, f, first, idx, incr);
        first += f.blk_num;
        idx++;
      }
    }
    // The redo range is written at the statement's own priority: new
    // transactions wait while it is.
    bf->end_background_writer();
    if (stmt->online) {
      // The range ends wherever the work stands: a transaction it catches
      // unfinished began at or after its start (the oldest active one's
      // position), so the range holds its undo too, and a restore rolls it
      // back. New transactions wait while the range is copied.
      struct TransGate {
        TransGate() { enable_new_trans(false); }
        ~TransGate() { enable_new_trans(true); }
      } gate;
      const uint64_t end = __atomic_load_n(&xlog_put_pos, __ATOMIC_SEQ_CST);
      reg_sys_trace("BACKUP", "    backup log from %ld to %ld...", static_cast<long>(xpos), static_cast<long>(end));
      const bool kept = log_archive_mode != 0 || (end - static_cast<uint64_t>(xpos)) * 3 <= static_cast<uint64_t>(x_file_size) * 4;
      if (!kept) {
        reg_sys_trace("BACKUP", "    ignore xlog ,noarchive mode xlog rolled from %ld to %ld...", static_cast<long>(xpos),
                      static_cast<long>(end));
        zp_raise(ZP_ERROR, kErrIncomplete, stmt->path);
      }
      if (static_cast<uint64_t>(xpos) < end) backup_redo_log(bf, static_cast<uint64_t>(xpos), end);
    }
    bf->set_encrypt_mode(0, nullptr, 0);
    bf->set_compress_mode(0);
    bf->first_entry();
    bf->to_entry_begin();
    put_header(bf, g_ctl_var.TRANS_ID, start_us, xpos);
    bf->flush();
    bf_commit(bf, key_of(stmt), key_len_of(stmt));
  } catch (...) {
    bf_close(bf);
    throw;
  }
  bf_close(bf);
}

void backup_sys(BackupStmt *stmt) {
  Thd *t = curr_thd();
  SessionState *s = t->conn;
  if (s == nullptr || s->db_id != 1 || s->user_id != 1) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (max_node_num > 3) zp_raise(ZP_ERROR, kErrClusterSys);
  if (stmt->append && !stmt->incremental) zp_raise(ZP_ERROR, kErrAppendFull);
  const bool offline = stmt->online == 0;
  if (offline && (sysbk_net.listen == nullptr || sysbk_net.close_others == nullptr)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const std::string os = dump_os_path(stmt->path);
  bool expected = false;
  if (!backup_state.compare_exchange_strong(expected, true)) zp_raise(ZP_ERROR, kErrRunning);
  struct StateGuard {
    bool offline;
    bool cut = false;
    ~StateGuard() {
      if (cut) sysbk_net.listen(true);
      backup_state.store(false, std::memory_order_release);
    }
  } guard{offline};
  if (offline) {
    say("prepare system backup,close other db connection");
    guard.cut = true;
    sysbk_net.listen(false);
    sysbk_net.close_others(s);
  }
  forcibly_checkpoint(true);
  const int64_t start_us = sys_time_us;
  int64_t xpos = g_ctl_var.CHKPT_XPOS;
  if (!offline) {
    int64_t start_time = 0;
    const int64_t oldest = get_trans_min_xpos(start_time);
    if (oldest > 0 && oldest < xpos) xpos = oldest;
  }
  const bool every_block = !stmt->incremental || !chgmap_whole();
  run_backup(stmt, os, start_us, xpos);
  // Every mark from before the start has now been seen and cleared: the
  // map names every marked block from here on.
  if (every_block) chgmap_set_whole();
  reg_sys_trace("BACKUP", "backup system finish");
  say("backup system finish");
}

}  // namespace sysbk_run

bool sysbk_running() { return sysbk_run::backup_state.load(std::memory_order_acquire); }

void do_backup_sys(BackupStmt *stmt) { sysbk_run::backup_sys(stmt); }
