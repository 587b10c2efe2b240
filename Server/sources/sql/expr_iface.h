// Stand-ins of the expression analysers that are not built yet. Each raises
// "not supported" (245) until its module replaces it: operators and boolean
// forms, names and columns, CASE and its
// relatives, windows and JSON (arrays: sql/analyze_array.h). parse_variable_node is
// sql/user_vars.cpp, parse_xmlcast sql/analyze_xml.cpp.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"
#include "sql/analyze_array.h"

struct Node;

Expr *parse_ident(Query *q, Node *n);
// The column of a (database, schema, table) qualified name in q's FROM
// clause, or null (the error is recorded in the thread's error slot).
Expr *parse_attr(Query *q, int db, int schema_id, const char *table, const char *column);
// The same through q and its enclosing queries; qualifier is the text as
// written.
Expr *pqry_parse_attr(Query *q, int db, int schema_id, const char *qualifier, const char *column);
// A qualified column found by alias, or by the name of a relation without
// alias, in q or the nearest enclosing query that has one; null (error 220
// recorded) when none has.
Expr *qualified_attr_outward(Query *q, int schema_id, const char *rel, const char *column);
// A sub-link (analyze_sublink.cpp).
Expr *parse_sublink(Query *q, Node *n);
Expr *parse_window_func(Query *q, Node *n);
Expr *parse_xmlcast(Query *q, Node *n);
Expr *parse_expr_json_def_ret(Query *q, Node *n);
Expr *parse_expr_json_value(Query *q, Node *n);
Expr *parse_expr_member_of(Query *q, Node *n);
Expr *parse_expr_json_array_agg(Query *q, Node *n);
Expr *parse_expr_json_object_agg(Query *q, Node *n);
Expr *parse_variable_node(Query *q, Node *n);
