// The ROWID type module: the 16-byte row address shown as base64 text.
#pragma once

#include "types/ttype.h"

// Byte order of two row addresses: unsigned bytes in memory order.
int ri_cmp(const char *a, int alen, const char *b, int blen);
void rowid_output(ZPVar *v, SessionState *dbc);
void ri_import(const char *text, int modifier, int len, int mode, ZPVar *out);
void ri_modify(XString *out, const char **cursor, int len);
void ri_restore(const char *bytes, ZPVar *out, int len, const CharSet *cs);

void rowid_e_cmp(SysFuncArgs *a, ZPVar *r);
void rowid_ne_cmp(SysFuncArgs *a, ZPVar *r);
void rowid_g_cmp(SysFuncArgs *a, ZPVar *r);
void rowid_ge_cmp(SysFuncArgs *a, ZPVar *r);
void rowid_l_cmp(SysFuncArgs *a, ZPVar *r);
void rowid_le_cmp(SysFuncArgs *a, ZPVar *r);

// MIN and MAX: a 17-byte state, the value and a has-value byte.
enum { RI_AGG_STATE = 17 };
void ri_min_ini(void *st);
void ri_min(void *st, ZPVar *v);
void ri_min_final(void *st);
void ri_min_merge(void *st, void *other);
void ri_min_result(void *st, ZPVar *r);
void ri_max_ini(void *st);
void ri_max(void *st, ZPVar *v);
void ri_max_final(void *st);
void ri_max_merge(void *st, void *other);
void ri_max_result(void *st, ZPVar *r);

void rowid2char(SysFuncArgs *a, ZPVar *r);
void rowpos2rowidstr(SysFuncArgs *a, ZPVar *r);

TType *make_type_rowid();
