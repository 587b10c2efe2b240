// Index paths and index-scan planning: the B-tree paths of a base table
// (by the restriction, by the ORDER BY list, under the INDEX, NOINDEX and
// FULL hints), the index join probing a base table, and the B-tree scan
// operator built from such a path.
//
// B-tree paths are made (single ranges, and for OR conditions the union of
// several indexes' ranges, sql/plan_union.h), and bitmap paths over the
// bitmap indexes (sql/plan_bmp.h), and full-text paths for a CONTAINS a
// full-text index serves; conditions that an R-tree index could serve stay
// filters of the sequential scan.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct BKey;
struct IKey;
struct Index;
struct MemCtx;
struct Path;
struct PathIdxJoin;
struct PathTabScan;
class Scan;

// The best index path of a base table, or null.
// Whether index x may serve a scan of rel: under a partition clause
// (FROM t PARTITION (p)) only an index partitioned like its table can be
// held to the named partitions; any other index holds rows of every
// partition, which the clause would not remove.
bool idx_serves_parti_clause(const RTable *rel, const Index *x);
PathTabScan *path_idx_scan(Query *q, RTable *rel);
// The B-tree path of rel through x with the key sets (a List of BKey; one
// is used as it is, several are united), or null when there are none or
// they bind nothing.
PathTabScan *make_btscan_path(Query *q, RTable *rel, Index *x, List *key_sets);
// The ORDER BY index search: the cheapest B-tree path delivering q's ORDER
// BY order (order_dir set), or null. Only with use_index_order on, an
// ORDER BY list and no GROUP BY, CONNECT BY or window function.
PathTabScan *path_orderby_idx_scan(Query *q, RTable *rel);
// Decides between the ordered path b and the best index path p (either may
// be freed): returns b when it wins (p freed, q marked as ordered by the
// index), else null (b freed; p, when kept, is the caller's).
PathTabScan *choose_orderby_path(Query *q, RTable *rel, PathTabScan *b, PathTabScan *&p);
// The index join probing the table of probed (a table scan) with the rows
// of driving, or null.
Path *make_idx_join_path(Query *q, Path *probed, Path *driving, List *conds, List *probed_keys, List *driving_keys,
                         List *outputs, int jt);

// The index scan operator of a table path with an index or index keys.
Scan *plan_index_scan(MemCtx *ctx, Query *q, PathTabScan *path, uint16_t &steps, uint8_t input);
// The ranges of keys (null, a BKey or a BKeyComb list) as two IKey arrays
// of x's key-column count; returns the number of ranges. Marked bounds
// (IS NOT NULL, an ORDER BY item) leave their slot open.
int plan_btree_scan_keys(MemCtx *ctx, Index *x, Node *keys, IKey **low, IKey **high);
// The conjuncts of f that can be tested on x's index entry alone, on key
// columns beyond the bound prefix of a single BKey, as a new condition over
// index column references; null when none.
Expr *pick_idx_filter(Query *q, Index *x, Node *keys, Expr *f);
// The CONTAINS of filter that full-text index x serves, taken out of it
// (the first one, through ANDs, left first); *rest receives the other
// conjuncts. Null, with filter as the rest, when there is none.
Expr *split_ft_expr(Index *x, Expr *filter, Expr **rest, RTable *rel);
