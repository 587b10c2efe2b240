// Member chains after records, cursor rows and objects, composite element
// reads, and the statement methods of collections: see comp_member.h.
#include "pl/comp_member.h"

#include "catalog/proc_cata.h"
#include "frame/error.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/comp_call.h"
#include "pl/comp_conv.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_ident.h"
#include "pl/comp_scope.h"
#include "pl/pl_unit.h"
#include "pl/udt_build.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

constexpr DType kCmNoType{0, nullptr, -1};
constexpr int CM_ERR_REC_NO_MEMBERS = 726;  // record type %s has no fields
constexpr int CM_ERR_REC_NO_FIELD = 727;    // record %s has no field %s
constexpr int CM_ERR_OBJ_NO_MEMBER = 737;   // type %s has no member %s

const Ident *cm_next_of(const Ident *p) { return p != nullptr ? reinterpret_cast<const Ident *>(p->next) : nullptr; }
Node *cm_node_of(const Ident *p) { return reinterpret_cast<Node *>(const_cast<Ident *>(p)); }
const char *cm_name_of(const TType *t) { return t != nullptr && t->name != nullptr ? t->name : ""; }

int cm_member_no(const TMember *ms, int n, const char *name) {
  for (int i = 0; i < n; i++)
    if (ms[i].name != nullptr && pl_name_eq(ms[i].name, name)) return i;
  return -1;
}

// The member count of a record or object element type (the FN operand).
int32_t cm_members_of(const TType *t) {
  if (t == nullptr) return 0;
  if (t->type_id == TID_RECORD || t->type_id == TID_ROWREC) return static_cast<const TRecordType *>(t)->member_count;
  if (t->type_id == TID_OBJECT) return static_cast<const TObject *>(t)->member_count;
  return 0;
}

// The element id BUILD_OBJCET carries for a member: the catalog id of an
// object, varray or nested-table type, else its kind.
int32_t cm_build_id(const TType *t) {
  const int32_t id = t->type_id;
  if ((id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE) && t->udt_id > 0) return t->udt_id;
  return id;
}

// One INTEGER argument of a method; false after the error.
bool cm_int_arg(Compiler *c, Node *arg, const char *method) {
  DType d = compile_expr(c, arg);
  if (d.type == nullptr) return false;
  if (!compile_type_convert(c, d, DType{0, get_type(TID_I4), -1})) {
    add_parse_error(ERR_FUNC_10117, method);
    return false;
  }
  return true;
}

// The type among o and its supertypes that declares m.
const TObject *cm_owner_of(const TObject *o, const UdtMethod *m) {
  for (const TObject *t = o; t != nullptr; t = t->super_type)
    for (int i = 0; i < t->method_count; i++)
      if (t->methods[i] == m) return t;
  return o;
}

// The method's compiled routine, or null after recording 898 (the body
// has not compiled it, or its code is not usable). The unit holds the
// routine and every other compiled method of its type: a method calls the
// others through their pointers without references of its own.
Procedure *cm_method_routine(Compiler *c, const UdtMethod *m, TObject *o) {
  auto *sp = static_cast<StoredProc *>(m->unit);
  if (!m->compiled || sp == nullptr || !sp->valid || sp->proc == nullptr) {
    add_parse_error(ERR_UDT_INVALID, cm_name_of(o));
    return nullptr;
  }
  const TObject *owner = cm_owner_of(o, m);
  for (int i = 0; i < owner->method_count; i++) {
    const auto *om = static_cast<const UdtMethod *>(owner->methods[i]);
    auto *u = static_cast<StoredProc *>(om->unit);
    if (!om->compiled || u == nullptr) continue;
    proc_ref(u);
    hold_routine(c, u);
  }
  return sp->proc;
}

