// Access paths: the records the path search builds for every relation, join
// and sub-link of an analysed query, their cost units and formulas, and the
// entries of the search (single relations, joins, join order).
//
// A path is a node of the shared Node family (tags 301 to 313). Every kind
// starts with the same header (Path); the kind's own fields follow. Costs are
// dimensionless: startup is spent before the first row, run is the rest,
// total is their sum; rows is the estimated number of output rows. Paths
// come zero-filled from the current memory context and live until it is
// reset; a search frees a losing candidate node alone (its inputs are shared).
#pragma once

#include <cstdint>

#include "executor/jtype.h"
#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct BKey;
struct Index;
struct MemCtx;

// Join types (executor/jtype.h), relative to the first and second input of
// the record that carries them: JT_LEFT keeps every row of the first input,
// JT_RIGHT every row of the second.

// One join-condition record of a query (tag 207): the AND of the WHERE
// conjuncts that join two direct FROM items, in the order met. A pair is
// matched in either order.
struct JoinCond {
  NodeTag tag;
  Relation *rel_a;
  Relation *rel_b;
  Expr *cond;
};

// ---- records ---------------------------------------------------------------------------------

// The header every path kind starts with.
struct Path {
  NodeTag tag;
  BitMask rels;    // relations and joined sub-links covered
  BitMask cols;    // columns whose selectivity the row estimate already contains
  Expr *cond;      // join paths: the AND of every conjunct between the two inputs
  Expr *filter;    // restrictions evaluated at this node
  List *outputs;   // column Exprs delivered to the nodes above
  double startup;
  double run;
  double reserved;  // the hash-key scan sets it to 1.0; the search does not read it
  double rows;
};

inline double path_total(const Path *p) { return p->startup + p->run; }

// Access kinds of a table scan.
enum : int32_t { ACCESS_SEQ_OR_BTREE = 0, ACCESS_RTREE = 1, ACCESS_FTEXT = 2, ACCESS_BITMAP = 3, ACCESS_BT_UNION = 4 };

struct PathTabScan : Path {  // 301
  RTable *rel;
  int32_t access;     // ACCESS_*
  int32_t order_dir;  // set by the ORDER BY index search: 1 ascending, -1 descending, 0 none
  Index *index;       // null for sequential, ROWID, hash-key, bitmap and union access
  Node *keys;         // BKey, BKeyComb, RKey, FtKey, or for the union kind a List of BKey
  BKey *hash_keys;    // hash-key access only
  List *rowids;       // constant Exprs, ROWID access only
  List *parti_rests;
  List *subparti_rests;
};

// The shared part of the join records: in1 is the record's first input
// (nested loop: outer; hash join: probe; index join: the probed table), in2
// the second (inner; build; the driving input).
struct PathJoin : Path {
  int32_t jtype;  // JType
  Path *in1;
  Path *in2;
};

// rescan: the inner (a table function over the outer's columns) is begun
// again for every outer row instead of being read once into a cache.
struct PathNestJoin : PathJoin {  // 302
  uint8_t rescan;
};

struct PathHashJoin : PathJoin {  // 304
  List *keys1;  // probe-side key expressions
  List *keys2;  // build-side key expressions
};

struct PathIdxJoin : PathJoin {  // 305; in1 is a PathTabScan
  Index *index;
  BKey *keys;           // key bounds
  List *probed_keys;    // key expressions on the probed side
  List *driving_keys;   // key expressions on the driving side
};

struct PathSubQry : Path {  // 307
  RSubQry *rel;
  Path *sub;  // the sub-query's best path (null: the sub-query has none)
};

struct PathSubJoin : Path {  // 308
  Path *join;
  RSubJoin *rel;
};

struct PathHashSubLink : Path {  // 309
  Path *outer;
  ExprSubLink *sublink;
};

struct PathIdxSubLink : Path {  // 310
  Path *outer;
  ExprSubLink *sublink;
  int32_t variant;  // 0 probe the outer table, 1 probe the sub-query's table
  Index *index;
  BKey *keys;
};

struct PathSetOp : Path {  // 311
  RSetOp *rel;
  Path *left;
  Path *right;
};

