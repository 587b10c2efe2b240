// The open view: the record a view's stored definition compiles into, as the
// catalog cache keeps it and as analysis, DML planning and execution read
// it. Compiling the text needs the analyser, an upper layer: it is reached
// through the hook that layer installs (set_view_compile_hook).
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "txn/lock.h"

struct List;
struct MemCtx;
struct Node;
struct Query;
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
};
