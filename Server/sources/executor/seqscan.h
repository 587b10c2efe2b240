// Table access operators: the common base TabScan and the sequential scan
// SeqScan over every store of a heap table.
//
// TabScan adds to the operator base the identity of the table (and index)
// read, the partition and sub-partition bounds of the scan (IKey pairs,
// evaluated into key ranges at begin), a residual filter evaluated by the
// operator itself after the storage scan produced a row, and the partition
// clause of the statement.
//
// SeqScan walks the table's partitions and sub-partitions (skipping those
// off line, outside the partition clause or outside the bounds) and, within
// each, the chain of global stores that holds its rows; for every global
// store it chooses the copy to read and drives its embedded storage scan
// (USeqScan) over that copy. Rows are filtered by the storage scan (filter)
// and by the operator (residual filter). With lock-rows each returned row is
// locked for the current transaction; with read-newest the newest image of
// each row is read, also when its writer is not visible (deleted rows are
// skipped). In a parallel run the stores are gathered as tablets, grouped
// by node, and each node is asked for scan workers over its group.
#pragma once

#include <cstdint>

#include "executor/exec_key.h"
#include "catalog/parti.h"
#include "executor/scan.h"
#include "executor/uscan.h"

struct Eval;
struct Index;
struct MemCtx;
struct Table;
struct Tablet;
struct ZPVar;

// Pause between two starts of a storage scan whose store moved (ms); tests
// shorten it.
extern int tabscan_retry_ms;

// The copy choice of the table scans: which copy of a global store to read
// for a read mode (raises 847 when none is usable), the major copy, and the
// refresh of a global store's record from the master. Tests put stand-ins
// here.
struct CopyChoice {
  void (*choose)(uint32_t gsto, int mode, uint16_t &node, uint32_t &sto);
  void (*major)(uint32_t gsto, uint16_t &node, uint32_t &sto);
  void (*reget)(uint32_t gsto);
};
extern CopyChoice tabscan_copy;
// The real copy choice (the default of tabscan_copy).
extern const CopyChoice tabscan_copy_default;

// A private copy of an automatically partitioned table's record (identity,
// partition definition, names, bounds array, on-line bitmap, first global
// stores), made in the current memory context under the cluster-wide
// partition-map lock taken shared; partitions added afterwards are not in
// it. free_auto_parti_map releases a copy.
Table *copy_auto_parti_map(const Table *t);
void free_auto_parti_map(Table *copy);

class UScan;
// A global store passed over because no major copy could be found (847
// under seqscan_skip_err): the "STORE_ERR" trace line, and the thread's
// saved error above level 1 cleared.
void note_skipped_store(const Table *t, uint32_t gsto);
// Contract: begins the storage scan store on the copy (node, sto) of global
// store gsto. A start that fails with 1148 (the copy is no longer the major
// one) is retried tabscan_retry_ms later on the major copy of gsto's record
// read again from the master, and 1148 is raised when the 1001st start
// fails; a start that fails with any other code raises it (847 for none).
void begin_store_scan(UScan *store, char *ws, uint32_t gsto, uint16_t node, uint32_t sto);

// Makes the n evaluated ranges [lo i, hi i] (key arrays of room columns
// each) their union: disjoint intervals, neither overlapping nor touching,
// in ascending order of their lower bounds, packed to the front of the two
// arrays; *count receives their number and the keys no interval keeps are
// freed. The table scans merge their partition ranges and the
// index-organised range scan its key ranges with it.
void merge_key_ranges(Key *lo, Key *hi, int n, int room, int *count);

// The per-execution state common to the table operators.
struct TabState {
  OpState op;
  Table *table;            // the table of this execution
  Index *index;            // the index of this execution (index scans)
  int32_t parti_ranges;    // partition-key intervals
  int32_t subparti_ranges; // sub-partition-key intervals
  Key *parti_low, *parti_high;
  Key *sub_low, *sub_high;
  int32_t parti_room, sub_room;  // columns per key of each array
  uint8_t table_copied;    // table is a private copy made at init
};

class TabScan : public Scan {
 public:
  bool is_tab_scan() const override { return true; }
  // Whether the row just produced stands for a deleted row. False.
  virtual bool isdel(char *) { return false; }

  // Evaluates the partition and sub-partition bound pairs of this
  // execution and keeps each key's ranges in the state as a list of
  // disjoint intervals in ascending order (none when there are no pairs).
  void init_parti_keys(char *ws);
  TabState *tab_state(char *ws) const { return state<TabState>(ws); }

