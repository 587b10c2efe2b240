// HashScan: the equality lookup of a heap table through its row hash cache
// (catalog/tab_hcache.h).
//
// The key holds one value expression per hash-key column of the table, in
// key-column order. At init each is evaluated, cast to its column's type
// (so that a value hashes as the column's stored bytes do: INTEGER 7
// against a BIGINT column as 8 bytes) and chained into the key hash as the
// cache hashes a row. begin pins the cache and takes the bucket of the
// hash; next walks its chain, passing over entries of another hash: each
// entry of the same hash becomes the thread's current row, the targets are
// evaluated (in place: the values point into the cached row, which the pin
// keeps until the end of data or stop), and the residual filter (the
// planner's whole condition, key equalities included) drops the rows of
// other keys that share the hash.
//
// A table whose cache is gone at begin (dropped by a row change after the
// plan was made) is read by an embedded sequential scan with the residual
// filter instead; so is a key that cannot be cast to its column's type.
// A NULL key value matches no row. No row position is known for a cached
// row: ROWID and the other position columns read 0 (the planner builds no
// HashScan for queries that read them or change rows).
//
// The parallel run makes one worker on this node.
#pragma once

#include <cstdint>

#include "executor/exec_key.h"
#include "executor/seqscan.h"

struct HashRow;
struct MemCtx;
struct Table;

enum : int32_t { TAG_HASH_SCAN = 810 };

struct HashScanState {
  TabState tab;
  void **buckets;    // the pinned bucket array, or null
  HashRow *entry;    // the next entry of the bucket to look at
  uint32_t hash;     // key hash of this execution
  uint8_t key_null;  // a key value is NULL: no row matches
  uint8_t key_bad;   // a key value has no form in its column's type
  uint8_t pinned;    // the cache of tab.table is pinned
  uint8_t fallback;  // this begin reads through the sequential scan
  uint8_t seq_init;  // the sequential scan was initialised
  ZPVar *own_vals;   // the value cells of cached rows
};

class HashScan : public TabScan {
 public:
  // The planner's form: the table handle (under the handle rule of plans),
  // targets, the key (one slot per hash-key column), the filter (null from
  // the planner), step and input numbers. The residual filter is set with
  // set_residual.
  HashScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *key, Eval *filt, uint16_t step, uint16_t input);

  // The residual filter, also that of the sequential scan read instead of a
  // dropped cache. Set while the plan is built.
  void set_residual(Eval *r);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t value, Eval **evals, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  HashScanState *st(char *ws) const { return state<HashScanState>(ws); }

  IKey *key;
  // Reads the table when its cache is gone at begin.
  SeqScan seq;

 private:
  void unpin(char *ws);
  void compute_key(char *ws, Table *t);
};
