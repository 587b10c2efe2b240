// Builders of the procedural-language grammar actions (gram/92_pl.yy).
#include "parser/gram_pl.h"

#include <strings.h>

#include "frame/error.h"
#include "parser/gram_build.h"

namespace {

// Allocates and fills the parse-tree nodes for packages, object types, routines, blocks and
// procedural statements. Builders mostly store the pointers and flags they are given, without
// copying or checking them. A routine takes several steps: pl_proc_decl makes the heading,
// pl_proc_def copies it into a definition, pl_proc_take_block moves in a block made by pl_block,
// and pl_cre_proc wraps the result. The type argument and the tag given to pl_new must name the
// same struct, since nothing here compares them and later casts go by the tag.
template <class T>
T *pl_new(NodeTag tag) {
  return new_node<T>(tag);
}

}  // namespace

// ---- program units -------------------------------------------------------------------

PackDecl *pl_pack_decl(int32_t create_mode, char *name, int32_t authid, char *comment, List *specs) {
  PackDecl *p = pl_new<PackDecl>(T_PackDecl);
  p->create_mode = create_mode;
  p->name = name;
  p->authid = authid;
  p->comment = comment;
  p->specs = specs;
  return p;
}

PackBody *pl_pack_body(int32_t create_mode, char *name, List *declarations, List *routines, List *init_stmts,
                       List *handlers) {
  PackBody *p = pl_new<PackBody>(T_PackBody);
  p->create_mode = create_mode;
  p->name = name;
  p->declarations = declarations;
  p->routines = routines;
  p->init_stmts = init_stmts;
  p->handlers = handlers;
  return p;
}

// Fills only the part common to the three type classes. Parent name, element type, VARRAY limit,
// class flags, members and comment stay zero or null until they are set on the returned node.
UdtDecl *pl_udt_decl(int32_t create_mode, char *name, int32_t authid, int32_t type_class) {
  UdtDecl *u = pl_new<UdtDecl>(T_UdtDecl);
  u->create_mode = create_mode;
  u->name = name;
  u->authid = authid;
  u->type_class = type_class;
  return u;
}

UdtBody *pl_udt_body(int32_t create_mode, char *name, List *routines) {
  UdtBody *u = pl_new<UdtBody>(T_UdtBody);
  u->create_mode = create_mode;
  u->name = name;
  u->routines = routines;
  return u;
}

CreProcedureStmt *pl_cre_proc(int32_t create_mode, Node *proc) {
  CreProcedureStmt *c = pl_new<CreProcedureStmt>(T_CreProcedureStmt);
  c->create_mode = create_mode;
  // The cast only drops const to fit the field. The text is a string literal, so it must not be
  // modified or freed through this pointer.
  c->language = const_cast<char *>("PLSQL");
  c->proc = proc;
  return c;
}

// A null name skips both comparisons and ends in the error path, so strcasecmp never sees a null
// pointer.
int32_t pl_authid(const char *name, const TokLoc &loc) {
  if (name != nullptr && strcasecmp(name, "DEFINER") == 0) return AUTHID_DEFINER;
  if (name != nullptr && strcasecmp(name, "CURRENT_USER") == 0) return AUTHID_CURRENT_USER;
  GRAM_ERR(loc, ERR_AUTHID);
  return AUTHID_NONE;
}

ProcDecl *pl_proc_decl(uint8_t if_not_exists, char *name, List *params, Node *ret_type, int32_t member_kind,
                       uint8_t pipelined, int32_t authid) {
  ProcDecl *d = pl_new<ProcDecl>(T_ProcDecl);
  d->if_not_exists = if_not_exists;
  d->name = name;
  d->params = params;
  d->ret_type = ret_type;
  d->member_kind = member_kind;
  d->pipelined = pipelined;
  d->authid = authid;
  return d;
}

// The copy is shallow: params, ret_type and name are the same pointers in heading and definition,
// so a change inside the parameter list shows through both. Declarations, body and handlers stay
// null here and are filled later. A field added to both structs has to be copied here too, or it
// is lost.
ProcDef *pl_proc_def(Node *decl, char *comment) {
  const ProcDecl *d = reinterpret_cast<const ProcDecl *>(decl);
  ProcDef *p = pl_new<ProcDef>(T_ProcDef);
  p->name = d->name;
  p->member_kind = d->member_kind;
  p->params = d->params;
  p->ret_type = d->ret_type;
  p->authid = d->authid;
  p->if_not_exists = d->if_not_exists;
  p->pipelined = d->pipelined;
  p->comment = comment;
  return p;
}

// Expects a non-null StmtBlock, which is cast without a tag check. The routine's declarations are
// not touched, so the caller sets them separately, as pl_anonymous does.
void pl_proc_take_block(ProcDef *proc, Node *block) {
  StmtBlock *b = reinterpret_cast<StmtBlock *>(block);
  proc->body = b->stmts;
  proc->block_extra = b->block_extra;
  proc->handlers = b->handlers;
  // Must follow the copy above; clearing first would lose the routine's exception handlers.
  b->handlers = nullptr;
}

