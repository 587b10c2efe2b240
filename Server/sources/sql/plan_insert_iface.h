// Stand-in of the INSERT plan root for the MERGE planner, until INSERT
// planning exists: the root that carries the single value row MERGE inserts
// when no target row matches.
#pragma once

#include <cstdint>

struct Eval;
struct InsertNode;
struct MemCtx;
struct Table;

// The INSERT root of one value row (col_num entries by column number) into
// table t, allocated in ctx: a temporary table recorded by its ids, any
// other by its record. Raises "not supported" (245) until the INSERT root
// exists.
InsertNode *make_insert_row_node(MemCtx *ctx, Table *t, int32_t col_num, Eval **row);
