// The transaction control block, its pool and the transaction manager.
//
// Every connection and every server thread owns one block for its whole life;
// a thread works in the block it is bound to (bind_trans). A block is idle
// (active 0, trans_id 0, read_only 1), active (between the model's init_trans
// and inactive_trans), or pooled. The manager keeps the active transactions
// in a hash table by id, in the active list (newest at the front) and in a
// 1 MiB bitmap of ids, and hands out ids from the control record's counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "frame/memctx.h"
#include "frame/thd.h"
#include "txn/undo_log.h"

struct Store;
struct RTransStub;

// A hook: fn(arg, ok) run at the end of a command or of the transaction.
struct HookNode {
  HookNode *next;
  void (*fn)(void *arg, bool ok);
  void *arg;
};

struct RowDelta;
struct CountSnap;

// A mark of a transaction's row counts at one moment (the start of a
// statement that may be undone alone, see count_mark_push). Marks nest:
// pushed and popped in LIFO order by their makers, which own them.
struct CountMark {
  TransCtl *trans;   // null: not pushed
  CountMark *prev;   // the mark below, null for the lowest
  CountSnap *snaps;  // the counts this mark recorded (CountSnap::mark_next)
  int32_t level;     // the savepoint level at the mark
};
// The counts of one store entry at a mark's level as they were at the
// mark, recorded before their first change after it.
struct CountSnap {
  CountSnap *older;      // the entry's record for a mark below
  CountSnap *mark_next;  // the next record of the same mark
  CountMark *mark;
  RowDelta *delta;
  int32_t ins, del;
  uint8_t unknown;  // carried down from a mark of another level: not known
};

// Counters per savepoint level, in pages of 256 taken from trans_mem.
struct LevelCounts {
  int32_t **pages;
  int32_t page_cap;  // entries of the page table
};

// Row-count changes of one local store by one transaction.
struct RowDelta {
  RowDelta *next;
  Store *store;
  LevelCounts ins_by_level;  // rows inserted, per savepoint level
  int32_t ins_slots;
  LevelCounts del_by_level;  // rows deleted, per savepoint level
  int32_t del_slots;
  int32_t cmd_ins;  // by the current command
  int32_t cmd_del;
  // On the transaction's list of entries whose command counters rose since
  // they were last folded (TransCtl::cmd_deltas), under its operation mutex.
  RowDelta *cmd_next;
  uint8_t cmd_listed;
  // Its counts at the live marks it changed after, the top mark's first.
  CountSnap *snaps;
  // What a commit whose outcome is open (its commit record was registered,
  // then it failed) put into the store: the rows and dead rows it added.
  // A later commit adds only what goes beyond; a rollback takes them back.
  int32_t put_net;
  int32_t put_dead;
  // While put_net is in the store's count and the transaction may still be
  // in the active set: its link on the list of changes in flight
  // (txn/pending_counts.h), under the store's operation mutex.
  uint8_t pend_listed;  // read and written by the transaction's thread only
  uint64_t pend_tid;
  RowDelta *pend_next;
  RowDelta **pend_prev;
};

// Contract: takes c's list of entries whose command counters rose since
// their last fold (every entry with a counter not 0 is on it) and returns
// it, linked by cmd_next; each entry is off the list (cmd_listed clear), so
// that a change counted from now on lists it again. Call under c's
// operation mutex, and fold or clear the counters of every entry returned.
RowDelta *take_cmd_deltas(TransCtl *c);

