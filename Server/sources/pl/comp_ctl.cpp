// Control statements: IF, the CASE statement, LOOP and WHILE, the numeric
// FOR loop, nested blocks, labels, GOTO, EXIT and CONTINUE.
//
// Every statement here that holds statements opens a scope level and
// leaves it through a ScopeGuard, also when an error unwinds. The compiler
// keeps, per open level, what the level is (a unit, a block, a statement
// list, a loop) so that EXIT and CONTINUE find their loop and GOTO its
// label; a loop's exits and a numeric FOR's CONTINUEs are pending jumps
// patched when the loop's end is known, and a forward GOTO is patched when
// its label is compiled.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "parser/sql_print.h"
#include "pl/comp_cond.h"
#include "pl/comp_const.h"
#include "pl/comp_conv.h"
#include "pl/comp_cursor.h"
#include "pl/comp_errors.h"
#include "pl/comp_expr.h"
#include "pl/comp_pack.h"
#include "pl/comp_scope.h"
#include "pl/comp_sql.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "pl/pl_pack.h"
#include "types/cast.h"
#include "types/type_table.h"

// A loop being compiled: where its head starts, the exception frames open
// at it, its label and its pending jumps.
struct PlLoop {
  Node *stmt;
  const char *label;
  int32_t loop_addr;
  int32_t frame_depth;
  List *exits;      // WriteBack entries of EXIT
  List *continues;  // WriteBack entries of CONTINUE in a numeric FOR
};

// A label: its code address once placed (0 before) and the frames open at it.
struct PlLabel {
  LabelStmt *stmt;
  int32_t pos;
  int32_t frame_depth;
};

enum CtlKind : uint8_t { CTL_NONE = 0, CTL_BLOCK = 1, CTL_LIST = 2, CTL_LOOP = 3 };

// What one open scope level is, for the levels this module opens (the
// unit's own levels are recognised by their PlUnit).
struct CtlLevel {
  Node *node;  // the node pushed (checks that the entry is still current)
  uint8_t kind;
  List *stmts;  // the level's statement list (labels are searched in it)
  PlLoop *loop;
};

struct PlCtlState {
  CtlLevel levels[PL_MAX_SCOPES];
  List *labels;        // PlLabel*
  List *loop_labels;   // pairs: loop node, label name (alternating cells)
  List *gotos;         // WriteBack entries of forward GOTOs (data: the LabelStmt)
};

