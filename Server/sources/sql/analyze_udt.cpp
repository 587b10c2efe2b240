// Constructor calls and member chains of user-defined types
// (sql/analyze_udt.h; parse_udt_call of sql/analyze_routine.h).
#include "sql/analyze_udt.h"

#include "catalog/cata_obj.h"
#include "catalog/proc_cata.h"
#include "catalog/udt_cata.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "sql/analyze_routine.h"
#include "sql/expr_iface.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace analyze_udt_impl {

Ident *next_of(Ident *i) { return reinterpret_cast<Ident *>(i->next); }
bool calls(Ident *i) { return i != nullptr && i->part_kind == IDENT_CALL; }

constexpr int kErrNoMember = 737;  // type %s has no member %s

Expr *static_call(Query *q, int db, int schema, Ident *id);
Expr *declared_ctor_call(Query *q, TObject *o, StoredProc *unit, Ident *call);

bool is_udt_kind(int32_t k) { return k == TID_OBJECT || k == TID_VARRAY || k == TID_NTABLE; }

// Whether the type declares a constructor that takes nargs arguments (a
// type with one cannot be built attribute-wise), and its routine record
// (null while the body has not compiled it).
bool has_constructor(TObject *o, int nargs, StoredProc **unit) {
  int kind = 0;
  *unit = nullptr;
  return udt_build_calls.find_method != nullptr && udt_build_calls.find_method(o, o->name, 1, nargs, unit, &kind);
}

// Contract: a new object of o with every attribute NULL, given as SELF
// (IN OUT) to the declared constructor unit, then the call's arguments;
// the call's value is SELF as the constructor left it. 898 while the
// type's body has not compiled the constructor.
Expr *declared_ctor_call(Query *q, TObject *o, StoredProc *unit, Ident *call) {
  if (unit == nullptr || !unit->valid) zp_raise(ZP_ERROR, ERR_UDT_INVALID, o->name != nullptr ? o->name : "");
  hold_routine_for_request(unit);
  auto *fresh = new_node<ExprConstructor>(T_ExprConstructor);
  fresh->type = o;
  fresh->typmod = -1;
  fresh->name = o->name;
  fresh->argc = o->member_count;
  for (int i = 0; i < o->member_count; i++)
    fresh->args = lappend(fresh->args, make_const(get_type(TID_NULL), -1));
  auto *self = static_cast<ActualArg *>(mc_alloc0(curr_mem(), sizeof(ActualArg)));
  self->value = reinterpret_cast<Expr *>(fresh);
  List *actuals = lappend(nullptr, self);
  List *rest = parse_rparams(q, call->args);
  foreach_cell(c, rest) {
    auto *a = static_cast<ActualArg *>(lfirst(c));
    // SELF is positional: named arguments after it are not bound by name.
    if (a->name != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    actuals = lappend(actuals, a);
  }
  Expr *e = make_proc_call_expr(q, unit, actuals);
  e->type = o;
  e->typmod = -1;
  return e;
}

}  // namespace analyze_udt_impl

