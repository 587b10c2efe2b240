// Group estimates and the extra outputs of grouping operators: the fraction
// of rows one value of a column selects, the fraction of distinct groups a
// GROUP BY list forms, and the non-grouped expressions a grouping operator
// outputs from a row of each group in the dialect GROUP BY mode.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct Aggre;
struct MemCtx;
struct Table;

// The fraction of t's rows that one value of column col selects; from_statis
// tells whether the column's statistics gave it. Tables of at most one row
// give 1, pseudo columns (negative numbers) 1 / rows; then REPET_RATE /
// rows, 1 / DISPERSION, and otherwise a default by the column's type.
double get_field_select_rate(Table *t, int col, bool &from_statis);

// The product of the one-value rates of the base-table columns among keys
// (each cached in its column reference), counting only columns of tables
// with rows; 1 when none counts. The group estimate of a GROUP BY is
// min(input rows, 1 / this).
double compute_group_rate(List *keys);

// The expressions a grouping operator of q outputs besides its keys and
// aggregates (the value of one row of the group): null unless
// def_group_by_mode is 1. Otherwise, in order over the targets, the ORDER BY
// expressions and the HAVING condition, what the GROUP BY keys do not cover:
// an expression without an aggregate of q's level is taken whole; in one
// with such an aggregate, its column references and ROWNUMs of q's level
// outside the aggregate calls are taken. Each expression once.
List *pick_non_grp_aggr(Query *q);
// The renamed copies of q's grouping expressions (group_key_of) among its
// targets, ORDER BY keys and HAVING, as pairs (copy, key) in one flat
// list; taken before the keys are planned. bind_key_copies makes each copy
// read what its key reads once the grouping operator has bound the keys.
List *pick_key_copies(Query *q);
void bind_key_copies(List *pairs);

// The built-in aggregate that keeps the first non-NULL value of its input
// (the non-grouped outputs of plain aggregation).
Aggre *non_grp_aggregate();

// Grouping sets. A grouping-set vector is an array of 32-bit words: word 0
// the number of sets n, words 1..n the sets, each a mask over the query's
// grouping expressions (bit i: expression i; 0 the grand total). A vector
// never holds one mask twice and keeps its order of construction. Vectors
// come from the current memory context.
using GrpVec = uint32_t *;

struct GroupingCore;

// The sets of one analysed GROUP BY item: a grouping expression ({bit}),
// ROLLUP (each leading part of its members, shortest first), CUBE (every
// combination of its members), GROUPING SETS (the merge of its members) or
// a parenthesised composite (the product of its members; {0} when empty).
GrpVec grouping2vector(Node *item);
// Every x | y for x of a and y of b, in order, each once; a null operand
// gives the other operand.
GrpVec vector_cross_product(GrpVec a, GrpVec b);
// The sets of a, then those of b not in a yet; a null operand gives the
// other operand.
GrpVec merge_grouping_vector(GrpVec a, GrpVec b);

// The rollup chains of a GROUP BY clause: the product of its items' sets
// split into chains whose sets are each a leading part of the chain's
// longest set, in the order the chains were started; count receives their
// number. The cores and their arrays come from ctx.
GroupingCore *plan_grouping_sets(MemCtx *ctx, List *clause, int unused, int &count);
