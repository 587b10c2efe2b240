// Tablespaces: numbered sets of data files that together form one array of
// fixed-size blocks addressed as (tablespace id, block number). The table of
// open tablespaces, block I/O, creation, growth and file changes.
#pragma once

#include <pthread.h>

#include <cstdint>

struct DataFile;
struct TFile;

enum {
  SPACE_GSYS = 0,   // global system space of one master group
  SPACE_LSYS = 1,   // local system space (store control records)
  SPACE_DATA = 2,   // data space
  SPACE_UNDO = 3,   // undo space
  SPACE_TEMP = 4,   // temporary space
  SPACE_USYS = 5,   // undo system space

  SPACE_MAX = 1024,        // slots of the tablespace table
  DATA_SPACE_MAX = 32,
  TEMP_SPACE_MAX = 32,
  UNDO_SPACE_MAX = 256,
  BMP_BLK_MAX = 8192,      // bitmap-block summaries per tablespace
  UNDO_SYS_ID = 257,
  LSYS_SPACE_ID = 258,
};

// Per bitmap block: the chunks it describes and how many of them are free.
struct BmpSum {
  uint32_t units;
  uint32_t frees;
};

struct Tablespace {
  uint16_t id;
  uint8_t media_err;  // non-zero: no block I/O any more
  uint8_t kind;       // SPACE_*
  char *name;
  DataFile *files;    // in block order
  uint16_t idx;       // position in the list of its kind
  int16_t file_num;
  int32_t chunk_num;
  int32_t free_chunk_num;
  pthread_mutex_t mutex;  // growth, file changes, chunk allocation
  BmpSum bmp[BMP_BLK_MAX];
};

// The tablespaces by id (null slots for ids not open); ids < all_space_num.
extern Tablespace **all_spaces;
extern int all_space_num;
extern Tablespace *sys_space;
extern int sys_space_id;
extern Tablespace *undo_sys_space;
extern int undo_sys_id;
extern Tablespace *data_spaces[DATA_SPACE_MAX];
extern int data_space_num;
extern Tablespace *temp_spaces[TEMP_SPACE_MAX];
extern int temp_space_num;
extern Tablespace *undo_spaces[UNDO_SPACE_MAX];
extern int undo_space_num;
extern int data_alloc_no;
extern int temp_alloc_no;
extern pthread_mutex_t space_cata_lock;
extern pthread_mutex_t data_cata_lock;
extern pthread_mutex_t temp_cata_lock;
extern pthread_mutex_t undo_cata_lock;
// Trace switches: value 2 the flush lines, value 4 the store lines.
extern uint64_t g_trace_print;

void init_space_mgr();
Tablespace *get_space(int32_t space_id);

// Block I/O: false (never raising) when the space is missing or marked, no
// file holds the block, or the transfer is short.
bool read_blk(int32_t space_id, int32_t blk_sn, void *buf, int size);
// Reads up to n consecutive blocks from first on, as far as they lie in the
// file holding first, with one read; the number read, 0 on any failure
// (nothing is reported: the caller reads block by block then).
int32_t read_blk_run(int32_t space_id, int32_t first, int32_t n, char *buf);
// read_blk_run with block first + i going to dst[i] (each of one block's
// room), so that a run lands in place without a copy.
int32_t read_blk_runv(int32_t space_id, int32_t first, int32_t n, char *const *dst);
bool write_blk(int32_t space_id, int32_t blk_sn, const void *data, int size);
// Byte offset of the block; *fd -1 when no open file holds it.
int64_t get_blk_fpos(int32_t space_id, int32_t blk_sn, int *fd);
// Syncs every file of every tablespace; false when a sync failed.
bool flush_all_spaces();
bool sync_space_files(int32_t space_id);
// Blocks of the counted files of a tablespace (0 when absent).
int64_t space_blk_count(int32_t space_id);

// Size rule: recomputes the block count of every counted file (up to and
// including the first that can still grow) and returns the whole chunks.
int32_t space_chunk_count(Tablespace *space);
// Blocks per chunk and chunks described by one bitmap block.
int32_t blks_per_chunk();
int32_t units_per_bmp_blk();

Tablespace *find_tablespace(const char *name);
int32_t get_tablespace_id(const char *path);
// Id of the exclusive name lock of tablespace creation.
uint32_t space_name_lock_id(const char *name);
void open_all_tablespace();
// Creates the files and opens the tablespace; returned once the control
// file names it. Raises on a failure, the control-file save included
// (ERR_CRE_SPACE), and leaves no tablespace behind.
Tablespace *create_tablespace(const char *name, TFile *files, int nfile, int kind);
bool append_sys_space(Tablespace *space);
// Grows a data or temporary space (under its mutex) by a step of its growable
// file or, with auto-extension, by a new extension file; false when it
// cannot. An extension file whose control-file save fails is taken off again.
bool append_data_space(Tablespace *space);
// Adds a data file to the tablespace; false, with the file taken off again,
// when the control file cannot be saved with it.
bool add_space_file(const char *name, TFile *file);
bool chg_space_file_attr(const char *name, TFile *file);
bool trunc_undo_space(Tablespace *space, int mib);
void close_all_space();
void yield_all_buffs();
// Sets the id the next created tablespace takes (set-up of a new system).
void set_space_id_gen(int id);
