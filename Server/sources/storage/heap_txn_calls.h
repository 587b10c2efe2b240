// The transaction calls of the heap: what a heap change, a row read and an
// iotlet split ask of the transaction layer above (the current transaction,
// its undo log and list of changed stores, the undo chain of a row, the
// visibility and activity of a writer, the wait for a writer's end). The
// transaction layer fills heap_txn_calls when it is set up (init_trans_mgr,
// init_trans_model, and once when its object is loaded), so that storage
// does not include it. Until then every call raises "not supported".
//
// Visibility and activity are the transaction model's own functions, put in
// the table as they stand: a row read costs one pointer call, as it did
// through the model.
#pragma once

#include <pthread.h>

#include <cstdint>

struct Store;
struct UndoItem;
struct ZPVar;

struct HeapTxnCalls {
  // The redo barrier's sleep: at most ms milliseconds while the barrier is
  // raised.
  void (*barrier_wait)(int ms);
  // The change mutex of a local store (one of 128, by its low 7 bits).
  pthread_mutex_t *(*chg_mutex)(uint32_t sto_no);
  // The current transaction's id (1 when the thread has none) and command
  // number (0 when it has none).
  uint64_t (*trans_id)();
  uint32_t (*cmd_id)();
  // Writes an undo item of the current transaction: fills its transaction
  // id and command number, chains it under the transaction mutex and
  // returns its position.
  uint64_t (*write_undo)(UndoItem *item, uint16_t len);
  // Adds inserted and deleted rows of a store to the running command's
  // counts in the current transaction's list of changed stores (nothing
  // without a transaction).
  void (*count_change)(Store *store, int inserted, int deleted);
  // The row version before the image whose undo position is pos and writer
  // writer: 1 v holds the version visible to the current transaction (or,
  // with low and high, whose writer lies in [low, high)); 0 the row did not
  // exist for the reader; -1 the chain cannot be followed.
  int (*read_bi_row)(uint64_t pos, uint64_t writer, ZPVar *v);
  int (*read_bi_row_in)(uint64_t pos, uint64_t writer, uint64_t low, uint64_t high, ZPVar *v);
  // Whether the writer tid is visible to the current transaction; whether
  // it is still active anywhere in the cluster.
  bool (*is_visible)(uint64_t tid);
  bool (*is_active_g)(uint64_t tid);
  // Waits until no other transaction holds tid's transaction lock, without
  // a time limit: 1 nobody else held it, 0 not waited, -1 woken after a
  // wait (the lock manager's wait_unlock).
  int (*wait_trans_end)(uint64_t tid);
  // The current transaction's isolation level (0 without one).
  int (*iso_level)();
  // Whether the transaction number no (low 24 bits of an id) is set in the
  // active-transaction bit map.
  bool (*active_no)(uint32_t no);
  // The undo item at pos written by tid as {u16 length, u16 0, item bytes}
  // in the current memory context (mc_free it), or null when the log no
  // longer holds it.
  char *(*read_undo)(uint64_t pos, uint64_t tid);
  // The version of an index-organised row before the image whose undo
  // position is pos and writer writer, along the row's chain of items 111
  // and 112; results as read_bi_row's.
  int (*read_bi_brow)(uint64_t pos, uint64_t writer, ZPVar *v);
  int (*read_bi_brow_in)(uint64_t pos, uint64_t writer, uint64_t low, uint64_t high, ZPVar *v);
};
extern HeapTxnCalls heap_txn_calls;
