// The control file ZEPT.CTL and its copy CTL.BAK in the catalog directory:
// a 128-byte record (little-endian, with a 16-bit CRC of bytes 0-111)
// followed by the list of tablespaces and their data files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct DataFile;

struct CtlVars {
  uint32_t format_no;    // 12100070
  char banner[14];       // "ZeptDB 12.0.0"
  char rsv1[6];
  // Names the redo history the files continue: drawn anew when the
  // database is made and when a system restore makes the stream go on from
  // a point of an earlier one. A backup's copy of the record says whether
  // this node's redo after the backup is the backup's own future (same
  // value) or another history's (0: not known).
  uint64_t REDO_HIST;
  int64_t TRANS_ID;
  int64_t CHKPT_XPOS;
  int64_t RESTORE_XPOS;
  int64_t REPAIR_XPOS;
  int32_t rsv2;
  int32_t CHUNK_SIZE;
  int32_t LAST_XFN;
  int32_t state;         // 0 new, 1 in use, 3 closed cleanly
  int32_t NEXT_DB_ID;
  int32_t rsv3;
  uint64_t rec_id;
  int64_t FIRST_T;
  int64_t LAST_T;
  uint16_t crc;          // of bytes 0-111; 0 when none was stored
  char rsv4[14];
};
static_assert(sizeof(CtlVars) == 128, "the control record is 128 bytes");
static_assert(offsetof(CtlVars, REDO_HIST) == 24 && offsetof(CtlVars, TRANS_ID) == 32 && offsetof(CtlVars, CHUNK_SIZE) == 68 &&
                  offsetof(CtlVars, state) == 76 && offsetof(CtlVars, rec_id) == 88 &&
                  offsetof(CtlVars, crc) == 112,
              "control record layout");

enum {
  CTL_FORMAT_NO = 12100070,
  CTL_REC_LEN = 128,
  CTL_CRC_LEN = 112,
  CTL_STATE_NEW = 0,
  CTL_STATE_USED = 1,
  CTL_STATE_CLOSED = 3,
};

extern pthread_mutex_t ctl_op_lock;  // also guards the mount list
extern const int ctl_file_num;       // 2
extern int ctl_hfile[2];             // ZEPT.CTL, CTL.BAK
extern bool b_ctl_opened;
extern CtlVars g_ctl_var;

void init_ctl_mgr();
// True when the control file describes an existing database. Exits with
// status 3 on a damaged or missing ZEPT.CTL.
bool load_ctl();
// Writes a fresh record into a new file; false when that fails.
bool create_ctl(const char *os_path);
void check_ctl_file_lose(const char *ctl_os_path, const char *bak_os_path);
// The saves write ZEPT.CTL, sync, then CTL.BAK, sync. False (after an
// IO_ERR trace and an event) when a write or a sync fails.
bool save_ctl();
bool save_ctl_all();
// Writes the tablespace list at the current position of fd.
bool save_space_infos(int fd);
void ctl_seek_space_info();
// The next tablespace of the list; files is a chain of DataFile records (in
// the current memory context) with path, size, max_size and step.
bool load_space_info(int32_t &id, int32_t &kind, char *&name, DataFile *&files);
// A fresh non-zero value for REDO_HIST from the system's random source.
uint64_t new_redo_hist();
// Closes the control files (tests and a system restore).
void close_ctl_files();
