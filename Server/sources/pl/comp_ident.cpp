// Identifiers used id_as values, member chains and collection methods, and the
// built-in function calls and special call forms (COALESCE, LEAST,
// GREATEST, NVL, NVL2).
#include "pl/comp_ident.h"

#include <cstring>
#include <vector>

#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/proc_cata.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/request.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/comp_call.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_member.h"
#include "pl/comp_pack.h"
#include "pl/comp_scope.h"
#include "pl/comp_stmt.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

// The empty result used through this code: a null type means either that an error was recorded or
// that the chain gave no value. Callers test type, not the other two fields.
constexpr DType kIdNoType{0, nullptr, -1};

// The cast checks nothing, so the caller must already know the node's kind, as coll_index_arg does
// by testing the tag before it reads a NamedArg.
template <class T>
T *id_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

// Null in gives null out, and the two kind tests below are false for null too. Code can therefore
// ask about the part after the last one without testing for the end of the chain first.
const Ident *id_next(const Ident *p) { return p != nullptr ? reinterpret_cast<const Ident *>(p->next) : nullptr; }
Node *id_node(const Ident *p) { return reinterpret_cast<Node *>(const_cast<Ident *>(p)); }
const char *id_tname(const TType *t) { return t != nullptr && t->name != nullptr ? t->name : ""; }

// An argument list is a part of its own: f is 1 part, f(1) is 2 and f(1).x is 3.
int id_parts(const Ident *id) {
  int n = 0;
  for (const Ident *p = id; p != nullptr; p = id_next(p)) n++;
  return n;
}

bool id_is_call(const Ident *p) { return p != nullptr && p->part_kind == IDENT_CALL; }
bool id_is_named(const Ident *p) { return p != nullptr && p->part_kind == IDENT_NAME && p->name != nullptr; }

// ---- collections ----------------------------------------------------------------------

enum class PlColl { NTAB, VARRAY, ITAB };

// Set when the chain just compiled was a statement method of a collection
// (DELETE, EXTEND, TRIM): code that leaves one slot but no value.
thread_local bool id_method_stmt = false;

// One row serves the three collection kinds. The columns of op must stay in the order of PlColl,
// because coll_member uses the enum value as the index.
struct PlCollMethod {
  const char *name;
  uint8_t form;  // 0 plain, 1 one argument
  uint32_t op[3];  // nested table, varray, index-by
  uint8_t result;  // 0 INTEGER, 1 index type, 2 BOOLEAN
};

// The methods that give a value; DELETE, EXTEND and TRIM are statements.
constexpr PlCollMethod pl_coll_methods[] = {
    {"COUNT", 0, {PLOP_TAB_COUNT, PLOP_VARRAY_COUNT, PLOP_ITAB_COUNT}, 0},
    {"FIRST", 0, {PLOP_TAB_FIRST, PLOP_VARRAY_FIRST, PLOP_ITAB_FIRST}, 1},
    {"LAST", 0, {PLOP_TAB_LAST, PLOP_VARRAY_LAST, PLOP_ITAB_LAST}, 1},
    {"NEXT", 1, {PLOP_TAB_NEXT, PLOP_VARRAY_NEXT, PLOP_ITAB_NEXT}, 1},
    {"PRIOR", 1, {PLOP_TAB_PREV, PLOP_VARRAY_PREV, PLOP_ITAB_PREV}, 1},
    {"LIMIT", 0, {PLOP_TAB_LIMIT, PLOP_VARRAY_LIMIT, PLOP_ITAB_LIMIT}, 0},
    {"EXISTS", 1, {PLOP_TAB_MEMBER_EXIST, PLOP_VARRAY_MEMBER_EXIST, PLOP_ITAB_MEMBER_EXIST}, 2},
    {"EXIST", 1, {PLOP_TAB_MEMBER_EXIST, PLOP_VARRAY_MEMBER_EXIST, PLOP_ITAB_MEMBER_EXIST}, 2},
};

// The index type of a collection: INTEGER, or an index-by table's key type.
TType *coll_index_type(TType *t, PlColl k) {
  // An index-by table whose key type id finds no type falls through to INTEGER, so callers get an
  // index type without a special case for that.
  if (k == PlColl::ITAB) {
    TType *key = pl_type_by_id(static_cast<TTableType *>(t)->key_type_id);
    if (key != nullptr) return key;
  }
  return get_type(TID_I4);
}

