// Tablespaces: the table of open tablespaces, block addressing and I/O,
// opening at boot, creation, growth and file changes.
#include "storage/tablespace.h"

#include <climits>
#include <fcntl.h>
#include <sys/uio.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "frame/node_id.h"
#include "frame/guard.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/chunk.h"
#include "storage/clu_calls.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/media_err.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/space_intent.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// Indexed by tablespace id. Static storage starts out null, and a null slot means the id is not in
// use, so walks over the table have to expect holes.
Tablespace *space_tab[SPACE_MAX];
// Serialises tablespace creation by name until the lock manager takes the
// exclusive name lock of "$Tablespace_catalog" instead.
pthread_mutex_t space_create_lock = PTHREAD_MUTEX_INITIALIZER;
// A value above all_space_num makes the next creation skip ahead to that id; the creation then
// sets it back to 0.
int space_id_gen = 0;  // 0: take all_space_num

// A max_size of -1 means no limit. Otherwise the file has room while its size is below max_size,
// so a max_size of 0 counts as full here.
bool can_grow(const DataFile *f) { return f->max_size == -1 || f->size < f->max_size; }

// The file holding block blk and the block's byte offset in it.
DataFile *locate(int32_t space_id, int32_t blk, int64_t *off) {
  // The files of a space form one run of block numbers in chain order. With files of 100 and 50
  // blocks, block 120 leaves 120 - 100 = 20, so it is block 20 of the second file; block 150 is
  // past the end and gives nullptr. No lock is taken on the chain here.
  Tablespace *ts = get_space(space_id);
  // A space marked with a media error resolves to no file, so block reads and writes on it fail
  // before any I/O is tried.
  if (!ts || ts->media_err || blk < 0) return nullptr;
  int64_t r = blk;
  for (DataFile *f = ts->files; f; f = f->next) {
    // Integer division drops a partial block at the end of a file, so the next file's numbering
    // starts right after the last whole block.
    int64_t n = f->size / g_blk_size;
    if (r < n) {
      *off = r * g_blk_size;
      return f;
    }
    r -= n;
  }
  return nullptr;
}

void say(const char *text) {
  std::fputs(get_xmsg(text, false), stdout);
  std::fflush(stdout);
}

// Callers rely on this not returning: they use the file pointer they have just tested without
// another check. The two formats carry the same two arguments, one for the console and one for the
// event log.
[[noreturn]] void boot_fail(const char *console_fmt, const char *event_fmt, const char *a, const char *b) {
  std::printf(get_xmsg(console_fmt, false), a, b);
  std::printf("\r\n");
  std::fflush(stdout);
  reg_sys_event("SYS_START_ERR", "SYSTEM", "", event_fmt, a, b);
  sys_exit(3);
}

// System catalog files get synchronous data writes when catalog_write_through is 2; the other
// kinds open with the common flags alone.
int file_flags(int kind) {
  int fl = g_data_open_flags;
  if ((kind == SPACE_GSYS || kind == SPACE_LSYS) && catalog_write_through == 2) fl |= O_DSYNC;
  return fl;
}

// The record is zeroed, so it starts with no files, file_num 0 and id 0. The caller sets the id
// and enters the record in the tables; until then no lookup can find it.
Tablespace *new_space(int kind, const char *name) {
  auto *t = static_cast<Tablespace *>(mc_alloc0(&cata_mem.head, sizeof(Tablespace)));
  t->kind = static_cast<uint8_t>(kind);
  t->name = mc_strdup(&cata_mem.head, name);
  pthread_mutex_init(&t->mutex, nullptr);
  return t;
}

// The file must go to the tail: block numbers follow from the position in the chain, so inserting
// it earlier would shift the address of each block behind it.
void append_file(Tablespace *t, DataFile *f) {
  f->next = nullptr;
  DataFile **p = &t->files;
  while (*p) p = &(*p)->next;
  *p = f;
  t->file_num++;
}

DataFile *last_file(Tablespace *t) {
  DataFile *f = t->files;
  while (f && f->next) f = f->next;
  return f;
}

