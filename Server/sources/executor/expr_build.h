// Builders of executable expressions (Eval records, parser/eval_nodes.h).
// Every builder allocates its node zero-filled from ctx (the global context
// when ctx is null) and raises only the memory error; operand counts, types
// and operand presence are the caller's responsibility. A builder sets the
// result type only where noted; the planner sets the others.
#pragma once

#include "parser/eval_nodes.h"
#include "parser/expr_nodes.h"

struct Cursor;
struct MemCtx;
struct Operator;
struct Table;

// ---- columns ----------------------------------------------------------------
// Column col of the table row being processed (tag 891). col >= 0: result
// type and type modifier from the column descriptor. col < 0: the pseudo
// columns -1 ROWID, -2 ROWVER, -3 ROWPOS, -4 TRANID, -5 ISDEL, -6 #F, type
// modifier -1 and no character sets; ROWID of a remote table reads the
// CHAR(18) column just after the last declared column instead, and that
// column's number (field_num) names it too.
Eval *make_field_val(MemCtx *ctx, Table *t, int col, int src_cset, int dst_cset);
// Column col of the new (893) or old (894) row image; result type: type.
Eval *make_new_data(MemCtx *ctx, int col, TypeID type, int src_cset, int dst_cset);
Eval *make_old_data(MemCtx *ctx, int col, TypeID type, int src_cset, int dst_cset);
// PRIOR column (895), column of the current hierarchy row (896),
// CONNECT_BY_ROOT column (897); result type: type. depth: the nesting depth
// of the hierarchy whose rows they read (thd_ltree_row).
Eval *make_prior_col(MemCtx *ctx, int col, TypeID type, int depth = 0);
Eval *make_ltree_col(MemCtx *ctx, int col, TypeID type, int depth = 0);
// With arg, of arg computed on the root's hierarchy row instead (a value
// that reads the row's pseudo columns).
Eval *make_connect_by_root(MemCtx *ctx, int col, TypeID type, Eval *arg = nullptr, int depth = 0);
// SYS_CONNECT_BY_PATH of column col with a copy of the separator (898),
// CHAR; with arg, of arg computed on each hierarchy row of the path instead
// (a value that reads the row's pseudo columns).
Eval *make_connect_by_path(MemCtx *ctx, int col, ZPVar *separator, Eval *arg = nullptr, int depth = 0);
// Output column col of an operator (899); result type: type.
Eval *make_scan_data(MemCtx *ctx, Scan *scan, int col, TypeID type);
// Column col of a cursor's current row: col >= 0 a plain column of the row
// being processed (891, result type: type); col < 0 a pseudo column of the
// cursor's table tab_no (901, the type in its column-type field).
Eval *make_cursor_data(MemCtx *ctx, Cursor *cur, int tab_no, int col, TypeID type);

// ---- calls and casts ------------------------------------------------------------
// A function call (902). user_flag 0: fn is the built-in Method, whose id is
// stored; otherwise a Procedure. types, when given, is copied into ctx; the
// argument array is the caller's.
Eval *make_funcall_node(MemCtx *ctx, void *fn, Eval **args, int count, int user_flag, TypeID *types);
// A user-defined type's constructor (903); the argument list is copied into
// an array of count pointers in ctx.
Eval *make_constructor(MemCtx *ctx, TType *type, Procedure *proc, int count, List *args, int unused);
// CAST (904) and XMLCAST (905) of e from type from to type to.
Eval *make_cast_node(MemCtx *ctx, Eval *e, TypeID from, TypeID to, int modifier);
Eval *make_xmlcast_node(MemCtx *ctx, Eval *e, TypeID from, TypeID to, int modifier);
// A call of the operator's function (tag 906) on up to three operands (null
// when absent).
Eval *make_oper_node(MemCtx *ctx, Operator *op, Eval *left, Eval *right, Eval *third);

