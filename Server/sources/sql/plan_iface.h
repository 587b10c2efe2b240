// Stand-in of the statement analysis entry, until statement dispatch owns
// it: a DML statement routed to the analyser of its kind.
#pragma once

#include "parser/expr_nodes.h"

// The analysed query of a DML statement analysed in context pt with the
// outer parameters: SELECT, INSERT, multi-table INSERT, UPDATE and DELETE go
// to their analysers; MERGE raises "not supported" (245).
Query *analyse_dml_stmt(Node *stmt, PrepareType pt, List *outer_params);
