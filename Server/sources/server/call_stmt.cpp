// EXECUTE / CALL of a stored routine from a client and EXECUTE IMMEDIATE.
#include "server/call_stmt.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/pack_cata.h"
#include "catalog/plan_expr_iface.h"
#include "catalog/proc_cata.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/workspace.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/request.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "net/reply.h"
#include "parser/expr_nodes.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "parser/treefuncs.h"
#include "pl/interp.h"
#include "pl/tracer.h"
#include "security/audit.h"
#include "sql/analyze_routine.h"
#include "sql/cursor.h"
#include "sql/dispatch.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "storage/expr_iface.h"
#include "txn/trans_model.h"
#include "types/cast.h"
#include "types/reply.h"
#include "types/string/char_type.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

constexpr int kAuditCall = 21;
constexpr int kActExecute = 4;

Ident *next_part(Ident *i) { return reinterpret_cast<Ident *>(i->next); }

bool names_eq(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  return cata_case_sensitive ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

Query *empty_query() {
  auto *q = static_cast<Query *>(mc_alloc0(curr_mem(), sizeof(Query)));
  q->tag = T_Query;
  q->kind = QRY_SELECT;
  q->level = q;
  q->limit_count = -1;
  return q;
}

// The value of an analysed expression, planned over a workspace of its own.
void eval_into(Expr *e, ZPVar *out) {
  Eval *ev = nullptr;
  int32_t ws_len = 0;
  {
    WsBuild build;
    ev = plan_expr(curr_mem(), e);
    ws_len = build.length();
  }
  if (ev == nullptr) return;
  char *ws = ws_alloc(curr_mem(), ws_len + 8);
  try {
    compute_expr(ev, out, ws);
  } catch (...) {
    mc_free(ws);
    throw;
  }
  mc_free(ws);
}

// The request parameter an OUT argument names: by name (533 when the
// request has none of that name) or by its position from 0 (534 outside
// the request's parameters).
ZPParam *request_param(const ExprParam *p) {
  const Request *r = thd_request;
  ZPParam *group = r != nullptr && r->params != nullptr && r->groups > 0 ? r->params : nullptr;
  const int count = group != nullptr ? r->per_group : 0;
  if (p->param_name != nullptr && p->param_name[0]) {
    for (int i = 0; i < count; i++)
      if (names_eq(group[i].name, p->param_name)) return &group[i];
    zp_raise(ZP_ERROR, ERR_ARG_NOT_PASSED, p->param_name);
  }
  if (p->param_no < 0 || p->param_no >= count) zp_raise(ZP_ERROR, ERR_ARG_NO_NOT_PASSED, p->param_no + 1);
  return &group[p->param_no];
}

// Request-parameter references among the raw arguments name parameters the
// request carries: by name (533) or by position (534, counted from 1).
void check_param_refs(List *raw) {
  const Request *r = thd_request;
  const ZPParam *group = r != nullptr && r->params != nullptr && r->groups > 0 ? r->params : nullptr;
  const int count = group != nullptr ? r->per_group : 0;
  foreach_cell(c, raw) {
    Node *n = static_cast<Node *>(lfirst(c));
    if (n != nullptr && n->tag == T_NamedArg) n = reinterpret_cast<NamedArg *>(n)->value;
    if (n == nullptr || n->tag != T_Ident) continue;
    auto *id = reinterpret_cast<Ident *>(n);
    if (id->part_kind != IDENT_PARAM || id->next != nullptr) continue;
    if (id->name != nullptr && id->name[0]) {
      bool found = false;
      for (int i = 0; i < count && !found; i++) found = names_eq(group[i].name, id->name);
      if (!found) zp_raise(ZP_ERROR, ERR_ARG_NOT_PASSED, id->name);
    } else if (id->param_no > count) {
      zp_raise(ZP_ERROR, ERR_ARG_NO_NOT_PASSED, static_cast<int>(id->param_no));
    }
  }
}

// The routine's name as written: the parts before the call, joined by dots.
std::string name_text(Ident *id, Ident **call) {
  std::string s;
  *call = nullptr;
  for (Ident *i = id; i != nullptr; i = next_part(i)) {
    if (i->part_kind == IDENT_CALL) {
      *call = i;
      break;
    }
    if (i->name == nullptr) continue;
    if (!s.empty()) s += ".";
    s += i->name;
  }
  return s;
}

// One bound formal: the expression giving its value (null: none), and for
// an OUT or IN OUT formal the request parameter it writes back into.
struct Bound {
  const ProcParam *fp;
  Expr *value;
  ZPParam *out;
};

// Contract: named notation (no arguments, or the first named) takes each
// formal's argument of its name, else its default, else 1077; positional
// notation takes the next argument, else the default, else 532; arguments
// left over give 532. IN and IN OUT values are cast to the formal's type
// (459 when no cast exists, 1077 when it gives nothing); an OUT-only formal
// keeps a request-parameter reference and drops any other value.
std::vector<Bound> bind_args(Query *q, StoredProc *sp, List *actuals, const char *name) {
  std::vector<Bound> out;
  const bool named = actuals == nullptr || static_cast<ActualArg *>(lfirst(actuals))->name != nullptr;
  List *next = actuals;
  foreach_cell(f, sp->params) {
    const auto *fp = static_cast<const ProcParam *>(lfirst(f));
    Expr *v = nullptr;
    if (named) {
      foreach_cell(c, actuals) {
        auto *a = static_cast<ActualArg *>(lfirst(c));
        if (names_eq(a->name, fp->name) && a->value != nullptr) v = a->value;
      }
    } else if (next != nullptr) {
      v = static_cast<ActualArg *>(lfirst(next))->value;
      next = lnext(next);
    }
    if (v == nullptr && fp->default_expr != nullptr) v = parse_expr(q, clone_node(curr_mem(), fp->default_expr));
    if (v == nullptr) {
      if (named) zp_raise(ZP_ERROR, ERR_PROC_ARG_NO_VALUE, sp->name, fp->name != nullptr ? fp->name : "");
      zp_raise(ZP_ERROR, ERR_CALL_ARG_COUNT, sp->name);
    }
    Expr *written = v;
    if (fp->mode & PROC_PARAM_IN) {
      if (trim_arg_tail_blank && v->type != nullptr && v->type->type_id == TID_CHAR && fp->type != nullptr &&
          fp->type->type_id == TID_CHAR)
        v = make_expr_cast(v, get_type(TID_CHAR), -1);
      if (fp->type != nullptr && v->type != nullptr && v->type->type_id != fp->type->type_id &&
          !can_convert(v->type, fp->type))
        zp_raise(ZP_ERROR, ERR_CALL_ARG_TYPE, name);
      if (fp->type != nullptr) v = cast_expr(v, fp->type, -1);
      if (v == nullptr) zp_raise(ZP_ERROR, ERR_PROC_ARG_NO_VALUE, sp->name, fp->name != nullptr ? fp->name : "");
    } else if (v->tag != T_ExprParam) {
      v = nullptr;
    }
    Bound b{fp, v, nullptr};
    if ((fp->mode & PROC_PARAM_OUT) && written->tag == T_ExprParam)
      b.out = request_param(reinterpret_cast<const ExprParam *>(written));
    out.push_back(b);
  }
  if (!named && next != nullptr) zp_raise(ZP_ERROR, ERR_CALL_ARG_COUNT, sp->name);
  return out;
}

// An OUT or IN OUT formal's request parameter takes the formal's type: an
// IN OUT value is converted, an OUT-only one starts NULL; the parameter is
// marked to be sent back.
void retype_out_param(ZPParam *p, const ProcParam *fp) {
  const int32_t to = fp->type != nullptr ? fp->type->type_id : p->type_id;
  if (p->type_id != to) {
    if (fp->mode == PROC_PARAM_IN_OUT && !var_is_null(&p->value)) {
      ZPVar conv{};
      if (!convert_data(&p->value, p->type_id, &conv, to, -1)) {
        var_free(&conv);
        zp_raise(ZP_ERROR, ERR_CALL_ARG_TYPE, fp->name != nullptr ? fp->name : "");
      }
      var_free(&p->value);
      p->value = conv;
    } else {
      var_free(&p->value);
      var_set_null(&p->value);
    }
    p->type_id = to;
  }
  p->direction |= 2;
}

// The function's value as the result message 'O': type id, then the type's
// output function's bytes (or length and bytes).
void send_result(DBC *dbc, StoredProc *sp, ZPVar *v) {
  const int32_t id = sp->return_type->type_id;
  if (id == TID_REFCUR) {
    send_cursor_result(dbc, v);
    return;
  }
  if (!(id < 100 || (id >= TID_ARR_BASE && id < 2 * TID_ARR_BASE)))
    zp_raise(ZP_ERROR, ERR_CALL_RET_TYPE, sp->return_type->name != nullptr ? sp->return_type->name : "");
  reply_byte(dbc, 'O');
  reply_i32(dbc, id);
  TType *t = get_type(id);
  if (t != nullptr && t->output != nullptr) {
    t->output(v, dbc);
  } else {
    reply_i32(dbc, static_cast<int32_t>(v->len));
    dbc_send(dbc, var_data(v), static_cast<int>(v->len));
  }
}

struct Cells {
  std::vector<ZPVar> v;
  explicit Cells(size_t n) : v(n) {}
  ~Cells() {
    for (ZPVar &c : v) var_free(&c);
  }
};

// pkg.member (or schema.pkg.member) as a package member's routine record
// (a counted reference), or null when the name names none; a private
// member raises 8016.
StoredProc *open_pack_member(const std::string &name, int nargs) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || package_calls.member_routine == nullptr) return nullptr;
  const std::string pack = name.substr(0, dot), member = name.substr(dot + 1);
  StoredPack *pk = open_package(curr_thd()->db_id, 0, pack.c_str(), LOCK_S);
  if (pk == nullptr) return nullptr;
  bool is_private = false;
  StoredProc *sp = nullptr;
  try {
    sp = package_calls.member_routine(pk, member.c_str(), nargs, &is_private);
  } catch (...) {
    pack_unref(pk);
    throw;
  }
  pack_unref(pk);
  if (sp != nullptr && is_private) {
    proc_unref(sp);
    zp_raise(ZP_ERROR, ERR_PKG_PRIVATE_CALL, member.c_str());
  }
  return sp;
}

