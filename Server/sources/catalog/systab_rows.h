// Row makers of the virtual system tables whose rows come from the frame's
// static tables: SYS_ERR_DEFS from the error table and the parameter rows of
// SYS_VARS from the parameter table.
#pragma once

#include "frame/containers.h"

struct MemCtx;
struct SRow;

// One SYS_ERR_DEFS row per error-table row, in number order: ERR_NO,
// ERR_CODE, ERR_NAME and ERR_STR, the texts in the thread's working
// character set (an empty or unassigned text is empty, not NULL).
void sys_errdefs_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// One SYS_VARS row per parameter (heading rows left out), as the SYS_VARS
// row maker adds them before the session variables.
void append_setup_rows(MemCtx *ctx, XVector<SRow *> &rows);
// One SYS_KEYWORDS row per entry of the lexer's keyword table, in table
// order: KEYWORD and IS_RESERVED, serialised into ctx.
void sys_keywords(MemCtx *ctx, XVector<SRow *> &rows);