// One subscript or method argument converted to the index type; false after
// the error of the collection kind (75, or 735 for an index-by table).
bool coll_index_arg(Compiler *c, Node *arg, TType *idx, PlColl k, const Ident *args_part) {
  if (arg != nullptr && arg->tag == T_NamedArg) {
    add_parse_error(ERR_SUBSCRIPT_NAMED_ARG, ident_text(id_as<NamedArg>(arg)->value));
    return false;
  }
  // Leaves the argument's value on the stack. The conversion below works on that value, so the
  // element or method instruction that follows finds a subscript of the index type.
  DType d = compile_expr(c, arg);
  if (d.type == nullptr) {
    if (k == PlColl::VARRAY) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
    add_parse_error(PLE_EXPR, ident_text(id_node(args_part)));
    return false;
  }
  if (!compile_type_convert(c, d, DType{0, idx, -1})) {
    if (k == PlColl::ITAB)
      add_parse_error(ERR_SUBSCRIPT_TYPE, ident_text(id_node(args_part)));
    else
      add_parse_error(PLE_CONVERT, id_tname(d.type), k == PlColl::ITAB ? id_tname(idx) : "INTEGER");
    return false;
  }
  return true;
}

// The part after a collection value: an element (subscript part) or a
// method.
DType coll_member(Compiler *c, const Ident *part, TType *t, PlColl k) {
  const Ident *p = id_next(part);
  TType *elem = k == PlColl::VARRAY ? static_cast<TVarrayType *>(t)->elem_type : static_cast<TTableType *>(t)->elem_type;
  const int32_t elem_len =
      k == PlColl::VARRAY ? static_cast<TVarrayType *>(t)->elem_modifier : static_cast<TTableType *>(t)->elem_modifier;
  TType *idx = coll_index_type(t, k);
  if (id_is_call(p)) {
    // Each subscript part takes exactly one argument: t(1, 2) is refused here, while t(1)(2) is
    // two parts, the second handled by compile_member on the element type.
    if (length(p->args) != 1) {
      add_parse_error(PLE_EXPR, ident_text(id_node(p)));
      return kIdNoType;
    }
    if (!coll_index_arg(c, static_cast<Node *>(lfirst(p->args)), idx, k, p)) return kIdNoType;
    compile_elem_read(c, elem, k == PlColl::NTAB ? TID_NTABLE : k == PlColl::VARRAY ? TID_VARRAY : TID_IDXTABLE);
    // The element just read becomes the value that the rest of the chain works on. The declared
    // element length is passed on by the return below, when the chain ends at the element.
    if (id_next(p) != nullptr) return compile_member(c, p, elem);
    return DType{0, elem, elem_len};
  }
  if (!id_is_named(p)) {
    add_parse_error(PLE_EXPR, ident_text(id_node(part)));
    return kIdNoType;
  }
  const PlCollMethod *m = nullptr;
  for (const PlCollMethod &row : pl_coll_methods)
    if (pl_name_eq(row.name, p->name)) m = &row;
  if (m == nullptr) {
    if (pl_name_eq(p->name, "DELETE") || pl_name_eq(p->name, "EXTEND") || pl_name_eq(p->name, "TRIM")) {
      // A statement: it leaves one NULL slot, which the statement pops.
      if (!compile_coll_method_stmt(c, p, t)) return kIdNoType;
      // Set as the last step, after the method's arguments have been compiled. An argument may
      // itself be an identifier that goes through compile_ident, which clears this flag, so
      // setting it earlier would lose it.
      id_method_stmt = true;
      return kIdNoType;
    }
    add_parse_error(PLE_EXPR, ident_text(id_node(p)));
    return kIdNoType;
  }
  const Ident *after = id_next(p);
  // COUNT and COUNT() both pass as plain. A part after the argument list fails both tests, so no
  // chain can go on from a method's result.
  const bool plain = after == nullptr || (id_is_call(after) && after->args == nullptr && id_next(after) == nullptr);
  const bool one = id_is_call(after) && length(after->args) == 1 && id_next(after) == nullptr;
  if ((m->form == 0 && !plain) || (m->form == 1 && !one)) {
    if (k == PlColl::ITAB)
      add_parse_error(PLE_EXPR, ident_text(id_node(p)));
    else
      add_parse_error(ERR_FUNC_10117, m->form == 1 && pl_name_eq(m->name, "EXISTS") ? p->name : m->name);
    return kIdNoType;
  }
  if (m->form == 1 && !coll_index_arg(c, static_cast<Node *>(lfirst(after->args)), idx, k, after)) return kIdNoType;
  // The argument, if there is one, was compiled before this and lies above the collection on the
  // stack, where the instruction expects it.
  emit_op(c, m->op[static_cast<int>(k)]);
  if (m->result == 2) return DType{0, get_type(TID_BOOL), -1};
  // FIRST, LAST, NEXT and PRIOR give back a subscript, so for an index-by table the result has the
  // key's type and not INTEGER.
  if (m->result == 1) return DType{0, idx, -1};
  return DType{0, get_type(TID_I4), -1};
}