namespace {

PlCtlState *ctl(Compiler *c) {
  if (c->ctl == nullptr) c->ctl = static_cast<PlCtlState *>(mc_alloc0(curr_mem(), sizeof(PlCtlState)));
  return c->ctl;
}

template <class T>
T *ct_as(Node *n) {
  return reinterpret_cast<T *>(n);
}

// Opens a level for node; stmts is the list its labels live in.
void push_level(Compiler *c, Node *node, uint8_t kind, List *stmts, PlLoop *loop) {
  push_scope(c, node, nullptr);
  CtlLevel &l = ctl(c)->levels[c->scope_depth - 1];
  l = CtlLevel{node, kind, stmts, loop};
}

// The level entry of depth d when this module opened it, else null.
const CtlLevel *level_at(Compiler *c, int d) {
  const CtlLevel &l = ctl(c)->levels[d];
  if (l.kind == CTL_NONE || l.node != c->scopes[d] || c->scope_units[d] != nullptr) return nullptr;
  return &l;
}

int unit_number(Compiler *c) {
  PlUnit *u = innermost_unit(c);
  return u ? u->number : 0;
}

List *level_vars(Compiler *c) { return c->scope_vars[c->scope_depth - 1]; }

bool is_loop_tag(NodeTag t) { return t == T_LoopStmt || t == T_ForStmt || t == T_ForallStmt; }

// The statement-list rule: a label in front of a loop names the loop, so
// that EXIT and CONTINUE can name it.
void name_loop(Compiler *c, LabelStmt *l) {
  Node *s = l->stmt;
  while (s && s->tag == T_LabelStmt) s = ct_as<LabelStmt>(s)->stmt;
  if (s == nullptr || !is_loop_tag(s->tag)) return;
  PlCtlState *st = ctl(c);
  st->loop_labels = lappend(lappend(st->loop_labels, s), l->label);
}

const char *loop_label(Compiler *c, Node *loop) {
  const char *name = nullptr;
  for (List *cell = ctl(c)->loop_labels; cell && lnext(cell); cell = lnext(lnext(cell)))
    if (lfirst(cell) == loop) name = static_cast<const char *>(lfirst(lnext(cell)));
  return name;
}

PlLabel *label_info(Compiler *c, LabelStmt *l) {
  PlCtlState *st = ctl(c);
  foreach_cell(cell, st->labels) {
    PlLabel *p = static_cast<PlLabel *>(lfirst(cell));
    if (p->stmt == l) return p;
  }
  PlLabel *p = static_cast<PlLabel *>(mc_alloc0(curr_mem(), sizeof(PlLabel)));
  p->stmt = l;
  st->labels = lappend(st->labels, p);
  return p;
}

// The statement list of level d: a unit's body, or the list of a level
// this module opened.
List *level_stmts(Compiler *c, int d) {
  if (PlUnit *u = c->scope_units[d]) return u->def ? u->def->body : nullptr;
  const CtlLevel *l = level_at(c, d);
  return l ? l->stmts : nullptr;
}

// Counts the labels called name directly in list (a chain of labels in
// front of one statement counts each); the last one found in *found.
int labels_in(List *stmts, const char *name, LabelStmt **found) {
  int n = 0;
  foreach_cell(cell, stmts) {
    Node *s = static_cast<Node *>(lfirst(cell));
    while (s && s->tag == T_LabelStmt) {
      LabelStmt *l = ct_as<LabelStmt>(s);
      if (pl_name_eq(l->label, name)) {
        n++;
        *found = l;
      }
      s = l->stmt;
    }
  }
  return n;
}

// The label a GOTO names: searched in the statement lists of the enclosing
// levels from the innermost outwards, up to the unit's body. *frames: the
// blocks between the GOTO and the list holding the label. Null after
// recording 708 (two labels of the name in one list) or 1137 (none).
LabelStmt *get_label(Compiler *c, const char *name, int *frames) {
  int blocks = 0;
  for (int d = c->scope_depth - 1; d >= 0; d--) {
    LabelStmt *found = nullptr;
    int n = labels_in(level_stmts(c, d), name, &found);
    if (n > 1) {
      add_parse_error(PLE_LABEL_DUP, name);
      return nullptr;
    }
    if (n == 1) {
      *frames = blocks;
      return found;
    }
    if (c->scope_units[d] != nullptr) break;
    const CtlLevel *l = level_at(c, d);
    if (l && l->kind == CTL_BLOCK) blocks++;
  }
  add_parse_error(PLE_GOTO_LABEL, name);
  return nullptr;
}

// The innermost loop (label null) or the innermost loop of that label,
// inside the innermost unit; null when there is none.
PlLoop *find_loop(Compiler *c, const char *label) {
  for (int d = c->scope_depth - 1; d >= 0; d--) {
    if (c->scope_units[d] != nullptr) break;
    const CtlLevel *l = level_at(c, d);
    if (l == nullptr || l->kind != CTL_LOOP) continue;
    if (label == nullptr || pl_name_eq(l->loop->label, label)) return l->loop;
  }
  return nullptr;
}

PlLoop *new_loop(Compiler *c, Node *stmt) {
  PlLoop *l = static_cast<PlLoop *>(mc_alloc0(curr_mem(), sizeof(PlLoop)));
  l->stmt = stmt;
  l->label = loop_label(c, stmt);
  l->frame_depth = c->frame_depth;
  return l;
}

// Writes target into every pending jump of list.
void patch_all(Compiler *c, List *l, int target) {
  foreach_cell(cell, l) {
    WriteBack *w = static_cast<WriteBack *>(lfirst(cell));
    c->code[w->pos] = static_cast<uint32_t>(target);
  }
}

// Compiles a list of statements at the current level.
void compile_list(Compiler *c, List *stmts) {
  foreach_cell(cell, stmts) compile_stmt(c, static_cast<Node *>(lfirst(cell)));
}

// One branch of IF, ELSIF or CASE: the condition, its statements in a level
// of their own, and the GOTO to the end (its operand address appended to
// *ends). A condition that reported an error is not patched.
void compile_branch(Compiler *c, Node *cond, Node *pos_node, List *stmts, List **ends) {
  int a0 = c->code_len;
  List *exits = compile_cond(c, cond);
  reg_stmt_info(c, a0, pos_node);
  int then_at;
  {
    ScopeGuard guard(c);
    push_level(c, reinterpret_cast<Node *>(stmts), CTL_LIST, stmts, nullptr);
    then_at = c->code_len;
    compile_list(c, stmts);
    reg_local_var_info(c, a0, unit_number(c), level_vars(c));
  }
  emit_op(c, PLOP_GOTO, 0, 0);
  *ends = lappendi(*ends, c->code_len - 2);
  if (exits) write_back_conds(c, exits, then_at, c->code_len);
}

void compile_else(Compiler *c, List *stmts) {
  int a0 = c->code_len;
  ScopeGuard guard(c);
  push_level(c, reinterpret_cast<Node *>(stmts), CTL_LIST, stmts, nullptr);
  compile_list(c, stmts);
  reg_local_var_info(c, a0, unit_number(c), level_vars(c));
}

void patch_ends(Compiler *c, List *ends) {
  foreach_cell(cell, ends) c->code[lfirsti(cell)] = static_cast<uint32_t>(c->code_len);
}

// A hidden variable of the compiler (FOR's loop variable, the CASE
// selector's copy): a constant of type t at the current level, in frame
// slot slot.
PlVar *declare_hidden(Compiler *c, const char *name, TType *t, int32_t slot) {
  VarDef *def = reinterpret_cast<VarDef *>(newNode(sizeof(VarDef), T_VarDef));
  Typenam *tn = reinterpret_cast<Typenam *>(newNode(sizeof(Typenam), T_Typenam));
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

// The integer value of a literal bound (after a minus sign is folded);
// false when n is not an integer literal.
bool literal_int(Node *n, int64_t *v) {
  n = fold_neg_literal(n);
  if (n == nullptr || n->tag != T_ConstNode) return false;
  const ConstNode *k = reinterpret_cast<const ConstNode *>(n);
  if (k->type_name != nullptr) return false;
  if (k->val.tag == T_Integer) {
    *v = k->val.val.ival;
    return true;
  }
  if (k->val.tag != T_Numeric || k->val.val.str == nullptr) return false;
  const char *s = k->val.val.str;
  char *end = nullptr;
  errno = 0;
  long long x = std::strtoll(s, &end, 10);
  if (errno != 0 || end == s || *end != 0) return false;
  *v = x;
  return true;
}

}  // namespace

// IF cond THEN ... [ELSIF cond THEN ...] [ELSE ...] END IF: each branch's
// condition, statements and GOTO to the end; a false condition reaches the
// next branch.
void compile_ifelse(Compiler *c, Node *stmt) {
  IfElseStmt *s = ct_as<IfElseStmt>(stmt);
  List *ends = nullptr;
  compile_branch(c, s->cond, s->cond ? s->cond : stmt, s->then_stmts, &ends);
  foreach_cell(cell, s->elsifs) {
    ElsIfItem *e = static_cast<ElsIfItem *>(lfirst(cell));
    pl_set_pos(reinterpret_cast<Node *>(e));
    compile_branch(c, e->cond, e->cond ? e->cond : reinterpret_cast<Node *>(e), e->stmts, &ends);
  }
  compile_else(c, s->else_stmts);
  patch_ends(c, ends);
}

// The CASE statement. A simple CASE stores its selector once in a hidden
// variable and compares it with each WHEN value by "=" (so a NULL never
// matches); a searched CASE tests each condition. No match without ELSE
// does nothing.
void compile_case_stmt(Compiler *c, Node *stmt) {
  CaseStmt *s = ct_as<CaseStmt>(stmt);
  Ident *sel = nullptr;
  if (s->arg != nullptr) {
    int a0 = c->code_len;
    DType t = compile_expr(c, s->arg);
    if (t.type == nullptr) return;
    char name[40];
    std::snprintf(name, sizeof name, "CaseArg%p", static_cast<void *>(s->arg));
    char *hidden = mc_strdup(curr_mem(), name);
    PlVar *v = declare_hidden(c, hidden, t.type, take_slot(c));
    make_sto_var(c, v->slot, t.type->type_id, -1, 0);
    reg_stmt_info(c, a0, s->arg);
    sel = reinterpret_cast<Ident *>(newNode(sizeof(Ident), T_Ident));
    sel->name = hidden;
    sel->part_kind = IDENT_NAME;
  }
  List *ends = nullptr;
  foreach_cell(cell, s->whens) {
    WhenItem *w = static_cast<WhenItem *>(lfirst(cell));
    pl_set_pos(reinterpret_cast<Node *>(w));
    Node *cond = w->cond;
    if (sel != nullptr) {
      OpNode *eq = reinterpret_cast<OpNode *>(newNode(sizeof(OpNode), T_OpNode));
      eq->op_kind = OP_OPER;
      eq->op_name = const_cast<char *>("=");
      eq->left = reinterpret_cast<Node *>(sel);
      eq->right = w->cond;
      cond = reinterpret_cast<Node *>(eq);
    }
    compile_branch(c, cond, w->cond ? w->cond : reinterpret_cast<Node *>(w), w->stmts, &ends);
  }
  if (s->else_stmts) compile_else(c, s->else_stmts);
  patch_ends(c, ends);
}

// LOOP ... END LOOP and WHILE cond LOOP ... END LOOP: the condition (WHILE),
// the body, REP to the head; EXITs jump past the REP.
void compile_loop(Compiler *c, Node *stmt) {
  LoopStmt *s = ct_as<LoopStmt>(stmt);
  ScopeGuard guard(c);
  PlLoop *loop = new_loop(c, stmt);
  push_level(c, stmt, CTL_LOOP, s->stmts, loop);
  loop->loop_addr = c->code_len;
  List *exits = nullptr;
  int body = c->code_len;
  if (s->cond != nullptr) {
    exits = compile_cond(c, s->cond);
    reg_stmt_info(c, loop->loop_addr, s->cond);
    body = c->code_len;
  }
  compile_list(c, s->stmts);
  // The REP carries the loop's position: the loop guard fails there.
  int rep_at = c->code_len;
  emit_op(c, PLOP_REP, static_cast<uint32_t>(loop->loop_addr));
  reg_stmt_info(c, rep_at, stmt);
  if (exits) write_back_conds(c, exits, body, c->code_len);
  patch_all(c, loop->exits, c->code_len);
  reg_local_var_info(c, loop->loop_addr, unit_number(c), level_vars(c));
}

// The numeric FOR loop. Both bounds are evaluated once, before the first
// pass and outside the loop variable's scope: the start into the loop
// variable v, the end into a hidden slot h.
// The head compares h with v (h >= v, with REVERSE h <= v); the step is
// INC or DEC of v, then REP. When the end is not a literal below the loop
// type's maximum (above its minimum with REVERSE), the loop also leaves
// when v equals the end before the step, so v never steps past the
// type's limit; the head test then runs only before the first pass.
void compile_cursor_for(Compiler *c, Node *stmt);

void compile_for(Compiler *c, Node *stmt) {
  ForStmt *s = ct_as<ForStmt>(stmt);
  if (s->cursor_loop || s->query != nullptr) {
    compile_cursor_for(c, stmt);
    return;
  }
  int start = c->code_len;
  ScopeGuard guard(c);
  PlLoop *loop = new_loop(c, stmt);
  push_level(c, stmt, CTL_LOOP, s->stmts, loop);

  DType st = get_expr_dtype(c, s->low);
  DType et = get_expr_dtype(c, s->high);
  if (st.type == nullptr || et.type == nullptr) return;
  TType *common = get_common_type(st.type, et.type);
  if (common == nullptr) {
    pl_set_pos(s->high);
    add_parse_error(PLE_FOR_END);
    return;
  }
  int32_t cid = common->type_id;
  TType *lt = cid <= TID_I2 ? get_type(TID_I4) : (cid == TID_I4 || cid == TID_I8) ? common : get_type(TID_I8);
  bool big = lt->type_id == TID_I8;

  // The bounds are evaluated in the enclosing scope: the loop variable's
  // name is declared once both are compiled.
  int32_t vslot = take_slot(c);
  DType sv = compile_expr(c, s->low);
  if (sv.type == nullptr) return;
  if (!compile_type_convert(c, sv.type, lt)) {
    pl_set_pos(s->low);
    add_parse_error(PLE_FOR_START);
    return;
  }
  make_sto_var(c, vslot, lt->type_id, -1, 0);
  DType ev = compile_expr(c, s->high);
  if (ev.type == nullptr) return;
  if (!compile_type_convert(c, ev.type, lt)) {
    pl_set_pos(s->high);
    add_parse_error(PLE_FOR_END);
    return;
  }
  int32_t h = take_slot(c);
  make_sto_var(c, h, lt->type_id, -1, 0);
  reg_stmt_info(c, start, stmt);
  PlVar *v = declare_hidden(c, s->var, lt, vslot);

  int64_t end_lit = 0;
  int64_t limit = s->reverse ? (big ? INT64_MIN : INT32_MIN) : (big ? INT64_MAX : INT32_MAX);
  bool guarded = !literal_int(s->high, &end_lit) || end_lit == limit;

  loop->loop_addr = c->code_len;
  emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(h));
  emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(v->slot));
  uint32_t head = s->reverse ? (big ? PLOP_CMPJLEL : PLOP_CMPJLEI) : (big ? PLOP_CMPJGEL : PLOP_CMPJGEI);
  emit_op(c, head, static_cast<uint32_t>(c->code_len + 3), 0);
  int head_false = c->code_len - 1;
  reg_stmt_info(c, loop->loop_addr, stmt);

  compile_list(c, s->stmts);

  int step_at = c->code_len;
  patch_all(c, loop->continues, step_at);
  int last_pass = 0;
  if (guarded) {
    emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(v->slot));
    emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(h));
    emit_op(c, big ? PLOP_CMPJEL : PLOP_CMPJEI, 0, static_cast<uint32_t>(c->code_len + 3));
    last_pass = c->code_len - 2;
  }
  uint32_t step = s->reverse ? (big ? PLOP_DEC_L : PLOP_DEC_I) : (big ? PLOP_INC_L : PLOP_INC_I);
  emit_op(c, step, static_cast<uint32_t>(v->slot));
  // Guarded, the step runs only while v is short of h, so v is still
  // within the bounds after it: the REP goes straight to the body and the
  // guard costs no more per pass than the head test it replaces.
  emit_op(c, PLOP_REP, static_cast<uint32_t>(guarded ? head_false + 1 : loop->loop_addr));
  reg_stmt_info(c, step_at, stmt);

  c->code[head_false] = static_cast<uint32_t>(c->code_len);
  if (guarded) c->code[last_pass] = static_cast<uint32_t>(c->code_len);
  patch_all(c, loop->exits, c->code_len);
  reg_local_var_info(c, start, unit_number(c), level_vars(c));
}

