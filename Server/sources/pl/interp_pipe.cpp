// PIPE_ROW, the instruction of PIPE ROW in a pipelined function, and the
// row sink through which a table-function scan receives the piped rows.
//
// Under a table-function scan (TABLE(f(...)) in a FROM clause) the scan
// opens a sink before it evaluates the function: every row the function
// pipes is appended to the sink's nested table, which the scan then reads
// as the function's value, so filters, joins, aggregates and ORDER BY see
// each row. Outside a scan the row goes to the client at once as an 'R'
// message. Either way every 200 rows the run checks whether it should
// stop: a cancelled statement ends it; a client that sent "." makes it
// continue at the exit address.
//
// Each PIPE_ROW reads its own row description (the words after its exit
// address), so two pipelined functions of different row types in one run
// each get their own.
#include <cstring>

#include "executor/plcoll_read_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "pl/interp_member_ops.h"
#include "pl/pl_coll_reads.h"
#include "pl/pls_coll.h"
#include "types/type_table.h"

namespace {

// The rows piped under one table-function scan, and the sink it hides.
struct PlPipeSink {
  PlPipeSink *prev;
  PlsTab *rows;  // made by the first row; owned until the scan takes it
};
thread_local PlPipeSink *pl_pipe_sink = nullptr;

// The word after the row description starting at words[pos].
int32_t pipe_desc_end(const int32_t *words, int32_t pos, int depth = 0) {
  const int32_t t = words[pos++];
  if (t == TID_RECORD && depth < 64) {
    const int32_t n = words[pos++];
    for (int32_t i = 0; i < n; i++) pos = pipe_desc_end(words, pos, depth + 1);
  }
  return pos;
}

void *pipe_open() {
  auto *s = static_cast<PlPipeSink *>(mc_alloc0(curr_mem(), sizeof(PlPipeSink)));
  s->prev = pl_pipe_sink;
  pl_pipe_sink = s;
  return s;
}

// Puts the hidden sink back; the rows piped into this one (owned by the
// caller from now on), or null when none was piped.
PlsObj *pipe_close(void *token) {
  auto *s = static_cast<PlPipeSink *>(token);
  pl_pipe_sink = s->prev;
  PlsObj *rows = reinterpret_cast<PlsObj *>(s->rows);
  mc_free(s);
  return rows;
}

const char kZeroColumn[4] = {0, 0, 0, 0};

// Writes one column: the output operation of type t, or four zero bytes
// for a NULL value or a type without one.
void pipe_column(SessionState *conn, TType *t, ZPVar *v) {
  if (v == nullptr || var_is_null(v) || t == nullptr || t->output == nullptr) {
    dbc_send(conn, kZeroColumn, 4);
    return;
  }
  t->output(v, conn);
}

// Sends the row v of the description at words[pos] as an 'R' message.
void pipe_send(SessionState *conn, const int32_t *words, int32_t pos, ZPVar *v) {
  dbc_send(conn, "R", 1);
  try {
    const int32_t t = words[pos];
    PlsObj *obj = var_is_null(v) ? nullptr : var_pls_obj(v);
    if (t == TID_RECORD) {
      const int32_t n = words[pos + 1];
      int32_t p = pos + 2;
      PlsRec *rec = pls_kind(obj) == PLS_RECORD ? reinterpret_cast<PlsRec *>(obj) : nullptr;
      for (int32_t i = 0; i < n; i++) {
        const int32_t mt = words[p];
        p = pipe_desc_end(words, p);
        ZPVar *cell = rec != nullptr && i < rec->count ? &rec->fields[i] : nullptr;
        pipe_column(conn, mt == TID_RECORD ? nullptr : pl_resolve_tid(mt), cell);
      }
    } else if (pls_kind(obj) == PLS_OBJECT) {
      auto *o = reinterpret_cast<PlsObject *>(obj);
      for (int32_t i = 0; i < o->count; i++) pipe_column(conn, pl_resolve_tid(o->attr_types[i]), o->attrs[i]);
    } else {
      pipe_column(conn, pl_resolve_tid(t), v);
    }
  } catch (const ZPEx &) {
    dbc_send(conn, kZeroColumn, 4);
    throw;
  }
}

// The stop check of every 200th row under a scan: a cancelled statement,
// or a client that has gone, leaves the run.
void pipe_check_cancel(PlRun &r) {
  int32_t *kill = &r.thd->abort_code;
  SessionState *sess = r.thd->conn;
  const bool cancelled =
      __atomic_load_n(kill, __ATOMIC_ACQUIRE) != 0 && __atomic_exchange_n(kill, 0, __ATOMIC_ACQ_REL) == 101;
  if (cancelled || (sess != nullptr && !pl_conn_alive_hook(sess))) {
    pl_release_range(r, r.frames[r.entry_level + 1].var_base, r.top);
    pl_restore_thread(r, r.frames[r.entry_level + 1].var_base);
    zp_raise(ZP_ABORT, ERR_ABORT);
  }
}

}  // namespace

void pl_install_pipe_sink() {
  plcoll_reads.pipe_open = pipe_open;
  plcoll_reads.pipe_close = pipe_close;
}

// PIPE_ROW exit desc..: pops the row; under a scan appends it to the scan's
// rows, else sends it to the client. Every 200 rows: under a scan the
// cancel check, else a flush and the client's stop request.
void pl_op_pipe_row(PlRun &r) {
  ZPVar *v = &r.stack[r.top - 1];
  const int32_t exit_at = r.code[r.ip + 1];
  const int32_t desc = r.ip + 2;
  int32_t next = pipe_desc_end(r.code, desc);
  if (PlPipeSink *s = pl_pipe_sink) {
    if (s->rows == nullptr) {
      CurrMemScope in(r.ex->coll_mem != nullptr ? r.ex->coll_mem : curr_mem());
      s->rows = make_pls_tab(-1, false, r.code[desc]);
    }
    append_tab_with_data(s->rows, v, false);
    pl_release(v);
    r.top--;
    if (++r.pipe_rows >= 200) {
      r.pipe_rows = 0;
      pipe_check_cancel(r);
    }
    r.ip = next;
    return;
  }
  SessionState *conn = r.thd->conn;
  if (conn == nullptr) pl_leave(r, ERR_NO_SUPPORT);
  pl_publish(r);
  pipe_send(conn, r.code, desc, v);
  pl_release(v);
  r.top--;
  if (++r.pipe_rows >= 200) {
    r.pipe_rows = 0;
    dbc_flush(conn);
    if (dbc_has_input(conn)) {
      char c = 0;
      dbc_read(conn, &c, 1);
      if (c == '.') next = exit_at;
    }
  }
  r.ip = next;
}
