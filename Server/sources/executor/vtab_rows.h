// The rows of the virtual system tables (ids 101 to 179): the dispatch from
// a table id to the row maker of the module that owns the state, the makers
// that belong to the executor (DUAL, SYS_MONITORS, SYS_VARS) and the rows
// of the typed registries (types, operators, functions, conversions,
// transactions, overflow stores) turned into SRow images.
//
// Every maker appends one SRow per row, made in the context it is given,
// with the columns the catalog defines for the table. A cluster-wide twin
// (id above 149) uses the maker of its node-local table.
#pragma once

#include <cstdint>

#include "frame/containers.h"

struct MemCtx;
struct SRow;

typedef void (*VtabMaker)(MemCtx *ctx, XVector<SRow *> &rows);

// Makers of views whose state lives above the executor (the client
// sessions, the server threads and the statements they serve, the tracked
// client addresses, the trust rules and the scanning session's variables),
// and the context of the network layer for the
// NET_MEM counter. The session layer installs them when it starts; a view
// whose maker is missing raises "not supported" (245).
struct VtabUpper {
  VtabMaker sessions;          // SYS_SESSIONS
  VtabMaker thd_status;        // SYS_THD_STATUS
  VtabMaker thd_session;       // SYS_THD_SESSION
  VtabMaker forbidden_ips;     // SYS_FORBIDDEN_IPS
  VtabMaker black_white_list;  // SYS_BLACK_WHITE_LIST
  VtabMaker session_vars;      // the session variables' rows of SYS_VARS
  MemCtx *net_mem;             // reported as NET_MEM
  // Raises 168 unless the thread's user may read every user's statements
  // (the log tables and their twins); while none is installed nobody may.
  void (*check_admin)();
};
extern VtabUpper vtab_upper;

// Table ids of the virtual tables the executor names.
enum : int32_t {
  VT_DUAL = 101,
  VT_LAST_LOCAL = 149,  // ids above are the cluster-wide twins
  VT_MONITORS = 130,
  VT_MONITOR_ROWS = 42,
};

// The node-local table whose maker a table id uses: a twin's local table,
// otherwise the id itself.
int32_t vtab_local_id(int32_t table_id);

// Appends the rows of virtual table table_id, made in ctx (dispatch on the
// id; nothing for an id without a maker, 245 for a maker not built yet).
void make_vtab_rows(MemCtx *ctx, int table_id, XVector<SRow *> &rows);

// DUAL's single row: ID = 1.
void dual_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// One SYS_MONITORS row: NODEID (this node), TARG_NAME, TARG_VALUE (the value
// in decimal, "-" for a negative one).
void add_monitor(MemCtx *ctx, XVector<SRow *> &rows, const char *name, long long value);
// The 42 counters of SYS_MONITORS in their fixed order.
void sys_monitor_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_VARS: the parameter rows (POSITION 1), the system variables
// (POSITION 2), then the scanning session's variables (POSITION 3).
void sys_vars_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
