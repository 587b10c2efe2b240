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
// over the row being written (the view's own WHERE when it has CHECK OPTION,
// and those of the views below it that have it or sit below one that has
// it; conjuncts that read another table are left out). Built on first use
// into the view's record and kept there; none when no condition applies.
List *get_view_check_func(View *v, Table *t);
// The same, built from analysed (the view's query as a statement analysed
// it) when the record keeps no analysed query of its own.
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
