// Index keys of access paths: the key bounds a B-tree path derives from the
// conditions of a relation.
//
// A BKey holds, per key column of its index in index order, a lower and an
// upper bound expression (either may be absent); count is the number of
// leading key columns that are bound. An equality sets both bounds to the
// same expression. A bound may be a constant, a parameter, an expression of
// outer columns, a run-time larger / smaller of two bounds (tags 233, 234),
// the IS NOT NULL test itself (a NOT NULL test on the column), or, for the
// keys of an ordered scan, the ORDER BY item of an open but ordered column.
// Bounds are inclusive and conservative: every path keeps its whole
// restriction as a filter, so a range may admit more rows, never fewer.
//
// A BKeyComb unites ranges: a list of BKeys read by one B-tree scan (an OR
// or an IN list), or an operator with a left and a right key (bitmap
// combinations, not built).
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct Index;

struct BKeyBound {
  Expr *low;
  Expr *high;
};

struct BKey {  // 315
  NodeTag tag;
  Index *index;
  int32_t count;    // leading key columns bound; 0 or less: no key
  BKeyBound b[1];   // one per key column of the index
};

struct BKeyComb {  // 314
  NodeTag tag;
  List *keys;  // the united key nodes, or null in the operator form
  char op;     // '&', '|' or '-' in the operator form
  Node *left;
  Node *right;
};

struct RKey {  // 316: the R-tree access of one index
  NodeTag tag;
  int32_t kind;  // inner: 5 AND, else OR; leaf: the operator's R-tree strategy
  RKey *left;    // set on an inner node
  RKey *right;
  Expr *value;   // a leaf's operand
};

struct FtKey {  // 317: the full-text access of one index
  NodeTag tag;
  Index *index;
  Expr *pattern;  // the right side of the CONTAINS it serves
};

// Whether a bound is a marker rather than a value: the ORDER BY item of an
// open but ordered column, or an IS NOT NULL test. A marked slot stays open
// in the scan's ranges.
inline bool is_order_item(const Expr *e) { return e != nullptr && e->tag == T_SortItem; }
inline bool is_open_marker(const Expr *e) {
  return e != nullptr && (e->tag == T_SortItem || e->tag == T_ExprIsNotNull);
}

// Whether key column k of x holds catalog names as stored while SQL reads
// them with their dots shown (a name column of a system table): such a key
// is bound only by an equality with a constant, whose dots become the stored
// byte, and its order is not the order of the names read.
bool name_key(Index *x, int k);

// A zero-filled BKey with one bound pair per key column of x.
BKey *new_bkey(Index *x);

// The key position of e in x: a column reference of rel maps to the first
// column key with its number; a call to the first function key with the
// same function and pairwise matching arguments; a BETWEEN with constant
// ends and an IN list as their tested expression. Negative otherwise.
int get_index_fno(RTable *rel, Index *x, Expr *e);
// The R-tree key of restriction e over index x: AND gives kind 5 over both
// sides' keys or the one side that has keys, OR kind 6 only when both sides
// have keys; a comparison of the key column with an independent operand
// whose operator (the commutator when the column is on the right) has an
// R-tree strategy gives a leaf; none otherwise.
RKey *get_rtscan_ikeys(RTable *rel, Index *x, Expr *e);
// Whether value may bound column col: constants and parameters always;
// otherwise (independent, or a sub-link) no column of col's query, or (join
// keys) no column of col's relation.
bool can_be_idx_key(Expr *col, Expr *value, bool independent);
// Tightens keys from one condition tree (AND, BETWEEN, comparisons, LIKE
// with a fixed prefix); equal_only takes only "=".
void get_btscan_ikey(RTable *rel, Index *x, Expr *cond, BKey *keys, bool independent, bool equal_only);
// The ranges of x a restriction allows: a List of BKey (united), or null.
List *get_btscan_ikeys(RTable *rel, Index *x, Expr *restriction);
// Whether e is a comparison, a BETWEEN or an AND of such.
bool check_scan_filters_for_orderby(Expr *e);
// The one-BKey list of an index scan delivering order_by (SortItem list)
// with dir 1 (index order) or -1 (reverse); null and dir 0 otherwise.
List *get_btscan_orderby_ikeys(RTable *rel, Index *x, Expr *restriction, List *order_by, int &dir);
// The search pattern of full-text index x in a restriction: through ANDs
// (left first) the first CONTAINS whose left side is a CHAR or CLOB key
// column of x and whose right side is a CHAR or CLOB value that can bound
// it as an independent key; its right side, or null.
Expr *pick_ftscan_patt(RTable *rel, Index *x, Expr *e);
// That pattern and x wrapped in an FtKey, or null when there is none.
FtKey *get_ftscan_ikeys(RTable *rel, Index *x, Expr *e);
// A BKey with a positive count; a list comb whose members all are valid;
// an operator comb whose two sides are valid; an FtKey with a pattern.
bool is_valid_iscan_key(Node *k);
// The share of the table's rows inside the ranges of a BKey or BKeyComb.
double compute_ikey_select_rate(Node *key);
// Whether key is one BKey that pins every key column of a ready unique or
// primary B-tree index to a single value (an equality, not an IS NOT NULL
// test or an ORDER BY item): the scan reads at most one row.
bool is_unique_point_key(const Node *key);
// The selectivity of the first count key columns of index x of table t
// taken together: the product of each column's rate (a key on an
// expression takes the rate of an unknown column).
double lead_keys_rate(Table *t, const Index *x, int count);