// ---- the qualified forms ----------------------------------------------------------------

// seq.NEXTVAL: the sequence's database and object ids, then the built-in
// NEXTVAL; BIGINT.
bool id_compile_nextval(Compiler *c, int db, int schema, const Ident *p, DType *out) {
  const Ident *attr = id_next(p);
  // The attribute is tested before the sequence is opened, so a chain that does not end in NEXTVAL
  // takes no lock. A false return emits nothing and leaves the error to the caller.
  if (!id_is_named(attr) || !pl_name_eq(attr->name, "NEXTVAL") || id_next(attr) != nullptr) return false;
  Sequence *seq = pl_cata_calls.open_sequence(db, schema, p->name, LOCK_S);
  if (seq == nullptr) return false;
  TType *i4 = get_type(TID_I4);
  TType *const args[2] = {i4, i4};
  Method *m = get_method("NEXTVAL", args, 2, true);
  if (m == nullptr || m->func == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(seq->head.db_id));
  emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(seq->head.obj_id));
  if (!seq->head.is_sys)
    add_depend_item(c, seq->head.schema_id, seq->head.owner_id, seq->head.obj_id, PL_DEP_OBJ_SEQUENCE, PL_DEP_ACT_READ);
  const uint64_t fn = reinterpret_cast<uint64_t>(m->func);
  // The call takes five words: the instruction, the low and high halves of the function's address,
  // the argument count and the result type id. An address of 0x00007F1234567890 is written as
  // 0x34567890, then 0x00007F12. compile_bldin_func writes the same layout, so the two must change
  // together.
  emit_code(c, PLOP_SYS_CALL);
  emit_code(c, static_cast<uint32_t>(fn));
  emit_code(c, static_cast<uint32_t>(fn >> 32));
  emit_code(c, 2);
  emit_code(c, TID_I8);
  *out = DType{0, get_type(TID_I8), -1};
  return true;
}

// The argument types of a PlArg list (null entries for none).
std::vector<TType *> id_arg_types(List *args) {
  std::vector<TType *> v;
  foreach_cell(cell, args) v.push_back(static_cast<PlArg *>(lfirst(cell))->type.type);
  return v;
}

// The request parameter a parameter reference names (":name" by name, ":n"
// by position), first group only; null when the request has none.
const ZPParam *request_param(const Compiler *c, const Ident *id) {
  const Request *r = c->request;
  if (r == nullptr || r->params == nullptr || r->groups < 1 || r->per_group < 1) return nullptr;
  // A reference with a name is looked up by name alone: when no parameter matches, it does not
  // fall back to its position.
  if (id->name != nullptr && *id->name) {
    for (int i = 0; i < r->per_group; i++)
      if (r->params[i].name != nullptr && pl_name_eq(r->params[i].name, id->name)) return &r->params[i];
    return nullptr;
  }
  // Positions count from 1, so :1 is params[0], and with per_group 3 the numbers 1 to 3 are
  // accepted.
  if (id->param_no < 1 || id->param_no > r->per_group) return nullptr;
  return &r->params[id->param_no - 1];
}