// The cursor FOR loop, over an inline query (a hidden cursor slot k, name
// operand -1) or a declared cursor (its slot, record and name; the FOR's
// arguments as written, then the query's PL variables):
//     values  CONST_CURSOR name q k n
//     head: CURSOR_NEXT k  JZ end  LOAD_VAR k  STO r   body   REP head
//     end:  CLOSE_CURSOR k
// EXIT and the end of the rows both pass CLOSE_CURSOR; the record r is a
// constant of the cursor's row type.
void compile_cursor_for(Compiler *c, Node *stmt) {
  ForStmt *s = ct_as<ForStmt>(stmt);
  int start = c->code_len;
  ScopeGuard guard(c);
  PlLoop *loop = new_loop(c, stmt);
  push_level(c, stmt, CTL_LOOP, s->stmts, loop);
  int32_t r = take_slot(c);
  int32_t k = 0, q = 0, name = -1;
  TType *row = nullptr;
  List *args = nullptr, *vars = nullptr;
  if (s->query != nullptr) {
    k = take_slot(c);
    row = compile_cursor(c, nullptr, nullptr, nullptr, s->query, &vars);
    if (row == nullptr) return;
    char *text = strof(s->query);
    q = make_const_sql(c, text);
    mc_free(text);
  } else {
    int err = 0;
    PlCursor *pc = find_cursor_decl(c, s->cursor, &err);
    // pk.c: a cursor of another package.
    PlCursor outside{};
    std::string qual;
    const PackCursor *pkc = nullptr;
    if (pc == nullptr && err == PLE_VAR_UNDEF && std::strchr(s->cursor, '.') != nullptr &&
        (pkc = pack_cursor_find(c, s->cursor, &qual)) != nullptr) {
      outside.def = pkc->def;
      outside.slot = pkc->addr;
      outside.sql = make_const_sql(c, pkc->sql_text);
      outside.formal_types = pkc->formal_types;
      outside.vars = pack_cursor_vars(pkc, qual);
      outside.row = pkc->row;
      pc = &outside;
    }
    if (pc == nullptr) {
      if (err == PLE_VAR_UNDEF) add_parse_error(PLE_VAR_UNDEF, static_cast<const char *>(s->cursor));
      else add_parse_error(PLE_FOR_CURSOR, static_cast<const char *>(s->cursor));
      return;
    }
    if (reinterpret_cast<CursorDef *>(pc->def)->query == nullptr) {
      add_parse_error(PLE_CURSOR_UNDEF, static_cast<const char *>(s->cursor));
      return;
    }
    if (pc->sql == 0 || pc->row == nullptr) return;  // the declaration's error is recorded
    name = make_const_utfstr(c, s->cursor, 0);
    q = pc->sql;
    k = pc->slot;
    row = pc->row;
    args = s->cursor_args;
    vars = pc->vars;
  }
  PlVar *rec = declare_hidden(c, s->var, row, r);
  int n = 0;
  for (List *l : {args, vars}) {
    foreach_cell(cell, l) {
      Node *e = static_cast<Node *>(lfirst(cell));
      Ident *id = e->tag == T_Ident ? reinterpret_cast<Ident *>(e) : nullptr;
      uint8_t marked = id != nullptr ? id->pretreated : 0;
      if (id != nullptr) id->pretreated = 0;
      DType t = compile_expr(c, e);
      if (id != nullptr) id->pretreated = marked;
      if (t.type == nullptr || !compile_param_type(c, t.type, n)) return;
      n++;
    }
  }
  emit_op(c, PLOP_CONST_CURSOR, static_cast<uint32_t>(name), static_cast<uint32_t>(q), static_cast<uint32_t>(k),
          static_cast<uint32_t>(n));
  loop->loop_addr = c->code_len;
  emit_op(c, PLOP_CURSOR_NEXT, static_cast<uint32_t>(k));
  emit_op(c, PLOP_JZ, 0);
  int jz = c->code_len - 1;
  emit_op(c, PLOP_LOAD_VAR, static_cast<uint32_t>(k));
  emit_op(c, PLOP_STO, static_cast<uint32_t>(rec->slot));
  reg_stmt_info(c, start, stmt);
  compile_list(c, s->stmts);
  int rep_at = c->code_len;
  patch_all(c, loop->continues, loop->loop_addr);
  emit_op(c, PLOP_REP, static_cast<uint32_t>(loop->loop_addr));
  reg_stmt_info(c, rep_at, stmt);
  c->code[jz] = static_cast<uint32_t>(c->code_len);
  patch_all(c, loop->exits, c->code_len);
  emit_op(c, PLOP_CLOSE_CURSOR, static_cast<uint32_t>(k));
  reg_local_var_info(c, start, unit_number(c), level_vars(c));
}

