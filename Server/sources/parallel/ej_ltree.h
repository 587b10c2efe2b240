// The hierarchical query worker (LevelTreeEj): the one worker of a
// START WITH ... CONNECT BY step. It collects every row its producers send,
// builds the trees in memory and sends the rows of each tree depth first.
//
// Every received row becomes a tree row laid out as the serial hierarchy's
// rows (executor/leveltree.h), so the plan's hierarchy expressions read it
// unchanged: 0 the parent link (8 bytes, a value), 1 LEVEL, 2
// CONNECT_BY_ISCYCLE, 3 CONNECT_BY_ISLEAF, 4 always 0, 5 the address of the
// row's latest output copy, then the user columns. The rows are hashed on
// the CONNECT BY child keys; a parent's candidates are the rows of its prior
// keys' bucket with the same hash, accepted by the full CONNECT BY
// condition. The roots are the rows START WITH accepts (every row without
// one), in arrival order; each root's tree is built afresh, so a row under
// two roots is in both trees. Within one tree a row is placed once: a row
// the condition would place a second time (an ancestor, or a row under
// another parent) is a loop, error 1152, or with NOCYCLE its would-be parent
// gets the cycle flag and the row is skipped. Levels run to
// LTREE_MAX_LEVEL; one more raises 1153.
//
// While trees are built and rows sent the thread's first current row is the
// parent row and the second the row itself (the depth-0 hierarchy slots).
// ORDER SIBLINGS BY is not done here: such trees stay serial. The worker has
// no node tag of its own (0).
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "parallel/ejector.h"

class LevelTree;
struct HashRow;

class LevelTreeEj : public DataEj {
 public:
  // c.filter is the first output filter and keep the second; both are
  // evaluated over the tree rows (not the output row) before the outputs.
  // col_exprs read the received row (the plan's child operator); START WITH
  // reads it too, with the new tree row as the second current row.
  LevelTreeEj(const EjCommon &c, int col_num, Eval **col_exprs, int key_num, Eval **prior_keys, Eval **child_keys,
              Eval *connect_by, Eval *start_with, Eval *keep, bool nocycle, int producers);
  void execute(char *ws) override;
  void clear(char *ws) override;

  // Appends to out, depth first, every row of the tree below parent, whose
  // children go to level; the walk keeps its own stack, so the depth costs
  // no thread stack.
  void search_sibling(char *ws, XVector<SRow *> &out, SRow *parent, HashRow **buckets, uint32_t bucket_count,
                      int level);

  int32_t col_num;
  int32_t key_num_ct;  // CONNECT BY key pairs
  Eval **col_exprs;
  Eval **prior_keys;
  Eval **child_keys;
  Eval *connect_by;
  Eval *start_with;
  Eval *out_filter;  // first output filter, own copy
  Eval *keep;        // second output filter, own copy
  bool nocycle;
  // Run-time state, in the ejector's memory.
  XVector<HashRow *> rows;   // tree rows in arrival order
  XVector<HashRow *> roots;  // the START WITH rows among them
  XVector<SRow *> result;    // output copies, tree after tree
  HashRow **buckets = nullptr;
  EjInputBind in;

 private:
  void release_rows();
  void collect(char *ws);
  void build(char *ws);
  void send(char *ws);
};

// Whether a hierarchy can run in its worker: no ORDER SIBLINGS BY, keys to
// hash on (a hierarchy without CONNECT BY equality keys, the row
// generator's form, places one row many times in a tree), the outermost
// nesting depth, a child at input 1 that runs in workers, its inputs and
// START WITH reading only that child, and every other expression reading
// only the hierarchy's rows, constants and what the query's thread can
// compute for the worker.
bool ej_ltree_tree_ok(LevelTree *t);
