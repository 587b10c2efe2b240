// Stand-ins of the statement analysers and of the planner, until the SELECT
// and DML analysis and the planner exist.
#pragma once

#include "parser/expr_nodes.h"

struct DMLNode;
struct MemCtx;

// The analysed query of a DML statement (SELECT, set operation, INSERT,
// multi-table INSERT, MERGE, DELETE, UPDATE) analysed in context pt with the
// outer parameters: raises "not supported" (245).
Query *analyse_dml_stmt(Node *stmt, PrepareType pt, List *outer_params);
// The plan root of an analysed DML query, built in ctx: raises "not
// supported" (245).
DMLNode *plan(MemCtx *ctx, Query *q);
