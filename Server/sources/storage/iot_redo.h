// Redo records, undo items and replica appliers of index-organised rows.
//
// Redo records (types 46 to 54) share the block-record header: type at 0,
// stamp at 4, the change number the page took at 8, local store at 16,
// block at 20 (in 47, 49 and 50 the new root, the split page and the new
// page). Replay finds the store (none: 0), skips stores whose copy state is
// 0 or 3, applies a record only to a page whose change number is older and
// sets the store's change number to the larger of its own and the
// record's. Every record of a page split carries its own change number, so
// a split group replays record by record: 49 cuts its page back, 50 rebuilds
// the new page from its image, 48 puts rows and separators in, 47 makes a
// new root and the store's root; a new page raises the store's highest
// block in use. Record 46 formats its page whatever its number.
//
// Undo items 110 to 112 (storage/undo_item.h) address a row by its local
// store, block, slot and record id; rollback finds the row by its record id
// from there on (page splits move rows right) and ships nothing. When an
// iotlet split has moved the store's rows into other global stores (the
// store in copy state 2, no longer listed by its global store), the row is
// found by its record id in this node's major copy of the same global store
// and then of the global stores after it in the chain (a listed copy that a
// split cut by a crash left in copy state 2 included), and the rollback is
// applied there.
#pragma once

#include <cstdint>

#include "storage/btlet.h"
#include "storage/undo_item.h"

enum : int {
  XT_IOT_INIT = 46,
  XT_IOT_ROOT = 47,
  XT_IOT_INSERT = 48,
  XT_IOT_SPLIT = 49,
  XT_IOT_PAGE = 50,
  XT_IOT_MKDEL = 51,
  XT_IOT_DEL = 52,
  XT_IOT_UNDEL = 53,
  XT_IOT_UPDATE = 54,
};

#pragma pack(push, 1)
struct XIotHdr {  // the 22-byte head of every record
  XItem h;
  uint32_t sto_no;
  int16_t blk;
};
struct XIotInit {  // 46: 55 bytes
  XIotHdr r;
  uint16_t rsv;
  uint32_t row_len;  // 27
  char row[27];      // the sentinel
};
struct XIotRoot {  // 47: second row length + 42 bytes
  XIotHdr r;
  uint16_t rsv;
  int32_t kind;  // 6 or 7
  int16_t len1;  // 6
  int16_t len2;
  char rows[6];  // first row {old root, 6, 0}, then the separator
};
struct XIotInsert {  // 48 (and 54, XIotUpdate): row length + 32 bytes
  XIotHdr r;
  int16_t slot;
  uint16_t len;
  char row[6];
};
typedef XIotInsert XIotUpdate;
struct XIotSplit {  // 49: 28 bytes
  XIotHdr r;
  int16_t new_blk;
  int16_t keep;  // rows kept in the split page
  int16_t rsv;
};
struct XIotPage {  // 50: n + c + 32 bytes
  XIotHdr r;
  int16_t n;  // bytes from the page start to the end of its rows
  int16_t c;  // 4 x slot count
  char img[6];  // the n bytes, then the c bytes of the slot directory
};
struct XIotMkDel {  // 51: 32 bytes
  XIotHdr r;
  int16_t slot;
  uint64_t trans_id;
};
struct XIotDel {  // 52 and 53 (XIotUnDel): 24 bytes
  XIotHdr r;
  int16_t slot;
};
typedef XIotDel XIotUnDel;
#pragma pack(pop)
static_assert(sizeof(XIotHdr) == 22 && sizeof(XIotInit) == 55 && sizeof(XIotRoot) == 38, "iot record heads");
static_assert(sizeof(XIotInsert) == 32 && sizeof(XIotSplit) == 28 && sizeof(XIotPage) == 32, "iot record sizes");
static_assert(sizeof(XIotMkDel) == 32 && sizeof(XIotDel) == 24, "iot record sizes");

// ---- writers (each returns the redo position) ------------------------------------
uint64_t xlog_reg_iot_insert(uint64_t chg, uint32_t sto, int blk, int slot, const char *row, int len);
uint64_t xlog_reg_iot_update(uint64_t chg, uint32_t sto, int blk, int slot, const char *row, int len);
uint64_t xlog_reg_iot_mkdel(uint64_t chg, uint32_t sto, int blk, int slot, uint64_t trans_id);
uint64_t xlog_reg_iot_undel(uint64_t chg, uint32_t sto, int blk, int slot);

// ---- undo writers (positions of the written items) --------------------------------
uint64_t undo_reg_iot_insert(Store *s, int blk, int slot, uint64_t rec_id);
uint64_t undo_reg_iot_delete(uint32_t sto_no, int blk, int slot, uint64_t rec_id, uint64_t prev_writer,
                             uint64_t prev_undo);

// ---- replay (the redo dispatch's functions) ---------------------------------------
int redo_iot_init(const void *rec);      // 46
int redo_iot_root(const void *rec);      // 47
int redo_iot_insert(const void *rec);    // 48
int redo_iot_split(const void *rec);     // 49
int redo_iot_page(const void *rec);      // 50
int redo_iot_mark_del(const void *rec);  // 51
int redo_iot_del(const void *rec);       // 52
int redo_iot_undel(const void *rec);     // 53
int redo_iot_update(const void *rec);    // 54

// ---- rollback (the undo dispatch's functions) -------------------------------------
void undo_iot_insert(const UndoItem *item);  // 110
void undo_iot_update(const UndoItem *item);  // 111
void undo_iot_mkdel(const UndoItem *item);   // 112

// ---- replica apply (MsgSync codes 45 to 51) ----------------------------------------
// Each waits at the redo barrier, raises 847 (level 7) for a missing store,
// holds the store lock X for the change and applies only on a replica copy.
// Rows are stamped with the applying (proxy) transaction, except imports.
void on_sync_iot_init(uint32_t sto_no, uint64_t chg, short blk);
void on_sync_iot_insert(uint32_t sto_no, short blk, short slot, const char *row, int len, int flags);
void on_sync_iot_split_insert(uint32_t sto_no, VStack *path, short blk, short slot, const char *row, int len, int k,
                              int flags);
void on_sync_iot_update(uint32_t sto_no, short blk, short slot, const char *row, int len, int flags);
void on_sync_iot_delete(uint32_t sto_no, short blk, short slot, int flags);
void on_sync_iot_import(uint32_t sto_no, short blk, short slot, const char *row, int len);
void on_sync_iot_split_import(uint32_t sto_no, VStack *path, short blk, short slot, const char *row, int len, int k);
