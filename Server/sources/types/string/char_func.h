// The CHAR predicates (comparison, catalog-name equality, LIKE, BETWEEN,
// ISNULL), the casts to text, concatenation and the registry records of the
// CHAR module.
#pragma once

#include "types/ttype.h"

struct Aggre;
struct Method;
struct Operator;
struct RegContrib;

// Stores a cast's text into out with the truncation rule of casts to text:
// when n > 0 and the text is longer than n bytes, the first n bytes are kept
// and notice 963 is recorded (str_trunc_warning on) or error 963 raised.
void str_cast_store(ZPVar *out, const char *text, int len, int n);
// The same rule applied to a text already stored in out.
void str_cast_fit(ZPVar *out, int n);

// Comparison operators: NULL for a NULL operand, else the pad-space order of
// the current collation over the bytes as stored.
void str_e_cmp(SysFuncArgs *a, ZPVar *r);
void str_ne_cmp(SysFuncArgs *a, ZPVar *r);
void str_l_cmp(SysFuncArgs *a, ZPVar *r);
void str_g_cmp(SysFuncArgs *a, ZPVar *r);
void str_le_cmp(SysFuncArgs *a, ZPVar *r);
void str_ge_cmp(SysFuncArgs *a, ZPVar *r);
// Catalog-name equality (~2 follows the catalog's case switch, ~1 always
// ignores ASCII case).
void cata_str_e_cmp(SysFuncArgs *a, ZPVar *r);
void cata_istr_e_cmp(SysFuncArgs *a, ZPVar *r);
// LIKE and NOT LIKE: text, pattern and the ESCAPE cell (NULL when none).
void str_like(SysFuncArgs *a, ZPVar *r);
void str_notlike(SysFuncArgs *a, ZPVar *r);
void str_between00(SysFuncArgs *a, ZPVar *r);
void str_between01(SysFuncArgs *a, ZPVar *r);
void str_between10(SysFuncArgs *a, ZPVar *r);
void str_between11(SysFuncArgs *a, ZPVar *r);
void str_isnull(SysFuncArgs *a, ZPVar *r);

// Concatenation of the two consecutive cells at args: a NULL side gives the
// other cell whole (its owned buffer moves to out). The || operator, and
// CONCAT of two texts (char_rewrite.h).
void str_link(ZPVar *args, ZPVar *out);
void str_link_opt(SysFuncArgs *a, ZPVar *r);

// Records of the CHAR module.
extern Operator op_str_e_cmp, op_str_ne_cmp, op_str_l_cmp, op_str_g_cmp, op_str_le_cmp,
    op_str_ge_cmp, op_cata_str_cmp, op_cata_istr_cmp, op_str_like, op_str_notlike, vc_op_link_s;
extern Method mtd_atof, mtd_atoi;
// The aggregates over CHAR (char_aggr.cpp).
extern Aggre agg_min_str, agg_max_str, agg_wm_concat, agg_group_concat, agg_listagg;
extern const RegContrib char_reg_contrib;
