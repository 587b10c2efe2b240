// The modify-log files: one log per database and change-capture partition
// (a numbered series of data files and one meta file of table definitions),
// the partition slots that own the logs, the piece switch and the
// end-of-file record, and the cache of table definitions rebuilt from the
// meta files.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>
#include <string>

#include "services/capture/modi_msg.h"

struct ModiLog {
  int32_t db;
  uint32_t parti;
  uint32_t fno;          // current data file
  int64_t len;           // offset of the next record, the size of the current file
  int fd;                // data file, -1 once closed
  int meta_fd;
  pthread_mutex_t mu;    // writes, switches and the length
  int64_t flushed_tid;   // TRAN_ID of the last own flush record passed
  bool dirty;            // written since the last forced write
  ModiLog *next;         // the partition's list of logs

  // Contract: appends one item: a flush record (21) is not written but
  // forces the file (and notes its TRAN_ID when this node shipped it);
  // any other gets FNO and FPOS and goes out in one write; 8 and 9 also to
  // the meta file, forced, and into the definition cache; a drop of the
  // log's database (17) ends the file without another; reaching the piece
  // length or a switch record (18) ends the file and begins the next. A
  // failed write or force leaves the length as it was (the file cut back),
  // traces "ZMODI" and returns false.
  bool write_item(ModiData *item);
  // Ends the current file with an end-of-file record naming its number and
  // offset and begins the next; takes no lock.
  bool end_segment(int32_t *db_out, uint32_t *fno_out);
  // Row records (ACTION 1 to 3) as write_item would write them one after
  // the other, in one write: at most n from items, up to the one that
  // reaches the piece length (the file then ends); *taken of them went.
  bool write_rows(ModiData *const *items, int n, int *taken);
  // Forces the data file when something was written since the last force;
  // false (traced) when the force failed.
  bool sync();

 private:
  // Ends the current file with an end-of-file record and begins the next.
  bool next_file();
};

// One change-capture partition's slot.
struct MLogParti {
  pthread_mutex_t q_mu;  // the write queue
  sem_t q_sem;
  ModiData *q_head, *q_tail;
  pthread_mutex_t list_mu;  // the list of logs
  ModiLog *logs;
  ModiLog *shared;  // the shared partition log, or null
  uint16_t partner;
  bool major;
  bool active;
};

enum { MODI_PARTI_MAX = 256 };
extern MLogParti modi_partis[MODI_PARTI_MAX];
extern int modi_thd_num;
extern int64_t modi_pice_len;
// The directory of the mount "/MODI" in the file system.
extern std::string modi_os_root;
// Records a newly begun file number in the catalog (set_modify_log_max_fn);
// tests replace it.
extern void (*modi_record_max_fn)(int db, int parti, int fno);

// Sets the slot's mutexes, semaphore and lists up (once).
void init_modi_parti(MLogParti *slot);

std::string modi_data_path(int db, uint32_t parti, uint32_t fno);
std::string modi_meta_path(int db, uint32_t parti);
int open_modi_log_file(int db, uint32_t parti, uint32_t fno, bool create);
int open_modi_meta_file(int db, uint32_t parti, bool create);
int64_t get_mlog_file_len(int db, uint32_t parti, uint32_t fno);
int64_t check_modi_log_file(int db, uint32_t parti, uint32_t fno, int64_t len);
// The highest file number of the log's data files in its directory (letter
// case ignored) with that file's size in *len; -1 when there is none, -1
// and 0 when the directory cannot be read.
int64_t get_log_last_finfo(int db, uint32_t parti, int64_t *len);

// Opens the log at file number fno: appends after the data file's last
// byte and rebuilds the definition cache from the meta file. Null (traced)
// when a file cannot be opened.
ModiLog *modi_log_open(int db, uint32_t parti, uint32_t fno);
void modi_log_close(ModiLog *log);
// Cuts a record left incomplete by a crash off the end of the data file; a
// file found ended moves the log to its next file. False when that fails.
bool check_log_tail(ModiLog *log);
// The partition's shared log, else the database's log, created at file 0
// (recorded in the catalog when this node is the major) when missing.
ModiLog *get_modify_log(int db, uint32_t parti);
// Ends the current file of every database log of every active partition.
void modi_inc_segment();

// A table definition valid from one log position.
struct ModiTable {
  int32_t table_id, db_id, schema_id;
  char *name;
  int32_t col_num;
  char **col_names;  // by column number
  uint32_t parti;
  uint32_t fno;
  int64_t fpos;
  ModiTable *next;  // its chain, newest first
};
void cache_add_ddl_modi_log(const ModiData *item);
// The definition of the item's table at the item's position, or null.
const ModiTable *cache_get_ddl_modi_log(const ModiData *item);
