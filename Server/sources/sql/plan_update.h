// The plan roots of the statements that change existing rows: UPDATE
// (UpdateNode), DELETE (DeleteNode) and MERGE (MergeIntoNode).
//
// An UPDATE is planned as a query over its target relations whose output
// carries, for each row, what the update groups need (plan_upgroup.h). A
// DELETE asks its query for the ROWID and the old values that identify the
// row. A MERGE plans the join of target and source once and hangs its update
// groups and its insert row on it. WHERE CURRENT OF gives UPDATE and DELETE a
// form without an operator tree of their own: they act on the current row of
// a session cursor.
//
// Each planner resets the thread's workspace length to 0 while it builds and
// gives it back however it ends; the root keeps the length reached. No
// rights check: plan and plan_for_proc have made it.
#pragma once

#include <cstdint>

#include "sql/plan_entry.h"

struct Cursor;
struct Eval;
struct InsertNode;
struct Table;
struct View;

struct UpdateNode : DMLNode {  // 887
  Cursor *cursor;       // WHERE CURRENT OF; root is then the cursor's root operator
  List *groups;         // UpdateDescri*, in the order of each group's first SET item
  Eval *set_subquery;   // the sub-link of SET (a, b, ...) = (SELECT ...), or none
};

struct DeleteNode : DMLNode {  // 888
  int32_t db_id;        // temporary target table
  int32_t tab_id;
  Table *table;         // any other target table
  View *view;           // the view whose INSTEAD OF DELETE trigger takes the rows
  Eval *rowid;          // the current row's ROWID; none in the cursor form
  Eval **col_vals;      // by column: the old values the executor needs
  Cursor *cursor;       // WHERE CURRENT OF
  int32_t col_num;      // entries of col_vals
};

// MERGE flags.
enum : int32_t { MERGE_HAS_UPDATE = 1, MERGE_HAS_INSERT = 2 };

struct MergeIntoNode : DMLNode {  // 889
  int32_t db_id;        // temporary target table
  int32_t tab_id;
  Table *table;         // any other target table
  InsertNode *insert;   // the row of WHEN NOT MATCHED, or none
  List *groups;         // UpdateDescri* of WHEN MATCHED
  int32_t flags;        // the statement's MERGE flags: MERGE_HAS_UPDATE, MERGE_HAS_INSERT
  // The target row's ROWID over the join; NULL for a source row that
  // matched no target row.
  Eval *target_rowid;
  // The source relation's columns over the join, in order: what tells one
  // source row from another when the statement checks that no source row
  // changes two target rows.
  Eval **source_cols;
  int32_t source_col_num;
  // The join may read target rows after the statement changed them (the
  // source reads the target table, or target rows are fetched per source
  // row): every join row is read, and what it needs kept, before the first
  // change.
  uint8_t keep_rows;
};

UpdateNode *plan_update(MemCtx *ctx, Query *q);
DeleteNode *plan_delete(MemCtx *ctx, Query *q);
MergeIntoNode *plan_merge_into(MemCtx *ctx, Query *q);

// The cursor of WHERE CURRENT OF as the planners read it
// (plan_update_cursor.cpp): its root operator, its name, and the slot of
// table t among the tables it reads (-1 when it reads no such table).
Scan *cursor_root_op(const Cursor *c);
const char *cursor_name_of(const Cursor *c);
int cursor_table_slot(const Cursor *c, const Table *t);
