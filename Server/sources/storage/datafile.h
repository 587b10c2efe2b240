// Data files: the operating-system files of the tablespaces, named by
// database paths mapped through the mount table.
#pragma once

#include <cstddef>
#include <cstdint>

struct iovec;

struct DataFile {
  DataFile *next;    // next data file of the same tablespace
  char *path;        // database path (own copy)
  int32_t disk_no;   // index of the file's disk in disk_name_list
  int32_t fd;
  int64_t size;      // bytes, from the file system
  int64_t max_size;  // bytes; <= 0 no maximum (-1 written for unlimited)
  int64_t step;      // growth step in bytes
  int32_t blk_num;   // size / block size
};
static_assert(sizeof(DataFile) == 56, "DataFile is 56 bytes");

// A data-file definition from DDL or from the set-up of a new system.
struct TFile {
  const char *path;  // database path
  int64_t max_size;  // < 0 unlimited, 0 keep the current maximum, > 0 bytes
  int64_t size;      // bytes; < 0 the default
  int64_t step;      // bytes; < 0 the default (or keep the current step)
};

enum { DATA_BLK_SIZE = 8192 };

extern char **disk_name_list;
extern int disk_name_num;

// open(2) with O_NOATIME added (dropped again where the file system refuses
// it to a process that does not own the file); -1 on failure.
int open_noatime(const char *os_path, int flags, int mode);
// pwrite64 of all len bytes at off (retrying short writes and EINTR).
bool write_full_at(int fd, const void *buf, size_t len, int64_t off);
// Fault injection of the crash and media-error tests: when set,
// io_fault_hook(kind) is asked before each redo or data-block write and
// sync and each data-block read of the tablespaces (read_blk, read_blk_run,
// and so every buffer-pool read); a non-zero result is the errno the call
// fails with. A redo write then writes only its first half (a short write;
// roll-forward stops at such a torn tail), a data block write nothing, also
// one through AIO: a torn data block fails its check value and stops
// roll-forward for good; a read reads nothing. The control-file
// writes ask it too (IO_CTL_WRITE, once per file written); a failed one
// writes nothing. Null in the server.
enum { IO_REDO_WRITE = 1, IO_REDO_SYNC = 2, IO_DATA_WRITE = 3, IO_DATA_SYNC = 4, IO_DATA_READ = 5, IO_CTL_WRITE = 6 };
extern int (*io_fault_hook)(int kind);
// Named moments of the crash tests: when set, crash_point(kind) calls
// crash_point_hook(kind), which may end the process there. Null in the
// server.
enum {
  CP_CKPT_STORES = 1,  // a checkpoint wrote the store records, not yet the buffers
  CP_CKPT_BUFFS,       // a checkpoint wrote the buffers, not yet the control record
  CP_DATA_WRITE,       // a data block was written (write-back, maybe more to come)
  CP_REDO_WRITE,       // redo was written and not yet synced
  CP_REDO_SWITCH,      // a redo piece was filled, before its sync
  CP_UNDO_GROW,        // an undo unit was taken for a growing undo log
  CP_STORE_APPEND,     // a store got a new chunk
  CP_LET_SPLIT,        // an index split registered its redo group, pages still held
  CP_REPLAY,           // roll-forward replayed a record
  CP_ROLLBACK,         // the boot rollback applied an undo item
  CP_DDL_CATALOG,      // ALTER TABLE or view DDL wrote the catalog, before its transaction commits
  CP_DDL_COPY,         // a table rebuild copied the rows into the new stores, not yet committed
  CP_REINDEX_BUILD,    // an index rebuild filled the emptied stores (VALID 0 committed), not yet VALID 1
  CP_DDL_DROPS,        // a DDL statement committed, the stores it queued for dropping not yet dropped
  CP_LET_LINK,         // a let split filled the stores of both halves, the chain not yet linked
  CP_NUM
};
extern void (*crash_point_hook)(int kind);
inline void crash_point(int kind) {
  if (crash_point_hook) crash_point_hook(kind);
}
// write_full_at and fdatasync with the hook of kind in front.
bool io_write_at(int kind, int fd, const void *buf, size_t len, int64_t off);
int io_sync(int kind, int fd);
// read_full_at with the hook of kind in front (-1 with errno on a fault).
int64_t io_read_at(int kind, int fd, void *buf, size_t len, int64_t off);
// pread64 of up to len bytes at off; the bytes read, -1 on an error.
int64_t read_full_at(int fd, void *buf, size_t len, int64_t off);
// The scattered form of io_read_at: the cnt buffers of iov filled in turn
// from off on (preadv64 until they are full or the file ends); the bytes
// read, -1 with errno on an error or a fault of the hook.
int64_t io_readv_at(int kind, int fd, const struct iovec *iov, int cnt, int64_t off);

void init_datafile_mgr();
bool check_dir(const char *os_path);
bool check_db_dir(const char *db_path);
int check_path(const char *db_path);
int check_path_error(const char *db_path);
int zp_append_file(int fd, int64_t length);
int get_disk_no(const char *os_path);
DataFile *open_data_file(const char *db_path, int64_t max_size, int64_t step, int flags);
DataFile *create_data_file(const char *db_path, int64_t size, int64_t max_size, int64_t step, int flags);
void close_data_file(DataFile *file);
void delete_data_file(DataFile *file);
int64_t append_data_file(DataFile *file, int mib);
void trunc_data_file(DataFile *file, int mib);
bool chg_data_file_attr(DataFile *file, const TFile *tfile);
// Creates the files of n definitions (sizes and steps are normalised in
// place); all or nothing. Returns n.
int create_data_files(TFile *defs, int n);
void delete_files(const TFile *defs, int n);
// Block I/O of one data file at a block number (whole blocks, positional).
bool read_file_blk(DataFile *file, int32_t blk_no, void *buf, int nblk);
bool write_file_blk(DataFile *file, int32_t blk_no, const void *buf, int nblk);
