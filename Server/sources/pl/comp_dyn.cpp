// EXECUTE: a procedure call written as a statement, or EXECUTE IMMEDIATE of
// a text computed at run time (the text, the USING values with their type
// words, the INTO target descriptions, then DYNA_SQL or a DYNSQL_*
// instruction); and FORALL, which loads its statement once before the loop,
// runs it once per index with the values read afresh, and frees it once
// after the loop.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/sql_print.h"
#include "pl/comp_conv.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_ident.h"
#include "pl/comp_scope.h"
#include "pl/comp_sql.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "sql/analyze_auth.h"
#include "sql/analyze_dml.h"
#include "types/type_table.h"

namespace {

template <class T>
T *cx_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

Ident *ident_next(Ident *i) { return reinterpret_cast<Ident *>(i->next); }

// A called name whose first part is one word with dots ("s.p") is split at
// every dot into a chain of parts; its second part, if any, follows them.
Node *split_dotted_call(Node *call) {
  if (call == nullptr || call->tag != T_Ident) return call;
  Ident *first = cx_as<Ident>(call);
  Ident *second = ident_next(first);
  if ((second != nullptr && ident_next(second) != nullptr) || first->part_kind != IDENT_NAME || first->name == nullptr ||
      std::strchr(first->name, '.') == nullptr)
    return call;
  Ident *head = nullptr, *tail = nullptr;
  const char *p = first->name;
  while (true) {
    const char *dot = std::strchr(p, '.');
    size_t n = dot != nullptr ? static_cast<size_t>(dot - p) : std::strlen(p);
    Ident *part = new_node<Ident>(T_Ident);
    *part = *first;
    part->next = nullptr;
    char *w = static_cast<char *>(mc_alloc0(curr_mem(), n + 1));
    std::memcpy(w, p, n);
    part->name = w;
    if (head == nullptr) head = part;
    else tail->next = reinterpret_cast<Node *>(part);
    tail = part;
    if (dot == nullptr) break;
    p = dot + 1;
  }
  tail->next = reinterpret_cast<Node *>(second);
  return reinterpret_cast<Node *>(head);
}

// Pushes each expression and its type word, numbered from 0; the count, or
// -1 after an error.
int push_values(Compiler *c, List *exprs) {
  int n = 0;
  foreach_cell(cell, exprs) {
    Node *e = static_cast<Node *>(lfirst(cell));
    Ident *id = e->tag == T_Ident ? cx_as<Ident>(e) : nullptr;
    uint8_t marked = id != nullptr ? id->pretreated : 0;
    if (id != nullptr) id->pretreated = 0;
    DType t = compile_expr(c, e);
    if (id != nullptr) id->pretreated = marked;
    if (t.type == nullptr || !compile_param_type(c, t.type, n)) return -1;
    n++;
  }
  return n;
}

// The INTO targets of EXECUTE IMMEDIATE and its instruction (no column
// checks: the text's columns are not known here).
void compile_dyn_into(Compiler *c, List *into, bool bulk, int limit, int pn) {
  const int fn = length(into);
  const uint32_t upn = static_cast<uint32_t>(pn);
  if (!bulk) {
    if (fn == 1) {
      PlIntoTarget t{};
      if (!resolve_into_target(c, static_cast<Node *>(lfirst(into)), &t)) return;
      if (t.type->type_id == TID_RECORD) {
        make_lvar_addr(c, t.addr, t.kind);
        int n = emit_field_types(c, t.type);
        emit_op(c, PLOP_DYNSQL_INTO_REC, static_cast<uint32_t>(n), upn);
        return;
      }
      make_lvar_addr(c, t.addr, t.kind);
      emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.type->type_id));
      emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.len));
      emit_op(c, PLOP_DYNSQL_INTO, 1, upn);
      return;
    }
    foreach_cell(ic, into) {
      PlIntoTarget t{};
      if (!resolve_into_target(c, static_cast<Node *>(lfirst(ic)), &t)) return;
      make_lvar_addr(c, t.addr, t.kind);
      emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.type->type_id));
      emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.len));
    }
    emit_op(c, PLOP_DYNSQL_INTO, static_cast<uint32_t>(fn), upn);
    return;
  }
  foreach_cell(ic, into) {
    Node *target = static_cast<Node *>(lfirst(ic));
    PlIntoTarget t{};
    if (!resolve_into_target(c, target, &t)) return;
    DType m{};
    if (!bulk_member(t, target, &m)) return;
    make_lvar_addr(c, t.addr, t.kind);
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.type->type_id));
    if (fn == 1 && record_fields(m.type) >= 0) {
      int n = emit_field_types(c, m.type);
      emit_op(c, PLOP_DYNSQL_BULK_REC, static_cast<uint32_t>(n), static_cast<uint32_t>(limit), upn);
      return;
    }
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(m.type != nullptr ? m.type->type_id : TID_NULL));
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(m.modifier));
  }
  emit_op(c, PLOP_DYNSQL_BULK, static_cast<uint32_t>(fn), static_cast<uint32_t>(limit), upn);
}