// Contract: m becomes the top mark of c's counts, at c's savepoint level.
// From now until m is popped, the first change of an entry's level counters
// after the top mark records the entry's counts at that mark's level as they
// were (count_note_change, called by everything that changes them), so that
// count_mark_snap knows the counts at m for every store without visiting
// any at the mark. Popping m hands its records to the mark below (a record
// of a mark of another level as not known), or drops them when that mark
// has its own record for the entry or there is none below.
void count_mark_push(TransCtl *c, CountMark *m);
void count_mark_pop(CountMark *m);
// Before d's level counters change: the record of c's top mark for d, made
// now unless it exists.
void count_note_change(TransCtl *c, RowDelta *d);
// d's record of m, m being its transaction's top mark: null when d's level
// counters did not change since m.
inline const CountSnap *count_mark_snap(const RowDelta *d, const CountMark *m) {
  return d->snaps != nullptr && d->snaps->mark == m ? d->snaps : nullptr;
}
// The store entries of c go (its transaction ends): the live marks keep no
// records.
void count_marks_forget(TransCtl *c);

// The counter of level lv (0 when never raised).
int32_t level_count(const LevelCounts &v, int32_t slots, int lv);
// Adds n to the counter of level lv, growing the pages from the current
// transaction's memory.
void level_add(LevelCounts &v, int32_t &slots, int lv, int32_t n);

enum { TRANS_SNAP_BUF = 128 };

struct TransCtl;
// Counts the cluster-wide holds of t given up or lowered. While the count
// read stays the same, every cluster-wide hold t had at the read is still
// on its list in at least the mode it had then (a holder that finds its
// locks taken earlier need not ask for them again).
inline uint32_t trans_glock_drops(const TransCtl *t);
void note_glock_drop(TransCtl *t);

// The holds of a transaction's lock_list by lock id (txn/lock.h, hold_*):
// chains over LockOwner::id_link, each in the list's order from its newest
// end. The buckets come from the lock manager's memory and stay with the
// block in the pool (empty, as its lock list).
struct HoldIndex {
  ThdLink *heads;  // null until the block's first hold
  uint32_t mask;   // bucket count - 1
  uint32_t count;  // holds on the list
  // Cluster-wide holds taken off the list or lowered, ever (raised and read
  // atomically; see trans_glock_drops).
  uint32_t glock_drops;
};

