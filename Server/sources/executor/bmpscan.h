// The bitmap index scan: the rows of a table picked by set algebra over the
// row positions of one or more bitmap indexes.
//
// The plan holds a set tree. Its leaves are key sets (executor/keyset.h):
// one bitmap index and a key range over its leading columns. Its inner
// nodes (BmpComb) combine their sub-trees' results: the list form unites
// any number of them; the pair form combines a left and a right one by
// '|' (union), '&' (intersection) or any other character (the left's
// positions that are not in the right's).
//
// begin evaluates the whole tree at once: every leaf searches every let of
// every index part left by the partition bounds and the partition clause,
// its positions sorted and without repeats; the lists are combined up the
// tree in one merge pass per node. The root's global positions become local
// positions of the copies to read (sorted, without repeats), which the
// embedded row fetch (UIdxScan, executor/idxfetch.h) reads run by run,
// applying visibility, the filter and row locks; next applies the residual
// filter. Leaf bounds are evaluated without a workspace: they may only be
// constants and parameters.
//
// Lets served by another node raise 1125 until the remote storage services
// exist.
#pragma once

#include <cstdint>

#include "executor/exec_key.h"
#include "executor/keyset.h"
#include "executor/posscan.h"
#include "frame/containers.h"
#include "parser/nodes.h"
#include "storage/rowpos.h"

struct Index;
struct MemCtx;
struct Table;

enum : int32_t { TAG_BMP_COMB = 820, TAG_BMP_IDX_SCAN = 822 };

// The inner node of a set tree. List form: subs holds the sub-trees (any
// number, at least one), united. Pair form (subs null): left op right.
struct BmpComb {
  NodeTag tag;  // TAG_BMP_COMB
  List *subs;
  Node *left;
  Node *right;
  char op;      // '|' union, '&' intersection, anything else left minus right
};

// A list-form node over subs, and a pair-form node, in ctx.
BmpComb *bmp_comb_list(MemCtx *ctx, List *subs);
BmpComb *bmp_comb_pair(MemCtx *ctx, Node *left, Node *right, char op);

// The shared list state (the local positions of the rows to read).
struct BmpIdxScanState : PosListState {};

// The number of key columns a leaf's bounds may cover: they are evaluated
// into keys of this many columns at most.
constexpr int BMP_KEY_MAX = 32;

class BmpIdxScan : public PosListScan {
 public:
  // The planner's form: the table, targets, the partition and sub-partition
  // bounds with their counts, the set tree, the row fetch's filter, a
  // residual filter, lock rows, step and input numbers. The table handle is
  // kept unless the table is temporary.
  BmpIdxScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
             IKey *shigh, int snum, Node *set, Eval *filt, Eval *resid, bool lock, uint16_t step, uint8_t input);
  // The form of a plan received from another node: the table by ids only;
  // the leaves find their indexes by id in the table opened at init.
  BmpIdxScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
             IKey *shigh, int snum, Node *set, Eval *filt, Eval *resid, bool lock, uint16_t step, uint8_t input);

  void init(char *ws) override;
  bool begin(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // The parallel form: the positions collected here, one row-fetch worker
  // per node serving them (one on this node that sends nothing when there
  // is none). Returns the number of workers.
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // The sorted, repeat-free global positions of the sub-tree at node.
  XVector1K<long long> collect_rowpos(char *ws, Node *node);

  BmpIdxScanState *st(char *ws) const { return state<BmpIdxScanState>(ws); }

  Node *set_tree;

 private:
  void setup(uint16_t step, uint8_t input);
  XVector1K<long long> collect_leaf(char *ws, const KeySet *leaf);
  // Whether part p * sub count + sp of x is read: the partition bounds on
  // the index's partitions, and the partition clause for an index
  // partitioned like its table.
  bool part_admitted(char *ws, Index *x, int p, int sp);
  // Collects the root's positions under the partition-map lock and converts
  // them with the read mode into s->list.
  void collect_all(char *ws, int mode);
};