// Contract: the call of method m of o with the argument part call (null:
// none) after what is already on the stack (SELF for a member method or
// constructor, nothing for a static one); then the chain after last goes
// on with a function's result. A procedure's call is a statement: it
// leaves one slot, which the statement pops (the chain must end there).
// A method of the type whose body is compiling is called through its
// definition (it may not have compiled yet): its pointer is filled in once
// the body compiled.
bool cm_emit_method(Compiler *c, const UdtMethod *m, TObject *o, const Ident *call, const Ident *last,
                    DType *out) {
  *out = kCmNoType;
  List *args = nullptr;
  if (call != nullptr && !precompile_rparams(c, call->args, &args)) return true;
  ProcDef *own = udt_body_def(m);
  Procedure *callee = nullptr;
  List *formals = nullptr;
  TType *ret = nullptr;
  if (own != nullptr) {
    formals = compile_func_args(c, own->params);
    ret = m->ret.type;
  } else {
    callee = cm_method_routine(c, m, o);
    if (callee == nullptr) return true;
    formals = callee->params;
    ret = callee->return_type;
  }
  if (m->kind != UDT_M_STATIC && formals != nullptr) formals = formals->next;
  if (!compile_rparams(c, cm_name_of(o), formals, args)) return true;
  const uint64_t a = reinterpret_cast<uint64_t>(callee);
  emit_op(c, PLOP_CALL, static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32));
  // A trial compilation's code is dropped: nothing to fill in later.
  if (own != nullptr && !c->trial) udt_body_call_ref(m, c->code_len - 2);
  if (m->kind == UDT_M_CONSTRUCTOR) {
    *out = cm_next_of(last) != nullptr ? compile_member(c, last, o) : DType{0, o, -1};
    return true;
  }
  if (ret == nullptr) {
    if (cm_next_of(last) != nullptr) {
      add_parse_error(PLE_EXPR, ident_text(cm_node_of(last)));
      return true;
    }
    note_method_stmt();
    return true;
  }
  *out = cm_next_of(last) != nullptr ? compile_member(c, last, ret) : DType{0, ret, -1};
  return true;
}

bool cm_method_call(Compiler *c, const Ident *p, TObject *o, DType *out) {
  const Ident *call = cm_next_of(p);
  const bool has_call = call != nullptr && call->part_kind == IDENT_CALL;
  const int nargs = has_call ? length(call->args) : 0;
  const UdtMethod *m = udt_find_method(o, p->name, UDT_M_MEMBER, nargs);
  if (m == nullptr) return false;
  return cm_emit_method(c, m, o, has_call ? call : nullptr, has_call ? call : p, out);
}

}  // namespace

DType compile_rec_member(Compiler *c, const Ident *part, TType *type) {
  const Ident *p = cm_next_of(part);
  auto *r = static_cast<TRecordType *>(type);
  if (r->members == nullptr && r->member_count > 0) {
    add_parse_error(CM_ERR_REC_NO_MEMBERS, cm_name_of(type));
    return kCmNoType;
  }
  if (p == nullptr || p->part_kind != IDENT_NAME || p->name == nullptr) {
    add_parse_error(PLE_EXPR, ident_text(cm_node_of(part)));
    return kCmNoType;
  }
  const int i = cm_member_no(r->members, r->member_count, p->name);
  if (i < 0) {
    add_parse_error(CM_ERR_REC_NO_FIELD, cm_name_of(type), p->name);
    return kCmNoType;
  }
  const TMember &m = r->members[i];
  if (type->type_id == TID_ROWREC) {
    // The loop's record is the cursor: the field is the current row's column.
    emit_op(c, PLOP_FETCH, static_cast<uint32_t>(i), static_cast<uint32_t>(m.type != nullptr ? m.type->type_id : 0),
            static_cast<uint32_t>(m.modifier));
  } else {
    emit_op(c, PLOP_GET_REC_MEMBER, static_cast<uint32_t>(i));
  }
  if (cm_next_of(p) != nullptr) return compile_member(c, p, m.type);
  return DType{0, m.type, -1};
}

