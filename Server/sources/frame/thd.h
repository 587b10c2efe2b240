// The thread record: one per server thread, reached through _curr_thd.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "frame/memctx.h"

struct CharSet;
struct DBC;
struct TransCtl;

// A node of the ring of registered clean-up callbacks.
struct ThdCleanup {
  ThdCleanup *prev;
  ThdCleanup *next;
  void (*cleanup)(void *node);
};

struct HeldRes {
  int32_t kind;  // 1 mutex, 2 buffer
  void *ptr;
};

enum { THD_MAX_HELD = 1024, THD_ERR_MSG_LEN = 256 };

struct Thd {
  int32_t valid;
  int32_t tid;
  int32_t sched_pos;
  int32_t sched_grp;
  int32_t numa_node;
  Thd *next;
  Thd *prev;
  Thd *trans_next;
  Thd *trans_prev;
  uint8_t kind;
  pthread_mutex_t mutex;
  sem_t sem;
  MemCtx *curr_mem;
  BinMem own_mem;
  int16_t working;
  uint64_t wait_word;
  int64_t loop_cnt;
  int32_t held_num;
  HeldRes held[THD_MAX_HELD];
  DBC *conn;
  int32_t db_id, user_id, schema_id;
  const CharSet *sess_cset;
  const CharSet *work_cset;
  char time_fmt[32];
  const char *stmt_text;
  void *prepared;
  TransCtl *own_trans;
  TransCtl *curr_trans;
  ThdCleanup cleanups;  // ring head
  // The error slot.
  int32_t err_level;
  int32_t err_no;
  int32_t err_code;
  int32_t parse_pos;  // line << 16 | column, -1 when none
  char err_msg[THD_ERR_MSG_LEN];
};

extern thread_local Thd *_curr_thd;

// Make a zeroed record usable by the calling thread: own arena (tag 101) as
// current context, empty clean-up ring. block_size is the arena's block size.
void thd_init_record(Thd *thd, uint8_t kind, uint32_t block_size);
// Give back what thd_init_record set up.
void thd_free_record(Thd *thd);
// The calling thread's record; a thread that has none gets one built lazily
// (tests, tools and foreign threads), of kind 0.
Thd *curr_thd();
