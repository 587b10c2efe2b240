// Multi-table INSERT and INSERT through views; see exec_insert_multi.h.
#include "sql/exec_insert_multi.h"

#include <cstring>

#include "catalog/row_hooks_iface.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/view.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "executor/withqry.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "sql/exec_delete.h"
#include "sql/exec_insert.h"
#include "sql/exec_insert_rows.h"
#include "sql/plan_entry.h"
#include "sql/plan_insert.h"
#include "sql/plan_target.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "txn/transctl.h"
#include "types/reply.h"

namespace exec_insert_multi {
namespace {

using namespace exec_insert;

constexpr auto kErrInFunction = static_cast<ZPErrNo>(984);  // data changes inside a function called from SQL

// The statement's zeroed workspace, freed with it.
struct Workspace {
  char *ws;
  explicit Workspace(int32_t len) : ws(ws_alloc(curr_mem(), len > 0 ? (len + 15) & ~15 : 16)) {}
  ~Workspace() { mc_free(ws); }
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;
};

// The count message 'U' of a statement the client sent itself.
void send_u(Thd *thd, int32_t n) {
  if (!top_level(thd)) return;
  dbc_send(thd->conn, "U", 1);
  reply_i32(thd->conn, n);
}

// The table of one INTO clause: the plan's, or the temporary table opened
// by its ids (191 when it cannot be opened).
Table *clause_table(InsertNode *n) {
  Table *t = n->table;
  if (t == nullptr) t = open_table(n->db_id, n->table_id, LOCK_NONE);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
  return t;
}

// Reads a source query to its end, calling row() for each of its rows: its
// WITH items are materialised first; the operator is stopped and the WITH
// items cleaned however the reading ends (the first error is the one that
// passes on). A query without an operator (no FROM) has one row, unless
// one_row is false (LIMIT 0).
template <typename F>
void read_rows(Thd *thd, List *with_list, Scan *op, bool one_row, char *ws, F &&row) {
  bool begun = false;
  try {
    foreach_cell(c, with_list) static_cast<WithQry *>(lfirst(c))->prepare(ws);
    if (op == nullptr) {
      if (one_row) row();
    } else {
      op->init(ws);
      begun = true;
      if (op->begin(ws))
        while (op->next(ws)) row();
    }
  } catch (...) {
    ThdErrSave saved(thd);
    try {
      if (begun) op->stop(ws);
    } catch (ZPEx &) {
    }
    foreach_cell(c, with_list) {
      try {
        static_cast<WithQry *>(lfirst(c))->clean(ws);
      } catch (ZPEx &) {
      }
    }
    saved.restore(thd);
    throw;
  }
  if (begun) {
    op->stop(ws);
    op->clean(ws);
  }
  foreach_cell(c, with_list) static_cast<WithQry *>(lfirst(c))->clean(ws);
}

// One INTO clause of the running statement: its plan, table and row record.
struct Into {
  InsertNode *node;
  Table *table;
  Eval **row;  // the clause's value array over the source row
  Record *rec;
};

// Fills the clause's row record: each column from the value array, computed
// from the current source row (vals null) or taken from the values kept of
// it, then the identity rule; a column without an entry takes its default.
void build_row(const Into &in, const ZPVar *vals, char *ws) {
  Record *rec = in.rec;
  for (int i = 0; i < in.table->field_num; i++) {
    ZPVar *cell = &rec->cols[i];
    if (in.row[i] == nullptr) {
      insert_default_val(in.table, rec, i);
    } else {
      if (vals != nullptr)
        var_copy(cell, &vals[i]);
      else
        compute_column(in.table, i, in.row[i], cell, ws);
      insert_identity_rule(in.table, rec, i);
    }
    cell->flags &= static_cast<uint8_t>(~kFlag04);
    cell->flags2 |= kAssigned;
  }
}

// Counts the change, stores the built row and gives its cells back; a
// stored row adds 1 to the session's row counter and sets its found flag.
void store_row(const Into &in, SessionState *dbc) {
  struct Release {
    Record *rec;
    ~Release() { exec_insert::release_cells(rec); }
  } release{in.rec};
  dml_check_change(in.node->options, true);
  const ROWID id = insert_table_row(in.table, in.rec, in.node->options);
  if (id.pos != kNoRowPos && dbc != nullptr) {
    dbc->row_count++;
    dbc->found = 1;
  }
}

// What a multi-table INSERT keeps of one source row when the source reads
// a target: the clause and the values computed for it.
struct KeptRow {
  int32_t into;
  ZPVar *vals;
};

// The execution state of one multi-table INSERT.
struct MultiRun {
  InsertMultiTabNode *root;
  Thd *thd;
  SessionState *dbc;
  char *ws;
  Into *intos = nullptr;  // the WHEN clauses' INTO clauses in order, then ELSE's
  int32_t into_num = 0;
  int32_t *when_first = nullptr;  // per WHEN clause: its first entry of intos and count
  int32_t *when_count = nullptr;
  int32_t else_first = 0, else_count = 0;
  LinkMem *kept_mem = nullptr;  // the kept rows, when the source reads a target
  List *kept = nullptr;

