// Query execution and the result-set messages: see exec_select.h.
#include "sql/exec_select.h"

#include <cstring>
#include <string>

#include "catalog/col_default.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/scan.h"
#include "executor/withqry.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram_nodes.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/eval_nodes.h"
#include "sql/cursor.h"
#include "sql/ddl_create_table.h"
#include "sql/dml_into.h"
#include "executor/par_calls.h"
#include "sql/plan_entry.h"
#include "sql/plan_target.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "txn/autonomous.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/numeric/decimal.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

constexpr int kCursorTag = 879;
constexpr int32_t kNumDefaultModifier = 0x00260006;  // precision 38, scale 6

// Whether a result can go anywhere: a session with a transport to write to.
bool has_client(const SessionState *dbc) { return dbc != nullptr && dbc->ops != nullptr && dbc->ops->send != nullptr; }

void send_byte(SessionState *dbc, char c) { dbc_send(dbc, &c, 1); }

void send_i32(SessionState *dbc, int32_t x) {
  const uint32_t u = static_cast<uint32_t>(x);
  const unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                              static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  dbc_send(dbc, b, 4);
}

void send_u16(SessionState *dbc, uint32_t x) {
  const unsigned char b[2] = {static_cast<unsigned char>(x >> 8), static_cast<unsigned char>(x)};
  dbc_send(dbc, b, 2);
}

const CharSet *client_cset(SessionState *dbc) {
  return dbc->sess_cset != nullptr ? dbc->sess_cset : &zp_charset_utf8_general_ci;
}

// Writes name (len stored bytes, UTF-8) converted to the client's set, its
// length first as an i32 (wide) or as the low 16 bits of it. The lexer keeps
// the dot of a quoted name as byte 1 (so that the name is not split there);
// the client gets the '.' it was written with.
void send_name(SessionState *dbc, const char *name, int len, bool wide) {
  if (name == nullptr || len <= 0) {
    if (wide)
      send_i32(dbc, 0);
    else
      send_u16(dbc, 0);
    return;
  }
  std::string dotted;
  if (name_has_dot(name, static_cast<size_t>(len))) {
    dotted = cata_name_shown(name, static_cast<size_t>(len));
    name = dotted.c_str();
  }
  char buf[256];
  int n = 0;
  char *conv = strconv(&zp_charset_utf8_general_ci, client_cset(dbc), name, len, buf, sizeof buf, &n);
  try {
    if (wide)
      send_i32(dbc, n);
    else
      send_u16(dbc, static_cast<uint32_t>(n) & 0xFFFF);
    if (n > 0) dbc_send(dbc, conv, wide ? n : (n & 0xFFFF));
  } catch (...) {
    if (conv != buf && conv != name) mc_free(conv);
    throw;
  }
  if (conv != buf && conv != name) mc_free(conv);
}

// The composite name, below protocol 303.
void send_targ_name(SessionState *dbc, Target *t) {
  const char *n = t->joined_name;
  send_name(dbc, n, n != nullptr ? static_cast<int>(std::strlen(n)) : 0, true);
}

// The four names, from protocol 303.
void send_targ_info(SessionState *dbc, Target *t) {
  send_name(dbc, t->schema_name, t->schema_len, false);
  send_name(dbc, t->table_name, t->table_len, false);
  send_name(dbc, t->col_name, t->col_len, false);
  send_name(dbc, t->alias, t->alias_len, false);
}

// Releases and zeroes n value cells: owned buffers and owned objects go.
void reset_cells(ZPVar *cells, int n) {
  for (int i = 0; i < n; ++i) {
    var_free(&cells[i]);
    std::memset(&cells[i], 0, sizeof(ZPVar));
  }
}

// A row for the client reads user-defined values in the form they come
// (send_row_values writes a flat form's text from it); a row for INTO
// gets them rebuilt.
void compute_row(Target *targets, ZPVar *cells, int n, char *ws, bool sending) {
  for (int i = 0; i < n; ++i) {
    Eval *v = sending && targets[i].flat_value != nullptr ? targets[i].flat_value : targets[i].value;
    compute_expr(v, &cells[i], ws);
  }
}

// The per-execution workspace and value cells of one run, released however
// the run ends.
struct RunMem {
  char *ws = nullptr;
  ZPVar *cells = nullptr;
  int n = 0;
  RunMem(int32_t ws_len, int count) : n(count) {
    ws = ws_alloc(curr_mem(), ws_len > 0 ? ws_len : 8);
    cells = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * (count > 0 ? count : 1)));
  }
  ~RunMem() {
    reset_cells(cells, n);
    mc_free(cells);
    mc_free(ws);
  }
  RunMem(const RunMem &) = delete;
  RunMem &operator=(const RunMem &) = delete;
};

