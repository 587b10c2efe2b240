// Embedded SELECT and DML statements: the statement is analysed against the
// catalog (its plan is not kept), every PL variable it reads becomes a
// numbered parameter marker, the text printed back with the markers goes
// into a statement text record of the constant area, and the code pushes
// the variables' values, loads the record into a frame slot, runs it and
// frees the slot:
//
//     value type  ...  CONST_DML record slot  EXE_DML slot pn  FREE_DML slot
//
// (EXE_DML_INTO and its relatives instead of EXE_DML when the statement has
// INTO targets). The interpreter plans the text on first use and keeps the
// plan in the record.
#include "pl/comp_sql.h"

#include <cstring>

#include "catalog/analysis_iface.h"
#include "catalog/tab_temp.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/sql_print.h"
#include "parser/treefuncs.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_decl.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_member.h"
#include "pl/comp_pack.h"
#include "pl/comp_scope.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "sql/analyze_auth.h"
#include "sql/analyze_dml.h"
#include "sql/analyze_plvar.h"
#include "types/cast.h"

namespace {

template <class T>
T *cs_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

Ident *next_ident(Ident *i) { return reinterpret_cast<Ident *>(i->next); }

// The type of a name chain as a PL variable: a variable or parameter, or a
// field of a record variable; null when the chain names none. Cursors are
// no values.
DType plvar_type(Compiler *c, Ident *id) {
  DType none{0, nullptr, -1};
  if (id == nullptr || id->name == nullptr || id->part_kind != IDENT_NAME) return none;
  PlVarDesc d = get_var_dtype(c, id->name);
  DType t{0, d.type, d.len};
  const Ident *var = id;
  // pk.variable[.member...]: a package's variable.
  if (d.type == nullptr && !pack_var_type(c, id, &t, &var)) return none;
  if (t.type == nullptr || t.type->type_id == TID_CURSOR) return none;
  for (Ident *p = next_ident(const_cast<Ident *>(var)); p != nullptr; p = next_ident(p)) {
    int32_t k = t.type->type_id;
    if (p->part_kind == IDENT_CALL) {
      // An element of a collection: v(i).
      if ((k != TID_VARRAY && k != TID_NTABLE && k != TID_IDXTABLE) || length(p->args) != 1) return none;
    } else if ((k == TID_VARRAY || k == TID_NTABLE || k == TID_IDXTABLE) && p->part_kind == IDENT_NAME) {
      // A collection method that gives a value ends the chain: v.COUNT.
      return coll_method_type(t.type, p);
    } else if (p->part_kind != IDENT_NAME || p->name == nullptr ||
               (k != TID_RECORD && k != TID_ROWREC && k != TID_OBJECT)) {
      return none;
    }
    t = get_final_dtype(t.type, p);
    if (t.type == nullptr) return none;
  }
  return t;
}

ExprParam *new_param(TType *type, int32_t typmod, Ident *id, int no) {
  ExprParam *p = new_node<ExprParam>(T_ExprParam);
  p->type = type;
  p->typmod = typmod;
  p->pl_ident = id;
  p->param_no = no;
  return p;
}

void mark_ident(Ident *id, int no, const TType *t) {
  id->pretreated = 1;
  id->param_no = no;
  id->param_type = t != nullptr ? t->type_id : 0;
}

// The resolver the analysis calls for a name nothing else resolves. Only
// an analysis the compiler runs (under a capture) sees PL names.
Expr *resolve_pl_ident(Query *root, Ident *id) {
  Compiler *c = curr_compiler();
  if (c == nullptr || c->sql_capture == nullptr || id == nullptr) return nullptr;
  PlSqlCapture *cap = c->sql_capture;
  // A cursor formal, by its position.
  if (id->part_kind == IDENT_NAME && id->name != nullptr && next_ident(id) == nullptr) {
    int pos = 0;
    List *tc = cap->formal_types;
    foreach_cell(fc, cap->formals) {
      FuncArg *f = static_cast<FuncArg *>(lfirst(fc));
      DType *ft = tc != nullptr ? static_cast<DType *>(lfirst(tc)) : nullptr;
      if (pl_name_eq(f->name, id->name)) {
        if (ft == nullptr || ft->type == nullptr) zp_raise(ZP_ERROR, ERR_PARAM_TYPE_WRONG, f->name);
        mark_ident(id, pos, ft->type);
        return reinterpret_cast<Expr *>(new_param(ft->type, ft->modifier, id, pos));
      }
      pos++;
      if (tc != nullptr) tc = lnext(tc);
    }
  }
  // The reference as written (element arguments included) tells a repeated
  // reference from another one.
  const char *text = strof(reinterpret_cast<Node *>(id));
  int no = cap->base;
  List *tc = cap->texts;
  foreach_cell(ec, cap->entries) {
    ExprParam *e = static_cast<ExprParam *>(lfirst(ec));
    if (pl_name_eq(static_cast<const char *>(lfirst(tc)), text)) {
      mark_ident(id, e->param_no, e->type);
      return reinterpret_cast<Expr *>(new_param(e->type, e->typmod, id, e->param_no));
    }
    no++;
    tc = lnext(tc);
  }
  DType t = plvar_type(c, id);
  if (t.type == nullptr) return nullptr;
  ExprParam *p = new_param(t.type, t.modifier, id, no);
  cap->entries = lappend(cap->entries, p);
  cap->texts = lappend(cap->texts, const_cast<char *>(text));
  root->pl_vars = lappend(root->pl_vars, p);
  mark_ident(id, no, t.type);
  return reinterpret_cast<Expr *>(new_param(t.type, t.modifier, id, no));
}

// The analysis of a statement by its tag.
Query *analyse_stmt(void *arg) {
  Node *n = static_cast<Node *>(arg);
  switch (n->tag) {
    case T_SelectStmt:
      return cs_as<SelectStmt>(n)->set_op != 0 ? parse_setop(nullptr, n, PREP_DIRECT, nullptr)
                                               : parse_select(nullptr, n, PREP_DIRECT, nullptr);
    case T_InsertStmt: return parse_insert(n, PREP_DIRECT, nullptr);
    case T_InsertMultiTabStmt: return parse_insert_multi_tab(n, PREP_DIRECT, nullptr);
    case T_MergeIntoStmt: return parse_mergeinto(n, PREP_DIRECT, nullptr);
    case T_UpdateStmt: return parse_update(n, PREP_DIRECT, nullptr);
    case T_DeleteStmt: return parse_delete(n, PREP_DIRECT, nullptr);
    default: zp_raise(ZP_ERROR, PLE_NO_SUPPORT);
  }
}

// INSERT ... VALUES rec with rec a record variable: the row becomes one
// field reference per field before the analysis, so the markers number the
// fields where they stand and the values are pushed in marker order.
void expand_values_record(Compiler *c, InsertStmt *s) {
  Node *value = s->values_var;
  // VALUES (rec): one row of one value.
  if (value == nullptr && length(s->values) == 1) {
    List *row = static_cast<List *>(lfirst(s->values));
    if (length(row) == 1) value = static_cast<Node *>(lfirst(row));
  }
  if (value == nullptr || value->tag != T_Ident) return;
  Ident *rv = cs_as<Ident>(value);
  DType t = plvar_type(c, rv);
  int n = record_fields(t.type);
  if (n < 0) return;
  const TRecordType *r = static_cast<const TRecordType *>(t.type);
  List *row = nullptr;
  for (int i = 0; i < n; i++) {
    Ident *head = reinterpret_cast<Ident *>(clone_node(curr_mem(), reinterpret_cast<Node *>(rv)));
    Ident *last = head;
    while (last->next != nullptr) last = next_ident(last);
    Ident *f = new_node<Ident>(T_Ident);
    f->part_kind = IDENT_NAME;
    f->name = r->members[i].name;
    last->next = reinterpret_cast<Node *>(f);
    row = lappend(row, head);
  }
  s->values = lappend(nullptr, row);
  s->values_var = nullptr;
}

// The RETURNING INTO parts of a DML statement.
struct DmlInto {
  List *into;
  bool bulk;
};
DmlInto dml_into_of(Node *n) {
  switch (n->tag) {
    case T_InsertStmt: return {cs_as<InsertStmt>(n)->into_list, cs_as<InsertStmt>(n)->bulk != 0};
    case T_UpdateStmt: return {cs_as<UpdateStmt>(n)->into_list, cs_as<UpdateStmt>(n)->bulk != 0};
    case T_DeleteStmt: return {cs_as<DeleteStmt>(n)->into_list, cs_as<DeleteStmt>(n)->bulk != 0};
    default: return {nullptr, false};
  }
}

// The statement after a successful analysis: values pushed, the access
// tree kept, local temporary tables noted, the text stored, the slot taken
// and the statement's instructions emitted.
void emit_static_stmt(Compiler *c, Node *stmt, Query *q, PlSqlCapture &cap, List *results, List *into, bool bulk) {
  int pn = push_sql_params(c, &cap);
  if (pn < 0) return;
  MemCtx *m = c->mem ? c->mem : curr_mem();
  if (AuthChk *a = collect_access_auth(m, q)) c->depends = mc_lappend(m, c->depends, a);
  if (char *tt = check_local_temp_table(q)) {
    c->temp_tables = lappend(c->temp_tables, tt);
    if (PlUnit *u = innermost_unit(c)) u->temp_tables = lappend(u->temp_tables, tt);
  }
  char *text = strof(stmt);
  int32_t rec = make_const_sql(c, text);
  mc_free(text);
  int32_t slot = take_slot(c);
  emit_op(c, PLOP_CONST_DML, static_cast<uint32_t>(rec), static_cast<uint32_t>(slot));
  if (into != nullptr) compile_into(c, slot, results, into, bulk, pn);
  else emit_op(c, PLOP_EXE_DML, static_cast<uint32_t>(slot), static_cast<uint32_t>(pn));
  emit_op(c, PLOP_FREE_DML, static_cast<uint32_t>(slot));
}

// A SELECT without FROM that assigns into variables: one assignment per
// pair, no SQL. False when the statement is no such SELECT.
bool compile_fromless_select(Compiler *c, SelectStmt *s) {
  if (s->from_list != nullptr || s->into_list == nullptr || s->set_op != 0 || s->create_table != nullptr) return false;
  if (length(s->into_list) != length(s->target_list)) {
    add_parse_error(ERR_VAR_VALUE_COUNT);
    return true;
  }
  List *tc = s->target_list;
  foreach_cell(ic, s->into_list) {
    TargetNode *t = static_cast<TargetNode *>(lfirst(tc));
    VarAssign *a = new_node<VarAssign>(T_VarAssign);
    a->start_offset = s->start_offset;
    a->end_offset = s->end_offset;
    a->start_pos = s->start_pos;
    a->end_pos = s->end_pos;
    a->target = static_cast<Node *>(lfirst(ic));
    a->value = t->expr;
    compile_varassign(c, reinterpret_cast<Node *>(a));
    tc = lnext(tc);
  }
  return true;
}

}  // namespace

