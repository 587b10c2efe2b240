// Column defaults and NOT NULL: the SYS_COLUMNS writers and reader the DDL
// handlers use for them, the validation of a DEFAULT expression and the
// text stored for it, the planning of a stored default text into an
// executable expression, and the filling of one cell of a new row with its
// column's default.
#pragma once

struct Eval;
struct Expr;
struct MemCtx;
struct Node;
struct Query;
struct Record;
struct Table;
struct TType;
struct Typenam;

// Sets NOT_NULL of the SYS_COLUMNS row (TABLE_ID, COL_NO); returns 1, also
// when no row matches.
int set_field_not_null(int db, int table_id, int col_no, bool not_null);
// Sets DEF_VAL of the row (a null text writes NULL) and applies the ON NULL
// setting: switching it on sets NOT_NULL, switching it off clears NOT_NULL
// (also one declared apart). Returns 1.
int set_field_def_val(int db, int table_id, int col_no, const char *text, signed char on_null);
// DEF_VAL of the row in the current memory context, or null.
char *get_field_def_val(int db, int table_id, int col_no);

// Validates the DEFAULT expression expr of a column of type tn in database
// db and returns its analysed form, cast to the column type; null for a null
// expression. Raises 1283 (a sub-query), 1271 (a parameter placeholder), 406
// (the type does not resolve) and 407 (no cast to the type, or a constant
// that evaluates to NULL).
Expr *check_default_expr(int db, Typenam *tn, Node *expr);

// An empty SELECT query in the current context: the context of a default
// (or another expression) analysed outside a statement.
Query *default_expr_query();
// The text stored in DEF_VAL for the parse node and its analysed form: a
// BOOLEAN constant printed from the analysed constant (the normalised
// literal), anything else printed from the parse node.
char *default_to_str(Node *node, Expr *analysed);
// Plans a stored default text, cast to type with the scale word when a type
// is given, into an executable expression in ctx; null when the text holds
// no statement. Raises 1283 for a sub-query.
Eval *parse_default_val(MemCtx *ctx, char *text, TType *type, int scale);
// Puts the default of column col into rec's cell and gives it the set mark
// when a value was decided; a NOT NULL column without any default is left
// untouched and unmarked, so that the insert's NOT NULL check refuses it.
void get_default_val(Table *t, Record *rec, int col);
