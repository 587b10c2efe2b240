// The few expression services of the optimizer that the analysis of
// outer-join conditions uses, until the optimizer's own module exists.
#pragma once

#include "parser/expr_nodes.h"

struct Relation;

// The single relation whose columns e reads, or null when it reads several
// relations' columns or none.
Relation *get_depended_relation(Expr *e);
// An AND node of the two conditions; a null side gives the other.
Expr *make_and_expr(Expr *a, Expr *b);
// traver_expr visitor: appends each column reference of the query level q
// (the second pointer) to the List* the first pointer points to, each once.
char pick_expr_fields(Expr *e, void *acc, void *q);
