// Calls of stored routines in SQL: actual arguments, binding to formal
// parameters, the call node and the stored-function reading of identifiers.
#include "sql/analyze_routine.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/pack_cata.h"
#include "catalog/proc_cata.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "parser/treefuncs.h"
#include "sql/analyze_entry.h"
#include "sql/analyze_udt.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/ttype.h"

namespace analyze_routine_impl {

constexpr int kRtActExecute = 4;

bool is_named(const Node *n) { return n != nullptr && n->tag == T_NamedArg; }

const char *arg_text(const ActualArg *a) {
  if (a->name != nullptr) return a->name;
  return a->raw != nullptr ? strof(a->raw) : "";
}

Expr *analyse_value(Query *q, ActualArg *a) {
  if (a->value == nullptr && a->raw != nullptr) {
    a->value = parse_expr(q, a->raw);
    if (a->value == nullptr || a->value->type == nullptr) zp_raise(ZP_ERROR, ERR_PARAM_COMPILE, arg_text(a));
  }
  return a->value;
}

bool names_eq(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  return cata_case_sensitive ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

// The value of a formal without an argument: its default, analysed anew.
Expr *default_of(Query *q, const ProcParam *fp) {
  if (fp->default_expr == nullptr) return nullptr;
  return parse_expr(q, clone_node(curr_mem(), fp->default_expr));
}

Ident *rt_next_part(Ident *i) { return reinterpret_cast<Ident *>(i->next); }
bool rt_is_call(Ident *i) { return i != nullptr && i->part_kind == IDENT_CALL; }

// A counted reference given back by the thread's clean-up ring at the end
// of the request (or of the thread's next clean-up run).
struct HeldRoutine {
  ThdCleanup link;  // first: the ring's node
  StoredProc *sp;
};

void release_held(void *node) {
  auto *h = static_cast<HeldRoutine *>(node);
  proc_unref(h->sp);
  delete h;
}

void hold_until_request_end(Thd *t, StoredProc *sp) {
  auto *h = new HeldRoutine{{nullptr, nullptr, release_held}, sp};
  ThdCleanup *ring = &t->cleanups;
  if (ring->next == nullptr) ring->prev = ring->next = ring;
  h->link.prev = ring->prev;
  h->link.next = ring;
  ring->prev->next = &h->link;
  ring->prev = &h->link;
}

}  // namespace analyze_routine_impl

void hold_routine_for_request(StoredProc *sp) {
  if (sp == nullptr) return;
  proc_ref(sp);
  analyze_routine_impl::hold_until_request_end(curr_thd(), sp);
}

List *parse_rparams(Query *q, List *raw) {
  using namespace analyze_routine_impl;
  List *out = nullptr;
  const bool named = raw != nullptr && is_named(static_cast<Node *>(lfirst(raw)));
  foreach_cell(c, raw) {
    Node *n = static_cast<Node *>(lfirst(c));
    if (is_named(n) != named) zp_raise(ZP_ERROR, ERR_PROC_BIND_MIXED, "");
    auto *a = static_cast<ActualArg *>(mc_alloc0(curr_mem(), sizeof(ActualArg)));
    if (named) {
      auto *na = reinterpret_cast<NamedArg *>(n);
      a->name = na->name;
      a->raw = na->value;
    } else {
      a->raw = n;
    }
    analyse_value(q, a);
    out = lappend(out, a);
  }
  return out;
}

List *parse_proc_params(Query *q, StoredProc *sp, List *actuals) {
  using namespace analyze_routine_impl;
  const char *rname = sp->name != nullptr ? sp->name : "";
  const bool named = actuals == nullptr || static_cast<ActualArg *>(lfirst(actuals))->name != nullptr;
  std::vector<Expr *> values;
  if (named) {
    foreach_cell(f, sp->params) {
      const auto *fp = static_cast<const ProcParam *>(lfirst(f));
      ActualArg *found = nullptr;
      foreach_cell(c, actuals) {
        auto *a = static_cast<ActualArg *>(lfirst(c));
        if (a->name == nullptr) zp_raise(ZP_ERROR, ERR_PROC_BIND_MIXED, rname);
        if (names_eq(a->name, fp->name)) found = a;
      }
      Expr *v = found != nullptr ? analyse_value(q, found) : default_of(q, fp);
      if (v == nullptr) zp_raise(ZP_ERROR, ERR_PROC_ARG_NO_VALUE, rname, fp->name != nullptr ? fp->name : "");
      values.push_back(v);
    }
  } else {
    List *c = actuals;
    foreach_cell(f, sp->params) {
      const auto *fp = static_cast<const ProcParam *>(lfirst(f));
      Expr *v = nullptr;
      if (c != nullptr) {
        auto *a = static_cast<ActualArg *>(lfirst(c));
        if (a->name != nullptr) zp_raise(ZP_ERROR, ERR_PROC_BIND_MIXED, rname);
        v = analyse_value(q, a);
        c = lnext(c);
      } else {
        v = default_of(q, fp);
      }
      if (v == nullptr) zp_raise(ZP_ERROR, ERR_ARG_COUNT);
      values.push_back(v);
    }
    if (c != nullptr) zp_raise(ZP_ERROR, ERR_ARG_COUNT);
  }
  List *out = nullptr;
  size_t i = 0;
  foreach_cell(f, sp->params) {
    const auto *fp = static_cast<const ProcParam *>(lfirst(f));
    Expr *v = values[i++];
    const char *pname = fp->name != nullptr ? fp->name : "";
    if (fp->type == nullptr || v == nullptr) zp_raise(ZP_ERROR, ERR_PARAM_TYPE_BAD, pname);
    if (v->type != nullptr && v->type->type_id != fp->type->type_id && !can_convert(v->type, fp->type))
      zp_raise(ZP_ERROR, ERR_PARAM_TYPE_BAD, pname);
    Expr *cast = cast_expr(q, v, fp->type, fp->len);
    if (cast == nullptr) zp_raise(ZP_ERROR, ERR_PARAM_TYPE_BAD, pname);
    out = lappend(out, cast);
  }
  return out;
}

Expr *make_proc_call_expr(Query *q, StoredProc *sp, List *actuals) {
  ExprFunc *f = new_node<ExprFunc>(T_ExprFunc);
  f->type = sp->return_type;
  f->typmod = sp->return_len;
  f->func_name = sp->name;
  f->name = sp->name;
  f->argc = sp->param_num;
  f->args = parse_proc_params(q, sp, actuals);
  f->func = sp;
  f->func_kind = 1;
  if (sp->param_num > 0) {
    f->arg_types = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID) * sp->param_num));
    int i = 0;
    foreach_cell(c, sp->params) f->arg_types[i++] = static_cast<const ProcParam *>(lfirst(c))->type->type_id;
  }
  if (q != nullptr) {
    q->shared_exprs = lappend(q->shared_exprs, f);
    q->serial_only = true;
  }
  return reinterpret_cast<Expr *>(f);
}