// Besides the name, the member kind and AUTHID keep their zero values, which read as MEMBER_NONE
// and AUTHID_NONE.
ProcDef *pl_anonymous(List *declarations, Node *block) {
  ProcDef *p = pl_new<ProcDef>(T_ProcDef);
  p->declarations = declarations;
  pl_proc_take_block(p, block);
  return p;
}

// Anything not tagged T_ProcDef is treated as a ProcDecl, so callers may pass only these two
// kinds. The same pointer comes back, with its earlier member kind overwritten.
Node *pl_member(Node *proc, int32_t member_kind) {
  if (is_a(proc, T_ProcDef))
    reinterpret_cast<ProcDef *>(proc)->member_kind = member_kind;
  else
    reinterpret_cast<ProcDecl *>(proc)->member_kind = member_kind;
  return proc;
}

FuncArg *pl_func_arg(char *name, int32_t in_out, Node *type, Node *default_expr) {
  FuncArg *a = pl_new<FuncArg>(T_FuncArg);
  a->name = name;
  a->in_out = in_out;
  a->type = type;
  a->default_expr = default_expr;
  return a;
}

// Looks at the tag of the value node itself and does not descend into its operands.
void pl_check_default_subquery(Node *value, const TokLoc &loc) {
  if (is_a(value, T_SubLinkNode)) GRAM_ERR(loc, ERR_SYS_19245);
}

ExtParamDef *pl_ext_param(char *name, Node *type, int32_t ext_kind) {
  ExtParamDef *e = pl_new<ExtParamDef>(T_ExtParamDef);
  e->name = name;
  e->type = type;
  e->ext_kind = ext_kind;
  return e;
}

// ---- blocks, handlers and declarations -------------------------------------------------

StmtBlock *pl_block(List *stmts, List *handlers) {
  StmtBlock *b = pl_new<StmtBlock>(T_StmtBlock);
  b->stmts = stmts;
  b->handlers = handlers;
  return b;
}

// The further names of an OR list are not a parameter, so or_names stays null until it is set on
// the returned item. A FINALLY part is built with a null exception and number 0.
ExceptionItem *pl_exception_item(char *exception, int32_t error_no, List *stmts) {
  ExceptionItem *e = pl_new<ExceptionItem>(T_ExceptionItem);
  e->exception = exception;
  e->error_no = error_no;
  e->stmts = stmts;
  return e;
}

VarDef *pl_var_def(char *name, uint8_t is_constant, Node *type, uint8_t not_null, Node *default_expr) {
  VarDef *v = pl_new<VarDef>(T_VarDef);
  v->name = name;
  v->is_constant = is_constant;
  v->type = type;
  v->not_null = not_null;
  v->default_expr = default_expr;
  return v;
}

// exception_init tells readers how to interpret args, as texts or as a node, so the flag and the
// list contents must agree.
PragmaDef *pl_pragma(char *pragma, List *args, uint8_t exception_init) {
  PragmaDef *p = pl_new<PragmaDef>(T_PragmaDef);
  p->pragma = pragma;
  p->args = args;
  p->exception_init = exception_init;
  return p;
}

TypeDef *pl_type_def(char *name, Node *type, uint8_t not_null) {
  TypeDef *t = pl_new<TypeDef>(T_TypeDef);
  t->name = name;
  t->type = type;
  t->not_null = not_null;
  return t;
}

// A declaration without a number must pass EXCEPTION_NO_NUMBER (-1), because 0 would read as a
// given number.
ExceptionDef *pl_exception_def(char *name, int32_t error_no) {
  ExceptionDef *e = pl_new<ExceptionDef>(T_ExceptionDef);
  e->name = name;
  e->error_no = error_no;
  return e;
}

// ---- statements ----------------------------------------------------------------------

NullStmt *pl_null() { return pl_new<NullStmt>(T_NullStmt); }

LabelStmt *pl_label(char *label, Node *stmt) {
  LabelStmt *l = pl_new<LabelStmt>(T_LabelStmt);
  l->label = label;
  l->stmt = stmt;
  return l;
}

VarAssign *pl_assign(Node *target, Node *value) {
  VarAssign *a = pl_new<VarAssign>(T_VarAssign);
  a->target = target;
  a->value = value;
  return a;
}

IfElseStmt *pl_if(Node *cond, List *then_stmts, List *elsifs, List *else_stmts) {
  IfElseStmt *s = pl_new<IfElseStmt>(T_IfElseStmt);
  s->cond = cond;
  s->then_stmts = then_stmts;
  s->elsifs = elsifs;
  s->else_stmts = else_stmts;
  return s;
}

ElsIfItem *pl_elsif(Node *cond, List *stmts) {
  ElsIfItem *e = pl_new<ElsIfItem>(T_ElsIfItem);
  e->cond = cond;
  e->stmts = stmts;
  return e;
}

CaseStmt *pl_case(Node *arg, List *whens, List *else_stmts) {
  CaseStmt *c = pl_new<CaseStmt>(T_CaseStmt);
  c->arg = arg;
  c->whens = whens;
  c->else_stmts = else_stmts;
  return c;
}

