// The operators a query's clauses stack above its access path: ROWNUM
// counting, the hierarchy of CONNECT BY (sql/plan_ltree.h), grouping or
// plain aggregation with HAVING, DISTINCT, ORDER BY and LIMIT. plan_query (declared in sql/plan_entry.h) builds them in that
// fixed order; the sort and the hash DISTINCT are built here as well.
//
// Every operator takes the next number of the statement's step counter when
// it is built. The operator that ends on top of a query's tree carries the
// input number the caller asked for, every other one 1.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct MemCtx;
class Distinct;
class OrderBy;
class Scan;

// The sort of q's ORDER BY over tree: every target, then each ORDER BY
// expression that is not a target, is a value of the sorted rows; the keys
// are the ORDER BY items and, for a DISTINCT query, every other target
// after them (ascending). 237 for a key type without compare. Clears q's
// ORDER BY list and binds target i to value i of the sort. With q's
// sort-limit flag and a LIMIT count above 0 the sort keeps OFFSET + LIMIT
// rows and their ties, and q's LIMIT count becomes -1 (no limit left).
OrderBy *plan_sort(MemCtx *ctx, Query *q, Scan *tree, uint16_t &steps, uint8_t input);

// The hash DISTINCT of q over tree: the targets are its keys (in the
// dialect GROUP BY mode the ORDER BY expressions that are not targets are
// carried behind them); hash slots from the child's row estimate, within
// 200 and 1048576. Binds the targets (and carried expressions) to it.
Distinct *plan_distinct(MemCtx *ctx, Query *q, Scan *tree, uint16_t &steps, uint8_t input);