// The whole identifier rule; *called is set when a routine call was
// written (a procedure's call leaves its NULL slot with an empty type).
DType compile_ident_impl(Compiler *c, Node *n, bool *called) {
  *called = false;
  if (n->tag != T_Ident) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const Ident *id = id_as<Ident>(n);
  const Ident *second = id_next(id);
  const int count = id_parts(id);
  Thd *thd = curr_thd();
  const int db = thd->db_id;

  // 1. Parameter references.
  if (id->part_kind == IDENT_PARAM) {
    // A parameter of the routine being compiled comes before a client parameter of the request
    // with the same name. It is loaded at run time, whereas the client's value is folded in.
    if (PlVar *p = get_func_arg(c, id->name)) {
      if (p->type == nullptr) return kIdNoType;
      emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(p->slot));
      return compile_member(c, id, p->type);
    }
    if (second != nullptr) {
      add_parse_error(ERR_BAD_ARG_EXPR, ident_text(n));
      return kIdNoType;
    }
    // A client parameter of the request is folded into a constant; one of a
    // type without a constant form is refused rather than left without code.
    if (const ZPParam *qp = request_param(c, id)) {
      DType t = compile_qry_param(c, qp);
      if (t.type == nullptr) add_parse_error(ERR_NO_SUPPORT);
      return t.type != nullptr ? t : kIdNoType;
    }
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  if (id->name == nullptr) {
    add_parse_error(PLE_EXPR, ident_text(n));
    return kIdNoType;
  }
  // 2. A name that must be a variable.
  if (id->part_kind == 2) {
    PlVarDesc d = get_var_dtype(c, id->name);
    if (d.type == nullptr) {
      add_parse_error(PLE_PARAM_REF, ident_text(n));
      return kIdNoType;
    }
    emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(d.addr));
    return compile_member(c, id, d.type);
  }
  if (id->part_kind != IDENT_NAME) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  // 3. A variable or parameter hides every other meaning.
  PlVarDesc d = get_var_dtype(c, id->name);
  if (d.type != nullptr) {
    // A member procedure works on the variable itself (SELF by reference).
    const bool by_ref = !d.read_only && udt_member_proc_next(d.type, id);
    // udt_member_proc_next looks one part ahead without emitting code, because the choice between
    // a reference and a value must be made before the variable is loaded. A read-only variable is
    // loaded by value even when a member procedure follows.
    emit_op(c, by_ref ? PLOP_L_REF : PLOP_LOAD_VAR, static_cast<uint32_t>(d.addr));
    DType r = compile_member(c, id, d.type);
    if (second == nullptr) r.modifier = -1;
    return r;
  }
  // 4. proc.variable of a named enclosing procedure.
  const PlUnit *inner = innermost_unit(c);
  // The name of the innermost unit itself is excluded, as is a unit without a parent. When no such
  // variable is found nothing has been emitted, and the later meanings are still tried.
  if (count >= 2 && inner != nullptr && inner->parent != nullptr && id_is_named(second) &&
      !(inner->def != nullptr && pl_name_eq(inner->def->name, id->name))) {
    PlVarDesc e = get_pproc_var_dtype(c, id->name, second->name);
    if (e.type != nullptr) {
      emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(e.addr));
      // The chain goes on after second, since procedure and variable name together gave one value.
      return compile_member(c, second, e.type);
    }
  }
  // 5. Attributes of the object whose member method is compiled: members
  // of its SELF.
  if (c->object_type != nullptr) {
    const TObject *o = c->object_type;
    for (int i = 0; i < o->member_count; i++) {
      if (o->members[i].name == nullptr || !pl_name_eq(o->members[i].name, id->name)) continue;
      PlVarDesc self = get_var_dtype(c, "SELF");
      if (self.type == nullptr) break;  // a static method has no SELF
      emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(self.addr));
      // The operand is the attribute's position counted from 0, so the third attribute is read
      // with 2.
      emit_op(c, PLOP_GET_OBJ_MEMBER, static_cast<uint32_t>(i));
      DType r = compile_member(c, id, o->members[i].type);
      if (second == nullptr) r.modifier = -1;
      return r;
    }
  }
  // 6 and 7. The call forms: a name alone or with one argument list; the
  // parts after the argument list (f(1).x, f(1)(2)) read members of the
  // call's value.
  if (count == 1 || id_is_call(second)) {
    List *call_args = count >= 2 ? second->args : nullptr;
    // The chain after the call, over the value it left (a procedure leaves
    // none: a part after it is an error).
    const ParseErr *errs_before = thd->parse_errs_tail;
    // The error position is taken before the arguments compile, so that an error in them is not
    // followed by a second one about the missing value. For a bare name second is null and the
    // call's result comes back unchanged.
    auto members = [&](DType r) { return compile_call_members(c, id, second, r, errs_before); };
    List *args = nullptr;
    // The arguments are compiled first because get_method chooses a built-in by their types. If
    // one has no type, the built-ins and the type's own methods are skipped, but the later lookups
    // by name still run.
    bool typed = precompile_rparams(c, call_args, &args);
    if (!typed) {
      // An argument without type: the built-in functions are passed over.
    } else {
      std::vector<TType *> types = id_arg_types(args);
      Method *m = get_method(id->name, types.data(), static_cast<int>(types.size()), true);
      if (m != nullptr) {
        std::vector<int32_t> ids;
        // A negative param_num marks a function with a variable number of arguments. It gets one
        // id per argument: the real type id when no parameters are declared, otherwise 0, because
        // the arguments are then converted to the declared type.
        if (m->param_num < 0) {
          for (TType *t : types) ids.push_back(m->params != nullptr ? 0 : t->type_id);
          if (ids.empty()) ids.push_back(0);
        }
        return members(compile_bldin_func(c, m, args, m->param_num < 0 ? ids.data() : nullptr));
      }
    }
    // While a type body compiles: a method of that type by its bare name.
    if (typed) {
      DType own;
      if (compile_udt_own_call(c, id, count >= 2 ? second : nullptr, &own)) {
        *called = true;
        // Returned without members(), because compile_udt_own_call has already followed the chain
        // after the argument list.
        return own;
      }
    }
    bool found = false;
    DType r = compile_local_proc_call(c, id->name, call_args, found);
    if (found) {
      *called = true;
      return members(r);
    }
    if (pack_compile_own_call(c, id->name, call_args, &r)) {
      *called = true;
      return members(r);
    }
    if (StoredProc *sp = pl_cata_calls.open_procedure(db, -1, id->name, LOCK_S)) {
      *called = true;
      if (!typed) {
        hold_routine(c, sp);
        return kIdNoType;
      }
      return members(compile_stored_call(c, sp, args));
    }
    // A type of the unit written with an argument list: its default
    // constructor (a collection, record or object value of the arguments).
    if (count >= 2 && id_is_call(second)) {
      if (TType *lt = get_compiled_udt(c->local_types, id->name)) {
        *called = false;
        return members(compile_default_construct(c, lt, call_args, n));
      }
      // A catalog object, VARRAY or nested-table type: its default
      // constructor too.
      Thd *thd = curr_thd();
      if (TType *ut = get_udt(db, thd->schema_id, id->name, thd->conn)) {
        const int32_t k = ut->type_id;
        if ((k == TID_OBJECT || k == TID_VARRAY || k == TID_NTABLE) && ut->udt_id > 0) {
          *called = false;
          DType r;
          // A constructor method declared by the type is tried before the default one. It compiles
          // the parts after its argument list itself, so r is returned as it is, while the default
          // constructor's value still needs members().
          if (k == TID_OBJECT && compile_udt_ctor(c, static_cast<TObject *>(ut), second, &r)) return r;
          return members(compile_default_construct(c, ut, call_args, n));
        }
      }
    }
    // An argument without a type can match none of the qualified forms below either, so the search
    // stops here without the general error at the end.
    if (!typed) return kIdNoType;
  }
  // 8. Qualified forms.
  const Ident *p = id;
  int schema = 0;
  if (count >= 2 && id_is_named(second)) {
    // If the first part names a schema, it is used as one: for a.b.c with a schema a, the routine,
    // type, package and sequence lookups all start from b.
    const int s = pl_cata_calls.schema_id(db, id->name);
    if (s > 0) {
      schema = s;
      p = second;
    }
  }
  if (!id_is_named(p)) {
    add_parse_error(PLE_EXPR, ident_text(n));
    return kIdNoType;
  }
  if (schema > 0 || count >= 2) {
    const Ident *after = id_next(p);
    // Without a schema, a name followed directly by an argument list was already tried as a stored
    // routine above. What is left is a form such as f.x, where f is called without arguments and x
    // is read from its result.
    if (schema > 0 || !id_is_call(after)) {
      if (StoredProc *sp = pl_cata_calls.open_procedure(db, schema > 0 ? schema : -1, p->name, LOCK_S)) {
        *called = true;
        const Ident *last = p;
        List *args = nullptr;
        if (id_is_call(after)) {
          last = after;
          if (!precompile_rparams(c, after->args, &args)) {
            // The routine was opened above and is not handed to compile_stored_call on this path,
            // so it has to be released here.
            pl_cata_calls.unref(sp);
            return kIdNoType;
          }
        }
        DType r = compile_stored_call(c, sp, args);
        if (r.type == nullptr || id_next(last) == nullptr) return r;
        return compile_member(c, last, r.type);
      }
    }
    // The remaining meanings are tried in order: static method, package member, sequence. Each one
    // that returns true ends the search, even when its result is empty after an error, so the
    // general error is not added on top.
    DType r;
    // type.method[(args)]: a static method of a catalog object type.
    if (id_is_named(id_next(p))) {
      TType *ut = get_udt(db, schema > 0 ? schema : thd->schema_id, p->name, thd->conn);
      if (ut != nullptr && ut->type_id == TID_OBJECT && ut->udt_id > 0 &&
          compile_udt_static(c, static_cast<TObject *>(ut), id_next(p), &r))
        return r;
    }
    if (pack_compile_ref(c, db, schema, p, &r, called)) return r;
    if (id_compile_nextval(c, db, schema, p, &r)) return r;
  }
  add_parse_error(PLE_EXPR, ident_text(n));
  return kIdNoType;
}