void init_pl_sql_compiler() { pl_ident_resolver = resolve_pl_ident; }

// make_const_sql: the record goes to the first multiple of 4 at least 4
// bytes past the used length; the area grows first by the record's size
// plus 4096 when the used length, the record and 16 bytes would not fit.
int32_t make_const_sql(Compiler *c, const char *text) {
  const uint32_t len = static_cast<uint32_t>(std::strlen(text));
  const uint32_t size = PL_SQL_REC_FIXED + len;
  if (c->const_len + size + 16 >= c->const_capacity) {
    uint32_t cap = c->const_capacity + size + 4096;
    char *grown = static_cast<char *>(mc_alloc0(c->buf_mem ? c->buf_mem : curr_mem(), cap));
    if (c->const_len > 0) std::memcpy(grown, c->consts, c->const_len);
    c->consts = grown;
    c->const_capacity = cap;
  }
  uint32_t off = (c->const_len + 4 + 3) & ~3u;
  char *r = c->consts + off;
  std::memset(r, 0, size);
  int32_t tag = PL_SQL_REC_TAG;
  int32_t l = static_cast<int32_t>(len);
  std::memcpy(r, &tag, 4);
  std::memcpy(r + PL_SQL_REC_LEN, &l, 4);
  std::memcpy(r + PL_SQL_REC_TEXT, text, len);
  c->const_len = off + size;
  return static_cast<int32_t>(off);
}