// Contract: resolution (870 not usable; a pending error, else 330 / 531,
// for a name that is no routine), EXECUTE (168), audit, binding, the
// arguments, the call with the connection's procedure cursors set aside,
// then, unless PL code runs the statement, the function's value ('O') and
// the OUT values ('P'); the cursors the call opened are closed and the
// connection's list is restored however it ends.
void dml_execute(ExecuteStmt *st) {
  Thd *t = curr_thd();
  auto *dbc = static_cast<DBC *>(t->conn);
  Ident *call = nullptr;
  const std::string name = name_text(reinterpret_cast<Ident *>(st->call), &call);
  Query *q = empty_query();
  if (call != nullptr) check_param_refs(call->args);
  List *actuals = call != nullptr ? parse_rparams(q, call->args) : nullptr;
  StoredProc *sp = name.empty() ? nullptr : open_procedure(t->db_id, -1, name.c_str(), LOCK_S);
  if (sp == nullptr && t->err_level < 2) sp = open_pack_member(name, call != nullptr ? length(call->args) : 0);
  if (sp == nullptr) {
    if (t->err_level >= 2) zp_raise0();
    if (name.empty()) zp_raise(ZP_ERROR, ERR_NO_ROUTINE_NAME);
    zp_raise(ZP_ERROR, ERR_PROC_NO_EXIST, name.c_str());
  }
  struct Ref {
    StoredProc *sp;
    ~Ref() { proc_unref(sp); }
  } ref{sp};
  if (!sp->valid) zp_raise(ZP_ERROR, ERR_PROC_UNUSABLE, name.c_str());
  // A package member's record carries its package's ids: EXECUTE is the
  // package's.
  const int kind = sp->borrowed_unit ? OBJ_PACKAGE : OBJ_PROCEDURE;
  if (!sys_check_auth(sp->db_id, t->user_id, sp->obj_id, sp->schema_id, sp->owner_id, kind, kActExecute))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  Executor *ex = thd_exec(t);
  if (enable_audit && ex->level == 0 && sys_state == 1) {
    const int mode = find_audit_def(t->db_id, t->user_id, sp->obj_id, kAuditCall);
    if (mode != 0) audit_reg(kAuditCall, t->db_id, sp->schema_id, sp->obj_id, sp->name, OBJ_PROCEDURE, kActExecute, mode);
  }
  std::vector<Bound> bound = bind_args(q, sp, actuals, name.c_str());

  Cells cells(bound.size());
  for (size_t i = 0; i < bound.size(); i++) {
    Bound &b = bound[i];
    if (b.out != nullptr) {
      retype_out_param(b.out, b.fp);
      var_copy(&cells.v[i], &b.out->value);
    } else if (b.value != nullptr) {
      eval_into(b.value, &cells.v[i]);
    }
  }

  List *saved_cursors = dbc != nullptr ? dbc->proc_cursors : nullptr;
  if (dbc != nullptr) dbc->proc_cursors = nullptr;
  auto restore_cursors = [&] {
    if (dbc == nullptr) return;
    if (dbc->proc_cursors != nullptr) close_proc_cursors(dbc);
    dbc->proc_cursors = saved_cursors;
  };
  // As a block's, the end of the session's outermost CALL leaves a tracer
  // bound to the session idle and unbound.
  struct TraceEnd {
    SessionState *s;
    ~TraceEnd() {
      if (s != nullptr) trace_unbind(s);
    }
  } trace_end{ex->level == 0 ? dbc : nullptr};
  ZPVar result{};
  try {
    routine_calls.run(sp, cells.v.data(), static_cast<int>(cells.v.size()), &result, false);
    // OUT values go back into their request parameters.
    for (size_t i = 0; i < bound.size(); i++) {
      if (bound[i].out == nullptr) continue;
      var_free(&bound[i].out->value);
      std::memcpy(static_cast<void *>(&bound[i].out->value), &cells.v[i], sizeof(ZPVar));
      std::memset(static_cast<void *>(&cells.v[i]), 0, sizeof(ZPVar));
    }
    if (ex->level == 0 && dbc != nullptr) {
      if (sp->return_type != nullptr && !var_is_null(&result)) send_result(dbc, sp, &result);
      const Request *r = thd_request;
      if (r != nullptr && r->params != nullptr && r->groups > 0) send_qry_out_params(dbc, r->params, r->per_group);
    }
  } catch (...) {
    var_free(&result);
    restore_cursors();
    throw;
  }
  var_free(&result);
  restore_cursors();
}

