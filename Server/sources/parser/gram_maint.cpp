// Builders of the maintenance statements.
#include "parser/gram_maint.h"

TruncateStmt *make_truncate(char *table, int32_t wait) {
  TruncateStmt *t = new_node<TruncateStmt>(T_TruncateStmt);
  t->table = table;
  t->wait = wait;
  return t;
}

ShutdownStmt *make_shutdown(bool restart, bool immediate) {
  ShutdownStmt *s = new_node<ShutdownStmt>(T_ShutdownStmt);
  s->restart = restart ? 1 : 0;
  s->immediate = immediate ? 1 : 0;
  return s;
}

CreateContextStmt *make_create_context(int32_t mode, char *context, char *package) {
  CreateContextStmt *c = new_node<CreateContextStmt>(T_CreateContextStmt);
  c->create_mode = mode;
  c->context = context;
  c->package = package;
  return c;
}

RecompileStmt *make_recompile(int32_t object_kind, char *name) {
  RecompileStmt *r = new_node<RecompileStmt>(T_RecompileStmt);
  r->object_kind = object_kind;
  r->name = name;
  return r;
}

EnableStmt *make_enable(char *name, bool enable) {
  EnableStmt *e = new_node<EnableStmt>(T_EnableStmt);
  e->object_kind = 11;
  e->name = name;
  e->enable = enable ? 1 : 0;
  return e;
}

AnalyzeStmt *make_analyze(char *table, List *columns) {
  AnalyzeStmt *a = new_node<AnalyzeStmt>(T_AnalyzeStmt);
  a->table = table;
  a->analyze_mode = 1;
  a->columns = columns;
  return a;
}

VacuumStmt *make_vacuum(bool verbose, bool analyze, char *table, List *columns) {
  VacuumStmt *v = new_node<VacuumStmt>(T_VacuumStmt);
  v->verbose = verbose ? 1 : 0;
  v->analyze = analyze ? 1 : 0;
  v->table = table;
  v->columns = columns;
  return v;
}

ExplainStmt *make_explain(Node *stmt, bool verbose) {
  ExplainStmt *e = new_node<ExplainStmt>(T_ExplainStmt);
  e->stmt = stmt;
  e->verbose = verbose ? 1 : 0;
  return e;
}

GetLobStmt *make_get_lob(char *lob_ref, int32_t offset, int32_t limit) {
  GetLobStmt *g = new_node<GetLobStmt>(T_GetLobStmt);
  g->lob_ref = lob_ref;
  g->offset = offset;
  g->limit = limit;
  return g;
}

CheckTabStmt *make_check_tab(List *tables) {
  CheckTabStmt *c = new_node<CheckTabStmt>(T_CheckTabStmt);
  c->tables = tables;
  return c;
}

LoadVocableStmt *make_load_vocable(char *file) {
  LoadVocableStmt *l = new_node<LoadVocableStmt>(T_LoadVocableStmt);
  l->file = file;
  return l;
}

CompileVocableStmt *make_compile_vocable(char *file, bool auto_load) {
  CompileVocableStmt *c = new_node<CompileVocableStmt>(T_CompileVocableStmt);
  c->file = file;
  c->auto_load = auto_load ? 1 : 0;
  return c;
}