namespace analyze_routine_impl {

// Contract: the parts after a call (f(1).x, f(1)(2)) read members of the
// value the call gives (records, objects, collection elements); a part
// that names no member of it raises 309 with the whole name.
Expr *call_members(Query *q, Expr *call, Ident *id, Ident *rest) {
  Expr *m = parse_member(q, call, rest);
  if (m == nullptr) zp_raise(ZP_ERROR, EXPR_ERR, strof(reinterpret_cast<Node *>(id)));
  return m;
}

}  // namespace analyze_routine_impl

// Contract: see the header. The call node holds a counted reference to the
// routine until the end of the request (the thread's clean-up ring gives
// it back), so a routine closed meanwhile is refused by the call (794)
// rather than read after it is freed.
Expr *parse_proc_call(Query *q, int db, int schema, Ident *id) {
  using namespace analyze_routine_impl;
  if (id == nullptr || id->name == nullptr) return nullptr;
  StoredProc *sp = open_procedure(db, schema > 0 ? schema : -1, id->name, LOCK_S);
  if (sp == nullptr) return nullptr;
  Thd *t = curr_thd();
  hold_until_request_end(t, sp);
  if (!sp->valid) zp_raise(ZP_ERROR, ERR_PROC_UNUSABLE, id->name);
  if (sp->return_type == nullptr) zp_raise(ZP_ERROR, ERR_PROC_NO_RETURN, id->name);
  if (sp->pipelined && (q == nullptr || q->stage != QSTAGE_FROM)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (!sys_check_auth(db, t->user_id, sp->obj_id, sp->schema_id, sp->owner_id, OBJ_PROCEDURE, kRtActExecute))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  Ident *call = rt_next_part(id);
  List *actuals = nullptr;
  Ident *rest = call;
  if (rt_is_call(call)) {
    actuals = parse_rparams(q, call->args);
    rest = rt_next_part(call);
  }
  Expr *e = make_proc_call_expr(q, sp, actuals);
  if (q != nullptr) parse_collect_prepare_dep_obj(q, db, sp->obj_id, false);
  return rest != nullptr ? call_members(q, e, id, rest) : e;
}

// Contract: pk.member[(args)] with pk a package of the schema (else a
// system package): null when it is none or has no such member; a private
// member raises 8016, one that did not compile 793, a procedure 1078, a
// caller without EXECUTE on the package 168. The member's record is held
// to the end of the request as a routine's is.
Expr *parse_pack_call(Query *q, int db, int schema, Ident *id) {
  using namespace analyze_routine_impl;
  if (id == nullptr || id->name == nullptr || package_calls.member_routine == nullptr) return nullptr;
  Ident *member = rt_next_part(id);
  if (member == nullptr || member->name == nullptr || rt_is_call(member)) return nullptr;
  Ident *call = rt_next_part(member);
  StoredPack *pk = open_package(db, schema, id->name, LOCK_S);
  if (pk == nullptr) return nullptr;
  const int nargs = rt_is_call(call) ? length(call->args) : 0;
  bool is_private = false;
  StoredProc *sp = nullptr;
  try {
    sp = package_calls.member_routine(pk, member->name, nargs, &is_private);
  } catch (...) {
    pack_unref(pk);
    throw;
  }
  const int pack_db = pk->db_id, pack_id = pk->obj_id, pack_schema = pk->schema_id, pack_owner = pk->owner_id;
  std::string pack_name = pk->name != nullptr ? pk->name : "";
  pack_unref(pk);
  if (sp == nullptr) return nullptr;
  Thd *t = curr_thd();
  hold_until_request_end(t, sp);
  if (is_private) zp_raise(ZP_ERROR, ERR_PKG_PRIVATE_CALL, member->name);
  if (!sp->valid) zp_raise(ZP_ERROR, ERR_PKG_FUNC_UNUSABLE, pack_name.c_str(), member->name);
  if (sp->return_type == nullptr) zp_raise(ZP_ERROR, ERR_PROC_NO_RETURN, member->name);
  // A pipelined member's rows reach only a table-function scan.
  if (sp->pipelined && (q == nullptr || q->stage != QSTAGE_FROM)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (!sys_check_auth(pack_db, t->user_id, pack_id, pack_schema, pack_owner, OBJ_PACKAGE, kRtActExecute))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  List *actuals = nullptr;
  Ident *rest = call;
  if (rt_is_call(call)) {
    actuals = parse_rparams(q, call->args);
    rest = rt_next_part(call);
  }
  Expr *e = make_proc_call_expr(q, sp, actuals);
  if (q != nullptr && pack_db == db) parse_collect_prepare_dep_obj(q, db, pack_id, false);
  return rest != nullptr ? call_members(q, e, id, rest) : e;
}
