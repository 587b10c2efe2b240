// Stand-ins of the parts of a table's definition that the table loader hands
// to their own modules: parsed defaults. Until those modules exist, a table
// whose catalog rows need one of them is refused with "not supported"
// (245), never loaded without that part; a table whose rows need none of
// them loads.
#pragma once

#include <cstdint>

struct Eval;
struct MemCtx;
struct Table;
struct TType;

// Whether system table systab holds a row of database db whose integer
// column key equals id: how the stand-ins tell a table that needs them.
bool catalog_has_row(const char *systab, int db, const char *key, int id);