struct TransCtl {
  uint32_t ctl_no;   // block number; low byte picks trans_op_lock, low 2 bits tran_mem
  UndoLog undo_log;  // kept when the block is reused
  HoldIndex holds;   // kept when the block is reused
  int32_t iso_level;  // 0 READ ONLY, 1 READ COMMITTED, 2 REPEATABLE READ, 3 SERIALIZABLE
  LinkMem trans_mem;
  ThdLink pool_link;   // free_trans_list while pooled, active_trans_list while active
  ThdLink proxy_link;  // proxy table
  ThdLink hash_link;   // trans_hash_tab while active
  ThdLink main_link;   // main_trans_list (global-clock model)
  ThdLink thd_list;    // bound threads (Thd::trans_link)
  int64_t begin_xpos;
  int64_t last_undo_pos;
  uint64_t snap_min_tid;
  uint64_t snap_max_tid;
  uint64_t trans_id;
  uint64_t root_trans_id;
  uint16_t root_node;
  int16_t trans_state;
  int32_t cmd_id;
  uint8_t snap_buf[TRANS_SNAP_BUF];
  uint8_t *snap_bits;
  uint32_t snap_len;
  // undo_epoch when the block entered the active set, and the mark of the
  // snapshot it reads through (0: none), both under trans_act_lock.
  uint64_t begin_epoch;
  uint64_t snap_epoch;
  uint64_t check_tid;
  uint64_t begin_clock;
  uint64_t commit_clock;
  uint64_t start_clock;
  int64_t start_time;
  int64_t cmd_time;
  // The statement clock of the current command (local microseconds), taken
  // at its first use by CURRENT_TIMESTAMP and its kin; 0 until then. Each
  // command begin clears it.
  int64_t cmd_clock_us;
  uint8_t read_only;        // begin not registered yet
  uint8_t cmd_read_only;
  uint8_t read_only_trans;  // begun at READ ONLY: no writing command may run
  uint8_t stmt_begun;       // begun implicitly by a statement
  uint8_t active;
  uint8_t in_cmd;
  uint8_t killed;
  uint8_t proxy_dead;
  int16_t sync_err;
  int32_t modify_count;
  int32_t sp_level;
  char **sp_labels;
  int32_t sp_label_num;
  ThdLink lock_list;  // LockOwner::trans_link, newest at the back
  RowDelta *row_deltas;
  // The entries of row_deltas whose command counters rose since their last
  // fold (RowDelta::cmd_next), so that a command's end folds only what it
  // changed; entries with counters 0 may be on it too.
  RowDelta *cmd_deltas;
  // The top mark of the row counts (count_mark_push), and records to reuse.
  CountMark *mark_top;
  CountSnap *free_snaps;
  HookNode *commit_hooks, *abort_hooks, *cmd_ok_hooks, *cmd_err_hooks, *cmd_end_hooks, *idx_delay_hooks;
  HookNode *precommit_hooks;  // run before the commit is registered; an error fails the commit
  RTransStub *rtrans_stubs;
  RTransStub *modi_stubs;
  TransCtl *outer_trans, *inner_trans;
  int32_t ctl_sent, dsync_expect, modi_expect, ctl_answered, dsync_acked, modi_acked;
  Thd *dsync_waiter, *ctl_waiter, *modi_waiter;
  uint8_t modi_fail;  // a change-capture server failed to write the commit's records
  uint8_t commit_err_traced;
  int32_t done_del_idx;
  int32_t session_id;
  // The running statement was split into several commands (one per row of
  // a batch request): its failure undoes only the last of them.
  uint8_t split_cmds;
  // READ COMMITTED: STMT_SNAP_TAKEN while the snap_* fields hold the
  // running statement's snapshot, STMT_SNAP_WANTED from the statement's
  // begin to its first row read, which takes it; 0 otherwise, when the
  // visibility tests judge by the transactions active now.
  uint8_t stmt_snap;
  // The undo mark of the statement snapshot (see mark_snapshot) while it is
  // on the list of statement snapshots (0: not on it), and its link there;
  // both under trans_act_lock.
  uint64_t stmt_snap_epoch;
  ThdLink stmt_snap_link;
  // The LOBs the transaction's row changes gave up, kept for its commit
  // (catalog/lob_cells.h); null until the first, and again with the block.
  void *lob_releases;
  // The redo position of the newest sequence reservation whose values the
  // transaction drew (0: none): its commit makes the redo durable up to it,
  // so that a crash never hands those values out again.
  uint64_t seq_redo_pos;
  // The redo position, noted with the transaction's first change record for
  // change capture, by which its begin record and its first undo were in the
  // redo stream (0: not noted): once the redo is durable up to it, a boot
  // knows the transaction, committed or to be rolled back.
  uint64_t capture_redo_end;
  // Set while a rollback applies the transaction's undo (UndoStopGuard),
  // both under the operation lock: interrupt_trans then marks no thread and
  // notes the stop in stop_held instead.
  uint8_t undoing;
  uint8_t stop_held;
  // Pool workers bound to the block besides its own thread, which write
  // its undo at the same time (trans_share_begin); accessed atomically.
  int32_t shared_writers;
  // The hold of the transaction's end on the checkpoint position
  // (trans_end_hold): set, the put position noted and the link on the list
  // of holds, under the holds' mutex.
  uint8_t end_held;
  uint64_t end_hold_pos;
  TransCtl *end_hold_next;
  TransCtl **end_hold_prev;
};

inline uint32_t trans_glock_drops(const TransCtl *t) {
  return __atomic_load_n(&t->holds.glock_drops, __ATOMIC_ACQUIRE);
}

