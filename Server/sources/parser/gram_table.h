// Raw parse-tree nodes of CREATE TABLE (columns, identity columns, column and
// table constraints, constraint state clauses) and of the domain statements.
// The storage, organisation and partitioning clauses of CREATE TABLE are kept
// as opaque nodes here; their own builders give them their shape.
#pragma once

#include <cstdint>

#include "parser/lexer.h"
#include "parser/gram_nodes.h"

// ---- values of the constraint nodes ---------------------------------------------

enum {
  CONSTR_NULL = 1,
  CONSTR_NOTNULL = 2,
  CONSTR_DEFAULT = 3,
  CONSTR_CHECK = 4,
  CONSTR_PRIMARY = 5,
  CONSTR_UNIQUE = 6,
  CONSTR_DEFERRABLE = 7,
  CONSTR_NOT_DEFERRABLE = 8,
  CONSTR_INIT_DEFERRED = 9,
  CONSTR_INIT_IMMEDIATE = 10,
};

// Referential actions; an FkConstraint keeps the ON DELETE action in bits 0
// to 3 and the ON UPDATE action in bits 4 to 7.
enum {
  FKACT_NO_ACTION = 0,
  FKACT_RESTRICT = 1,
  FKACT_CASCADE = 2,
  FKACT_SET_NULL = 4,
  FKACT_SET_DEFAULT = 8,
};

// Deferrability of a table-level foreign key (ConstraintAttributeSpec).
enum { FKATTR_DEFERRABLE = 1, FKATTR_INIT_DEFERRED = 2 };

// ON COMMIT of a temporary table.
enum { ONCOMMIT_NONE = -1, ONCOMMIT_PRESERVE = 0, ONCOMMIT_DELETE = 1 };

// ---- CREATE TABLE ---------------------------------------------------------------------

struct CreateTabStmt {
  ZP_LOC_HEAD;
  int32_t parallel;  // always 1
  int32_t dml_flags;
  int32_t temp_kind;  // 0 permanent, 1 TEMP/LOCAL TEMP, 2 GLOBAL TEMP
  char *table;
  List *elements;          // ColumnDef, ConstraintDef and FkConstraint in written order
  List *constraint_props;  // ConstraintProp
  Node *partitioning;      // PARTITION BY clause
  Node *subpartitioning;   // SUBPARTITION BY clause
  Node *store_props;       // merged storage properties, or null
  Node *physical;          // physical organisation; always present
  int32_t on_commit;       // ONCOMMIT_*
  char *comment;
  char *encrypt_key;  // ENCRYPT BY text (UTF-8)
  uint8_t if_not_exists;
};

// ALTER TABLE in all its forms; alter_kind tells which (16: REBUILD HEAP).
// wait: n for WAIT n, -1 for WAIT, 0 for NOWAIT, -2 without a clause.
struct AlterTableStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t alter_kind;
  char *table;         // as written: "name" or "schema.name"
  char *new_owner;     // OWNER TO
  char *partition;     // partition name
  int32_t operations;  // ENABLE / DISABLE operation bits
  int32_t parti_kind;  // ADD PARTITION: 1 VALUES LESS THAN, 2 VALUES
  List *add_cols;      // ColumnDef, ConstraintDef and FkConstraint
  List *alter_cols;    // AlterColumnItem or ColumnDef
  List *drop_cols;     // column names
  List *cache_cols;    // SET CACHE BY column names
  List *constraints;   // constraint names
  List *parti_values;  // ADD PARTITION values
  int32_t cascade;     // 1 CASCADE
  uint8_t keep_index;
  uint8_t rebuild_index;  // REBUILD GLOBAL INDEX
  uint8_t force;          // FORCE
  int32_t wait;
};