struct PathWithRef : Path {  // 313
  RWithRef *rel;
};

// The pair kept per relation set by the first-rows search: the path with the
// lowest startup cost and the one with the lowest total cost.
struct PathPair {
  Path *first;
  Path *second;
};

inline bool is_join_path(const Path *p) {
  return p->tag == T_PathNestJoin || p->tag == T_PathHashJoin || p->tag == T_PathIdxJoin;
}

// ---- cost units ------------------------------------------------------------------------------
constexpr int32_t SORT_ONE_COST = 30;
constexpr int32_t HASH_ONE_COST = 2;
constexpr int32_t IOTSC_ONE_COST = 5;
constexpr int32_t ISCAN_ONE_COST = 10;
constexpr int32_t SSCAN_ONE_COST = 1;
constexpr int32_t IOTSC_INI_COST = 200;
constexpr int32_t ISCAN_INI_COST = 200;
extern const int32_t g_row_mem_cost;  // 3: one row kept in a hash table

// The cost of the first n rows of p: startup + run x min(1, n / rows); a
// negative n (no limit) gives the total.
double path_cost_first_rows(const Path *p, double n);

// Sets the costs of a sequential table scan over t_rows rows (t_rows x
// SSCAN_ONE_COST, split as startup = C / rows and run = C - startup) with
// rows = max(1, t_rows x sel).
void cost_seqscan(Path *p, double t_rows, double c, double sel);
// The join formulas (rows are set by the caller): o is the outer, probe or
// driving input, i the inner or build input.
void cost_nest_join(Path *p, const Path *o, const Path *i);
void cost_hash_join(Path *p, const Path *o, const Path *i);
// Index join: t_rows rows in the probed table, k the product of the column
// rates over the leading bound key columns; one_row when every key column
// of a unique index is bound by an equality, so that each probe reads one
// index entry and at most one row.
void cost_idx_join(Path *p, const Path *o, double t_rows, double k, bool one_row = false);
// Set operation of kind (1 UNION, 2 INTERSECT, 3 EXCEPT).
void cost_setop(Path *p, const Path *l, const Path *r, int kind, bool all);

// Frees one losing candidate node (not its inputs).
void free_path(Path *p);

// ---- single relations ------------------------------------------------------------------------

// Whether the path of a base table refreshes the table's row count T first
// (on; benchmarks switch it off to measure what the refresh costs).
extern bool path_refresh_rows;
// The path of one FROM item; exports is the query's export list or, inside a
// parenthesised join, the member export list. Null for kinds without a path.
Path *path_one_rel(MemCtx *ctx, Query *q, Relation *rel, List *exports);
// The hash-key path of a base table: equalities binding every hash-key
// column of a cached heap table to constants or parameters; null when there
// is none (see plan_hashscan.cpp for the conditions).
PathTabScan *path_hash_scan(Query *q, RTable *rel);
// Fills the slots of keys (one per hash-key column of rel's table) from the
// "=" conjuncts of cond between a key column and a constant or parameter;
// the number of slots filled.
int pick_hashscan_keys(RTable *rel, Expr *cond, BKey *keys);
// The sequential path of a base table.
PathTabScan *path_seqscan(Query *q, RTable *rel);
// Contract: appends to *keys the ROWID constants that restriction e allows
// for rel's rows and answers whether it gave any: an AND takes the first
// side that yields (left first); "=" between rel's ROWID column and a
// ROWID constant (either order) adds the constant; an IN list (not NOT IN)
// on rel's ROWID column whose items are all ROWID constants adds its items;
// an OR yields only when both sides do (their values together); anything
// else yields nothing. The keys only narrow the rows read: e stays the
// filter.
bool pick_tidscan_keys(Expr *e, List **keys, const RTable *rel);
// The ROWID path of a base table, or null when the restriction gives no
// ROWID constants.
PathTabScan *path_tidscan(Query *q, RTable *rel);
// The path node of a sub-query item over its query's path sp: the item's
// restriction as filter, its outputs, sp's costs and rows (one row at no
// cost without sp).
PathSubQry *subqry_path(RSubQry *rel, Path *sp);
// The path of a reference to a WITH item: no startup, run and rows the
// item's path's rows; the restriction as filter, the exports of rel as
// outputs. 245 when the item's path has not been searched.
PathWithRef *path_with_ref(RWithRef *rel, List *exports);
// Adds to rel's output list every column reference of l that belongs to rel
// and is not there yet.
void push_down_export_exprs(Relation *rel, List *l);
// What the query's first hint says about an index path: 1 forces its index,
// -1 forbids it, 0 no opinion.
int have_hint_idx_path(Query *q, PathTabScan *p);
// e in disjunctive normal form: a List of disjuncts (is_list set) or e.
void *and_to_or(Expr *e, bool &is_list);
// Whether e is an OR or an AND with an OR among its conjuncts.
bool have_or_expr(Expr *e);