DType compile_obj_member(Compiler *c, const Ident *part, TType *type) {
  const Ident *p = cm_next_of(part);
  auto *o = static_cast<TObject *>(type);
  if (p == nullptr || p->part_kind != IDENT_NAME || p->name == nullptr) {
    add_parse_error(PLE_EXPR, ident_text(cm_node_of(part)));
    return kCmNoType;
  }
  const int i = cm_member_no(o->members, o->member_count, p->name);
  if (i < 0) {
    DType r{};
    if (cm_method_call(c, p, o, &r)) return r;
    add_parse_error(CM_ERR_OBJ_NO_MEMBER, cm_name_of(type), p->name);
    return kCmNoType;
  }
  emit_op(c, PLOP_GET_OBJ_MEMBER, static_cast<uint32_t>(i));
  const TMember &m = o->members[i];
  if (cm_next_of(p) != nullptr) return compile_member(c, p, m.type);
  return DType{0, m.type, m.modifier};
}

void compile_elem_read(Compiler *c, TType *elem, int32_t coll_kind) {
  if (coll_kind == TID_NTABLE) {
    emit_op(c, PLOP_GET_TAB_MEMBER);
    return;
  }
  if (coll_kind == TID_VARRAY) {
    emit_op(c, PLOP_GET_VARRAY_MEMBER);
    return;
  }
  // An index-by table creates a composite element that is missing or NULL.
  const int32_t ek = elem != nullptr ? elem->type_id : 0;
  switch (ek) {
    case TID_RECORD: emit_op(c, PLOP_GET_ITAB_REC_MEMBER, static_cast<uint32_t>(cm_members_of(elem))); return;
    case TID_OBJECT: emit_op(c, PLOP_GET_ITAB_OBJ_MEMBER, static_cast<uint32_t>(cm_members_of(elem))); return;
    case TID_VARRAY: {
      auto *v = static_cast<TVarrayType *>(elem);
      emit_op(c, PLOP_GET_ITAB_VARRAY_MEMBER, static_cast<uint32_t>(v->max_count),
              static_cast<uint32_t>(v->elem_type != nullptr ? v->elem_type->type_id : 0));
      return;
    }
    case TID_NTABLE: {
      auto *t = static_cast<TTableType *>(elem);
      emit_op(c, PLOP_GET_ITAB_TAB_MEMBER, static_cast<uint32_t>(t->elem_type != nullptr ? t->elem_type->type_id : 0));
      return;
    }
    default: emit_op(c, PLOP_GET_ITAB_MEMBER); return;
  }
}

