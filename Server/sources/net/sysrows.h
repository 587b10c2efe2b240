// Cell setters of the rows that the connection layer's system views build
// (sessions, forbidden addresses, trust lists, session variables).
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "types/zpvar.h"

struct List;

struct MemCtx;
struct SRow;

inline void row_i4(ZPVar *v, int32_t x) { var_set_bytes(v, &x, 4); }
inline void row_i8(ZPVar *v, int64_t x) { var_set_bytes(v, &x, 8); }
inline void row_bool(ZPVar *v, bool x) {
  int8_t b = x ? 1 : 0;
  var_set_bytes(v, &b, 1);
}
inline void row_text(ZPVar *v, const char *s) {
  if (s)
    var_set_text(v, s);
  else
    var_set_null(v);
}

// Serialises n cells into a row made in ctx; the cells are then freed and
// left NULL for the next row.
SRow *row_make(MemCtx *ctx, ZPVar *vals, int n);

// The view rows of the forbidden-address cache (SYS_FORBIDDEN_IPS), of the
// trust rules (SYS_BLACK_WHITE_LIST) and the session settings' SYS_VARS
// rows, serialised into ctx.
void sys_forbidden_ips_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
void sys_back_white_list_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
void append_session_var_rows(MemCtx *ctx, XVector<SRow *> &rows);

// The view rows of the sessions (SYS_SESSIONS): one row per session of every
// receive thread's client, active and internal lists, serialised into ctx;
// with only_user 0 or more, only the sessions logged in as or now running
// as that user.
void sys_sessions_rows_maker(MemCtx *ctx, XVector<SRow *> &rows, int only_user = -1);

// The SQL column of SYS_SESSIONS for a session's prepared statements (a
// list of PrepEntry*, sql/prepare.h): one
// line "name:text" per statement (secret literals masked), a text cut to
// 4096 bytes followed by "...", and "......" in place of the statements
// left out once the column passes 16384 bytes. Null when there are none.
// The caller holds the session's prepared-statement mutex.
char *prepared_stmts_text(MemCtx *ctx, const List *first);