// ---- joins -------------------------------------------------------------------------------------

// The join of a and b (a first) for the all-rows and first-rows searches and
// parenthesised joins; filter_exports keeps only the exports under a and b.
// A table function over columns of other FROM items (a lateral reference)
// joins only a side that holds all of them, as the rescanned inner of a
// nested loop: null when the other side does not hold them, 245 when the
// join type would preserve the function's side.
Path *path_join(MemCtx *ctx, Query *q, Path *a, Path *b, List *conds, int jt, List *exports, bool filter_exports);
// The FROM items a table-function path reads columns of (empty for every
// other path); the search numbers must be set.
BitMask lateral_deps(Query *q, const Path *p);
// The pair version of the first-rows search (both null where path_join
// gives null).
PathPair path_join2(MemCtx *ctx, Query *q, PathPair *a, PathPair *b, List *conds, int jt, List *exports);
// The join of a MERGE statement's parenthesised join (b always builds).
Path *path_join4mergeinto(MemCtx *ctx, Query *q, Path *a, Path *b, List *conds, int jt, List *exports,
                          bool filter_exports);
// Splits conds into equality keys between a and b (a_keys, b_keys, in
// conjunct order) and returns the other conjuncts; an equality on a
// large-object operand raises 1301.
List *get_join_keys(List *conds, Path *a, Path *b, List *&a_keys, List *&b_keys);
PathNestJoin *make_nest_join_path(Query *q, Path *a, Path *b, List *outputs, int jt);
PathHashJoin *make_hash_join_path(Query *q, Path *a, Path *b, List *a_keys, List *b_keys, List *outputs, int jt);
// 9 (INDEX_JOIN) or 13 (USE_HASH) when the query's first hint names a and b
// (table scans), else 0.
int have_hint_join_type(Query *q, Path *a, Path *b);
// Sets the row estimate of join path j of a and b with the key lists.
void set_join_rows(Path *j, Path *a, Path *b, List *a_keys, List *b_keys, int jt);

// ---- join order --------------------------------------------------------------------------------

// The best path of q, or null (no FROM item, or the COUNT shortcut taken).
Path *path_one_qry(MemCtx *ctx, Query *q);
// The all-rows and the first-rows searches.
Path *path_scan(MemCtx *ctx, Query *q);
Path *path_scan2(MemCtx *ctx, Query *q);
// The path of a set operation.
Path *path_setop(MemCtx *ctx, RSetOp *op);
// Gives the sub-query of every joinable sub-link of q its best path.
void path_sublks_qry(MemCtx *ctx, Query *q);
// The export list of q: the column references owned by q (or by no query)
// that its clauses use, once each, in the order met.
List *pick_qry_export_expr_list(Query *q);
// The conjuncts of q's join-condition records that join a and b, without
// redundant equalities; null when none.
List *pick_join_cond_exprs(Query *q, Path *a, Path *b);
// Merges pair p into a level list of the first-rows search.
List *append_path_pair(List *l, PathPair p);
// The relations under a path.
List *pick_path_relations(Path *p);
// Numbers the base relations of a parenthesised join from next on.
void init_join_mask(RSubJoin *j, int &next);
// The COUNT shortcut of a one-relation query: when it applies, the
// aggregate becomes a stored-row-count expression (tag 224) in the targets,
// the FROM and aggregate lists are emptied and true is returned.
bool try_count_shortcut(Query *q);