// Contract: while c holds, no checkpoint position passes the put position
// of the redo as it was when the hold was taken (trans_end_floor). A boot
// rolls back every transaction that an undo head names and whose commit
// record it did not replay, and takes back only the row-count records it
// replays: the records of an ending transaction, from its row counts to
// the moment its undo head no longer names it, must all stay in the redo a
// boot replays. A commit holds from before its row counts until the block
// is reset (its undo head given up), or until its counts went back out when
// it failed before its commit record; a rollback from before its row-count
// records until its undo log is given up. A hold taken while one is held
// keeps the older position.
void trans_end_hold(TransCtl *c);
void trans_end_release(TransCtl *c);
// The position a checkpoint may move to: t, or the oldest position held
// when that is below t. Read under the holds' mutex: a hold taken after it
// notes a put position at or past every position the caller read before.
uint64_t trans_end_floor(uint64_t t);

// A statement snapshot kept aside: the snap_* fields of a transaction and
// its stmt_snap mark, the bitmap in buf or, when longer, in a block of the
// context given to snap_save.
struct TransSnap {
  uint64_t min_tid;
  uint64_t max_tid;
  uint8_t *bits;
  uint64_t epoch;  // its undo mark
  uint32_t len;
  uint8_t taken;
  uint8_t buf[TRANS_SNAP_BUF];
};

// ---- the pool ---------------------------------------------------------------
extern pthread_mutex_t trans_pool_spin;
extern ThdLink free_trans_list;  // TransCtl::pool_link; given back at the front, taken from the back
extern int free_trans_num;
extern uint32_t trans_lock_id_seq;  // block-number counter (trans_lock_id)
// Each operation mutex on a cache line of its own: consecutive blocks, used
// by different threads, pick neighbouring entries.
struct alignas(64) TransOpLock {
  pthread_mutex_t m;
};
extern TransOpLock trans_op_lock[256];

inline pthread_mutex_t *trans_op_mutex(const TransCtl *c) { return &trans_op_lock[c->ctl_no & 0xFF].m; }

// Takes a block from the pool (the one pooled longest) or makes a new one:
// idle, its memory context over tran_mem[ctl_no & 3]. A pooled block keeps
// ctl_no and undo_log; leftover lock holds are traced and released.
TransCtl *take_trans_ctl();
// Gives the block's undo log and memory back and pools it.
void give_back_trans_ctl(TransCtl *ctl);
// Gives the calling thread a block from the pool as its own and current one.
void thd_take_trans(Thd *thd);
// Unbinds the thread and returns its own block to the pool.
void thd_give_back_trans(Thd *thd);
// Installs thd_take_trans and thd_give_back_trans as the thread table's
// start and end calls (frame/thd.h); done by init_trans_mgr and once at load
// time.
void install_thd_trans_fns();
// Installs the transaction calls of the storage layer (store_txn_calls of
// storage/txn_calls.h); done by init_trans_mgr, by the lock manager's
// install of its calls and once at load time.
void install_store_txn_calls();
// Binds the calling thread to ctl (nothing when already bound to it).
void bind_trans(TransCtl *ctl);
// Contract: called by ctl's thread before pool workers bound to ctl start
// writing its undo, and once (trans_share_end) after they have all stopped.
// In between every undo item of ctl reaches the redo stream as it takes its
// place in the log, not parked in the writing thread's redo cache: frames of
// one undo block parked by several threads would reach the stream out of
// their order in the block, and their replay would cut the block's frames
// and its link to the next block (losing the undo of rows whose redo is
// durable). The calling thread's parked frames go into the stream first.
void trans_share_begin(TransCtl *ctl);
void trans_share_end(TransCtl *ctl);
// Whether ctl's undo is being written by several threads now.
inline bool trans_shared(const TransCtl *ctl) {
  return ctl != nullptr && __atomic_load_n(&ctl->shared_writers, __ATOMIC_ACQUIRE) > 0;
}
// Stops the work running for ctl: sets its killed mark, gives every thread
// bound to it the abort code 101 (the executor's loops and the lock, latch
// and answer waits read it and fail the statement with 1 at level 4) and
// ends the lock waits of those threads. Returns at once; the request that
// runs the work rolls the transaction back when it fails.
void interrupt_trans(TransCtl *ctl);
// Called by the two stops for each thread they marked, after its lock wait
// is ended: wakes it from the waits of the parallel workers' pipes, which
// the parallel area installs at start-up (null: nothing).
extern void (*trans_stop_wake)(int32_t thread_id);
// Contract: stops the active transaction trans_id as interrupt_trans does,
// finding and marking it under one lock, so that a transaction ending
// meanwhile is never confused with the next user of its block. -1: no
// such active transaction; 0: it is a branch of another root (not
// stopped); 1: stopped.
int interrupt_root_trans_id(uint64_t trans_id);

