// The INSERT forms that do not store one row of one table per source row:
// a multi-table INSERT (INSERT ALL / INSERT FIRST) spreading each source row
// over the INTO clauses of the WHEN branches it satisfies, and an INSERT
// through a view, whose rows go to the view's INSTEAD OF INSERT triggers.
#pragma once

struct InsertMultiTabNode;
struct InsertNode;

// Executes a multi-table INSERT; 'U' with the number of rows inserted over
// all target tables.
void do_insert_multi_tab(InsertMultiTabNode *root);
// One row into one INTO clause's table, its columns computed from the
// current source row in the statement's workspace.
void insert_one_table(InsertNode *target, char *workspace);
// Executes an INSERT through a view with INSTEAD OF INSERT triggers.
void do_insert_view(InsertNode *root);
// The batch variant, once per parameter row (called by do_insert_view).
void do_bulk_insert_view(InsertNode *root);
