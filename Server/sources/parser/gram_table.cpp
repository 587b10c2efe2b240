// Builders of the CREATE TABLE and domain grammar actions.
#include "parser/gram_table.h"

#include "frame/error.h"
#include "parser/gram_build.h"

namespace {

// A literal NULL written as a default value stands for "no default value".
bool is_null_literal(const Node *n) {
  // The value is read only once the tag proves the node is a ConstNode. Only a bare NULL matches;
  // a larger expression that merely evaluates to null is kept as an expression.
  return is_a(n, T_ConstNode) && reinterpret_cast<const ConstNode *>(n)->val.tag == T_Null;
}

}  // namespace

// ---- CREATE TABLE ---------------------------------------------------------------------

CreateTabStmt *table_create(int temp_kind, bool if_not_exists, char *table, List *elements) {
  CreateTabStmt *s = new_node<CreateTabStmt>(T_CreateTabStmt);
  s->parallel = 1;
  s->temp_kind = temp_kind;
  s->if_not_exists = if_not_exists ? 1 : 0;
  s->table = table;
  s->elements = elements;
  // Must be set explicitly: ONCOMMIT_NONE is -1, while a field left at zero would mean
  // ONCOMMIT_PRESERVE.
  s->on_commit = ONCOMMIT_NONE;
  return s;
}

SerialDef *table_serial(Value *start, Value *step) {
  SerialDef *d = new_node<SerialDef>(T_SerialDef);
  // Start and step default to 1 independently, so a missing pair gives (1, 1) and a start of 100
  // alone gives (100, 1).
  d->start = start ? start : makeInteger(1);
  d->step = step ? step : makeInteger(1);
  return d;
}

ColumnDef *table_column(char *name, Node *type, SerialDef *serial, List *constraints, char *comment) {
  ColumnDef *c = new_node<ColumnDef>(T_ColumnDef);
  c->name = name;
  c->type = type;
  // The flag and the pointer are set together, so is_serial of 1 guarantees a non-null serial.
  if (serial) {
    c->is_serial = 1;
    c->serial = serial;
  }
  c->constraints = constraints;
  c->comment = comment;
  // -1 marks a new column; zero would read as the number of an existing one.
  c->alt_col_no = -1;
  return c;
}

ConstraintDef *table_constraint(int contype, uint8_t enabled) {
  ConstraintDef *c = new_node<ConstraintDef>(T_ConstraintDef);
  c->contype = contype;
  c->enabled = enabled;
  return c;
}

ConstraintDef *table_default(int on_null, Node *expr, uint8_t enabled) {
  ConstraintDef *c = table_constraint(CONSTR_DEFAULT, enabled);
  c->default_on_null = static_cast<uint8_t>(on_null);
  // The node keeps contype CONSTR_DEFAULT even when the expression is dropped, so a written
  // DEFAULT NULL can still be told from a column with no DEFAULT clause.
  c->expr = is_null_literal(expr) ? nullptr : expr;
  return c;
}

ConstraintDef *table_check(Node *cond, uint8_t enabled) {
  ConstraintDef *c = table_constraint(CONSTR_CHECK, enabled);
  c->expr = cond;
  return c;
}

ConstraintDef *table_keys(int contype, List *keys, uint8_t enabled) {
  ConstraintDef *c = table_constraint(contype, enabled);
  c->keys = keys;
  return c;
}

FkConstraint *table_fk(char *name, List *fk_cols, char *ref_table, List *ref_cols,
                       const char *match_type, int actions, uint8_t enabled) {
  FkConstraint *f = new_node<FkConstraint>(T_FkConstraint);
  f->name = name;
  f->fk_cols = fk_cols;
  f->ref_table = ref_table;
  f->ref_cols = ref_cols;
  f->match_type = match_type;
  // Both actions arrive already packed: ON DELETE CASCADE with ON UPDATE SET NULL is 2 | 4 << 4,
  // that is 66. The deferrable and init_deferred fields are not set by this builder.
  f->actions = actions;
  f->enabled = enabled;
  return f;
}

Node *table_name_constraint(Node *constraint, char *name) {
  // The name sits at a different offset in the two structs, so the tag must pick the cast. Any
  // other kind of node is returned unchanged.
  if (is_a(constraint, T_ConstraintDef))
    reinterpret_cast<ConstraintDef *>(constraint)->name = name;
  else if (is_a(constraint, T_FkConstraint))
    reinterpret_cast<FkConstraint *>(constraint)->name = name;
  return constraint;
}

int table_fk_attrs(int deferrability, int timing, const TokLoc &loc) {
  // INITIALLY DEFERRED needs the DEFERRABLE bit: 0 with 2 records the error, while 1 with 2 passes
  // and yields 3. The combined bits are returned in either case.
  if (!(deferrability & FKATTR_DEFERRABLE) && (timing & FKATTR_INIT_DEFERRED))
    GRAM_ERR(loc, ERR_INI_DEFER);
  return deferrability | timing;
}

ConstraintProp *table_constraint_prop(int contype, char *name, List *keys) {
  ConstraintProp *p = new_node<ConstraintProp>(T_ConstraintProp);
  p->contype = contype;
  p->name = name;
  p->keys = keys;
  return p;
}

