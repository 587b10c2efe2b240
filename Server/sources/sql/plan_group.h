// Group estimates and the extra outputs of grouping operators: the fraction
// of rows one value of a column selects, the fraction of distinct groups a
// GROUP BY list forms, and the non-grouped expressions a grouping operator
// outputs from a row of each group in the dialect GROUP BY mode.
#pragma once

#include "parser/expr_nodes.h"

struct Aggre;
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

// The built-in aggregate that keeps the first non-NULL value of its input
// (the non-grouped outputs of plain aggregation).
Aggre *non_grp_aggregate();