// Contract: the forms of the method table: DELETE, DELETE(i), DELETE(i, j)
// (no subscripts on a varray); TRIM, TRIM(n) (not on an index-by table);
// EXTEND, EXTEND(n), EXTEND(n, i) by the element kind (not on an index-by
// table). Nothing may follow the method's argument list.
bool compile_coll_method_stmt(Compiler *c, const Ident *p, TType *t) {
  const int32_t k = t->type_id;
  const Ident *after = cm_next_of(p);
  List *args = nullptr;
  if (after != nullptr) {
    if (after->part_kind != IDENT_CALL || cm_next_of(after) != nullptr) {
      add_parse_error(PLE_EXPR, ident_text(cm_node_of(p)));
      return false;
    }
    args = after->args;
  }
  const int n = length(args);
  const char *name = p->name;
  TType *elem = k == TID_VARRAY ? static_cast<TVarrayType *>(t)->elem_type : static_cast<TTableType *>(t)->elem_type;
  if (pl_name_eq(name, "DELETE")) {
    if (n > 2 || (k == TID_VARRAY && n > 0)) {
      add_parse_error(ERR_FUNC_10117, "DELETE");
      return false;
    }
    if (k == TID_IDXTABLE) {
      // The subscripts of an index-by table are its keys.
      TType *key = pl_type_by_id(static_cast<TTableType *>(t)->key_type_id);
      foreach_cell(cell, args) {
        DType d = compile_expr(c, static_cast<Node *>(lfirst(cell)));
        if (d.type == nullptr || key == nullptr || !compile_type_convert(c, d, DType{0, key, -1})) {
          add_parse_error(ERR_FUNC_10117, "DELETE");
          return false;
        }
      }
      emit_op(c, n == 0 ? PLOP_DEL_ITAB_MEMBER : n == 1 ? PLOP_DEL_ITAB_MEMBER1 : PLOP_DEL_ITAB_MEMBER2);
      return true;
    }
    foreach_cell(cell, args) if (!cm_int_arg(c, static_cast<Node *>(lfirst(cell)), "DELETE")) return false;
    if (k == TID_VARRAY) emit_op(c, PLOP_DEL_VARRAY_MEMBER);
    else emit_op(c, n == 0 ? PLOP_DEL_TAB_MEMBER : n == 1 ? PLOP_DEL_TAB_MEMBER1 : PLOP_DEL_TAB_MEMBER2);
    return true;
  }
  if (k == TID_IDXTABLE) {
    add_parse_error(PLE_EXPR, ident_text(cm_node_of(p)));
    return false;
  }
  if (pl_name_eq(name, "TRIM")) {
    if (n > 1) {
      add_parse_error(ERR_FUNC_10117, "TRIM");
      return false;
    }
    if (n == 1 && !cm_int_arg(c, static_cast<Node *>(lfirst(args)), "TRIM")) return false;
    if (k == TID_VARRAY) emit_op(c, n == 0 ? PLOP_TRIM_VARRAY : PLOP_TRIM_VARRAY_N);
    else emit_op(c, n == 0 ? PLOP_TRIM_TAB : PLOP_TRIM_TAB_N);
    return true;
  }
  // EXTEND.
  if (n > 2) {
    add_parse_error(ERR_FUNC_10117, "EXTEND");
    return false;
  }
  foreach_cell(cell, args) if (!cm_int_arg(c, static_cast<Node *>(lfirst(cell)), "EXTEND")) return false;
  const int32_t ek = elem != nullptr ? elem->type_id : 0;
  const int form = ek == TID_RECORD || ek == TID_ROWREC ? 1 : ek == TID_OBJECT ? 2 : 0;
  static const uint32_t tab_ops[3][3] = {
      {PLOP_APPEND_TAB, PLOP_APPEND_TAB_N, PLOP_APPEND_TAB_N_COPY},
      {PLOP_APPEND_TAB_R, PLOP_APPEND_TAB_NR, PLOP_APPEND_TAB_NR_COPY},
      {PLOP_APPEND_TAB_OBJ, PLOP_APPEND_TAB_NOBJ, PLOP_APPEND_TAB_NOBJ_COPY},
  };
  static const uint32_t varray_ops[3][3] = {
      {PLOP_APPEND_VARRAY, PLOP_APPEND_VARRAY_N, PLOP_APPEND_VARRAY_N_COPY},
      {PLOP_APPEND_VARRAY_R, PLOP_APPEND_VARRAY_NR, PLOP_APPEND_VARRAY_NR_COPY},
      {PLOP_APPEND_VARRAY_OBJ, PLOP_APPEND_VARRAY_NOBJ, PLOP_APPEND_VARRAY_NOBJ_COPY},
  };
  const uint32_t op = (k == TID_VARRAY ? varray_ops : tab_ops)[form][n];
  // Every form but the plain copy of scalars carries one operand word (the
  // member count, or an unread word).
  if (pl_op_words(op) == 2) emit_op(c, op, static_cast<uint32_t>(cm_members_of(elem)));
  else emit_op(c, op);
  return true;
}