// Enters a record in its kind's list under that kind's mutex; its sequence
// number becomes its place in the list unless keep_seq (a new data or
// temporary space already took its overflow store's index).
void enter_kind_list(Tablespace *t, bool keep_seq = false) {
  // Saved first because the data and temporary cases below overwrite idx with the list position.
  // If an overflow store gave the space index 5 and the list holds 3 spaces, idx briefly becomes 3
  // and line-end restoration puts 5 back when keep_seq is set.
  const uint16_t seq = t->idx;
  switch (t->kind) {
    case SPACE_LSYS:
      sys_space = t;
      sys_space_id = t->id;
      break;
    case SPACE_USYS:
      undo_sys_space = t;
      undo_sys_id = t->id;
      break;
    case SPACE_DATA:
      pthread_mutex_lock(&data_cata_lock);
      t->idx = static_cast<uint16_t>(data_space_num);
      data_spaces[data_space_num++] = t;
      pthread_mutex_unlock(&data_cata_lock);
      break;
    case SPACE_TEMP:
      pthread_mutex_lock(&temp_cata_lock);
      t->idx = static_cast<uint16_t>(temp_space_num);
      temp_spaces[temp_space_num++] = t;
      pthread_mutex_unlock(&temp_cata_lock);
      break;
    case SPACE_UNDO:
      pthread_mutex_lock(&undo_cata_lock);
      t->idx = static_cast<uint16_t>(undo_space_num);
      undo_spaces[undo_space_num++] = t;
      pthread_mutex_unlock(&undo_cata_lock);
      break;
    default:
      break;
  }
  if (keep_seq && (t->kind == SPACE_DATA || t->kind == SPACE_TEMP)) t->idx = seq;
}

// Ids may be sparse: entering id 7 while all_space_num is 3 raises the count to 8 and leaves the
// slots between as they were. The count is one past the highest id entered, not the number of
// spaces.
void enter_table(Tablespace *t) {
  pthread_mutex_lock(&space_cata_lock);
  all_spaces[t->id] = t;
  if (t->id >= all_space_num) all_space_num = t->id + 1;
  pthread_mutex_unlock(&space_cata_lock);
}

// A database path for a new file: dir + name, '/' added when needed.
char *join_path(const char *dir, const char *name) {
  // The 2 extra bytes hold a possible separator and the terminating zero: "/DATA" and "A.DBF" need
  // 5 + 5 + 2 = 12. The result comes from the current memory context and the caller frees it.
  size_t n = std::strlen(dir);
  bool sep = n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\');
  size_t len = n + std::strlen(name) + 2;
  char *p = static_cast<char *>(mc_alloc(curr_mem(), len));
  std::snprintf(p, len, sep ? "%s%s" : "%s/%s", dir, name);
  return p;
}

// Creates, sizes and closes one new file for growth or ALTER; raises 336,
// 41, 42 or 47.
void make_new_file(const char *db_path, int64_t size) {
  char *os = db_path_to_os_path(db_path);
  if (!os) zp_raise(3, ERR_PATH);
  if (access(os, F_OK) == 0) {
    mc_free(os);
    zp_raise(3, ERR_FILE_EXIST, db_path);
  }
  // O_EXCL makes the creation fail if the file appeared after the access check above, so an
  // existing file is not opened and resized by mistake.
  int fd = open_noatime(os, O_CREAT | O_EXCL | O_RDWR, 0660);
  if (fd < 0) {
    mc_free(os);
    zp_raise(3, ERR_CRE_FILE);
  }
  if (ftruncate64(fd, size) != 0) {
    close(fd);
    // Without the unlink, a later try with the same path would stop at the existence check.
    unlink(os);
    mc_free(os);
    zp_raise(3, ERR_DISK_SPACE);
  }
  close(fd);
  mc_free(os);
}

// A file may follow only a last file that has reached its limit. If a file with others behind it
// could still grow, its growth would shift the block numbers of those files. A last file without a
// positive limit is refused for the same reason; a space with no files passes.
void check_last_at_max(Tablespace *t) {
  DataFile *l = last_file(t);
  if (l && (l->max_size <= 0 || l->size != l->max_size)) zp_raise(3, ERR_LAST_FILE, l->path);
}

// Data and temporary spaces have their bitmaps rebuilt, the other kinds their space control. Call
// it after the file chain or a file size has changed, so that the chunk accounting matches the
// files.
void remeasure(Tablespace *t) {
  if (t->kind == SPACE_DATA || t->kind == SPACE_TEMP)
    rebuild_space_bitmaps(t);
  else
    build_space_ctl(t);
}

}  // namespace

Tablespace **all_spaces = space_tab;
int all_space_num = 0;
Tablespace *sys_space = nullptr;
int sys_space_id = 0;
Tablespace *undo_sys_space = nullptr;
int undo_sys_id = UNDO_SYS_ID;
Tablespace *data_spaces[DATA_SPACE_MAX];
int data_space_num = 0;
Tablespace *temp_spaces[TEMP_SPACE_MAX];
int temp_space_num = 0;
Tablespace *undo_spaces[UNDO_SPACE_MAX];
int undo_space_num = 0;
int data_alloc_no = 0;
int temp_alloc_no = 0;
uint64_t g_trace_print = 0;
pthread_mutex_t space_cata_lock;
pthread_mutex_t data_cata_lock;
pthread_mutex_t temp_cata_lock;
pthread_mutex_t undo_cata_lock;

