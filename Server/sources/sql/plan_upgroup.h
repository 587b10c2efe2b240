// Update groups: the SET list of an UPDATE (or of the WHEN MATCHED clause of
// a MERGE) split into one group per base table it changes (or per view whose
// INSTEAD OF UPDATE trigger takes the rows), and each group planned into
// per-column new-value and old-value Evals that the executors apply row by
// row.
//
// While the SET list is split, the query is made to deliver for every row
// what a group needs (the fetch rule below): the ROWID, the old values of
// the columns that identify the row in the modification log, of large
// objects, of changed array elements and of what RETURNING reads, and the
// columns the new values read.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct MemCtx;
struct Table;
struct View;

// The automatic marker of a new-value entry: the column takes its automatic
// value (serial number, update time stamp, row version or default).
inline Expr *upd_auto_value() { return reinterpret_cast<Expr *>(static_cast<intptr_t>(-1)); }

// One group while the SET list is split (current memory context).
struct UpdateInfo {
  Table *table;        // the changed base table, or
  View *view;          // the view whose INSTEAD OF UPDATE trigger takes the rows
  Relation *rel;       // the relation the group's references belong to
  Expr *rowid;         // ROWID reference (table groups)
  List *view_check;    // check Evals of the WITH CHECK OPTION views above the table
  int32_t col_num;     // entries of the two arrays
  Expr **old_refs;     // by column: the reference whose old value the executor needs
  Expr **new_vals;     // by column: null not changed, upd_auto_value(), or the value
};

// One planned group (plan context).
struct UpdateDescri {
  int32_t db_id;         // temporary target table
  int32_t tab_id;
  Table *table;          // any other target table
  View *view;            // INSTEAD OF group
  Eval *rowid;           // none for a view group
  List *view_check;
  Eval **new_vals;       // by column: none (not changed) or the new value
  Eval **old_vals;       // by column: none or the old value
  void *exec_slot;       // the UPDATE executor's
  Eval **array_members;  // by array column with an old value: its planned subscript chain
  uint8_t has_arrays;    // an old value of an array column exists
  int32_t col_num;       // entries of the arrays
};

// The SET items of q grouped, in the order of each group's first item.
List *split_update_items(Query *q);
// Plans group g in ctx.
UpdateDescri *plan_update_group(MemCtx *ctx, UpdateInfo *g);
// The next value of serial column col of t: a NEXTVAL call, cast to the
// column's type when that is not BIGINT.
Eval *make_serial_func(MemCtx *ctx, Table *t, int col);

// The fetch rule: q's reference to column col of r (made and added to q's
// column references when there is none), added to q's target list unless
// there, so that q's operator tree delivers it for every row.
Expr *fetch_column(Query *q, Relation *r, int col);
// Column col of r, a member of a MERGE's join: the query's reference to the
// join column that stands for it (added to the target list), else the fetch
// rule's reference to r's column. Without a join, the fetch rule alone.
Expr *fetch_join_column(Query *q, Relation *join, Relation *r, int col);
// Whether column col of t identifies a row in the modification log (the
// table's modify key, built on first use).
bool is_modify_key(Table *t, int col);
// For every column of r's table that the RETURNING list of q reads, the
// column is fetched into old_refs (n entries by column number).
void fetch_returning_columns(Query *q, Relation *r, Expr **old_refs, int n);
// The NULL constant a NOT NULL check rejects and a nullable column takes.
Eval *upd_null_value();