  MultiRun(InsertMultiTabNode *r, char *w) : root(r), thd(curr_thd()), dbc(thd->conn), ws(w) {}
  ~MultiRun() {
    for (int i = 0; i < into_num; i++)
      if (intos[i].rec != nullptr) {
        exec_insert::release_cells(intos[i].rec);
        mc_free(intos[i].rec);
      }
    mc_free(intos);
    mc_free(when_first);
    mc_free(when_count);
    if (kept_mem != nullptr) destroy_mem_ctx(&kept_mem->head);
  }
  MultiRun(const MultiRun &) = delete;
  MultiRun &operator=(const MultiRun &) = delete;

  // Opens every INTO clause's table and passes it through INSERT's target
  // guard (a table a plain INSERT may not write is refused before any row
  // is read); each clause gets its row record.
  void open_intos() {
    const int whens = root->when_num;
    int n = length(root->else_inserts);
    for (int i = 0; i < whens; i++) n += length(root->when_inserts[i]);
    intos = static_cast<Into *>(mc_alloc0(curr_mem(), sizeof(Into) * static_cast<size_t>(n > 0 ? n : 1)));
    const size_t slots = sizeof(int32_t) * static_cast<size_t>(whens > 0 ? whens : 1);
    when_first = static_cast<int32_t *>(mc_alloc0(curr_mem(), slots));
    when_count = static_cast<int32_t *>(mc_alloc0(curr_mem(), slots));
    auto add = [&](List *clauses) {
      foreach_cell(c, clauses) {
        auto *node = static_cast<InsertNode *>(lfirst(c));
        Table *t = clause_table(node);
        target_guard(node, t, thd, true);
        Into &in = intos[into_num++];
        in.node = node;
        in.table = t;
        in.row = static_cast<Eval **>(lfirst(node->value_rows));
        in.rec = make_record(curr_mem(), t->field_num);
      }
    };
    for (int i = 0; i < whens; i++) {
      when_first[i] = into_num;
      add(root->when_inserts[i]);
      when_count[i] = into_num - when_first[i];
    }
    else_first = into_num;
    add(root->else_inserts);
    else_count = into_num - else_first;
  }

  // The clauses the current source row goes to, in statement order: a WHEN
  // clause whose condition is TRUE (NULL is not) or that has none; INSERT
  // FIRST ends the row at the first clause taken; the ELSE clauses when no
  // clause with a condition was taken.
  template <typename F>
  void route(F &&each) {
    bool matched = false;
    for (int i = 0; i < root->when_num; i++) {
      Eval *cond = root->when_conds[i];
      if (cond != nullptr) {
        ZPVar v{};
        compute_expr(cond, &v, ws);
        const bool taken = var_is_true(&v);
        var_free(&v);
        if (!taken) continue;
      }
      for (int k = 0; k < when_count[i]; k++) each(when_first[i] + k);
      if (root->all == 0) return;
      if (cond != nullptr) matched = true;
    }
    if (!matched)
      for (int k = 0; k < else_count; k++) each(else_first + k);
  }

  // One source row, inserted at once.
  void insert_now() {
    route([&](int i) {
      build_row(intos[i], nullptr, ws);
      store_row(intos[i], dbc);
    });
  }

