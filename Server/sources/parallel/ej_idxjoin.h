// The index-join worker (IdxJoinEj): one instance per PE of an index
// nested-loop join step. The driving rows its producers send (input 2) are
// read in batches of up to IDXJ_BATCH_ROWS, kept as HashRow entries in
// shared hash memory (one bucket per row, plus ten), and one search key is
// built per row; the worker's own copy of the join's B-tree index scan is
// then started once over the batch's key list, in the worker's workspace,
// and every index row it yields is paired with the batch rows of equal
// hash for which the join condition holds.
//
// Hashes are computed here on both sides with the serial join's fold
// (idxjoin_hash: the driving hash keys over a batch row, the index hash
// keys over an index row), not taken from the routing, so the two always
// agree; they only select candidates, the join condition decides.
//
// Join types, as the serial IndexJoin: 0 inner, 3 keeping the batch rows
// (after each batch's index rows, every batch row that found no partner
// comes out once with the index columns NULL). The index side is never
// NULL-extended: other types are refused when the worker is created. Every
// row the join returns passes the post-join filter first, inner pairs
// included.
#pragma once

#include <cstdint>

#include "executor/hashtab.h"
#include "executor/jtype.h"
#include "parallel/ejector.h"

class BtIdxScan;
class IndexLink;
struct EjRequest;

enum : uint32_t { TAG_IDXJOIN_EJ = 863, TAG_IDXLINK_EJ = 866 };
enum : int { IDXJ_BATCH_ROWS = 10000 };

// The bucket count of a batch of r rows: r + 10.
uint32_t ej_idxjoin_buckets(uint32_t r);

class IdxJoinEj : public DataEj {
 public:
  // c.filter is the post-join filter (over the joined pair); inner is the
  // plan's index scan, of which the worker makes its own copy (its
  // expressions copied) at the same workspace place; key_num search-key
  // expressions and hkey_num pairs of hash keys (index side over the scan's
  // columns, driving side over the batch row's); the join condition; the
  // type (0 or 3); producers of input 2.
  IdxJoinEj(const EjCommon &c, BtIdxScan *inner, int key_num, Eval **keys, int hkey_num, Eval **inner_hkeys,
            Eval **outer_hkeys, Eval *join_cond, JType jtype, int producers2);
  void execute(char *ws) override;
  void clear(char *ws) override;

  JType jtype;
  int32_t key_num;
  Eval **keys;           // own copies, over the batch row
  int32_t hkey_num;
  Eval **inner_hkeys;    // own copies, over the index row
  Eval **outer_hkeys;    // own copies, over the batch row
  Eval *join_cond;       // own copy, may be null
  Eval *post_filter;     // own copy, may be null
  BtIdxScan *scan;       // own copy of the index scan
  SGACtl store{};
  uint8_t store_ready = 0;
  uint8_t scan_ready = 0;  // the scan was initialised in run_ws
  char *run_ws = nullptr;
  uint32_t bucket_num = 0;
  HashRow **buckets = nullptr;
  // Statistics of the last execution (tests): batches loaded, rows of the
  // largest and of the last batch.
  uint32_t batches = 0;
  uint32_t last_batch_rows = 0;
  uint32_t first_batch_rows = 0;
  EjInputBind batch_in;

 private:
  // Loads the next batch and starts the index scan over its keys; false
  // when input 2 has no further row.
  bool prepare(char *ws);
  void build_hash_table(HashRow *list, uint32_t rows);
  void free_batch();
  // Pairs the current index row with its bucket.
  void probe(char *ws);
  // Type 3: every unmarked batch row, the index columns NULL.
  void emit_unmarked(char *ws);
  void emit_pair(char *ws);
};

// The creation call of the index-join workers on this node (one per PE of
// the request); a join type other than 0 and 3, no key or no join
// condition raises 245.
void ej_cre_idxjoin(const EjRequest &r);
// Whether an IndexJoin may run in workers: type 0 or 3, keys and a join
// condition, the index scan without row locks or newest images and with
// expressions a worker can evaluate, the driving keys reading the driving
// input only, the other expressions the two inputs only, and the driving
// input running in workers.
bool ej_idxjoin_tree_ok(Scan *t);

// The input of an index sub-link worker that its producers feed, as an
// operator: each row read from the pipe is decoded into the values of the
// plan's operator it stands for (the same workspace place and columns).
class EjPipeScan : public Scan {
 public:
  EjPipeScan(DataEj *ej, int input, const Scan *like);
  void init(char *) override {}
  bool begin(char *) override { return true; }
  bool next(char *ws) override;
  void pause(char *) override {}
  void stop(char *) override {}
  void clean(char *) override {}

  DataEj *ej;
  int32_t input;
  EjInputBind in;
};

// The index sub-link worker (IdxLinkEj): one instance per PE of an index
// sub-link step. It runs its own copy of the plan's IndexLink, whose batch
// input is the worker's input pipe (direction 1: the outer rows on input 1;
// direction 0: the sub-query rows on input 2) and whose other side, the
// B-tree index scan the batches start (alone in direction 0, under the
// sub-query's SubQry in direction 1), is the worker's own copy, run in the
// worker's workspace. So each outer row is decided once, by the serial
// operator's rules: in direction 1 over all sub-query rows its keys reach,
// in direction 0 (EXISTS and ANY) returned at most once over all batches.
// The outer rows for which the sub-link holds go out as they stand.
class IdxLinkEj : public DataEj {
 public:
  IdxLinkEj(const EjCommon &c, IndexLink *src, int producers);
  void execute(char *ws) override;
  void clear(char *ws) override;

  IndexLink *link;       // own copy
  EjPipeScan *pipe;
  BtIdxScan *scan;       // own copy of the probed index scan
  int32_t direction;
  uint8_t link_ready = 0;  // the copy was initialised in run_ws
  char *run_ws = nullptr;
};

// The creation call of the index sub-link workers on this node (one per PE
// of the request); a request without its operator, or one the tree check
// would refuse, raises 245.
void ej_cre_idxlink(const EjRequest &r);
// Whether an IndexLink may run in workers: direction 1 with the sub-query
// a SubQry directly over the B-tree index scan (no ROWNUM) and the outer
// input running in workers, or direction 0 (EXISTS, ANY) with the outer
// input the index scan and the sub-query running in workers; the index
// scan without row locks or newest images and with expressions a worker
// can evaluate; the link's expressions reading its two sides only.
bool ej_idxlink_tree_ok(Scan *t);
