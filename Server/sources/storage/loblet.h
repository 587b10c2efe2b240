// The LOB lets: the operations that run on the node holding a local store of
// a LOB store (kind 2, or 3 for a temporary one). They format the allocation
// bit map, open and save control records, read and write index units,
// allocate and free units and write and read LOB data, following the heap's
// store change protocol (heap_change.h): redo barrier, store lock IX (kept by
// the transaction) or allocation lock IX (released at the end), block, change
// mutex, shipping, change number, redo. Undo items of control records (108)
// and data units (109) are written before the change mutex.
//
// Results: 0, or LOB_NOT_MAJOR (1132) when the store is not the major copy
// (nothing changed). Errors: 847 (level 7) a missing store or one of another
// kind; 27 (level 7) a unit address outside the chunk, a unit above 3 or a
// write starting at or past the end of the unit's data area; 329 (level 7) an
// unreadable block; 874 (level 3) a failed wait for another writer; 372
// (level 3) a snapshot writer that finds the LOB saved by a transaction it
// cannot see.
#pragma once

#include <cstdint>

#include "storage/lob_layout.h"
#include "txn/xlog.h"

struct RpcPipe;
struct Store;

enum : int { LOB_NOT_MAJOR = 1132, LOB_F_NO_UNDO = 2 };
constexpr int RPC_LOB_WRITE = 32;
constexpr int RPC_LOB_READ = 33;

// ---- redo records ----------------------------------------------------------------------
enum : uint16_t {
  XT_INIT_LOB_BMP = 34,
  XT_INIT_LOB_META = 35,
  XT_ALLOC_LOB = 36,
  XT_LOB_CTL = 37,
  XT_LOB_IDX = 38,
  XT_LOB_DATA = 39,
};
#pragma pack(push, 4)
struct XInitLobBmp {  // 34, 20 bytes
  XItem h;
  uint32_t store_no;
};
struct XInitLobMeta {  // 35, 24 bytes
  XItem h;
  uint32_t store_no;
  int16_t blk_no;
  int16_t unit;
};
struct XAllocLob {  // 36, 28 bytes
  XItem h;
  uint32_t store_no;
  uint16_t free_units;
  uint16_t byte_idx;
  uint8_t value;
  uint8_t rsv[3];
};
struct XLobCtl {  // 37, 144 bytes
  XItem h;
  uint32_t store_no;
  int16_t blk_no;
  int16_t unit;
  LobCtl ctl;
};
struct XLobIdx {  // 38, 32 + 8n bytes
  XItem h;
  uint32_t store_no;
  int16_t blk_no;
  int16_t unit;
  int32_t first;
  int32_t n;
  // n unit addresses follow
};
struct XLobData {  // 39, 44 + k bytes
  XItem h;
  uint32_t store_no;
  int16_t blk_no;
  int16_t unit;
  int16_t off;
  int16_t k;
  uint64_t undo_pos;
  uint64_t writer;  // header word 1 as stored (writer bytes, 2 unused)
  // k bytes follow
};
#pragma pack(pop)
static_assert(sizeof(XInitLobBmp) == 20 && sizeof(XInitLobMeta) == 24 && sizeof(XAllocLob) == 28 &&
                  sizeof(XLobCtl) == 144 && sizeof(XLobIdx) == 32 && sizeof(XLobData) == 44,
              "LOB redo record sizes");

// ---- the lets ----------------------------------------------------------------------------
int loblet_init_bmp(Store *store);
int loblet_open_lob(Store *store, int64_t id, LobCtl &ctl, bool writer);
int loblet_init_meta(Store *store, int64_t unit);
int loblet_save_lob_ctl(Store *store, LobCtl *ctl, int flags);
int loblet_get_lob_meta_idx(Store *store, int64_t unit, short i, int64_t &out);
int loblet_reg_lob_idx(Store *store, int64_t unit, int first, const int64_t *in, int n);
int loblet_get_lob_idx(Store *store, int64_t unit, int first, int64_t *out, int n);
int loblet_alloc_blks(Store *store, int64_t *out, int n, int &got);

// Units taken for a LOB that the calling thread's transaction is making.
// While a LobTakeScope is open on the thread, every map byte that an
// allocation changes is first noted in the transaction's undo (item 114,
// op 3: the byte's taken units and the LOB's id), before the change is
// shipped or logged, so a crash at any point leaves no taken unit that
// neither a row nor an undo item names; the rollback gives the units back.
// The LOB's id is the first unit taken in the scope (id() is 0 before).
// Units taken on another node are noted once the call returns
// (lob_note_taken_units). Inside a scope a failed create leaves its units
// to that rollback instead of freeing them itself. Scopes do not nest.
struct LobTakeScope {
  LobTakeScope();
  ~LobTakeScope();
  LobTakeScope(const LobTakeScope &) = delete;
  LobTakeScope &operator=(const LobTakeScope &) = delete;
  static int64_t id();
};
// Whether a LobTakeScope is open on the calling thread.
bool lob_take_noted();
// Inside a scope: notes the units of mask in the map byte of unit (the LOB's
// id becomes the lowest of them when it is not known yet); nothing outside.
void lob_note_taken(uint64_t unit, uint8_t mask);
// The same for n unit addresses handed out elsewhere, grouped by map byte.
void lob_note_taken_units(const int64_t *units, int n);

int loblet_free_blks(Store *store, const int64_t *units, int n);
int loblet_write_data(Store *store, const int64_t *units, int n, const char *data, int len, int &written,
                      int flags);
int loblet_read_data(Store *store, const int64_t *units, int n, char *buf, int len);
// The RPC services 32 and 33, after the caller's transaction context.
void loblet_write_data(RpcPipe *p);
void loblet_read_data(RpcPipe *p);
// Overlays buf, the unit's current bytes [offset, offset + len), with the
// bytes the calling transaction may see, following the undo chain that
// starts at header (the unit's 16-byte header).
void read_lob_bi_data(char *buf, const char *header, int offset, int len);