  // One source row, kept: for each clause it goes to, the values of the
  // clause's columns computed now (deep copies).
  void keep() {
    if (kept_mem == nullptr) kept_mem = create_link_mem(curr_mem(), false);
    MemCtx *mem = &kept_mem->head;
    route([&](int i) {
      const Into &in = intos[i];
      const int n = in.table->field_num;
      auto *vals = static_cast<ZPVar *>(mc_alloc0(mem, sizeof(ZPVar) * static_cast<size_t>(n > 0 ? n : 1)));
      auto *k = static_cast<KeptRow *>(mc_alloc0(mem, sizeof(KeptRow)));
      k->into = i;
      k->vals = vals;
      kept = mc_lappend(mem, kept, k);
      for (int c = 0; c < n; c++) {
        if (in.row[c] == nullptr) continue;
        ZPVar tmp{};
        struct FreeTmp {
          ZPVar *v;
          ~FreeTmp() { var_free(v); }
        } free_tmp{&tmp};
        compute_column(in.table, c, in.row[c], &tmp, ws);
        CurrMemScope in_kept(mem);
        var_copy(&vals[c], &tmp);
      }
    });
  }

  // The kept rows, in the order they were read.
  void insert_kept() {
    foreach_cell(c, kept) {
      auto *k = static_cast<KeptRow *>(lfirst(c));
      build_row(intos[k->into], k->vals, ws);
      store_row(intos[k->into], dbc);
    }
  }

