// The open view: the record a view's stored definition compiles into, as the
// catalog cache keeps it and as analysis, DML planning and execution read
// it. Compiling the text needs the analyser, an upper layer: it is reached
// through the hook that layer installs (set_view_compile_hook).
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "frame/containers.h"
#include "txn/lock.h"

struct List;
struct MemCtx;
struct Node;
struct Query;
struct SRow;
struct Table;
struct TType;

// Kinds of a view column.
enum : int32_t {
  VF_COMPUTED = 0,   // an expression: neither inserted nor updated through
  VF_TABLE_COL = 1,  // a column of a base table
  VF_VIEW_COL = 2,   // a column of an inner view
};

// One output column of a view.
struct VField {
  char *name;
  TType *type;
  int32_t type_mod;   // the column's length word, -1 when none
  ZPDBObj *base;      // the base Table (VF_TABLE_COL) or inner View (VF_VIEW_COL); null when computed
  int32_t kind;       // VF_*
  int32_t col_no;     // column index in base; negative for a pseudo column
  bool in_join_cond;  // the column takes part in a join condition of the view
};

// The WITH CHECK OPTION conditions that rows written into one base table
// through the view must satisfy.
struct ViewCheck {
  Table *table;
  bool has_key;   // the table's unique key is in the view's select list
  bool repeated;  // the table occurs more than once in the view's FROM
  List *evals;    // List of Eval*: the conditions, compiled for rows of table
  bool evals_ready;  // evals is built (the DML planners build it on first use)
};

// View options (OPTION of SYS_VIEWS).
enum : int32_t {
  VIEW_OPTION_NONE = 0,
  VIEW_OPTION_READ_ONLY = 1,
  VIEW_OPTION_CHECK = 2,
};

struct View : ZPDBObj {
  MemCtx *mem;         // the view's own context: everything below lives in it
  int32_t col_count;
  VField *cols;
  Node *stmt;          // the stored SELECT (raw tree of the definition)
  Query *query;        // the analysed SELECT (its from_list)
  List *policies;      // row-level policies
  int32_t option;      // VIEW_OPTION_*
  bool updatable;      // rows can be written through the view
  bool join_view;      // the query has more than one FROM item
  bool has_temp;       // the query reads a temporary table
  int32_t check_num;
  ViewCheck *checks;   // one entry per base table, check_num of them
  List *triggers;      // Trigger*: the view's INSTEAD OF triggers
  bool valid;          // VALID of SYS_VIEWS when the view was opened
  char *define;        // the stored CREATE VIEW text
};

// ---- compiling -------------------------------------------------------------------------
// The analyser's compile of a view: parses v->define, analyses its query as
// the view's owner in the view's schema and fills the view's columns
// (cols, col_count), stmt (the raw SELECT, in v->mem), option and the
// updatable, join-view and temporary-table flags. Raises the analysis error
// of a text that does not compile. Installed by the SQL layer at start-up;
// without it opening a view raises "not supported".
using ViewCompileFn = void (*)(View *v);
void set_view_compile_hook(ViewCompileFn fn);

// ---- opening and closing ---------------------------------------------------------------
// Opens view name ("view", "schema.view" or "db.schema.view", the database
// part ignored) of database db under its object lock in mode (LOCK_NONE:
// no lock) with a time-out in ms (-1 forever): from the catalog cache, else
// read from SYS_VIEWS and compiled. A name that is no view of the database
// and no built-in view gives null. Raises 900 when the lock is not granted
// in time and the compile error of a view whose text does not compile (a
// FORCE view over missing objects, a built-in view over a function not
// built yet).
View *open_view(int db, const char *name, LockT mode, int lock_wait);
// By id, under the object lock in mode; null when the id is no view.
View *open_view(int db, int view_id, LockT mode);
// Takes a cached view out of the catalog cache and frees it with its
// context.
void close_view(ZPDBObj *obj);
// The lock key of a view's object lock (the key space of table locks:
// object ids are unique within a database).
uint64_t view_obj_lock_id(int db, int view_id);

// ---- built-in views ----------------------------------------------------------------------
// Compiles every built-in view (database 1, user and schema 1) and keeps
// it for open_view; a view whose text does not compile yet stays listed and
// is compiled again when it is opened (which then raises its error). Prints
// "Open all system views..." and "ok".
void open_system_views();
// Whether name is a built-in view.
bool is_system_view(const char *name);
// One SYS_SYSTEM_VIEWS row per built-in view, made in ctx.
void sys_views_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);

// ---- catalog rows ------------------------------------------------------------------------
// Inserts the SYS_VIEWS row (CREATE_TIME now, IS_SYS for a negative session
// user) and the SYS_OBJECTS row (kind 9).
void reg_view_def(int db, int owner, int schema, int view_id, const char *name, const char *define, int option,
                  bool valid, const char *comments);
// Rewrites USER_ID, DEFINE, OPTION, CREATE_TIME, VALID and (when a comment
// is given) COMMENTS of the SYS_VIEWS row of schema.name; returns its view
// id, 0 when there is none.
int replace_view_def(int db, int owner, int schema, const char *name, const char *define, int option, bool valid,
                     const char *comments);
// One SYS_VIEW_COLUMNS row per column of the view record's columns.
void reg_view_column_infos(int db, int view_id, const VField *cols, int n);
// Deletes the view's SYS_VIEW_COLUMNS rows.
void delete_view_column_infos(int db, int view_id);
// Sets VALID of the view's SYS_VIEWS row.
void set_view_status(int db, int view_id, bool valid);
// Deletes the view's catalog rows (SYS_VIEWS, SYS_VIEW_COLUMNS, SYS_OBJECTS),
// the rows in which it depends on something, its grants and audits, and
// closes it; the caller has invalidated what depends on it.
void drop_view(int db, ObjInfo info);

// ---- columns -------------------------------------------------------------------------
// A table column, or a column of an updatable inner view that leads on to
// a table column.
bool check_view_can_update(const VField *f);
// An identifier node naming the base-table column (a pseudo column's name
// for a negative index) in the current memory context; null for a computed
// column.
Node *get_view_base_attr_ident(const VField *f);
// The base table reached through inner views; null for a computed column.
Table *get_view_col_base_table(const VField *f);
// The column index in the base table reached through inner views (negative
// for a pseudo column); meaningful when get_view_col_base_table is not null.
int get_view_col_base_no(const VField *f);
// The check Evals of base table t of the view (List of Eval*), or null.
List *get_view_check_func(View *v, Table *t);
// A table-shaped descriptor of the view's columns (name, type, scale) in a
// context of its own under the current one; the caller frees it with
// destroy_mem_ctx(t->mem).
Table *view2table(View *v);
