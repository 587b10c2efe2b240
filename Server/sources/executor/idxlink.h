// The index sub-link join: the outer rows for which one WHERE sub-link
// holds, decided in batches against a B-tree index of one side.
//
// Up to 10000 rows of one input are kept per batch as hash rows (one
// bucket per row), one search key is built per stored row and the index
// scan of the other side is started once per batch with the whole key
// list:
// - direction 0 (index on the outer table; EXISTS and ANY only): the batch
//   holds sub-query rows, the outer input is a BtIdxScan started on their
//   keys, and each outer row it delivers probes the batch. An outer row is
//   returned at most once per execution: the positions returned are kept
//   for the whole execution, so a key found in several batches does not
//   return its row twice.
// - direction 1 (index on the sub-query's table): the batch holds outer
//   rows, the index scan inside the sub-query is started on their keys
//   (and marked pre-started, so that the sub-query's own begin keeps it),
//   the sub-query runs once over the batch and each of its rows marks the
//   stored outer rows it matches; the batch's rows are then returned by
//   their marks. For EXISTS and NOT EXISTS whose match the keys alone
//   decide (the sub-query the index scan alone, without filter or pair
//   condition), the scan first reads one index entry per key; only the
//   outer rows that look leaves open are probed again with every row of
//   their keys.
//
// A sub-query row matches an outer row when every hash key is non-NULL on
// both sides and compares equal by its type's compare function (hashes are
// taken over the canonical forms), and the pair condition holds. The truth
// table is the keyed sub-link's (SubLk): a NULL hash key is an empty
// matching set; the compare keys give TRUE, FALSE or UNKNOWN per matching
// row, and only TRUE counts.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "executor/sublk.h"
#include "frame/memctx.h"

class BtIdxScan;
struct Eval;
struct HashRow;
struct MemCtx;
struct ZPVar;

enum : int32_t { TAG_INDEX_LINK = 832 };

struct IdxLinkSeen;

// hash mod d without a division, for every 32-bit hash and d >= 1, given
// mul = il_bucket_mul(d), 2^64 / d rounded up: the batch's bucket rule at
// the cost of two multiplications, where a division is the longest step
// between a sub-query row and the first load of its bucket chain.
inline uint64_t il_bucket_mul(uint32_t d) { return UINT64_MAX / d + 1; }
inline uint32_t il_bucket(uint64_t mul, uint32_t d, uint32_t hash) {
  return static_cast<uint32_t>((static_cast<unsigned __int128>(mul * hash) * d) >> 64);
}

struct IndexLinkState {
  OpState op;
  SGACtl rows;           // the stored rows of the current batch
  ZPVar *hkeys;          // the outer side's hash-key values
  ZPVar *left;           // the outer side's compare-key values
  ZPVar *end_row;        // one NULL per outer column
  HashRow **table;       // bucket heads; null without a batch
  HashRow *result;       // direction 1: the batch's rows, bucket by bucket
  HashRow *cursor;       // direction 1: the entry last examined
  uint32_t buckets;      // rows of the current batch, one bucket each
  uint64_t bucket_mul;   // hash mod buckets by multiplication (il_bucket)
  uint8_t started;       // direction 1: the cursor is on the result chain
  uint8_t rows_ready;    // rows and seen_store are initialised
  SGACtl seen_store;     // direction 0: the positions returned
  IdxLinkSeen **seen;    // their buckets
  uint32_t seen_buckets;
  uint64_t seen_count;
};

class IndexLink : public Scan {
 public:
  // kind and op of the sub-link; the outer input (a BtIdxScan in direction
  // 0) and the sub-query operator (in direction 1 a SubQry whose child is a
  // BtIdxScan, or a DISTINCT or hash grouping over one); key_count search
  // key expressions, one per leading index key column, computed on each
  // stored row; left_count compare-key expressions over the outer row with
  // the sub-query column each is compared with (col_map), their types and
  // compare functions; hkey_count hash-key expressions over the outer row,
  // whose sub-query side is the sub-query's first hkey_count columns; the
  // pair condition (kept in filter); the MATCH options; mode is the
  // planner's evaluation mode (not used); variant is the direction; the
  // step and second step numbers. The memory context holds the hash keys'
  // compare functions.
  IndexLink(MemCtx *ctx, SubLkT kind, ROp op, Scan *outer, Scan *sub, int key_count, Eval **key_values,
            int left_count, Eval **left_exprs, int32_t *col_map, int32_t *type_ids, SubLkCmp *cmps, int hkey_count,
            Eval **hkey_exprs, Eval *filter, int32_t option, int32_t mode, int32_t variant, uint16_t step,
            uint16_t input);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // The parallel form: the batch input's workers send their rows to the
  // link workers (direction 0 the sub-query's by its first hash-key
  // columns, direction 1 the outer input's by the hash keys); one link
  // worker per PE scans the index itself. Returns the PE count.
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // Reads the next batch, starts the index scan on its keys and, in
  // direction 1, runs the sub-query over it; false when the batch input
  // has no further row.
  bool prepare(char *ws);
  // The bucket array of a batch of rows entries listed from list.
  void build_hash_table(char *ws, HashRow *list, unsigned rows);

  IndexLinkState *st(char *ws) const { return state<IndexLinkState>(ws); }

  // Rows read into one batch at most.
  static constexpr int kBatchRows = 10000;

  SubLkT kind;
  ROp op;
  Scan *outer;
  Scan *sub;
  int32_t value_count;  // search key expressions
  Eval **key_values;
  int32_t left_count;   // compare keys
  Eval **left_exprs;
  int32_t *col_map;
  int32_t *type_ids;
  SubLkCmp *cmps;
  int32_t key_count;    // hash keys
  Eval **key_exprs;
  SubLkCmp *key_cmps;   // compare function of each hash key's type
  int32_t option;
  int32_t mode;
  int32_t variant;      // the direction, 0 or 1
  BtIdxScan *probed;    // the index scan started per batch; null when the plan has none
  bool first_look;      // direction 1: each batch is probed first with one index entry per key

 private:
  bool next_dir0(char *ws);
  bool next_dir1(char *ws);
  void mark_batch(char *ws);
  void recheck_open_rows(char *ws);
  void chain_batch(char *ws);
  void compute_hkeys(char *ws);
  uint32_t outer_hash(char *ws) const;
  uint32_t sub_hash(const ZPVar *vals, bool *null) const;
  bool keys_match(char *ws, const ZPVar *sub_vals) const;
  int8_t compare_test(char *ws, const ZPVar *sub_vals, bool fresh);
  bool seen_has(IndexLinkState *s, uint64_t pos) const;
  void seen_add(IndexLinkState *s, uint64_t pos);
  void free_batch(IndexLinkState *s);
  void free_seen(IndexLinkState *s);
};
