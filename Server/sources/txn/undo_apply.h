// Taking undo items back: the dispatch of one item to the module that owns
// its kind, the rollback of a command, of a transaction down to a savepoint
// level or of a whole transaction along its undo chain, the boot rollback of
// the transactions a crash left unfinished, and the reads of older row
// versions through a row's version chain.
#pragma once

#include <cstdint>

#include "txn/undo_log.h"

struct TransCtl;
struct ZPVar;
struct List;
template <class T> struct XVector;

// ---- writing -------------------------------------------------------------------------
// The writer protocol of every undo item: under the operation mutex of the
// thread's current transaction, the item's previous position becomes that
// transaction's last_undo_pos, the item is written to its undo log and its
// position becomes the new last_undo_pos. The caller has filled the type,
// the transaction id and the type fields. An error of the write releases the
// mutex and is passed on with last_undo_pos unchanged.
uint64_t log_undo_item(UndoItem *item, uint16_t len);

// ---- the dispatch ----------------------------------------------------------------------
// The action of one item type.
typedef void (*UndoApplyFn)(const UndoItem *item);
constexpr int UNDO_APPLY_FIRST = 77;
constexpr int UNDO_APPLY_LAST = UNDO_DROP_GSTOS;
// Installs the action of a type in 103 .. 115 (the module owning the kind
// does so when it starts); null takes it away. Returns the former action.
UndoApplyFn reg_undo_applier(int type, UndoApplyFn fn);
// Applies one item by its type (pos: where it was read, for the event of a
// failure). Types below 77, above 115 and 78 to 102 do nothing. An action
// that raises, or a type whose owner has not installed its action (error
// 245), has the resources it took released, an "UNDO_ERR" event written and
// the error dropped; the result is then false.
bool do_undo_item(UndoItem *item, uint64_t pos);

// Puts the old column values of a partial-update item back into the heap row
// image row of len bytes (uncompressed). Raises 329 when an entry does not
// fit the image.
void restore_part_bi(char *row, uint32_t len, const UndoPartUpdate *item);

// ---- rollback --------------------------------------------------------------------------
// Rolls back the items of command cmd_id, newest first; stops at the first
// item of an earlier command or at a savepoint marker, which both stay the
// chain's newest item.
void undo_cmd(TransCtl *ctl, uint32_t cmd_id);
// Rolls back to the savepoint marker of level, which stays the newest item;
// without the marker the whole transaction is rolled back.
void undo_trans_to(TransCtl *ctl, int level);
// Rolls back every item; afterwards modify_count is 0 and last_undo_pos -1.
// A stop of the work breaks off none of the three (UndoStopGuard).
void undo_trans(TransCtl *ctl);

// An unfinished transaction found at boot.
struct Trans {
  uint16_t root_node;
  uint64_t root_trans_id;
  uint64_t trans_id;
};
// Appends an entry for every transaction that holds an undo head.
void load_uncommited_trans(XVector<Trans> &tab);
// Rolls back from the undo spaces every transaction of tab (boot, before the
// undo spaces are formatted again). An item whose action fails ends the
// process with status 3 when exit_when_redo_err is set.
void undo_log_rollback(XVector<Trans> &tab);

// ---- older row versions ----------------------------------------------------------------
// v holds the stored image whose undo position is pos and writer writer.
// Result 1: v holds the version visible to the current transaction (or
// whose writer lies in [low, high)); 0: the row did not exist for the
// reader; -1: the chain cannot be followed.
int undo_read_bi_row(uint64_t pos, uint64_t writer, ZPVar *v);
int undo_read_bi_row(uint64_t pos, uint64_t writer, uint64_t low, uint64_t high, ZPVar *v);
// The same for rows of index-organised tables (BRow).
int undo_read_bi_brow(uint64_t pos, uint64_t writer, ZPVar *v);
int undo_read_bi_brow(uint64_t pos, uint64_t writer, uint64_t low, uint64_t high, ZPVar *v);
// The undo items of an index-organised row's version chain, oldest first,
// each as read_undo_data gives it.
List *undo_read_iot_bis(uint64_t pos, uint64_t writer);