// ---- built-in functions and the special forms -------------------------------------------

// The instruction of a COALESCE, LEAST or GREATEST step for a common type
// id; 0 when the family has none.
uint32_t pl_family_op(int form, int32_t id) {
  static const uint32_t ops[3][9] = {
      {PLOP_COALESCE_STR, PLOP_COALESCE_B, PLOP_COALESCE_I1, PLOP_COALESCE_I2, PLOP_COALESCE_I, PLOP_COALESCE_L,
       PLOP_COALESCE_NUM, PLOP_COALESCE_F, PLOP_COALESCE_D},
      {PLOP_MIN_STR, PLOP_MIN_B, PLOP_MIN_I1, PLOP_MIN_I2, PLOP_MIN_I, PLOP_MIN_L, PLOP_MIN_NUM, PLOP_MIN_F, PLOP_MIN_D},
      {PLOP_MAX_STR, PLOP_MAX_B, PLOP_MAX_I1, PLOP_MAX_I2, PLOP_MAX_I, PLOP_MAX_L, PLOP_MAX_NUM, PLOP_MAX_F, PLOP_MAX_D},
  };
  // k is the column of the table, and form is the row: 0 COALESCE, 1 LEAST, 2 GREATEST, as
  // compile_greatest numbers them. DATE and TIME share the INTEGER column and TID_DT the BIGINT
  // one, while an untyped NULL goes with the strings.
  int k;
  if (id == TID_NULL || id == TID_CHAR)
    k = 0;
  else if (id == TID_BOOL)
    k = 1;
  else if (id == TID_I1)
    k = 2;
  else if (id == TID_I2)
    k = 3;
  else if (id == TID_I4 || id == TID_DATE || id == TID_TIME || (id >= TID_Y && id <= TID_MI))
    k = 4;
  else if (id == TID_I8 || id == TID_DT || (id >= TID_D2S && id <= TID_S))
    k = 5;
  else if (id == TID_NUM)
    k = 6;
  else if (id == TID_R4)
    k = 7;
  else if (id == TID_R8)
    k = 8;
  else
    return 0;
  return ops[form][k];
}

}  // namespace

