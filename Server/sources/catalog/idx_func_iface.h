// What the key-list parser uses of the analysis of a function key of an
// index (the CREATE INDEX forming). Stand-in until that analysis is built:
// a function key raises "not supported" (245), so a table with one fails to
// load rather than loading with a key it cannot compute.
#pragma once

#include "catalog/index.h"

struct IndexElem;
struct MemCtx;
struct Table;

// The key entry of a function element of CREATE INDEX over table t; every
// node and value it keeps comes from ctx.
IdxField parse_func_idx_elem(MemCtx *ctx, Table *table, IndexElem *elem);