// Contract: from construction to destruction the calling thread applies
// ctl's undo, which a stop of the work must not fail half way (an index's
// undo takes store locks, and a lock reads the abort code): the abort code
// 101 the thread holds is put aside, interrupt_trans marks none of ctl's
// threads, and at the end a stop put aside or noted meanwhile is given back
// to the thread as its abort code 101. A null ctl guards nothing.
class UndoStopGuard {
 public:
  explicit UndoStopGuard(TransCtl *ctl);
  ~UndoStopGuard();
  UndoStopGuard(const UndoStopGuard &) = delete;
  UndoStopGuard &operator=(const UndoStopGuard &) = delete;

 private:
  TransCtl *ctl_;
  bool held_ = false;  // the thread held 101 at the start
};

// ---- the active set ---------------------------------------------------------
enum : uint32_t {
  TRANS_MASK_BYTES = 1u << 20,
  TRANS_MASK_IDS = TRANS_MASK_BYTES * 8,
  TRANS_HASH_SIZE = 4096,
};
extern pthread_mutex_t trans_act_lock;
extern ThdLink active_trans_list;  // TransCtl::pool_link, newest at the front
extern ThdLink main_trans_list;    // TransCtl::main_link
extern std::atomic<uint8_t> act_trans_masks[TRANS_MASK_BYTES];
extern int32_t act_trans_num;
extern std::atomic<uint64_t> min_act_trans_id;
extern ThdLink trans_hash_tab[TRANS_HASH_SIZE];
extern pthread_mutex_t trans_hash_lock[256];
extern int trans_para_num;
extern pthread_mutex_t trans_maint_lock, stub_pool_spin;
// Advanced by the commit log while transactions read it: every access is
// atomic (__atomic_load_n / __atomic_store_n / __atomic_fetch_add).
extern uint64_t global_clock_check_tid;

inline bool act_mask_bit(uint64_t tid) {
  return (act_trans_masks[(tid / 8) % TRANS_MASK_BYTES].load(std::memory_order_acquire) >> (tid % 8)) & 1;
}
inline pthread_mutex_t *trans_hash_mutex(uint64_t tid) {
  return &trans_hash_lock[(tid % TRANS_HASH_SIZE) % static_cast<uint64_t>(trans_para_num)];
}

// Sets up the locks, lists, hash table and bitmap (boot, before the model).
void init_trans_mgr();
// Takes a new id for c and enters it into the active set: bitmap, active list
// (and main list when main), then its hash bucket. Returns the oldest active
// id as it was before (the id itself when none was known). local_model
// selects the trace tag of a wrapped bitmap and, with snapshot, takes c's
// snapshot (marked, see mark_snapshot) and begin_xpos under the same lock.
uint64_t enter_active_set(TransCtl *c, bool main, bool local_model, bool snapshot);
// Takes c out of the active set; false when its bitmap bit was clear.
bool leave_active_set(TransCtl *c);
// The active block with that id, or null.
TransCtl *get_trans_ctl(uint64_t trans_id);
// Whether tid is in the active set now (bitmap probe, then the hash).
bool trans_id_in_hash(uint64_t tid);
uint16_t get_org_trans_info(uint64_t &id, int &sp_level, uint32_t &cmd_id, int &iso_level);
int64_t get_trans_min_xpos(int64_t &start_time);
uint64_t get_min_check_tid();
uint64_t get_min_main_trans_clock();

