// Stand-in of the row makers of system views whose modules are not built
// yet. Each has the maker signature (context, row vector) and raises "not
// supported" (245): a view never answers "no rows" for state it cannot
// read. The owning module replaces its makers here when it is built.
#pragma once

#include "frame/containers.h"

struct MemCtx;
struct SRow;

// SYS_ALL_RESTORES: one row per running backup or restore of this node.
void sys_restores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
