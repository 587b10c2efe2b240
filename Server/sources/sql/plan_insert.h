// INSERT planning: an analysed INSERT (query kind 3) becomes its plan root,
// an InsertNode holding, for every row to insert, one executable expression
// per column of the target table, already converted to the column's type;
// for INSERT ... SELECT also the operator tree of the source query.
#pragma once

#include <cstdint>

#include "sql/plan_entry.h"

struct Eval;
struct MemCtx;
struct Relation;
struct SelectNode;
struct Table;

// The plan root of an INSERT (tag 884). The DMLNode header carries the
// plan context, the RETURNING targets, the workspace length, the option word
// (the statement's row-operation flags) and, for INSERT ... SELECT, the
// source operator tree in root.
struct InsertNode : DMLNode {
  int32_t db_id;      // a temporary target: opened by ids at each execution
  int32_t table_id;
  Table *table;       // any other target
  void *view;         // the view whose INSTEAD OF trigger takes the rows (not planned yet)
  int32_t col_num;    // columns of the target table
  // One Eval* array of col_num entries per row, in statement order: null,
  // the column's default; const_null_eval(), an explicit NULL; else the
  // value converted to the column. INSERT ... SELECT has one array, which
  // computes the columns from the current source row.
  List *value_rows;
  List *view_check;   // CHECK OPTION conditions of the views above the table
  int32_t into_flag;  // RETURNING ... INTO binds variables
  // The source query reads the target table: its rows are all read before
  // the first is inserted, so that it never reads the rows it inserts.
  uint8_t source_reads_target;
};

// The plan root of a multi-table INSERT (tag 885). The header carries the
// plan context and the workspace length of the whole statement; root stays
// null: the source query is a plan root of its own, kept in source.
struct InsertMultiTabNode : DMLNode {
  SelectNode *source;     // planned first: the conditions and values read its rows
  uint8_t all;            // non-zero: every WHEN clause is tested for each row
  int32_t when_num;
  Eval **when_conds;      // per WHEN clause; null for a clause without condition
  List **when_inserts;    // per WHEN clause, its INTO clauses' InsertNode* in order
  List *else_inserts;     // InsertNode* of the ELSE INTO clauses, in order
  // The source query reads the table of an INTO clause: its rows (with the
  // clauses each takes and their values) are all read before the first is
  // inserted, so that it never reads the rows it inserts.
  uint8_t source_reads_target;
};

// The process-wide NULL constant (tag 935) of an explicit NULL value.
Eval *const_null_eval();

// The plan root of an INSERT, allocated in ctx. A base-table target is
// planned by plan_insert_table; a view target raises 245 until views are
// planned; any other target raises 249.
InsertNode *plan_insert(MemCtx *ctx, Query *q);
// The insert into base table t with the given view check list.
InsertNode *plan_insert_table(MemCtx *ctx, Query *q, Table *t, List *check);
// The INSERT root of one value row (col_num entries by column number, in
// ctx already) into table t, allocated in ctx: MERGE's row of WHEN NOT
// MATCHED. A temporary table is recorded by its ids, any other by its record.
InsertNode *make_insert_row_node(MemCtx *ctx, Table *t, int32_t col_num, Eval **row);
// The plan root of a multi-table INSERT, allocated in ctx: the source query
// first (not pulled up), then each WHEN condition over the source's rows
// and each INTO clause, then the ELSE clauses. The whole statement shares
// one workspace, started at 0 and given back however planning ends.
InsertMultiTabNode *plan_insert_multi_tab(MemCtx *ctx, Query *q);
// One INTO clause (a kind-3 query over a base table) of a multi-table
// INSERT over source src: its values, or src's select list when it has
// none, converted to the columns (112 for a count that differs, 220 for an
// unknown column, 443 for a column named twice) into one value row. The
// clause continues the caller's workspace.
InsertNode *plan_insert_values_select(MemCtx *ctx, Query *clause, Query *src);
// Whether q, its FROM items, set operation or sub-links (at any depth) read
// table t.
bool query_reads_table(Query *q, const Table *t);
// Whether relation r (a table, join, sub-query, set operation or WITH
// reference) reads table t.
bool relation_reads_table(Relation *r, const Table *t);
