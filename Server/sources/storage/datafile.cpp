// Data files: creation, opening, growth and truncation of the OS files of
// the tablespaces, and the directory and path checks of start-up.
#include "storage/datafile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "frame/guard.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "storage/mount.h"

// Turns database paths into OS files, and wraps the system calls that create, size, read, write
// and sync them. Opened files are handed out as DataFile records whose size and blk_num mirror the
// OS file and are refreshed after append_data_file and trunc_data_file. The positioned helpers
// write_full_at and read_full_at loop over partial transfers, and the block routines and the
// control file code build on them. The io_ variants ask a hook first, so an error can be injected.
// create_data_files works on a batch of definitions and removes what it has made when a later one
// fails. The only state shared here is the disk name list, kept under its own mutex.
char **disk_name_list = nullptr;
int disk_name_num = 0;
static int disk_name_cap = 0;
static pthread_mutex_t disk_name_spin = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int64_t MIB = 1024 * 1024;
constexpr int DISK_NAME_MAX = 127;
// Zeros are written in pieces of up to 1 MiB: data files are opened with
// O_DSYNC, so every write of a growth is a synchronous device write, and a
// 64 MiB step written block by block costs 8192 of them.
constexpr int64_t ZERO_PIECE = 1024 * 1024;

char zero_piece[ZERO_PIECE];  // never written: all zeros

char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The loop ends at the shorter string, so the last comparison decides: "data" equals "DATA", but
// "data" and "data1" differ because only one has reached its terminator. Only ASCII letters are
// folded, whatever the locale.
bool name_ieq(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (up(*a) != up(*b)) return false;
  return *a == *b;
}

int64_t file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool exists(const char *os_path) {
  struct stat st;
  return lstat(os_path, &st) == 0;
}

// Makes [0, size) of fd allocated and read as zeros. fallocate does both
// without moving the zeros through the page cache (a data file of a few
// hundred megabytes written out costs seconds of the creating statement);
// a file system that cannot allocate that way gets the zeros written.
bool zero_fill(int fd, int64_t size) {
  if (fallocate64(fd, 0, 0, size) == 0) return true;
  for (int64_t off = 0; off < size; off += ZERO_PIECE) {
    int64_t n = size - off < ZERO_PIECE ? size - off : ZERO_PIECE;
    if (!write_full_at(fd, zero_piece, static_cast<size_t>(n), off)) return false;
  }
  return true;
}

// The record and its path are separate allocations in the catalog context, released together by
// free_record. The descriptor is set to -1 because the zeroed memory would otherwise hold 0, which
// is a valid descriptor number.
DataFile *new_record(const char *db_path) {
  DataFile *f = static_cast<DataFile *>(mc_alloc0(&cata_mem.head, sizeof(DataFile)));
  f->path = mc_strdup(&cata_mem.head, db_path);
  f->fd = -1;
  return f;
}

void free_record(DataFile *f) {
  mc_free(f->path);
  mc_free(f);
}

// Removes the files of the first n definitions (the ones created so far).
void undo_created(const TFile *defs, int n) { delete_files(defs, n); }

}  // namespace

// Linux refuses O_NOATIME with EPERM when the process neither owns the file nor has the privilege
// for it, so the open is repeated without that flag. The result is a descriptor, or -1 with errno
// from the last attempt.
int open_noatime(const char *os_path, int flags, int mode) {
  int fd;
  do fd = open(os_path, flags | O_NOATIME, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EPERM) {
    do fd = open(os_path, flags, mode);
    while (fd < 0 && errno == EINTR);
  }
  return fd;
}

// When set, it is asked before each io_ operation with the kind of that operation. It returns 0 to
// let the call through, or the errno value with which the call is to fail.
int (*io_fault_hook)(int kind) = nullptr;
void (*crash_point_hook)(int kind) = nullptr;

bool io_write_at(int kind, int fd, const void *buf, size_t len, int64_t off) {
  int e = io_fault_hook ? io_fault_hook(kind) : 0;
  if (e == 0) return write_full_at(fd, buf, len, off);
  // An injected failure of a redo write still puts the first half of the buffer on disk, which
  // imitates a torn write. errno is set afterwards because this write may change it.
  if (len > 1 && kind == IO_REDO_WRITE) (void)write_full_at(fd, buf, len / 2, off);
  errno = e;
  return false;
}

int64_t io_read_at(int kind, int fd, void *buf, size_t len, int64_t off) {
  int e = io_fault_hook ? io_fault_hook(kind) : 0;
  if (e == 0) return read_full_at(fd, buf, len, off);
  errno = e;
  return -1;
}