DType coll_method_type(TType *t, const Ident *p) {
  static const struct {
    const char *name;
    int args;    // 0 plain, 1 one argument
    int result;  // 0 INTEGER, 1 index type, 2 BOOLEAN
  } methods[] = {{"COUNT", 0, 0}, {"LIMIT", 0, 0}, {"FIRST", 0, 1}, {"LAST", 0, 1},
                 {"NEXT", 1, 1},  {"PRIOR", 1, 1}, {"EXISTS", 1, 2}, {"EXIST", 1, 2}};
  if (t == nullptr || p == nullptr || p->name == nullptr) return kCmNoType;
  const Ident *after = cm_next_of(p);
  for (const auto &m : methods) {
    if (!pl_name_eq(m.name, p->name)) continue;
    const bool plain = after == nullptr || (after->part_kind == IDENT_CALL && after->args == nullptr && cm_next_of(after) == nullptr);
    const bool one = after != nullptr && after->part_kind == IDENT_CALL && length(after->args) == 1 && cm_next_of(after) == nullptr;
    if ((m.args == 0 && !plain) || (m.args == 1 && !one)) return kCmNoType;
    if (m.result == 2) return DType{0, get_type(TID_BOOL), -1};
    if (m.result == 1 && t->type_id == TID_IDXTABLE) {
      TType *key = pl_type_by_id(static_cast<TTableType *>(t)->key_type_id);
      if (key != nullptr) return DType{0, key, -1};
    }
    return DType{0, get_type(TID_I4), -1};
  }
  return kCmNoType;
}

bool udt_member_proc_next(const TType *type, const Ident *part) {
  if (type == nullptr || type->type_id != TID_OBJECT || type->udt_id <= 0) return false;
  const Ident *p = cm_next_of(part);
  if (p == nullptr || p->part_kind != IDENT_NAME || p->name == nullptr) return false;
  const auto *o = static_cast<const TObject *>(type);
  if (cm_member_no(o->members, o->member_count, p->name) >= 0) return false;
  const Ident *call = cm_next_of(p);
  const int nargs = call != nullptr && call->part_kind == IDENT_CALL ? length(call->args) : 0;
  const UdtMethod *m = udt_find_method(o, p->name, UDT_M_MEMBER, nargs);
  return m != nullptr && m->ret.type == nullptr;
}

bool compile_udt_ctor(Compiler *c, TObject *o, const Ident *call, DType *out) {
  const int nargs = call != nullptr ? length(call->args) : 0;
  const UdtMethod *m = udt_find_method(o, o->name, UDT_M_CONSTRUCTOR, nargs);
  if (m == nullptr) return false;
  add_udt_depend_item(c, o, PL_DEP_ACT_CALL);
  // SELF: a new object with every attribute NULL, by value.
  for (int i = 0; i < o->member_count; i++) emit_op(c, PLOP_CONST_NULL);
  for (int i = 0; i < o->member_count; i++)
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(cm_build_id(o->members[i].type)));
  emit_op(c, PLOP_BUILD_OBJCET, static_cast<uint32_t>(o->member_count));
  return cm_emit_method(c, m, o, call, call, out);
}

bool compile_udt_own_call(Compiler *c, const Ident *id, const Ident *call, DType *out) {
  TObject *o = udt_body_type();
  if (o == nullptr || id == nullptr || id->name == nullptr) return false;
  const int nargs = call != nullptr ? length(call->args) : 0;
  const UdtMethod *m = udt_find_method(o, id->name, UDT_M_MEMBER | UDT_M_STATIC, nargs);
  if (m == nullptr) return false;
  if (m->kind == UDT_M_MEMBER) {
    // SELF first: by reference for a procedure, which may change it.
    PlVarDesc self = get_var_dtype(c, "SELF");
    if (self.type == nullptr) return false;  // a static method has no SELF
    const bool by_ref = !self.read_only && m->ret.type == nullptr;
    emit_op(c, by_ref ? PLOP_L_REF : PLOP_LOAD_VAR, static_cast<uint32_t>(self.addr));
  }
  return cm_emit_method(c, m, o, call, call != nullptr ? call : id, out);
}

bool compile_udt_static(Compiler *c, TObject *o, const Ident *p, DType *out) {
  const Ident *call = cm_next_of(p);
  const bool has_call = call != nullptr && call->part_kind == IDENT_CALL;
  const int nargs = has_call ? length(call->args) : 0;
  const UdtMethod *m = udt_find_method(o, p->name, UDT_M_STATIC, nargs);
  if (m == nullptr) return false;
  add_udt_depend_item(c, o, PL_DEP_ACT_CALL);
  return cm_emit_method(c, m, o, has_call ? call : nullptr, has_call ? call : p, out);
}
