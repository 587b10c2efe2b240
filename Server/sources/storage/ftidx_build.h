// The way a full-text index is filled over a table that holds rows, and the
// bulk build of one index partition (the merge and the let writer:
// storage/ftidx.h).
#pragma once

struct Index;
struct Table;

enum : int { FTIDX_BUILD_ROWS = 0, FTIDX_BUILD_BULK = 1 };
// Row by row for a temporary table and, on at most one node, below
// 1,048,576 recorded rows; in bulk otherwise.
int ftidx_build_way(const Table *t);
// Bulk-builds index partition (p, s) of a local partitioned index, or the
// one partition of an index without partitions, from the word streams of
// the nodes that hold the table's stores.
void build_ftidx_parti(Index *x, Table *t, int p, int s);