// Returns the bytes read, fewer than asked at end of file, or -1 with errno. At most IOV_MAX parts
// are served by one call, so a longer vector also gives a smaller count. The caller's vector is
// never modified.
int64_t io_readv_at(int kind, int fd, const struct iovec *iov, int cnt, int64_t off) {
  int e = io_fault_hook ? io_fault_hook(kind) : 0;
  if (e != 0) {
    errno = e;
    return -1;
  }
  // A short read leaves the rest of the vector to fill: the parts still
  // wanted are copied aside and the first one cut at what arrived.
  struct iovec part[IOV_MAX];
  if (cnt <= 0) return 0;
  if (cnt > IOV_MAX) cnt = IOV_MAX;
  std::memcpy(part, iov, sizeof(struct iovec) * static_cast<size_t>(cnt));
  struct iovec *at = part;
  int64_t got = 0;
  while (cnt > 0) {
    ssize_t r = preadv64(fd, at, cnt, off + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += r;
    auto left = static_cast<size_t>(r);
    // Steps over the parts that are full and trims the one cut short. With two parts of 8192 bytes
    // and a read of 10000, the first is passed, left becomes 1808, and the second continues at its
    // byte 1808 with 6384 bytes to go.
    while (cnt > 0 && left >= at->iov_len) {
      left -= at->iov_len;
      at++;
      cnt--;
    }
    if (cnt > 0) {
      at->iov_base = static_cast<char *>(at->iov_base) + left;
      at->iov_len -= left;
    }
  }
  return got;
}

int io_sync(int kind, int fd) {
  int e = io_fault_hook ? io_fault_hook(kind) : 0;
  if (e == 0) return fdatasync(fd);
  errno = e;
  return -1;
}

// Writes all of len or returns false with errno set; bytes written before the failure stay in the
// file. No file position is used or moved.
bool write_full_at(int fd, const void *buf, size_t len, int64_t off) {
  const char *p = static_cast<const char *>(buf);
  while (len > 0) {
    ssize_t w = pwrite64(fd, p, len, off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for callers that log it.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    len -= static_cast<size_t>(w);
    off += w;
  }
  return true;
}

// End of file is not an error: the count returned is then smaller than len, and the caller has to
// compare it. -1 means that a read failed, even if earlier pieces had arrived.
int64_t read_full_at(int fd, void *buf, size_t len, int64_t off) {
  char *p = static_cast<char *>(buf);
  size_t got = 0;
  while (got < len) {
    ssize_t r = pread64(fd, p + got, len - got, off + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

void init_datafile_mgr() { pthread_mutex_init(&disk_name_spin, nullptr); }

// True when the directory exists or could be made. mkdir creates one level only, so a missing
// parent gives false, as does a plain file of that name. One trailing separator is cut off, but
// the path "/" is left as it is.
bool check_dir(const char *os_path) {
  char *p = mc_strdup(curr_mem(), os_path);
  size_t n = std::strlen(p);
  if (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[n - 1] = 0;
  struct stat st;
  bool ok = (stat(p, &st) == 0 && S_ISDIR(st.st_mode)) || mkdir(p, 0770) == 0;
  mc_free(p);
  return ok;
}

bool check_db_dir(const char *db_path) {
  char *os = db_path_to_os_path(db_path);
  if (!os) zp_raise(3, ERR_PATH);
  bool ok = check_dir(os);
  mc_free(os);
  return ok;
}

// Tells whether a new file could be made at the path: 1 when it can, -1 when something is already
// there, -2 when the path does not convert or the creation fails. The probe really creates the
// file and removes it again. O_EXCL ensures that a file appearing after the exists test is not
// opened and then unlinked.
int check_path(const char *db_path) {
  char *os = db_path_to_os_path(db_path);
  if (!os) return -2;
  int res;
  if (exists(os)) {
    res = -1;
  } else {
    int fd = open_noatime(os, O_CREAT | O_EXCL | O_RDWR, 0660);
    if (fd < 0) {
      res = -2;
    } else {
      close(fd);
      unlink(os);
      res = 1;
    }
  }
  mc_free(os);
  return res;
}

// The opposite question to check_path, with other codes: 0 when the path exists, -1 when it does
// not, -2 when it cannot be converted.
int check_path_error(const char *db_path) {
  char *os = db_path_to_os_path(db_path);
  if (!os) return -2;
  int res = exists(os) ? 0 : -1;
  mc_free(os);
  return res;
}

// length is the wanted total size, not an increment, and a file already that long is left alone
// with result 0. A failure gives -1 and may leave the file partly grown, so callers read the size
// again.
int zp_append_file(int fd, int64_t length) {
  int64_t c = file_size(fd);
  if (c < 0) return -1;
  if (length <= c) return 0;
  // Growth of more than 128 MiB may, by parameter, only move the end of file. The new range then
  // reads as zeros, but its blocks are not reserved, so a full disk shows up at a later write.
  if (length - c > 128 * MIB && data_file_append_mode != 0)
    return ftruncate64(fd, length) == 0 ? 0 : -1;
  // The new range must be allocated and read as zeros. fallocate does both
  // without moving the zeros through the page cache (a 64 MiB step written
  // out took most of a small statement's time); a file system that cannot
  // allocate that way gets the zeros written.
  if (fallocate64(fd, 0, c, length - c) == 0) return 0;
  for (int64_t off = c; off < length;) {
    int64_t n = length - off < ZERO_PIECE ? length - off : ZERO_PIECE;
    ssize_t w = pwrite64(fd, zero_piece, static_cast<size_t>(n), off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 1) return -1;
    off += w;
  }
  return 0;
}

// The disk number of an OS path: the position of its first component in
// disk_name_list (appended when new); 0 when the path has no separator.
int get_disk_no(const char *os_path) {
  const char *end = std::strchr(os_path, ':');
  if (!end && std::strlen(os_path) > 2) {
    // The search starts at the third character to pass over a leading separator: "/data/a.dbf"
    // gives "/data". A colon anywhere takes precedence, so "C:/a.dbf" gives "C".
    end = std::strchr(os_path + 2, '/');
    if (!end) end = std::strchr(os_path + 2, '\\');
  }
  if (!end || end == os_path) return 0;
  size_t n = static_cast<size_t>(end - os_path);
  if (n > DISK_NAME_MAX) n = DISK_NAME_MAX;  // long names are compared by their head
  char name[DISK_NAME_MAX + 1];
  std::memcpy(name, os_path, n);
  name[n] = 0;
  // The lookup and the append share one lock, otherwise two threads could add the same name twice
  // under different numbers. Entries are never removed or moved to another index here, so a number
  // stays valid once given.
  MutexGuard lk(&disk_name_spin);
  int no = -1;
  for (int i = 0; i < disk_name_num; i++)
    if (name_ieq(disk_name_list[i], name)) {
      no = i;
      break;
    }
  if (no < 0) {
    if (disk_name_num == disk_name_cap) {
      int cap = disk_name_cap ? disk_name_cap * 2 : 16;
      disk_name_list = static_cast<char **>(
          mc_realloc(&cata_mem.head, disk_name_list, sizeof(char *) * static_cast<size_t>(cap)));
      disk_name_cap = cap;
    }
    disk_name_list[disk_name_num] = mc_strdup(&cata_mem.head, name);
    no = disk_name_num++;
  }
  return no;
}

DataFile *open_data_file(const char *db_path, int64_t max_size, int64_t step, int flags) {
  char *os = db_path_to_os_path(db_path);
  if (!os) return nullptr;
  DataFile *f = new_record(db_path);
  f->fd = open_noatime(os, flags | O_RDWR, 0660);
  // Descriptor 0 is treated as a failed open because close_data_file and delete_data_file take
  // only values above 0 as open.
  if (f->fd <= 0) {
    if (f->fd == 0) close(0);
    mc_free(os);
    free_record(f);
    return nullptr;
  }
  f->disk_no = get_disk_no(os);
  mc_free(os);
  f->size = file_size(f->fd);
  // Rounds down, so a partial block at the end of the file is not counted.
  f->blk_num = static_cast<int32_t>(f->size / DATA_BLK_SIZE);
  f->max_size = max_size;
  f->step = step;
  return f;
}

// Unlike create_data_files, this accepts an existing file and only sets its length, without
// allocating blocks or writing zeros. The file is sized through a plain descriptor and then
// reopened with the caller's flags, and that second descriptor stays in the record.
DataFile *create_data_file(const char *db_path, int64_t size, int64_t max_size, int64_t step, int flags) {
  char *os = db_path_to_os_path(db_path);
  if (!os) return nullptr;
  DataFile *f = new_record(db_path);
  int fd = open_noatime(os, O_CREAT | O_RDWR, 0660);
  if (fd <= 0) {
    if (fd == 0) close(0);
    mc_free(os);
    free_record(f);
    return nullptr;
  }
  if (ftruncate64(fd, size) != 0) {
    reg_sys_trace("IO_ERR", "datafile:%s truncate to %ld failed(errno:%d)", db_path, (long)size, errno);
    close(fd);
    unlink(os);
    mc_free(os);
    free_record(f);
    return nullptr;
  }
  close(fd);
  f->fd = open_noatime(os, flags | O_CREAT | O_RDWR, 0660);
  if (f->fd <= 0) {
    if (f->fd == 0) close(0);
    mc_free(os);
    free_record(f);
    return nullptr;
  }
  f->disk_no = get_disk_no(os);
  mc_free(os);
  f->size = file_size(f->fd);
  f->blk_num = static_cast<int32_t>(f->size / DATA_BLK_SIZE);
  f->max_size = max_size;
  f->step = step;
  return f;
}

void close_data_file(DataFile *file) {
  if (!file) return;
  if (file->fd > 0) close(file->fd);
  free_record(file);
}

void delete_data_file(DataFile *file) {
  if (!file) return;
  if (file->fd > 0) close(file->fd);
  file->fd = -1;
  char *os = db_path_to_os_path(file->path);
  if (os) unlink(os);
  mc_free(os);
  free_record(file);
}

// Returns the number of bytes gained, which is 0 when nothing grew; errors are only traced. A
// non-zero mib is the new total size in MiB, while 0 means one step beyond the present size.
// max_size caps the target only when it is positive. With 100 MiB in use, a step of 64 MiB and a
// maximum of 128 MiB, the file gains 28 MiB, and the shortfall against the step is traced.
int64_t append_data_file(DataFile *file, int mib) {
  int64_t c = file_size(file->fd);
  if (c < 0) {
    reg_sys_trace("IO_ERR", "datafile:%s size unreadable(errno:%d)", file->path, errno);
    return 0;
  }
  int64_t target = mib != 0 ? mib * MIB : c + file->step;
  if (file->max_size > 0) {
    if (file->size >= file->max_size) return 0;
    if (target > file->max_size) target = file->max_size;
  }
  if (zp_append_file(file->fd, target) != 0)
    reg_sys_trace("IO_ERR", "datafile:%s append to %ld failed(errno:%d)", file->path, (long)target, errno);
  // The size is taken from the file and not from target, since a failed append may still have
  // extended it in part.
  int64_t n = file_size(file->fd);
  if (n < 0) n = c;
  file->size = n;
  file->blk_num = static_cast<int32_t>(n / DATA_BLK_SIZE);
  if (fdatasync(file->fd) != 0)
    reg_sys_trace("IO_ERR", "datafile:%s sync failed(errno:%d)", file->path, errno);
  if (n - c < file->step)
    reg_sys_trace("APPEND_FILE", "datafile:%s append insufficient  extended size %ld", file->path, (long)(n - c));
  return n - c;
}

// mib is the resulting size, not the amount removed. If the truncation fails, the record still
// takes the size the file really has.
void trunc_data_file(DataFile *file, int mib) {
  if (ftruncate64(file->fd, mib * MIB) != 0)
    reg_sys_trace("IO_ERR", "datafile:%s truncate to %d MiB failed(errno:%d)", file->path, mib, errno);
  int64_t n = file_size(file->fd);
  if (n >= 0) {
    file->size = n;
    file->blk_num = static_cast<int32_t>(n / DATA_BLK_SIZE);
  }
  if (fdatasync(file->fd) != 0)
    reg_sys_trace("IO_ERR", "datafile:%s sync failed(errno:%d)", file->path, errno);
}

// The size can only grow here; a smaller one in tfile is ignored.
bool chg_data_file_attr(DataFile *file, const TFile *tfile) {
  if (file->size < tfile->size) {
    if (zp_append_file(file->fd, tfile->size) != 0)
      reg_sys_trace("IO_ERR", "datafile:%s append to %ld failed(errno:%d)", file->path, (long)tfile->size,
                    errno);
    int64_t n = file_size(file->fd);
    if (n >= 0) file->size = n;
  }
  // A negative maximum removes the limit and 0 keeps the present one. A positive limit is never
  // left below the current size: asking for 100 MiB on a file of 200 MiB stores 200 MiB.
  if (tfile->max_size < 0)
    file->max_size = -1;
  else if (tfile->max_size > 0)
    file->max_size = tfile->max_size > file->size ? tfile->max_size : file->size;
  else if (file->max_size > 0)
    file->max_size = file->max_size > file->size ? file->max_size : file->size;
  if (tfile->step >= 0) file->step = tfile->step;
  return true;
}

// Makes all n files or none: each failure path removes the files finished so far before it raises.
// Sizes and steps are rounded to whole chunks and written back into defs, so the caller sees the
// real values. g_chunk_bytes must be non-zero by now, because it is used as a divisor.
int create_data_files(TFile *defs, int n) {
  const int64_t chunk = g_chunk_bytes;
  int count = 0;
  for (int i = 0; i < n; i++) {
    TFile *d = &defs[i];
    int64_t size = d->size < 0 ? def_data_space_size * MIB : d->size;
    if (size < chunk) {
      size = chunk;
      if (d->max_size > 0 && d->max_size < chunk) {
        undo_created(defs, count);
        zp_raise(3, ERR_FILE_TOO_SMALL, d->path);
      }
    }
    // Rounds down after the minimum was applied, so at least one chunk remains. With a chunk of 16
    // MiB, a request of 40 MiB becomes 32 MiB and one of 10 MiB becomes 16 MiB.
    size -= size % chunk;
    int64_t step = d->step < 0 ? def_file_step_size * MIB : d->step;
    if (step < chunk) step = chunk;
    step -= step % chunk;
    d->size = size;
    d->step = step;

    char *os;
    try {
      os = db_path_to_os_path(d->path);
    } catch (...) {
      undo_created(defs, count);
      throw;
    }
    if (!os) {
      undo_created(defs, count);
      zp_raise(3, ERR_PATH);
    }
    if (exists(os)) {
      mc_free(os);
      // count covers only finished definitions, so the file found here is not deleted. A path
      // given twice in defs also ends here, and its first copy is removed as one of the finished
      // files.
      undo_created(defs, count);
      zp_raise(3, ERR_FILE_EXIST, d->path);
    }
    int fd = open_noatime(os, O_CREAT | O_RDWR, 0660);
    if (fd < 0) {
      mc_free(os);
      undo_created(defs, count);
      zp_raise(3, ERR_CRE_FILE);
    }
    if (size != 0) {
      // Allocating and syncing now makes a full disk fail this creation instead of a later block
      // write.
      bool ok = ftruncate64(fd, size) == 0 && zero_fill(fd, size) && fdatasync(fd) == 0;
      if (!ok) {
        reg_sys_trace("IO_ERR", "datafile:%s sizing to %ld failed(errno:%d)", d->path, (long)size, errno);
        close(fd);
        unlink(os);
        mc_free(os);
        undo_created(defs, count);
        zp_raise(3, ERR_DISK_SPACE);
      }
    }
    // Some file systems report a delayed write error only at close, so a failure here also
    // discards the file.
    if (close(fd) != 0) {
      reg_sys_trace("IO_ERR", "datafile:%s close failed(errno:%d)", d->path, errno);
      unlink(os);
      mc_free(os);
      undo_created(defs, count);
      zp_raise(3, ERR_DISK_SPACE);
    }
    mc_free(os);
    count++;
  }
  return count;
}

// Runs while another error is being handled, so a path that raises is skipped: the remaining files
// are still removed and the first error is not replaced. Failures of unlink are ignored.
void delete_files(const TFile *defs, int n) {
  for (int i = 0; i < n; i++) {
    char *os = nullptr;
    try {
      os = db_path_to_os_path(defs[i].path);
    } catch (const ZPEx &) {
      continue;
    }
    if (os) unlink(os);
    mc_free(os);
  }
}

bool read_file_blk(DataFile *file, int32_t blk_no, void *buf, int nblk) {
  size_t len = static_cast<size_t>(nblk) * DATA_BLK_SIZE;
  // The block number is widened before the multiplication, as the offset of a large file does not
  // fit in 32 bits. A read that ends early at end of file counts as a failure, so true means that
  // the whole buffer is filled.
  int64_t r = read_full_at(file->fd, buf, len, static_cast<int64_t>(blk_no) * DATA_BLK_SIZE);
  if (r == static_cast<int64_t>(len)) return true;
  reg_sys_trace("IO_ERR", "datafile:%s read error(size:%ld,ret:%ld)blk:%d", file->path, (long)len, (long)r,
                blk_no);
  return false;
}

// The record's size and blk_num are not updated, so a caller that writes past the end of the file
// leaves them behind.
bool write_file_blk(DataFile *file, int32_t blk_no, const void *buf, int nblk) {
  size_t len = static_cast<size_t>(nblk) * DATA_BLK_SIZE;
  if (write_full_at(file->fd, buf, len, static_cast<int64_t>(blk_no) * DATA_BLK_SIZE)) return true;
  reg_sys_trace("IO_ERR", "datafile:%s write error(size:%ld)blk:%d errno:%d", file->path, (long)len, blk_no,
                errno);
  return false;
}
