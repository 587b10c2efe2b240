// Builders of executable expressions (Eval records, parser/eval_nodes.h):
// the column of the row being processed, constants, operator calls and
// AND. Every builder allocates its node zero-filled from ctx (the global
// context when ctx is null) and raises only the memory error; operand
// counts and types are the caller's responsibility.
#pragma once

#include "parser/eval_nodes.h"

struct MemCtx;
struct Operator;
struct Table;

// Column col of the table row being processed (tag 891). col >= 0: result
// type and type modifier from the column descriptor. col < 0: the pseudo
// columns -1 ROWID, -2 ROWVER, -3 ROWPOS, -4 TRANID, -5 ISDEL, -6 #F, type
// modifier -1 and no character sets; ROWID of a remote table reads the
// CHAR(18) column just after the last declared column instead.
Eval *make_field_val(MemCtx *ctx, Table *t, int col, int src_cset, int dst_cset);
// A constant (tag 935) holding a copy of the value (values longer than 8
// bytes in an owned buffer of length + 1 ending in a zero byte; a PL object
// deep-copied in ctx); a null value gives a NULL constant. Result type: type.
Eval *make_const_node(MemCtx *ctx, ZPVar *value, TypeID type);
// A call of the operator's function (tag 906) on up to three operands (null
// when absent).
Eval *make_oper_node(MemCtx *ctx, Operator *op, Eval *left, Eval *right, Eval *third);
// left AND right (tag 911), BOOLEAN.
Eval *make_bool_and(MemCtx *ctx, Eval *left, Eval *right);