  int32_t db_id;
  int32_t table_id;
  int32_t index_id;
  Table *table;  // the open table when its handle may be kept, else null (ids only)
  Index *index;  // the open index (index scans), same rule
  int32_t parti_bounds;  // partition bound pairs
  IKey *parti_low;
  IKey *parti_high;
  int32_t subparti_bounds;  // sub-partition bound pairs
  IKey *sub_low;
  IKey *sub_high;
  Eval *residual;     // evaluated by the operator; null when none
  PartiClip *clip;    // the statement's partition clause; null when none
  MemCtx *plan_mem;   // the plan's memory context (filters added later)

 protected:
  // Keeps t's handle and ids.
  TabScan(int32_t tag, int32_t state_size, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid, bool lock,
          bool newest);
  // Keeps the partition and sub-partition bound pairs with their counts.
  void keep_bounds(IKey *plow, IKey *phigh, int pnum, IKey *slow, IKey *shigh, int snum);
  // The table by ids only, as in a plan received from another node, which
  // runs serially (the plan message rebuilds parallel).
  void keep_ids(int db, int tab_id);
  // The handle rule of plans, which may run in other sessions: a temporary
  // table, or one declared per call by procedural code, is not kept but
  // opened by ids at every init. Operators built for one immediate use
  // (catalog cursors, index builds, key checks) keep what they are given.
  void share_rule();
  // Read mode of the copy choice: 1 when any copy may be read (neither lock
  // rows nor read newest), plus 2 for a slowly modified table.
  int read_mode(const Table *t) const;
  // Whether a residual filter accepts the current row.
  bool pass_residual(char *ws) const;
  // The table of this execution: the kept handle or the table opened by
  // ids; 1126 when it is gone.
  Table *resolve_table() const;
  // Releases the key ranges of init_parti_keys.
  void free_parti_keys(char *ws);
};

struct SeqScanState {
  TabState tab;
  int32_t parti;     // current partition, -1 before the first
  int32_t subparti;  // current sub-partition
  uint32_t gsto;     // current global store
  uint32_t tail;     // tail of the current (sub-)partition's chain when entered
};

class SeqScan : public TabScan {
 public:
  // The planner's form: bounds (pairs of IKey arrays with their counts), the
  // partition clause, the filter (evaluated by the storage scan), a residual
  // filter, lock rows, step and input numbers. Read in place unless rows are
  // locked.
  SeqScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow, IKey *shigh,
          int snum, PartiClip *clip, Eval *filt, Eval *resid, bool lock, uint16_t step, uint16_t input);
  // The internal form (catalog cursors, foreign-key checks): no bounds, no
  // clause, no step numbers; read in place unless rows are locked or the
  // newest images read.
  SeqScan(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid, bool lock, bool newest);
  // The form of a plan received from another node: the table by ids only.
  SeqScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
          IKey *shigh, int snum, Eval *filt, Eval *resid, bool lock, uint16_t step, uint16_t input);
  // The key-value form: every row, or with a key value only the rows whose
  // column col equals it (add_key); flags as the internal form.
  SeqScan(MemCtx *ctx, Table *t, Eval **tgts, int n, ZPVar *key, int col, bool lock, bool newest);

  // Adds "column col = value" to the filter (AND behind an existing one);
  // 564 when the column's type has no "=".
  void add_key(int col, ZPVar *value);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;
  // Advances to the next partition or sub-partition to read; false when
  // none is left.
  bool switch_parti(char *ws);
  // The tablets (node, local store) of this execution's stores, in walk
  // order: the partitions and sub-partitions of t the serial scan would
  // read (on line, inside the clause and the evaluated bounds), every
  // global store of each chain, each with the copy of the read mode. A
  // store without a usable copy (847) is left out under seqscan_skip_err,
  // else the error propagates. Needs the evaluated partition bounds.
  void collect_tablets(char *ws, const Table *t, XVector<Tablet> &out);

  SeqScanState *st(char *ws) const { return state<SeqScanState>(ws); }

  USeqScan useq;
  // The storage scan driven: useq (a test may put a stand-in here before
  // the first init).
  UScan *store;

 private:
  void setup(MemCtx *ctx, uint16_t step, uint16_t input);
  // Starts the storage scan on the copy of the current global store, moving
  // along the chain (and the partitions) past stores without a usable copy
  // when seqscan_skip_err is on. False: nothing left to read.
  bool start_store(char *ws);
  // Moves on after the chain of the current (sub-)partition ended: the next
  // partition's first store, started. False: nothing left.
  bool next_parti(char *ws);
};