// EXECUTE IMMEDIATE text [INTO ...] [USING ...]: 701 for a text that is not
// CHAR.
void compile_immediate_execute(Compiler *c, ExecuteStmt *e) {
  DType t = compile_expr(c, e->text_expr);
  if (t.type == nullptr || t.type->type_id != TID_CHAR) {
    add_parse_error(ERR_EXEC_IMMEDIATE_ARG);
    return;
  }
  int pn = push_values(c, e->using_list);
  if (pn < 0) return;
  if (e->into == nullptr) {
    emit_op(c, PLOP_DYNA_SQL, static_cast<uint32_t>(pn));
    return;
  }
  compile_dyn_into(c, e->into, e->bulk != 0, e->limit > 0 ? e->limit : 0, pn);
}

// ---- FORALL ---------------------------------------------------------------------

// The FORALL's index: a read-only variable of the loop's level.
PlVar *declare_index(Compiler *c, const char *name, TType *t, int32_t slot) {
  VarDef *def = cx_as<VarDef>(newNode(sizeof(VarDef), T_VarDef));
  Typenam *tn = cx_as<Typenam>(newNode(sizeof(Typenam), T_Typenam));
  tn->resolved = t;
  tn->kind = t->type_id;
  tn->type_mod = -1;
  tn->name = t->name;
  def->name = const_cast<char *>(name);
  def->is_constant = 1;
  def->type = reinterpret_cast<Node *>(tn);
  PlVar *v = declare_var(c, name, reinterpret_cast<Node *>(def), PLV_VAR);
  v->type = t;
  v->len = -1;
  v->constant = 1;
  v->slot = slot;
  return v;
}

Query *analyse_dml(void *arg) {
  Node *n = static_cast<Node *>(arg);
  switch (n->tag) {
    case T_InsertStmt: return parse_insert(n, PREP_DIRECT, nullptr);
    case T_UpdateStmt: return parse_update(n, PREP_DIRECT, nullptr);
    default: return parse_delete(n, PREP_DIRECT, nullptr);
  }
}

// What the FORALL's statement hands to each iteration.
struct ForallDml {
  int32_t slot;     // statement slot; -2 a procedure call, -1 after an error
  List *bound;      // expressions bound on each iteration
  List *results;    // RETURNING expressions (INTO checks), or null
  List *into;
  bool bulk;
  Node *call;       // the called name of a procedure call
};

