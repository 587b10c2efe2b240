// The index nested-loop join: an outer input of any kind joined with a
// B-tree index scan of the inner table on equality keys.
//
// Instead of probing the index once per outer row, the join reads the
// outer rows in batches of up to 10000, keeps each batch in an in-memory
// hash table (one bucket per stored row, the rows as serialised images in
// shared pool blocks), builds one search key per outer row and starts the
// inner scan once per batch with the whole key list (BtIdxScan's key-list
// begin). Every inner row the scan returns is paired with the stored outer
// rows of equal hash for which the join condition holds; equal hashes only
// select candidates, the join condition (which holds the key equalities)
// decides.
//
// Join types: 0 inner; 3 keeps every outer row: after the inner rows of a
// batch, each stored outer row that found no partner comes out once with
// the inner scan's columns NULL, subject to the post-join filter. Any
// other type produces nothing.
#pragma once

#include <cstdint>

#include "executor/jtype.h"
#include "executor/scan.h"
#include "frame/memctx.h"

class BtIdxScan;
struct HashRow;
struct Key;
struct ZPVar;
struct MemCtx;

enum : int32_t { TAG_INDEX_JOIN = 827 };

struct IndexJoinState {
  OpState op;
  SGACtl rows;         // the stored outer rows of the current batch
  int32_t phase;       // 0 matching inner rows, 1 outer rows without partner
  uint32_t buckets;    // outer rows of the batch, one bucket each
  uint32_t cursor;     // phase 1: current bucket; ~0 before the first
  uint32_t cur_hash;   // hash of the current inner row
  HashRow **table;     // bucket heads
  HashRow *chain;      // phase 0: next entry to examine; phase 1: entry last produced
  HashRow *cur_outer;  // the entry last unpacked
  uint8_t rows_ready;  // rows holds an initialised chain
};

class IndexJoin : public Scan {
 public:
  // n targets over both inputs; the inner index scan and the outer input;
  // key_num key expressions over the outer input's columns, one per leading
  // index key column in index column order; hkey_num pairs of hash keys
  // (inner over the index scan's columns, outer over the outer input's);
  // the join condition, the post-join filter (kept in filter), the join
  // type (0 inner, 3 keeping the outer rows) and the step and second step
  // numbers (step_no, input_no). The memory context is not used.
  IndexJoin(MemCtx *ctx, int n, Eval **tgts, BtIdxScan *inner, Scan *outer, int key_num, Eval **keys,
            int hkey_num, Eval **inner_hkeys, Eval **outer_hkeys, Eval *cond, Eval *post_filter, JType jtype,
            uint16_t step, uint16_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // The MERGE slots: the statement's request to count matches and its
  // WHEN MATCHED / WHEN NOT MATCHED conditions over this join's row.
  MergeMatch *merge_match() override { return &merge; }
  // The parallel form: the outer input's workers send each row to the join
  // worker its outer hash keys choose; one join worker per PE probes the
  // inner index itself. Returns the PE count.
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // Reads the next batch of outer rows and starts the inner scan on its
  // keys; false when the outer input has no further row.
  bool prepare(char *ws);
  // The bucket array of a batch of rows entries listed from list.
  void build_hash_table(char *ws, HashRow *list, unsigned rows);

  IndexJoinState *st(char *ws) const { return state<IndexJoinState>(ws); }

  // Outer rows read into one batch at most.
  static constexpr int kBatchRows = 10000;

  JType jtype;  // 0 or 3; any other type produces nothing
  BtIdxScan *inner;
  Scan *outer;
  int32_t key_num;
  Eval **keys;
  int32_t hkey_num;
  Eval **inner_hkeys;
  Eval **outer_hkeys;
  MergeMatch merge;

 private:
  bool next_inner(char *ws);
  bool next_outer_join(char *ws);
  bool next_unmatched(char *ws);
  void unpack(char *ws, HashRow *row);
  void free_batch(IndexJoinState *s);
  void clear_values(char *ws);
};

// The chained hash of n expressions: tag_hash from 0 over each value's
// bytes; a NULL value adds nothing.
uint32_t idxjoin_hash(Eval **exprs, int n, char *ws);
// The search key of the current rows for a key-list probe: one column per
// key expression, typed with its result type, the value copied; tmp is a
// scratch cell the caller frees. Freed again when an expression raises.
Key *idx_search_key(Eval **keys, int n, char *ws, ZPVar *tmp);
// The bucket array of a batch of rows entries listed from list (the row
// read last first): one bucket per row, zeroed from the current memory
// context; each row is pushed at the front of bucket hash mod rows, so
// every chain keeps reading order.
HashRow **idx_batch_buckets(HashRow *list, unsigned rows);