// ---- snapshots and finished undo ----------------------------------------------
// Every finished undo log handed to the delay list takes the next number of
// undo_epoch (from 1). A snapshot is marked with the number the next
// hand-over will get: the logs numbered below the mark belong to
// transactions that had left the active set before the snapshot copied the
// bitmap, so it sees their rows and never reads their undo; the logs
// numbered at or above it may hold versions it reads.
extern std::atomic<uint64_t> undo_epoch;
// Marks c as reading through a snapshot taken now: call under
// trans_act_lock, right before the active bitmap is copied, for a block in
// the active set (its mark goes when it leaves the set). A snapshot per
// statement is marked the same way and dropped with drop_snapshot when the
// statement ends.
void mark_snapshot(TransCtl *c);
// c no longer reads through a snapshot (takes trans_act_lock).
void drop_snapshot(TransCtl *c);
// The mark of the oldest snapshot, at or above from, that an active
// transaction or statement still reads through; the current undo_epoch when
// there is none. Finished undo numbered below the result is read by none of
// those snapshots. Cheap: the active list is walked from its oldest end and
// only while a block's begin_epoch is below the best mark found.
uint64_t oldest_active_snapshot(uint64_t from = 1);
void init_global_clock_check_tid(uint64_t tid);
// Returns c to the idle state.
void reset_trans_ctl(TransCtl *c);

// ---- statement snapshots (READ COMMITTED) -------------------------------------
enum : uint8_t { STMT_SNAP_TAKEN = 1, STMT_SNAP_WANTED = 2 };
// Takes the snapshot of a statement of the active transaction c, unless
// another thread of c took it meanwhile: the ids active now, from the
// oldest to the newest handed out.
void take_stmt_snapshot(TransCtl *c);
// A statement of c begins: it takes a snapshot at its first row read,
// unless the statement it runs in has one already.
inline void want_stmt_snapshot(TransCtl *c) {
  if (c->stmt_snap == 0) __atomic_store_n(&c->stmt_snap, STMT_SNAP_WANTED, __ATOMIC_RELEASE);
}
// The running statement takes its snapshot now if it has not read yet.
inline void fix_stmt_snapshot(TransCtl *c) {
  if (c->stmt_snap == STMT_SNAP_WANTED) take_stmt_snapshot(c);
}
// Takes c's statement snapshot off the list of statement snapshots (takes
// trans_act_lock): its undo may be freed.
void unlist_stmt_snapshot(TransCtl *c);
// Whether a statement snapshot is on the list, read without the lock: one
// listed before the caller's last section under trans_act_lock is seen.
bool stmt_snapshots_listed();
// The mark of the oldest statement snapshot on the list, UINT64_MAX when
// there is none (takes trans_act_lock).
uint64_t oldest_stmt_snapshot();
// The statement ended: reads judge by the transactions active now again.
inline void drop_stmt_snapshot(TransCtl *c) {
  if (__atomic_load_n(&c->stmt_snap_epoch, __ATOMIC_ACQUIRE) != 0) unlist_stmt_snapshot(c);
  __atomic_store_n(&c->stmt_snap, 0, __ATOMIC_RELEASE);
}
// Copies c's statement snapshot (or the mark that its statement wants one)
// into s, a long bitmap into a block of m.
void snap_save(const TransCtl *c, TransSnap *s, MemCtx *m);
// Makes s c's statement snapshot again (none when s holds none).
void snap_load(TransCtl *c, const TransSnap *s);
// Frees the block snap_save took for a long bitmap.
void snap_free(TransSnap *s);