// ---- boolean ----------------------------------------------------------------------
// IS [NOT] TRUE / FALSE / UNKNOWN (908), test 0 to 5 as in BoolTestType.
Eval *make_bool_test(MemCtx *ctx, Eval *e, int test);
Eval *make_isnul(MemCtx *ctx, Eval *e);    // 909
Eval *make_notnul(MemCtx *ctx, Eval *e);   // 910
Eval *make_bool_not(MemCtx *ctx, Eval *e); // 913
// left AND right (911), BOOLEAN.
Eval *make_bool_and(MemCtx *ctx, Eval *left, Eval *right);
// left OR right (912).
Eval *make_bool_or(MemCtx *ctx, Eval *left, Eval *right);

// ---- choices ----------------------------------------------------------------------
// The larger (914) or smaller (915) of two values by cmp.
Eval *make_max(MemCtx *ctx, EvCmpFn cmp, Eval *first, Eval *second);
Eval *make_min(MemCtx *ctx, EvCmpFn cmp, Eval *first, Eval *second);
// COALESCE (916), LEAST (917), GREATEST (918) of an analysed expression:
// every argument planned with plan_expr into a new array; LEAST and
// GREATEST take the compare of the expression's result type.
Eval *make_coalesce(MemCtx *ctx, ExprCoalesce *e);
Eval *make_least(MemCtx *ctx, ExprLeast *e);
Eval *make_greatest(MemCtx *ctx, ExprGreatest *e);
// CASE (932) over the planner's WHEN list, with an optional ELSE.
Eval *make_case_node(MemCtx *ctx, WhenNode *whens, Eval *else_val);
// NVL / NVL2 (933): if_not_null may be null.
Eval *make_nvl_node(MemCtx *ctx, Eval *e, Eval *if_null, Eval *if_not_null);
// IF (934).
Eval *make_if_node(MemCtx *ctx, Eval *cond, Eval *then_val, Eval *else_val);

// ---- composite values ----------------------------------------------------------------
Eval *make_row_member(MemCtx *ctx, Eval *e, int n);   // 919
Eval *make_rec_member(MemCtx *ctx, Eval *e, int n);   // 920
Eval *make_cur_member(MemCtx *ctx, Eval *e, int n);   // 921
Eval *make_udt_val(MemCtx *ctx, Eval *e, int type_id);  // 947
Eval *make_tab_member(MemCtx *ctx, Eval *coll, Eval *index);     // 922
Eval *make_itab_member(MemCtx *ctx, Eval *coll, Eval *key);      // 923
Eval *make_varray_member(MemCtx *ctx, Eval *coll, Eval *index);  // 924
Eval *make_cvarray_member(MemCtx *ctx, Eval *coll, Eval *index); // 925
// Array subscript (926): the array operand and subscript only.
Eval *make_array_member(MemCtx *ctx, Eval *array, void *subscript);

// ---- values, counts, parameters, sub-links -------------------------------------------
// A constant (tag 935) holding a copy of the value (values longer than 8
// bytes in an owned buffer of length + 1 ending in a zero byte; a PL object
// deep-copied in ctx); a null value gives a NULL constant. Result type: type.
Eval *make_const_node(MemCtx *ctx, ZPVar *value, TypeID type);
// ROWNUM over the operator's row count (928).
Eval *make_rownum_node(MemCtx *ctx, Scan *scan);
// Row count of a table (936), BIGINT.
Eval *make_count_star(MemCtx *ctx, int db_id, int tab_id);
// Statement parameter (937): a copy of the name when it is not empty;
// position from 0; result type: type.
Eval *make_param_node(MemCtx *ctx, TypeID type, const char *name, int pos, int modifier);
// Column col of a sub-link's current inner row (931).
Eval *make_sublk_ref(MemCtx *ctx, SubLk *sublk, int col);
// IN lists (938, 939) are built in executor/expr_param.h.

// Copies a value into a node's cell, as constants keep their values: a PL
// object deep-copied in ctx, more than 8 bytes in a block of length + 1 from
// ctx ending in a zero byte, else inline; NULL gives a NULL cell.
void copy_value_into(MemCtx *ctx, ZPVar *cell, const ZPVar *value);