// ALTER TABLE kinds (alter_kind).
enum {
  ALT_COLUMNS = 0,
  ALT_MODIFY_CONS = 2,
  ALT_DROP_CONS = 3,
  ALT_ENABLE_CONS = 4,
  ALT_DISABLE_CONS = 5,
  ALT_OWNER = 6,
  ALT_ADD_PARTI = 7,
  ALT_DROP_PARTI = 8,
  ALT_TRUNC_PARTI = 9,
  ALT_ENABLE_OPS = 10,
  ALT_DISABLE_OPS = 11,
  ALT_SET_ONLINE = 12,
  ALT_SET_OFFLINE = 13,
  ALT_PARTI_ONLINE = 14,
  ALT_PARTI_OFFLINE = 15,
  ALT_REBUILD_HEAP = 16,
  ALT_SLOW_MODIFY_ON = 17,
  ALT_SLOW_MODIFY_OFF = 18,
  ALT_CACHE_BY = 19,
  ALT_CACHE_OFF = 20,
  ALT_REOPEN = 21,
};

// One ALTER / MODIFY item that changes a single attribute of a column.
enum { ALTCOL_SET_DEFAULT = 0, ALTCOL_DROP_DEFAULT = 1, ALTCOL_SET_NOT_NULL = 2, ALTCOL_DROP_NOT_NULL = 3 };
struct AlterColumnItem {
  NodeTag tag;
  int32_t col_action;  // ALTCOL_*
  char *column;
  Node *default_expr;  // null for DEFAULT NULL
  uint8_t default_on_null;
  // Filled by ALTER TABLE's preparation: the column's number and the
  // default's SQL text.
  int32_t col_no;
  char *default_text;
};

// ALTER TABLE name RENAME [COLUMN] [old] TO new [CASCADE | RESTRICT].
struct RenameStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *table;
  char *old_name;  // column to rename; null renames the table
  char *new_name;
  int32_t cascade;
};

// ALTER TABLE name CLUSTER BY (columns).
struct ClusterStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *table;
  List *columns;
};

// FLASHBACK TABLE name TO BEFORE DROP [RENAME TO new].
struct RecycleFlashBackStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t flashback_kind;  // always 1
  char *table;
  char *new_name;
};

// PURGE TABLE name / PURGE INDEX name / PURGE RECYCLEBIN / PURGE DBA_RECYCLEBIN.
struct RecyclePurgeStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t purge_kind;  // 1 TABLE, 2 INDEX, 3 RECYCLEBIN, 4 DBA_RECYCLEBIN
  char *name;
};

// AUTO_INCREMENT or IDENTITY [(start, step)].
struct SerialDef {
  ZP_LOC_HEAD;
  Value *start;  // Integer or Numeric Value
  Value *step;
};

struct ColumnDef {
  ZP_LOC_HEAD;
  char *name;
  Node *type;  // Typenam
  uint8_t is_serial;
  SerialDef *serial;
  List *constraints;  // ConstraintDef and FkConstraint of the column
  char *comment;
  // Working fields of ALTER TABLE's column preparation: the number of the
  // existing column the definition replaces (-1: a new column), whether the
  // type has array bounds, and whether a redefined identity column keeps its
  // sequence and index.
  int32_t alt_col_no;
  uint8_t is_array;
  uint8_t keep_seq;
};

// Every constraint but a foreign key.
struct ConstraintDef {
  ZP_LOC_HEAD;
  int32_t contype;  // CONSTR_*
  char *name;
  Node *expr;  // CHECK condition or DEFAULT value (null for DEFAULT NULL)
  uint8_t default_on_null;  // 0 none, 1 ON NULL [FOR INSERT ONLY], 2 FOR INSERT AND UPDATE
  char *cooked_text;        // filled when the constraint is prepared
  List *keys;               // key columns of a table-level PRIMARY KEY / UNIQUE
  uint8_t enabled;
};

struct FkConstraint {
  ZP_LOC_HEAD;
  char *name;
  char *ref_table;
  const char *match_type;  // "FULL", "PARTIAL" or "UNSPECIFIED"
  List *fk_cols;           // table-level form only
  List *ref_cols;          // null: the primary key
  int32_t actions;         // ON DELETE | ON UPDATE << 4
  uint8_t deferrable;
  uint8_t init_deferred;
  uint8_t enabled;
};

