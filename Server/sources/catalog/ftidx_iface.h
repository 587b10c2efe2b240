// What defining indexes asks of the index kinds: the builders of R-tree
// indexes (not built yet: 245) and of full-text indexes. The full-text
// filter, lexer and vocabulary loaders are those of storage/vocable.h.
#pragma once

struct Index;
struct Table;

void build_rtree_index(Index *index, Table *table, bool online, int a, int b);
// Fills a new full-text index from the table's rows, row by row through
// the row-by-row walker of the executor (ftidx_build_rows_hook); 245 for
// an online build or while the walker is not installed.
void build_fullt_index(Index *index, Table *table, bool online, int a, int b);
// The row-by-row build of a full-text index; the executor installs it.
extern void (*ftidx_build_rows_hook)(Index *x, Table *t);
