// What defining indexes asks of the index kinds not built yet (R-tree and
// full-text indexes): their builders and the full-text filter,
// lexer and vocabulary loaders. Stand-ins: the filter and lexer loaders are
// empty and return no handle; loading a vocabulary and the two builders
// are not supported (245).
#pragma once

struct Filter;
struct Index;
struct Lexer;
struct Table;
struct VocableTable;

Filter *load_filter(const char *name);
Lexer *load_lexer(const char *name);
// Null without a name; a named vocabulary raises 245.
VocableTable *load_vocable_table(const char *name, bool force);

void build_rtree_index(Index *index, Table *table, bool online, int a, int b);
void build_fullt_index(Index *index, Table *table, bool online, int a, int b);
