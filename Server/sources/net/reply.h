// Reply messages written by the connection layer itself: the cursor list and
// output parameters ('P'); the shared writers are in types/reply.h.
#pragma once

#include <cstdint>

#include "net/dbc.h"
#include "types/reply.h"

// SHOW CURSORS: one row per cursor of the session.
void send_cursors_info(DBC *dbc);
// The 'P' messages of the output parameters among the first count records,
// then the rows of the cursors they return.
void send_qry_out_params(DBC *dbc, ZPParam *params, int count);
// A function's REF CURSOR result: with RETURN_CURSOR_ID on, 'O', 1008 and
// the cursor's name (its length + 1 and the name with its zero byte; a
// 4-byte zero for none), the cursor then staying open for the connection
// (off the procedure-cursor list); off, the cursor's rows as a result set,
// after which it is closed.
void send_cursor_result(DBC *dbc, const ZPVar *v);
