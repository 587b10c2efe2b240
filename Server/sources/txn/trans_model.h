// The transaction models: one table of operations behind tx_model, through
// which every caller begins, commits and rolls back transactions and
// commands, and asks whether a row version is visible.
//
// The local-clock model (transaction_model 1): a transaction's snapshot is a
// copy of the node's bitmap of active ids. The global-clock model (2): a
// transaction takes a logical clock when it begins and another when it
// commits (txn/pclock.h); the commit clocks are kept in the commit log
// (txn/txlog.h), and a version is visible to a reader whose start clock is
// greater than its writer's commit clock.
#pragma once

#include <cstdint>

#include "txn/transctl.h"

struct TxModel {
  uint64_t model_no;
  void (*init_trans)(TransCtl *c, bool read_only);
  void (*begin_trans)(bool read_only);
  void (*commit_trans)(TransCtl *c);
  void (*rollback_trans)(TransCtl *c);
  void (*abort_trans)(TransCtl *c);
  void (*clean_trans)(TransCtl *c);
  void (*inactive_trans)(TransCtl *c);
  void (*begin_command)(bool read_only);
  void (*end_command)();
  void (*rollback_cmd)(uint32_t cmd_id);
  bool (*is_active_trans_g)(uint64_t tid);
  bool (*is_active_trans)(uint64_t tid);
  bool (*is_visible_trans)(uint64_t tid);
};

extern const TxModel tx_lts;
extern const TxModel tx_gts;
// The selected model; the local-clock model until boot chooses.
extern const TxModel *tx_model;

// Empties the session's temporary tables that delete their rows on commit,
// at the end of every transaction (installed by the statement layer).
extern void (*trans_end_temp_hook)(TransCtl *c);

// Nonzero while the calling thread reads the newest committed row versions
// at READ COMMITTED instead of its statement's snapshot (ReadLatestScope).
extern thread_local int trans_read_latest;

// Within the scope the thread's READ COMMITTED reads judge each row by the
// transactions active now: catalog reads, and a write locating the rows it
// changes (it changes their newest committed version).
struct ReadLatestScope {
  int saved;
  ReadLatestScope() : saved(trans_read_latest) { trans_read_latest = 1; }
  ~ReadLatestScope() { trans_read_latest = saved; }
  ReadLatestScope(const ReadLatestScope &) = delete;
  ReadLatestScope &operator=(const ReadLatestScope &) = delete;
};

// The bound of the calling thread's waits for another transaction's end in
// a row or key check (a key held by an uncommitted insert): milliseconds, 0
// no wait (the check raises 874 at once), negative without limit. Set for
// each statement from its WAIT n / NOWAIT clause by RowWaitScope.
extern thread_local int trans_row_wait_ms;

// Within the scope the thread's row and key waits follow a statement's
// wait value (n above 0 for WAIT n, 0 for NOWAIT, -1 for WAIT, -2 without a
// clause: the last two without limit).
struct RowWaitScope {
  int saved;
  explicit RowWaitScope(int stmt_wait) : saved(trans_row_wait_ms) { trans_row_wait_ms = stmt_wait >= 0 ? stmt_wait : -1; }
  ~RowWaitScope() { trans_row_wait_ms = saved; }
  RowWaitScope(const RowWaitScope &) = delete;
  RowWaitScope &operator=(const RowWaitScope &) = delete;
};

// Contract: begins a command whose only target is another database's table
// (a change the remote side applies in its own commit mode). It is refused
// in a READ ONLY transaction (849) as any writing command is, but otherwise
// begins as a reading command: nothing of this node is to change, so no
// begin record goes into the redo and an auto-committed statement ends
// without a commit record or a wait for the disk. A local row the command
// writes all the same registers the begin at that row (trans_row_write),
// as in any reading command; a transaction that wrote before stays writing.
// At REPEATABLE READ and above every command registers its begin anyway.
void begin_foreign_write_command();
// Selects the model named by transaction_model (boot, after init_trans_mgr).
void init_trans_model();
// Holds new transactions back (false) or lets them begin again (true).
void enable_new_trans(bool on);
// Waits until every replica acknowledgement c expects has arrived: 0, or
// 1125 when the wait was cancelled because a participant node died.
int16_t wait_sync_finish(TransCtl *c);
// Registers the begin of c: its transaction lock in X, the begin record.
void register_trans_begin(TransCtl *c);

// Contract: called by a row write of c before it changes any block, when
// c or its command is still marked reading (trans_row_write tests that).
// A transaction not begun is left alone. A write inside a command of a
// READ ONLY transaction raises 849 when refuse is set (the caller has
// changed nothing yet). Otherwise the command counts as writing (its
// failure undoes its rows) and the transaction's begin is registered when
// it was not: without it the commit writes no commit record (nothing waits
// for the disk) and a rollback keeps the rows. Without refuse (the undo
// writer, reached with the block already changed) nothing is raised for a
// stop request: it stays pending for the next check. With refuse, a
// registering begin first waits while new transactions are held back.
void trans_begin_row_write(TransCtl *c, bool refuse);

// The test every row write passes: one load of two flags.
inline void trans_row_write(TransCtl *c, bool refuse) {
  if (c != nullptr && (c->read_only | c->cmd_read_only) != 0) trans_begin_row_write(c, refuse);
}