// For the life of the scope, the current READ COMMITTED transaction reads
// through another statement snapshot: with s, that one (a cursor's, taken
// by the statement that opened it); without, none, so that a statement
// nested in another takes its own when it begins. The transaction's
// snapshot is put back at the end. Nothing happens at other levels.
class StmtSnapScope {
 public:
  explicit StmtSnapScope(const TransSnap *s);
  ~StmtSnapScope();
  StmtSnapScope(const StmtSnapScope &) = delete;
  StmtSnapScope &operator=(const StmtSnapScope &) = delete;

 private:
  TransCtl *c_ = nullptr;
  uint64_t trans_id_ = 0;
  // The snapshot to put back: s itself when the transaction already read
  // through it (a cursor fetched from the statement that opened it: each
  // row of a PL cursor loop), so that nothing is copied per fetch; else
  // saved_, a copy.
  const TransSnap *back_ = nullptr;
  // Filled by snap_save before anything reads it, so not cleared first
  // (this scope opens around every cursor fetch).
  TransSnap saved_;
};

// ---- redo records of the manager --------------------------------------------
// The row counts of a store after a change. With ROWNUM_HAS_DEL in flags
// the record also carries the deleted-row count after the change and the
// change of it (records without it set the row count only).
enum : uint16_t { ROWNUM_HAS_DEL = 1 };
struct XRowNum {  // type 77
  uint16_t type;
  uint16_t flags;
  uint32_t stamp;
  int32_t del_delta;
  uint32_t rsv1;
  uint64_t trans_id;
  int32_t del_count;
  uint32_t store_no;
  int32_t row_count;
  int32_t delta;
};
static_assert(sizeof(XRowNum) == 40, "XRowNum is 40 bytes");

uint64_t redo_reg_begin_trans(TransCtl *c);
// A row-count record; returns its redo position. A store record that holds
// the new count is saved at that position (save_store_ctl2) once the record
// is registered, never before: a write of the record's block then makes the
// redo durable up to the count, and so the rows it counts.
uint64_t xlog_reg_row_num(uint64_t trans_id, uint32_t store_no, int32_t row_count, int32_t delta);
// The same with the deleted-row count (after the change) and its change.
uint64_t xlog_reg_row_num(uint64_t trans_id, uint32_t store_no, int32_t row_count, int32_t delta,
                          int32_t del_count, int32_t del_delta);
bool redo_set_row_num(const XRowNum *r);
void undo_set_row_num(const XRowNum *r);

// ---- hooks --------------------------------------------------------------------
typedef void (*HookFn)(void *arg, bool ok);
void on_cmd_ok(HookFn fn, void *arg);
void on_cmd_err(HookFn fn, void *arg);
void on_cmd_end(HookFn fn, void *arg);
void on_cmd_idx_delay(HookFn fn, void *arg);
void on_trans_commit(HookFn fn, void *arg);
// Registers a check that runs when the transaction commits, before its
// commit is registered: an error of the hook fails the commit and the
// transaction stays active with its work, to be rolled back.
void on_trans_precommit(HookFn fn, void *arg);
void do_all_on_precommit(TransCtl *c);
void on_trans_abort(HookFn fn, void *arg);
void do_all_on_cmd_ok(TransCtl *c);
void do_all_on_cmd_err();
// Ends the current command of a statement that runs as several commands
// (one per row of a batch request) and begins the next, without ending the
// statement; marks c split_cmds.
void split_command(TransCtl *c);
void do_all_on_commit(TransCtl *c);

// One row of the SYS_TRANS view.
struct TransRow {
  int32_t node_id;
  int64_t tran_id;
  int64_t start_t;  // microseconds
  char rstubs[250];
  uint8_t is_proxy;
  int32_t r_node;
  int64_t r_transid;
  int32_t want_sync;
  int32_t done_sync;
  int32_t done_del_idx;
  int32_t modify_count;
  int32_t curr_cid;
};
template <class T> struct XVector;
void sys_trans_rows_maker(MemCtx *ctx, XVector<TransRow> &rows);