// The parallel side of one execution: degree, task id and elements.
struct ParRun {
  int degree = 1;
  uint64_t task = 0;
  int pes = 0;
  PE *pe = nullptr;
};

void clean_with(SelectNode *node, char *ws, const ParRun &par) {
  foreach_cell(c, node->with_list) {
    auto *w = static_cast<WithQry *>(lfirst(c));
    if (par.degree > 1)
      w->clean(par.task, par.pes, par.pe);
    else
      w->clean(ws);
  }
}

void set_rows(SessionState *dbc, int64_t rows) {
  if (dbc == nullptr) return;
  dbc->row_count = static_cast<int32_t>(rows);
  dbc->found = rows > 0 ? 1 : 0;
}

// Stops the root and cleans the WITH items after a failure, keeping the
// error record of the failure; errors of the clean-up itself are dropped.
void stop_after_error(SelectNode *node, char *ws, const ParRun &par, bool started) {
  Thd *t = curr_thd();
  ThdErrSave saved(t);
  try {
    if (started && node->root != nullptr) node->root->stop(ws);
  } catch (ZPEx &) {
  }
  try {
    clean_with(node, ws, par);
  } catch (ZPEx &) {
  }
  saved.restore(t);
}

// Materialises the WITH items in list order; when one fails, every item is
// cleaned (an item never prepared has nothing to clean) before the error
// passes on.
void prepare_with(SelectNode *node, char *ws, const ParRun &par) {
  try {
    foreach_cell(c, node->with_list) {
      auto *w = static_cast<WithQry *>(lfirst(c));
      if (par.degree > 1)
        w->prepare(ws, par.task, par.pes, par.pe);
      else
        w->prepare(ws);
    }
  } catch (ZPEx &) {
    stop_after_error(node, ws, par, false);
    throw;
  }
}

// ---- CREATE TABLE AS ---------------------------------------------------------------

// The type descriptor of a target's type id for a new column; null when the
// id has none.
TType *ctas_type(const Target &t) {
  int32_t id = t.type_id;
  if (id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE) {
    // The expression carries the user-defined type's own id.
    id = t.value != nullptr ? t.value->type : id;
    return id > 0xFFFF ? get_udt(id, 0) : nullptr;
  }
  if (id <= 0xFFFF) id &= ~0x8000;
  if (id < 0) return nullptr;
  if (id < 80) return sys_dtypes[id];
  if (id == TID_REFCUR) return SysTypeRefCur;
  if (id <= 1013) return nullptr;
  if (id >= TID_ARR_BASE && id < 2 * TID_ARR_BASE) {
    const int32_t e = id % TID_ARR_BASE;
    return e < 80 ? sys_arr_dtypes[e] : nullptr;
  }
  return get_udt(id, 0);
}

// The CREATE TABLE statement of the plan's table: one column per target.
CreateTabStmt *ctas_statement(SelectNode *node) {
  List *cols = nullptr;
  for (int i = 0; i < node->target_num; ++i) {
    Target &t = node->targets[i];
    TType *type = ctas_type(t);
    if (type == nullptr) zp_raise(ZP_ERROR, ERR_CREATE_TAB_FAIL, static_cast<const char *>(node->new_table));
    auto *tn = new_node<Typenam>(T_Typenam);
    tn->name = type->name;
    tn->resolved = type;
    tn->kind = type->type_id;
    int32_t mod = t.typmod;
    if (type->type_id == TID_NUM && (mod < 0 || mod >= 0x270000)) mod = kNumDefaultModifier;
    tn->type_mod = mod;
    if (type->type_id == TID_CHAR && (mod < 0 || (t.flags & TGT_F_VARYING) != 0)) tn->varying = 1;
    if (type->type_id == TID_VARBIT) tn->varying = 1;
    const char *name = t.alias != nullptr && t.alias_len > 0 ? t.alias : t.col_name;
    ColumnDef *c = table_column(mc_strdup(curr_mem(), name != nullptr ? name : ""), reinterpret_cast<Node *>(tn),
                                nullptr, nullptr, nullptr);
    cols = lappend(cols, c);
  }
  CreateTabStmt *s = table_create(node->new_table_opt, false, mc_strdup(curr_mem(), node->new_table), cols);
  s->on_commit = ONCOMMIT_NONE;
  return s;
}

// Creates the table in an autonomous transaction of its own; the thread's
// last-error record is as before afterwards.
void ctas_create(CreateTabStmt *stmt) {
  Thd *t = curr_thd();
  ThdErrSave saved(t);
  if (t->err_level >= 2) {
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
  }
  begin_autonomous_trans();
  try {
    ddl_create_table(stmt);
  } catch (ZPEx &) {
    tx_model->abort_trans(curr_thd()->curr_trans);
    pop_autonomous_trans();
    throw;
  }
  pop_autonomous_trans();
  saved.restore(t);
}

