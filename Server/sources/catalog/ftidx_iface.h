// What defining indexes asks of the index kinds: the builders of R-tree
// indexes and of full-text indexes. The full-text
// filter, lexer and vocabulary loaders are those of storage/vocable.h.
#pragma once

struct Index;
struct Table;

// Fills a new R-tree index from the table's rows, row by row through the
// executor's walker (rtidx_build_rows_hook); 245 for an online build or
// while the walker is not installed. The last two arguments are not read.
void build_rtree_index(Index *index, Table *table, bool online, int a, int b);
// The row-by-row build of an R-tree index; the executor installs it.
extern void (*rtidx_build_rows_hook)(Index *x, Table *t);
// Fills a new full-text index from the table's rows: row by row through the
// executor's walker (ftidx_build_rows_hook), or in bulk from the data
// nodes' sorted word streams (storage/ftidx.h); 245 for an online build or
// while the walker is not installed. The last two arguments are not read.
void build_fullt_index(Index *index, Table *table, bool online, int a, int b);
// The way build_fullt_index takes (FTIDX_BUILD_ROWS or FTIDX_BUILD_BULK):
// ftidx_build_way's, but row by row while the data nodes' picking service
// is not served.
int ftidx_chosen_way(const Table *t);
// The build of a global partitioned full-text index: row by row.
void build_global_ftidx(Index *index, Table *table);
// The row-by-row build of a full-text index; the executor installs it.
extern void (*ftidx_build_rows_hook)(Index *x, Table *t);
