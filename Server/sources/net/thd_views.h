// The server's threads and the statements its task workers serve: the rows
// of SYS_THD_STATUS and SYS_THD_SESSION, and the result sets of SHOW
// THD_STATUS and SHOW SESSION_CMDSTR.
//
// All four show other sessions' users and statements: they refuse (168)
// anyone but the system and the members of DB_ADMIN or DB_AUDIT_ADMIN
// (vtab_check_admin), and the statement texts leave with their secret
// literals masked.
#pragma once

#include "frame/containers.h"

struct MemCtx;
struct SRow;
struct SessionState;

// One row per thread of the thread list: NODEID, ID, TYPE, STATE, CURR_TID,
// WAIT_TYPE, WAIT_OBJ, DATABASE, USER_NAME (a task worker's session user,
// else " "), LOOP_NUM, MEM_SIZE, SCHED_GRP, SCHED_ID, NUMA_ID.
void sys_thd_status_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// One row per task worker that serves a session and runs a statement:
// NODEID, THD_ID, STATE, CURR_TID, SESSION_ID, DATABASE, USER_NAME, VISIT_T,
// SQL (the statement, then ":" and the prepared statement it executes).
void sys_thd_session_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);

// SHOW THD_STATUS: the column header and one row per thread. The caller
// ends the request.
void send_thds_state(SessionState *dbc);
// SHOW SESSION_CMDSTR: the column header and one row per task worker other
// than the calling thread that serves a session and runs a statement. The
// caller ends the request.
void send_conn_sql_cmd(SessionState *dbc);

// Installs the two view makers into the executor's dispatch.
void install_thd_views();