// BEGIN ... END inside a unit: PUSH_FRAME, the statements, POP_FRAME. A
// nested unit definition among the statements is compiled later as a
// nested procedure; exception handlers go behind a GOTO to POP_FRAME.
void compile_stmt_block(Compiler *c, Node *stmt) {
  StmtBlock *s = ct_as<StmtBlock>(stmt);
  ScopeGuard guard(c);
  push_level(c, stmt, CTL_BLOCK, s->stmts, nullptr);
  c->frame_depth++;
  int a0 = c->code_len;
  emit_op(c, PLOP_PUSH_FRAME, 0);
  foreach_cell(cell, s->stmts) {
    Node *n = static_cast<Node *>(lfirst(cell));
    if (n->tag == T_ProcDef) {
      PlUnit *u = innermost_unit(c);
      if (u != nullptr) {
        u->subprocs = lappend(u->subprocs, n);
        u->subproc_numbers = lappendi(u->subproc_numbers, ++c->subproc_count);
      }
      continue;
    }
    compile_stmt(c, n);
  }
  if (s->handlers != nullptr) {
    emit_op(c, PLOP_GOTO, 0, 0);
    int over = c->code_len - 2;
    c->code[a0 + 1] = static_cast<uint32_t>(c->code_len);
    compile_handlers(c, s->handlers);
    c->code[over] = static_cast<uint32_t>(c->code_len);
  }
  emit_op(c, PLOP_POP_FRAME);
  reg_local_var_info(c, a0 + 2, unit_number(c), level_vars(c));
}