// compile_forall_dml: the statement is loaded before the loop (CONST_DML of
// its text record, or DYNA_DML of a dynamic text).
ForallDml compile_forall_dml(Compiler *c, Node *stmt) {
  ForallDml r{-1, nullptr, nullptr, nullptr, false, nullptr};
  if (stmt->tag == T_InsertStmt || stmt->tag == T_UpdateStmt || stmt->tag == T_DeleteStmt) {
    PlSqlCapture cap{};
    Query *q = nullptr;
    try {
      q = pl_analyse(c, &cap, analyse_dml, stmt);
    } catch (const ZPEx1 &ex) {
      add_compile_error(ex.number, curr_thd()->err_msg);
      return r;
    }
    MemCtx *m = c->mem ? c->mem : curr_mem();
    if (AuthChk *a = collect_access_auth(m, q)) c->depends = mc_lappend(m, c->depends, a);
    foreach_cell(e, cap.entries) r.bound = lappend(r.bound, static_cast<ExprParam *>(lfirst(e))->pl_ident);
    r.results = q->returning;
    switch (stmt->tag) {
      case T_InsertStmt:
        r.into = cx_as<InsertStmt>(stmt)->into_list;
        r.bulk = cx_as<InsertStmt>(stmt)->bulk != 0;
        break;
      case T_UpdateStmt:
        r.into = cx_as<UpdateStmt>(stmt)->into_list;
        r.bulk = cx_as<UpdateStmt>(stmt)->bulk != 0;
        break;
      default:
        r.into = cx_as<DeleteStmt>(stmt)->into_list;
        r.bulk = cx_as<DeleteStmt>(stmt)->bulk != 0;
    }
    char *text = strof(stmt);
    int32_t rec = make_const_sql(c, text);
    mc_free(text);
    r.slot = take_slot(c);
    emit_op(c, PLOP_CONST_DML, static_cast<uint32_t>(rec), static_cast<uint32_t>(r.slot));
    return r;
  }
  if (stmt->tag == T_ExecuteStmt) {
    ExecuteStmt *e = cx_as<ExecuteStmt>(stmt);
    if (e->text_expr != nullptr) {
      DType t = compile_expr(c, e->text_expr);
      if (t.type == nullptr || t.type->type_id != TID_CHAR) {
        add_parse_error(ERR_DYN_SQL_EXPR, static_cast<const char *>(strof(e->text_expr)));
        return r;
      }
      r.bound = e->using_list;
      r.into = e->into;
      r.bulk = e->bulk != 0;
      r.slot = take_slot(c);
      emit_op(c, PLOP_DYNA_DML, static_cast<uint32_t>(r.slot));
      return r;
    }
    if (e->call != nullptr) {
      r.slot = -2;
      r.call = split_dotted_call(e->call);
      return r;
    }
  }
  add_parse_error(ERR_FORALL_CLAUSE);
  return r;
}

// One pass of the FORALL's statement.
void compile_forall_body(Compiler *c, const ForallDml &d) {
  if (d.slot == -2) {
    if (compile_call_stmt(c, d.call)) emit_op(c, PLOP_POP);
    return;
  }
  int pn = push_values(c, d.bound);
  if (pn < 0) return;
  if (d.into != nullptr) compile_into(c, d.slot, d.results, d.into, d.bulk, pn);
  else emit_op(c, PLOP_EXE_DML, static_cast<uint32_t>(d.slot), static_cast<uint32_t>(pn));
}

// The collection operations of a collection kind: FIRST, FIRST_AT, NEXT.
void coll_ops(int32_t kind, uint32_t *first, uint32_t *first_at, uint32_t *next) {
  if (kind == TID_NTABLE) {
    *first = PLOP_TAB_FIRST, *first_at = PLOP_TAB_FIRST_AT, *next = PLOP_TAB_NEXT;
  } else if (kind == TID_IDXTABLE) {
    *first = PLOP_ITAB_FIRST, *first_at = PLOP_ITAB_FIRST_AT, *next = PLOP_ITAB_NEXT;
  } else {
    *first = PLOP_VARRAY_FIRST, *first_at = PLOP_VARRAY_FIRST_AT, *next = PLOP_VARRAY_NEXT;
  }
}

// The less-or-equal compare-and-jump of an index type; 0 when none.
uint32_t cmp_le_of(int32_t t) {
  if (t == TID_I4 || t == TID_DATE || t == TID_TIME || (t >= TID_Y && t <= TID_MI)) return PLOP_CMPJLEI;
  if (t == TID_I8 || t == TID_DT || (t >= TID_D2S && t <= TID_S)) return PLOP_CMPJLEL;
  if (t == TID_NUM) return PLOP_CMPJLEN;
  if (t == TID_R4) return PLOP_CMPJLEF;
  if (t == TID_R8) return PLOP_CMPJLED;
  if (t == TID_CHAR) return PLOP_CMPJLES;
  return 0;
}

}  // namespace

