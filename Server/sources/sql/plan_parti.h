// Partition pruning in the planner: the key ranges a relation's restriction
// allows on the partition key and on the sub-partition key of a table (or
// of a partitioned index), their planned bounds for the scan operators, and
// the rows a sequential scan visits once pruned.
//
// How the planner calls them (the first two are wired in):
//
//  - path_seqscan (sql/plan_rel.cpp), heap table T of RTable rel with
//    restriction r, path p:
//      if (T->parti_num > 1)    p->parti_rests = pick_parti_restrains(T, r);
//      if (T->subparti_num > 1) p->subparti_rests = pick_subparti_restrains(T, r);
//      if (p->parti_rests || p->subparti_rests)
//        C = count_visit_parti_rown(T, p->parti_rests, p->subparti_rests) x SSCAN_ONE_COST
//    (for a table with interval partitions, T->auto_parti_type != 0, the
//    count is taken under glock(auto_parti_lock_id(db, id), LOCK_S, -1),
//    released right after). An index-organised table makes the same two
//    calls on its primary index.
//  - plan_tab_scan (sql/plan_tree.cpp), heap table, in place of the
//    refusal of a path with restrictions:
//      IKey *plow, *phigh, *slow, *shigh;
//      int pn = plan_parti_restrains(ctx, T->parti_key_num, p->parti_rests, &plow, &phigh);
//      int sn = plan_parti_restrains(ctx, T->subparti_key_num, p->subparti_rests, &slow, &shigh);
//      SeqScan(ctx, T, cols, n, plow, phigh, pn, slow, shigh, sn, clip, filt, nullptr, lock, step, input);
//    (make_parti_clip(ctx, rel) gives the clause's copy where the planner
//    has none of its own.)
//  - an index scan of a partitioned index x with filter f:
//      pick_parti_restrains(x, f) / pick_subparti_restrains(x, f), then
//      plan_parti_restrains with x->parti_key_num / x->subparti_key_num.
//
// Like index keys the ranges are conservative: the restriction stays the
// scan's filter.
#pragma once

#include <cstdint>

struct Expr;
struct IKey;
struct Index;
struct List;
struct MemCtx;
struct PartiClip;
struct RTable;
struct Table;

// The most key columns a restriction bounds.
constexpr int kPartiRestrainCols = 32;

// One key range: the number of leading key columns that are bound, then
// per key column (key order) its lower and upper bound (a constant, a
// parameter, a run-time larger/smaller of two such, or an IN item), each
// already cast to its key column's type; null: open.
struct PartiRestrain {
  int32_t count;
  Expr *low[kPartiRestrainCols];
  Expr *high[kPartiRestrainCols];
};

// Tighten r from one condition tree (AND, BETWEEN, comparisons with a
// constant or parameter, LIKE with a fixed prefix).
void pick_parti_restrain(Table *t, Expr *cond, PartiRestrain *r);
void pick_subparti_restrain(Table *t, Expr *cond, PartiRestrain *r);
void pick_parti_restrain(Index *x, Expr *cond, PartiRestrain *r);
void pick_subparti_restrain(Index *x, Expr *cond, PartiRestrain *r);

// The list of PartiRestrain* a restriction allows, or null when it allows
// no pruning: any row may lie in any listed range.
List *pick_parti_restrains(Table *t, Expr *restriction);
List *pick_subparti_restrains(Table *t, Expr *restriction);
List *pick_parti_restrains(Index *x, Expr *restriction);
List *pick_subparti_restrains(Index *x, Expr *restriction);

// The bound pairs of the scan operators: two arrays of as many IKeys as
// ranges, each with key_count slots (planned bound, or open -1 / +1).
// Returns the number of ranges (0 and null arrays when there are none).
int plan_parti_restrains(MemCtx *ctx, int key_count, List *ranges, IKey **low, IKey **high);

// Rows in the (partition, sub-partition) cells that survive the
// restrictions (null list: every partition or sub-partition), plus an
// allowance for ranges that only a parameter bounds.
int64_t count_visit_parti_rown(Table *t, List *parti_restrains, List *subparti_restrains);

// The executor's copy of the relation's PARTITION / SUBPARTITION clause
// (names copied into ctx); null when the relation has none.
PartiClip *make_parti_clip(MemCtx *ctx, RTable *rel);
