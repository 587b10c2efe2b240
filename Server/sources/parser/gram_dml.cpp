// Builders of the data-changing statements, LOCK, the cursor statements,
// PREPARE and DEALLOCATE, and the calls.
#include "parser/gram_dml.h"

#include "parser/gram_build.h"

namespace {

// The head words of the statements dml_wrap accepts.
struct StmtHead {
  // Must come first, because dml_wrap casts any statement node to StmtHead and writes parallel and
  // dml_flags at these offsets. A statement type passed there has to begin with the same words.
  ZP_STMT_HEAD;
};

}  // namespace

Node *dml_wrap(Node *stmt, int32_t parallel, int32_t wait, int32_t dml_opt) {
  // Runs before the null test, so the thread's filter flag is cleared even when there is no
  // statement to wrap.
  parse_thd_state()->kw_filter = 0;
  if (stmt == nullptr) return nullptr;
  StmtHead *h = reinterpret_cast<StmtHead *>(stmt);
  // The degree replaces the old value, while the flags below are merged: a REPLACE carrying 256
  // that is wrapped with DML_NO_UNDO (2) ends with 258.
  h->parallel = parallel;
  h->dml_flags |= dml_opt;
  // wait sits at a different offset in each node type, so the tag has to pick the cast. Another
  // tag still gets the degree and flags above, but its wait argument is dropped.
  switch (stmt->tag) {
    case T_SelectStmt: reinterpret_cast<SelectStmt *>(stmt)->wait = wait; break;
    case T_InsertStmt: reinterpret_cast<InsertStmt *>(stmt)->wait = wait; break;
    case T_InsertMultiTabStmt: reinterpret_cast<InsertMultiTabStmt *>(stmt)->wait = wait; break;
    case T_UpdateStmt: reinterpret_cast<UpdateStmt *>(stmt)->wait = wait; break;
    case T_DeleteStmt: reinterpret_cast<DeleteStmt *>(stmt)->wait = wait; break;
    case T_MergeIntoStmt: reinterpret_cast<MergeIntoStmt *>(stmt)->wait = wait; break;
    default: break;
  }
  return stmt;
}

Node *dml_column(char *name) { return N(ident_name(name)); }

// The grammar fills the fields in afterwards. Until dml_wrap stores a wait the field holds 0,
// which is not DML_WAIT_DEFAULT (-2).
InsertStmt *dml_insert() { return new_node<InsertStmt>(T_InsertStmt); }

InsertMultiTabStmt *dml_insert_multi(uint8_t insert_all, List *whens, List *else_into, Node *select) {
  InsertMultiTabStmt *s = new_node<InsertMultiTabStmt>(T_InsertMultiTabStmt);
  s->insert_all = insert_all;
  s->whens = whens;
  s->else_into = else_into;
  s->select = select;
  return s;
}

InsertWhenNode *dml_insert_when(Node *cond, List *into_list) {
  InsertWhenNode *w = new_node<InsertWhenNode>(T_InsertWhenNode);
  w->cond = cond;
  w->into_list = into_list;
  return w;
}

SetTargetNode *dml_set_target(Node *target, Node *value) {
  SetTargetNode *t = new_node<SetTargetNode>(T_SetTargetNode);
  t->target = target;
  t->value = value;
  return t;
}

// The lists and expressions are linked, not copied. set_select, the RETURNING fields and wait are
// not set here; dml_returning and dml_wrap supply the latter two.
UpdateStmt *dml_update(List *tables, List *set_list, List *from_list, Node *where, char *cursor_name) {
  UpdateStmt *u = new_node<UpdateStmt>(T_UpdateStmt);
  u->tables = tables;
  u->set_list = set_list;
  u->from_list = from_list;
  u->where_clause = where;
  u->cursor_name = cursor_name;
  return u;
}

// stmt must not be null, since its tag is read at once. The three node types lay these fields out
// differently, hence one cast per tag; a node of another type is left unchanged. Earlier values
// are replaced, not appended to.
void dml_returning(Node *stmt, List *returning, uint8_t bulk, List *into_list) {
  switch (stmt->tag) {
    case T_UpdateStmt: {
      UpdateStmt *u = reinterpret_cast<UpdateStmt *>(stmt);
      u->returning = returning;
      u->bulk = bulk;
      u->into_list = into_list;
      break;
    }
    case T_DeleteStmt: {
      DeleteStmt *d = reinterpret_cast<DeleteStmt *>(stmt);
      d->returning = returning;
      d->bulk = bulk;
      d->into_list = into_list;
      break;
    }
    case T_InsertStmt: {
      InsertStmt *i = reinterpret_cast<InsertStmt *>(stmt);
      i->returning = returning;
      i->bulk = bulk;
      i->into_list = into_list;
      break;
    }
    default: break;
  }
}

DeleteStmt *dml_delete(Node *table, List *from_list, Node *where, char *cursor_name) {
  DeleteStmt *d = new_node<DeleteStmt>(T_DeleteStmt);
  d->table = table;
  d->from_list = from_list;
  d->where_clause = where;
  d->cursor_name = cursor_name;
  return d;
}

// The item becomes the single FROM entry and a star the single target, so the select yields the
// columns of both join sides.
SelectStmt *makeSelectStmt4JoinNode(Node *item) {
  SelectStmt *s = new_node<SelectStmt>(T_SelectStmt);
  s->target_list = lappend(nullptr, star_target());
  s->from_list = lappend(nullptr, item);
  return s;
}

