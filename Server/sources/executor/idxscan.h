// The B-tree index scan: the rows of a table whose index key lies in one or
// more key ranges.
//
// begin evaluates each range's bounds (IKey) into search keys and collects
// the row positions of the matching index entries, in one of two ways:
// - position order (index order 0): every let (index store) of every index
//   part left by the partition bounds and the partition clause is searched
//   for every range, and the positions are converted into local positions of
//   the copies to read, sorted and without repeats, so that every block is
//   read once. A list of more than 1024 entries starts at a random entry
//   (when rows are not locked, the newest images are not asked for and
//   enable_btidx_rand_scan is on) and wraps around, so that scans of the
//   same list begin on different stores.
// - index order (1 ascending, -1 descending): the lets are listed in key
//   order and searched one at a time; only one let's positions are held.
// The rows are then read run by run through the embedded row fetch
// (UIdxScan, executor/idxfetch.h), which applies visibility, the filter and
// row locks; next applies the residual filter.
//
// Index joins hand whole batches of probe keys to a second begin
// (executor/keyprobe.cpp) and mark the scan prepared, so that the plain
// begin of the operator framework does not collect again.
//
// Lets served by another node raise 1125 until the remote storage services
// exist.
#pragma once

#include <cstdint>

#include "executor/exec_key.h"
#include "executor/seqscan.h"
#include "executor/uscan.h"
#include "frame/containers.h"
#include "storage/gstore_lookup.h"
#include "storage/rowpos.h"

struct BtIdxScanState {
  TabState tab;
  int32_t ranges;
  int32_t key_num;        // key columns of every search key
  Key *low;               // ranges search keys, back to back
  Key *high;
  XVector1K<LPos> list;   // local positions of the matching rows
  XVector<Tablet> lets;   // index order: the lets to visit, in key order
  int32_t cur_let;        // index order: the next let to search
  int32_t last;           // last entry of the current run
  int32_t wrap;           // random start entry; 0 when reading began at 0
  int32_t mode;           // read mode of this execution
  uint8_t prepared;       // a key-list begin has collected the positions
};

class BtIdxScan : public TabScan {
 public:
  // The planner's form: the index (and its table), targets, the partition
  // and sub-partition bounds with their counts, the statement's partition
  // clause, the key ranges [low i, high i] (two IKey arrays of nranges
  // elements), an index filter on index columns (evaluated by the index
  // layer), the row fetch's filter, a residual filter, lock rows, read
  // newest, step and input numbers. The handles are kept unless the table
  // is temporary.
  BtIdxScan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
            IKey *shigh, int snum, PartiClip *clip, IKey *low, IKey *high, int nranges, Eval *idx_filter,
            Eval *filt, Eval *resid, bool lock, bool newest, uint16_t step, uint8_t input);
  // The form of a plan received from another node: database, table and
  // index by ids only, no partition clause.
  BtIdxScan(MemCtx *ctx, int db, int tab_id, int idx_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum,
            IKey *slow, IKey *shigh, int snum, IKey *low, IKey *high, int nranges, Eval *idx_filter, Eval *filt,
            Eval *resid, bool lock, bool newest, uint16_t step, uint8_t input);
  // The internal form (catalog cursors, foreign-key checks): no partition
  // bounds, no clause, no step numbers; bound values are not converted
  // between character sets; the handles given are kept.
  BtIdxScan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *low, IKey *high, int nranges, Eval *idx_filter,
            Eval *filt, Eval *resid, bool lock, bool newest);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // The parallel form: one row-position worker per node holding lets in
  // the ranges (next to the index) and one row-fetch worker per PE at the
  // next step; no let at all gives one fetch worker here that sends
  // nothing. Returns the number of fetch workers.
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // The key-list probe: the rows whose index key begins with one of the
  // keys (each a prefix of the index's key columns; the list is sorted in
  // place and its keys must outlive the collection). False when no
  // position was found or the constant guard fails. per_key > 0 reads at
  // most that many index entries of each key (a first look for probes that
  // one row can settle).
  bool begin(char *ws, XVector<Key *> &keys, int per_key = 0);
  // Marks the positions of a key-list begin as this execution's: the plain
  // begin then returns true at once. stop clears the mark.
  void set_prepared(char *ws) { st(ws)->prepared = 1; }

  BtIdxScanState *st(char *ws) const { return state<BtIdxScanState>(ws); }

  int32_t nranges;
  IKey *lows;
  IKey *highs;
  Eval *index_filter;
  bool internal;
  UIdxScan fetch;
  int32_t index_order;  // 0 position order, 1 ascending, -1 descending

 private:
  void setup(uint16_t step, uint8_t input);
  void init_scan_key(char *ws);
  // Whether flat part p * sub count + s is read: the partition bounds
  // (index partitioned like its table) and, when use_clip, the clause.
  bool part_admitted(char *ws, int p, int s, bool use_clip);
  void collect_rowpos(char *ws);
  void collect_btlets(char *ws);
  void collect_next_btlet_rowpos(char *ws);
  void collect_rowpos(char *ws, XVector<Key *> &keys, int cap);
  // Searches the let of t for every key range, appending global positions.
  void search_let(char *ws, const Tablet &t, XVector1K<long long> &pos);
  // The first run of a fresh list: a random start or entry 0.
  bool first_run(char *ws, bool may_start_random);
  bool start_run(char *ws, int first);
  void free_keys(BtIdxScanState *s);
};
