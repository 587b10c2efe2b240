// What defining indexes asks of the index kinds not built yet (R-tree and
// full-text indexes): their builders. Stand-ins: both are not supported
// (245). The full-text filter, lexer and vocabulary loaders are those of
// storage/vocable.h.
#pragma once

struct Index;
struct Table;

void build_rtree_index(Index *index, Table *table, bool online, int a, int b);
void build_fullt_index(Index *index, Table *table, bool online, int a, int b);
