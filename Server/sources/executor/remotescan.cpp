// The remote table scan: see remotescan.h.
#include "executor/remotescan.h"

#include <cstring>
#include <string>

#include "catalog/remote_table.h"
#include "catalog/table.h"
#include "executor/expr_eval.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

char *dup(MemCtx *ctx, const char *s) { return s != nullptr ? mc_strdup(ctx, s) : nullptr; }

}  // namespace

RemoteScan::RemoteScan(MemCtx *ctx, RemoteTable *rt, Eval **tgts, int n, Eval *filt, uint16_t step, uint16_t input)
    : Scan(TAG_REMOTE_SCAN, static_cast<int32_t>(sizeof(RemoteScanState))) {
  targets = tgts;
  target_num = n;
  filter = filt;
  step_no = step;
  input_no = input;
  db_type = rt->db_type;
  port = rt->port;
  db_id = rt->db_id;
  host = dup(ctx, rt->host);
  database = dup(ctx, rt->rdb_name);
  table_name = dup(ctx, rt->full_name != nullptr ? rt->full_name : rt->name);
  user = dup(ctx, rt->user_name);
  link_name = dup(ctx, rt->link_name);
  query_text = dup(ctx, rt->query_text);
  connect_str = dup(ctx, rt->connect_str);
  shown_name = dup(ctx, rt->name);
  col_count = rt->field_num;
  columns = static_cast<Field *>(mc_alloc0(ctx, sizeof(Field) * static_cast<size_t>(col_count > 0 ? col_count : 1)));
  for (int i = 0; i < col_count; i++) {
    columns[i] = rt->fields[i];
    columns[i].name = dup(ctx, rt->fields[i].name);
    columns[i].type_name = dup(ctx, rt->fields[i].type_name);
  }
  target_cols = static_cast<int32_t *>(mc_alloc0(ctx, sizeof(int32_t) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int i = 0; i < n; i++) {
    const Eval *e = tgts[i];
    const bool plain = e != nullptr && e->tag == T_EvFieldVal && reinterpret_cast<const EvFieldVal *>(e)->col_no >= 0;
    target_cols[i] = plain ? reinterpret_cast<const EvFieldVal *>(e)->col_no : -1;
  }
}

// Contract: "SELECT ", then for a link of kind 1 to 3 with a target that
// reads ROWID (the column after the table's) every column but a hidden
// label column, each followed by ',', and "ROWID ", else "* "; then
// " FROM " and the table. Names that are no plain identifiers are quoted.
char *RemoteScan::remote_query_str() const {
  bool rowid = false;
  if (db_type >= 1 && db_type <= 3)
    for (int i = 0; i < target_num && !rowid; i++) {
      const Eval *e = targets[i];
      rowid = e != nullptr && e->tag == static_cast<NodeTag>(891) &&
              reinterpret_cast<const EvFieldVal *>(e)->col_no == col_count;
    }
  std::string sql = "SELECT ";
  char name[1100];
  if (rowid) {
    for (int i = 0; i < col_count; i++) {
      if (columns[i].hidden && columns[i].zls_opt) continue;
      name[0] = 0;
      remote_put_ident(name, 1024, columns[i].name, false);
      sql += name;
      sql += ",";
    }
    sql += "ROWID ";
  } else {
    sql += "* ";
  }
  sql += " FROM ";
  name[0] = 0;
  remote_put_ident(name, 1024, table_name, true);
  sql += name;
  return mc_strdup(curr_mem(), sql.c_str());
}

void RemoteScan::free_cur(RemoteScanState *s) const {
  Record *r = s->cur;
  if (r == nullptr) return;
  Thd *thd = curr_thd();
  if (thd->cur_values == r) thd->cur_values = nullptr;
  for (int i = 0; i < r->col_num; i++) var_free(&r->cols[i]);
  mc_free(r);
  s->cur = nullptr;
}

void RemoteScan::clear_values(RemoteScanState *s) const {
  if (s->op.values == nullptr) return;
  for (int i = 0; i < target_num; i++) {
    var_free(&s->op.values[i]);
    s->op.values[i] = ZPVar{};
  }
}

// Contract: the targets over rec, the current values row with no
// serialized current row, each cell as var_set_null and then compute_expr
// leave it: a plain column target takes rec's cell as the column
// evaluator reads a record (borrowed, NULL past rec's cells), the others
// are evaluated. A column is the common target, read row after row.
void RemoteScan::eval_row(const Record *rec, char *ws) const {
  ZPVar *vals = st(ws)->op.values;
  for (int i = 0; i < target_num; i++) {
    ZPVar *v = &vals[i];
    const int32_t c = target_cols[i];
    if (c < 0) {
      var_set_null(v);
      compute_expr(targets[i], v, ws);
      continue;
    }
    if (v->flags2 & VAR2_OWNS_OBJ) var_clear(v);
    if (c < rec->col_num && !var_is_null(&rec->cols[c])) {
      ev_borrow(v, &rec->cols[c]);
    } else {
      v->len = 0;
      v->flags = 0;
      v->flags2 = 0;
      v->val.i8 = 0;
    }
  }
}

void RemoteScan::init(char *ws) {
  RemoteScanState *s = st(ws);
  stop(ws);
  values_free(s->op.values, target_num);
  std::memset(static_cast<void *>(s), 0, sizeof(RemoteScanState));
  s->op.values = values_alloc(target_num);
}

// Contract: a constant filter that is not TRUE opens no session; a
// session of the link's kind logs in (1167 naming the link when it
// cannot) and sends the statement; nothing of it is kept when this fails.
// No result: no rows, the session released.
bool RemoteScan::begin(char *ws) {
  RemoteScanState *s = st(ws);
  if (s->op.done) return false;
  s->op.rows = 0;
  if (const_guard(ws, filter)) return false;
  stop(ws);
  if (link_session_calls.make == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  try {
    s->session = link_session_calls.make(db_type);
    remote_login(s->session, db_id, link_name, db_type, host, port, database, user, connect_str);
    char *text = query_text != nullptr ? mc_strdup(curr_mem(), query_text) : remote_query_str();
    try {
      s->result = s->session->DirectExcute(text);
      if (s->result != nullptr) s->result->SetFieldParam(col_count, columns);
    } catch (...) {
      mc_free(text);
      throw;
    }
    mc_free(text);
  } catch (...) {
    stop(ws);
    throw;
  }
  if (s->result == nullptr) {
    stop(ws);
    s->op.done = 1;
    return false;
  }
  return true;
}

// Contract: each remote record becomes the current values row; the filter
// decides; the targets are computed over it. At the end the cells are
// cleared and the session released; a remote error (a failed statement,
// or an error reply among the rows) raises 1323 with its text or the
// table's name, never as an end of the rows.
bool RemoteScan::next(char *ws) {
  RemoteScanState *s = st(ws);
  if (!row_step(ws)) return false;
  if (s->result == nullptr) {
    clear_values(s);
    return false;
  }
  Thd *thd = curr_thd();
  for (;;) {
    // The next row is decoded into the storage of the current one (its
    // cell buffers kept), which is handed over and no longer ours.
    Record *prev = s->cur;
    s->cur = nullptr;
    if (prev != nullptr && thd->cur_values == prev) thd->cur_values = nullptr;
    Record *rec = s->result->GetNextRecordInto(prev);
    if (rec == nullptr) {
      const bool failed = !s->result->ResultIsOk();
      std::string why;
      if (failed) {
        const char *t = s->result->GetErrInfo();
        why = t != nullptr && *t ? t : (table_name != nullptr ? table_name : "");
      }
      clear_values(s);
      stop(ws);
      if (failed) zp_raise(ZP_ERROR, ERR_DBLINK_2045, mc_strdup(curr_mem(), why.c_str()));
      return false;
    }
    s->cur = rec;
    thd->cur_values = rec;
    cur_row().body = nullptr;
    if (!cond_holds(filter, ws)) continue;
    eval_row(rec, ws);
    return true;
  }
}

void RemoteScan::stop(char *ws) {
  RemoteScanState *s = st(ws);
  free_cur(s);
  if (s->result != nullptr) {
    LinkResult *r = s->result;
    s->result = nullptr;
    delete r;
  }
  if (s->session != nullptr) {
    LinkSession *x = s->session;
    s->session = nullptr;
    delete x;
  }
}

void RemoteScan::clean(char *ws) {
  RemoteScanState *s = st(ws);
  stop(ws);
  values_free(s->op.values, target_num);
}

int RemoteScan::run(char *, uint64_t, int, PE *, uint32_t, PE, int32_t, int32_t, Eval **, XVector<EjeNode> &,
                    XVector<EjeNode> *) {
  zp_raise(ZP_ERROR, ERR_DBLINK_2048);
}