// <<name>> stmt: the label's address is the next word; forward GOTOs that
// wait for it are patched; a loop behind it takes its name.
void compile_label(Compiler *c, Node *stmt) {
  LabelStmt *l = ct_as<LabelStmt>(stmt);
  PlLabel *p = label_info(c, l);
  p->pos = c->code_len;
  p->frame_depth = c->frame_depth;
  PlCtlState *st = ctl(c);
  foreach_cell(cell, st->gotos) {
    WriteBack *w = static_cast<WriteBack *>(lfirst(cell));
    if (w->data == l) c->code[w->pos] = static_cast<uint32_t>(p->pos);
  }
  name_loop(c, l);
  if (l->stmt) compile_stmt(c, l->stmt);
}

// GOTO name: to a label of an enclosing statement list, leaving the blocks
// in between; a label not yet compiled is patched when it is.
void compile_goto(Compiler *c, Node *stmt) {
  GotoStmt *s = ct_as<GotoStmt>(stmt);
  int frames = 0;
  LabelStmt *l = get_label(c, s->label ? s->label : "", &frames);
  if (l == nullptr) return;
  PlLabel *p = label_info(c, l);
  if (p->pos != 0) {
    emit_op(c, PLOP_GOTO, static_cast<uint32_t>(p->pos), static_cast<uint32_t>(frames));
    return;
  }
  PlCtlState *st = ctl(c);
  st->gotos = add_write_back(st->gotos, l, -1, c->code_len + 1);
  emit_op(c, PLOP_GOTO, 0, static_cast<uint32_t>(frames));
}