DType compile_ident(Compiler *c, Node *n) {
  bool called = false;
  Thd *t = curr_thd();
  const ParseErr *before = t->parse_errs_tail;
  // Together with the saved tail this shows whether the call recorded an error. If the list was
  // empty before, it must still be empty; if it was not, its tail must not have moved.
  const bool had = t->parse_errs != nullptr;
  id_method_stmt = false;
  DType d = compile_ident_impl(c, n, &called);
  if (id_method_stmt) {
    // DELETE, EXTEND and TRIM give no value.
    id_method_stmt = false;
    add_parse_error(PLE_EXPR, ident_text(n));
    return kIdNoType;
  }
  // A procedure gives no value: used as one, it is an error of its own
  // (its call compiled without one).
  if (d.type == nullptr && called && t->parse_errs_tail == before && (had || t->parse_errs == nullptr))
    add_parse_error(PLE_EXPR, ident_text(n));
  return d;
}

// Lets the object method calls in comp_member.cpp set the flag that is private to this file. It
// has to be called after the arguments are compiled, as in coll_member.
void note_method_stmt() { id_method_stmt = true; }

bool compile_call_stmt(Compiler *c, Node *call) {
  if (call == nullptr || call->tag != T_Ident) {
    add_parse_error(PLE_EXPR, "");
    return false;
  }
  bool called = false;
  id_method_stmt = false;
  // Uses the inner routine and not compile_ident, which would record an error for a procedure or a
  // statement method because they give no value. In a statement that is the normal case.
  DType d = compile_ident_impl(c, call, &called);
  const bool method = id_method_stmt;
  id_method_stmt = false;
  return called || method || d.type != nullptr;
}

DType compile_call_members(Compiler *c, const Ident *head, const Ident *last, DType r, const ParseErr *before) {
  if (id_next(last) == nullptr) return r;
  if (r.type == nullptr) {
    if (curr_thd()->parse_errs_tail == before) add_parse_error(PLE_EXPR, ident_text(id_node(head)));
    return kIdNoType;
  }
  // A part can follow a composite result alone; after a scalar, as in f(1).x with f returning
  // INTEGER, the error carries the text of the whole chain from head.
  switch (r.type->type_id) {
    case TID_VARRAY:
    case TID_NTABLE:
    case TID_IDXTABLE:
    case TID_OBJECT:
    case TID_RECORD:
    case TID_ROWREC: return compile_member(c, last, r.type);
    default: add_parse_error(PLE_EXPR, ident_text(id_node(head))); return kIdNoType;
  }
}