  // The source query's rows, each inserted at once or kept.
  void read_source() {
    SelectNode *src = root->source;
    const bool keep_first = root->source_reads_target != 0;
    read_rows(thd, src->with_list, src->root, src->limit_count != 0, ws, [&] { keep_first ? keep() : insert_now(); });
  }
};

// ---- INSERT through a view -------------------------------------------------------------------

// The view's INSTEAD OF triggers at statement level; true when one ran.
bool view_stmt_triggers(View *v) { return try_run_view_trigger(v, 2, 1, 2, nullptr, nullptr) != 0; }

// Makes rec the thread's new-row record for the scope; the previous one is
// put back however the scope ends.
struct NewRowScope {
  Thd *thd;
  Record *saved;
  NewRowScope(Thd *t, Record *rec) : thd(t), saved(t->new_rec) { t->new_rec = rec; }
  ~NewRowScope() { thd->new_rec = saved; }
  NewRowScope(const NewRowScope &) = delete;
  NewRowScope &operator=(const NewRowScope &) = delete;
};

// The INSTEAD OF row triggers with rec as the NEW row.
void view_row_triggers(Thd *thd, View *v, Record *rec) {
  NewRowScope as_new(thd, rec);
  try_run_view_trigger(v, 1, 1, 2, rec, nullptr);
}

// Builds the view row from one value array: each named column computed
// into its cell, every other column left NULL.
void build_view_row(Record *rec, Eval **row, char *ws) {
  for (int i = 0; i < rec->col_num; i++) {
    if (row[i] == nullptr) continue;
    ZPVar *cell = &rec->cols[i];
    compute_expr(row[i], cell, ws);
    cell->flags &= static_cast<uint8_t>(~kFlag04);
    cell->flags2 |= kAssigned;
  }
}

// The checks every INSERT through a view starts with: a view to write
// through (191 without one), no data change inside a function called from
// SQL (984).
View *checked_view(InsertNode *root, Thd *thd) {
  auto *v = static_cast<View *>(root->view);
  if (v == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
  if (thd->in_func != 0) zp_raise(ZP_ERROR, kErrInFunction);
  return v;
}

// RETURNING of a view row: the targets read the NEW row.
void view_returning(Thd *thd, InsertNode *root, Record *rec, ZPVar *cells, char *ws) {
  NewRowScope as_new(thd, rec);
  for (int i = 0; i < root->target_num; i++) compute_expr(root->targets[i].value, &cells[i], ws);
}

}  // namespace
}  // namespace exec_insert_multi

using namespace exec_insert_multi;

// Contract: a batch request is refused (1276) before anything is read; the
// session's row counter starts at 0; every INTO table passes INSERT's
// target guard first; each source row goes to the clauses it takes, or,
// when the source reads an INTO table, every source row is read (with its
// clauses and their values) before the first is inserted; an error stops
// the source and passes on; at the end 'U' with the rows inserted. No
// statement trigger runs and no database lock is released here.
void do_insert_multi_tab(InsertMultiTabNode *root) {
  Thd *thd = curr_thd();
  if (thd->batch_rows > 1) zp_raise(ZP_ERROR, ERR_TAB_5266);
  SessionState *dbc = thd->conn;
  if (dbc != nullptr) {
    dbc->row_count = 0;
    dbc->found = 0;
  }
  Workspace ws(root->ws_len);
  MultiRun run(root, ws.ws);
  run.open_intos();
  run.read_source();
  run.insert_kept();
  send_u(thd, dbc != nullptr ? dbc->row_count : 0);
}

// Contract: the clause's table opened (or the plan's); its row computed
// from the current source row in ws (1211 for a value that fails), the
// identity rule applied, defaults for the columns without a value; the
// change counted; a stored row counts in the session's row counter.
void insert_one_table(InsertNode *target, char *workspace) {
  Into in{target, clause_table(target), static_cast<Eval **>(lfirst(target->value_rows)), nullptr};
  exec_insert::RowRec row(in.table);
  in.rec = row.rec;
  build_row(in, nullptr, workspace);
  store_row(in, curr_thd()->conn);
}

// Contract: a batch request goes to the batch variant; 984 inside a
// function called from SQL; RETURNING ... INTO needs the INTO binding of PL
// variables, which is not built yet (245 before any row); a statement-level
// INSTEAD OF trigger replaces the rows (no row trigger, no 'U'); otherwise
// each VALUES row or source row becomes the NEW row of the view's INSTEAD
// OF row triggers, with NULL in every column the statement does not name,
// and 'U' reports the rows handed over. The session's row counter is not
// touched. The statement's database lock is released at its end.
void do_insert_view(InsertNode *root) {
  Thd *thd = curr_thd();
  if (thd->batch_rows > 1) {
    do_bulk_insert_view(root);
    return;
  }
  Workspace ws(root->ws_len);
  View *v = checked_view(root, thd);
  if (root->into_flag != 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (!view_stmt_triggers(v)) {
    exec_insert::RowRec row(v->col_count);
    Record *rec = row.rec;
    int32_t count = 0;
    if (root->root != nullptr) {
      Eval **vals = static_cast<Eval **>(lfirst(root->value_rows));
      read_rows(thd, root->with_list, root->root, true, ws.ws, [&] {
        count++;
        build_view_row(rec, vals, ws.ws);
        view_row_triggers(thd, v, rec);
        exec_insert::release_cells(rec);
      });
    } else {
      const int nret = root->target_num;
      ZPVar *ret = nret > 0 ? values_alloc(nret) : nullptr;
      struct RetCells {
        ZPVar *&v;
        int n;
        ~RetCells() { values_free(v, n); }
      } ret_guard{ret, nret};
      foreach_cell(r, root->value_rows) {
        count++;
        build_view_row(rec, static_cast<Eval **>(lfirst(r)), ws.ws);
        view_row_triggers(thd, v, rec);
        if (nret > 0) view_returning(thd, root, rec, ret, ws.ws);
        exec_insert::release_cells(rec);
      }
    }
    send_u(thd, count);
  }
  exec_insert::release_db_lock(thd->db_id);
}

// Contract: the batch row count is taken and set to 0; only a plan of one
// VALUES row without RETURNING runs per batch row (245 otherwise); 984
// inside a function; a statement-level INSTEAD OF trigger replaces every
// row; each batch row reads the next parameter row and runs as a command of
// its own, so that an error at row k ('U' k at top level, then the error)
// leaves the rows before it; at the end the found flag, the row counter n
// and 'U' n.
void do_bulk_insert_view(InsertNode *root) {
  Thd *thd = curr_thd();
  const int n = thd->batch_rows;
  thd->batch_rows = 0;
  if (length(root->value_rows) != 1 || root->target_num != 0 || root->root != nullptr)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Workspace ws(root->ws_len);
  View *v = checked_view(root, thd);
  if (!view_stmt_triggers(v)) {
    exec_insert::RowRec row(v->col_count);
    Record *rec = row.rec;
    Eval **vals = static_cast<Eval **>(lfirst(root->value_rows));
    DmlBatchParams params(thd);
    TransCtl *trans = thd->curr_trans;
    for (int k = 0; k < n; k++) {
      params.row(k);
      try {
        build_view_row(rec, vals, ws.ws);
        view_row_triggers(thd, v, rec);
        exec_insert::release_cells(rec);
        if (trans != nullptr && trans->active) split_command(trans);
      } catch (const ZPEx &) {
        send_u(thd, k);
        throw;
      }
    }
    if (trans != nullptr) trans->split_cmds = 0;
    if (thd->conn != nullptr) {
      thd->conn->found = 1;
      thd->conn->row_count = n;
    }
    send_u(thd, n);
  }
  exec_insert::release_db_lock(thd->db_id);
}