// Has to run before the first use of the four catalog mutexes; space_create_lock is initialised
// statically and needs no call.
void init_space_mgr() {
  pthread_mutex_init(&space_cata_lock, nullptr);
  pthread_mutex_init(&data_cata_lock, nullptr);
  pthread_mutex_init(&temp_cata_lock, nullptr);
  pthread_mutex_init(&undo_cata_lock, nullptr);
  init_media_err();
}

// Null stands for an id out of range as well as for an empty slot. No lock is taken, so the caller
// must see to it that the record stays in place while it is used.
Tablespace *get_space(int32_t space_id) {
  if (space_id < 0 || space_id >= all_space_num || space_id >= SPACE_MAX || !all_spaces) return nullptr;
  return all_spaces[space_id];
}

// For example, chunks of 1 MiB with blocks of 8 KiB give 128 blocks per chunk.
int32_t blks_per_chunk() { return static_cast<int32_t>(g_chunk_bytes / g_blk_size); }
// The bits of a block less 160: a block of 8192 bytes gives 65536 - 160 = 65376 units.
int32_t units_per_bmp_blk() { return g_blk_size * 8 - 160; }

// Also refreshes blk_num of the files it visits. Blocks are summed over the files before the
// division, so a chunk may span two files: 100 and 50 blocks at 64 per chunk make 150 / 64 = 2
// chunks, with 22 blocks left over.
int32_t space_chunk_count(Tablespace *space) {
  int64_t blks = 0;
  for (DataFile *f = space->files; f; f = f->next) {
    f->blk_num = static_cast<int32_t>(f->size / g_blk_size);
    blks += f->blk_num;
    // The first file that can still grow ends the count, so files behind it add nothing and their
    // blk_num is not refreshed.
    if (can_grow(f)) break;
  }
  int32_t bpc = blks_per_chunk();
  return bpc > 0 ? static_cast<int32_t>(blks / bpc) : 0;
}

// ---- block I/O --------------------------------------------------------------------
bool read_blk(int32_t space_id, int32_t blk_sn, void *buf, int size) {
  int64_t off = 0;
  DataFile *f = locate(space_id, blk_sn, &off);
  if (!f) return false;
  int64_t r = io_read_at(IO_DATA_READ, f->fd, buf, static_cast<size_t>(size), off);
  // A short read is a failure like an error return; both are traced and reported for the space. A
  // block that resolves to no file returns false above without a report.
  if (r == size) return true;
  reg_sys_trace("IO_ERR", "read error(size:%ld,ret:%d)space:%d,blk:%d,file:%s,off:%ld", static_cast<long>(size),
                static_cast<int>(r), space_id, blk_sn, f->path ? f->path : "", static_cast<long>(off));
  report_space_error(space_id, blk_sn);
  return false;
}

// Reads at most up to the end of the file that holds the first block, so the result can be less
// than n: in a file of 100 blocks, first 95 and n 10 read 5. The caller asks again for the rest. A
// short or failed read gives 0, not a partial count, and is not reported here.
int32_t read_blk_run(int32_t space_id, int32_t first, int32_t n, char *buf) {
  int64_t off = 0;
  DataFile *f = n > 0 ? locate(space_id, first, &off) : nullptr;
  if (!f) return 0;
  int64_t left = (f->size - off) / g_blk_size;
  if (left < n) n = static_cast<int32_t>(left);
  if (n <= 0) return 0;
  size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(g_blk_size);
  return io_read_at(IO_DATA_READ, f->fd, buf, bytes, off) == static_cast<int64_t>(bytes) ? n : 0;
}

// Like read_blk_run, but block i goes to its own buffer dst[i], so dst needs n valid entries of
// g_blk_size bytes.
int32_t read_blk_runv(int32_t space_id, int32_t first, int32_t n, char *const *dst) {
  int64_t off = 0;
  DataFile *f = n > 0 ? locate(space_id, first, &off) : nullptr;
  if (!f) return 0;
  int64_t left = (f->size - off) / g_blk_size;
  if (left < n) n = static_cast<int32_t>(left);
  // One vectored read takes at most IOV_MAX entries, and the array below has just that size; a
  // longer run comes back shortened.
  if (n > IOV_MAX) n = IOV_MAX;
  if (n <= 0) return 0;
  struct iovec iov[IOV_MAX];
  for (int i = 0; i < n; i++) iov[i] = {dst[i], static_cast<size_t>(g_blk_size)};
  const int64_t bytes = static_cast<int64_t>(n) * g_blk_size;
  return io_readv_at(IO_DATA_READ, f->fd, iov, n, off) == bytes ? n : 0;
}