// part is the part whose value is already on the stack, not the one to compile. For v(1).x with a
// varray of records, the first step reads the element and calls back here with the part (1) and
// the record type, and the second step reads x.
DType compile_member(Compiler *c, const Ident *part, TType *type) {
  const Ident *p = id_next(part);
  if (p == nullptr) return DType{0, type, -1};
  if (type == nullptr) {
    add_parse_error(PLE_EXPR, ident_text(id_node(part)));
    return kIdNoType;
  }
  switch (type->type_id) {
    case TID_VARRAY: return coll_member(c, part, type, PlColl::VARRAY);
    case TID_NTABLE: return coll_member(c, part, type, PlColl::NTAB);
    case TID_IDXTABLE: return coll_member(c, part, type, PlColl::ITAB);
    case TID_OBJECT: return compile_obj_member(c, part, type);
    case TID_RECORD:
    case TID_ROWREC: return compile_rec_member(c, part, type);
    default: add_parse_error(PLE_EXPR, ident_text(id_node(part))); return kIdNoType;
  }
}

DType compile_bldin_func(Compiler *c, Method *m, List *args, const int32_t *ids) {
  TType *result = m->ret_type != nullptr ? get_type(m->ret_type) : nullptr;
  int count = 0;
  // With neither declared parameters nor a variable count, no argument is compiled and the call is
  // written with a count of 0.
  if (m->params != nullptr || m->param_num < 0) {
    const MthdParam *decl = m->params;
    foreach_cell(cell, args) {
      const PlArg *a = static_cast<const PlArg *>(lfirst(cell));
      count++;
      if (decl != nullptr) {
        TType *want = decl->type_name != nullptr ? get_type(decl->type_name) : nullptr;
        DType d = compile_expr(c, a->expr);
        if (want == nullptr || d.type == nullptr) {
          add_parse_error(ERR_FUNC_ARG_NO, count);
          return kIdNoType;
        }
        if (!compile_type_convert(c, d, DType{0, want, -1})) {
          add_parse_error(PLE_CONVERT, id_tname(d.type), id_tname(want));
          return kIdNoType;
        }
        // A function with a variable number of arguments stays on its current declaration, so
        // every argument is converted to that type. With a fixed count the list moves on, and
        // arguments past its end are compiled without conversion.
        if (m->param_num >= 0) decl = decl->next;
      } else {
        DType d = compile_expr(c, a->expr);
        if (d.type == nullptr) {
          add_parse_error(ERR_FUNC_ARG_NO, count);
          return kIdNoType;
        }
      }
    }
  }
  // The ids are stored as a constant of 4 bytes each, 12 bytes for three arguments. Nothing is
  // emitted for a call without arguments, whatever ids holds.
  if (ids != nullptr && count > 0)
    emit_op(c, PLOP_SYS_ARG_TIDS,
            static_cast<uint32_t>(make_const_utfstr(c, reinterpret_cast<const char *>(ids), 4 * count)));
  const uint64_t fn = reinterpret_cast<uint64_t>(m->func);
  emit_code(c, PLOP_SYS_CALL);
  emit_code(c, static_cast<uint32_t>(fn));
  emit_code(c, static_cast<uint32_t>(fn >> 32));
  emit_code(c, static_cast<uint32_t>(count));
  emit_code(c, static_cast<uint32_t>(result != nullptr ? result->type_id : TID_NULL));
  return DType{0, result, -1};
}

