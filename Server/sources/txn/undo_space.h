// The bookkeeping of undo: the undo head table and the undo unit table, kept
// in the undo system space, with their free lists.
//
// Layout of the undo system space (records start at byte 12 of a block):
//   blocks 0 .. UNDO_UNIT_OFF-1  heads of 32 bytes, H = (block size - 12) / 32
//   blocks UNDO_UNIT_OFF ..      units of 16 bytes, U = (block size - 12) / 16
// Heads 0 and 1 are the list headers: the next field of head 0 is the first
// used head, that of head 1 the first free head. Unit 0 is the unit table's
// header: its link is the first free unit. Unit n describes block n / N of
// undo space n mod N (N = undo_space_num).
//
// Every change goes through the buffer pool and is logged first (redo types
// 86 to 93). The whole table is formatted again at every boot.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "txn/xlog.h"

enum { UNDO_UNIT_OFF = 514, UNDO_REC_OFF = 12 };

struct UndoHead {
  uint64_t trans_id;       // 0 when free or reset
  uint64_t root_trans_id;
  uint16_t root_node;
  uint16_t rsv;
  int32_t prev;            // previous used head (0 none)
  int32_t next;            // next used head, or next free head
  int32_t unit;            // tail unit of the log
};
static_assert(sizeof(UndoHead) == 32, "an undo head is 32 bytes");

struct UndoUnit {
  int32_t no;        // the unit's own number
  int32_t link;      // next free unit, or the previous unit of its log
  int32_t space_id;  // undo space of its block
  int32_t blk_sn;    // block number in that space
};
static_assert(sizeof(UndoUnit) == 16, "an undo unit is 16 bytes");

// ---- redo records ------------------------------------------------------------
#pragma pack(push, 4)
struct XAllocUndoHead {  // type 86
  XItem h;
  uint64_t trans_id;
  uint64_t root_trans_id;
  uint16_t root_node;
  uint16_t rsv;
  int32_t head;
  int32_t new_free;   // new first free head
  int32_t old_used;   // former first used head
  int32_t unit;
  int32_t rsv2;
};
struct XFreeUndoHead {  // type 87
  XItem h;
  int32_t head;
  int32_t prev;
  int32_t next;
  int32_t old_free;
};
struct XSetUndoHead {  // type 88
  XItem h;
  int32_t head;
  UndoHead rec;  // the head record after the change
  int32_t rsv;
};
struct XResetUndoHead {  // type 89
  XItem h;
  int32_t head;
  int32_t rsv;
};
struct XAppendUndoUnit {  // type 90
  XItem h;
  int32_t old_num;
  int32_t new_num;
};
struct XAllocUndoUnit {  // type 91
  XItem h;
  int32_t unit;
  int32_t new_free;  // new first free unit
  int32_t link;      // link given to the unit
  int32_t rsv;
};
struct XFreeUndoUnit {  // type 92
  XItem h;
  int32_t unit;
  int32_t old_free;  // former first free unit
};
struct XTruncUndoUnit {  // type 93
  XItem h;
  int32_t unit;
  int32_t space_id;
  int32_t blk_sn;
  int32_t rsv;
};
#pragma pack(pop)
static_assert(sizeof(XAllocUndoHead) == 56 && sizeof(XFreeUndoHead) == 32 && sizeof(XSetUndoHead) == 56 &&
                  sizeof(XResetUndoHead) == 24 && sizeof(XAppendUndoUnit) == 24 && sizeof(XAllocUndoUnit) == 32 &&
                  sizeof(XFreeUndoUnit) == 24 && sizeof(XTruncUndoUnit) == 32,
              "undo table redo record sizes");

// ---- state -----------------------------------------------------------------------
extern int32_t undo_unit_num;          // unit records in the unit table
extern volatile bool undo_log_ok;      // set once the tables are formatted at boot
extern pthread_mutex_t undo_append_mutex;

// Heads per block and units per block for the block size in use.
int undo_heads_per_blk();
int undo_units_per_blk();

// ---- operations ------------------------------------------------------------------
// Formats the head and unit tables and sizes the undo spaces; once at boot,
// after the crash rollback and before the maintenance thread starts.
void init_undo_spaces();
// Grows every undo space by def_file_step_size MiB and frees the new units.
// Error 826 when a space cannot grow (every space is back at its size).
int append_undo_spaces();
// Takes a free unit with the given link, copies it to out when given.
int alloc_undo_unit(int link, UndoUnit *out);
void load_undo_unit(int n, UndoUnit &out);
// Frees unit n, returns its former link (0 at the start of a chain). With
// clean the cached block of the unit loses its dirty mark.
int free_undo_unit(int n, bool clean);
// A run of unit frees that keeps the unit table's first block (the free
// list's header) locked between them; ended by end_free_undo_run, also
// after an error of a free (which has released it already).
struct Buffer;
struct UndoFreeRun {
  Buffer *hdr = nullptr;  // block UNDO_UNIT_OFF while the run holds it
  int freed = 0;          // frees since it was taken
};
// As free_undo_unit, within the run.
int run_free_undo_unit(UndoFreeRun &r, int n, bool clean);
void end_free_undo_run(UndoFreeRun &r);
// Cuts unit n off its predecessors; returns the former link.
int trunc_undo_unit(int n);
// Takes a free head for a transaction and makes it the newest used head.
// Error 24 when none is free.
int alloc_undo_head(uint64_t trans_id, uint16_t root_node, uint64_t root_trans_id, int unit);
void load_undo_head(int n, UndoHead *out);
void free_undo_head(int n);
void set_undo_head(int n, uint64_t trans_id, uint16_t root_node, uint64_t root_trans_id, int unit);
void reset_undo_head(int n);
// The first used head (0: none) and the first free head, for recovery and
// tests.
int first_used_undo_head();
int first_free_undo_head();
int first_free_undo_unit();
// Contract: the guard of a walk of the used list, called with each head h
// the walk is about to read and its count of heads read so far. A head
// outside the table, or more heads than the table holds, is a damaged
// list that would be walked for ever: error 328 naming the block of the
// undo system space that holds h (the boot then stops with that error
// instead of hanging).
void check_used_undo_walk(int h, int *steps);

// ---- replay ------------------------------------------------------------------------
int redo_alloc_undo_head(const XAllocUndoHead *r);
int redo_free_undo_head(const XFreeUndoHead *r);
int redo_set_undo_head(const XSetUndoHead *r);
int redo_reset_undo_head(const XResetUndoHead *r);
int redo_append_unit(const XAppendUndoUnit *r);
int redo_alloc_undo_unit(const XAllocUndoUnit *r);
int redo_free_undo_unit(const XFreeUndoUnit *r);
int redo_trunc_undo_unit(const XTruncUndoUnit *r);
