// Writing rows through views: the CHECK OPTION conditions a row written into
// a base table through a view must meet, and the resolution of a view that
// an INSERT, UPDATE or DELETE names down to the base table that takes the
// rows. The view is the statement's analysed FROM item (an RSubQry with its
// view flag), whose sub-query was analysed for this statement; the open
// View record gives the view's flags.
#pragma once

#include "catalog/view.h"

struct Expr;
struct Query;
struct RSubQry;
struct Relation;
struct RTable;

// The CHECK OPTION conditions of view v for rows of base table t, as Evals
// over the row being written: the view's own WHERE when it has CHECK
// OPTION, and those of the views below it that have it or sit below one
// that has it; conjuncts that read another table are left out. analysed is
// the view's query as the statement analysed it, read when the record keeps
// no analysed query of its own. Built on first use into the view's entry
// for t (which get_view_check_func reads) and kept there; none when no
// condition applies.
List *view_check_list(View *v, Table *t, Query *analysed);

// The open view of a view FROM item, or null for any other relation.
View *view_of(Relation *r);

// Refuses a change through view v (named name) that cannot be made: not
// updatable or WITH READ ONLY 249; reads a temporary table 1284.
void check_view_changeable(View *v, const char *name);

// Whether v has an enabled INSTEAD OF trigger for event (TRIG_EV_*).
bool view_has_instead_trigger(View *v, int event);

// The base-table column that column col of the view item r stands for,
// through inner views and joins: its column reference (an ExprAttr of an
// RTable), or null for a computed column. An inner view on the way that
// cannot be changed raises as check_view_changeable with outer's name.
Expr *view_base_column(Relation *r, int col, const char *outer);

// The FROM item of a join view's query vq (as the statement analysed it)
// that a DELETE through the view (named name) removes rows of: its one
// key-preserved table; 943 for several, 944 for none.
Relation *view_key_item(Query *vq, const char *name);

// Whether column col of a view's query vq (as the statement analysed it)
// takes part in a join condition of the view: a WHERE conjunct or an ON
// condition that reads it and another table.
bool view_col_in_join(Query *vq, int col);

// Merges the view item r of an UPDATE or DELETE q into q, so that the rows
// the statement changes are read from the base tables: the view's FROM
// items and WHERE join q's, and q's references to the view's columns
// become what they stand for. 249 for a view whose query cannot be merged.
void flatten_view_item(Query *q, Relation *r);
// e with its references to columns of the merged view item r replaced
// (for expressions q does not hold in its own clauses).
Expr *redirect_view_refs(Query *q, Relation *r, Expr *e);

// Base table t of a change through a view under the object lock a change
// takes (IX): the view's query opened it for reading only. The table.
Table *lock_view_base(Table *t);
