// Row makers of system views whose modules live above the executor. Each
// has the maker signature (context, row vector); the owning module installs
// its maker at start-up, and until it does the view raises "not supported"
// (245): a view never answers "no rows" for state it cannot read.
#pragma once

#include "frame/containers.h"

struct MemCtx;
struct SRow;

// SYS_ALL_RESTORES: one row per running backup or restore of this node
// (installed by the backup services).
extern void (*restores_rows_hook)(MemCtx *ctx, XVector<SRow *> &rows);
void sys_restores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