bool compile_param_type(Compiler *c, TType *t, int n) {
  if (t == nullptr) {
    add_parse_error(ERR_FUNC_ARG_NO, n + 1);
    return false;
  }
  int32_t id = t->type_id;
  if (id >= 0 && id <= 78) {
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(id));
    return true;
  }
  if ((id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE) && t->udt_id > 0) {
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t->udt_id));
    return true;
  }
  if (id >= TID_ARR_BASE && id < 2 * TID_ARR_BASE) {
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(id));
    return true;
  }
  add_parse_error(ERR_FUNC_10118);
  return false;
}

Query *pl_analyse(Compiler *c, PlSqlCapture *cap, Query *(*fn)(void *), void *arg) {
  struct Restore {
    Compiler *c;
    PlSqlCapture *prev;
    ~Restore() { c->sql_capture = prev; }
  } restore{c, c->sql_capture};
  cap->outer = c->sql_capture;
  c->sql_capture = cap;
  return fn(arg);
}

int push_sql_params(Compiler *c, const PlSqlCapture *cap) {
  int n = 0;
  bool ok = true;
  foreach_cell(ec, cap->entries) {
    ExprParam *e = static_cast<ExprParam *>(lfirst(ec));
    // The marked identifier is compiled as the variable read it names.
    Ident *id = e->pl_ident;
    uint8_t marked = id->pretreated;
    id->pretreated = 0;
    DType t = compile_expr(c, reinterpret_cast<Node *>(id));
    id->pretreated = marked;
    if (t.type == nullptr || !compile_param_type(c, t.type, cap->base + n)) ok = false;
    n++;
  }
  return ok ? cap->base + n : -1;
}