Node *table_create_as(Node *select, int temp_kind, char *table, List *columns, const TokLoc &loc) {
  // The cast is unchecked, so select must be a SelectStmt. The loop follows the left operands of
  // set operations: for (a UNION b) UNION c it takes two steps and stops at a, which then carries
  // the table name, columns and temp kind.
  SelectStmt *s = reinterpret_cast<SelectStmt *>(select);
  while (s->set_op != SETOP_NONE && s->larg != nullptr) s = reinterpret_cast<SelectStmt *>(s->larg);
  if (s->into_list != nullptr) GRAM_ERR(loc, ERR_AS_INTO);
  s->temp_kind = static_cast<uint8_t>(temp_kind);
  s->create_table = table;
  s->create_columns = columns;
  // Returns the root of the query rather than the leaf that was marked, so the set operations
  // above that leaf are kept.
  return select;
}

ColumnDef *table_as_column(char *name) {
  // Only the name is known here; type stays null, unlike in a column built by table_column.
  ColumnDef *c = new_node<ColumnDef>(T_ColumnDef);
  c->name = name;
  c->alt_col_no = -1;
  return c;
}

// ---- domains ----------------------------------------------------------------------------

CreateDomainStmt *domain_create(uint8_t global, char *domain, Node *type, List *constraints,
                                char *comment) {
  CreateDomainStmt *s = new_node<CreateDomainStmt>(T_CreateDomainStmt);
  s->global = global;
  s->domain = domain;
  s->type = type;
  s->constraints = constraints;
  s->comment = comment;
  return s;
}

AlterDomainStmt *domain_alter(char *domain, int alter_kind) {
  AlterDomainStmt *s = new_node<AlterDomainStmt>(T_AlterDomainStmt);
  // Sets only what every kind shares. The operand that belongs to the kind, such as new_owner for
  // ALTDOM_OWNER or check for ALTDOM_ADD_CHECK, has to be put on the returned node.
  s->domain = domain;
  s->alter_kind = alter_kind;
  return s;
}

DropDomainStmt *domain_drop(char *domain, int behavior) {
  DropDomainStmt *s = new_node<DropDomainStmt>(T_DropDomainStmt);
  s->domain = domain;
  // This is a token code, not a 0 or 1 flag like cascade in the ALTER TABLE nodes, so it must be
  // compared with the token and not tested for non-zero.
  s->behavior = behavior;
  return s;
}

// ---- ALTER TABLE, RENAME, CLUSTER BY and the recycle bin ------------------------------

AlterTableStmt *alter_table(int kind, char *table) {
  AlterTableStmt *s = new_node<AlterTableStmt>(T_AlterTableStmt);
  s->parallel = 1;
  s->alter_kind = kind;
  s->table = table;
  // Zero would mean NOWAIT, so the absence of a clause needs its own value.
  s->wait = -2;
  return s;
}

AlterTableStmt *alter_table_columns(char *table, List *add, List *alter, List *drop, bool cascade, int force,
                                    int wait) {
  AlterTableStmt *s = alter_table(ALT_COLUMNS, table);
  s->add_cols = add;
  s->alter_cols = alter;
  s->drop_cols = drop;
  s->cascade = cascade ? 1 : 0;
  s->force = static_cast<uint8_t>(force);
  // Overwrites the -2 set by alter_table, so a caller without a WAIT clause must pass -2 itself.
  s->wait = wait;
  return s;
}

AlterColumnItem *alter_column_item(char *column, int action, int on_null, Node *default_expr) {
  AlterColumnItem *a = new_node<AlterColumnItem>(T_AlterColumnItem);
  a->column = column;
  a->col_action = action;
  a->default_on_null = static_cast<uint8_t>(on_null);
  // DEFAULT NULL and a missing expression both end up as null here; col_action is what separates
  // setting a null default from dropping the default.
  a->default_expr = default_expr != nullptr && is_null_literal(default_expr) ? nullptr : default_expr;
  // Stays -1 until ALTER TABLE's preparation fills in the column's number.
  a->col_no = -1;
  return a;
}

RenameStmt *alter_rename(char *table, char *old_name, char *new_name, bool cascade) {
  RenameStmt *r = new_node<RenameStmt>(T_RenameStmt);
  r->parallel = 1;
  r->table = table;
  r->old_name = old_name;
  r->new_name = new_name;
  r->cascade = cascade ? 1 : 0;
  return r;
}

ClusterStmt *alter_cluster(char *table, List *columns) {
  ClusterStmt *c = new_node<ClusterStmt>(T_ClusterStmt);
  c->parallel = 1;
  c->table = table;
  c->columns = columns;
  return c;
}

RecycleFlashBackStmt *recycle_flashback(char *table, char *new_name) {
  RecycleFlashBackStmt *f = new_node<RecycleFlashBackStmt>(T_RecycleFlashBackStmt);
  f->parallel = 1;
  f->flashback_kind = 1;
  f->table = table;
  f->new_name = new_name;
  return f;
}

RecyclePurgeStmt *recycle_purge(int kind, char *name) {
  RecyclePurgeStmt *p = new_node<RecyclePurgeStmt>(T_RecyclePurgeStmt);
  p->parallel = 1;
  p->purge_kind = kind;
  // The two RECYCLEBIN forms have no name in their syntax, so purge_kind should be looked at
  // before name is used.
  p->name = name;
  return p;
}
