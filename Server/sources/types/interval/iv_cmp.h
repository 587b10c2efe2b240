// Comparison, BETWEEN, ISNULL and the MIN, MAX, SUM and AVG aggregates of the
// thirteen INTERVAL types, and their registry records.
//
// Every handler compares the stored counts as signed integers of the type's
// width and gives NULL when an operand is NULL (ISNULL excepted, which is
// never NULL). The aggregates skip NULL inputs and give NULL for a group
// without a non-NULL input. Aggregate states:
//   MIN, MAX: {count (int32 or int64), uint8 has-value}, 5 or 9 bytes;
//   SUM: the same layout in 5 bytes (32-bit types) or 16 (microsecond types);
//   AVG: {int64 sum, int64 count of non-NULL inputs}, 16 bytes.
// SUM is not held to the type's maximum magnitude, only to its width: a total
// (or an AVG sum) that leaves int32 (32-bit types) or int64 raises 380.
#pragma once

#include "types/interval/iv_type.h"
#include "types/registry.h"

// The thirteen types as (name prefix, kind), in type-id order.
#define ZP_IV_EACH(X)                                                                          \
  X(tly, IV_Y) X(tlym, IV_Y2M) X(tlmon, IV_MON) X(tld, IV_D) X(tldh, IV_D2H) X(tlh, IV_H)      \
  X(tldm, IV_D2M) X(tlhm, IV_H2M) X(tlmi, IV_MI) X(tlds, IV_D2S) X(tlhs, IV_H2S) X(tlms, IV_M2S) \
  X(tls, IV_S)

// The types that have an ISNULL function.
#define ZP_IV_EACH_ISNULL(X) X(tld, IV_D) X(tlh, IV_H) X(tlhm, IV_H2M) X(tls, IV_S) X(tlym, IV_Y2M)

#define ZP_IV_AGG_DECL(P, W)                   \
  void P##_##W##_ini(void *st);                \
  void P##_##W(void *st, ZPVar *v);            \
  void P##_##W##_final(void *st);              \
  void P##_##W##_merge(void *st, void *other); \
  void P##_##W##_result(void *st, ZPVar *r);

#define ZP_IV_CMP_DECL(P, K)                    \
  void P##_e_cmp(SysFuncArgs *a, ZPVar *r);     \
  void P##_ne_cmp(SysFuncArgs *a, ZPVar *r);    \
  void P##_l_cmp(SysFuncArgs *a, ZPVar *r);     \
  void P##_le_cmp(SysFuncArgs *a, ZPVar *r);    \
  void P##_g_cmp(SysFuncArgs *a, ZPVar *r);     \
  void P##_ge_cmp(SysFuncArgs *a, ZPVar *r);    \
  void P##_between00(SysFuncArgs *a, ZPVar *r); \
  void P##_between01(SysFuncArgs *a, ZPVar *r); \
  void P##_between10(SysFuncArgs *a, ZPVar *r); \
  void P##_between11(SysFuncArgs *a, ZPVar *r); \
  ZP_IV_AGG_DECL(P, min)                        \
  ZP_IV_AGG_DECL(P, max)                        \
  ZP_IV_AGG_DECL(P, sum)                        \
  ZP_IV_AGG_DECL(P, avg)                        \
  extern Operator op_##P##_e_cmp, op_##P##_ne_cmp, op_##P##_l_cmp, op_##P##_le_cmp, op_##P##_g_cmp, \
      op_##P##_ge_cmp;                                                                                \
  extern Method mtd_##P##_between00, mtd_##P##_between01, mtd_##P##_between10, mtd_##P##_between11;  \
  extern Aggre agg_min_##P, agg_max_##P, agg_sum_##P, agg_avg_##P;
ZP_IV_EACH(ZP_IV_CMP_DECL)
#undef ZP_IV_CMP_DECL
#undef ZP_IV_AGG_DECL

// ISNULL(x): TRUE when x is NULL, else FALSE; never NULL.
#define ZP_IV_ISNULL_DECL(P, K)                \
  void P##_isnull(SysFuncArgs *a, ZPVar *r); \
  extern Method mtd_##P##_isnull;
ZP_IV_EACH_ISNULL(ZP_IV_ISNULL_DECL)
#undef ZP_IV_ISNULL_DECL

// The comparison operators, BETWEEN, ISNULL and aggregate records of the
// thirteen types.
extern const RegContrib iv_cmp_reg_contrib;
