// Explicit cursors: declarations (their query analysed like an embedded
// SELECT and kept as a statement text record), OPEN with arguments or for
// a query or a dynamic text, FETCH in every target shape, CLOSE.
//
// A cursor's formals take the markers :1 .. :k in declaration order; the
// PL variables its query reads follow as :k+1 ... in the order the analysis
// first meets them. OPEN pushes the k argument values (converted to the
// formals' types and bound with them), then the variables, so the pushed
// order is the numbering:
//
//     value type ... CONST_CURSOR name record slot pn
#include "pl/comp_cursor.h"

#include <cstring>
#include <string>

#include "catalog/analysis_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_names.h"
#include "parser/expr_nodes.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/sql_print.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_pack.h"
#include "pl/comp_scope.h"
#include "pl/comp_sql.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "pl/pl_pack.h"
#include "sql/analyze_auth.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace {

template <class T>
T *cc_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

MemCtx *type_mem(Compiler *c) { return c->mem ? c->mem : curr_mem(); }

// The row type of an analysed query: one member per target (its output
// name, type and length word).
TRecordType *make_row_type(Compiler *c, Query *q) {
  MemCtx *m = type_mem(c);
  TRecordType *r = static_cast<TRecordType *>(mc_alloc0(m, sizeof(TRecordType)));
  r->tag = 12;
  r->name = mc_strdup(m, "");
  r->type_id = TID_ROWREC;
  r->base_type_id = TID_ROWREC;
  r->member_count = length(q->targets);
  r->members = static_cast<TMember *>(mc_alloc0(m, sizeof(TMember) * static_cast<size_t>(r->member_count + 1)));
  int i = 0;
  foreach_cell(t, q->targets) {
    Expr *e = static_cast<Expr *>(lfirst(t));
    const char *n = get_expr_name(e, true);
    r->members[i].name = mc_strdup(m, n != nullptr ? n : "");
    r->members[i].type = e->type;
    r->members[i].modifier = e->typmod;
    i++;
  }
  return r;
}

TCursorType *make_cursor_type(Compiler *c, TType *row) {
  TCursorType *t = static_cast<TCursorType *>(mc_alloc0(type_mem(c), sizeof(TCursorType)));
  t->tag = 15;
  t->name = mc_strdup(type_mem(c), "CURSOR");
  t->type_id = TID_CURSOR;
  t->base_type_id = TID_CURSOR;
  t->elem_type = row;
  return t;
}

Query *analyse_query(void *arg) {
  Node *n = static_cast<Node *>(arg);
  return cc_as<SelectStmt>(n)->set_op != 0 ? parse_setop(nullptr, n, PREP_DIRECT, nullptr)
                                           : parse_select(nullptr, n, PREP_DIRECT, nullptr);
}

// The cursor record of a declaration, or null.
PlCursor *cursor_of(Compiler *c, const Node *decl) {
  foreach_cell(cell, c->cursors) {
    PlCursor *p = static_cast<PlCursor *>(lfirst(cell));
    if (reinterpret_cast<const Node *>(p->def) == decl) return p;
  }
  return nullptr;
}

// Pushes the raw identifiers of a query's PL variables with their type
// words, numbered from n; the next number, or -1 after an error.
int push_idents(Compiler *c, List *vars, int n) {
  bool ok = true;
  foreach_cell(v, vars) {
    Ident *id = static_cast<Ident *>(lfirst(v));
    uint8_t marked = id->pretreated;
    id->pretreated = 0;
    DType t = compile_expr(c, reinterpret_cast<Node *>(id));
    id->pretreated = marked;
    if (t.type == nullptr || !compile_param_type(c, t.type, n)) ok = false;
    n++;
  }
  return ok ? n : -1;
}

// The cursor of variable v (its slot already given), declared by d: its
// record in the unit, formal parameter types, compiled query and row type;
// a definition that does not compile is recorded as a parse error.
void compile_cursor_of(Compiler *c, CursorDef *d, PlVar *v) {
  PlCursor *pc = static_cast<PlCursor *>(mc_alloc0(curr_mem(), sizeof(PlCursor)));
  pc->def = d;
  pc->slot = v->slot;
  c->cursors = lappend(c->cursors, pc);
  if (d->query == nullptr) {
    add_parse_error(ERR_CURSOR_DEF, static_cast<const char *>(d->name));
    return;
  }
  foreach_cell(f, d->params) {
    FuncArg *a = static_cast<FuncArg *>(lfirst(f));
    Typenam *tn = compile_typenam(c, cc_as<Typenam>(a->type));
    if (tn == nullptr) return;
    DType *t = static_cast<DType *>(mc_alloc0(curr_mem(), sizeof(DType)));
    *t = DType{0, tn->resolved, tn->type_mod};
    pc->formal_types = lappend(pc->formal_types, t);
  }
  TType *row = compile_cursor(c, d->name, d->params, pc->formal_types, d->query, &pc->vars);
  if (row == nullptr) {
    add_parse_error(ERR_CURSOR_DEF, static_cast<const char *>(d->name));
    return;
  }
  char *text = strof(d->query);
  pc->sql = make_const_sql(c, text);
  mc_free(text);
  pc->row = row;
  v->type = make_cursor_type(c, row);
  v->len = -1;
}

}  // namespace