// A constraint state clause after the table body (no location words).
struct ConstraintProp {
  NodeTag tag;
  int32_t contype;  // CONSTR_PRIMARY, CONSTR_UNIQUE, or 0 for CONSTRAINT name
  char *name;
  List *keys;
  char *exceptions;  // EXCEPTIONS INTO table
  uint8_t enabled;
  uint8_t validate;
  uint8_t cascade;
};

// ---- domains ----------------------------------------------------------------------------

struct CreateDomainStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *domain;
  char *comment;
  Node *type;  // Typenam
  List *constraints;  // ConstraintDef
  uint8_t global;
};

enum {
  ALTDOM_SET_DEFAULT = 1,
  ALTDOM_DROP_DEFAULT = 2,
  ALTDOM_SET_NOT_NULL = 3,
  ALTDOM_SET_NULL = 4,
  ALTDOM_ADD_CHECK = 5,
  ALTDOM_DROP_CONSTRAINT = 6,
  ALTDOM_OWNER = 7,
};

struct AlterDomainStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *domain;
  int32_t alter_kind;  // ALTDOM_*
  char *constraint;
  char *new_owner;
  Node *default_expr;
  ConstraintDef *check;
  int32_t behavior;  // the token code of CASCADE or RESTRICT
};

struct DropDomainStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *domain;
  int32_t behavior;  // the token code of CASCADE or RESTRICT
};

// ---- builders of the grammar actions ---------------------------------------------------

CreateTabStmt *table_create(int temp_kind, bool if_not_exists, char *table, List *elements);
SerialDef *table_serial(Value *start, Value *step);
ColumnDef *table_column(char *name, Node *type, SerialDef *serial, List *constraints, char *comment);
ConstraintDef *table_constraint(int contype, uint8_t enabled);
// DEFAULT [ON NULL ...] expr: a NULL literal stores no expression.
ConstraintDef *table_default(int on_null, Node *expr, uint8_t enabled);
ConstraintDef *table_check(Node *cond, uint8_t enabled);
ConstraintDef *table_keys(int contype, List *keys, uint8_t enabled);
FkConstraint *table_fk(char *name, List *fk_cols, char *ref_table, List *ref_cols,
                       const char *match_type, int actions, uint8_t enabled);
// CONSTRAINT name in front of a ConstraintDef or an FkConstraint.
Node *table_name_constraint(Node *constraint, char *name);
// The deferrability of a table-level foreign key: error 146 when NOT
// DEFERRABLE meets INITIALLY DEFERRED.
int table_fk_attrs(int deferrability, int timing, const TokLoc &loc);
ConstraintProp *table_constraint_prop(int contype, char *name, List *keys);
// CREATE TABLE ... AS: marks the leftmost plain SELECT of the query as the
// body of the table to create; error 215 when it has an INTO clause.
Node *table_create_as(Node *select, int temp_kind, char *table, List *columns, const TokLoc &loc);
ColumnDef *table_as_column(char *name);

// ALTER TABLE of the given kind with wait -2 (no clause).
AlterTableStmt *alter_table(int kind, char *table);
// ALTER TABLE's column form (kind 0): any of the three lists may be null.
AlterTableStmt *alter_table_columns(char *table, List *add, List *alter, List *drop, bool cascade, int force,
                                    int wait);
// A written DEFAULT NULL is kept as no default expression.
AlterColumnItem *alter_column_item(char *column, int action, int on_null, Node *default_expr);
RenameStmt *alter_rename(char *table, char *old_name, char *new_name, bool cascade);
ClusterStmt *alter_cluster(char *table, List *columns);
RecycleFlashBackStmt *recycle_flashback(char *table, char *new_name);
RecyclePurgeStmt *recycle_purge(int kind, char *name);

CreateDomainStmt *domain_create(uint8_t global, char *domain, Node *type, List *constraints,
                                char *comment);
AlterDomainStmt *domain_alter(char *domain, int alter_kind);
DropDomainStmt *domain_drop(char *domain, int behavior);