// Contract: id (a name part followed by a call part) names a catalog type
// of schema (0: the session's current one) in db: the constructor of its
// attributes (object) or elements (collections); an object type needs as
// many arguments as attributes (743); a VARRAY takes at most its maximum
// (1042). A declared constructor that takes as many arguments runs on a
// new object instead (898 while its code is not usable). Members after
// the call follow.
// Null when id names no type.
Expr *parse_udt_call(Query *q, int db, int schema, Ident *id) {
  using namespace analyze_udt_impl;
  if (id == nullptr || id->name == nullptr || next_of(id) == nullptr) return nullptr;
  if (!calls(next_of(id))) return static_call(q, db, schema, id);
  Ident *call = next_of(id);
  TType *t = udt_lookup(db, schema > 0 ? schema : -1, id->name, LOCK_S);
  if (t == nullptr || !is_udt_kind(t->type_id)) {
    // A column of a collection type with a subscript: v(2).
    // The look-up must not leave its error for the name's other readings.
    if (schema > 0 || q == nullptr) return nullptr;
    Thd *thd = curr_thd();
    ThdErrSave saved(thd);
    Expr *col = parse_attr(q, db, 0, nullptr, id->name);
    saved.restore(thd);
    if (col == nullptr || col->type == nullptr || col->type->udt_id <= 0 ||
        (col->type->type_id != TID_VARRAY && col->type->type_id != TID_NTABLE))
      return nullptr;
    return parse_member(q, col, call);
  }
  if (t->type_id == TID_OBJECT) {
    auto *o = static_cast<TObject *>(t);
    StoredProc *ctor = nullptr;
    if (has_constructor(o, length(call->args), &ctor)) {
      Expr *e = declared_ctor_call(q, o, ctor, call);
      if (Ident *rest = next_of(call)) return parse_member(q, e, rest);
      return e;
    }
  }
  // Positional arguments, each analysed (a NULL takes the attribute's type
  // at planning).
  List *args = nullptr;
  foreach_cell(c, call->args) {
    Node *raw = static_cast<Node *>(lfirst(c));
    if (raw != nullptr && raw->tag == T_NamedArg) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    Expr *v = parse_expr(q, raw);
    if (v == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
    args = lappend(args, v);
  }
  const int n = length(args);
  if (t->type_id == TID_OBJECT) {
    if (n != static_cast<TObject *>(t)->member_count) zp_raise(ZP_ERROR, ERR_OBJ_CTOR_COUNT, t->name);
  } else if (t->type_id == TID_VARRAY && n > static_cast<TVarrayType *>(t)->max_count) {
    zp_raise(ZP_ERROR, ERR_SUBSCRIPT_RANGE, n);
  }
  auto *c = new_node<ExprConstructor>(T_ExprConstructor);
  c->type = t;
  c->typmod = -1;
  c->name = t->name;
  c->argc = n;
  c->args = args;
  Expr *e = reinterpret_cast<Expr *>(c);
  if (Ident *rest = next_of(call)) return parse_member(q, e, rest);
  return e;
}

namespace analyze_udt_impl {

// Contract: the element of a VARRAY or nested-table value e selected by
// the one argument of call part p, cast to INTEGER (1080 for a named
// argument, 1256 for another count).
Expr *collection_element(Query *q, Expr *e, Ident *p) {
  TType *t = e->type;
  if (length(p->args) != 1) zp_raise(ZP_ERROR, ERR_FUNC_10117, t->name != nullptr ? t->name : "");
  Node *raw = static_cast<Node *>(lfirst(p->args));
  if (raw != nullptr && raw->tag == T_NamedArg)
    zp_raise(ZP_ERROR, ERR_SUBSCRIPT_NAMED_ARG, reinterpret_cast<NamedArg *>(raw)->name);
  Expr *idx = parse_expr(q, raw);
  if (idx == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
  idx = cast_expr(idx, get_type(TID_I4), -1);
  const bool varray = t->type_id == TID_VARRAY;
  auto *m = new_node<ExprCollMember>(varray ? T_ExprVarrayMember : T_ExprTabMember);
  m->coll = e;
  m->index = idx;
  m->type = varray ? static_cast<TVarrayType *>(t)->elem_type : static_cast<TTableType *>(t)->elem_type;
  m->typmod = -1;
  return reinterpret_cast<Expr *>(m);
}

bool is_record_kind(int32_t k) { return k == TID_RECORD2 || k == TID_RECORD || k == TID_ROWREC; }

// Contract: the element of an index-by table value e selected by the one
// argument of call part p, cast to the table's key type (1080 for a named
// argument).
Expr *itab_element(Query *q, Expr *e, Ident *p) {
  auto *t = static_cast<TTableType *>(e->type);
  Node *raw = static_cast<Node *>(lfirst(p->args));
  if (raw != nullptr && raw->tag == T_NamedArg)
    zp_raise(ZP_ERROR, ERR_SUBSCRIPT_NAMED_ARG, reinterpret_cast<NamedArg *>(raw)->name);
  Expr *key = parse_expr(q, raw);
  if (key == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
  TType *kt = t->key_type_id > 0 ? get_type(t->key_type_id) : nullptr;
  if (kt == nullptr) kt = get_type(TID_I4);
  key = cast_expr(key, kt, -1);
  auto *m = new_node<ExprCollMember>(T_ExprItabMember);
  m->coll = e;
  m->index = key;
  m->type = t->elem_type;
  m->typmod = -1;
  return reinterpret_cast<Expr *>(m);
}

// Contract: name part p (with the call part after it, if any) names a
// member or static method of the object value e: the call of its routine
// (SELF = e first for a member method); 898 while the type's body has not
// compiled it. Null when the type has no such method.
Expr *method_call(Query *q, Expr *e, Ident *p) {
  auto *o = static_cast<TObject *>(e->type);
  Ident *call = calls(next_of(p)) ? next_of(p) : nullptr;
  const int nargs = call != nullptr ? length(call->args) : 0;
  StoredProc *unit = nullptr;
  int kind = 0;
  if (udt_build_calls.find_method == nullptr || !udt_build_calls.find_method(o, p->name, 6, nargs, &unit, &kind))
    return nullptr;
  if (unit == nullptr || !unit->valid) zp_raise(ZP_ERROR, ERR_UDT_INVALID, o->name != nullptr ? o->name : "");
  if (unit->return_type == nullptr) zp_raise(ZP_ERROR, ERR_PROC_NO_RETURN, p->name);
  hold_routine_for_request(unit);
  List *actuals = nullptr;
  if ((kind & 2) == 0) {
    auto *self = static_cast<ActualArg *>(mc_alloc0(curr_mem(), sizeof(ActualArg)));
    self->value = e;
    actuals = lappend(actuals, self);
  }
  if (call != nullptr) {
    List *rest = parse_rparams(q, call->args);
    foreach_cell(c, rest) actuals = lappend(actuals, lfirst(c));
  }
  return make_proc_call_expr(q, unit, actuals);
}

// Contract: type.method[(args)] with type a catalog object type of
// schema and method one of its static functions: the call of its routine
// (898 while the body has not compiled it); null for anything else.
Expr *static_call(Query *q, int db, int schema, Ident *id) {
  Ident *p = next_of(id);
  if (p == nullptr || p->name == nullptr || calls(p)) return nullptr;
  TType *t = udt_lookup(db, schema > 0 ? schema : -1, id->name, LOCK_S);
  if (t == nullptr || t->type_id != TID_OBJECT || udt_build_calls.find_method == nullptr) return nullptr;
  auto *o = static_cast<TObject *>(t);
  Ident *call = calls(next_of(p)) ? next_of(p) : nullptr;
  StoredProc *unit = nullptr;
  int kind = 0;
  if (!udt_build_calls.find_method(o, p->name, 2, call != nullptr ? length(call->args) : 0, &unit, &kind))
    return nullptr;
  if (unit == nullptr || !unit->valid) zp_raise(ZP_ERROR, ERR_UDT_INVALID, o->name != nullptr ? o->name : "");
  if (unit->return_type == nullptr) zp_raise(ZP_ERROR, ERR_PROC_NO_RETURN, p->name);
  hold_routine_for_request(unit);
  Expr *e = make_proc_call_expr(q, unit, call != nullptr ? parse_rparams(q, call->args) : nullptr);
  Ident *rest = next_of(call != nullptr ? call : p);
  return rest != nullptr ? parse_member(q, e, rest) : e;
}

}  // namespace analyze_udt_impl

Expr *parse_member(Query *q, Expr *e, Ident *rest) {
  using namespace analyze_udt_impl;
  for (Ident *p = rest; p != nullptr; p = next_of(p)) {
    TType *t = e->type;
    if (t != nullptr && (t->type_id == TID_VARRAY || t->type_id == TID_NTABLE) && calls(p)) {
      e = collection_element(q, e, p);
      continue;
    }
    if (t != nullptr && t->type_id == TID_IDXTABLE) {
      if (!calls(p) || length(p->args) != 1) return nullptr;
      e = itab_element(q, e, p);
      continue;
    }
    if (t != nullptr && is_record_kind(t->type_id)) {
      // A field of a record; none: the name means something else.
      if (calls(p) || p->name == nullptr) return nullptr;
      auto *r = static_cast<TRecordType *>(t);
      int idx = -1;
      for (int i = 0; i < r->member_count && idx < 0; i++)
        if (r->members[i].name != nullptr && type_name_eq(r->members[i].name, p->name)) idx = i;
      if (idx < 0) return nullptr;
      auto *m = new_node<ExprMember>(T_ExprRecMember);
      m->arg = e;
      m->member_no = idx;
      m->type = r->members[idx].type;
      m->typmod = r->members[idx].modifier;
      m->name = p->name;
      e = reinterpret_cast<Expr *>(m);
      continue;
    }
    if (t == nullptr || t->type_id != TID_OBJECT || calls(p) || p->name == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    if (Expr *call = method_call(q, e, p)) {
      e = call;
      if (calls(next_of(p))) p = next_of(p);
      continue;
    }
    auto *o = static_cast<TObject *>(t);
    int idx = -1;
    for (int i = 0; i < o->member_count && idx < 0; i++)
      if (o->members[i].name != nullptr && type_name_eq(o->members[i].name, p->name)) idx = i;
    if (idx < 0) zp_raise(ZP_ERROR, kErrNoMember, t->name != nullptr ? t->name : "", p->name);
    auto *m = new_node<ExprMember>(T_ExprRecMember);
    m->arg = e;
    m->member_no = idx;
    m->type = o->members[idx].type;
    m->typmod = o->members[idx].modifier;
    m->name = p->name;
    e = reinterpret_cast<Expr *>(m);
  }
  return e;
}