// EXIT [label] [WHEN cond]: a GOTO past the loop's end, leaving the blocks
// opened inside the loop; with WHEN only when the condition holds.
void compile_break(Compiler *c, Node *stmt) {
  BreakStmt *s = ct_as<BreakStmt>(stmt);
  List *exits = nullptr;
  if (s->cond != nullptr) {
    exits = compile_cond(c, s->cond);
    if (exits == nullptr) return;
  }
  int g = c->code_len;
  PlLoop *loop = find_loop(c, s->label);
  if (loop == nullptr) {
    add_parse_error(PLE_EXIT_LABEL, s->label ? s->label : "");
    return;
  }
  loop->exits = add_write_back(loop->exits, nullptr, -1, c->code_len + 1);
  emit_op(c, PLOP_GOTO, 0, static_cast<uint32_t>(c->frame_depth - loop->frame_depth));
  if (exits) write_back_conds(c, exits, g, c->code_len);
}

// CONTINUE [label]: to the loop's head (WHILE re-tests its condition), or
// in a numeric FOR to its step.
void compile_continue(Compiler *c, Node *stmt) {
  ContinueStmt *s = ct_as<ContinueStmt>(stmt);
  PlLoop *loop = find_loop(c, s->label);
  if (loop == nullptr) {
    add_parse_error(PLE_CONTINUE_LABEL, s->label ? s->label : "");
    return;
  }
  uint32_t frames = static_cast<uint32_t>(c->frame_depth - loop->frame_depth);
  if (loop->stmt->tag == T_ForStmt) {
    loop->continues = add_write_back(loop->continues, nullptr, -1, c->code_len + 1);
    emit_op(c, PLOP_GOTO, 0, frames);
    return;
  }
  emit_op(c, PLOP_GOTO, static_cast<uint32_t>(loop->loop_addr), frames);
}
