// The planner's entry: plan roots of DML statements (the SelectNode of a
// SELECT is built here), the access-path search and operator tree of one
// query level, and the step and input numbers every operator carries.
//
// Rights: plan checks the statement's access rights before it plans. Every
// other entry (plan_select, path_and_plan, plan_for_proc) plans without a
// check: its caller has checked the rights of the statement, or collected
// them for a later check, and says so at the call.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct AuthChk;
struct MemCtx;
struct Path;
struct Target;
class Scan;

// Plan root kinds.
enum : int32_t {
  TAG_INSERT_NODE = 884,
  TAG_INSERT_MULTI_NODE = 885,
  TAG_SELECT_NODE = 886,
  TAG_UPDATE_NODE = 887,
  TAG_DELETE_NODE = 888,
  TAG_MERGE_NODE = 889,
};

// An object a statement depends on, locked before it runs.
struct PlanLock {
  int32_t obj_id;
  int32_t db_id;
  bool write;
};

// The header of every DML plan root.
struct DMLNode {
  NodeTag tag;
  char *stmt_text;     // kept for re-preparation (not set by the planner)
  uint8_t upd_lock;    // read by the statement's lock step (not set by the planner)
  MemCtx *plan_mem;    // linked context under the caller's: operators, Evals, targets
  List *with_list;     // planned WITH items, in clause order
  Target *targets;
  int32_t ws_len;      // workspace bytes per execution
  int32_t target_num;
  int32_t limit_count;
  int32_t into_num;    // INTO targets bound by set_dml_into; 0: rows go to the client
  int32_t options;     // set by the DML planners; 0 for a SELECT
  List *lock_list;     // PlanLock*
  int64_t change_stamp;
  int32_t lock_wait;
  List *callbacks;     // run before every execution
  Scan *root;
};

struct SelectNode : DMLNode {  // 886
  int32_t offset;
  char *new_table;     // the runner stores the result rows into this new table
  int32_t snapshot_no;
  uint8_t snapshot;
  uint8_t new_table_opt;
};

// What the dispatcher reads of a plan root: its kind (884 to 889), its
// memory context and prepare callbacks, whether it has a table target, and
// the snapshot-query mark.
struct DmlRootInfo {
  int tag;
  MemCtx *mem;
  List *callbacks;
  bool has_target;
  bool snapshot;
};
DmlRootInfo dml_root_info(DMLNode *root);
// Frees a plan root: its own memory context and the root itself.
void free_dml_root(DMLNode *root);

// The plan root of an analysed DML statement, allocated in ctx. Checks the
// access rights first; the step counter starts at 0. SELECT, INSERT, UPDATE,
// DELETE, MERGE and the multi-table INSERT are planned; an unknown kind
// gives null.
DMLNode *plan(MemCtx *ctx, Query *q);
// For code stored in the catalog: the access checks of q are collected into
// *auth instead of being checked; planned in the catalog context.
DMLNode *plan_for_proc(MemCtx *ctx, Query *q, AuthChk **auth);
// The SelectNode of q. No rights check: callers are plan and
// plan_for_proc.
SelectNode *plan_select(MemCtx *ctx, Query *q);
// The source query of a multi-table INSERT: as plan_select, but q is not
// pulled up (the INTO clauses read its relations as analysed) and the
// workspace continues the caller's, neither reset nor given back.
SelectNode *plan_select_no_pullup(MemCtx *ctx, Query *q);

// The WITH steps of a statement's planner, q being the query that holds the
// statement's WITH items. Before the main query is pulled up: each item's
// query takes the parallel degree given, is pulled up and gets its best path,
// stored in it. Then, once the root exists and before the main tree is
// built: each item is planned in ctx and its WithQry appended to the root's
// WITH list, in clause order.
void path_with_items(MemCtx *ctx, Query *q, int32_t parallel);
void plan_with_list(DMLNode *root, MemCtx *ctx, Query *q);

// q's best path (searched when q has none) and its operator tree, planned
// in ctx: the top operator has input 1. With parallel the parallel run may
// be chosen (plans are serial so far). Null when no path is found. No rights
// check: the caller has checked the statement's rights.
Scan *path_and_plan(MemCtx *ctx, Query *q, bool parallel);
// The same with an explicit step counter and input number.
Scan *path_and_plan(MemCtx *ctx, Query *q, uint16_t &steps, uint8_t input);

// The operator tree of q from its path: the path's operators, then the
// clause operators (ROWNUM, the hierarchy of CONNECT BY, grouping or
// aggregation with HAVING, window functions, DISTINCT, ORDER BY, LIMIT;
// sql/plan_clause.cpp). The top operator carries input; a query without
// clauses takes no step number beyond its path's. Grouping sets raise 245.
Scan *plan_query(MemCtx *ctx, Query *q, Path *path, uint16_t &steps, uint8_t input);

// Appends to out a copy of every ROWNUM comparison (ROWNUM against a
// constant or parameter) among the conjuncts of cond, left before right.
void clone_rownum_expr(Expr *cond, List *&out);

// Whether q, or any FROM sub-query of it (recursively), uses ROWNUM, LIMIT
// or a window function: its rows depend on the whole row set it reads, so
// a correlation condition cannot be taken out of it and applied afterwards.
bool check_use_rownum(Query *q);