DType compile_greatest(Compiler *c, Node *n) {
  const int form = n->tag == T_CoalesceNode ? 0 : n->tag == T_LeastNode ? 1 : 2;
  auto no_common = [form]() {
    if (form == 0)
      add_parse_error(ERR_COALESCE_NO_COMM_TYPE);
    else if (form == 1)
      add_parse_error(ERR_LEAST_NO_COMMON_TYPE);
    else
      add_parse_error(ERR_GREATEST_NO_COMMON_TYPE);
  };
  List *args = id_as<ArgsNode>(n)->args;
  if (args == nullptr) {
    no_common();
    return kIdNoType;
  }
  TType *common = nullptr;
  int32_t first_id = 0;
  bool same = true, numeric = true, to_char = true;
  // The first pass only works out types. The common type must be known before any value is
  // emitted, since each one is converted directly after it is compiled.
  foreach_cell(cell, args) {
    DType d = get_expr_dtype(c, static_cast<Node *>(lfirst(cell)));
    if (d.type == nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
    const int32_t id = d.type->type_id;
    if (first_id == 0) first_id = id;
    same = same && id == first_id;
    numeric = numeric && id >= 1 && id <= 9;
    to_char = to_char && can_convert(id, -1, TID_CHAR, -1);
    common = common == nullptr ? d.type : get_common_type(common, d.type);
    if (common == nullptr) break;
  }
  if (common == nullptr) {
    no_common();
    return kIdNoType;
  }
  // Arguments of different types that are not all numeric are compared as CHAR if every one
  // converts to it, even when get_common_type found another type.
  if (!same && !numeric && to_char) common = get_type(TID_CHAR);
  const uint32_t op = pl_family_op(form, common->type_id);
  bool first = true;
  foreach_cell(cell, args) {
    DType d = compile_expr(c, static_cast<Node *>(lfirst(cell)));
    if (d.type == nullptr) return d;
    if (!compile_type_convert(c, d, DType{0, common, -1})) {
      add_parse_error(PLE_CONVERT, id_tname(d.type), id_tname(common));
      return kIdNoType;
    }
    // The values are reduced in pairs: for a, b, c the code is a, b, op, c, op, so one result
    // stays on the stack. A single argument needs no instruction, and a type without one is then
    // accepted.
    if (!first) {
      if (op == 0) {
        if (form == 0) add_parse_error(ERR_COALESCE_NO_COMPARE_FUNC, id_tname(common));
        else if (form == 1) add_parse_error(ERR_LEAST_NO_CMP, id_tname(common));
        else add_parse_error(ERR_GREATEST_NO_CMP, id_tname(common));
        return kIdNoType;
      }
      emit_op(c, op);
    }
    first = false;
  }
  return DType{0, common, -1};
}

DType compile_nvl(Compiler *c, Node *n) {
  NvlNode *v = id_as<NvlNode>(n);
  DType x = compile_expr(c, v->arg);
  if (x.type == nullptr) return kIdNoType;
  // Without if_not_null this is the two-argument form, which returns its first argument or the
  // replacement. The three-argument form below uses its first argument just for the NULL test.
  if (v->if_not_null == nullptr) {
    DType nd = get_expr_dtype(c, v->if_null);
    if (nd.type == nullptr) return kIdNoType;
    DType common{};
    if (!set_common_type(common, x, nd)) {
      add_parse_error(PLE_IF_TYPE);
      return kIdNoType;
    }
    // The first value is converted before the test because it is itself the result when it is not
    // NULL. Both paths must leave a value of the common type.
    if (!compile_type_convert(c, x, common)) {
      add_parse_error(PLE_IF_TYPE);
      return kIdNoType;
    }
    const int32_t at = c->code_len;
    // The instruction fills three words: itself, the target for NULL and the target for a value.
    // With at 10, NULL goes on at 13, where the old value is popped and replaced, and word 12 is
    // filled in below once the end is known.
    emit_op(c, PLOP_IF_NULL_NOPOP, static_cast<uint32_t>(at + 3), 0);
    emit_op(c, PLOP_POP);
    DType y = compile_expr(c, v->if_null);
    if (y.type == nullptr || !compile_type_convert(c, y, common)) {
      add_parse_error(PLE_IF_TYPE);
      return kIdNoType;
    }
    c->code[at + 2] = static_cast<uint32_t>(c->code_len);
    return common;
  }
  const int32_t at = c->code_len;
  // Here the NULL path starts at at + 3 with if_null, and word at + 2 will hold the start of
  // if_not_null. The tested value is not part of the result, so this form has no separate pop.
  emit_op(c, PLOP_IF_NULL, static_cast<uint32_t>(at + 3), 0);
  DType nd = get_expr_dtype(c, v->if_null);
  DType vd = get_expr_dtype(c, v->if_not_null);
  if (nd.type == nullptr || vd.type == nullptr) return kIdNoType;
  DType common{};
  if (!set_common_type(common, nd, vd)) {
    add_parse_error(PLE_IF_TYPE);
    return kIdNoType;
  }
  DType a = compile_expr(c, v->if_null);
  if (a.type == nullptr || !compile_type_convert(c, a, common)) return kIdNoType;
  emit_op(c, PLOP_GOTO, 0, 0);
  // The first operand of the GOTO just written. If the GOTO is at 30, code_len is 33 and jump is
  // 31; the second branch starts at 33, and if it ends at 40, word 31 becomes 40. Without this
  // jump the NULL path would run on into if_not_null.
  const int32_t jump = c->code_len - 2;
  c->code[at + 2] = static_cast<uint32_t>(c->code_len);
  DType b = compile_expr(c, v->if_not_null);
  if (b.type == nullptr || !compile_type_convert(c, b, common)) return kIdNoType;
  c->code[jump] = static_cast<uint32_t>(c->code_len);
  return common;
}