TType *compile_cursor(Compiler *c, const char *name, List *formals, List *formal_types, Node *query, List **vars) {
  (void)name;
  PlSqlCapture cap{};
  cap.formals = formals;
  cap.formal_types = formal_types;
  cap.base = length(formals);
  // The INTO of a cursor query has no meaning; the analysis refuses it.
  Query *q = nullptr;
  try {
    q = pl_analyse(c, &cap, analyse_query, query);
  } catch (const ZPEx1 &ex) {
    add_compile_error(ex.number, curr_thd()->err_msg);
    return nullptr;
  }
  MemCtx *m = type_mem(c);
  if (AuthChk *a = collect_access_auth(m, q)) c->depends = mc_lappend(m, c->depends, a);
  List *out = nullptr;
  foreach_cell(e, cap.entries) out = lappend(out, static_cast<ExprParam *>(lfirst(e))->pl_ident);
  if (vars != nullptr) *vars = out;
  return make_row_type(c, q);
}

bool check_cursor_type(const TType *row, const TType *rec) {
  const TRecordType *a = static_cast<const TRecordType *>(row);
  const TRecordType *b = static_cast<const TRecordType *>(rec);
  for (int j = 0; j < a->member_count && j < b->member_count; j++)
    if (a->members[j].type == nullptr || b->members[j].type == nullptr ||
        !can_convert(a->members[j].type, b->members[j].type))
      return false;
  return true;
}

// compile_cursordef: 751 for a name declared at this level; the cursor
// takes a statement slot; a missing query or one that fails records 1061.
void compile_cursordef(Compiler *c, Node *decl) {
  CursorDef *d = cc_as<CursorDef>(decl);
  if (is_defined_var(c, d->name)) {
    add_parse_error(PLE_DUP_VAR, static_cast<const char *>(d->name));
    return;
  }
  PlVar *v = declare_var(c, d->name, decl, PLV_CURSOR);
  v->slot = take_slot(c);
  compile_cursor_of(c, d, v);
}

void compile_pack_cursordef(Compiler *c, CursorDef *d, int32_t addr) {
  foreach_cell(cell, c->pack_vars) {
    const PlVar *o = static_cast<const PlVar *>(lfirst(cell));
    if (pl_name_eq(o->name, d->name)) {
      add_parse_error(PLE_DUP_VAR, static_cast<const char *>(d->name));
      return;
    }
  }
  auto *v = static_cast<PlVar *>(mc_alloc0(curr_mem(), sizeof(PlVar)));
  v->name = d->name;
  v->decl = reinterpret_cast<Node *>(d);
  v->what = PLV_CURSOR;
  v->slot = addr;
  c->pack_vars = lappend(c->pack_vars, v);
  compile_cursor_of(c, d, v);
}

PlCursor *find_cursor_decl(Compiler *c, const char *name, int *err) {
  PlVar *v = get_var_node(c, name);
  *err = 0;
  if (v == nullptr) {
    *err = PLE_VAR_UNDEF;
    return nullptr;
  }
  if (v->decl == nullptr || v->decl->tag != T_CursorDef) {
    *err = ERR_FOR_NOT_CURSOR;
    return nullptr;
  }
  return cursor_of(c, v->decl);
}

