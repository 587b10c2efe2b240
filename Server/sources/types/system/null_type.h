// The NULL type module: the type of the literal NULL and of expressions
// whose type cannot be told, and the array type NULL[].
#pragma once

#include "types/ttype.h"

int null_cmp(const char *a, int alen, const char *b, int blen);
void null_in(ZPVar *text, int modifier, ZPVar *out);
void null_out(ZPVar *src, int modifier, ZPVar *out);
void null_import(const char *text, int modifier, int len, int mode, ZPVar *out);
void null_modify(XString *out, const char **cursor, int len);
void null_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);
void cast_str_to_null_array(ZPVar *text, int modifier, ZPVar *out);

void null_op_null_ret_null(SysFuncArgs *a, ZPVar *r);
void null_op_null_ret_bool(SysFuncArgs *a, ZPVar *r);

// The NULL aggregate; its state is one value cell.
void agg_null_ini(void *st);
void agg_null(void *st, ZPVar *v);
void agg_null_final(void *st);
void agg_null2var(void *st, ZPVar *out);
void agg_null_merge(void *st, void *partial);
void agg_null_result(void *st, ZPVar *out);

TType *make_type_null();
TType *make_type_null_array();