bool write_blk(int32_t space_id, int32_t blk_sn, const void *data, int size) {
  int64_t off = 0;
  DataFile *f = locate(space_id, blk_sn, &off);
  if (!f) return false;
  if (io_write_at(IO_DATA_WRITE, f->fd, data, static_cast<size_t>(size), off)) return true;
  reg_sys_trace("IO_ERR", "write error(size:%ld)space:%d,blk:%d,file:%s,off:%ld", static_cast<long>(size), space_id,
                blk_sn, f->path ? f->path : "", static_cast<long>(off));
  report_space_error(space_id, blk_sn);
  return false;
}

// An offset of 0 is also the valid position of a file's first block, so callers must test *fd for
// -1 to tell a block that was not found.
int64_t get_blk_fpos(int32_t space_id, int32_t blk_sn, int *fd) {
  int64_t off = 0;
  DataFile *f = locate(space_id, blk_sn, &off);
  *fd = f ? f->fd : -1;
  return f ? off : 0;
}

// Goes on after a failed sync so that the remaining files still get theirs; the result tells
// whether one failed. An unknown space counts as success, which lets flush_all_spaces pass over
// holes.
bool sync_space_files(int32_t space_id) {
  Tablespace *ts = get_space(space_id);
  if (!ts) return true;
  bool ok = true;
  for (DataFile *f = ts->files; f; f = f->next)
    if (f->fd > 0 && io_sync(IO_DATA_SYNC, f->fd) != 0) ok = false;
  return ok;
}

// Counts whole blocks over the full chain, including files behind one that can grow, where
// space_chunk_count stops. It can therefore exceed the blocks covered by chunks.
int64_t space_blk_count(int32_t space_id) {
  Tablespace *ts = get_space(space_id);
  int64_t n = 0;
  if (ts)
    for (DataFile *f = ts->files; f; f = f->next) n += f->size / g_blk_size;
  return n;
}

bool flush_all_spaces() {
  bool ok = true;
  {
    // Held over the whole round of syncs, so entries cannot be added to or taken out of the table
    // meanwhile; a creation waits here for the syncs to end.
    MutexGuard lk(&space_cata_lock);
    for (int i = 0; i < all_space_num; i++) {
      Tablespace *t = get_space(i);
      if (!t) continue;
      // Bit 2 of g_trace_print turns on the begin and end traces, for data spaces.
      bool trace = t->kind == SPACE_DATA && (g_trace_print & 2);
      if (trace) reg_sys_trace("FLUSH", "flush %s begin...", t->name);
      if (!sync_space_files(i)) ok = false;
      if (trace) reg_sys_trace("FLUSH", "flush end");
    }
  }
  usleep(5000);
  return ok;
}