// compile_open_cursor: a declared cursor with its arguments, a REF CURSOR
// for a query or for a text (see the file's head).
void compile_open_cursor(Compiler *c, Node *stmt) {
  OpenCursorStmt *s = cc_as<OpenCursorStmt>(stmt);
  const char *name = s->cursor;
  PlVar *v = get_var_node(c, name);
  PlVarDesc d = get_var_dtype(c, name);
  bool declared = v != nullptr && v->decl != nullptr && v->decl->tag == T_CursorDef;
  // pk.c: a cursor of another package, opened with that package's query
  // text and package variables.
  PlCursor outside{};
  std::string qual;
  const PackCursor *k = nullptr;
  if (v == nullptr && name != nullptr && std::strchr(name, '.') != nullptr &&
      (k = pack_cursor_find(c, name, &qual)) != nullptr) {
    outside.def = k->def;
    outside.slot = k->addr;
    outside.sql = make_const_sql(c, k->sql_text);
    outside.formal_types = k->formal_types;
    outside.vars = pack_cursor_vars(k, qual);
    outside.row = k->row;
    declared = true;
  }
  if (!declared && (d.type == nullptr || d.type->type_id != TID_REFCUR)) {
    add_parse_error(PLE_VAR_UNDEF, name);
    return;
  }
  const int32_t name_off = make_const_utfstr(c, name, 0);
  if (declared) {
    PlCursor *pc = k != nullptr ? &outside : cursor_of(c, v->decl);
    if (s->query != nullptr || s->query_text != nullptr) {
      add_parse_error(ERR_CURSOR_SQL_GIVEN, name);
      return;
    }
    if (pc == nullptr || pc->sql == 0) {
      add_parse_error(ERR_CURSOR_CREATE, name);
      return;
    }
    CursorDef *def = pc->def;
    if (length(s->args) > length(def->params)) {
      add_parse_error(ERR_CURSOR_ARG_COUNT, name);
      return;
    }
    int n = 0;
    List *ac = s->args;
    List *tc = pc->formal_types;
    foreach_cell(fc, def->params) {
      FuncArg *f = static_cast<FuncArg *>(lfirst(fc));
      DType ft = *static_cast<DType *>(lfirst(tc));
      Node *arg = ac != nullptr ? static_cast<Node *>(lfirst(ac)) : f->default_expr;
      if (arg == nullptr) {
        add_parse_error(ERR_CURSOR_ARG_COUNT, name);
        return;
      }
      // The value is converted to the formal's type and bound with it,
      // the type the stored text gives the marker.
      if (arg->tag == T_ConstNode) {
        compile_const_as(c, arg, ft);
      } else {
        DType at = compile_expr(c, arg);
        if (at.type == nullptr || !compile_type_convert(c, at, ft)) {
          add_parse_error(ERR_CURSOR_ARG_TYPE, name);
          return;
        }
      }
      if (!compile_param_type(c, ft.type, n)) return;
      n++;
      if (ac != nullptr) ac = lnext(ac);
      tc = lnext(tc);
    }
    n = push_idents(c, pc->vars, n);
    if (n < 0) return;
    emit_op(c, PLOP_CONST_CURSOR, static_cast<uint32_t>(name_off), static_cast<uint32_t>(pc->sql),
            static_cast<uint32_t>(pc->slot), static_cast<uint32_t>(n));
    return;
  }
  if (s->query != nullptr) {
    List *vars = nullptr;
    TType *row = compile_cursor(c, nullptr, nullptr, nullptr, s->query, &vars);
    if (row == nullptr) {
      add_parse_error(ERR_CURSOR_CREATE, name);
      return;
    }
    char *text = strof(s->query);
    int32_t rec = make_const_sql(c, text);
    mc_free(text);
    int n = push_idents(c, vars, 0);
    if (n < 0) return;
    emit_op(c, PLOP_CONST_CURSOR, static_cast<uint32_t>(name_off), static_cast<uint32_t>(rec),
            static_cast<uint32_t>(d.addr), static_cast<uint32_t>(n));
    return;
  }
  if (s->query_text != nullptr) {
    ParseErr *before = curr_thd()->parse_errs;
    DType t = compile_expr(c, s->query_text);
    if (t.type == nullptr && before != nullptr) return;
    if (t.type == nullptr || t.type->type_id != TID_CHAR) add_parse_error(ERR_DYN_SQL_NOT_STRING);
    int n = 0;
    foreach_cell(u, s->args) {
      DType ut = compile_expr(c, static_cast<Node *>(lfirst(u)));
      if (ut.type == nullptr || !compile_param_type(c, ut.type, n)) return;
      n++;
    }
    emit_op(c, PLOP_DYNA_CURSOR, static_cast<uint32_t>(name_off), static_cast<uint32_t>(d.addr),
            static_cast<uint32_t>(n));
    return;
  }
  add_parse_error(ERR_OPEN_REF_CURSOR_SQL);
}