// ---- INTO targets ---------------------------------------------------------------

int record_fields(const TType *t) {
  if (t == nullptr || (t->type_id != TID_RECORD && t->type_id != TID_ROWREC)) return -1;
  return static_cast<const TRecordType *>(t)->member_count;
}

int emit_field_types(Compiler *c, TType *rec) {
  const TRecordType *r = static_cast<const TRecordType *>(rec);
  for (int i = 0; i < r->member_count; i++) {
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(r->members[i].type ? r->members[i].type->type_id : TID_NULL));
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(r->members[i].modifier));
  }
  return r->member_count;
}

bool resolve_into_target(Compiler *c, Node *target, PlIntoTarget *out) {
  int32_t kind = 0;
  PlVarDesc d = compile_lvar(c, target, &kind);
  if (d.type == nullptr) return false;
  *out = PlIntoTarget{d.addr, kind, d.type, d.len, ident_text(target)};
  return true;
}

bool bulk_member(const PlIntoTarget &t, Node *target, DType *member) {
  int32_t k = t.type->type_id;
  if (k != TID_VARRAY && k != TID_NTABLE && k != TID_IDXTABLE) {
    add_parse_error(ERR_FETCH_BULK_TARGET, strof(target));
    return false;
  }
  if (k == TID_VARRAY) {
    const TVarrayType *v = static_cast<const TVarrayType *>(t.type);
    *member = DType{0, v->elem_type, v->elem_modifier};
    return true;
  }
  const TTableType *tt = static_cast<const TTableType *>(t.type);
  if (k == TID_IDXTABLE && tt->key_type_id != TID_I4) {
    add_parse_error(ERR_BULK_INDEX_KEY, strof(target));
    return false;
  }
  *member = DType{0, tt->elem_type, tt->elem_modifier};
  return true;
}