// Counts one copied row in the statement and in the transaction; 1254 past
// the copy limit.
void ctas_count(int64_t &rows) {
  rows++;
  Thd *t = curr_thd();
  if (t->curr_trans != nullptr) t->curr_trans->modify_count++;
  ctas_check_limit(rows);
}

// The rows of CREATE TABLE AS: the table is created and committed on its
// own, then the rows go in one by one in the statement's transaction.
// started tells an error path whether the root is begun and not stopped.
void ctas_rows(SelectNode *node, char *ws, bool &started) {
  CreateTabStmt *stmt = ctas_statement(node);
  ctas_create(stmt);
  Thd *thd = curr_thd();
  Table *table = open_table(thd->db_id, node->new_table, LOCK_X, ddl_timeout);
  if (table == nullptr) zp_raise(ZP_ERROR, ERR_CREATE_TAB_FAIL, static_cast<const char *>(node->new_table));
  const int ncols = table->field_num;
  Record *rec = make_record(curr_mem(), ncols);
  struct RecGuard {
    Record *r;
    ~RecGuard() {
      reset_cells(r->cols, r->col_num);
      mc_free(r);
    }
  } guard{rec};
  const int n = node->target_num < ncols ? node->target_num : ncols;
  // The ROWVERSION column (a table has at most one) takes the id of this
  // transaction, not the version of the row it was copied from.
  int rowver_col = -1;
  for (int i = 0; i < n; ++i)
    if (table->fields[i].type != nullptr && table->fields[i].type->type_id == TID_ROWVER) rowver_col = i;
  auto fill = [&] {
    for (int i = 0; i < n; ++i) {
      compute_expr(node->targets[i].value, &rec->cols[i], ws);
      rec->cols[i].flags2 |= 0x02;
    }
    if (rowver_col >= 0) get_default_val(table, rec, rowver_col);
  };
  if (node->root == nullptr) {
    if (node->limit_count != 0) {
      fill();
      insert_table_row(table, rec, 0);
    }
    return;
  }
  Scan *root = node->root;
  root->init(ws);
  if (!root->begin(ws)) return;
  started = true;
  int64_t rows = 0;
  while (root->next(ws)) {
    fill();
    insert_table_row(table, rec, ROW_MODE_NO_UNDO);
    reset_cells(rec->cols, rec->col_num);
    ctas_count(rows);
  }
  started = false;
  root->stop(ws);
}

// CREATE TABLE AS. The session's row counter stays 0. The WITH items are
// cleaned at the end, also when a step fails.
void create_table_as(SelectNode *node, char *ws, const ParRun &par) {
  bool started = false;
  try {
    ctas_rows(node, ws, started);
  } catch (ZPEx &) {
    stop_after_error(node, ws, par, started);
    throw;
  }
  clean_with(node, ws, par);
}

}  // namespace

void ctas_check_limit(int64_t rows) {
  if (tab_rebuild_limit > 0 && rows > static_cast<int64_t>(tab_rebuild_limit) * kTabRebuildUnit &&
      curr_thd()->user_id != 1)
    zp_raise(ZP_ERROR, ERR_TAB_5261, static_cast<int>(rows));
}

// ---- result-set messages --------------------------------------------------------------

void send_field_descri(Target *targets, int n) {
  SessionState *dbc = curr_thd()->conn;
  if (!has_client(dbc)) return;
  send_byte(dbc, 'A');
  send_i32(dbc, n);
  for (int i = 0; i < n; ++i) {
    Target *t = &targets[i];
    if (dbc->proto_ver < 303)
      send_targ_name(dbc, t);
    else
      send_targ_info(dbc, t);
    const int32_t id = t->type_id;
    const bool as_char = dbc->result_char != 0 || id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE;
    send_i32(dbc, as_char ? static_cast<int32_t>(TID_CHAR) : id);
    int32_t mod = t->typmod;
    if (id == TID_NUM && (mod < 0 || mod > 0x26FFFF)) mod = kNumDefaultModifier;
    send_i32(dbc, mod);
    send_i32(dbc, t->flags);
  }
}

void send_row_values(SessionState *dbc, Target *targets, ZPVar *values, int n) {
  send_byte(dbc, 'R');
  int i = 0;
  try {
    for (; i < n; ++i) {
      ZPVar *v = &values[i];
      if (targets[i].udt != nullptr && !(v->flags & VAR_OBJECT)) {
        udt_output_typed(v, targets[i].udt, dbc);
      } else if (targets[i].output != nullptr) {
        targets[i].output(v, dbc);
      } else if (var_is_null(v)) {
        send_i32(dbc, 0);
      } else {
        send_i32(dbc, static_cast<int32_t>(v->len));
        dbc_send(dbc, var_data(v), static_cast<int>(v->len));
      }
    }
  } catch (ZPEx &) {
    // The message stays whole: the failing column and the rest are empty.
    Thd *t = curr_thd();
    ThdErrSave saved(t);
    try {
      for (; i < n; ++i) send_i32(dbc, 0);
    } catch (ZPEx &) {
    }
    saved.restore(t);
    throw;
  }
}