// compile_fetch: the target shapes of a FETCH; a declared cursor's row
// type checks the targets, a REF CURSOR's rows are not known here.
void compile_fetch(Compiler *c, Node *stmt) {
  FetchStmt *s = cc_as<FetchStmt>(stmt);
  if (s->into == nullptr) {
    add_parse_error(ERR_FETCH_NO_INTO);
    return;
  }
  PlVarDesc d = get_var_dtype(c, s->cursor);
  if (d.type == nullptr || (d.type->type_id != TID_CURSOR && d.type->type_id != TID_REFCUR)) {
    add_parse_error(PLE_VAR_UNDEF, static_cast<const char *>(s->cursor));
    return;
  }
  const TRecordType *row =
      d.type->type_id == TID_CURSOR ? static_cast<const TRecordType *>(static_cast<TCursorType *>(d.type)->elem_type) : nullptr;
  const uint32_t C = static_cast<uint32_t>(d.addr);
  const int fn = length(s->into);
  auto col_type = [&](int i) -> TType * { return row != nullptr && i < row->member_count ? row->members[i].type : nullptr; };
  auto conv = [&](int i, TType *to) { return row == nullptr || (col_type(i) != nullptr && to != nullptr && can_convert(col_type(i), to)); };
  if (row != nullptr && fn > 1 && row->member_count != fn) {
    add_parse_error(ERR_FETCH_COUNT);
    return;
  }
  if (!s->bulk) {
    if (fn == 1) {
      Node *target = static_cast<Node *>(lfirst(s->into));
      PlIntoTarget t{};
      if (!resolve_into_target(c, target, &t)) return;
      if (t.type->type_id == TID_RECORD || t.type->type_id == TID_ROWREC) {
        if (row != nullptr && (record_fields(t.type) != row->member_count || !check_cursor_type(row, t.type))) {
          add_parse_error(ERR_COLLECTION_CURSOR_TYPE, t.name);
          return;
        }
        int n = emit_field_types(c, t.type);
        emit_op(c, PLOP_FETCH_REC, C, static_cast<uint32_t>(n));
        make_sto_var(c, t.addr, t.type->type_id, t.len, t.kind);
        return;
      }
      if (!conv(0, t.type)) {
        add_parse_error(ERR_COLLECTION_CURSOR_TYPE, t.name);
        return;
      }
      emit_op(c, PLOP_CURSOR_NEXT, C);
      emit_op(c, PLOP_LOAD_VAR, C);
      emit_op(c, PLOP_FETCH, 0, static_cast<uint32_t>(t.type->type_id), static_cast<uint32_t>(t.len));
      make_sto_var(c, t.addr, t.type->type_id, t.len, t.kind);
      return;
    }
    emit_op(c, PLOP_CURSOR_NEXT, C);
    int i = 0;
    foreach_cell(ic, s->into) {
      PlIntoTarget t{};
      if (!resolve_into_target(c, static_cast<Node *>(lfirst(ic)), &t)) return;
      if (!conv(i, t.type)) {
        add_parse_error(ERR_FETCH_VAR_TYPE, t.name);
        return;
      }
      emit_op(c, PLOP_LOAD_VAR, C);
      emit_op(c, PLOP_FETCH, static_cast<uint32_t>(i), static_cast<uint32_t>(t.type->type_id), static_cast<uint32_t>(t.len));
      make_sto_var(c, t.addr, t.type->type_id, t.len, t.kind);
      i++;
    }
    return;
  }
  const uint32_t limit = static_cast<uint32_t>(s->limit);
  int i = 0;
  foreach_cell(ic, s->into) {
    Node *target = static_cast<Node *>(lfirst(ic));
    PlIntoTarget t{};
    if (!resolve_into_target(c, target, &t)) return;
    DType m{};
    if (!bulk_member(t, target, &m)) return;
    if (fn == 1 && record_fields(m.type) >= 0) {
      if (row != nullptr && (record_fields(m.type) != row->member_count || !check_cursor_type(row, m.type))) {
        add_parse_error(ERR_COLLECTION_CURSOR_TYPE, t.name);
        return;
      }
      make_lvar_addr(c, t.addr, t.kind);
      emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.type->type_id));
      int n = emit_field_types(c, m.type);
      emit_op(c, PLOP_FETCH_BULK_REC, C, static_cast<uint32_t>(n), limit);
      return;
    }
    if (!conv(i, m.type)) {
      add_parse_error(ERR_VAR_CURSOR_TYPE, t.name);
      return;
    }
    make_lvar_addr(c, t.addr, t.kind);
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.type->type_id));
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(m.type != nullptr ? m.type->type_id : TID_NULL));
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(m.modifier));
    i++;
  }
  emit_op(c, PLOP_FETCH_BULK, C, static_cast<uint32_t>(fn), limit);
}

// compile_close_cursor: CLOSE_CURSOR with the cursor's address.
void compile_close_cursor(Compiler *c, Node *stmt) {
  CloseCursorStmt *s = cc_as<CloseCursorStmt>(stmt);
  PlVarDesc d = s->cursor != nullptr ? get_var_dtype(c, s->cursor) : PlVarDesc{0, nullptr, -1, 0, 0};
  if (d.type == nullptr || (d.type->type_id != TID_CURSOR && d.type->type_id != TID_REFCUR)) {
    add_parse_error(PLE_VAR_UNDEF, s->cursor != nullptr ? static_cast<const char *>(s->cursor) : "");
    return;
  }
  emit_op(c, PLOP_CLOSE_CURSOR, static_cast<uint32_t>(d.addr));
}