namespace {

TType *result_type(List *results, int i) {
  Expr *e = static_cast<Expr *>(nth(i, results));
  return e != nullptr ? e->type : nullptr;
}

bool converts(TType *from, TType *to) { return from != nullptr && to != nullptr && can_convert(from, to); }

// Checks the fields of a record type against the columns: 112 for a count
// that differs, 692 for a field a column does not convert to.
bool record_matches(List *results, TType *rec, const char *name) {
  if (results == nullptr) return true;
  const TRecordType *r = static_cast<const TRecordType *>(rec);
  if (r->member_count != length(results)) {
    add_parse_error(ERR_VAL_NUM);
    return false;
  }
  for (int i = 0; i < r->member_count; i++)
    if (!converts(result_type(results, i), r->members[i].type)) {
      add_parse_error(ERR_COLLECTION_CURSOR_TYPE, name);
      return false;
    }
  return true;
}

}  // namespace

// compile_into: by the shape of the targets (see the header of the
// instructions in opcodes.h): one scalar, several scalars, one record, and
// with BULK one collection, several collections or one collection of
// records.
void compile_into(Compiler *c, int slot, List *results, List *into, bool bulk, int pn) {
  const int fn = length(into);
  const bool check = results != nullptr;
  Node *first = static_cast<Node *>(lfirst(into));
  if (!bulk) {
    if (fn == 1) {
      PlIntoTarget t{};
      if (!resolve_into_target(c, first, &t)) return;
      if (record_fields(t.type) >= 0 && t.type->type_id == TID_RECORD) {
        if (!record_matches(results, t.type, t.name)) return;
        make_lvar_addr(c, t.addr, t.kind);
        int n = emit_field_types(c, t.type);
        emit_op(c, PLOP_EXE_DML_REC, static_cast<uint32_t>(slot), static_cast<uint32_t>(n), static_cast<uint32_t>(pn));
        return;
      }
      if (check && (length(results) != 1 || !converts(result_type(results, 0), t.type))) {
        add_parse_error(ERR_COLLECTION_CURSOR_TYPE, t.name);
        return;
      }
    } else if (check && length(results) != fn) {
      add_parse_error(ERR_FETCH_COUNT);
      return;
    }
    PlIntoTarget *ts = static_cast<PlIntoTarget *>(mc_alloc0(curr_mem(), sizeof(PlIntoTarget) * fn));
    int i = 0;
    foreach_cell(ic, into) {
      PlIntoTarget &t = ts[i];
      if (!resolve_into_target(c, static_cast<Node *>(lfirst(ic)), &t)) return;
      if (fn > 1 && check && !converts(result_type(results, i), t.type)) {
        add_parse_error(ERR_FETCH_VAR_TYPE, t.name);
        return;
      }
      make_lvar_addr(c, t.addr, t.kind);
      emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.type->type_id));
      emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.len));
      i++;
    }
    emit_op(c, PLOP_EXE_DML_INTO, static_cast<uint32_t>(slot), static_cast<uint32_t>(fn), static_cast<uint32_t>(pn));
    // Package variables live in the session's package state: they are
    // read back and stored again so the store's checks apply.
    for (int k = 0; k < fn; k++)
      if (ts[k].addr > PL_MAX_SLOTS - 1) {
        emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(ts[k].addr));
        make_sto_var(c, ts[k].addr, ts[k].type->type_id, ts[k].len, ts[k].kind);
      }
    return;
  }
  if (fn > 1 && check && length(results) != fn) {
    add_parse_error(ERR_FETCH_COUNT);
    return;
  }
  int i = 0;
  foreach_cell(ic, into) {
    Node *target = static_cast<Node *>(lfirst(ic));
    PlIntoTarget t{};
    if (!resolve_into_target(c, target, &t)) return;
    DType m{};
    if (!bulk_member(t, target, &m)) return;
    if (fn == 1 && record_fields(m.type) >= 0) {
      if (!record_matches(results, m.type, t.name)) return;
      make_lvar_addr(c, t.addr, t.kind);
      emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.type->type_id));
      int n = emit_field_types(c, m.type);
      emit_op(c, PLOP_EXE_DML_BULK_REC, static_cast<uint32_t>(slot), static_cast<uint32_t>(n),
              static_cast<uint32_t>(pn));
      return;
    }
    if (check && ((fn == 1 && length(results) != 1) || !converts(result_type(results, i), m.type))) {
      add_parse_error(ERR_VAR_CURSOR_TYPE, t.name);
      return;
    }
    make_lvar_addr(c, t.addr, t.kind);
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(t.type->type_id));
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(m.type != nullptr ? m.type->type_id : TID_NULL));
    emit_op(c, PLOP_CONST_I, static_cast<uint32_t>(m.modifier));
    i++;
  }
  emit_op(c, PLOP_EXE_DML_BULK, static_cast<uint32_t>(slot), static_cast<uint32_t>(fn), static_cast<uint32_t>(pn));
}

