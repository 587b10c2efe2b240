// Makers of analysed expression nodes that many analysers share: column
// references, boolean constants, and the operand rule by which compound
// nodes of one query level are shared instead of made twice.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct Relation;
struct Table;
struct View;

// Column col (0 and up, or a pseudo column -1 to -6) of a FROM relation.
// The header name is name (null or an alias); the column's name, type and
// length word come from the relation's column entry (exposed name first),
// or from the pseudo-column table (ROWID of a remote table: CHAR(18)). CHAR
// and CLOB columns of a base table record the table's and the session's
// character sets. The owning query is left for the caller.
Expr *make_expr_attr(const char *name, Relation *rel, int col);
// Column col of table t with row kind kind (ATTR_ROW_NEW, ATTR_ROW_OLD or
// ATTR_ROW_CURRENT), owned by q's level (null without q); no relation.
Expr *make_expr_attr(Query *q, Table *t, int col, int kind);
// The same for column col of view v.
Expr *make_expr_attr(Query *q, View *v, int col, int kind);
// A BOOLEAN constant, not NULL.
Expr *make_const_bool(bool b);
// A new constant of type t with length word typmod and a NULL value.
ExprConst *make_const(TType *t, int32_t typmod);

// The operand rule of shared nodes: the same node; two constants of the
// same type id and length word with equal value bytes (or both NULL); two
// parameters of the same PL variable name, else of the same parameter name
// (letter case ignored while catalog names fold), else, both without a name,
// of the same number.
bool expr_same_operand(const Expr *a, const Expr *b);