// compile_execute: EXECUTE IMMEDIATE, or a call written as a statement (its
// result discarded with POP).
void compile_execute(Compiler *c, Node *stmt) {
  ExecuteStmt *e = cx_as<ExecuteStmt>(stmt);
  if (e->text_expr != nullptr) {
    compile_immediate_execute(c, e);
    return;
  }
  if (e->call == nullptr) zp_raise(ZP_ERROR, PLE_NO_SUPPORT);
  if (compile_call_stmt(c, split_dotted_call(e->call))) emit_op(c, PLOP_POP);
}

// compile_forall: the FORALL's own scope level holds the index (and, for
// VALUES OF, the position slot); the loop by its form; the statement freed
// once after the loop. An error ends the statement where it occurs.
void compile_forall(Compiler *c, Node *stmt) {
  ForallStmt *s = cx_as<ForallStmt>(stmt);
  ScopeGuard guard(c);
  push_scope(c, stmt, nullptr);
  enum { RANGE, INDICES, VALUES } form;
  Node *coll = nullptr;
  if (s->indices_of != nullptr) form = INDICES, coll = s->indices_of;
  else if (s->values_of != nullptr) form = VALUES, coll = s->values_of;
  else if (s->low != nullptr && s->high != nullptr) form = RANGE;
  else {
    add_parse_error(ERR_FORALL_CLAUSE);
    return;
  }
  PlVarDesc cd{0, nullptr, -1, 0, 0};
  TType *index_type = get_type(TID_I4);
  if (form != RANGE) {
    Ident *id = coll->tag == T_Ident ? cx_as<Ident>(coll) : nullptr;
    if (id == nullptr || id->part_kind != IDENT_NAME || id->next != nullptr || id->name == nullptr) {
      add_parse_error(ERR_STAT_VAR_IDENT, static_cast<const char *>(strof(coll)));
      return;
    }
    cd = get_var_dtype(c, id->name);
    if (cd.type == nullptr) {
      add_parse_error(ERR_STAT_VAR_UNDEF, static_cast<const char *>(id->name));
      return;
    }
    int32_t k = cd.type->type_id;
    if (k != TID_VARRAY && k != TID_NTABLE && k != TID_IDXTABLE) {
      add_parse_error(ERR_VAR_NOT_COLLECTION, static_cast<const char *>(id->name));
      return;
    }
    TType *elem = k == TID_VARRAY ? static_cast<TVarrayType *>(cd.type)->elem_type : static_cast<TTableType *>(cd.type)->elem_type;
    if (form == VALUES && (elem == nullptr || elem->type_id != TID_I4)) {
      add_parse_error(ERR_STAT_MEMBER_TYPE, static_cast<const char *>(id->name));
      return;
    }
    if (form == INDICES && k == TID_IDXTABLE) {
      TType *key = get_type(static_cast<TTableType *>(cd.type)->key_type_id);
      if (key != nullptr) index_type = key;
    }
  }
  const int32_t P = form == VALUES ? take_slot(c) : -1;
  const int32_t I = take_slot(c);
  PlVar *iv = declare_index(c, s->var, index_type, I);
  const int start = c->code_len;
  ForallDml d = compile_forall_dml(c, s->stmt);
  if (d.slot == -1) return;
  const uint32_t C = static_cast<uint32_t>(cd.addr);
  uint32_t first = 0, first_at = 0, next = 0;
  if (form != RANGE) coll_ops(cd.type->type_id, &first, &first_at, &next);
  int head = 0, exit_a = -1, exit_b = -1;
  switch (form) {
    case INDICES: {
      emit_op(c, PLOP_LOAD_VAR, C);
      if (s->low != nullptr) {
        DType lt = compile_expr(c, s->low);
        if (lt.type == nullptr || !compile_type_convert(c, lt.type, index_type)) {
          add_parse_error(ERR_LOOP_LOW_TYPE, static_cast<const char *>(strof(s->low)));
          return;
        }
        emit_op(c, first_at);
      } else {
        emit_op(c, first);
      }
      make_sto_var(c, I, index_type->type_id, -1, 0);
      head = c->code_len;
      if (s->high != nullptr) {
        uint32_t cmp = cmp_le_of(index_type->type_id);
        emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(I));
        DType ht = compile_expr(c, s->high);
        if (ht.type == nullptr || !compile_type_convert(c, ht.type, index_type)) {
          add_parse_error(ERR_LOOP_HIGH_TYPE, static_cast<const char *>(strof(s->high)));
          return;
        }
        if (cmp == 0) {
          add_parse_error(ERR_LOOP_VAR_TYPE, static_cast<int>(index_type->type_id));
          return;
        }
        emit_op(c, cmp, static_cast<uint32_t>(c->code_len + 3), 0);
        exit_a = c->code_len - 1;
      } else {
        emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(I));
        emit_op(c, PLOP_IF_NULL, 0, static_cast<uint32_t>(c->code_len + 3));
        exit_a = c->code_len - 2;
      }
      compile_forall_body(c, d);
      emit_op(c, PLOP_LOAD_VAR, C);
      emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(I));
      emit_op(c, next);
      make_sto_var(c, I, index_type->type_id, -1, 0);
      break;
    }
    case VALUES: {
      emit_op(c, PLOP_LOAD_VAR, C);
      emit_op(c, first);
      emit_op(c, PLOP_STO, static_cast<uint32_t>(P));
      head = c->code_len;
      emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(P));
      emit_op(c, PLOP_IF_NULL, 0, static_cast<uint32_t>(c->code_len + 3));
      exit_a = c->code_len - 2;
      emit_op(c, PLOP_LOAD_VAR, C);
      emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(P));
      int32_t k = cd.type->type_id;
      emit_op(c, k == TID_NTABLE ? PLOP_GET_TAB_MEMBER : k == TID_VARRAY ? PLOP_GET_VARRAY_MEMBER : PLOP_GET_ITAB_MEMBER);
      emit_op(c, PLOP_STO, static_cast<uint32_t>(I));
      compile_forall_body(c, d);
      emit_op(c, PLOP_LOAD_VAR, C);
      emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(P));
      emit_op(c, next);
      emit_op(c, PLOP_STO, static_cast<uint32_t>(P));
      break;
    }
    case RANGE: {
      DType lt = compile_expr(c, s->low);
      if (lt.type == nullptr) return;
      if (!compile_type_convert(c, lt.type, index_type)) {
        add_parse_error(PLE_CONVERT, static_cast<const char *>(lt.type->name), static_cast<const char *>(index_type->name));
        return;
      }
      emit_op(c, PLOP_STO, static_cast<uint32_t>(I));
      head = c->code_len;
      DType ht = compile_expr(c, s->high);
      if (ht.type == nullptr) return;
      if (!compile_type_convert(c, ht.type, index_type)) {
        add_parse_error(PLE_CONVERT, static_cast<const char *>(ht.type->name), static_cast<const char *>(index_type->name));
        return;
      }
      emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(I));
      emit_op(c, PLOP_CMPJGEI, static_cast<uint32_t>(c->code_len + 3), 0);
      exit_a = c->code_len - 1;
      compile_forall_body(c, d);
      emit_op(c, PLOP_INC_I, static_cast<uint32_t>(I));
      break;
    }
  }
  emit_op(c, PLOP_GOTO, static_cast<uint32_t>(head), 0);
  const int exit_at = c->code_len;
  if (exit_a >= 0) c->code[exit_a] = static_cast<uint32_t>(exit_at);
  if (exit_b >= 0) c->code[exit_b] = static_cast<uint32_t>(exit_at);
  reg_stmt_info(c, head, stmt);
  if (d.slot >= 0) emit_op(c, PLOP_FREE_DML, static_cast<uint32_t>(d.slot));
  PlUnit *u = innermost_unit(c);
  reg_local_var_info(c, start, u != nullptr ? u->number : 0, c->scope_vars[c->scope_depth - 1]);
  (void)iv;
}