// ---- preparation callbacks ------------------------------------------------------------

void dml_prepare_compute(MemCtx *ctx, List *callbacks) {
  foreach_cell(c, callbacks) {
    auto *cb = static_cast<NodeCallback *>(lfirst(c));
    cb->fn(ctx, cb->data);
  }
}

void add_node_callback(MemCtx *ctx, NodeCallback *cb) {
  void *root = curr_thd()->plan_in_build;
  if (root == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  // A cursor being made keeps a list of its own.
  if (*static_cast<int32_t *>(root) == kCursorTag) {
    auto *c = static_cast<Cursor *>(root);
    c->callbacks = mc_lappend(ctx, c->callbacks, cb);
    return;
  }
  auto *node = static_cast<DMLNode *>(root);
  node->callbacks = mc_lappend(ctx, node->callbacks, cb);
}

// ---- the run --------------------------------------------------------------------------

// Contract: the rows go to the client (send and no INTO binding), to the
// INTO binding (once per row), or into the new table of CREATE TABLE AS.
// The session's row counter is 0 at entry and holds the completed rows when
// the run ends, normally or by an error of the row loop; every 200th
// streamed row flushes the connection, and a '.' waiting from the client
// then ends the result after that row.
bool do_select(SelectNode *node, bool send) {
  Thd *thd = curr_thd();
  SessionState *dbc = thd->conn;
  const bool into = node->into_num != 0;
  const bool sending = send && !into && has_client(dbc);
  if (dbc != nullptr) dbc->row_count = 0;
  ParRun par;
  Scan *root = node->root;
  if (root != nullptr && root->tag == TAG_EJ_COLLECTOR) {
    par.degree = collector_degree(root);
    par.task = next_task_id();
    par.pes = par.degree < pe_count() ? par.degree : pe_count();
    par.pe = static_cast<PE *>(mc_alloc0(curr_mem(), sizeof(PE) * (par.pes > 0 ? par.pes : 1)));
    alloc_work_pe(par.pe, par.pes);
  }
  struct PeGuard {
    PE *pe;
    ~PeGuard() {
      if (pe != nullptr) mc_free(pe);
    }
  } pe_guard{par.pe};
  const int n = node->target_num;
  RunMem mem(node->ws_len, n);
  char *ws = mem.ws;
  ZPVar *cells = mem.cells;
  prepare_with(node, ws, par);

  if (node->new_table != nullptr) {
    create_table_as(node, ws, par);
    return false;
  }

  if (root == nullptr) {
    const bool one = node->limit_count != 0;
    try {
      if (sending) send_field_descri(node->targets, n);
      if (one) {
        compute_row(node->targets, cells, n, ws, sending);
        if (sending)
          send_row_values(dbc, node->targets, cells, n);
        else if (into)
          dml_into(n, node->targets, cells);
      }
    } catch (ZPEx &) {
      stop_after_error(node, ws, par, false);
      throw;
    }
    clean_with(node, ws, par);
    set_rows(dbc, one ? 1 : 0);
    return one;
  }

  int64_t done = 0;
  bool started = false;
  try {
    if (sending) send_field_descri(node->targets, n);
    if (par.degree > 1)
      collector_init(root, ws, par.task, par.pes, par.pe);
    else
      root->init(ws);
    if (!root->begin(ws)) {
      clean_with(node, ws, par);
      set_rows(dbc, 0);
      return false;
    }
    started = true;
    for (int64_t r = 1;; ++r) {
      if (!root->next(ws)) break;
      compute_row(node->targets, cells, n, ws, sending);
      if (sending) {
        send_row_values(dbc, node->targets, cells, n);
        if (r % SELECT_FLUSH_ROWS == 0) {
          dbc_flush(dbc);
          if (dbc_has_input(dbc)) {
            char b = 0;
            dbc_read(dbc, &b, 1);
            if (b == '.') {
              done = r;
              break;
            }
          }
        }
      } else if (into) {
        dml_into(n, node->targets, cells);
      }
      reset_cells(cells, n);
      done = r;
    }
  } catch (ZPEx &) {
    stop_after_error(node, ws, par, started);
    set_rows(dbc, done);
    throw;
  }
  root->stop(ws);
  clean_with(node, ws, par);
  set_rows(dbc, done);
  return done > 0;
}