// Contract: the text expression is analysed and computed; nothing (a NULL
// value, an expression that plans to nothing) runs nothing; the text runs
// through exec_sql in the server character set's UTF-8 form, and its error
// is raised again. USING and INTO need bound values this path does not
// carry: 245.
void dml_immediate_exec(ExecuteStmt *st) {
  if (st->using_list != nullptr || st->into != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Query *q = empty_query();
  Expr *e = parse_expr(q, st->text_expr);
  if (e == nullptr) return;
  ZPVar v{};
  struct Free {
    ZPVar *v;
    ~Free() { var_free(v); }
  } free_v{&v};
  eval_into(e, &v);
  if (var_is_null(&v)) return;
  ZPVar text{};
  if (!convert_data(&v, e->type != nullptr ? e->type->type_id : TID_CHAR, &text, TID_CHAR, -1)) {
    var_free(&text);
    zp_raise(ZP_ERROR, ERR_TYPE_CONVER, e->type != nullptr && e->type->name != nullptr ? e->type->name : "", "CHAR");
  }
  std::string sql(var_data(&text), text.len);
  var_free(&text);
  const CharSet *db = str_db_cset();
  if (db != nullptr && db != &zp_charset_utf8_general_ci) {
    int n = 0;
    char *u = strconv(curr_mem(), db, &zp_charset_utf8_general_ci, sql.data(), static_cast<int>(sql.size()), &n);
    sql.assign(u, static_cast<size_t>(n));
    mc_free(u);
  }
  if (!exec_sql(sql.c_str(), 0)) zp_raise0();
}

}  // namespace

// The statement's own command changes nothing: the statements the routine
// or the text runs begin writing commands of their own when they change
// rows (as an anonymous block's do). So a call that only computes commits
// without a redo write.
void run_execute_stmt(ExecuteStmt *st) {
  tx_model->begin_command(true);
  if (st->text_expr != nullptr)
    dml_immediate_exec(st);
  else
    dml_execute(st);
  tx_model->end_command();
}

void install_execute_stmt() { execute_stmt_hook = [](Node *n) { run_execute_stmt(reinterpret_cast<ExecuteStmt *>(n)); }; }
