// The B-tree union path of a base table and the union scan built from it.
//
// A restriction with an OR that no single index serves (k = 5 OR g = 3,
// one index on k and one on g) is brought into disjunctive normal form;
// every disjunct takes the key ranges of its most selective B-tree index,
// and the union scan (executor/uniscan.h) reads the rows any of those
// ranges reaches, each once. The restriction stays the scan's filter.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct Index;
struct MemCtx;
struct PathTabScan;
class Scan;

// Disjunctive normal forms with more disjuncts than this give no union
// path (the form grows as the product of the ORs under an AND).
constexpr int UNION_MAX_DISJUNCTS = 64;

// The union path of rel (access kind 4, a List of BKey as keys, no index),
// or null when some disjunct of the restriction has no B-tree index whose
// key ranges it bounds with constants and parameters (under a partition
// clause: no such local index partitioned like the table), or the normal
// form has more than UNION_MAX_DISJUNCTS disjuncts.
PathTabScan *make_btree_union_path(Query *q, RTable *rel);
// The number of disjuncts of e's disjunctive normal form, counted up to
// limit + 1.
int count_disjuncts(Expr *e, int limit);
// The union scan of a union path: one key set per BKey of its key list.
Scan *plan_union_scan(MemCtx *ctx, Query *q, PathTabScan *path, uint16_t &steps, uint8_t input);
// The key sets of a union path's key list (a List of KeySet, in order).
List *plan_union_key_sets(MemCtx *ctx, List *keys);