WhenItem *pl_when(Node *cond, List *stmts) {
  WhenItem *w = pl_new<WhenItem>(T_WhenItem);
  w->cond = cond;
  w->stmts = stmts;
  return w;
}

LoopStmt *pl_loop(Node *cond, List *stmts) {
  LoopStmt *l = pl_new<LoopStmt>(T_LoopStmt);
  l->cond = cond;
  l->stmts = stmts;
  return l;
}

// query and cursor stay null and cursor_loop stays 0, which is how a reader tells this form from
// the other loops sharing ForStmt.
ForStmt *pl_for_range(char *var, uint8_t reverse, Node *low, Node *high, List *stmts) {
  ForStmt *f = pl_new<ForStmt>(T_ForStmt);
  f->var = var;
  f->reverse = reverse;
  f->low = low;
  f->high = high;
  f->stmts = stmts;
  return f;
}

// Walks the parts of ident, which must be a non-null Ident chain. For c the cursor is c with no
// arguments; for c(1) the second part is a call and supplies the arguments; for pk.c(1) the first
// two parts are joined and the third supplies them. pk.c.d is an error, because after the join the
// remaining part d is a name and not a call.
ForStmt *pl_for_cursor(char *var, Node *ident, List *stmts, const TokLoc &ident_loc) {
  ForStmt *f = pl_new<ForStmt>(T_ForStmt);
  f->var = var;
  f->stmts = stmts;
  const Ident *head = reinterpret_cast<const Ident *>(ident);
  f->cursor = head->name;
  if (head->next != nullptr) {
    const Ident *next = reinterpret_cast<const Ident *>(head->next);
    // pk.c (pk.c(args)): a cursor a package declares.
    if (next->part_kind == IDENT_NAME && next->name != nullptr && head->name != nullptr) {
      f->cursor = name_join(head->name, next->name, ident_loc);
      // Steps past the joined name so that the check below sees the part after it, or null for a
      // plain pk.c.
      next = reinterpret_cast<const Ident *>(next->next);
    }
    if (next != nullptr) {
      // A call part must also end the chain, so c(1).x is rejected as well.
      if (next->part_kind != IDENT_CALL || next->next != nullptr) GRAM_ERR(ident_loc, ERR_CURSOR_EXPR);
      f->cursor_args = next->args;
    }
  }
  // Set for each cursor loop, with or without arguments, since cursor_args is null in both c and
  // an empty argument list.
  f->cursor_loop = 1;
  return f;
}

ForStmt *pl_for_query(char *var, Node *query, List *stmts) {
  ForStmt *f = pl_new<ForStmt>(T_ForStmt);
  f->var = var;
  f->query = query;
  f->stmts = stmts;
  return f;
}

// Only the statements are known here; the loop variable and the bounds, cursor or query must be
// set on the returned node.
ForStmt *pl_for_body(List *stmts) {
  ForStmt *f = pl_new<ForStmt>(T_ForStmt);
  f->stmts = stmts;
  return f;
}

// The range is given either by low and high or by one of the two collections; the unused operands
// are passed as null, and no check is made here.
ForallStmt *pl_forall(char *var, Node *low, Node *high, Node *indices_of, Node *values_of, Node *stmt) {
  ForallStmt *f = pl_new<ForallStmt>(T_ForallStmt);
  f->var = var;
  f->low = low;
  f->high = high;
  f->indices_of = indices_of;
  f->values_of = values_of;
  f->stmt = stmt;
  return f;
}

ThrowStmt *pl_throw(char *exception, Node *message) {
  ThrowStmt *t = pl_new<ThrowStmt>(T_ThrowStmt);
  t->exception = exception;
  t->message = message;
  return t;
}

GotoStmt *pl_goto(char *label) {
  GotoStmt *g = pl_new<GotoStmt>(T_GotoStmt);
  g->label = label;
  return g;
}

BreakStmt *pl_break(char *label, Node *cond) {
  BreakStmt *b = pl_new<BreakStmt>(T_BreakStmt);
  b->label = label;
  b->cond = cond;
  return b;
}

ContinueStmt *pl_continue(char *label) {
  ContinueStmt *c = pl_new<ContinueStmt>(T_ContinueStmt);
  c->label = label;
  return c;
}

ReturnStmt *pl_return(Node *value) {
  ReturnStmt *r = pl_new<ReturnStmt>(T_ReturnStmt);
  r->value = value;
  return r;
}

PipeRowStmt *pl_pipe_row(Node *row) {
  PipeRowStmt *p = pl_new<PipeRowStmt>(T_PipeRowStmt);
  p->row = row;
  return p;
}

DisassembleStmt *pl_disassemble(char *name) {
  DisassembleStmt *d = pl_new<DisassembleStmt>(T_DisassembleStmt);
  d->name = name;
  return d;
}

TraceStmt *pl_trace(int32_t trace_cmd) {
  TraceStmt *t = pl_new<TraceStmt>(T_TraceStmt);
  t->trace_cmd = trace_cmd;
  return t;
}

TraceStmt *pl_trace_at(int32_t trace_cmd, int32_t position, char *object) {
  TraceStmt *t = pl_trace(trace_cmd);
  t->position = position;
  t->object = object;
  return t;
}