// ---- lookups ----------------------------------------------------------------------
Tablespace *find_tablespace(const char *name) {
  // Takes no lock itself. It also finds a space still being created, since that is in the table
  // before it enters its kind list. Name comparison follows cata_case_sensitive.
  for (int i = 0; i < all_space_num; i++) {
    Tablespace *t = get_space(i);
    if (!t || !t->name) continue;
    if (cata_case_sensitive ? std::strcmp(t->name, name) == 0 : strcasecmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

int32_t get_tablespace_id(const char *path) {
  // The search runs over the control file's list, not the table in memory. The seek and the loads
  // that follow share one position in that list, so the lock must cover them together.
  MutexGuard lk(&ctl_op_lock);
  ctl_seek_space_info();
  int32_t id, kind;
  char *name;
  DataFile *files;
  int32_t found = -1;
  while (found < 0 && load_space_info(id, kind, name, files)) {
    // A negative id is an entry marked with a media error, which open_all_tablespace leaves out
    // too; its paths are not matched.
    if (id < 0) continue;
    for (DataFile *f = files; f; f = f->next)
      if (f->path && std::strcmp(f->path, path) == 0) {
        found = id;
        break;
      }
  }
  return found;
}

// Letters are folded to upper case, so names differing only in ASCII case share one lock id,
// whatever cata_case_sensitive says. For "ab": 65 after the first letter, then 65 * 37 = 2405, and
// 2405 ^ 66 = 2343.
uint32_t space_name_lock_id(const char *name) {
  int32_t h = 0;
  for (const char *p = name; *p; p++) {
    int c = static_cast<unsigned char>(*p);
    if (c >= 'a' && c <= 'z') c -= 32;
    // The product is formed unsigned because it wraps for longer names, and signed overflow is
    // undefined in C++.
    h = static_cast<int32_t>(static_cast<uint32_t>(h) * 37u) ^ c;
  }
  // The remainder keeps the sign of h, so a negative one turns into a large unsigned number: -5
  // becomes 4294967291. Ids are thus not confined to values below 1048583.
  return static_cast<uint32_t>(h % 1048583);
}

void set_space_id_gen(int id) { space_id_gen = id; }

// ---- opening at boot ----------------------------------------------------------------
void open_all_tablespace() {
  say("open all tablespaces...");
  int64_t step = g_chunk_bytes > 8 * kMiB ? g_chunk_bytes : 8 * kMiB;
  for (int g = 1; g <= master_grp_num; g++) {
    const MasterPair &m = masters[g - 1];
    // Opens the group's system space if this node is its master or its mirror master; a
    // mirror_master of 0 means there is none.
    if (m.master != my_node_id && (m.mirror_master == 0 || m.mirror_master != my_node_id)) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/CATA/GSYS%d.SYS", g);
    DataFile *f = open_data_file(path, -1, step, file_flags(SPACE_GSYS));
    if (!f) boot_fail("open tablespace(%s) file(%s) failed", "open tablespace(%s) file %s failed", "GSYS", path);
    Tablespace *t = new_space(SPACE_GSYS, "GSYS");
    // The group number serves as the id, so these spaces take their slots before the control
    // file's list is read.
    t->id = static_cast<uint16_t>(g);
    append_file(t, f);
    enter_table(t);
    build_space_ctl(t);
  }
  ctl_seek_space_info();
  int32_t id, kind;
  char *name;
  DataFile *files;
  while (load_space_info(id, kind, name, files)) {
    if (id < 0) {
      std::printf(get_xmsg("tablespace %s marked media error", false), name);
      std::printf("\r\n");
      reg_sys_event("SYS_START_ERR", "SYSTEM", "", "tablespace %s marked media error", name);
      // A lone node cannot start without the space; with more nodes configured the boot goes on
      // and leaves it out of the table.
      if (max_node_num <= 1) sys_exit(3);
      continue;
    }
    // An id beyond the table or already taken, for example by a group's system space, is passed
    // over.
    if (id >= SPACE_MAX || get_space(id)) continue;
    Tablespace *t = new_space(kind, name);
    t->id = static_cast<uint16_t>(id);
    for (DataFile *d = files; d;) {
      DataFile *next = d->next;
      DataFile *f = open_data_file(d->path, d->max_size, d->step, file_flags(kind));
      // A temporary file that cannot be opened is created anew instead of ending the boot; for
      // other kinds the failure is fatal.
      if (!f && kind == SPACE_TEMP) {
        f = create_data_file(d->path, 0, d->max_size, d->step, file_flags(kind));
        if (!f)
          boot_fail("create temp tablespace(%s) file(%s) failed", "create temp tablespace(%s) file %s failed",
                    name, d->path);
      }
      if (!f) boot_fail("open tablespace(%s) file(%s) failed", "open tablespace(%s) file %s failed", name, d->path);
      append_file(t, f);
      d = next;
    }
    enter_table(t);
    enter_kind_list(t);
    if (kind == SPACE_TEMP) {
      DataFile *l = last_file(t);
      // An unlimited last temporary file is brought back to the configured size at boot, whether
      // it had grown or is too small, such as one just created with size 0. Files with a limit
      // keep their size.
      int64_t want = static_cast<int64_t>(def_temp_space_size) * kMiB;
      if (l && l->max_size == -1 && l->size != want) {
        if (l->size > want)
          trunc_data_file(l, def_temp_space_size);
        else
          append_data_file(l, def_temp_space_size);
      }
      // Done after the resize so that the space is initialised for its final size. Temporary
      // spaces are set up like new ones, while the other kinds have their control built from the
      // existing files.
      init_data_tablespace(t);
    } else {
      build_space_ctl(t);
    }
  }
  if (data_space_num == 0) {
    say("open data space failed");
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Open data space failed");
    sys_exit(3);
  }
  if (undo_space_num == 0) {
    say("open undo data space failed");
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Open undo data space failed");
    sys_exit(3);
  }
  say("ok.\r\n");
}

// ---- creation -----------------------------------------------------------------------
namespace {

// Takes back a creation that opened the tablespace but could not have the
// control file name it: the overflow store it took, its cached bitmap
// blocks (never written for a space that is gone), its id and its files.
// The control file is then saved without it; only when that save succeeds
// are the files and the intent removed, else the next start settles the
// files against whichever list the control file pair holds. The record
// stays allocated: a reader that looked it up a moment ago may still hold it.
void undo_creation(Tablespace *t, int prev_num, int prev_gen, int intent, const TFile *files, int nfile) {
  release_ov_store_of(t);
  // Gives up the cached blocks of the first chunk while the id is still in the table; once the id
  // is free, a later space could take it and meet stale blocks.
  for (int32_t blk = 0; blk < blks_per_chunk(); blk++) yield_buff(t->id, blk);
  {
    MutexGuard cata_lk(&space_cata_lock);
    if (all_spaces[t->id] == t) all_spaces[t->id] = nullptr;
    all_space_num = prev_num;
    space_id_gen = prev_gen;
  }
  for (DataFile *g = t->files; g;) {
    DataFile *n = g->next;
    close_data_file(g);
    g = n;
  }
  // The chain has been closed, so it must not stay reachable: a reader still holding the record
  // now finds no files.
  t->files = nullptr;
  if (!save_ctl_all()) return;
  delete_files(files, nfile);
  space_intent_end(intent);
}

}  // namespace

Tablespace *create_tablespace(const char *name, TFile *files, int nfile, int kind) {
  // Contract: the tablespace is returned only once the control file names
  // it, so a reported creation survives a restart. A failure on the way
  // (the files, the bitmaps, the control-file save) raises and leaves no
  // trace in memory: the next creation may take the same name and files.
  // Creations run one at a time under space_create_lock from the name check
  // to the kind list; the space enters its kind list (where allocations
  // find it) only after the save.
  if (all_space_num > 1022) zp_raise(3, ERR_SPACE_TOTAL_MAX);
  for (int i = 0; i < nfile; i++) {
    const TFile &d = files[i];
    // A file that can still grow must be the last. Size 100 with max_size 200 is refused as the
    // first of two files, while size 100 with max_size 100 is accepted.
    bool growable = d.max_size <= 0 || d.max_size > d.size;
    if (growable && i + 1 < nfile) zp_raise(3, ERR_LAST_FILE, d.path);
    if (d.max_size != -1 && d.size != -1 && d.max_size < d.size) zp_raise(3, ERR_FILE_MAX_SIZE, d.path);
  }
  // Taken before the name check, so two creations cannot both find the name free; the guard holds
  // until return or raise.
  MutexGuard create_lk(&space_create_lock);
  if (find_tablespace(name)) zp_raise(3, ERR_SPACE_EXIST);
  if (kind == SPACE_DATA && data_space_num >= DATA_SPACE_MAX) zp_raise(3, ERR_DATA_SPACE_MAX);
  if (kind == SPACE_TEMP && temp_space_num >= TEMP_SPACE_MAX) zp_raise(3, ERR_TEMP_SPACE_MAX);
  if (kind == SPACE_UNDO && undo_space_num >= UNDO_SPACE_MAX) zp_raise(3, ERR_UNDO_SPACE_MAX);
  // The files are listed in the intent file until the control file names
  // them: a start after a crash in between removes them.
  const int intent = space_intent_begin(files, nfile);
  try {
    create_data_files(files, nfile);
  } catch (...) {
    space_intent_end(intent);
    throw;
  }
  Tablespace *t = new_space(kind, name);
  for (int i = 0; i < nfile; i++) {
    DataFile *f = open_data_file(files[i].path, files[i].max_size, files[i].step, file_flags(kind));
    if (!f) {
      for (DataFile *g = t->files; g;) {
        DataFile *n = g->next;
        close_data_file(g);
        g = n;
      }
      delete_files(files, nfile);
      space_intent_end(intent);
      zp_raise(3, ERR_CRE_FILE);
    }
    append_file(t, f);
  }
  // Kept for undo_creation, which puts both counters back so that a failed creation does not use
  // up an id.
  const int prev_num = all_space_num, prev_gen = space_id_gen;
  {
    MutexGuard cata_lk(&space_cata_lock);
    if (kind == SPACE_USYS) {
      t->id = static_cast<uint16_t>(undo_sys_id);
    } else {
      // With space_id_gen 10 and all_space_num 5 the new id is 10 and the count becomes 11. With
      // space_id_gen 0 the id is 5 and the count 6.
      if (space_id_gen > all_space_num) all_space_num = space_id_gen;
      space_id_gen = 0;
      t->id = static_cast<uint16_t>(all_space_num);
    }
    all_spaces[t->id] = t;
    if (t->id >= all_space_num) all_space_num = t->id + 1;
  }
  bool saved = false, took_ov = false;
  try {
    if (kind == SPACE_DATA || kind == SPACE_TEMP)
      init_data_tablespace(t);
    else
      build_space_ctl(t);
    // A data tablespace takes an overflow store (its sequence number changes).
    took_ov = init_ov_mgr4new_space(t);
    // The files are synced before the save, so the control file does not come to name files whose
    // contents have not reached the disk.
    space_files_sync(files, nfile);
    crash_point(CP_DDL_CATALOG);
    saved = save_ctl_all();
  } catch (...) {
    undo_creation(t, prev_num, prev_gen, intent, files, nfile);
    throw;
  }
  // A save that returns false does not pass through the catch above, so it needs its own undo and
  // raise.
  if (!saved) {
    undo_creation(t, prev_num, prev_gen, intent, files, nfile);
    zp_raise(3, ERR_CRE_SPACE);
  }
  space_intent_end(intent);
  enter_kind_list(t, took_ov);
  reg_sys_event("SYS_START", "SYSTEM", "", "tablespace(%d,%s) inited.", t->id, t->name);
  return t;
}

// ---- growth -------------------------------------------------------------------------
bool append_data_space(Tablespace *space) {
  DataFile *f = space->files;
  while (f && !can_grow(f)) f = f->next;
  if (f) {
    // The limit is checked in whole MiB against the size before growth, so one last step may carry
    // the file past it.
    if (space->kind == SPACE_TEMP && max_temp_space_size > 0 && f->size / kMiB >= max_temp_space_size) {
      reg_sys_trace("SPACE", "append temp dataspace failed,temp dataspace %s size %ldM exceed %ldM", f->path,
                    static_cast<long>(f->size / kMiB), static_cast<long>(max_temp_space_size));
      return false;
    }
    if (append_data_file(f, 0) <= 0) return false;
    // Logged after the file has grown, since the record carries the new size.
    xlog_append_space(space, f->size);
    rebuild_space_bitmaps(space);
    return true;
  }
  // From here on no file has room. Data spaces may continue in a new file if auto_extend_dfile is
  // set; for other kinds the space is full.
  if (space->kind != SPACE_DATA || !auto_extend_dfile) return false;
  DataFile *l = last_file(space);
  if (!l || l->max_size <= 0 || l->size != l->max_size) return false;
  const char *dir = find_path_map("/DATA");
  if (!dir) return false;
  char name[64];
  // Both numbers start at 1: the space with idx 0 and one file gets DATA1_EXT2.DBF.
  std::snprintf(name, sizeof name, "DATA%d_EXT%d.DBF", space->idx + 1, space->file_num + 1);
  char *db_path = join_path("/DATA", name);
  char *os = db_path_to_os_path(db_path);
  bool exists = os && access(os, F_OK) == 0;
  mc_free(os);
  if (exists) {
    mc_free(db_path);
    return false;
  }
  if (!check_db_dir("/DATA")) zp_raise(3, ERR_CRE_DIR, dir);
  int64_t step = l->step > 0 ? l->step : def_file_step_size * kMiB;
  int64_t init = l->step > 0 ? l->step : def_data_space_size * kMiB;
  make_new_file(db_path, init);
  // The new file takes the full size of the last one as its limit, and starts with one step. With
  // a last file of 1024 MiB and a step of 64 MiB it starts at 64 MiB and may grow to 1024 MiB,
  // after which a further file can follow.
  DataFile *nf = open_data_file(db_path, l->size, step, file_flags(space->kind));
  mc_free(db_path);
  if (!nf) return false;
  append_file(space, nf);
  // The extension file's chunks are counted only once the control file
  // names it; when the save fails the file is taken off again and removed
  // (kept when even the save without it fails: the list on disk may name it).
  if (!save_ctl_all()) {
    DataFile **p = &space->files;
    while (*p != nf) p = &(*p)->next;
    *p = nullptr;
    space->file_num--;
    if (save_ctl_all())
      delete_data_file(nf);
    else
      close_data_file(nf);
    return false;
  }
  rebuild_space_bitmaps(space);
  return true;
}

bool append_sys_space(Tablespace *space) {
  for (DataFile *f = space->files; f; f = f->next) {
    // A max_size of 0 or less counts as unlimited here. The first file with room is the one grown;
    // if that fails, later files are not tried.
    if (f->max_size > 0 && f->size >= f->max_size) continue;
    if (append_data_file(f, 0) <= 0) return false;
    build_space_ctl(space);
    return true;
  }
  return false;
}

bool add_space_file(const char *name, TFile *file) {
  // The lock covers the lookup alone and is released before the raise below and the slow file
  // work.
  pthread_mutex_lock(&space_cata_lock);
  Tablespace *t = find_tablespace(name);
  pthread_mutex_unlock(&space_cata_lock);
  if (!t) zp_raise(3, ERR_SPACE_NO_EXIST, name);
  check_last_at_max(t);
  // Defaults are written into the caller's record, because the creation, the sync and the opening
  // below all read it.
  if (file->step <= 0) file->step = def_file_step_size * kMiB;
  if (file->size <= 0) file->size = def_data_space_size * kMiB;
  const int intent = space_intent_begin(file, 1);
  try {
    make_new_file(file->path, file->size);
  } catch (...) {
    space_intent_end(intent);
    throw;
  }
  space_files_sync(file, 1);
  // The new file's chunks are counted (and can be allocated) only once the
  // control file names it: an added file that is reported is there after a
  // restart, and one whose save failed is taken off again, unused.
  MutexGuard lk(&t->mutex);
  DataFile *f = open_data_file(file->path, file->max_size, file->step, file_flags(t->kind));
  if (!f) {
    delete_files(file, 1);
    space_intent_end(intent);
    zp_raise(3, ERR_CRE_FILE);
  }
  append_file(t, f);
  if (!save_ctl_all()) {
    DataFile **p = &t->files;
    while (*p != f) p = &(*p)->next;
    *p = nullptr;
    t->file_num--;
    close_data_file(f);
    // As for a creation: the files go only when the list without it is saved.
    if (save_ctl_all()) {
      delete_files(file, 1);
      space_intent_end(intent);
    }
    return false;
  }
  space_intent_end(intent);
  remeasure(t);
  return true;
}

bool chg_space_file_attr(const char *name, TFile *file) {
  pthread_mutex_lock(&space_cata_lock);
  Tablespace *t = find_tablespace(name);
  pthread_mutex_unlock(&space_cata_lock);
  if (!t) zp_raise(3, ERR_SPACE_NO_EXIST, name);
  {
    MutexGuard lk(&t->mutex);
    DataFile *hit = nullptr;
    for (DataFile *f = t->files; f; f = f->next) {
      bool eq = cata_case_sensitive ? std::strcmp(f->path, file->path) == 0 : strcasecmp(f->path, file->path) == 0;
      if (eq) {
        hit = f;
        break;
      }
    }
    if (!hit) zp_raise(3, ERR_DFILE_NOT_EXIST, t->name, file->path);
    // Changing the size of a file with others behind it would move their block numbers, so only
    // the last file is accepted.
    if (hit->next) zp_raise(3, ERR_MODI_FILE_SIZE, hit->path);
    if (!chg_data_file_attr(hit, file)) zp_raise(0, 0);
    remeasure(t);
  }
  save_ctl_all();
  return true;
}

// Works on the first file of the space. True means the file has the wanted size, at least in whole
// blocks; otherwise it is cut or extended and the size reached decides the result.
bool trunc_undo_space(Tablespace *space, int mib) {
  DataFile *f = space->files;
  if (!f) return false;
  int64_t want = static_cast<int64_t>(mib) * kMiB;
  if (f->size / g_blk_size == want / g_blk_size) return true;
  if (f->size > want)
    trunc_data_file(f, mib);
  else
    append_data_file(f, mib);
  // Both counts are taken from the size actually reached, so they match the file even when the
  // change fell short.
  f->blk_num = static_cast<int32_t>(f->size / g_blk_size);
  space->chunk_num = static_cast<int32_t>(f->size / g_chunk_bytes);
  return f->size == want;
}

// ---- shutdown and restore ---------------------------------------------------------------
void close_all_space() {
  // Must come first: the buffers are written through the files closed below.
  if (!flush_all_buffs()) reg_sys_trace("IO_ERR", "close_all_space: buffer flush failed");
  pthread_mutex_lock(&space_cata_lock);
  for (int i = 0; i < all_space_num; i++) {
    Tablespace *t = get_space(i);
    if (!t) continue;
    for (DataFile *f = t->files; f;) {
      DataFile *n = f->next;
      close_data_file(f);
      f = n;
    }
    pthread_mutex_destroy(&t->mutex);
    mc_free(t->name);
    mc_free(t);
    all_spaces[i] = nullptr;
  }
  all_space_num = 0;
  pthread_mutex_unlock(&space_cata_lock);
  // These pointers refer to records freed above and are cleared so that they do not dangle.
  sys_space = nullptr;
  undo_sys_space = nullptr;
  pthread_mutex_lock(&data_cata_lock);
  data_space_num = 0;
  pthread_mutex_unlock(&data_cata_lock);
  pthread_mutex_lock(&temp_cata_lock);
  temp_space_num = 0;
  pthread_mutex_unlock(&temp_cata_lock);
  // The undo list points at the freed records as well: a restore reopens it.
  pthread_mutex_lock(&undo_cata_lock);
  undo_space_num = 0;
  pthread_mutex_unlock(&undo_cata_lock);
}

// Works from the table and chunk_num, so it has an effect only while the spaces are still entered;
// after close_all_space the loop has nothing to visit.
void yield_all_buffs() {
  for (int i = 0; i < all_space_num; i++) {
    Tablespace *t = get_space(i);
    if (!t) continue;
    // Computed in 64 bits, since chunk count times blocks per chunk may exceed 32 bits.
    int64_t n = static_cast<int64_t>(t->chunk_num) * blks_per_chunk();
    for (int64_t b = 0; b < n; b++) yield_buff(i, static_cast<int32_t>(b));
  }
}
