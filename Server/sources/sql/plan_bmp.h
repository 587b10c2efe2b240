// The bitmap access path of a base table and the bitmap scan built from it.
//
// AND, OR and IN conditions over columns with bitmap indexes become a tree
// of key records: a BKey per comparison, BETWEEN or IN item (on the first
// bitmap index, in list order, whose leading key columns it bounds), and
// BKeyCombs uniting IN items ('|' in list form) or combining the two sides
// of an AND ('&') or an OR ('|'). The planner compiles that tree into the
// set tree of a BmpIdxScan (executor/bmpscan.h). Keys are conservative:
// the path keeps its whole restriction as a filter. Only constants and
// parameters bound a bitmap key (the scan evaluates its bounds without a
// row); other bounds are left open. A NOT beside an AND is never read
// through the index: its side stays a filter.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct Index;
struct MemCtx;
struct PathTabScan;
class Scan;

// The key tree of e over the bitmap indexes (a List of Index*), or null.
Node *get_bmpscan_ikeys(RTable *rel, List *bitmap_indexes, Expr *e);
// The bitmap path of rel when its ready bitmap indexes give valid keys,
// weighed against best (the best other index path, or null): the cheaper of
// the two in total (best on equality) is returned and the other freed.
// Null, with best untouched, when there is no bitmap path. Bitmap indexes
// after the index a hint forces onto best are not considered.
PathTabScan *path_bmp_scan(Query *q, RTable *rel, PathTabScan *best);
// Costs of the bitmap path over t_rows rows: startup 3 x ISCAN_INI_COST,
// run ISCAN_ONE_COST x T / 200, rows max(10, T / 2000).
void cost_bmpscan(PathTabScan *p, double t_rows);
// The set tree of a key tree: a BKey gives a key set over its index, a
// list BKeyComb a list node, an operator BKeyComb a pair node.
Node *plan_bmp_scan_set(MemCtx *ctx, Node *keys);
// The BmpIdxScan of a bitmap path (heap tables only; 245 otherwise).
Scan *plan_bmp_scan(MemCtx *ctx, Query *q, PathTabScan *path, uint16_t &steps, uint8_t input);
