// The undo items: their types, the header common to all and the layout of
// each kind. The storage modules write and roll back the items of their
// kinds (heap rows, LOB pieces, index-organised rows, global-store chains);
// the transaction layer's undo log stores them in its blocks (its framing,
// item pieces included, is in txn/undo_log.h) and dispatches them by type.
#pragma once

#include <cstdint>

#include "txn/xlog.h"

// Item types kept in the undo log.
enum UndoType {
  UNDO_PIECE = 100,
  UNDO_CMD_BEGIN = 101,
  UNDO_SAVEPOINT = 102,
  UNDO_NEW_GSTOS = 103,
  UNDO_HEAP_INSERT = 104,
  UNDO_HEAP_REPLACE = 105,
  UNDO_PART_UPDATE = 106,
  UNDO_HEAP_DEL = 107,
  UNDO_LOB_CTL = 108,
  UNDO_LOB_DATA = 109,
  UNDO_IOT_INSERT = 110,
  UNDO_IOT_UPDATE = 111,
  UNDO_IOT_DEL = 112,
  UNDO_OPEN_OBJ = 113,
  UNDO_LOB_REF = 114,
  UNDO_DROP_GSTOS = 115,
};

#pragma pack(push, 4)
// The header common to every item; shaped like a redo record header of
// which only the type is used.
struct UndoItem {
  XItem h;             // h.type: the item type
  int64_t prev_pos;    // the transaction's previous item (-1 none)
  uint64_t trans_id;
  int32_t cmd_id;      // command id, or the savepoint level in type 102
};
static_assert(sizeof(UndoItem) == 36, "the undo item header is 36 bytes");

struct UndoCmdBegin {  // type 101, 36 bytes
  UndoItem h;
};
struct UndoSavepoint {  // type 102, 36 bytes; h.cmd_id is the level
  UndoItem h;
};
struct UndoNewGStos {  // type 103, 52 bytes
  UndoItem h;
  uint32_t gsto_no;
  uint64_t obj_key;
  uint8_t drop;  // 1 drop the chain, 0 truncate it, 2 cut a bulk import's member off
  uint8_t rsv[3];
};
struct UndoHeapInsert {  // type 104, 44 bytes
  UndoItem h;
  uint64_t row_pos;
};
struct UndoHeapReplace {  // type 105, L + 52 bytes
  UndoItem h;
  uint64_t row_pos;
  uint16_t len;
  char row[6];  // the whole old row image (len bytes)
};
struct UndoPartUpdate {  // type 106, 72 + 4c + D bytes
  UndoItem h;
  uint64_t row_pos;
  uint64_t prev_undo_pos;
  uint64_t prev_writer;
  int16_t col_num;
  uint16_t cols[1];  // col_num {u16 column, i16 old length or -1} then the old bytes
};
struct UndoHeapDel {  // type 107, 60 bytes
  UndoItem h;
  uint64_t prev_writer;
  uint64_t row_pos;
  uint64_t prev_undo_pos;
};
struct UndoLobCtl {  // type 108, 68 bytes
  UndoItem h;
  uint32_t store_no;
  uint16_t blk_no;
  uint16_t rec_idx;
  char old[24];
};
struct UndoLobData {  // type 109, n + 64 bytes
  UndoItem h;
  uint32_t store_no;
  uint16_t blk_no;
  uint16_t rec_idx;
  uint16_t off;
  uint16_t n;
  char rec_head[16];
  char data[4];  // the n old bytes
};
struct UndoIotInsert {  // type 110, 52 bytes
  UndoItem h;
  uint32_t store_no;
  uint16_t blk_no;
  uint16_t slot;
  uint64_t rec_id;
};
struct UndoIotUpdate {  // type 111, L + 60 bytes
  UndoItem h;
  uint32_t store_no;
  uint16_t blk_no;
  uint16_t slot;
  uint64_t rec_id;
  uint16_t len;
  char row[6];  // the old BRow image (len bytes)
};
struct UndoIotDel {  // type 112, 68 bytes
  UndoItem h;
  uint64_t prev_writer;
  uint64_t prev_undo_pos;
  uint32_t store_no;
  uint16_t blk_no;
  uint16_t slot;
  uint64_t rec_id;
};
struct UndoOpenObj {  // type 113
  UndoItem h;
  int32_t db_id;
  int32_t obj_id;
};
// A LOB a row made or gave up (type 114): taking the item back frees a LOB
// the transaction made (op 1) or cancels its release (op 2). Op 3 names
// units of one allocation-map byte taken for a LOB the transaction is
// making, written before the allocation is logged (UndoLobTaken).
enum : uint8_t { LOB_REF_MADE = 1, LOB_REF_RELEASED = 2, LOB_REF_TAKEN = 3 };
struct UndoLobRef {  // type 114, 48 bytes
  UndoItem h;
  int64_t lob_id;
  uint8_t op;
  uint8_t rsv[3];
};
// Op 3 (type 114, 56 bytes): the units of mask (bit j as in the map byte)
// in the map byte of unit, taken for the LOB lob_id (whose first unit is the
// first unit its making took).
struct UndoLobTaken {
  UndoItem h;
  int64_t lob_id;
  uint8_t op;
  uint8_t mask;
  uint8_t rsv[2];
  int64_t unit;  // a unit address of the map byte (its global store and block)
};
static_assert(sizeof(UndoLobTaken) == 56, "op 3 of item 114 is 56 bytes");

// A chain to drop once another transaction committed (type 115): the item
// of a keeper transaction that stays open from before the owner's commit
// until the chain is dropped. Taking the item back at the boot rollback
// drops the chain when the owner committed and the chain's head record
// still has the change number lsn (it is the chain that was queued, not a
// later one under the same number).
struct UndoDropGStos {  // type 115, 64 bytes
  UndoItem h;
  uint32_t gsto_no;
  uint64_t obj_key;
  uint64_t lsn;
  uint64_t owner_trans_id;
};

#pragma pack(pop)
static_assert(sizeof(UndoDropGStos) == 64, "the drop-at-commit item is 64 bytes");
static_assert(sizeof(UndoNewGStos) == 52 && sizeof(UndoHeapInsert) == 44 && sizeof(UndoHeapDel) == 60 &&
                  sizeof(UndoLobCtl) == 68 && sizeof(UndoIotInsert) == 52 && sizeof(UndoIotDel) == 68 &&
                  sizeof(UndoOpenObj) == 44 && sizeof(UndoLobRef) == 48,
              "undo item sizes");
