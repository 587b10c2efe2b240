// The ROWVERSION type module: 64-bit row version numbers (the id of the
// transaction that wrote the row), held inline as an unsigned 64-bit value.
#pragma once

#include "types/registry.h"
#include "types/ttype.h"

void rowver_output(ZPVar *v, SessionState *dbc);
void rowver_import(const char *text, int modifier, int len, int mode, ZPVar *out);
void rowver_modify(XString *out, const char **cursor, int len);
void rowver_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);

void rowver_e_cmp(SysFuncArgs *a, ZPVar *r);
void rowver_ne_cmp(SysFuncArgs *a, ZPVar *r);
void rowver_g_cmp(SysFuncArgs *a, ZPVar *r);
void rowver_ge_cmp(SysFuncArgs *a, ZPVar *r);
void rowver_l_cmp(SysFuncArgs *a, ZPVar *r);
void rowver_le_cmp(SysFuncArgs *a, ZPVar *r);

// BETWEENxy(v, lo, hi): x tells whether lo is included, y whether hi is.
void rowvar_between00(SysFuncArgs *a, ZPVar *r);
void rowvar_between01(SysFuncArgs *a, ZPVar *r);
void rowvar_between10(SysFuncArgs *a, ZPVar *r);
void rowvar_between11(SysFuncArgs *a, ZPVar *r);
void rowver_isnull(SysFuncArgs *a, ZPVar *r);

// DBTS(): the calling thread's transaction id as a ROWVERSION; NULL
// outside a transaction.
void get_dbts(SysFuncArgs *a, ZPVar *r);
// The registry record of DBTS, which the planner also calls for the
// automatic value of a ROWVERSION column on UPDATE (read per row).
extern Method mtd_dbts;

// Sets r to the ROWVERSION value v.
void rowver_set(ZPVar *r, uint64_t v);

TType *make_type_rowver();