// branches picks the join and the update: 1 gives an inner join with an update, 2 a right join
// without one, 3 and 7 a right join with one. The insert depends on its pointer instead, so the
// caller must keep insert and branches consistent.
MergeIntoStmt *dml_merge(int32_t branches, Node *target, Node *source, Node *on_cond, List *set_list,
                         Node *insert, Node *update_where, Node *delete_where, Node *insert_where) {
  MergeIntoStmt *m = new_node<MergeIntoStmt>(T_MergeIntoStmt);
  m->branches = branches;
  m->target = target;
  // Any NOT MATCHED branch needs the source rows without a match: a right join.
  JoinNode *j = make_join(branches == MERGE_MATCHED ? JOIN_INNER : JOIN_RIGHT, target, source);
  // Marks the join as built for MERGE, which sets it apart from a join written in a query.
  j->merge_join = 1;
  j->on_cond = on_cond;
  m->join_select = N(makeSelectStmt4JoinNode(N(j)));
  // The update gets the same target node as the join, not a copy, so a later change to that node
  // shows in both. Its own WHERE stays null because the branch condition is kept in update_where
  // on the merge node.
  if (branches != MERGE_NOT_MATCHED) m->update = N(dml_update(lappend(nullptr, target), set_list, nullptr, nullptr, nullptr));
  if (insert != nullptr) {
    // The INSERT branch names no table of its own, so the target is filled in here. The node must
    // be an InsertStmt, as the cast is unchecked.
    reinterpret_cast<InsertStmt *>(insert)->relation = target;
    m->insert = insert;
  }
  m->update_where = update_where;
  m->delete_where = delete_where;
  m->insert_where = insert_where;
  return m;
}

LockStmt *dml_lock(List *tables, int32_t lock_mode, int32_t wait) {
  LockStmt *l = new_node<LockStmt>(T_LockStmt);
  l->tables = tables;
  l->lock_mode = lock_mode;
  l->wait = wait;
  return l;
}

// query and stmt_name are the two alternative sources of the cursor's rows. Both are stored as
// given, with no check that exactly one is set.
CursorDef *dml_cursor(char *name, List *params, Node *query, char *stmt_name) {
  CursorDef *c = new_node<CursorDef>(T_CursorDef);
  c->name = name;
  c->cursor_kind = 1;
  c->params = params;
  c->query = query;
  c->stmt_name = stmt_name;
  return c;
}

PrepareStmt *dml_prepare(char *name, Node *stmt) {
  PrepareStmt *p = new_node<PrepareStmt>(T_PrepareStmt);
  p->flag = 1;
  p->name = name;
  p->stmt = stmt;
  return p;
}

DeallocateStmt *dml_deallocate(char *name) {
  DeallocateStmt *d = new_node<DeallocateStmt>(T_DeallocateStmt);
  d->name = name;
  return d;
}

OpenCursorStmt *dml_open(char *cursor, Node *query_text, Node *query, List *args) {
  OpenCursorStmt *o = new_node<OpenCursorStmt>(T_OpenCursorStmt);
  o->cursor = cursor;
  o->query_text = query_text;
  o->query = query;
  o->args = args;
  return o;
}

CloseCursorStmt *dml_close(char *cursor) {
  CloseCursorStmt *c = new_node<CloseCursorStmt>(T_CloseCursorStmt);
  c->cursor = cursor;
  return c;
}

FetchStmt *dml_fetch(char *cursor, int32_t count, uint8_t bulk, List *into, int32_t limit) {
  FetchStmt *f = new_node<FetchStmt>(T_FetchStmt);
  f->cursor = cursor;
  f->count = count;
  f->bulk = bulk;
  f->into = into;
  f->limit = limit;
  return f;
}

// A carrier between grammar actions: it has a tag but no statement head, so it must not be given
// to dml_wrap.
ExecIntoUsing *dml_into_using(List *using_list, uint8_t bulk, List *into) {
  ExecIntoUsing *iu = new_node<ExecIntoUsing>(T_ExecIntoUsing);
  iu->using_list = using_list;
  iu->bulk = bulk;
  iu->into = into;
  return iu;
}

ExecuteStmt *dml_execute(Node *call, int32_t limit) {
  ExecuteStmt *e = new_node<ExecuteStmt>(T_ExecuteStmt);
  e->call = call;
  e->limit = limit;
  return e;
}

// call stays null, which tells this form from a routine call. iu must not be null, even when the
// statement has neither clause; its lists are taken over by pointer and iu itself is not kept.
ExecuteStmt *dml_execute_immediate(Node *text_expr, ExecIntoUsing *iu, int32_t limit) {
  ExecuteStmt *e = dml_execute(nullptr, limit);
  e->text_expr = text_expr;
  e->using_list = iu->using_list;
  e->into = iu->into;
  e->bulk = iu->bulk;
  return e;
}

ExePrepareStmt *dml_call_prepared(char *name, List *args, char *cursor, int32_t return_count) {
  ExePrepareStmt *p = new_node<ExePrepareStmt>(T_ExePrepareStmt);
  p->name = name;
  p->args = args;
  p->cursor = cursor;
  p->return_count = return_count;
  return p;
}