// ---- SELECT and DML ---------------------------------------------------------------

// compile_select: a FROM-less SELECT INTO is assignments; any other SELECT
// is analysed (an error of levels 1 to 3 recorded with its own number and
// message) and compiled as a static statement whose targets are the
// result list of its INTO.
void compile_select(Compiler *c, Node *stmt) {
  SelectStmt *s = cs_as<SelectStmt>(stmt);
  if (compile_fromless_select(c, s)) return;
  // The INTO targets are the instruction's, not the statement's: the
  // statement is analysed and stored without them.
  List *into = s->into_list;
  const bool bulk = s->bulk != 0;
  struct Keep {
    SelectStmt *s;
    List *into;
    uint8_t bulk;
    ~Keep() {
      s->into_list = into;
      s->bulk = bulk;
    }
  } keep{s, into, s->bulk};
  s->into_list = nullptr;
  s->bulk = 0;
  PlSqlCapture cap{};
  Query *q = nullptr;
  try {
    q = pl_analyse(c, &cap, analyse_stmt, stmt);
    if (q->into_table != nullptr) register_select_table(c, q->into_table, q->into_table_temp, q->targets);
  } catch (const ZPEx1 &ex) {
    add_compile_error(ex.number, curr_thd()->err_msg);
    return;
  }
  emit_static_stmt(c, stmt, q, cap, q->targets, into, bulk);
}

// compile_dmlstmt: INSERT, multi-table INSERT, MERGE, UPDATE and DELETE;
// an analysis error of levels 1 to 3 is recorded as 785 with its message.
void compile_dmlstmt(Compiler *c, Node *stmt) {
  if (stmt->tag == T_InsertStmt) expand_values_record(c, cs_as<InsertStmt>(stmt));
  PlSqlCapture cap{};
  Query *q = nullptr;
  try {
    q = pl_analyse(c, &cap, analyse_stmt, stmt);
  } catch (const ZPEx1 &) {
    add_parse_error(ERR_SQL_COMPILE, static_cast<const char *>(curr_thd()->err_msg));
    return;
  }
  DmlInto di = dml_into_of(stmt);
  emit_static_stmt(c, stmt, q, cap, q->returning, di.into, di.bulk);
}
