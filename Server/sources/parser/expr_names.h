// Names of analysed expressions: the output name a select-list target gets,
// the qualified display name of a column reference used in messages and in
// the SQL text of analysed trees, and the expression behind a column of a
// join or sub-query.
#pragma once

struct Expr;

// "ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL", "#F" for column numbers
// -1 to -6; null for any other number.
const char *pseudo_col_name(int col_no);

// The output name of e. Not a column reference: its header name, "ROWNUM"
// for a row-number node without one, else "". A column reference: its
// header name when use_alias is set and the name is not empty, the name of
// a pseudo column, the relation column's exposed name, else its own name,
// else the reference's column name, else "".
const char *get_expr_name(Expr *e, bool use_alias);

// The qualified display name of e ("T.C"), sized to the names, in the
// current memory context. Not a column reference: as get_expr_name(e,
// false). A column reference: the relation name and a dot (when it has
// one) before the header name, else the pseudo column's name, else the
// column entry's exposed or own name; "" when the entry has neither.
char *get_detail_expr_name(Expr *e);

// Null when e is not a column reference; e for a pseudo column; the
// expression behind a join or sub-query column when its relation has no
// alias (a view's sub-query keeps e); e otherwise.
Expr *get_orig_expr(Expr *e);
