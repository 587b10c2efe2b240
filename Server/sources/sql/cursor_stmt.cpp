// The SQL cursor statements: see cursor_stmt.h.
#include "sql/cursor_stmt.h"

#include <cstring>

#include "catalog/plan_expr_iface.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/expr_param.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/parse.h"
#include "sql/analyze_auth.h"
#include "sql/cursor.h"
#include "sql/exec_select.h"
#include "sql/parse_expr.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_iface.h"
#include "sql/plan_lock.h"
#include "sql/plan_target.h"
#include "sql/prepare.h"
#include "storage/expr_iface.h"
#include "txn/trans_model.h"
#include "types/cast.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

constexpr ZPErrNo kErrCursorQuota = static_cast<ZPErrNo>(1037);
constexpr ZPErrNo kErrNoPreparedSelect = static_cast<ZPErrNo>(523);
constexpr ZPErrNo kErrOpenUnknown = static_cast<ZPErrNo>(536);
constexpr ZPErrNo kErrArgCount = static_cast<ZPErrNo>(537);
constexpr ZPErrNo kErrArgType = static_cast<ZPErrNo>(538);
constexpr ZPErrNo kErrNotOpen = static_cast<ZPErrNo>(542);
constexpr int32_t kAllRows = 2147483647;

SessionState *cs_session() {
  SessionState *dbc = curr_thd()->conn;
  if (dbc == nullptr || dbc->session_mem == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return dbc;
}

// 209, 1037 and 1272, in that order. max_cursor_num counts "greater than":
// a session may hold max_cursor_num + 1 cursors; the quota refuses as soon
// as the count reaches it.
void cs_check_new(SessionState *dbc, const char *name) {
  if (find_cursor(dbc, name) != nullptr) zp_raise(ZP_ERROR, ERR_CURSOR_EXIST, name);
  if (dbc->cursor_quota >= 0 && dbc->cursor_num >= dbc->cursor_quota) zp_raise(ZP_ERROR, kErrCursorQuota);
  if (dbc->cursor_num > max_cursor_num) zp_raise(ZP_ERROR, ERR_19243, max_cursor_num);
}

// The parameters of the analysed query, kept in the cursor's context as
// its formal parameters (position, name, type).
List *cs_keep_formals(Cursor *c, List *params) {
  List *out = nullptr;
  foreach_cell(x, params) {
    const auto *p = static_cast<const ExprParam *>(lfirst(x));
    auto *f = static_cast<ExprParam *>(mc_alloc0(c->mem, sizeof(ExprParam)));
    f->tag = p->tag;
    f->type = p->type;
    f->typmod = p->typmod;
    f->param_no = p->param_no;
    f->param_name = p->param_name != nullptr ? mc_strdup(c->mem, p->param_name) : nullptr;
    out = mc_lappend(c->mem, out, f);
  }
  return out;
}

// Closes a cursor that never made it onto the session's list.
void cs_discard(SessionState *dbc, Cursor *c) {
  try {
    close_cursor(dbc, c);
  } catch (ZPEx &) {
    // The error that made the cursor fail is the one that counts.
  }
}

// Steps of DECLARE over a query: the command begins (read-only without FOR
// UPDATE), the query is analysed in the cursor context, its rights checked
// for the current user, and it is planned into a new SQL cursor; a WITH
// query is refused (245) as the PL cursor refuses it.
Cursor *cs_declare_query(SessionState *dbc, const char *name, SelectStmt *sel) {
  if (sel->with_list != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  tx_model->begin_command(sel->for_update == nullptr);
  Query *q = analyse_dml_stmt(reinterpret_cast<Node *>(sel), PREP_CURSOR, nullptr);
  if (q->with_items != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  install_plan_expr();
  check_access_auth(q);
  Cursor *c = new_cursor(name, CURSOR_SQL);
  try {
    plan_cursor_query(c, sel, q, 2);
    c->formal_params = cs_keep_formals(c, q->params);
  } catch (...) {
    cs_discard(dbc, c);
    throw;
  }
  return c;
}

// The thread's statement text is the entry's while its SELECT is analysed,
// so that error positions point into the text they were found in; it comes
// back however the scope ends.
struct CsStmtText {
  Thd *thd;
  const char *saved;
  CsStmtText(Thd *t, const char *text) : thd(t), saved(t->stmt_text) {
    MutexGuard g(&thd->mutex);
    thd->stmt_text = text;
  }
  ~CsStmtText() {
    MutexGuard g(&thd->mutex);
    thd->stmt_text = saved;
  }
  CsStmtText(const CsStmtText &) = delete;
  CsStmtText &operator=(const CsStmtText &) = delete;
};

// DECLARE over a prepared statement. A statement kept as text is parsed
// again and declared as its SELECT; a stored SELECT plan is shared with the
// entry (its count raised), after the rights, the object locks and the
// staleness check. Anything else is 523.
Cursor *cs_declare_prepared(SessionState *dbc, CursorDef *def) {
  PrepEntry *e = nullptr;
  foreach_cell(x, dbc->prepares) {
    auto *p = static_cast<PrepEntry *>(lfirst(x));
    if (sql_name_equal(p->name, def->stmt_name)) {
      e = p;
      break;
    }
  }
  if (e == nullptr || e->tag == PREP_COMMAND_TAG) zp_raise(ZP_ERROR, kErrNoPreparedSelect, def->stmt_name);
  Thd *thd = curr_thd();
  if (e->tag == PREP_TEXT_TAG) {
    const CharSet *client = dbc->sess_cset != nullptr ? dbc->sess_cset : &zp_charset_utf8_general_ci;
    char *text = strconv(curr_mem(), &zp_charset_utf8_general_ci, client, e->text, 0, nullptr);
    CsStmtText shown(thd, text);
    List *stmts = parse_request(dbc, text);
    Node *s = stmts != nullptr ? static_cast<Node *>(lfirst(stmts)) : nullptr;
    if (s != nullptr && s->tag == T_PrepareStmt) s = reinterpret_cast<PrepareStmt *>(s)->stmt;
    if (s == nullptr || s->tag != T_SelectStmt || reinterpret_cast<SelectStmt *>(s)->into_list != nullptr)
      zp_raise(ZP_ERROR, kErrNoPreparedSelect, def->stmt_name);
    return cs_declare_query(dbc, def->name, reinterpret_cast<SelectStmt *>(s));
  }
  auto *pp = static_cast<PreparedPlan *>(e);
  if (pp->plan->tag != static_cast<NodeTag>(TAG_SELECT_NODE)) zp_raise(ZP_ERROR, kErrNoPreparedSelect, def->stmt_name);
  tx_model->begin_command(!pp->for_update);
  if (!eval_access_auth(thd->db_id, thd->user_id, pp->auth)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  lock_dml_objs(pp->plan);
  if (check_objs_cache_change(pp->plan)) {
    pp = reprepare_stmt(pp);
    if (pp == nullptr || pp->plan->tag != static_cast<NodeTag>(TAG_SELECT_NODE))
      zp_raise(ZP_ERROR, kErrNoPreparedSelect, def->stmt_name);
    lock_dml_objs(pp->plan);
  }
  Cursor *c = new_cursor(def->name, CURSOR_SQL);
  pp->ref_count.fetch_add(1);
  try {
    bind_cursor_plan(c, pp);
    copy_cursor_params(c, thd->bound_params, thd->bound_param_num);
    // The callbacks' per-run data goes to the cursor's context, which the
    // cursor frees, not to the shared plan's, which every DECLARE would grow.
    CursorScope in(c, true);
    dml_prepare_compute(c->mem, c->callbacks);
  } catch (...) {
    if (c->prepared == nullptr) release_stored_plan(pp);
    cs_discard(dbc, c);
    throw;
  }
  return c;
}

// Sends up to want rows of an open cursor, inside it: each row's columns
// are computed into the cursor's values (overwritten in place) and sent as
// one 'R' message; the end of the tree, or the one row of a query without
// FROM, sets the end bit. The tree is paused afterwards.
void cs_send_rows(SessionState *dbc, Cursor *c, int64_t want) {
  Scan *root = static_cast<Scan *>(c->plan_root);
  for (int64_t sent = 0; sent < want && !(c->state & CURSOR_ST_END); ++sent) {
    if (root != nullptr && !root->next(c->ws)) {
      c->state |= CURSOR_ST_END;
      break;
    }
    c->row_count++;
    c->state = 0;
    for (int i = 0; i < c->col_num; ++i) {
      var_clear(&c->values[i]);
      compute_expr(c->targets[i].value, &c->values[i], c->ws);
    }
    send_row_values(dbc, c->targets, c->values, c->col_num);
    if (root == nullptr) c->state |= CURSOR_ST_END;
  }
  if (root != nullptr) root->pause(c->ws);
}

// The arguments of OPEN c(args) become the cursor's bound parameters: each
// analysed in an empty query, checked against its formal parameter's type
// (538) and cast to it, then planned and computed in the cursor's context
// with the request's own parameters in place; the values are copied into
// the cursor, so that none points into the request.
void cs_bind_args(Cursor *c, List *args) {
  const int n = length(args);
  if (n != length(c->formal_params)) zp_raise(ZP_ERROR, kErrArgCount, c->name);
  Query *q = new_node<Query>(T_Query);
  q->kind = QRY_SELECT;
  q->level = q;
  q->limit_count = -1;
  q->lock_wait = -1;
  auto **casts = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * static_cast<size_t>(n)));
  List *f = c->formal_params;
  int i = 0;
  foreach_cell(x, args) {
    const auto *formal = static_cast<const ExprParam *>(lfirst(f));
    Expr *a = parse_expr(q, static_cast<Node *>(lfirst(x)));
    TType *from = a != nullptr && a->type != nullptr ? a->type : get_type(TID_NULL);
    if (formal->type == nullptr || formal->type->type_id == TID_NULL || a == nullptr || !can_convert(from, formal->type))
      zp_raise(ZP_ERROR, kErrArgType, c->name);
    casts[i++] = cast_expr(a, formal->type, -1);
    f = lnext(f);
  }
  CurrMemScope in(c->mem);
  auto *bp = static_cast<BoundParam *>(mc_alloc0(c->mem, sizeof(BoundParam) * static_cast<size_t>(n)));
  f = c->formal_params;
  for (i = 0; i < n; ++i, f = lnext(f)) {
    const auto *formal = static_cast<const ExprParam *>(lfirst(f));
    Eval *ev = nullptr;
    int32_t len = 0;
    {
      WsBuild ws;
      ev = plan_expr(c->mem, casts[i]);
      len = ws.length();
    }
    char *ws = ws_alloc(c->mem, len + 8);
    ZPVar v{};
    compute_expr(ev, &v, ws);
    var_copy(&bp[i].value, &v);
    var_free(&v);
    bp[i].type_id = casts[i]->type->type_id;
    bp[i].name = formal->param_name != nullptr ? mc_strdup(c->mem, formal->param_name) : nullptr;
  }
  c->params = bp;
  c->param_num = n;
}

// Closes a cursor whose rows ran out and ends the command its DECLARE began.
void cs_finish(SessionState *dbc, Cursor *c) {
  close_cursor(dbc, c);
  tx_model->end_command();
}

}  // namespace

void copy_cursor_params(Cursor *c, const BoundParam *src, int n) {
  if (n <= 0 || src == nullptr) return;
  CurrMemScope in(c->mem);
  auto *bp = static_cast<BoundParam *>(mc_alloc0(c->mem, sizeof(BoundParam) * static_cast<size_t>(n)));
  for (int i = 0; i < n; ++i) {
    bp[i].type_id = src[i].type_id;
    bp[i].name = src[i].name != nullptr ? mc_strdup(c->mem, src[i].name) : nullptr;
    // var_copy deep-copies an object and copies bytes into a buffer of the
    // current context (the cursor's) with a zero byte after them.
    var_copy(&bp[i].value, &src[i].value);
  }
  c->params = bp;
  c->param_num = n;
}

// Contract: the checks of cs_check_new come first; the query or prepared
// form then begins the command and makes the cursor; it goes on the
// session's list and its columns to the client. An error leaves no cursor.
void create_cursor(CursorDef *def) {
  SessionState *dbc = cs_session();
  cs_check_new(dbc, def->name);
  // Declared parameter lists belong to PL cursors, which this statement
  // does not make.
  if (def->params != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Cursor *c = nullptr;
  if (def->query != nullptr) {
    if (def->query->tag != T_SelectStmt) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    c = cs_declare_query(dbc, def->name, reinterpret_cast<SelectStmt *>(def->query));
  } else {
    c = cs_declare_prepared(dbc, def);
  }
  attach_cursor(dbc, c, false);
  try {
    send_field_descri(c->targets, c->col_num);
  } catch (...) {
    close_cursor(dbc, c);
    throw;
  }
}

// Contract: 536 for an unknown name; an open cursor is left as it is. The
// rights kept with the cursor are asked for the current user (168) before
// anything runs; arguments are bound (537, 538), or else the request's
// parameters copied when it carries any; then the tree starts afresh with
// the prepare callbacks.
void open_cursor(OpenCursorStmt *stmt) {
  if (stmt->query != nullptr || stmt->query_text != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  SessionState *dbc = cs_session();
  Cursor *c = find_cursor(dbc, stmt->cursor);
  if (c == nullptr) zp_raise(ZP_ERROR, kErrOpenUnknown, stmt->cursor);
  if (c->opened) return;
  Thd *thd = curr_thd();
  if (c->auth != nullptr && !eval_access_auth(thd->db_id, thd->user_id, c->auth)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (stmt->args != nullptr)
    cs_bind_args(c, stmt->args);
  else
    copy_cursor_params(c, thd->bound_params, thd->bound_param_num);
  start_cursor(c, true);
  c->opened = true;
}

// Contract: 208, then 542; INTO, BULK and LIMIT are PL's (245). The rights
// kept with the cursor are asked again for the current user before any row
// goes out (168), so that a REVOKE made while the cursor is open stops it at
// its next FETCH; the refused cursor stays open until CLOSE. Every FETCH
// sends the column header; rows follow while the count allows (0: all);
// the end of the rows closes the cursor and ends its command.
void cursor_fetch(FetchStmt *stmt) {
  if (stmt->into != nullptr || stmt->bulk != 0 || stmt->limit != 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  SessionState *dbc = cs_session();
  Cursor *c = find_cursor(dbc, stmt->cursor);
  if (c == nullptr) zp_raise(ZP_ERROR, ERR_CURSOR_NO_EXIST, stmt->cursor);
  if (!c->opened) zp_raise(ZP_ERROR, kErrNotOpen, stmt->cursor);
  Thd *thd = curr_thd();
  if (c->auth != nullptr && !eval_access_auth(thd->db_id, thd->user_id, c->auth)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  const int64_t want = stmt->count == 0 ? kAllRows : stmt->count;
  {
    CursorScope in(c, true);
    send_field_descri(c->targets, c->col_num);
    if (want > 0) cs_send_rows(dbc, c, want);
  }
  if (c->state & CURSOR_ST_END) cs_finish(dbc, c);
}

// Contract: DECLARE over the prepared statement (its checks and errors,
// the 'A' message), then the open with the request's parameters (the
// prepare callbacks ran at DECLARE), then up to the RETURN count of rows
// (none for 0 or less) as FETCH sends them; the end of the rows closes the
// cursor and ends the command. The dispatcher ends the command afterwards
// in every case.
void dml_prepare_call_as_cursor(ExePrepareStmt *stmt) {
  if (stmt->args != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  SessionState *dbc = cs_session();
  auto *def = new_node<CursorDef>(T_CursorDef);
  def->name = stmt->cursor;
  def->cursor_kind = 1;
  def->stmt_name = stmt->name;
  create_cursor(def);
  Cursor *c = find_cursor(dbc, stmt->cursor);
  if (c == nullptr) zp_raise(ZP_ERROR, kErrOpenUnknown, stmt->cursor);
  if (c->opened) return;
  Thd *thd = curr_thd();
  copy_cursor_params(c, thd->bound_params, thd->bound_param_num);
  start_cursor(c, false);
  c->opened = true;
  if (stmt->return_count > 0 && !(c->state & CURSOR_ST_END)) {
    CursorScope in(c, true);
    cs_send_rows(dbc, c, stmt->return_count);
  }
  if (c->state & CURSOR_ST_END) cs_finish(dbc, c);
}
