// Redo and undo of LOB stores: the writers of redo records 38 and 39 and of
// undo items 108 and 109, the replay of records 34 to 39, the rollback of
// items 108 and 109, and the address checks and numbering step that the
// lets (loblet.cpp), the rollback and the replica apply (lob_apply.cpp)
// share.
//
// Replay finds the record's store (none: 0) and leaves stores whose copy
// state is 0 or 3 alone (1). Record 34 formats block 0 anew and gives it the
// record's change number, so that the allocation records 36 after it are
// replayed again; record 36 is applied only to a block 0 older than the
// record; records 35, 37, 38 and 39 carry the whole new contents of what
// they change and are applied every time, in log order, the block keeping
// the larger of its change number and the record's. The store's change
// number becomes the larger of its own and the record's: one store's
// records may reach the log out of change-number order, and a lowered number
// would be handed out again. A record whose address or sizes lie outside
// the unit it names is not applied (0).
//
// Rollback acts only on a major or replica copy: it locks the block, puts
// the saved words or bytes back, raises the store's change number and writes
// it into the block, and on a logged store writes record 37 or 39 of the
// restored state. It writes no undo and ships nothing.
#pragma once

#include <cstdint>

#include "frame/guard.h"
#include "storage/heap_change.h"
#include "storage/loblet.h"
#include "storage/undo_item.h"

struct Buffer;
struct Store;

// ---- checks ---------------------------------------------------------------------------
// Contract: a missing store or one whose kind is neither 2 nor 3 raises 847
// at level 7.
void lob_check_kind(const Store *store);
// Contract: raises 27 at level 7 with the block number unless the address
// names unit 0 to 3 of a unit block of the chunk (1 .. blocks per chunk - 1);
// for a write its offset must also lie inside the unit's data area.
void lob_check_addr(uint64_t addr, bool write);
// Contract: raises 27 at level 7 unless entries [first, first + n) lie in an
// index unit.
void lob_check_entries(uint64_t addr, int first, int n);

// ---- the numbering step of one change -----------------------------------------------
struct LobLogged {
  uint64_t chg;  // the store's new change number
  uint64_t pos;  // the redo position, 0 on an unlogged store
};
// Contract: under the store's change mutex, ship() runs, the store's change
// number rises by one (the store marked changed) and goes into buf's block
// when buf is given, and on a logged store log(chg) writes the record and
// returns its redo position, which buf keeps as the position of its last
// change. An error from ship or log releases the mutex and passes on.
template <class Ship, class Log>
LobLogged lob_log_change(Store *s, Buffer *buf, Ship &&ship, Log &&log) {
  MutexGuard g(store_chg_mutex(s));
  ship();
  LobLogged r{0, 0};
  if (buf) {
    r.chg = store_next_chg(s, buf->data);
  } else {
    r.chg = ++s->lsn;
    sto_mark_dirty(s);
  }
  if (!store_unlogged(s)) {
    r.pos = log(r.chg);
    if (buf) xlog_set_buff_pos(buf, r.pos);
  }
  return r;
}

// A record of type t with its common head (type, change number, store).
template <class X>
X lob_xrec(uint16_t t, uint64_t chg, uint32_t sto) {
  X x{};
  x.h.type = t;
  x.h.chg_no = chg;
  x.store_no = sto;
  return x;
}

// Formats blk (a whole block) as a fresh allocation bit map of the store:
// every byte 0 but the buffer layer's mark, kind 17, the store's encryptor,
// the map of lob_format_map. The change number is the caller's.
void lob_format_bmp_blk(char *blk, int encryptor);

// ---- writers ----------------------------------------------------------------------------
// Record 39 from the unit's header (both words) and its k bytes at offset
// of the data area that follows it; returns the redo position.
uint64_t xlog_reg_set_lob_data(uint64_t chg, uint32_t sto, int16_t blk, int16_t unit, const char *header, int offset,
                               int k);
// Record 38 of n entries placed from entry first; returns the redo position.
uint64_t xlog_reg_set_lob_idx(uint64_t chg, uint32_t sto, int16_t blk, int16_t unit, int first,
                              const int64_t *entries, int n);
// Item 109 of the calling transaction from the unit's current header and
// its k bytes at offset; returns its undo position.
uint64_t undo_reg_replace_lob_data(uint32_t sto, int16_t blk, int16_t unit, const char *header, int offset, int k);
// Item 108 of the calling transaction from words 0 to 2 of the stored
// control record rec; returns its undo position.
uint64_t undo_reg_lob_ctl(uint32_t sto, int16_t blk, int16_t unit, const char *rec);

// ---- replay (1 handled or skipped; 0 the store is missing or the record malformed) ---------
int redo_init_lob_bmp(const void *rec);   // 34
int redo_init_lob_meta(const void *rec);  // 35
int redo_alloc_lob(const void *rec);      // 36
int redo_set_lob_ctl(const void *rec);    // 37
int redo_set_lob_idx(const void *rec);    // 38
int redo_lob_data(const void *rec);       // 39

// ---- rollback (installed in the undo dispatch by txn/heap_txn_install.cpp) -------------
void undo_lob_ctl(const UndoItem *item);   // 108
void undo_lob_data(const UndoItem *item);  // 109
