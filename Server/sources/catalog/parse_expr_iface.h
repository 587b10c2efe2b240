// The expression analysis the catalog reads stored texts with (column
// defaults, check conditions, function keys of indexes, partition bounds).
// The analyser above installs it (install_parse_expr_calls,
// sql/parse_expr.h) at load time and with the planner's expression
// planning; until then each call raises "not supported".
#pragma once

#include "parser/expr_nodes.h"
#include "types/ttype.h"

struct Domain;
struct Node;
struct Table;
struct Typenam;

// Same contracts as the analyser's parse_expr, table_expr_query, cast_expr
// (without a query) and parse_typenam.
struct CatExprCalls {
  Expr *(*parse_expr)(Query *q, Node *n);
  Query *(*table_expr_query)(Table *t);
  Expr *(*cast_expr)(Expr *e, TType *t, int len);
  DType (*parse_typenam)(int db, Typenam *tn, Domain &dom);
};
extern CatExprCalls cat_expr_calls;

inline Expr *cat_parse_expr(Query *q, Node *n) { return cat_expr_calls.parse_expr(q, n); }
inline Query *cat_table_expr_query(Table *t) { return cat_expr_calls.table_expr_query(t); }
inline Expr *cat_cast_expr(Expr *e, TType *t, int len) { return cat_expr_calls.cast_expr(e, t, len); }
inline DType cat_parse_typenam(int db, Typenam *tn, Domain &dom) { return cat_expr_calls.parse_typenam(db, tn, dom); }
